// Light, dark or the system's choice; the applied theme is the root's data-theme.
import { readStored, writeStored } from '../state/storage.js';
const THEME_KEY = 'talvex_theme';
const PREFS = ['light', 'dark', 'system'];
const COLORS = { dark: '#0a0c14', light: '#f0f2f8' };

// The preference, the subscribers and the watch of the system's scheme, in one place.
const theme = { preference: 'dark', subscribers: [], stopWatch: null };

function lightQuery() {
  try {
    return typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: light)') : null;
  } catch {
    return null;
  }
}

export function systemTheme() {
  return lightQuery()?.matches ? 'light' : 'dark';
}

export function resolveTheme(preference) {
  return preference === 'system' ? systemTheme() : preference;
}

export function getThemePreference() {
  return theme.preference;
}

export function getAppliedTheme() {
  return document.documentElement.getAttribute('data-theme') || 'dark';
}

export function applyTheme() {
  const applied = resolveTheme(theme.preference) === 'light' ? 'light' : 'dark';
  document.documentElement.setAttribute('data-theme', applied);
  let meta = document.querySelector('meta[name="theme-color"]');
  if (!meta) {
    meta = document.createElement('meta');
    meta.setAttribute('name', 'theme-color');
    document.head.appendChild(meta);
  }
  meta.setAttribute('content', COLORS[applied]);
  return applied;
}

function notify() {
  const applied = getAppliedTheme();
  for (const fn of theme.subscribers.slice()) fn(theme.preference, applied);
}

export function initTheme() {
  const stored = readStored(THEME_KEY);
  theme.preference = PREFS.includes(stored) ? stored : 'dark';
  applyTheme();
  if (!theme.stopWatch) {
    // Follow the system whenever its dark-scheme preference changes.
    let dark = null;
    try { dark = window.matchMedia?.('(prefers-color-scheme: dark)'); } catch { dark = null; }
    const onChange = () => {
      if (theme.preference !== 'system') return;
      applyTheme();
      notify();
    };
    if (dark?.addEventListener) dark.addEventListener('change', onChange);
    else if (dark?.addListener) dark.addListener(onChange);
    theme.stopWatch = () => {
      if (dark?.removeEventListener) dark.removeEventListener('change', onChange);
      else if (dark?.removeListener) dark.removeListener(onChange);
    };
  }
  return theme.preference;
}

export function setTheme(value) {
  if (!PREFS.includes(value)) return;
  theme.preference = value;
  writeStored(THEME_KEY, value);
  applyTheme();
  notify();
}

export function subscribeTheme(fn) {
  theme.subscribers.push(fn);
  return () => {
    const i = theme.subscribers.indexOf(fn);
    if (i >= 0) theme.subscribers.splice(i, 1);
  };
}

// Back to load: the dark preference, no subscriber, the system not watched.
export function resetTheme() {
  theme.stopWatch?.();
  theme.stopWatch = null;
  theme.preference = 'dark';
  theme.subscribers.length = 0;
}

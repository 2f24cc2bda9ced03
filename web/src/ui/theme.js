// Light, dark or the system's choice; the applied theme is the root's data-theme.
import { readStored, writeStored } from '../state/storage.js';
const THEME_KEY = 'talvex_theme';
const PREFS = ['light', 'dark', 'system'];
const COLORS = { dark: '#0a0c14', light: '#f0f2f8' };

let themePreference = 'dark';
const subscribers = [];
let mediaWatched = false;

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
  return themePreference;
}

export function getAppliedTheme() {
  return document.documentElement.getAttribute('data-theme') || 'dark';
}

export function applyTheme() {
  const applied = resolveTheme(themePreference) === 'light' ? 'light' : 'dark';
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
  for (const fn of subscribers.slice()) fn(themePreference, applied);
}

export function initTheme() {
  const stored = readStored(THEME_KEY);
  themePreference = PREFS.includes(stored) ? stored : 'dark';
  applyTheme();
  if (!mediaWatched) {
    mediaWatched = true;
    // Follow the system whenever its dark-scheme preference changes.
    let dark = null;
    try { dark = window.matchMedia?.('(prefers-color-scheme: dark)'); } catch { dark = null; }
    const onChange = () => {
      if (themePreference !== 'system') return;
      applyTheme();
      notify();
    };
    if (dark?.addEventListener) dark.addEventListener('change', onChange);
    else if (dark?.addListener) dark.addListener(onChange);
  }
  return themePreference;
}

export function setTheme(value) {
  if (!PREFS.includes(value)) return;
  themePreference = value;
  writeStored(THEME_KEY, value);
  applyTheme();
  notify();
}

export function subscribeTheme(fn) {
  subscribers.push(fn);
  return () => {
    const i = subscribers.indexOf(fn);
    if (i >= 0) subscribers.splice(i, 1);
  };
}

import { beforeEach, describe, expect, it, vi } from 'vitest';

// A controllable colour-scheme preference for the web view.
function installMedia(prefersLight) {
  const listeners = [];
  const media = { light: prefersLight };
  window.matchMedia = (q) => ({
    get matches() { return q.includes('light') ? media.light : !media.light; },
    addEventListener: (_t, fn) => { if (q.includes('dark')) listeners.push(fn); },
  });
  return { set(light) { media.light = light; listeners.forEach((fn) => fn()); } };
}

const theme = await import('../../src/ui/theme.js');

async function freshTheme() {
  theme.resetTheme();
  return theme;
}

const applied = () => document.documentElement.getAttribute('data-theme');
const color = () => document.querySelector('meta[name="theme-color"]')?.getAttribute('content');

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
  document.head.innerHTML = '';
});

describe('themes', () => {
  it.each([[null], ['neon'], ['']])('stored %j gives dark and writes nothing back', async (stored) => {
    installMedia(true);
    if (stored !== null) localStorage.setItem('talvex_theme', stored);
    const t = await freshTheme();
    expect(t.initTheme()).toBe('dark');
    expect(applied()).toBe('dark');
    expect(color()).toBe('#0a0c14');
    expect(localStorage.getItem('talvex_theme')).toBe(stored);
  });

  it('system follows the colour-scheme preference and re-applies at once on a change', async () => {
    const media = installMedia(true);
    localStorage.setItem('talvex_theme', 'system');
    const t = await freshTheme();
    const seen = [];
    t.subscribeTheme((pref, app) => seen.push(`${pref}/${app}`));
    t.initTheme();
    expect(applied()).toBe('light');
    expect(color()).toBe('#f0f2f8');
    media.set(false);
    expect(applied()).toBe('dark');
    expect(seen).toEqual(['system/dark']);
  });

  it('dark or light ignore the system; setTheme stores only the three values', async () => {
    const media = installMedia(false);
    const t = await freshTheme();
    const fn = vi.fn();
    t.subscribeTheme(fn);
    t.initTheme();
    t.setTheme('light');
    expect(applied()).toBe('light');
    expect(localStorage.getItem('talvex_theme')).toBe('light');
    media.set(true);
    media.set(false);
    expect(applied()).toBe('light');
    t.setTheme('purple');
    expect(localStorage.getItem('talvex_theme')).toBe('light');
    expect(t.getThemePreference()).toBe('light');
    expect(fn).toHaveBeenCalledTimes(1);
    expect(fn).toHaveBeenCalledWith('light', 'light');
  });

  it('without a colour-scheme query the system theme is dark', async () => {
    delete window.matchMedia;
    const t = await freshTheme();
    expect(t.systemTheme()).toBe('dark');
    expect(t.resolveTheme('system')).toBe('dark');
    expect(t.resolveTheme('light')).toBe('light');
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { addHook } from '../../src/ui/hooks.js';
import { onPageReady, resetShell, startShell } from '../../src/ui/startup.js';
import { getState, resetStateForTests, setState } from '../../src/state/index.js';
import { resetLanguageForTests, setLanguage } from '../../src/i18n/index.js';
import { resetTheme } from '../../src/ui/theme.js';

startShell();

// The parts of the document that the start-up sequence itself touches here.
const body = '<div id="app-titlebar"><span id="titlebar-status" class="titlebar-status disconnected">'
  + '<span id="titlebar-status-text"></span></span></div>'
  + '<div id="login-screen"><form id="login-form"><button type="submit">Sign in</button></form></div>'
  + '<div id="app" style="display: none"></div>';

const removers = [];
const hook = (...a) => removers.push(addHook(...a));

beforeEach(() => {
  resetShell();
  resetStateForTests();
  resetLanguageForTests();
  resetTheme();
  vi.useFakeTimers();
  document.body.innerHTML = body;
  document.documentElement.removeAttribute('data-theme');
  localStorage.clear();
  window.matchMedia = () => ({ matches: false, addEventListener() {} });
});
afterEach(() => {
  for (const off of removers.splice(0)) off();
  resetShell();
  vi.useRealTimers();
});

describe('start-up sequence', () => {
  it('runs its steps in order, has the areas wire their controls, restores, then the clock and the 4 s hook', async () => {
    const steps = [];
    localStorage.setItem('talvex_lang', 'vi');
    localStorage.setItem('talvex_theme', 'light');
    localStorage.setItem('talvex_state', JSON.stringify({ token: 't', user: { nickname: 'Bo', email: 'b@x' }, settings: { routingMode: 'global' } }));
    hook('ready:language-select', () => steps.push(`language-select:${document.documentElement.lang}`));
    hook('ready:theme-select', () => steps.push(`theme-select:${document.documentElement.dataset.theme}`));
    hook('ready:wire', () => steps.push('wire'));
    hook('ready:restored', (s) => steps.push(`restored:${s.token}`));
    hook('showApp:load', () => steps.push('showApp'));
    hook('clock', () => steps.push('tick'));
    const submitted = vi.fn();
    hook('ready:wire', () => document.getElementById('login-form').addEventListener('submit', submitted));
    const later = vi.fn();
    hook('ready:later', later);

    onPageReady();
    onPageReady(); // once only
    expect(steps).toEqual(['language-select:vi', 'theme-select:light', 'wire', 'showApp', 'restored:t']);
    expect(getState().settings.routingMode).toBe('global');
    expect(document.getElementById('app-titlebar').style.display).toBe('none');

    document.getElementById('login-form').dispatchEvent(new Event('submit', { cancelable: true }));
    expect(submitted).toHaveBeenCalledTimes(1);

    vi.advanceTimersByTime(3000);
    expect(steps.filter((s) => s === 'tick')).toHaveLength(3);
    expect(later).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1000);
    expect(later).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(10000);
    expect(later).toHaveBeenCalledTimes(1);
  });

  it('the title bar status follows every state change and every change of language', async () => {
    onPageReady();
    setState({ vpnState: 'connected', selectedServer: { name: 'Viet Nam - Ha Noi' } });
    const text = () => document.getElementById('titlebar-status-text').textContent;
    expect(text()).toBe('Connected · Viet Nam');
    setLanguage('vi');
    expect(text()).toBe('Đã kết nối · Viet Nam');
    expect(document.getElementById('titlebar-status').className).toBe('titlebar-status connected');
  });
});

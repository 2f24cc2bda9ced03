import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const html = readFileSync(join(process.cwd(), 'index.html'), 'utf8');
const body = html.slice(html.indexOf('<body>') + 6, html.indexOf('</body>'));

beforeEach(() => {
  vi.resetModules();
  vi.useFakeTimers();
  document.body.innerHTML = body;
  document.documentElement.removeAttribute('data-theme');
  localStorage.clear();
  window.matchMedia = () => ({ matches: false, addEventListener() {} });
});
afterEach(() => {
  vi.useRealTimers();
  delete window.checkForUpdates;
  delete window.handleLogin;
});

describe('start-up sequence', () => {
  it('runs its steps in order, wires by name, restores, then the clock and the silent update check', async () => {
    const { addHook } = await import('../../src/ui/hooks.js');
    const { onPageReady } = await import('../../src/ui/startup.js');
    const { getState } = await import('../../src/state/index.js');
    const steps = [];
    localStorage.setItem('talvex_lang', 'vi');
    localStorage.setItem('talvex_theme', 'light');
    localStorage.setItem('talvex_state', JSON.stringify({ token: 't', user: { nickname: 'Bo', email: 'b@x' }, settings: { routingMode: 'global' } }));
    addHook('ready:language-select', () => steps.push(`language-select:${document.documentElement.lang}`));
    addHook('ready:theme-select', () => steps.push(`theme-select:${document.documentElement.dataset.theme}`));
    addHook('ready:wire', () => steps.push('wire'));
    addHook('ready:restored', (s) => steps.push(`restored:${s.token}`));
    addHook('showApp:load', () => steps.push('showApp'));
    addHook('clock', () => steps.push('tick'));
    window.handleLogin = vi.fn();
    window.checkForUpdates = vi.fn();

    onPageReady();
    onPageReady(); // once only
    expect(steps).toEqual(['language-select:vi', 'theme-select:light', 'wire', 'showApp', 'restored:t']);
    expect(getState().settings.routingMode).toBe('global');
    expect(document.getElementById('app-titlebar').style.display).toBe('none');

    document.getElementById('login-form').dispatchEvent(new Event('submit', { cancelable: true }));
    expect(window.handleLogin).toHaveBeenCalledTimes(1);

    vi.advanceTimersByTime(3000);
    expect(steps.filter((s) => s === 'tick')).toHaveLength(3);
    expect(window.checkForUpdates).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1000);
    expect(window.checkForUpdates).toHaveBeenCalledWith(false);
    expect(window.checkForUpdates).toHaveBeenCalledTimes(1);
  });

  it('the title bar status follows every state change and every change of language', async () => {
    const { onPageReady } = await import('../../src/ui/startup.js');
    const { setState } = await import('../../src/state/index.js');
    const { setLanguage } = await import('../../src/i18n/index.js');
    onPageReady();
    setState({ vpnState: 'connected', selectedServer: { name: 'Viet Nam - Ha Noi' } });
    const text = () => document.getElementById('titlebar-status-text').textContent;
    expect(text()).toBe('Connected · Viet Nam');
    setLanguage('vi');
    expect(text()).toBe('Đã kết nối · Viet Nam');
    expect(document.getElementById('titlebar-status').className).toBe('titlebar-status connected');
  });
});

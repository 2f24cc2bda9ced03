import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getState, resetStateForTests, setState } from '../../src/state/index.js';
import { resetLanguageForTests, setLanguage } from '../../src/i18n/index.js';
import { toast } from '../../src/ui/toast.js';
import { registerPageLoader, addHook } from '../../src/ui/hooks.js';
import { showApp, switchPage, resetUserLabels } from '../../src/ui/pages.js';
import { renderTitleBarStatus } from '../../src/ui/titlebar.js';
import { cleanCachedConfigurations, restoreSession, setRestoredTokenSink } from '../../src/ui/startup.js';
import { publishGlobals, publishPlaceholders } from '../../src/ui/globals.js';
import { registerActions, installGlobalCalls } from '../../src/ui/actions.js';

const html = readFileSync(join(process.cwd(), 'index.html'), 'utf8');
// The whole document is this file's subject: parsed once, a copy per test.
const page = document.createElement('template');
page.innerHTML = html.slice(html.indexOf('<body>') + 6, html.indexOf('</body>'));
const $ = (id) => document.getElementById(id);

beforeEach(() => {
  document.body.replaceChildren(page.content.cloneNode(true));
  localStorage.clear();
  resetStateForTests();
  resetLanguageForTests();
});
afterEach(() => vi.useRealTimers());

describe('document skeleton', () => {
  it('ids are unique and no element carries an inline handler', () => {
    const ids = [...document.querySelectorAll('[id]')].map((e) => e.id);
    expect(ids.length).toBe(new Set(ids).size);
    const handlers = [...document.querySelectorAll('*')]
      .flatMap((el) => el.getAttributeNames().filter((a) => a.startsWith('on')).map((a) => `${el.tagName} ${a}`));
    expect(handlers).toEqual([]);
  });

  it('shows the login screen, hides the app and the modals, dashboard active', () => {
    expect($('login-screen').style.display).toBe('');
    for (const id of ['app', 'register-form', 'nav-admin', 'marketplace-nav-badge', 'support-nav-badge', 'support-admin-container', 'mp-payment-modal', 'sudo-modal', 'update-modal']) {
      expect($(id).style.display, id).toBe('none');
    }
    expect([...document.querySelectorAll('.page.active')].map((p) => p.id)).toEqual(['page-dashboard']);
    expect([...document.querySelectorAll('.nav-item')].map((n) => n.dataset.page)).toEqual(['dashboard', 'servers', 'ai', 'marketplace', 'admin', 'settings', 'support']);
    expect([...document.querySelectorAll('.page')].map((p) => p.id)).toEqual(['page-dashboard', 'page-servers', 'page-ai', 'page-support', 'page-marketplace', 'page-settings', 'page-admin', 'page-admin-users', 'page-admin-servers', 'page-admin-subs', 'page-admin-sessions']);
    expect($('titlebar-status').className).toBe('titlebar-status disconnected');
    expect(document.querySelector('.titlebar-version').textContent).toBe('v1.4.2');
    expect(document.querySelector('[data-i18n]:not(:empty) *[data-i18n]')).toBe(null); // leaf elements only
  });
});

describe('session restore', () => {
  const user = { nickname: 'élan', email: 'e@x.test', is_admin: true };

  it('restores token, user, server and settings over the defaults, hands the token over and shows the app', () => {
    const sink = vi.fn();
    setRestoredTokenSink(sink);
    localStorage.setItem('talvex_state', JSON.stringify({ token: 'tok1', user, selectedServer: { id: 3, name: 'SG - One' }, settings: { vpnMode: 'tun', routingMode: 'global' } }));
    expect(restoreSession()).toBe(true);
    const s = getState();
    expect(s.token).toBe('tok1');
    expect(s.selectedServer).toEqual({ id: 3, name: 'SG - One' });
    expect(s.settings).toEqual({ protocol: 'vless_reality', vpnMode: 'tun', routingMode: 'global', killSwitch: false, autoStart: true, minimizeToTray: true, autoConnect: false });
    expect(sink).toHaveBeenCalledWith('tok1');
    expect($('app').style.display).toBe('flex');
    expect($('login-screen').style.display).toBe('none');
    expect($('sidebar-avatar').textContent).toBe('É');
    expect($('settings-email').textContent).toBe('e@x.test');
    expect($('nav-admin').style.display).toBe('');
    expect($('setting-routing-mode').value).toBe('global');
    setRestoredTokenSink(null);
  });

  it.each([
    ['a demo token', { token: 'demo_123', user }],
    ['no token', { user }],
    ['no user', { token: 't' }],
    ['text that is not JSON', '{broken'],
  ])('%s: removed, labels reset, login screen stays', (_name, saved) => {
    localStorage.setItem('talvex_state', typeof saved === 'string' ? saved : JSON.stringify(saved));
    $('sidebar-username').textContent = 'stale';
    expect(restoreSession()).toBe(false);
    expect(localStorage.getItem('talvex_state')).toBe(null);
    expect($('sidebar-username').textContent).toBe('—');
    expect($('app').style.display).toBe('none');
  });

  it('cached configurations are stripped from the server cache and the saved server before anything else', () => {
    localStorage.setItem('talvex_servers_cache', JSON.stringify([{ id: 1, userUUID: 'u', singBoxConfig: '{}', ovpnProfile: 'p', name: 'A' }]));
    localStorage.setItem('talvex_state', JSON.stringify({ token: 't', selectedServer: { id: 1, singBoxConfig: '{}' } }));
    cleanCachedConfigurations();
    expect(JSON.parse(localStorage.getItem('talvex_servers_cache'))).toEqual([{ id: 1, name: 'A' }]);
    expect(JSON.parse(localStorage.getItem('talvex_state')).selectedServer).toEqual({ id: 1 });
    localStorage.setItem('talvex_servers_cache', '{"not":"a list"}');
    expect(() => cleanCachedConfigurations()).not.toThrow();
  });
});

describe('showApp and page switching', () => {
  it('a user without nickname shows the placeholders; admin item hidden for non-admins; hooks run in order', () => {
    const order = [];
    addHook('showApp:load', () => order.push('servers'), 20);
    addHook('showApp:load', () => order.push('subscription'), 10);
    addHook('showApp:after', () => order.push('methods'));
    setState({ user: { nickname: '', email: 'x@y', is_admin: false } });
    showApp();
    expect($('sidebar-avatar').textContent).toBe('👤');
    expect($('settings-email').textContent).toBe('—');
    expect($('nav-admin').style.display).toBe('none');
    expect(order).toEqual(['subscription', 'servers', 'methods']);
  });

  it('switchPage marks the page and the item and starts the loads; an unknown page leaves none active', () => {
    const loads = [];
    registerPageLoader('settings', () => loads.push('history'), 10);
    registerPageLoader('settings', () => { throw new Error('one load fails'); }, 15);
    registerPageLoader('settings', () => loads.push('subscription'), 30);
    const item = document.querySelector('.nav-item[data-page="settings"]');
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    switchPage('settings', item);
    expect($('page-settings').classList.contains('active')).toBe(true);
    expect(item.classList.contains('active')).toBe(true);
    expect(document.querySelectorAll('.page.active').length).toBe(1);
    expect(loads).toEqual(['history', 'subscription']);
    switchPage('nothing');
    expect(document.querySelectorAll('.page.active, .nav-item.active').length).toBe(0);
    errors.mockRestore();
  });

  it('resetUserLabels puts back the placeholders', () => {
    $('settings-plan').textContent = 'PRO';
    resetUserLabels();
    expect($('settings-plan').textContent).toBe('—');
    expect($('settings-avatar').textContent).toBe('👤');
  });
});

describe('title bar status', () => {
  it.each([
    ['disconnected', null, 'disconnected', 'Disconnected'],
    ['connecting', null, 'connecting', 'Connecting...'],
    ['connected', { name: 'Japan - Tokyo - 2' }, 'connected', 'Connected · Japan'],
    ['connected', { name: 'Singapore' }, 'connected', 'Connected · Singapore'],
    ['connected', null, 'connected', 'Connected · '],
    ['disconnecting', null, 'disconnected', 'Disconnecting...'],
    ['weird', null, 'disconnected', 'Disconnected'],
  ])('%s with %j', (vpnState, server, cls, text) => {
    setState({ vpnState, selectedServer: server });
    renderTitleBarStatus();
    expect($('titlebar-status').className).toBe(`titlebar-status ${cls}`);
    expect($('titlebar-status-text').textContent).toBe(text);
  });

  it('follows the language', () => {
    setLanguage('vi');
    setState({ vpnState: 'connecting' });
    renderTitleBarStatus();
    expect($('titlebar-status-text').textContent).toBe('Đang kết nối...');
  });

  it('a state change that leaves it as it was (each poll\'s figures) writes nothing', async () => {
    const { renderTrafficPanel } = await import('../../src/monitor/dashboard.js');
    setState({ vpnState: 'connected', selectedServer: { name: 'Tokyo - JP 1' }, latency: 42, publicIP: '203.0.113.50',
      traffic: { uploadSpeed: 2048, downloadSpeed: 4096, totalSent: 1, totalReceived: 2 } });
    renderTitleBarStatus();
    renderTrafficPanel();
    const writes = [];
    new MutationObserver((ms) => writes.push(...ms.map((m) => m.target.id || m.target.parentElement?.id)))
      .observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    setState({ traffic: { ...getState().traffic } });
    renderTitleBarStatus();
    renderTrafficPanel();
    await Promise.resolve();
    expect(writes).toEqual([]);
    setState({ traffic: { ...getState().traffic, uploadSpeed: 1024 } });
    renderTrafficPanel();
    await Promise.resolve();
    expect([...new Set(writes)].sort()).toEqual(['vpn-upload', 'vpn-upload-bar']);
  });
});

describe('toast', () => {
  it('shows plain text with the kind icon, fades after 3 s and is removed 300 ms later', () => {
    vi.useFakeTimers();
    toast('<img src=x onerror=alert(1)>', 'error');
    toast('second');
    const items = $('toast-container').children;
    expect(items.length).toBe(2);
    expect(items[0].className).toBe('toast toast-error');
    expect(items[0].textContent).toBe('✕<img src=x onerror=alert(1)>');
    expect(items[0].querySelector('img')).toBe(null);
    expect(items[1].className).toBe('toast toast-info');
    expect(items[1].firstChild.textContent).toBe('ℹ');
    vi.advanceTimersByTime(3000);
    expect(items[0].style.opacity).toBe('0');
    vi.advanceTimersByTime(300);
    expect($('toast-container').children.length).toBe(0);
  });

  it('an equal toast on screen is not repeated: the shown one stays 3 s from the repeat', () => {
    vi.useFakeTimers();
    const items = $('toast-container').children;
    for (let i = 0; i < 6; ++i) toast('🔄 same', 'info');
    toast('🔄 same', 'error'); // another kind is another toast
    toast('other', 'info');
    expect([...items].map((t) => t.textContent)).toEqual(['🔄 same', '🔄 same', 'ℹother']);
    vi.advanceTimersByTime(2000);
    toast('🔄 same', 'info');
    vi.advanceTimersByTime(2500);
    expect([...items].map((t) => t.textContent)).toEqual(['🔄 same']);
    vi.advanceTimersByTime(800);
    expect(items.length).toBe(0);
    // Once gone, the same text is a new toast again.
    toast('🔄 same', 'info');
    expect(items.length).toBe(1);
  });

  // The message's own mark, when it opens with one, is the only mark shown.
  it.each([
    ['✓ Connected to VL', 'success', '✓ Connected to VL'],
    ['✅ Your IP: 198.51.100.2', 'success', '✅ Your IP: 198.51.100.2'],
    ['❌ Failed', 'error', '❌ Failed'],
    ['⚠️ Backend offline', 'info', '⚠️ Backend offline'],
    ['📋 Copied', 'success', '📋 Copied'],
    ['Selected: VL', 'success', '✓Selected: VL'],
    ['2 servers', 'info', 'ℹ2 servers'],
    ['', 'error', '✕'],
  ])('%j as %s shows %j', (message, kind, shown) => {
    toast(message, kind);
    const [item] = $('toast-container').children;
    expect(item.textContent).toBe(shown);
    expect(item.querySelector('.toast-message').textContent).toBe(message);
    expect(item.querySelectorAll('.toast-icon').length).toBe(shown === message ? 0 : 1);
  });

  it('without a container nothing happens', () => {
    $('toast-container').remove();
    expect(() => toast('x', 'success')).not.toThrow();
  });
});

describe('globals and delegated actions', () => {
  it('placeholders exist until the area publishes; data-call and data-action reach the handlers', () => {
    publishPlaceholders(['toggleVPN']);
    expect(typeof window.toggleVPN).toBe('function');
    const toggle = vi.fn();
    publishGlobals('connection', { toggleVPN: toggle });
    publishPlaceholders(['toggleVPN']);
    expect(window.toggleVPN).toBe(toggle);

    installGlobalCalls();
    const edit = vi.fn();
    publishGlobals('profile', { toggleEditProfile: edit });
    document.querySelector('[data-call="toggleEditProfile"]').click();
    expect(edit).toHaveBeenCalledTimes(1);

    const pick = vi.fn();
    registerActions('servers', { pick: (el) => pick(el.dataset.serverId) });
    document.body.insertAdjacentHTML('beforeend', '<div data-action="pick" data-server-id="7"><span id="inner">x</span></div>');
    $('inner').click();
    expect(pick).toHaveBeenCalledWith('7');
  });
});

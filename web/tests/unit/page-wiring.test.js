// The whole page started as main.js starts it: which area wires each control
// (the shell only its own), what a few controls then do, the download area's
// connect in a plain browser, the scroll on a page change, a language
// change's redraws, and sign-out with a failing reset.
import { readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const backend = vi.hoisted(() => ({ calls: [], answers: new Map() }));
vi.mock('../../src/api/client.js', async (orig) => ({
  ...(await orig()),
  apiRequest: vi.fn(async (method, path, body) => {
    backend.calls.push(`${method} ${path.split('?')[0]}`);
    const a = backend.answers.get(`${method} ${path.split('?')[0]}`);
    return typeof a === 'function' ? a(body) : (a ?? { code: 0, message: 'success', data: null });
  }),
  getServerConfig: vi.fn(async () => ({ protocol: 'wireguard', config: '[Interface]\n' })),
  probeEndpoints: vi.fn(async () => undefined),
}));

const SRC = join(process.cwd(), 'src');
const html = readFileSync(join(process.cwd(), 'index.html'), 'utf8');
const page = document.createElement('template');
page.innerHTML = html.slice(html.indexOf('<body>') + 6, html.indexOf('</body>'));

window.matchMedia = () => ({ matches: false, addEventListener() {} });
globalThis.fetch = vi.fn(() => Promise.reject(new TypeError('offline')));
for (const k of ['log', 'warn', 'error', 'info']) vi.spyOn(console, k).mockImplementation(() => {});

// A reset that throws when told to, registered before every area's own.
const failing = { on: false };
const { onAccountEnd } = await import('../../src/state/boundary.js');
onAccountEnd('a failing area', () => { if (failing.on) throw new Error('reset failed'); });
const { onPageReady, resetShell } = await import('../../src/ui/startup.js');
await import('../../src/main.js');
const { getState, resetStateForTests, setState, subscribeState } = await import('../../src/state/index.js');
const { resetLanguageForTests, setLanguage } = await import('../../src/i18n/index.js');
const { resetTheme } = await import('../../src/ui/theme.js');
const client = await import('../../src/api/client.js');

const $ = (id) => document.getElementById(id);
const toasts = () => [...document.querySelectorAll('#toast-container .toast-message')].map((t) => t.textContent);
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
};
const ok = (data) => ({ code: 0, message: 'success', data });
const USER = { id: 1, nickname: 'Ann', email: 'ann@test', is_admin: false };
const keyed = (key) => document.querySelector(`[data-i18n="${key}"]`).closest('button');

// A fresh document and a fresh start-up, as a reload gives.
function startPage({ session } = {}) {
  resetShell();
  document.body.replaceChildren(page.content.cloneNode(true));
  localStorage.clear();
  resetStateForTests();
  resetLanguageForTests();
  resetTheme();
  if (session) localStorage.setItem('talvex_state', JSON.stringify({ token: 'tok-1', user: USER, ...session }));
  onPageReady();
}

beforeEach(() => {
  backend.calls.length = 0;
  backend.answers.clear();
});
afterEach(() => {
  vi.useRealTimers();
  resetShell();
});

// The file of src that added a listener: the first frame of src outside the
// shell's two helpers (the wire hook's runner and the `on` helpers).
function wiringFile(stack) {
  for (const line of stack.split('\n').slice(2)) {
    const m = /\((?:file:\/\/)?([^():]+\.js)[:)]/.exec(line) || /at (?:file:\/\/)?([^():\s]+\.js)[:)]/.exec(line);
    if (!m || !m[1].startsWith(SRC)) continue;
    const file = relative(SRC, m[1]);
    if (file === 'ui/dom.js' || file === 'ui/hooks.js') continue;
    return file;
  }
  return null;
}

describe('who wires what', () => {
  it('each control is wired by its own area, the shell wires only its own', () => {
    const wired = [];
    const original = EventTarget.prototype.addEventListener;
    const spy = vi.spyOn(EventTarget.prototype, 'addEventListener').mockImplementation(function record(type, ...rest) {
      if (this instanceof Element) wired.push({ el: this, type, file: wiringFile(new Error().stack) });
      return original.call(this, type, ...rest);
    });
    try {
      startPage();
    } finally {
      spy.mockRestore();
    }
    const by = (el, type) => [...new Set(wired.filter((w) => w.el === el && w.type === type).map((w) => w.file.split('/')[0]))];
    const q = (s) => document.querySelector(s);
    const table = [
      [$('login-form'), 'submit', 'auth'], [$('register-form'), 'submit', 'auth'],
      [$('link-to-register'), 'click', 'auth'], [$('link-to-login'), 'click', 'auth'],
      [keyed('settings.logout'), 'click', 'auth'],
      [$('vpn-orb'), 'click', 'connection'], [$('vpn-connect-btn'), 'click', 'connection'],
      [$('server-search'), 'input', 'servers'], [keyed('servers.ping_all'), 'click', 'servers'],
      [$('setting-routing-mode'), 'change', 'servers'],
      [q('.btn-new-chat'), 'click', 'ai'], [$('btn-send'), 'click', 'ai'], [$('chat-input'), 'keydown', 'ai'],
      [$('chat-input'), 'input', 'ai'],
      [$('btn-support-send'), 'click', 'support'], [$('btn-support-attach'), 'click', 'support'],
      [$('support-file-input'), 'change', 'support'], [$('btn-support-remove-attach'), 'click', 'support'],
      [$('btn-admin-support-send'), 'click', 'support'],
      [$('mp-payment-modal'), 'click', 'payments'], [q('.mp-payment-close'), 'click', 'payments'],
      [q('.mp-qr-btn'), 'click', 'payments'],
      [$('mp-yearly-toggle'), 'change', 'plans'],
      [$('setting-row-version'), 'click', 'update'],
      [$('btn-clear-cache'), 'click', 'settings'], [$('btn-settings-flush'), 'click', 'settings'],
      [$('btn-check-ip'), 'click', 'settings'], [$('btn-settings-reset'), 'click', 'settings'],
      [q('.nav-item[data-page="servers"]'), 'click', 'ui'], [$('btn-advanced-toggle'), 'click', 'ui'],
      [keyed('settings.open_logs'), 'click', 'ui'], [q('.vpn-server-select'), 'click', 'ui'],
      [q('.sidebar-user'), 'click', 'ui'],
    ];
    for (const [el, type, area] of table) expect(by(el, type), `${el?.id || el?.className} ${type}`).toEqual([area]);
    // The shell's wiring touches nothing else.
    const shellWired = new Set(wired.filter((w) => w.file === 'ui/startup.js').map((w) => w.el));
    const own = new Set(table.filter(([, , a]) => a === 'ui').map(([el]) => el));
    for (const el of document.querySelectorAll('.nav-item[data-page]')) own.add(el);
    expect([...shellWired].filter((el) => !own.has(el)).map((el) => el.id || el.className)).toEqual([]);
  });
});

describe('what the controls do', () => {
  it('the login form, its links and sign-out reach the sign-in area', async () => {
    startPage();
    const submit = new Event('submit', { cancelable: true });
    $('login-form').dispatchEvent(submit);
    expect(submit.defaultPrevented).toBe(true);
    expect(toasts()).toEqual(['Please enter email and password']);
    $('link-to-register').click();
    expect($('register-form').style.display).toBe('');
    expect($('login-form').style.display).toBe('none');
    $('link-to-login').click();
    expect($('login-form').style.display).toBe('');

    startPage({ session: {} });
    expect($('app').style.display).toBe('flex');
    keyed('settings.logout').click();
    await flush();
    expect(getState().token).toBe(null);
    expect($('login-screen').style.display).toBe('flex');
    expect(toasts()).toContain('Signed out');
  });

  it('the version row checks at once, the silent check runs 4 s after start-up, once', async () => {
    vi.useFakeTimers();
    startPage();
    const manifestAsks = () => fetch.mock.calls.filter(([url]) => String(url).endsWith('/landing/version.json')).length;
    fetch.mockClear();
    vi.advanceTimersByTime(3900);
    expect(manifestAsks()).toBe(0);
    vi.advanceTimersByTime(100);
    await vi.advanceTimersByTimeAsync(0);
    const silent = manifestAsks();
    expect(silent).toBeGreaterThan(0);
    vi.advanceTimersByTime(30000);
    await vi.advanceTimersByTimeAsync(0);
    const settled = manifestAsks();
    $('setting-row-version').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(manifestAsks()).toBeGreaterThan(settled);
  });

  it('a plan card opens the payment modal for its plan; the backdrop and the close button close it', async () => {
    startPage({ session: {} });
    backend.answers.set('GET /plans', ok({ plans: [
      { id: 'pro', name: 'Pro', is_active: true, price_cny: 2900, price_cents: 399, sort_order: 1 },
    ] }));
    document.querySelector('.nav-item[data-page="marketplace"]').click();
    await flush();
    const buy = document.querySelector('[data-action="buy-plan"]');
    expect(buy).not.toBe(null);
    buy.click();
    expect($('mp-payment-modal').style.display).toBe('flex');
    $('mp-payment-modal').querySelector('.mp-payment-close').click();
    expect($('mp-payment-modal').style.display).toBe('none');
    buy.click();
    $('mp-payment-modal').firstElementChild.click(); // inside the modal: stays
    expect($('mp-payment-modal').style.display).toBe('flex');
    $('mp-payment-modal').click();
    expect($('mp-payment-modal').style.display).toBe('none');
  });
});

describe('the download area in a plain browser', () => {
  it('Connect on a selected server downloads its configuration and shows where to import it', async () => {
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {});
    URL.createObjectURL = vi.fn(() => 'blob:velmora/1');
    URL.revokeObjectURL = vi.fn();
    try {
      startPage({ session: { selectedServer: { id: 5, name: 'Hong Kong - HK 1', protocols: ['wireguard'] } } });
      $('vpn-connect-btn').click();
      await flush();
      expect(client.getServerConfig).toHaveBeenCalledWith(5, 'wg', 'rule');
      expect(click).toHaveBeenCalledTimes(1);
      expect(document.querySelectorAll('#config-instructions-modal')).toHaveLength(1);
      expect(toasts()).toContain('✅ Config downloaded!');
      expect(getState().vpnState).toBe('disconnected');
    } finally {
      click.mockRestore();
      document.getElementById('config-instructions-modal')?.remove();
    }
  });
});

describe('page changes', () => {
  it('another page starts at its top; the page already shown keeps its place', () => {
    startPage({ session: {} });
    const scroller = document.querySelector('.main-content');
    const nav = (name) => document.querySelector(`.nav-item[data-page="${name}"]`).click();
    for (const [from, to] of [['dashboard', 'settings'], ['settings', 'marketplace'], ['marketplace', 'dashboard']]) {
      scroller.scrollTop = 640;
      expect(scroller.scrollTop, from).toBe(640);
      nav(to);
      expect(scroller.scrollTop, `${to} after ${from}`).toBe(0);
      expect($(`page-${to}`).classList.contains('active')).toBe(true);
    }
    scroller.scrollTop = 320;
    nav('dashboard');
    expect(scroller.scrollTop).toBe(320);
    document.querySelector('.sidebar-user').click();
    expect(scroller.scrollTop).toBe(0);
    expect($('page-settings').classList.contains('active')).toBe(true);
  });
});

describe('a change of language', () => {
  it('redraws the generated texts of every area on screen, from what was loaded', async () => {
    backend.answers.set('GET /payment/history', ok({ payments: [
      { id: 'h2', status: 'pending', payment_method: 'alipay', currency: 'USD', amount_cents: 900, metadata: { plan_name: 'Lite' }, created_at: '2026-11-20T10:00:00Z' },
    ] }));
    backend.answers.set('GET /users/me/referrals', ok({ referral_code: 'REF-1', total_referred: 2, active_subs: 1, reward_days: 7, referred_users: [] }));
    backend.answers.set('GET /plans', ok({ plans: [{ id: 'pro', name: 'Pro', is_active: true, price_cny: 2900, price_cents: 399 }] }));
    backend.answers.set('GET /vpn/servers', ok({ servers: [{ id: 1, name: 'SG - One', country: 'SG', status: 'online', protocol: 'vless_reality' }] }));
    startPage({ session: {} });
    await flush();
    expect(document.querySelectorAll('.server-card')).toHaveLength(1);
    document.querySelector('.nav-item[data-page="marketplace"]').click();
    await flush();
    document.querySelector('.nav-item[data-page="settings"]').click();
    await flush();
    const texts = () => ({
      titlebar: $('titlebar-status-text').textContent,
      theme: $('setting-theme').querySelector('option[value="dark"]').textContent,
      dashboard: $('vpn-orb-state').textContent,
      servers: $('server-list-content').textContent,
      plans: $('mp-pricing-grid').textContent,
      history: $('settings-payment-history').textContent,
      referrals: $('settings-referral-stats').textContent,
    });
    const english = texts();
    const asked = backend.calls.length;
    setLanguage('vi');
    const vietnamese = texts();
    for (const [part, text] of Object.entries(vietnamese)) expect(text, part).not.toBe(english[part]);
    expect(vietnamese.titlebar).toBe('Đã ngắt kết nối');
    expect(vietnamese.theme).toBe('Tối');
    // Drawn again from what was loaded: the history and referrals are not asked for again.
    expect(backend.calls.slice(asked).filter((c) => /payment\/history|referrals/.test(c))).toEqual([]);
    setLanguage('en');
    expect(texts()).toEqual(english);
  });

  it('redraws an empty server list in the new language', async () => {
    backend.answers.set('GET /vpn/servers', ok({ servers: [] }));
    startPage({ session: {} });
    await flush();
    const empty = () => $('server-list-content').querySelector('.server-list-empty')?.textContent;
    const english = empty();
    expect(english).toBeTruthy();
    setLanguage('vi');
    expect(empty()).toBeTruthy();
    expect(empty()).not.toBe(english);
    setLanguage('en');
    expect(empty()).toBe(english);
  });
});

describe('sign-out', () => {
  it('takes a live connection down before the account ends', async () => {
    startPage({ session: {} });
    setState({ vpnState: 'connected', connectedAt: Date.now(), selectedServer: { id: 2, name: 'VL' } });
    const seen = [];
    const stop = subscribeState((s) => seen.push(`${s.vpnState}:${s.token ? 'token' : 'none'}`));
    try {
      keyed('settings.logout').click();
      await flush();
      await flush();
    } finally {
      stop();
    }
    expect(seen[0]).toBe('disconnecting:token');
    expect(seen.at(-1)).toBe('disconnected:none');
    expect(seen.indexOf('disconnected:none')).toBeGreaterThan(seen.indexOf('disconnected:token'));
  });

  it('a reset that throws stops neither the resets after it nor the sign-out', async () => {
    failing.on = true;
    try {
      startPage({ session: {} });
      $('login-email').value = 'typed@test';
      $('chat-input').value = 'half a question';
      document.querySelector('.nav-item[data-page="settings"]').click();
      keyed('settings.logout').click();
      await flush();
      // Every area after the failing one was reset: the first (pages), one
      // in the middle (auth) and the last (ai).
      expect([...document.querySelectorAll('.page.active')].map((p) => p.id)).toEqual(['page-dashboard']);
      expect($('login-email').value).toBe('');
      expect($('chat-input').value).toBe('');
      expect(toasts()).toContain('Signed out');
      expect(console.error).toHaveBeenCalledWith(expect.stringContaining('a failing area'), expect.any(Error));
    } finally {
      failing.on = false;
    }
  });
});

// How the page's modules hang together: imports form no circle (a circle
// makes the load order decide which binding is still undefined), importing a
// module wires nothing (each area starts by the call main.js makes), and the
// browser storage behind one guard keeps every area running where storage is
// refused.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';

const SRC = resolve(process.cwd(), 'src');

function importGraph() {
  const graph = new Map();
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (path.endsWith('.js')) {
        const text = readFileSync(path, 'utf8');
        const deps = [...text.matchAll(/(?:^|\n)\s*(?:import|export)\s[^;]*?from\s+'(\.[^']+)'/g)]
          .map((m) => resolve(dirname(path), m[1]));
        graph.set(path, deps);
      }
    }
  };
  walk(SRC);
  return graph;
}

function circles(graph) {
  const mark = new Map();
  const stack = [];
  const found = [];
  const visit = (n) => {
    mark.set(n, 'open');
    stack.push(n);
    for (const d of graph.get(n) ?? []) {
      if (mark.get(d) === 'open') found.push(stack.slice(stack.indexOf(d)).map((p) => relative(SRC, p)).join(' -> '));
      else if (!mark.has(d)) visit(d);
    }
    stack.pop();
    mark.set(n, 'done');
  };
  for (const n of graph.keys()) if (!mark.has(n)) visit(n);
  return found;
}

describe('module imports', () => {
  it('the reader sees every relative import, re-exports included', () => {
    const graph = importGraph();
    const deps = (f) => (graph.get(join(SRC, f)) ?? []).map((p) => relative(SRC, p));
    expect(deps('ui/index.js')).toContain('ui/hooks.js');
    expect(deps('admin/index.js')).toEqual(expect.arrayContaining(['admin/dashboard.js', 'admin/payments.js']));
    expect(circles(new Map([['a', ['b']], ['b', ['c']], ['c', ['a']]].map(([k, v]) => [join(SRC, k), v.map((d) => join(SRC, d))])))).toEqual(['a -> b -> c']);
  });

  it('point only down: no module reaches itself through its imports', () => {
    expect(circles(importGraph())).toEqual([]);
  });
});

// The names generated markup, the document and the tray call, by the area
// that owns each.
const GLOBALS = {
  shell: ['switchPage', 'openLogs', 'toast'],
  auth: ['handleLogin', 'handleRegister', 'toggleAuthForm', 'handleLogout'],
  servers: ['filterServers', 'pingAllServers'],
  connection: ['toggleVPN', 'disconnectVPN'],
  ai: ['newConversation', 'sendMessage', 'switchConversation'],
  plans: ['loadMarketplacePlans', 'toggleBillingCycle'],
  payments: ['openPaymentModal', 'closePaymentModal', 'switchPaymentMethod', 'previewReceipt', 'confirmManualPayment'],
  account: ['copyReferralCode', 'toggleEditProfile', 'saveProfile'],
  support: ['sendClientSupport', 'toggleMsgText', 'setAdminSupportFilter', 'setAdminSupportInputMode',
    'claimAdminActiveConversation', 'toggleAdminTransferDropdown', 'transferAdminActiveConversation',
    'closeAdminActiveConversation', 'selectAdminSupportUser', 'sendAdminSupportReply', 'matchOcrPayment'],
  admin: ['adminToggleStatus', 'adminToggleAdmin', 'adminResetPwd', 'adminDeleteUser', 'adminEditUser', 'adminGoPage',
    'adminToggleServer', 'adminDeleteServer', 'adminCancelSub', 'showReceiptLightbox', 'adminApprovePayment',
    'adminRejectPayment'],
  update: ['checkForUpdates'],
};

// Every module but the entry, imported as the file loads: what the imports
// did on their own is kept for the test below.
const imported = await (async () => {
  vi.useFakeTimers();
  window.matchMedia = () => ({ matches: false, addEventListener() {} });
  const before = new Set(Object.keys(window));
  const listen = vi.spyOn(document, 'addEventListener');
  const modules = import.meta.glob(['../../src/**/*.js', '!../../src/main.js']);
  for (const load of Object.values(modules)) await load();
  const effects = {
    modules: Object.keys(modules).length,
    globals: Object.keys(window).filter((k) => !before.has(k)),
    listeners: listen.mock.calls.map((c) => c[0]),
    timers: vi.getTimerCount(),
  };
  listen.mockRestore();
  vi.useRealTimers();
  return effects;
})();

describe('wiring', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it('an undeclared hook point is refused; importing every module wires nothing until main.js starts the areas', async () => {
    vi.useFakeTimers();
    // The endpoint probe of the backend client's start is refused at once.
    vi.stubGlobal('fetch', vi.fn(() => Promise.reject(new TypeError('offline'))));
    for (const k of ['log', 'warn', 'error']) vi.spyOn(console, k).mockImplementation(() => {});
    const hooks = await import('../../src/ui/hooks.js');
    const boundary = await import('../../src/state/boundary.js');
    const { globalOwner } = await import('../../src/ui/globals.js');

    expect(imported.modules).toBeGreaterThan(90);
    expect(imported).toMatchObject({ globals: [], listeners: [], timers: 0 });
    expect(hooks.hookCounts()).toEqual({});
    expect(boundary.accountResetAreas()).toEqual([]);

    for (const point of ['ready:wried', 'page:nothing', 'Language', '', undefined]) {
      expect(() => hooks.addHook(point, () => {}), String(point)).toThrow(/undeclared hook point/);
      expect(() => hooks.runHooks(point), String(point)).toThrow(/undeclared hook point/);
    }
    expect(() => hooks.registerPageLoader('setings', () => {})).toThrow(/undeclared hook point/);
    expect(hooks.hookCounts()).toEqual({});

    await import('../../src/main.js');
    for (const [area, names] of Object.entries(GLOBALS)) {
      for (const name of names) {
        expect(typeof window[name], name).toBe('function');
        expect(globalOwner(name), name).toBe(area);
      }
    }
    expect(boundary.accountResetAreas()).toEqual([
      'pages', 'flights', 'sessions', 'connection', 'servers', 'auth', 'admin', 'support', 'support console',
      'marketplace', 'payment watch', 'payment modal', 'payment history', 'referrals', 'profile', 'ai',
    ]);
    const counts = hooks.hookCounts();
    for (const point of [...Object.values(hooks.POINT), 'page:servers', 'page:settings', 'page:admin', 'page:support']) {
      expect(counts[point], point).toBeGreaterThan(0);
    }
  });
});

describe('refused storage', () => {
  const refuse = () => {
    for (const m of ['getItem', 'setItem', 'removeItem']) {
      vi.spyOn(Storage.prototype, m).mockImplementation(() => { throw new DOMException('denied', 'SecurityError'); });
    }
  };
  afterEach(() => {
    vi.restoreAllMocks();
    localStorage.clear();
  });

  it('the guard reads null, reports an unkept write and removes quietly', async () => {
    const store = await import('../../src/state/storage.js');
    expect(store.writeStored('k', 7)).toBe(true);
    expect(store.readStored('k')).toBe('7');
    refuse();
    expect(store.readStored('k')).toBe(null);
    expect(store.writeStored('k', 'x')).toBe(false);
    expect(() => store.removeStored('k')).not.toThrow();
    vi.restoreAllMocks();
    expect(store.readStored('k')).toBe('7');
    store.removeStored('k');
    expect(store.readStored('k')).toBe(null);
  });

  it('theme, language, the saved session and the device id still work without it', async () => {
    refuse();
    const theme = await import('../../src/ui/theme.js');
    const i18n = await import('../../src/i18n/index.js');
    const state = await import('../../src/state/index.js');
    const session = await import('../../src/monitor/session.js');
    expect(theme.initTheme()).toBe('dark');
    theme.setTheme('light');
    expect(theme.getThemePreference()).toBe('light');
    i18n.setLanguage('de');
    expect(i18n.getLanguage()).toBe('de');
    expect(state.loadSavedState()).toBe(null);
    expect(() => state.clearSavedState()).not.toThrow();
    const id = session.getDeviceId();
    expect(id).toMatch(/\S/);
  });
});

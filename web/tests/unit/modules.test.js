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

// The layers below the areas: they serve every area and know none. Every other
// folder of src is an area; the entry (main.js) starts them all.
const LOWER = new Set(['api', 'state', 'ui', 'native', 'i18n', 'config.js']);
const ENTRY = 'main.js';
const folderOf = (file) => relative(SRC, file).split('/')[0];

// Every relative import of a text: static, re-export, bare and dynamic.
function importsOf(text) {
  const specs = [
    ...text.matchAll(/(?:^|[\n;])\s*(?:import|export)\s[^;]*?from\s*['"](\.[^'"]+)['"]/g),
    ...text.matchAll(/(?:^|[\n;])\s*import\s*['"](\.[^'"]+)['"]/g),
    ...text.matchAll(/\bimport\s*\(\s*['"](\.[^'"]+)['"]\s*\)/g),
  ];
  return specs.map((m) => m[1]);
}

// Comments out, so that a line about a global is no call of it.
const code = (text) => text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|\s)\/\/.*$/gm, '$1');

function sources() {
  const files = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (path.endsWith('.js')) files.push({ path, text: readFileSync(path, 'utf8') });
    }
  };
  walk(SRC);
  return files;
}

// folder -> folder -> the imports that make the edge
function folderGraph(files) {
  const graph = new Map();
  for (const { path, text } of files) {
    const from = folderOf(path);
    if (from === ENTRY) continue;
    for (const spec of importsOf(text)) {
      const to = folderOf(resolve(dirname(path), spec));
      if (to === from) continue;
      if (!graph.has(from)) graph.set(from, new Map());
      const edges = graph.get(from);
      edges.set(to, [...(edges.get(to) ?? []), `${relative(SRC, path)} -> ${spec}`]);
    }
  }
  return graph;
}

// Each circle once, as the folders in their order from the first one met.
function folderCircles(graph) {
  const found = new Set();
  const walk = (start, node, path) => {
    for (const next of graph.get(node)?.keys() ?? []) {
      if (next === start) {
        const i = path.indexOf([...path].sort()[0]);
        found.add([...path.slice(i), ...path.slice(0, i)].join(' -> '));
      } else if (!path.includes(next) && next > start) {
        walk(start, next, [...path, next]);
      }
    }
  };
  for (const start of graph.keys()) walk(start, start, [start]);
  return [...found];
}

// The names each area publishes on the global object, read from its calls.
function areaGlobals(files) {
  const names = new Map();
  for (const { path, text } of files) {
    for (const m of code(text).matchAll(/publishGlobals\(\s*'([^']+)'\s*,\s*\{([^}]*)\}/g)) {
      if (LOWER.has(folderOf(path))) continue;
      for (const name of m[2].split(',').map((n) => n.split(':')[0].trim()).filter(Boolean)) names.set(name, folderOf(path));
    }
  }
  return names;
}

// How a lower layer's text would reach an area's global by its name: a
// property of the global object, or a call with the name as its first argument.
function callsByName(text, names) {
  const list = [...names].join('|');
  const ways = new RegExp(`\\b(?:window|globalThis|self)\\s*(?:\\.\\s*(${list})\\b|\\[\\s*['"\`](${list})['"\`]\\s*\\])|\\(\\s*['"\`](${list})['"\`]`, 'g');
  return [...new Set([...code(text).matchAll(ways)].map((m) => m[1] ?? m[2] ?? m[3]))];
}

describe('layers and areas', () => {
  const files = sources();
  const graph = folderGraph(files);
  const names = areaGlobals(files);

  it('the readers see every kind of import, circles between folders and calls by name', () => {
    expect(importsOf("import a from './a.js';\nexport { b } from '../b/x.js';\nimport './c.js';\nconst d = () => import('../d/y.js');"))
      .toEqual(['./a.js', '../b/x.js', './c.js', '../d/y.js']);
    const toy = new Map(Object.entries({ a: ['b'], b: ['c', 'a'], c: ['a'], d: ['a'] })
      .map(([k, v]) => [k, new Map(v.map((t) => [t, []]))]));
    expect(folderCircles(toy).sort()).toEqual(['a -> b', 'a -> b -> c']);
    const area = new Map([['handleLogin', 'auth'], ['toggleVPN', 'connection']]);
    expect(callsByName("callGlobal('handleLogin', e);", area.keys())).toEqual(['handleLogin']);
    expect(callsByName('window.toggleVPN();', area.keys())).toEqual(['toggleVPN']);
    expect(callsByName("const f = window['handleLogin'];", area.keys())).toEqual(['handleLogin']);
    expect(callsByName('// the tray calls window.toggleVPN()\nrun(handleLoginForm);', area.keys())).toEqual([]);
    expect(names.get('handleLogin')).toBe('auth');
    expect(names.get('toggleVPN')).toBe('connection');
    expect(names.has('switchPage')).toBe(false); // the shell's own
  });

  it('the lower layers import no area and call none of the areas\' globals by name', () => {
    const reached = [];
    for (const { path, text } of files) {
      if (!LOWER.has(folderOf(path))) continue;
      for (const spec of importsOf(text)) {
        const to = folderOf(resolve(dirname(path), spec));
        if (!LOWER.has(to)) reached.push(`${relative(SRC, path)} imports ${spec}`);
      }
      for (const name of callsByName(text, names.keys())) reached.push(`${relative(SRC, path)} calls ${name} of ${names.get(name)}`);
    }
    expect(reached).toEqual([]);
  });

  it('no circle between the folders of src: areas import each other one way', () => {
    const circles = folderCircles(graph);
    const why = circles.map((c) => {
      const hops = c.split(' -> ');
      return [c, ...hops.map((f, i) => graph.get(f).get(hops[(i + 1) % hops.length])[0])].join('\n  ');
    });
    expect(why).toEqual([]);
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

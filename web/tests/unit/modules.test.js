// How the page's modules hang together: imports form no circle (a circle
// makes the load order decide which binding is still undefined), and the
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

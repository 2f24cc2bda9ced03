// Shared helpers of the backend-client tests run in Node: a window object
// without the native bridge, an in-memory browser storage, a fake clock for
// the requests' time limits.
import http from 'node:http';
import { Readable } from 'node:stream';
import { vi } from 'vitest';

export function memoryStorage() {
  const m = new Map();
  return {
    getItem: (k) => (m.has(String(k)) ? m.get(String(k)) : null),
    setItem: (k, v) => { m.set(String(k), String(v)); },
    removeItem: (k) => { m.delete(String(k)); },
    clear: () => m.clear(),
    key: (i) => [...m.keys()][i] ?? null,
    get length() { return m.size; },
    dump: () => Object.fromEntries(m),
  };
}

// Node loads its fetch (and Response, Headers) on first use, which takes
// half a second or more on a busy machine: loaded while a file is collected,
// not inside its first test's time limit.
export function loadNodeFetch() {
  return [globalThis.fetch, globalThis.Response, globalThis.Headers].every(Boolean);
}

export function installBrowserGlobals() {
  loadNodeFetch();
  if (typeof globalThis.window === 'undefined') globalThis.window = globalThis;
  if (typeof globalThis.localStorage === 'undefined') globalThis.localStorage = memoryStorage();
}

// fetch over node:http, for loopback peers only. Node's own fetch keeps timers
// of its own on the global clock, which the fake clock below would stop.
function loopbackFetch(url, init = {}) {
  return new Promise((resolve, reject) => {
    const u = new URL(url);
    if (!/^127\.\d+\.\d+\.\d+$/.test(u.hostname) && u.hostname !== 'localhost') {
      reject(new TypeError('fetch failed: not a loopback address'));
      return;
    }
    const { signal } = init;
    if (signal?.aborted) {
      reject(signal.reason);
      return;
    }
    const req = http.request(u, { method: init.method || 'GET', headers: init.headers });
    signal?.addEventListener('abort', () => {
      req.destroy(signal.reason);
      reject(signal.reason);
    }, { once: true });
    req.on('error', (e) => reject(new TypeError('fetch failed', { cause: e })));
    req.on('response', (res) => {
      const headers = new Headers();
      for (const [k, v] of Object.entries(res.headers)) headers.set(k, Array.isArray(v) ? v.join(', ') : v);
      const empty = res.statusCode === 204 || res.statusCode === 304;
      signal?.addEventListener('abort', () => res.destroy(signal.reason), { once: true });
      resolve(new Response(empty ? null : Readable.toWeb(res), { status: res.statusCode, headers }));
    });
    req.end(init.body);
  });
}

// A fake clock for the abort timers of requests to loopback peers. Only the
// timers (and Date) are fake: a request's limit runs out when its peer holds
// it (the listener's onHold, or a stalled body the client starts to read),
// so a time-out costs no real time and a slow machine never times out a peer
// that answers.
export function heldPeerClock() {
  let realFetch = null;
  const runOut = () => setImmediate(() => vi.advanceTimersToNextTimer());
  return {
    onHold: runOut,
    install() {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
      realFetch = globalThis.fetch;
      globalThis.fetch = async (url, init) => {
        const res = await loopbackFetch(url, init);
        if (res.headers.get('x-stalled') === 'body') {
          for (const read of ['text', 'json', 'arrayBuffer']) {
            const take = res[read].bind(res);
            res[read] = () => { runOut(); return take(); };
          }
        }
        return res;
      };
    },
    uninstall() {
      if (realFetch) globalThis.fetch = realFetch;
      realFetch = null;
      vi.useRealTimers();
    },
  };
}

// Fake backend for the page's tests: Node builtins only, loopback listeners,
// CORS for the allowed origins, every request logged, scriptable failures
// through a control API.
//
// Library:  const fb = await startFakeBackend({ listeners: { api: '127.0.0.1:0' } });
//           fb.route('GET', '/api/v1/me', (req, ctx) => ctx.json(200, {...}), { bodyKeys: [...] });
//           fb.setMode('api', { mode: 'status', status: 503 }); fb.log; await fb.stop();
//           `origins: ['velmora://app']` allows only those web origins: a request carrying
//           another Origin is refused (403, no CORS headers). Without it every origin is
//           echoed (the page's test builds are served from changing addresses).
// CLI:      node server.mjs [--config file.json] → prints one JSON line {listeners, secret}
//           and stops on SIGTERM, stdin end, or after --max-seconds (default 900).
// Control API (on the `control` listener, JSON): GET /log, POST /reset, POST /mode {listener, ...},
//           POST /hostile {on}, POST /script {method, path, status, body, headers, delayMs, times},
//           POST /strict {on}, GET /violations, GET /urls. Every request must carry
//           `Authorization: Bearer <secret>` (fb.secret; the CLI prints it to its starter
//           only), else 401: the log holds sign-in bodies and /script rewrites answers.
//           No web origin is allowed there, whatever `origins` says.
import http from 'node:http';
import https from 'node:https';
import { randomBytes, timingSafeEqual } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import { hostile } from './hostile.mjs';

const LOOPBACK = /^(127\.\d+\.\d+\.\d+|::1|localhost)$/;

function splitAddr(addr) {
  const i = addr.lastIndexOf(':');
  return { host: addr.slice(0, i), port: Number(addr.slice(i + 1)) };
}

// `allowed`: a list of origins, or null for any.
function corsHeaders(req, allowed) {
  const origin = req.headers.origin;
  if (allowed && !allowed.includes(origin)) return { Vary: 'Origin' };
  return {
    'Access-Control-Allow-Origin': origin || '*',
    'Access-Control-Allow-Headers': 'Authorization, Content-Type, Accept',
    'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE, OPTIONS',
    'Access-Control-Max-Age': '600',
    Vary: 'Origin',
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function startFakeBackend(options = {}) {
  const wanted = { control: '127.0.0.1:0', ...(options.listeners || { api: '127.0.0.1:0' }) };
  const origins = Array.isArray(options.origins) ? options.origins.map(String) : null;
  const secret = randomBytes(32).toString('hex');
  const state = {
    log: [],
    violations: [],
    modes: {},
    scripts: [],
    hostile: false,
    strict: options.strict !== false,
    routes: [],
  };
  const servers = {};
  const urls = {};
  const openSockets = new Set();

  const api = {
    get log() { return state.log; },
    get violations() { return state.violations; },
    get hostile() { return state.hostile; },
    urls,
    secret,
    // Returns a function that takes the route away again.
    route(method, path, handler, meta = {}) {
      const r = { method: method.toUpperCase(), path, handler, meta };
      state.routes.push(r);
      return () => { const i = state.routes.indexOf(r); if (i >= 0) state.routes.splice(i, 1); };
    },
    setMode(listener, mode) { state.modes[listener] = { ...mode, served: 0 }; return restartIfNeeded(listener); },
    setHostile(on) { state.hostile = !!on; },
    script(entry) { state.scripts.unshift({ times: Infinity, ...entry, method: (entry.method || 'GET').toUpperCase() }); },
    reset() {
      state.log.length = 0;
      state.violations.length = 0;
      state.scripts.length = 0;
      state.hostile = false;
      for (const name of Object.keys(state.modes)) {
        state.modes[name] = { mode: 'up', served: 0 };
        restartIfNeeded(name);
      }
    },
    requests(filter = {}) {
      return state.log.filter((r) => (!filter.listener || r.listener === filter.listener)
        && (!filter.method || r.method === filter.method)
        && (!filter.path || (filter.path instanceof RegExp ? filter.path.test(r.path) : r.path === filter.path)));
    },
    async stop() {
      clearTimeout(lifetime);
      for (const s of openSockets) s.destroy();
      await Promise.all(Object.values(servers).map((s) => new Promise((r) => (s.listening ? s.close(() => r()) : r()))));
    },
  };

  // Replies with helpers that honour the hostile switch.
  function context(req, res, body) {
    const send = (status, text, headers = {}) => {
      if (res.headersSent) return;
      res.writeHead(status, { ...corsHeaders(req, origins), ...headers });
      res.end(text);
    };
    return {
      body,
      hostile: state.hostile,
      send,
      json: (status, value) => send(status, JSON.stringify(state.hostile ? hostile(value) : value), { 'Content-Type': 'application/json' }),
      // The backend's envelope: code 0 is success.
      envelope: (data, { code = 0, message = 'success', status = 200 } = {}) => send(status, JSON.stringify({
        code, message: state.hostile ? hostile(message) : message, data: state.hostile ? hostile(data) : data,
      }), { 'Content-Type': 'application/json' }),
      text: (status, text, type = 'text/plain') => send(status, text, { 'Content-Type': type }),
    };
  }

  function checkBody(route, entry) {
    const keys = route.meta.bodyKeys;
    if (!state.strict || !keys) return;
    const got = entry.json && typeof entry.json === 'object' ? Object.keys(entry.json).sort() : null;
    const want = [...keys].sort();
    if (!got || got.join(',') !== want.join(',')) {
      state.violations.push({ method: entry.method, path: entry.path, want, got });
    }
  }

  async function handle(listener, req, res) {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const raw = Buffer.concat(chunks).toString('utf8');
    const u = new URL(req.url, 'http://fake');
    let json;
    try { json = raw ? JSON.parse(raw) : undefined; } catch { json = undefined; }
    const entry = {
      listener, method: req.method, path: u.pathname, query: Object.fromEntries(u.searchParams),
      headers: req.headers, body: raw, json, time: Date.now(),
    };
    // The bytes as sent (uploads), kept out of the log's JSON.
    Object.defineProperty(entry, 'raw', { value: Buffer.concat(chunks) });
    if (listener === 'control') return control(req, res, entry);
    state.log.push(entry);
    if (origins && req.headers.origin !== undefined && !origins.includes(req.headers.origin)) {
      res.writeHead(403, { Vary: 'Origin', 'Content-Type': 'text/plain' });
      return res.end('origin not allowed');
    }
    if (req.method === 'OPTIONS') {
      res.writeHead(204, corsHeaders(req, origins));
      return res.end();
    }
    const m = state.modes[listener] || { mode: 'up' };
    m.served = (m.served || 0) + 1;
    if (m.delayMs) await sleep(m.delayMs);
    const ctx = context(req, res, json);
    switch (m.mode) {
      case 'hang': return undefined; // never answers; closed at stop
      case 'status': return ctx.text(m.status || 500, m.body ?? '');
      case 'html200': return ctx.text(200, '<html><body>captive portal</body></html>', 'text/html');
      case 'html500': return ctx.text(500, '<html><body>Internal Server Error</body></html>', 'text/html');
      case 'failN':
        if (m.served <= (m.count || 1)) return ctx.text(m.status || 503, '');
        break;
      case 'slow': {
        res.writeHead(200, { ...corsHeaders(req, origins), 'Content-Type': 'application/json' });
        const text = m.body ?? '{"code":0,"message":"success","data":null}';
        for (const ch of text) { res.write(ch); await sleep(m.chunkDelayMs || 50); }
        return res.end();
      }
      default: break;
    }
    const script = state.scripts.find((s) => s.method === req.method && (s.path === u.pathname) && s.times > 0
      && (!s.listener || s.listener === listener));
    if (script) {
      script.times--;
      if (script.delayMs) await sleep(script.delayMs);
      const body = typeof script.body === 'string' ? script.body : JSON.stringify(state.hostile ? hostile(script.body) : script.body);
      return ctx.send(script.status || 200, body, { 'Content-Type': 'application/json', ...(script.headers || {}) });
    }
    const route = state.routes.find((r) => (r.method === req.method || r.method === '*')
      && (typeof r.path === 'string' ? r.path === u.pathname : r.path.test(u.pathname))
      && (!r.meta.listener || r.meta.listener === listener));
    if (!route) return ctx.json(404, { code: 404, message: 'not found', data: null });
    checkBody(route, entry);
    try {
      return await route.handler(entry, ctx, u.pathname.match(route.path instanceof RegExp ? route.path : /$^/));
    } catch (e) {
      return ctx.json(500, { code: 500, message: String(e?.message || e), data: null });
    }
  }

  // Only the starter holds the secret; no page may reach this listener.
  function authorised(req) {
    if (req.headers.origin !== undefined) return false;
    const m = /^Bearer ([0-9a-f]+)$/.exec(req.headers.authorization || '');
    if (!m || m[1].length !== secret.length) return false;
    return timingSafeEqual(Buffer.from(m[1]), Buffer.from(secret));
  }

  function control(req, res, entry) {
    const reply = (status, value) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(value));
    };
    if (!authorised(req)) return reply(401, { error: 'control requests need the secret' });
    const b = entry.json || {};
    switch (`${req.method} ${entry.path}`) {
      case 'GET /log': return reply(200, state.log.map(({ headers, ...r }) => ({ ...r, headers })));
      case 'GET /violations': return reply(200, state.violations);
      case 'POST /reset': api.reset(); return reply(200, { ok: true });
      case 'POST /mode': return Promise.resolve(api.setMode(b.listener, b)).then(() => reply(200, { ok: true }));
      case 'POST /hostile': api.setHostile(b.on); return reply(200, { ok: true });
      case 'POST /strict': state.strict = !!b.on; return reply(200, { ok: true });
      case 'POST /script': api.script(b); return reply(200, { ok: true });
      case 'GET /urls': return reply(200, urls);
      default: return reply(404, { error: 'unknown control request' });
    }
  }

  // A listener is 'host:port' or { addr: 'host:port', tls: { key, cert } } (PEM texts).
  function listen(name, spec) {
    const addr = typeof spec === 'string' ? spec : spec.addr;
    const tls = typeof spec === 'string' ? null : spec.tls;
    const { host, port } = splitAddr(addr);
    if (!LOOPBACK.test(host)) throw new Error(`fake backend listens on loopback only, not ${host}`);
    const onRequest = (req, res) => {
      handle(name, req, res).catch(() => { if (!res.headersSent) { res.writeHead(500); res.end(); } });
    };
    const server = tls ? https.createServer({ key: tls.key, cert: tls.cert }, onRequest) : http.createServer(onRequest);
    server.on(tls ? 'secureConnection' : 'connection', (s) => { openSockets.add(s); s.on('close', () => openSockets.delete(s)); });
    servers[name] = server;
    return new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(port, host, () => {
        server.off('error', reject);
        const a = server.address();
        const h = a.family === 'IPv6' ? `[${a.address}]` : a.address;
        urls[name] = `${tls ? 'https' : 'http'}://${h}:${a.port}`;
        resolve();
      });
    });
  }

  // "refuse" closes the listener (connections are refused); any other mode listens again.
  async function restartIfNeeded(name) {
    const server = servers[name];
    if (!server || name === 'control') return;
    const refuse = state.modes[name]?.mode === 'refuse';
    if (refuse && server.listening) {
      for (const s of openSockets) if (s.localPort === Number(new URL(urls[name]).port)) s.destroy();
      await new Promise((r) => server.close(() => r()));
    } else if (!refuse && !server.listening) {
      const u = new URL(urls[name]);
      await new Promise((r, j) => { server.once('error', j); server.listen(Number(u.port), u.hostname.replace(/^\[|\]$/g, ''), r); });
    }
  }

  try {
    for (const [name, spec] of Object.entries(wanted)) await listen(name, spec);
  } catch (e) {
    await Promise.all(Object.values(servers).map((srv) => new Promise((r) => (srv.listening ? srv.close(() => r()) : r()))));
    throw e;
  }

  // The standard endpoint every listener answers.
  api.route('GET', '/api/v1/health', (_e, ctx) => ctx.json(200, { status: 'ok', version: '1.4.2' }));
  api.route('GET', '/health', (_e, ctx) => ctx.json(200, { status: 'ok', version: '1.4.2' }));
  for (const register of options.endpoints || []) register(api);

  // Never outlive the run.
  const lifetime = setTimeout(() => api.stop(), (options.maxSeconds ?? 900) * 1000);
  lifetime.unref();
  return api;
}

async function main() {
  const args = process.argv.slice(2);
  const opt = (name) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : undefined; };
  const cfg = opt('--config') ? JSON.parse(readFileSync(opt('--config'), 'utf8')) : {};
  const endpoints = [];
  for (const file of cfg.endpointModules || []) endpoints.push((await import(pathToFileURL(file).href)).default);
  let fb;
  try {
    fb = await startFakeBackend({ ...cfg, endpoints, maxSeconds: Number(opt('--max-seconds') ?? cfg.maxSeconds ?? 900) });
  } catch (e) {
    process.stderr.write(`fake backend: ${e.message}\n`);
    process.exit(1);
  }
  // Standard output is a pipe to the starter: the secret goes only there.
  process.stdout.write(`${JSON.stringify({ listeners: fb.urls, secret: fb.secret })}\n`);
  const stop = () => fb.stop().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  process.stdin.on('end', stop);
  process.stdin.resume();
}

if (import.meta.url === pathToFileURL(process.argv[1] || '').href) main();

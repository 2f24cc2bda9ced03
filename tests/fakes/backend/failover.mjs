// Loopback listeners for the endpoint failover: each plays one role (a domain
// base, an address base, a resolver) in one mode, and logs what it was asked.
// Only 127.0.0.0/8 addresses are ever bound.
import http from 'node:http';
import net from 'node:net';

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': 'Authorization, Content-Type, Accept',
  'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE, OPTIONS',
};

function assertLoopback(host) {
  if (!/^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host)) throw new Error(`not a loopback address: ${host}`);
}

// A port on 127.0.0.1 that nothing listens on (connections are refused).
// Refused addresses live on a loopback address no listener of ours binds: a
// port freed on 127.0.0.1 can be handed to the next listener of a test
// running beside it, which would then answer the "refusing" base.
export const REFUSED_HOST = '127.0.0.254';

// An origin that refuses connections: http://127.0.0.254:PORT.
export async function refusedOrigin() {
  return `http://${REFUSED_HOST}:${await refusedPort(REFUSED_HOST)}`;
}

export async function refusedPort(host = REFUSED_HOST) {
  assertLoopback(host);
  const srv = net.createServer();
  await new Promise((r) => srv.listen(0, host, r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return port;
}

// A free port number, reserved on 127.0.0.1 for the life of the returned
// holder, so that the same number can be bound on other loopback addresses.
export async function reservePort() {
  const srv = net.createServer();
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  return { port: srv.address().port, release: () => new Promise((r) => srv.close(r)) };
}

const html = '<!doctype html><html><body><h1>502 Bad Gateway</h1></body></html>';

// mode: 'up' | 'error' (500 HTML) | 'html' (200 HTML) | 'status:N' (empty
// body) | 'hang' (no answer) | 'stall-body' (head, then nothing) |
// 'fail-once' (one 500 HTML, then up).
// routes: { 'METHOD /path': (req) => ({ status, headers, body }) } below the
// listener; /api/v1/health is answered in mode 'up' unless a route says else.
// onHold(entry) is called when a request is held without an answer; a stalled
// body's head carries `X-Stalled: body`, so that a test clock can tell it.
export async function startListener({
  host = '127.0.0.1', port = 0, mode = 'up', routes = {}, name = '', onHold,
} = {}) {
  assertLoopback(host);
  const state = { mode, routes, log: [], failed: false, sockets: new Set() };
  const server = http.createServer((req, res) => {
    let raw = '';
    req.on('data', (c) => { raw += c; });
    req.on('end', () => {
      const url = new URL(req.url, `http://${req.headers.host || host}`);
      const entry = {
        listener: name, method: req.method, path: url.pathname, query: url.search, headers: { ...req.headers },
        body: raw, at: Date.now(),
      };
      state.log.push(entry);
      if (req.method === 'OPTIONS') {
        res.writeHead(204, CORS);
        res.end();
        return;
      }
      let m = state.mode;
      if (m === 'fail-once') {
        if (!state.failed) {
          state.failed = true;
          m = 'error';
        } else {
          m = 'up';
        }
      }
      if (m === 'hang') {
        onHold?.(entry);
        return;
      }
      if (m === 'stall-body') {
        res.writeHead(200, { ...CORS, 'Content-Type': 'application/json', 'X-Stalled': 'body' });
        res.write('{"code":0,');
        return;
      }
      if (m === 'error' || m === 'html') {
        res.writeHead(m === 'error' ? 500 : 200, { ...CORS, 'Content-Type': 'text/html' });
        res.end(html);
        return;
      }
      if (m.startsWith('status:')) {
        res.writeHead(Number(m.slice(7)), CORS);
        res.end();
        return;
      }
      const route = state.routes[`${req.method} ${url.pathname}`];
      let out;
      if (route) {
        out = route({ method: req.method, path: url.pathname, query: url.searchParams, headers: req.headers, body: raw });
      } else if (url.pathname.endsWith('/health')) {
        out = { status: 200, body: { status: 'ok', version: 'test' } };
      } else {
        out = { status: 404, body: { code: 404, message: 'not found' } };
      }
      const body = typeof out.body === 'string' ? out.body : JSON.stringify(out.body ?? null);
      res.writeHead(out.status ?? 200, {
        ...CORS,
        'Content-Type': typeof out.body === 'string' ? 'text/plain' : 'application/json',
        ...(out.headers || {}),
      });
      res.end(body);
    });
  });
  server.on('connection', (s) => {
    state.sockets.add(s);
    s.on('close', () => state.sockets.delete(s));
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const actual = server.address().port;
  return {
    name,
    host,
    port: actual,
    origin: `http://${host}:${actual}`,
    base: `http://${host}:${actual}/api/v1`,
    log: state.log,
    setMode(m) { state.mode = m; state.failed = false; },
    setRoutes(r) { state.routes = r; },
    async close() {
      for (const s of state.sockets) s.destroy();
      await new Promise((r) => server.close(r));
    },
  };
}

// A DNS-over-HTTPS resolver in the JSON form: `answer` is the `Answer` list
// (or a function of the asked name), `status` the HTTP status.
export async function startResolver({
  host = '127.0.0.1', answer = [], status = 200, mode = 'up', name = 'resolver', onHold,
} = {}) {
  let current = { answer, status };
  const route = ({ query }) => {
    const a = typeof current.answer === 'function' ? current.answer(query.get('name')) : current.answer;
    if (typeof a === 'string') return { status: current.status, body: a, headers: { 'Content-Type': 'application/dns-json' } };
    const body = a === undefined ? { Status: 0 } : { Status: 0, Answer: a };
    return { status: current.status, body, headers: { 'Content-Type': 'application/dns-json' } };
  };
  const l = await startListener({ host, mode, name, onHold, routes: { 'GET /dns-query': route, 'GET /resolve': route } });
  l.setAnswer = (a, s = 200) => { current = { answer: a, status: s }; };
  return l;
}

export const aRecord = (ip, name = 'backend.test.') => ({ name, type: 1, TTL: 60, data: ip });

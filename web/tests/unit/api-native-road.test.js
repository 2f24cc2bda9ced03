// @vitest-environment node
// The desktop road through the real native side: the page's backend-client
// module runs here with the window's bridge emulated by a line bridge over
// the C++ native_http_request (VELMORA_HTTP_BRIDGE, built with the native
// tests; this file is run by CTest). Loopback listeners play every role.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import https from 'node:https';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  aRecord, refusedOrigin, reservePort, startListener, startResolver,
} from '../../../tests/fakes/backend/failover.mjs';
import { installBrowserGlobals, memoryStorage } from './api-support.js';

const BRIDGE = process.env.VELMORA_HTTP_BRIDGE;
installBrowserGlobals();
const client = await import('../../src/api/client.js');

const SHORT = { health: 2000, resolver: 1500, request: 3000 };
// Where a base hangs, its probe waits out the health limit in real time: that
// row's limit is short, yet ten times what a loopback answer takes on a busy
// machine.
const HANG = { ...SHORT, health: 500 };
const open = [];
let bridge;
let ports;
let tlsDir;
let pending;
let nativeCalls;

function startBridge(caFile) {
  const child = spawn(BRIDGE, caFile ? ['--ca', caFile] : [], { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const waiting = new Map();
  createInterface({ input: child.stdout }).on('line', (line) => {
    const msg = JSON.parse(line);
    waiting.get(msg.id)?.(msg);
    waiting.delete(msg.id);
  });
  let next = 0;
  return {
    child,
    stderr: () => stderr,
    call(input) {
      const id = next++;
      return new Promise((resolve) => {
        waiting.set(id, resolve);
        child.stdin.write(`${JSON.stringify({ id, input })}\n`);
      });
    },
    stop() { child.stdin.end(); return new Promise((r) => child.on('exit', r)); },
  };
}

function useBridge(b) {
  window.webkit = {
    messageHandlers: {
      velmora: {
        postMessage: async ({ cmd, args }) => {
          nativeCalls.push({ cmd, args });
          if (cmd !== 'native_http_request') return { ok: false, error: `Command ${cmd} not found` };
          const { ok, value, error } = await b.call(args.input);
          return ok ? { ok, value } : { ok, error };
        },
      },
    },
  };
}

// EC keys: an RSA key takes a second or more to make on a busy machine.
const KEY = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1'];

function makeCerts(dir) {
  const run = (...a) => execFileSync('openssl', a, { cwd: dir, stdio: 'ignore' });
  run('req', '-x509', ...KEY, '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=road-ca');
  run('req', ...KEY, '-nodes', '-keyout', 'leaf.key', '-out', 'leaf.csr', '-subj', '/CN=127.0.0.1');
  writeFileSync(join(dir, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n');
  run('x509', '-req', '-in', 'leaf.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'leaf.pem', '-days', '2', '-extfile', 'ext.cnf');
  run('req', '-x509', ...KEY, '-nodes', '-keyout', 'self.key', '-out', 'self.pem', '-days', '2', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1');
}

async function tlsHealth(keyFile, certFile) {
  const server = https.createServer({ key: readFileSync(join(tlsDir, keyFile)), cert: readFileSync(join(tlsDir, certFile)) },
    (req, res) => { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end('{"status":"ok"}'); });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const handle = { base: `https://127.0.0.1:${server.address().port}/api/v1`, close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }) };
  open.push(handle);
  return handle;
}

describe.skipIf(!BRIDGE)('desktop road through native_http_request', () => {
  beforeAll(async () => {
    tlsDir = mkdtempSync(join(tmpdir(), 'velmora-road-'));
    makeCerts(tlsDir);
    bridge = startBridge(join(tlsDir, 'ca.pem'));
    ports = [await reservePort(), await reservePort()];
  });
  afterAll(async () => {
    await bridge.stop();
    for (const p of ports) await p.release();
    rmSync(tlsDir, { recursive: true, force: true });
  });
  beforeEach(() => {
    globalThis.localStorage = memoryStorage();
    nativeCalls = [];
    useBridge(bridge);
    for (const k of ['log', 'warn', 'error']) vi.spyOn(console, k).mockImplementation(() => {});
  });
  afterEach(async () => {
    vi.restoreAllMocks();
    delete window.webkit;
    while (open.length) await open.pop().close();
  });

  async function listener(opts) {
    const l = await startListener(opts);
    open.push(l);
    return l;
  }
  async function base(mode) {
    if (mode === 'refuse') return { base: `${await refusedOrigin()}/api/v1`, log: [] };
    if (mode === 'tls-trusted') return tlsHealth('leaf.key', 'leaf.pem');
    if (mode === 'tls-untrusted') return tlsHealth('self.key', 'self.pem');
    return listener({ mode });
  }
  function configure(bases, resolvers = [], fallback = [], limits = SHORT) {
    client.setBackendConfigForTests({
      backendHost: 'backend.test',
      apiBases: bases.map((b) => b.base),
      ipApiBaseTemplates: [`http://{ip}:${ports[0].port}/api/v1`, `http://{ip}:${ports[1].port}/api/v1`],
      failoverResolvers: resolvers.map((r) => `${r.origin}/dns-query`),
      fallbackAddresses: fallback,
    }, limits);
    client.resetBackendClientForTests();
  }

  const rows = [
    { name: 'first up', modes: ['up', 'up', 'up'], wins: 0 },
    { name: 'refusing, then up', modes: ['refuse', 'up', 'up'], wins: 1 },
    { name: 'hanging, erroring, then up', modes: ['hang', 'error', 'up'], wins: 2, limits: HANG },
    { name: 'HTML 200 counts as up (status only)', modes: ['html', 'up', 'up'], wins: 0 },
    { name: 'https with our CA', modes: ['tls-trusted', 'up', 'up'], wins: 0 },
    { name: 'https with an unknown certificate fails', modes: ['tls-untrusted', 'refuse', 'up'], wins: 2 },
  ];
  it.each(rows)('domain bases: $name', async ({ modes, wins, limits = SHORT }) => {
    const bases = [];
    for (const m of modes) bases.push(await base(m));
    configure(bases, [], [], limits);
    await client.probeEndpoints();
    expect(client.getApiBase()).toBe(bases[wins].base);
    expect(nativeCalls.every((c) => c.cmd === 'native_http_request')).toBe(true);
    expect(nativeCalls[0].args.input.timeout_ms).toBe(limits.health);
  });

  const resolverRows = [
    { name: 'good', answer: [aRecord('127.0.0.51')], found: '127.0.0.51' },
    { name: 'empty', answer: [], found: null },
    { name: 'hostile', answer: [aRecord('127.0.0.51/evil'), aRecord('<b>'), { type: 1, data: 7 }], found: null },
  ];
  it.each(resolverRows)('resolver answer $name', async ({ answer, found }) => {
    const bases = [await base('refuse'), await base('refuse'), await base('refuse')];
    const dns = await startResolver({ answer });
    open.push(dns);
    if (found) await listener({ host: found, port: ports[1].port });
    configure(bases, [dns]);
    await client.probeEndpoints();
    expect(localStorage.getItem('talvex_resolved_ip')).toBe(found);
    expect(client.getApiBase()).toBe(found ? `http://${found}:${ports[1].port}/api/v1` : bases[0].base);
    const doh = nativeCalls.find((c) => c.args.input.url.includes('/dns-query'));
    expect(doh.args.input.headers).toEqual({ Accept: 'application/dns-json' });
    expect(doh.args.input.timeout_ms).toBe(SHORT.resolver);
  });

  it('apiRequest: an HTTP error envelope is the answer; no answer ends in the failure envelope', async () => {
    const api = await listener({
      routes: { 'POST /api/v1/auth/login': () => ({ status: 401, body: { code: 401, message: 'Invalid' } }) },
    });
    configure([api]);
    client.setAuthToken('road-token');
    expect(await client.apiRequest('POST', '/auth/login', { email: 'e', password: 'road-password' }))
      .toEqual({ code: 401, message: 'Invalid' });
    const sent = api.log.find((e) => e.path === '/api/v1/auth/login');
    expect(sent.headers.authorization).toBe('Bearer road-token');
    expect(sent.headers['content-type']).toBe('application/json');
    expect(JSON.parse(sent.body)).toEqual({ email: 'e', password: 'road-password' });

    api.setMode('html');
    expect(await client.apiRequest('GET', '/plans')).toEqual({ code: -1, message: 'Network error — server unreachable' });
    // Nothing of the request reached the native side's standard error.
    expect(bridge.stderr()).not.toMatch(/road-token|road-password/);
  });

  it('getServerConfig: content type, query and a refusal text through the native side', async () => {
    const api = await listener({
      routes: {
        'GET /api/v1/vpn/servers/3/config': () => ({ status: 200, body: 'wg', headers: { 'Content-Type': 'text/plain; charset=utf-8' } }),
        'GET /api/v1/vpn/servers/4/config': () => ({ status: 403, body: { message: 'Subscription expired' } }),
      },
    });
    configure([api]);
    expect(await client.getServerConfig(3, 'wg', 'rule')).toEqual({ protocol: 'wireguard', config: 'wg' });
    expect(api.log[0].query).toBe('?format=wg&routing_mode=rule');
    await expect(client.getServerConfig(4)).rejects.toThrow('Subscription expired');
  });
});

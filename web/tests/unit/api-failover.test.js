// @vitest-environment node
// The endpoint failover and the enveloped call against real loopback
// listeners, on the browser road (fetch with abort timers on a fake clock:
// a held request runs out its limit at once).
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  aRecord, refusedOrigin, reservePort, startListener, startResolver,
} from '../../../tests/fakes/backend/failover.mjs';
import { heldPeerClock, installBrowserGlobals, memoryStorage } from './api-support.js';

installBrowserGlobals();
const client = await import('../../src/api/client.js');

const { LIMITS } = client;
const clock = heldPeerClock();
const open = [];
let ports;
let logs;

async function listener(opts) {
  const l = await startListener({ onHold: clock.onHold, ...opts });
  open.push(l);
  return l;
}
async function resolver(opts) {
  const r = await startResolver({ onHold: clock.onHold, ...opts });
  open.push(r);
  return r;
}

beforeAll(async () => {
  // The two address-base ports, bound on every loopback address that plays
  // a role (resolved, cached, fallback).
  ports = [await reservePort(), await reservePort()];
});
afterAll(async () => {
  for (const p of ports) await p.release();
});

beforeEach(() => {
  clock.install();
  globalThis.localStorage = memoryStorage();
  logs = { log: [], warn: [], error: [] };
  for (const k of Object.keys(logs)) {
    vi.spyOn(console, k).mockImplementation((...a) => logs[k].push(a.map(String).join(' ')));
  }
});
afterEach(async () => {
  vi.restoreAllMocks();
  clock.uninstall();
  while (open.length) await open.pop().close();
});

const templates = () => [
  `http://{ip}:${ports[0].port}/api/v1`,
  `http://{ip}:${ports[1].port}/api/v1`,
];

// Brings up the address bases of one loopback address in the given modes.
async function addressBases(ip, modes, name) {
  const out = [];
  for (let i = 0; i < 2; i += 1) {
    out.push(await listener({ host: ip, port: ports[i].port, mode: modes[i], name: `${name}${i}` }));
  }
  return out;
}

async function domainBase(mode, name) {
  if (mode === 'refuse') {
    return { base: `${await refusedOrigin()}/api/v1`, log: [], name };
  }
  return listener({ mode, name });
}

function configure({ bases, resolvers = [], fallback = [] }) {
  client.setBackendConfigForTests({
    backendHost: 'backend.test',
    apiBases: bases.map((b) => b.base),
    ipApiBaseTemplates: templates(),
    fallbackAddresses: fallback,
    failoverResolvers: resolvers.map((r) => `${r.origin}/dns-query`),
  });
  client.resetBackendClientForTests();
}

const healthHits = (ls) => ls.flatMap((l) => l.log.filter((e) => e.path.endsWith('/health')));

describe('probeEndpoints', () => {
  // Each row: the three domain bases, then what the probe must settle on.
  const domainRows = [
    { name: 'first base up', modes: ['up', 'up', 'up'], wins: 0, probes: 1 },
    { name: 'first refusing', modes: ['refuse', 'up', 'up'], wins: 1, probes: 1 },
    { name: 'first hanging, second erroring', modes: ['hang', 'error', 'up'], wins: 2, probes: 3 },
    { name: 'status 404 and 301 are failures', modes: ['status:404', 'status:301', 'up'], wins: 2, probes: 3 },
  ];
  it.each(domainRows)('domain bases: $name', async ({ modes, wins, probes }) => {
    const bases = [];
    for (const [i, m] of modes.entries()) bases.push(await domainBase(m, `d${i}`));
    configure({ bases });
    await client.probeEndpoints();
    expect(client.getApiBase()).toBe(bases[wins].base);
    expect(localStorage.getItem('talvex_api_base')).toBe(bases[wins].base);
    expect(healthHits(bases)).toHaveLength(probes);
    expect(logs.log).toContain(`[API] ✅ Connected via domain: ${bases[wins].base}`);
  });

  it('host blocked: the resolved address is stored before its bases are probed, https-form first', async () => {
    const bases = [await domainBase('refuse'), await domainBase('error'), await domainBase('hang')];
    const dns = await resolver({ answer: [{ type: 5, data: 'alias.test.' }, aRecord('127.0.0.21')] });
    let storedWhenProbed = null;
    const [a0, a1] = await addressBases('127.0.0.21', ['status:503', 'up'], 'resolved');
    const origGet = localStorage.getItem.bind(localStorage);
    configure({ bases, resolvers: [dns] });
    // Record what storage held when the first address base was asked.
    const watch = setInterval(() => {
      if (storedWhenProbed === null && a0.log.length) storedWhenProbed = origGet('talvex_resolved_ip');
    }, 1);
    await client.probeEndpoints();
    clearInterval(watch);
    expect(storedWhenProbed).toBe('127.0.0.21');
    expect(a0.log[0].at).toBeLessThanOrEqual(a1.log[0].at);
    expect(client.getApiBase()).toBe(a1.base);
    expect(dns.log[0].query).toBe('?name=backend.test&type=A');
    expect(dns.log[0].headers.accept).toBe('application/dns-json');
    expect(logs.log).toContain('[DoH] Resolved backend.test → 127.0.0.21 via 127.0.0.1');
    expect(logs.log).toContain(`[API] ✅ Connected via DoH-resolved IP: ${a1.base}`);
  });

  // Resolver answers that must not yield an address, each followed by a
  // second resolver with a good one.
  const hostile = [
    { name: 'empty Answer', answer: [] },
    { name: 'no Answer', answer: undefined },
    { name: 'not JSON', answer: '<html>nope</html>' },
    { name: 'host name in data', answer: [aRecord('evil.example')] },
    { name: 'address with port', answer: [aRecord('127.0.0.21:80')] },
    { name: 'markup in data', answer: [aRecord('<img src=x onerror=alert(1)>')] },
    { name: 'octet out of range', answer: [aRecord('256.1.1.1')] },
    { name: 'URL smuggling', answer: [aRecord('127.0.0.99/api/v1#')] },
    { name: 'type 28 only', answer: [{ type: 28, data: '::1' }] },
    { name: 'HTTP 500', answer: [aRecord('127.0.0.99')], status: 500 },
  ];
  it.each(hostile)('resolver answer refused: $name', async ({ answer, status }) => {
    const bases = [await domainBase('refuse'), await domainBase('refuse'), await domainBase('refuse')];
    const bad = await resolver({ answer, status: status ?? 200, name: 'bad' });
    const good = await resolver({ answer: [aRecord('127.0.0.22')], name: 'good' });
    const [, up] = await addressBases('127.0.0.22', ['error', 'up'], 'resolved');
    configure({ bases, resolvers: [bad, good] });
    await client.probeEndpoints();
    expect(bad.log).toHaveLength(1);
    expect(client.getApiBase()).toBe(up.base);
    expect(localStorage.getItem('talvex_resolved_ip')).toBe('127.0.0.22');
  });

  it('no resolver answers: the stored address is probed and a fallback equal to it is skipped', async () => {
    const bases = [await domainBase('refuse'), await domainBase('refuse'), await domainBase('refuse')];
    const dns = await resolver({ mode: 'hang' });
    const cachedBases = await addressBases('127.0.0.23', ['hang', 'error'], 'cached');
    const fallbackBases = await addressBases('127.0.0.24', ['error', 'up'], 'fallback');
    localStorage.setItem('talvex_resolved_ip', '127.0.0.23');
    configure({ bases, resolvers: [dns, dns], fallback: ['127.0.0.23', '127.0.0.24'] });
    await client.probeEndpoints();
    // The stored address's bases were probed once each, never again as a fallback.
    expect(healthHits(cachedBases)).toHaveLength(2);
    expect(client.getApiBase()).toBe(fallbackBases[1].base);
    expect(logs.warn).toContain('[API] DoH resolution failed — trying cached/fallback IPs...');
    expect(logs.log).toContain(`[API] ✅ Connected via fallback IP: ${fallbackBases[1].base}`);
  });

  it('a cached address that answers wins as cached', async () => {
    const bases = [await domainBase('refuse'), await domainBase('refuse'), await domainBase('refuse')];
    const [c0] = await addressBases('127.0.0.25', ['up', 'up'], 'cached');
    localStorage.setItem('talvex_resolved_ip', '127.0.0.25');
    configure({ bases, resolvers: [], fallback: [] });
    await client.probeEndpoints();
    expect(client.getApiBase()).toBe(c0.base);
    expect(logs.log).toContain(`[API] ✅ Connected via cached IP: ${c0.base}`);
  });

  it('nothing reachable: with a stored base it is used, without one the first base stays', async () => {
    const bases = [await domainBase('refuse'), await domainBase('refuse'), await domainBase('refuse')];
    configure({ bases });
    await client.probeEndpoints();
    expect(client.getApiBase()).toBe(bases[0].base);
    expect(logs.error).toContain('[API] ❌ All endpoints unreachable — server list will use cache only');

    localStorage.setItem('talvex_api_base', bases[2].base);
    await client.probeEndpoints();
    expect(client.getApiBase()).toBe(bases[2].base);
    expect(logs.warn).toContain(`[API] ⚠️ All probes failed, using last known endpoint: ${bases[2].base}`);
  });

  // Stored values are outside input: only the configured forms are taken.
  const storedRows = [
    { stored: 'https://evil.example/api/v1', used: false },
    { stored: 'javascript:alert(1)//', used: false },
    { stored: 'http://127.0.0.1.evil.example:{p}/api/v1', used: false },
    { stored: 'http://127.0.0.26:{p}/api/v1', used: true },
  ];
  it.each(storedRows)('stored base $stored at start and after failed probes', async ({ stored, used }) => {
    const bases = [await domainBase('refuse'), await domainBase('refuse'), await domainBase('refuse')];
    configure({ bases });
    const value = stored.replace('{p}', String(ports[0].port));
    localStorage.setItem('talvex_api_base', value);
    const probe = client.startBackendClient();
    expect(client.getApiBase()).toBe(used ? value : bases[0].base);
    await probe;
    expect(client.getApiBase()).toBe(used ? value : bases[0].base);
  });

  it('a stored resolved address that is not dotted IPv4 is never probed', async () => {
    const bases = [await domainBase('refuse'), await domainBase('refuse'), await domainBase('refuse')];
    localStorage.setItem('talvex_resolved_ip', '127.0.0.1:1/x#');
    const seen = [];
    const realFetch = globalThis.fetch;
    vi.spyOn(globalThis, 'fetch').mockImplementation((url, init) => {
      seen.push(String(url));
      return realFetch(url, init);
    });
    configure({ bases, fallback: [] });
    await client.probeEndpoints();
    expect(seen.filter((u) => u.includes('127.0.0.1:1/'))).toEqual([]);
  });
});

describe('apiRequest', () => {
  it('waits for the start-up probe and sends the envelope headers', async () => {
    const hits = [];
    const api = await listener({
      routes: {
        'GET /api/v1/thing': (req) => {
          hits.push(req);
          return { status: 200, body: { code: 0, message: 'ok', data: { n: 1 } } };
        },
      },
    });
    configure({ bases: [await domainBase('hang'), api] });
    client.startBackendClient();
    client.setAuthToken('tok-123');
    const res = await client.apiRequest('GET', '/thing');
    expect(res).toEqual({ code: 0, message: 'ok', data: { n: 1 } });
    // The probe ended (on the second base) before the call went out.
    const health = api.log.find((e) => e.path.endsWith('/health'));
    expect(health.at).toBeLessThanOrEqual(api.log.find((e) => e.path.endsWith('/thing')).at);
    expect(hits[0].headers['content-type']).toBe('application/json');
    expect(hits[0].headers.authorization).toBe('Bearer tok-123');
    expect(hits[0].body).toBe('');
  });

  it('a 401 with a JSON envelope is the answer, without a re-probe', async () => {
    const api = await listener({
      routes: { 'POST /api/v1/auth/login': () => ({ status: 401, body: { code: 401, message: 'Invalid credentials' } }) },
    });
    configure({ bases: [api] });
    const res = await client.apiRequest('POST', '/auth/login', { email: 'a', password: 'b' });
    expect(res).toEqual({ code: 401, message: 'Invalid credentials' });
    expect(healthHits([api])).toHaveLength(0);
    expect(JSON.parse(api.log[0].body)).toEqual({ email: 'a', password: 'b' });
  });

  const failing = [
    { name: 'HTML error page', mode: 'error' },
    { name: 'HTML with status 200', mode: 'html' },
    { name: 'empty body', mode: 'status:204' },
    { name: 'no answer at all', mode: 'hang' },
    { name: 'head then a stalled body', mode: 'stall-body' },
  ];
  it.each(failing)('$name: one re-probe, one retry, then the failure envelope', async ({ mode }) => {
    const api = await listener({ mode });
    configure({ bases: [api] });
    const started = Date.now();
    const res = await client.apiRequest('GET', '/vpn/servers');
    expect(res).toEqual({ code: -1, message: 'Network error — server unreachable' });
    const calls = api.log.filter((e) => e.path === '/api/v1/vpn/servers');
    expect(calls).toHaveLength(2);
    expect(logs.warn.filter((l) => l === '[API] Request failed, re-probing endpoints...')).toHaveLength(1);
    expect(logs.error.some((l) => l.startsWith(`[API] ${api.base}/vpn/servers failed:`))).toBe(true);
    // Two attempts, each bounded by its timer (body included), plus the probe.
    expect(Date.now() - started).toBeLessThanOrEqual(2 * LIMITS.request + LIMITS.health);
  });

  it('a call that fails once succeeds on the retry against the base the re-probe chose', async () => {
    const first = await listener({ name: 'first' });
    const second = await listener({
      name: 'second',
      routes: { 'GET /api/v1/plans': () => ({ status: 200, body: { code: 0, data: { plans: [] } } }) },
    });
    configure({ bases: [first, second] });
    await client.probeEndpoints();
    expect(client.getApiBase()).toBe(first.base);
    first.setMode('error');
    const res = await client.apiRequest('GET', '/plans');
    expect(res).toEqual({ code: 0, data: { plans: [] } });
    expect(client.getApiBase()).toBe(second.base);
  });

  it('no log line carries the body or the token', async () => {
    const api = await listener({ mode: 'error' });
    configure({ bases: [api] });
    client.setAuthToken('secret-token-xyz');
    await client.apiRequest('POST', '/auth/login', { email: 'u@x', password: 'pw-secret-1' });
    const all = [...logs.log, ...logs.warn, ...logs.error].join('\n');
    expect(all).not.toContain('pw-secret-1');
    expect(all).not.toContain('secret-token-xyz');
  });
});

describe('getServerConfig', () => {
  const cfgRoute = (status, body, headers) => () => ({ status, body, headers });

  it('query keys in order, text answer taken as WireGuard because of the query', async () => {
    const api = await listener({
      routes: { 'GET /api/v1/vpn/servers/7/config': cfgRoute(200, '[Interface]\nPrivateKey = k\n', { 'Content-Type': 'text/plain' }) },
    });
    configure({ bases: [api] });
    client.setAuthToken('t1');
    const r = await client.getServerConfig(7, 'wg', 'rule');
    expect(r).toEqual({ protocol: 'wireguard', config: '[Interface]\nPrivateKey = k\n' });
    expect(api.log[0].query).toBe('?format=wg&routing_mode=rule');
    expect(api.log[0].headers.authorization).toBe('Bearer t1');
    expect(api.log[0].headers['content-type']).toBeUndefined();
    expect(logs.log).toContain(`[getServerConfig] serverId=7, format=wg, routingMode=rule, hasToken=true, API_BASE=${api.base}, attempt=0`);
  });

  const answers = [
    { name: 'JSON without protocol', status: 200, body: { code: 0, data: { config: { outbounds: [] }, user_uuid: 'u-1' } },
      want: { protocol: 'vless_reality', config: { outbounds: [] }, user_uuid: 'u-1' } },
    { name: 'JSON hysteria2', status: 200, body: { code: 0, data: { protocol: 'hysteria2', config: { a: 1 } } },
      want: { protocol: 'hysteria2', config: { a: 1 }, user_uuid: undefined } },
    { name: 'WireGuard content type', status: 200, body: 'wg-text', headers: { 'Content-Type': 'application/x-wireguard-config' },
      want: { protocol: 'wireguard', config: 'wg-text' } },
    { name: 'other text is OpenVPN', status: 200, body: 'client\nremote 1.2.3.4 1194\n', headers: { 'Content-Type': 'application/x-openvpn-profile' },
      want: { protocol: 'openvpn', config: 'client\nremote 1.2.3.4 1194\n' } },
  ];
  it.each(answers)('$name', async ({ status, body, headers, want }) => {
    const api = await listener({ routes: { 'GET /api/v1/vpn/servers/s1/config': cfgRoute(status, body, headers) } });
    configure({ bases: [api] });
    expect(await client.getServerConfig('s1')).toEqual(want);
    expect(api.log[0].query).toBe('');
  });

  const refusals = [
    { name: 'JSON message', body: { message: 'No active subscription', error: 'x' }, headers: undefined, text: 'No active subscription' },
    { name: 'JSON error', body: { error: 'forbidden' }, text: 'forbidden' },
    { name: 'plain text', body: 'Server maintenance', text: 'Server maintenance' },
    { name: 'empty body', body: '', text: 'HTTP 403' },
    { name: 'JSON without texts', body: { code: 9 }, text: 'HTTP 403' },
  ];
  it.each(refusals)('403 with $name: re-probes once, asks again, rejects with the text', async ({ body, text }) => {
    const api = await listener({ routes: { 'GET /api/v1/vpn/servers/9/config': cfgRoute(403, body) } });
    configure({ bases: [api] });
    await expect(client.getServerConfig(9)).rejects.toThrow(new Error(text));
    expect(api.log.filter((e) => e.path.endsWith('/config'))).toHaveLength(2);
    expect(healthHits([api])).toHaveLength(1);
    expect(logs.warn).toContain('[getServerConfig] Request failed, re-probing endpoints...');
  });

  it('an identifier is one path segment', async () => {
    const api = await listener({
      routes: { 'GET /api/v1/vpn/servers/..%2Fadmin%3Fx%3D1/config': cfgRoute(200, 'ok') },
    });
    configure({ bases: [api] });
    expect((await client.getServerConfig('../admin?x=1')).config).toBe('ok');
  });

  it('a stalled body ends in a rejection, not a hang', async () => {
    const api = await listener({ mode: 'stall-body' });
    configure({ bases: [api] });
    await expect(client.getServerConfig(1)).rejects.toThrow();
  });
});

describe('cacheServerList', () => {
  it('writes the list and the time, and survives a failing storage', () => {
    const before = Date.now();
    client.cacheServerList([{ id: 1 }, { id: 2 }]);
    expect(JSON.parse(localStorage.getItem('talvex_server_list_cache'))).toEqual([{ id: 1 }, { id: 2 }]);
    const ts = Number(localStorage.getItem('talvex_server_list_cache_ts'));
    expect(ts).toBeGreaterThanOrEqual(before);
    expect(logs.log).toContain('[Cache] Cached 2 servers');
    localStorage.setItem = () => { throw new Error('QuotaExceededError'); };
    expect(() => client.cacheServerList([{ id: 3 }])).not.toThrow();
    expect(logs.warn.some((l) => l.startsWith('[Cache] Failed to cache servers:'))).toBe(true);
  });
});

// @vitest-environment node
// The desktop road: every failover request, apiRequest and getServerConfig
// go through native_http_request with the arguments the native side reads.
// The native side is emulated here by a bridge that performs the request in
// Node (the real C++ command is exercised by the host integration test).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { aRecord, refusedOrigin, startListener, startResolver } from '../../../tests/fakes/backend/failover.mjs';
import { installBrowserGlobals, memoryStorage } from './api-support.js';

installBrowserGlobals();
const client = await import('../../src/api/client.js');

const calls = [];
const open = [];

// Answers like the native command: any HTTP status is an answer; no answer
// at all is a rejection with a text.
async function nativeHttp(input) {
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(), input.timeout_ms ?? 15000);
  try {
    const res = await fetch(input.url, {
      method: input.method, headers: input.headers ?? undefined, body: input.body ?? undefined, signal: ctrl.signal,
    });
    const body = await res.text();
    const ct = res.headers.get('content-type');
    return { ok: true, value: { status: res.status, body, headers: ct ? { 'content-type': ct } : {} } };
  } catch (e) {
    return { ok: false, error: `error sending request for url (${input.url})` };
  } finally {
    clearTimeout(timer);
  }
}

beforeEach(() => {
  globalThis.localStorage = memoryStorage();
  calls.length = 0;
  globalThis.window.webkit = {
    messageHandlers: {
      velmora: {
        postMessage: async ({ cmd, args }) => {
          calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
          if (cmd !== 'native_http_request') return { ok: false, error: `Command ${cmd} not found` };
          return nativeHttp(args.input);
        },
      },
    },
  };
  for (const k of ['log', 'warn', 'error']) vi.spyOn(console, k).mockImplementation(() => {});
});
afterEach(async () => {
  delete globalThis.window.webkit;
  vi.restoreAllMocks();
  while (open.length) await open.pop().close();
});

async function listener(opts) {
  const l = await startListener(opts);
  open.push(l);
  return l;
}

const inputs = () => calls.map((c) => c.args.input);

describe('desktop road', () => {
  it('probe and lookups carry their limits; the winner is stored', async () => {
    const refused = `${await refusedOrigin()}/api/v1`;
    const dns = await startResolver({ answer: [aRecord('127.0.0.31')] });
    open.push(dns);
    const up = await listener({ host: '127.0.0.31', name: 'resolved' });
    client.setBackendConfigForTests({
      backendHost: 'backend.test',
      apiBases: [refused, refused, refused],
      ipApiBaseTemplates: [`http://{ip}:${up.port}/api/v1`],
      failoverResolvers: [`${dns.origin}/dns-query`],
      fallbackAddresses: [],
    });
    client.resetBackendClientForTests();
    await client.probeEndpoints();
    expect(client.getApiBase()).toBe(up.base);
    expect(calls.every((c) => c.cmd === 'native_http_request' && Object.keys(c.args).join() === 'input')).toBe(true);
    const [h0, , , doh, h3] = inputs();
    expect(h0).toEqual({ method: 'GET', url: `${refused}/health`, headers: null, body: null, timeout_ms: 5000 });
    expect(doh).toEqual({
      method: 'GET', url: `${dns.origin}/dns-query?name=backend.test&type=A`,
      headers: { Accept: 'application/dns-json' }, body: null, timeout_ms: 3000,
    });
    expect(h3.url).toBe(`${up.base}/health`);
    expect(localStorage.getItem('talvex_resolved_ip')).toBe('127.0.0.31');
  });

  it('apiRequest: native default limit, JSON body, envelope whatever the status', async () => {
    const api = await listener({
      routes: { 'POST /api/v1/auth/login': () => ({ status: 401, body: { code: 1001, message: 'Wrong password' } }) },
    });
    client.setBackendConfigForTests({ apiBases: [api.base] });
    client.resetBackendClientForTests();
    client.setAuthToken('abc');
    const res = await client.apiRequest('POST', '/auth/login', { email: 'e', password: 'p' });
    expect(res).toEqual({ code: 1001, message: 'Wrong password' });
    expect(inputs()[0]).toEqual({
      method: 'POST', url: `${api.base}/auth/login`,
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer abc' },
      body: '{"email":"e","password":"p"}', timeout_ms: null,
    });
  });

  it('apiRequest: a rejected native request re-probes once and ends in the failure envelope', async () => {
    const refused = `${await refusedOrigin()}/api/v1`;
    client.setBackendConfigForTests({ apiBases: [refused], failoverResolvers: [], fallbackAddresses: [] });
    client.resetBackendClientForTests();
    const res = await client.apiRequest('GET', '/plans');
    expect(res).toEqual({ code: -1, message: 'Network error — server unreachable' });
    expect(inputs().map((i) => i.url)).toEqual([`${refused}/plans`, `${refused}/health`, `${refused}/plans`]);
  });

  it('getServerConfig: only the bearer header, content type from the lower-case key', async () => {
    const api = await listener({
      routes: {
        'GET /api/v1/vpn/servers/4/config': () => ({
          status: 200, body: { code: 0, data: { protocol: 'wireguard', config: { endpoints: [] }, user_uuid: 'u' } },
        }),
      },
    });
    client.setBackendConfigForTests({ apiBases: [api.base] });
    client.resetBackendClientForTests();
    client.setAuthToken('tk');
    const r = await client.getServerConfig(4, undefined, 'global');
    expect(r).toEqual({ protocol: 'wireguard', config: { endpoints: [] }, user_uuid: 'u' });
    expect(inputs()[0]).toEqual({
      method: 'GET', url: `${api.base}/vpn/servers/4/config?routing_mode=global`,
      headers: { Authorization: 'Bearer tk' }, body: null, timeout_ms: null,
    });
  });
});

// @vitest-environment node
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startFakeBackend } from '../../../tests/fakes/backend/server.mjs';
import { HOSTILE_URL } from '../../../tests/fakes/backend/hostile.mjs';
import { loadNodeFetch } from './api-support.js';

loadNodeFetch();

let fb;
afterEach(async () => { await fb?.stop(); fb = null; });

describe('fake backend', () => {
  it('answers preflights, reflects the origin and logs every request', async () => {
    fb = await startFakeBackend({ listeners: { api: '127.0.0.1:0' } });
    const pre = await fetch(`${fb.urls.api}/api/v1/auth/login`, { method: 'OPTIONS', headers: { Origin: 'velmora://app' } });
    expect(pre.status).toBe(204);
    expect(pre.headers.get('access-control-allow-origin')).toBe('velmora://app');
    expect(pre.headers.get('access-control-allow-headers')).toContain('Authorization');
    const h = await fetch(`${fb.urls.api}/api/v1/health?x=1`);
    expect(await h.json()).toEqual({ status: 'ok', version: '1.4.2' });
    expect(fb.requests().map((r) => [r.method, r.path, r.query])).toEqual([['OPTIONS', '/api/v1/auth/login', {}], ['GET', '/api/v1/health', { x: '1' }]]);
  });

  it('modes: status, fail N then succeed, refuse and back up, scripted answers, strict body keys, hostile', async () => {
    fb = await startFakeBackend({ listeners: { api: '127.0.0.1:0' } });
    const url = `${fb.urls.api}/api/v1/health`;
    await fb.setMode('api', { mode: 'status', status: 503 });
    expect((await fetch(url)).status).toBe(503);
    await fb.setMode('api', { mode: 'failN', count: 2 });
    expect([(await fetch(url)).status, (await fetch(url)).status, (await fetch(url)).status]).toEqual([503, 503, 200]);
    await fb.setMode('api', { mode: 'refuse' });
    await expect(fetch(url)).rejects.toThrow();
    await fb.setMode('api', { mode: 'up' });
    expect((await fetch(url)).status).toBe(200);

    fb.script({ method: 'GET', path: '/api/v1/x', status: 200, body: { code: 0, data: { n: 1 } }, times: 1 });
    expect(await (await fetch(`${fb.urls.api}/api/v1/x`)).json()).toEqual({ code: 0, data: { n: 1 } });
    expect((await fetch(`${fb.urls.api}/api/v1/x`)).status).toBe(404);

    fb.route('POST', '/api/v1/auth/login', (_e, ctx) => ctx.envelope({ avatar_url: 'https://a.test/1.png', nickname: 'n' }), { bodyKeys: ['email', 'password'] });
    await fetch(`${fb.urls.api}/api/v1/auth/login`, { method: 'POST', body: JSON.stringify({ email: 'a', password: 'b', extra: 1 }) });
    expect(fb.violations).toHaveLength(1);
    fb.setHostile(true);
    const body = await (await fetch(`${fb.urls.api}/api/v1/auth/login`, { method: 'POST', body: '{"email":"a","password":"b"}' })).json();
    expect(body.data.avatar_url).toBe(HOSTILE_URL);
    expect(body.data.nickname).toMatch(/[<'"]/);
    fb.reset();
    expect(fb.log).toHaveLength(0);
    expect(fb.violations).toHaveLength(0);
  });

  it('refuses to listen beyond loopback', async () => {
    await expect(startFakeBackend({ listeners: { api: '0.0.0.0:0' } })).rejects.toThrow(/loopback/);
  });
});

// The backend as the demo starts it (its command line, the demo's world and
// origins): the control listener answers only with the secret handed to the
// starter, and no foreign page is let in on either listener.
describe('fake backend started as the demo starts it', () => {
  let child;
  let started;

  async function startCli() {
    const { spawn } = await import('node:child_process');
    const { mkdtempSync, writeFileSync } = await import('node:fs');
    const { tmpdir } = await import('node:os');
    const { join } = await import('node:path');
    const { DEMO_ORIGINS } = await import('../../../tests/fakes/backend/demo-api.mjs');
    const fakes = new URL('../../../tests/fakes/backend/', import.meta.url).pathname;
    const config = join(mkdtempSync(join(tmpdir(), 'velmora-fb-')), 'backend.json');
    writeFileSync(config, JSON.stringify({
      listeners: { api: '127.0.0.1:0' }, origins: DEMO_ORIGINS, endpointModules: [join(fakes, 'demo-api.mjs')],
    }));
    child = spawn(process.execPath, [join(fakes, 'server.mjs'), '--config', config], { stdio: ['pipe', 'pipe', 'inherit'] });
    const line = await new Promise((resolve, reject) => {
      let out = '';
      child.stdout.on('data', (d) => { out += d; if (out.includes('\n')) resolve(out.split('\n')[0]); });
      child.once('exit', (code) => reject(new Error(`server.mjs exited with ${code}`)));
    });
    return { ...JSON.parse(line), own: DEMO_ORIGINS[0] };
  }

  // One process for the file (a start costs seconds on a busy machine); each
  // test starts from an empty log.
  beforeAll(async () => { started = await startCli(); });
  afterAll(() => { child?.kill('SIGTERM'); child = null; });
  beforeEach(async () => {
    const r = await fetch(`${started.listeners.control}/reset`, { method: 'POST', headers: { Authorization: `Bearer ${started.secret}` } });
    expect(r.status).toBe(200);
  });

  const allowing = (r) => r.headers.get('access-control-allow-origin');

  it('the control listener refuses a request without the right secret, or from a page', async () => {
    const { control, api } = started.listeners;
    expect(started.secret).toMatch(/^[0-9a-f]{64}$/);
    // A sign-in whose body the log would hold.
    await fetch(`${api}/api/v1/auth/login`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"email":"demo@velmora.test","password":"demo-user-1"}' });
    const wrong = started.secret.replace(/^./, (c) => (c === '0' ? '1' : '0'));
    const cases = [
      ['GET', '/log', {}],
      ['GET', '/log', { Authorization: `Bearer ${wrong}` }],
      ['GET', '/log', { Authorization: started.secret }],
      ['GET', '/log', { Authorization: `Bearer ${started.secret}`, Origin: started.own }],
      ['POST', '/script', { 'Content-Type': 'text/plain' }, '{"method":"GET","path":"/api/v1/health","status":500}'],
      ['POST', '/reset', { Origin: 'http://evil.test' }],
      ['OPTIONS', '/log', { Origin: 'http://evil.test', 'Access-Control-Request-Method': 'GET', 'Access-Control-Request-Headers': 'authorization' }],
    ];
    for (const [method, path, headers, body] of cases) {
      const r = await fetch(`${control}${path}`, { method, headers, body });
      const text = await r.text();
      expect([method, path, headers, r.status]).toEqual([method, path, headers, 401]);
      expect(allowing(r)).toBeNull();
      expect(text).not.toContain('demo-user-1');
    }
    // Nothing of the refused requests took effect: the health check still answers.
    expect((await fetch(`${api}/api/v1/health`)).status).toBe(200);
    const log = await fetch(`${control}/log`, { headers: { Authorization: `Bearer ${started.secret}` } });
    expect(log.status).toBe(200);
    expect((await log.json()).map((e) => e.path)).toEqual(['/api/v1/auth/login', '/api/v1/health']);
  });

  it('the API listener answers only the page\'s own origin with an allowing header', async () => {
    const { api } = started.listeners;
    const login = { method: 'POST', body: '{"email":"demo@velmora.test","password":"demo-user-1"}' };
    for (const origin of ['http://evil.test', 'null', 'velmora://app.evil.test', 'http://127.0.0.8:18788']) {
      const pre = await fetch(`${api}/api/v1/auth/login`, { method: 'OPTIONS', headers: { Origin: origin, 'Access-Control-Request-Method': 'POST' } });
      expect([origin, pre.status, allowing(pre)]).toEqual([origin, 403, null]);
      // A simple request (no preflight) is refused before it reaches the demo's world.
      const simple = await fetch(`${api}/api/v1/auth/login`, { ...login, headers: { Origin: origin, 'Content-Type': 'text/plain' } });
      expect([origin, simple.status, allowing(simple)]).toEqual([origin, 403, null]);
      expect(await simple.text()).not.toContain('access_token');
    }
    const own = await fetch(`${api}/api/v1/auth/login`, { ...login, headers: { Origin: started.own, 'Content-Type': 'application/json' } });
    expect(own.status).toBe(200);
    expect(allowing(own)).toBe(started.own);
    expect((await own.json()).data.access_token).toBeTruthy();
    // The app's native requests carry no Origin.
    expect((await fetch(`${api}/api/v1/health`)).status).toBe(200);
  });
});

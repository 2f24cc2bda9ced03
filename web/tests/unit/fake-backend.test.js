// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { startFakeBackend } from '../../../tests/fakes/backend/server.mjs';
import { HOSTILE_URL } from '../../../tests/fakes/backend/hostile.mjs';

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

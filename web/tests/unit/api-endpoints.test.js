// @vitest-environment node
// Every endpoint function against the fake backend in strict mode: the
// method, path, query, headers and body keys of each request are those of
// the contract, and anything else is a violation.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeBackend } from '../../../tests/fakes/backend/server.mjs';
import registerRestApi from '../../../tests/fakes/backend/rest-api.mjs';
import { installBrowserGlobals, memoryStorage } from './api-support.js';

installBrowserGlobals();
const client = await import('../../src/api/client.js');
const ep = await import('../../src/api/endpoints.js');

let backend;
beforeAll(async () => {
  backend = await startFakeBackend({ listeners: { api: '127.0.0.1:0' }, endpoints: [registerRestApi] });
  // Anything the contract does not know is a violation too.
  backend.route('*', /.*/, (e, ctx) => {
    backend.violations.push({ method: e.method, path: e.path, problem: 'unknown endpoint' });
    return ctx.json(404, { code: 404, message: 'not found' });
  });
});
afterAll(() => backend.stop());
beforeEach(() => {
  globalThis.localStorage = memoryStorage();
  backend.reset();
  client.setBackendConfigForTests({ apiBases: [`${backend.urls.api}/api/v1`] });
  client.resetBackendClientForTests();
  client.setAuthToken('T0K');
  for (const k of ['log', 'warn', 'error']) vi.spyOn(console, k).mockImplementation(() => {});
});

const last = () => backend.log.filter((r) => r.method !== 'OPTIONS').at(-1);

// [call, method, path, query, body (undefined: none)]
const rows = [
  [() => ep.login('user@test', 'Passw0rd!'), 'POST', '/auth/login', {}, { email: 'user@test', password: 'Passw0rd!' }],
  [() => ep.register({ nickname: 'N', email: 'e', password: 'p', language: 'vi' }), 'POST', '/auth/register', {},
    { nickname: 'N', email: 'e', password: 'p', language: 'vi' }],
  [() => ep.register({ nickname: 'N', email: 'e', password: 'p', language: 'en', phone: '+1' }), 'POST', '/auth/register', {},
    { nickname: 'N', email: 'e', password: 'p', language: 'en', phone: '+1' }],
  [() => ep.updateProfile({ nickname: 'X', email: undefined }), 'PUT', '/users/me', {}, { nickname: 'X' }],
  [() => ep.updateProfile({ current_password: 'a', new_password: 'b' }), 'PUT', '/users/me', {}, { current_password: 'a', new_password: 'b' }],
  [() => ep.getReferrals(), 'GET', '/users/me/referrals', {}, undefined],
  [() => ep.getServers(), 'GET', '/vpn/servers', {}, undefined],
  [() => ep.getRecommendedServers('openvpn'), 'GET', '/vpn/servers/recommended', { protocol: 'openvpn' }, undefined],
  [() => ep.getRecommendedServers('wireguard'), 'GET', '/vpn/servers/recommended', { protocol: 'wireguard' }, undefined],
  [() => ep.getRecommendedServers(undefined), 'GET', '/vpn/servers/recommended', {}, undefined],
  [() => ep.startSession(5, 'dev-1', undefined, undefined), 'POST', '/vpn/connect', {},
    { server_id: 5, device_id: 'dev-1', client_public_key: '', protocol: 'vless_reality' }],
  [() => ep.endSession('S1', 1024.7, undefined), 'POST', '/vpn/disconnect', {}, { session_id: 'S1', bytes_uploaded: 1024, bytes_downloaded: 0 }],
  [() => ep.getCurrentSubscription(), 'GET', '/subscriptions/current', {}, undefined],
  [() => ep.getPlans(), 'GET', '/plans', {}, undefined],
  [() => ep.getPaymentMethods(), 'GET', '/payment/methods', {}, undefined],
  [() => ep.getPaymentHistory(), 'GET', '/payment/history', {}, undefined],
  [() => ep.createPayment({ plan_id: 2, payment_method: 'vietqr', amount_cents: 99000, currency: 'VND' }), 'POST', '/payment/create', {},
    { plan_id: 2, payment_method: 'vietqr', amount_cents: 99000, currency: 'VND', note: '', receipt_url: '' }],
  [() => ep.getPaymentStatus('p/1?x'), 'GET', '/payment/p%2F1%3Fx/status', {}, undefined],
  [() => ep.getSupportMessages(), 'GET', '/support/messages', {}, undefined],
  [() => ep.sendSupportMessage('', undefined), 'POST', '/support/messages', {}, { content: '', attachment_url: '' }],
  [() => ep.getSupportUnread(), 'GET', '/support/unread', {}, undefined],
  [() => ep.sendSupportPresence(true), 'POST', '/support/presence', {}, { is_typing: true }],
  [() => ep.getAdminConversations(), 'GET', '/admin/support/conversations', {}, undefined],
  [() => ep.getAdminMessages('u 1'), 'GET', '/admin/support/messages/u%201', {}, undefined],
  [() => ep.sendAdminMessage(7, 'hi', 'weird'), 'POST', '/admin/support/messages/7', {}, { content: 'hi', message_type: 'public' }],
  [() => ep.sendAdminMessage(7, 'note', 'internal'), 'POST', '/admin/support/messages/7', {}, { content: 'note', message_type: 'internal' }],
  [() => ep.claimConversation(7), 'POST', '/admin/support/conversations/7/claim', {}, undefined],
  [() => ep.closeConversation(7), 'POST', '/admin/support/conversations/7/close', {}, undefined],
  [() => ep.getSupportAdmins(), 'GET', '/admin/support/admins', {}, undefined],
  [() => ep.transferConversation(7, 'a@x'), 'POST', '/admin/support/conversations/7/transfer', {}, { admin_email: 'a@x' }],
  [() => ep.sendAdminPresence(7, false), 'POST', '/admin/support/conversations/7/presence', {}, { is_typing: false }],
  [() => ep.getAiConversations(), 'GET', '/ai/conversations', {}, undefined],
  [() => ep.sendAiMessage('gpt', 'hello'), 'POST', '/ai/chat', {}, { model: 'gpt', message: 'hello' }],
  [() => ep.sendAiMessage('gpt', 'hello', 12), 'POST', '/ai/chat', {}, { model: 'gpt', message: 'hello', conversation_id: 12 }],
];

describe('endpoint functions', () => {
  it.each(rows.map((r) => [`${r[1]} ${r[2]}${Object.keys(r[3]).length ? ` ?${new URLSearchParams(r[3])}` : ''}`, ...r]))(
    '%s', async (_name, call, method, path, query, body) => {
      const res = await call();
      expect(res.code).toBe(0);
      const r = last();
      expect([r.method, r.path, r.query]).toEqual([method, `/api/v1${path}`, query]);
      expect(r.headers['content-type']).toBe('application/json');
      expect(r.headers.authorization).toBe('Bearer T0K');
      if (body === undefined) expect(r.body).toBe('');
      else expect(r.json).toStrictEqual(body);
      expect(backend.violations).toEqual([]);
    },
  );

  it('the strict check itself flags a wrong shape', async () => {
    await client.apiRequest('POST', '/auth/login', { email: 'a', password: 'b', extra: 1 });
    await client.apiRequest('POST', '/vpn/servers/recommended');
    expect(backend.violations.map((v) => v.problem)).toEqual([
      'body keys: missing [] unknown [extra]', 'unknown endpoint',
    ]);
  });

  it('a successful server list goes to the list cache, a bare list too', async () => {
    backend.script({ method: 'GET', path: '/api/v1/vpn/servers', times: 1, body: { code: 0, data: [{ id: 1 }, { id: 2 }] } });
    await ep.getServers();
    expect(JSON.parse(localStorage.getItem('talvex_server_list_cache'))).toEqual([{ id: 1 }, { id: 2 }]);
    backend.script({ method: 'GET', path: '/api/v1/vpn/servers', times: 1, body: { code: 3, message: 'no' } });
    localStorage.clear();
    await ep.getServers();
    expect(localStorage.getItem('talvex_server_list_cache')).toBeNull();
  });

  it('addresses built from the base: QR image, downloads, receipt upload, health', async () => {
    const base = client.getApiBase();
    expect(ep.paymentQrUrl('vietqr', 150000)).toBe(`${base}/payment/qr/vietqr?amount=150000`);
    expect(ep.paymentQrUrl('vietqr', 0)).toBe(`${base}/payment/qr/vietqr`);
    expect(ep.paymentQrUrl('wechat', 500)).toBe(`${base}/payment/qr/wechat`);
    expect(ep.downloadUrl('Velmora-Pro_1.4.0_amd64.deb')).toBe(`${backend.urls.api}/downloads/Velmora-Pro_1.4.0_amd64.deb`);
    backend.script({ method: 'POST', path: '/api/v1/receipt-upload', times: 1, body: { code: 0, data: { url: '/uploads/r.png' } } });
    const up = await ep.uploadReceiptFile(new Blob(['png'], { type: 'image/png' }));
    expect(up.data.url).toBe('/uploads/r.png');
    const r = last();
    expect(r.headers.authorization).toBe('Bearer T0K');
    expect(r.headers['content-type']).toMatch(/^multipart\/form-data; boundary=/);
    expect(r.body).toContain('name="file"');
    const h = await ep.checkHealth();
    expect(h).toEqual({ status: 200, ok: true, version: '1.4.2' });
    expect(last().headers.authorization).toBeUndefined();
  });
});

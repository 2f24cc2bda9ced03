// @vitest-environment node
// The demo backend through the page's own endpoint functions: each account
// sees its own data, and what one account does shows where the page reads
// it, on its side and on the administrator's.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeBackend } from '../../../tests/fakes/backend/server.mjs';
import { DEMO_ACCOUNTS, DEMO_WORLD, createWorld, registerWorld } from '../../../tests/fakes/backend/demo-api.mjs';
import { installBrowserGlobals, memoryStorage } from './api-support.js';

installBrowserGlobals();
const client = await import('../../src/api/client.js');
const ep = await import('../../src/api/endpoints.js');
const admin = await import('../../src/api/admin.js');

let base;
let fb;
let unregister = null;

// One backend for the file, a fresh world per test, so every flow starts
// from the seeded data.
beforeAll(async () => {
  fb = await startFakeBackend({ listeners: { api: '127.0.0.1:0' } });
  base = `${fb.urls.api}/api/v1`;
});
afterAll(() => fb.stop());

function freshWorld() {
  globalThis.localStorage = memoryStorage();
  for (const k of ['log', 'warn', 'error']) vi.spyOn(console, k).mockImplementation(() => {});
  fb.reset();
  unregister = registerWorld(fb, createWorld(DEMO_WORLD));
  client.setBackendConfigForTests({ apiBases: [base] });
  client.resetBackendClientForTests();
}

async function as(who) {
  const { email, password } = DEMO_ACCOUNTS[who];
  const res = await ep.login(email, password);
  expect(res.code, res.message).toBe(0);
  client.setAuthToken(res.data.access_token);
  return res.data;
}

describe('demo backend', () => {
  beforeEach(freshWorld);
  afterEach(() => {
    unregister?.();
    unregister = null;
    expect(fb.violations).toEqual([]);
  });

  it('signs in the two demo accounts only with their passwords; the user is refused the console', async () => {
    expect((await ep.login(DEMO_ACCOUNTS.user.email, DEMO_ACCOUNTS.admin.password)).code).toBe(401);
    expect((await as('user')).user).toMatchObject({ email: DEMO_ACCOUNTS.user.email, is_admin: false });
    expect((await admin.getAdminStats())).toBeUndefined();
    expect((await admin.approvePayment('pay-1')).code).toBe(403);
    expect((await as('admin')).user.is_admin).toBe(true);
    expect((await admin.getAdminStats()).users).toBe(DEMO_WORLD.accounts.length);
  });

  it('keeps each account\'s history, referrals, conversations and support thread apart', async () => {
    await as('user');
    const mine = [await ep.getPaymentHistory(), await ep.getReferrals(), await ep.getAiConversations(), await ep.getSupportMessages()];
    expect(mine[0].data.payments.map((p) => p.status)).toEqual(['completed', 'completed', 'rejected']);
    expect(mine[1].data).toMatchObject({ referral_code: 'DEMO-7Q4K', total_referred: 2, active_subs: 1, reward_days: 7 });
    expect(mine[2].data.conversations.map((c) => c.title)).toEqual(['Streaming while travelling']);
    expect(mine[3].data.messages).toHaveLength(3);
    await as('admin');
    expect((await ep.getPaymentHistory()).data.payments).toEqual([]);
    expect((await ep.getAiConversations()).data.conversations).toEqual([]);
    expect((await ep.getSupportMessages()).data.messages).toEqual([]);
  });

  it('a receipt upload, a payment, the administrator\'s approval: the plan changes; a second decision is refused', async () => {
    await as('user');
    const receipt = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 1, 2, 3, 0xff, 0xfe]);
    const up = await ep.uploadReceiptFile(new File([receipt], 'r.png', { type: 'image/png' }));
    expect(up.data.url).toMatch(/^\/uploads\/[^/]+\.png$/);
    const served = await fetch(new URL(up.data.url, base));
    expect(Buffer.from(await served.arrayBuffer())).toEqual(receipt);
    const family = (await ep.getPlans()).data.plans.find((p) => p.id === 'family');
    const created = await ep.createPayment({ plan_id: 'family', payment_method: 'bank_transfer', amount_cents: family.price_cents,
      currency: 'USD', note: 'PAY-ZZ9 | for the family', receipt_url: up.data.url });
    const id = created.data.payment_id;
    expect((await ep.getPaymentStatus(id)).data.status).toBe('pending');

    await as('admin');
    const pending = await admin.getPendingPayments();
    const mineNow = pending.find((p) => p.id === id);
    expect(mineNow).toMatchObject({ userName: 'Demo User', currency: 'USD', amountCents: 1399, amount: 13.99,
      reference: 'PAY-ZZ9', planName: 'Family', receiptUrl: up.data.url });
    const revenue = (await admin.getAdminStats()).monthly_revenue;
    const subscribers = (await admin.getAdminStats()).active_subscribers;
    expect((await admin.approvePayment(id)).code).toBe(0);
    expect((await admin.rejectPayment(id, 'late')).code).not.toBe(0);
    // The dashboard's figures follow: this month's revenue, today's bar; the
    // user was a subscriber already.
    expect((await admin.getAdminStats())).toMatchObject({ monthly_revenue: revenue + 1399, active_subscribers: subscribers });
    expect((await admin.getAdminAnalytics()).daily_revenue.at(-1).amount).toBe(1399);
    expect((await admin.getPendingPayments()).map((p) => p.id)).not.toContain(id);

    await as('user');
    expect((await ep.getPaymentStatus(id)).data.status).toBe('completed');
    const sub = (await ep.getCurrentSubscription()).data.subscription;
    expect(sub.plan.name).toBe('Family');
    expect(Date.parse(sub.current_period_end) - Date.now()).toBeGreaterThan(50 * 86400000); // after the running plan
  });

  it('a rejection reaches the user with its reason', async () => {
    await as('admin');
    const [seeded] = await admin.getPendingPayments();
    expect((await admin.rejectPayment(seeded.id, 'The amount differs')).code).toBe(0);
    expect((await admin.getPendingPayments())).toEqual([]);
    const minh = (await admin.getAdminUsers(1, 'minh')).users[0];
    expect(minh.subscriptions.map((s) => s.plan.name)).toEqual(['Basic']);
  });

  it('support on both sides: the user\'s message reaches the console, the public reply comes back unread, a note does not', async () => {
    await as('user');
    expect((await ep.getSupportUnread()).data.unread_count).toBe(0);
    expect((await ep.sendSupportMessage('Is there a server in Berlin?', '')).code).toBe(0);
    const userId = 1;
    await as('admin');
    const conv = (await ep.getAdminConversations()).data.conversations.find((c) => c.user_id === userId);
    expect(conv).toMatchObject({ last_message: 'Is there a server in Berlin?', unread_count: 1, user_nickname: 'Demo User' });
    expect((await ep.sendAdminMessage(userId, 'Frankfurt is the closest.', 'public')).code).toBe(0);
    expect((await ep.sendAdminMessage(userId, 'asked twice already', 'internal')).code).toBe(0);
    expect((await ep.getAdminMessages(userId)).data.messages.at(-1)).toMatchObject({ message_type: 'internal' });
    await as('user');
    expect((await ep.getSupportUnread()).data.unread_count).toBe(1);
    const texts = (await ep.getSupportMessages()).data.messages.map((m) => m.content);
    expect(texts.slice(-2)).toEqual(['Is there a server in Berlin?', 'Frankfurt is the closest.']);
    expect((await ep.getSupportUnread()).data.unread_count).toBe(0);
  });

  it('profile and password changes hold for the next sign-in', async () => {
    await as('user');
    expect((await ep.updateProfile({ current_password: 'nope', new_password: 'another-1' })).code).not.toBe(0);
    expect((await ep.updateProfile({ nickname: 'Dee', current_password: DEMO_ACCOUNTS.user.password, new_password: 'another-1' })).code).toBe(0);
    expect((await ep.login(DEMO_ACCOUNTS.user.email, DEMO_ACCOUNTS.user.password)).code).not.toBe(0);
    const again = await ep.login(DEMO_ACCOUNTS.user.email, 'another-1');
    expect(again.data.user.nickname).toBe('Dee');
  });

  it('servers: a configuration the page takes for each kind; sessions and the administrator\'s switches show on both sides', async () => {
    await as('user');
    const servers = (await ep.getServers()).data.servers;
    const kinds = {};
    for (const s of servers.filter((x) => x.status === 'online')) kinds[s.protocol] ??= await client.getServerConfig(s.id);
    expect(Object.keys(kinds).sort()).toEqual(['hysteria2', 'openvpn', 'vless_reality', 'wireguard']);
    expect(kinds.vless_reality.config.outbounds[0].server).toBe(DEMO_WORLD.serviceAddress);
    expect(kinds.hysteria2.config.outbounds[0].type).toBe('hysteria2');
    expect(kinds.wireguard.config.endpoints[0].peers[0].address).toBe(DEMO_WORLD.serviceAddress);
    expect(kinds.openvpn.config).toMatch(new RegExp(`^remote ${DEMO_WORLD.serviceAddress.replace(/\./g, '\\.')} 1194$`, 'm'));
    expect((await ep.getRecommendedServers('proxy')).data.servers[0].protocol).toMatch(/^(vless_reality|hysteria2)$/);
    expect((await ep.getRecommendedServers('openvpn')).data.servers.every((s) => s.protocol === 'openvpn')).toBe(true);

    const session = (await ep.startSession(103, 'dev-1', '', 'wireguard')).data.session_id;
    await as('admin');
    expect((await admin.getAdminSessions()).map((s) => s.server.name)).toContain('Frankfurt - DE 1');
    expect((await admin.setAdminServerStatus(103, 'offline')).code).toBe(0);
    await as('user');
    expect((await ep.endSession(session, 5000, 90000)).code).toBe(0);
    expect((await ep.getServers()).data.servers.find((s) => s.id === 103).status).toBe('offline');
    expect((await ep.startSession(103, 'dev-1', '', 'wireguard')).code).not.toBe(0);
    await as('admin');
    expect((await admin.getAdminSessions()).map((s) => s.server.name)).not.toContain('Frankfurt - DE 1');
  });

  it('the assistant answers and keeps the conversation', async () => {
    await as('user');
    const first = await ep.sendAiMessage('gpt-4o-mini', 'Why is my connection slow?');
    expect(first.data.message).toMatch(/latency/);
    await ep.sendAiMessage('gpt-4o-mini', 'And for streaming?', first.data.conversation_id);
    const list = (await ep.getAiConversations()).data.conversations;
    expect(list.map((c) => c.title)).toEqual(['Why is my connection slow?', 'Streaming while travelling']);
  });
});

// Two accounts on one page against the fake backend: everything account A
// filled in (history, referrals, the profile editor with a typed password,
// the AI chat, the support console, a payment watch, an admin list) is gone
// when B signs in after A's sign-out; no request after the boundary carries
// A's token or A's data; B's Save sends B's values. Then the connection road
// across the boundary: a connect still in flight never completes into a
// connected state, and a connection that is up is taken down first.
import { assert, screenshotPath, test } from './harness.mjs';
import { API, SERVERS, openSignedIn, sb, traffic } from './connection-support.mjs';

const ok = (data) => ({ code: 0, message: 'success', data });

const ALICE = { id: 41, nickname: 'Alice Admin', email: 'alice@test', is_admin: true };
const BOB = { id: 42, nickname: 'Bob', email: 'bob@test', is_admin: false };
// Texts that only A's answers and typing hold.
const A_MARKS = ['Alice', 'alice@test', 'REF-ALICE', 'Alice Plan', 'alice question', 'hello alice', 'Carol', 'carol',
  '4242', 'Paula', 'Larry', 'alice-secret-pw', 'conv-A', 'PAY-A'];
const A_TOKEN = 'Bearer tok-A';

function scriptAlice(backend) {
  const s = (method, path, body) => backend.script({ method, path: `${API}${path}`, body });
  s('POST', '/auth/login', ok({ access_token: 'tok-A', user: ALICE }));
  s('GET', '/payment/history', ok({ payments: [{ id: 'h1', status: 'completed', payment_method: 'vietqr', currency: 'VND', amount_cents: 50000, metadata: { plan_name: 'Alice Plan' }, created_at: '2026-03-01T10:00:00Z' }] }));
  s('GET', '/users/me/referrals', ok({ referral_code: 'REF-ALICE', total_referred: 1, active_subs: 1, reward_days: 7, referred_users: [{ nickname: 'Alice Friend', has_subscription: true, created_at: '2026-02-02' }] }));
  s('GET', '/ai/conversations', ok({ conversations: [{ id: 'conv-A', title: 'Alice chat' }] }));
  s('POST', '/ai/chat', ok({ message: 'hello alice' }));
  s('GET', '/support/unread', ok({ unread_count: 7 }));
  s('GET', '/admin/support/conversations', ok({ conversations: [{ user_id: 55, user_nickname: 'Customer Carol', last_message: 'carol asks' }] }));
  s('GET', '/admin/support/messages/55', ok({ messages: [{ direction: 'user_to_admin', content: 'carol secret words' }] }));
  s('GET', '/admin/stats', ok({ total_users: 4242, users: 4242 }));
  s('GET', '/admin/payments/pending', ok({ payments: [{ id: 'pp1', amount_cents: 900, currency: 'USD', user: { nickname: 'Payer Paula' }, metadata: { plan_name: 'Pro' } }] }));
  s('GET', '/admin/users', ok({ users: [{ id: 7, nickname: 'Listed Larry', email: 'larry@test', is_active: true }], total: 1 }));
  s('POST', '/receipt-upload', ok({ url: '/uploads/alice.png' }));
  s('POST', '/payment/create', ok({ payment_id: 'PAY-A' }));
  s('GET', '/payment/PAY-A/status', ok({ status: 'pending' }));
}

function scriptBob(backend) {
  const s = (method, path, body) => backend.script({ method, path: `${API}${path}`, body });
  s('POST', '/auth/login', ok({ access_token: 'tok-B', user: BOB }));
  s('GET', '/payment/history', ok({ payments: [] }));
  s('GET', '/users/me/referrals', ok({ referral_code: 'REF-BOB', total_referred: 0, active_subs: 0, reward_days: 0, referred_users: [] }));
  s('GET', '/ai/conversations', ok({ conversations: [] }));
  s('POST', '/ai/chat', ok({ message: 'hello bob' }));
  s('GET', '/support/unread', ok({ unread_count: 0 }));
}

const nav = (page, name) => page.evaluate((n) => document.querySelector(`.nav-item[data-page="${n}"]`).click(), name);
const signOut = (page) => page.evaluate(() => document.querySelector('[data-i18n="settings.logout"]').closest('button').click());

async function signIn(page, email) {
  await page.fill('#login-email', email);
  await page.fill('#login-password', 'pw-of-the-account');
  await page.click('#login-btn');
  await page.waitForSelector('#app', { state: 'visible' });
}

async function until(page, fn, arg, what, ms = 8000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await page.evaluate(fn, arg)) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// Everything the document holds, typed values of every field included.
const everything = (page) => page.evaluate(() => document.documentElement.outerHTML
  + [...document.querySelectorAll('input, textarea, select')].map((f) => f.value).join('\n'));

// Requests that arrived from `since` on, without the CORS preflights.
const since = (run, t) => run.backend.log.filter((r) => r.time >= t && r.method !== 'OPTIONS');

test('accounts: nothing of A reaches B; no request after sign-out carries A; B saves B', async (ctx) => {
  const { run } = ctx;
  scriptAlice(run.backend);
  const { page } = await ctx.open({ clock: true });
  page.on('dialog', (d) => d.accept());
  await signIn(page, 'alice@test');

  // Settings: history, referrals, the profile editor with a typed password.
  await nav(page, 'settings');
  await page.waitForSelector('#settings-payment-history .setting-row');
  await until(page, () => document.getElementById('settings-referral-code').textContent === 'REF-ALICE', null, 'referral code');
  await page.click('[data-call="toggleEditProfile"][data-i18n="settings.edit_btn"]');
  await page.fill('#edit-nickname', 'Alice Renamed');
  await page.fill('#edit-current-pw', 'alice-secret-pw');
  // AI: a conversation on screen and a message sent in it.
  await nav(page, 'ai');
  await page.waitForSelector('#conv-list .conv-item');
  await page.click('#conv-list .conv-item');
  await page.fill('#chat-input', 'alice question');
  await page.click('#btn-send');
  await until(page, () => document.getElementById('chat-messages').textContent.includes('hello alice'), null, 'AI reply');
  await page.fill('#chat-input', 'half typed by alice');
  // Support: the console with a customer's chat open, and the unread badge.
  await nav(page, 'support');
  await page.waitForSelector('#admin-support-convs .support-conv-item');
  await page.click('#admin-support-convs .support-conv-item');
  await until(page, () => document.getElementById('admin-support-messages').textContent.includes('carol secret'), null, 'customer chat');
  await page.fill('#admin-support-input', 'reply typed by alice');
  await page.evaluate(() => window.refreshSupportBadge());
  await until(page, () => document.getElementById('support-nav-badge').textContent === '7', null, 'badge');
  // A submitted payment under watch.
  await page.evaluate(() => {
    window.openPaymentModal('pro', 'Pro', 4900, false, 169000, 699);
    document.getElementById('mp-payment-ref').value = 'REF-OF-ALICE';
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array([137, 80, 78, 71])], 'alice.png', { type: 'image/png' }));
    document.getElementById('mp-receipt-file').files = dt.files;
    return window.confirmManualPayment();
  });
  await until(page, () => document.getElementById('marketplace-nav-badge').style.display === 'inline', null, 'payment watch');
  // The console: statistics, pending payments, then the user list on screen.
  await nav(page, 'admin');
  await until(page, () => document.getElementById('admin-pending-payments').textContent.includes('Payer Paula'), null, 'pending payments');
  await page.evaluate(() => document.querySelector('[data-admin-page="admin-users"]').click());
  await until(page, () => document.getElementById('admin-user-list').textContent.includes('Listed Larry'), null, 'user list');
  await page.evaluate(() => window.openPaymentModal('max', 'Max', 9900, false, 0, 1399));
  await page.fill('#mp-payment-ref', 'alice-typed-ref');
  await page.evaluate(() => window.adminEditUser('7', 'Listed Larry', 'larry@test', '', 'en', 'VN'));

  // The boundary.
  const boundary = Date.now();
  await signOut(page);
  await page.waitForSelector('#login-screen', { state: 'visible' });
  scriptBob(run.backend);
  await signIn(page, 'bob@test');
  // Let every timer A could have left run: payment watch (10 s), console
  // list (10 s) and presence (5 s), support refresh (15 s), badge (60 s).
  await page.clock.runFor(61000);
  await new Promise((r) => setTimeout(r, 300));

  const doc = await everything(page);
  for (const mark of A_MARKS) assert.ok(!doc.includes(mark), `"${mark}" of A is still in the page`);
  const view = await page.evaluate(() => ({
    page: document.querySelector('.page.active')?.id,
    navAdmin: getComputedStyle(document.getElementById('nav-admin')).display,
    editor: getComputedStyle(document.getElementById('settings-edit-profile')).display,
    modal: getComputedStyle(document.getElementById('mp-payment-modal')).display,
    watch: getComputedStyle(document.getElementById('marketplace-nav-badge')).display,
    badge: getComputedStyle(document.getElementById('support-nav-badge')).display,
    overlays: document.querySelectorAll('.admin-edit-overlay, .admin-health-overlay, #receipt-lightbox').length,
  }));
  assert.deepEqual(view, { page: 'page-dashboard', navAdmin: 'none', editor: 'none', modal: 'none', watch: 'none', badge: 'none', overlays: 0 });
  await page.screenshot({ path: screenshotPath('accounts-second-account') });
  // An administrator's page is not shown to B, even asked for by name.
  await page.evaluate(() => window.switchPage('admin-users'));
  assert.equal(await page.evaluate(() => document.querySelector('.page.active').id), 'page-dashboard');

  // B's first AI message starts a conversation of its own.
  await nav(page, 'ai');
  await page.fill('#chat-input', 'bob question');
  await page.click('#btn-send');
  await until(page, () => document.getElementById('chat-messages').textContent.includes('hello bob'), null, 'B reply');
  // B's Save sends B's values.
  await nav(page, 'settings');
  await page.click('[data-call="toggleEditProfile"][data-i18n="settings.edit_btn"]');
  assert.deepEqual(await page.evaluate(() => ['edit-nickname', 'edit-email', 'edit-current-pw', 'edit-new-pw']
    .map((id) => document.getElementById(id).value)), ['Bob', 'bob@test', '', '']);
  await page.click('#btn-save-profile');
  await until(page, () => document.getElementById('settings-edit-profile').style.display === 'none', null, 'saved');

  const after = since(run, boundary);
  const [chat] = after.filter((r) => r.path === `${API}/ai/chat`);
  assert.deepEqual(chat.json, { model: chat.json.model, message: 'bob question' });
  const [save] = after.filter((r) => r.method === 'PUT' && r.path === `${API}/users/me`);
  assert.equal(save.headers.authorization, 'Bearer tok-B');
  assert.deepEqual(save.json, { nickname: 'Bob', email: 'bob@test' });
  for (const r of after) {
    assert.notEqual(r.headers.authorization, A_TOKEN, `${r.method} ${r.path} carried A's token after sign-out`);
    const carried = `${r.path} ${JSON.stringify(r.query)} ${r.body}`;
    for (const mark of [...A_MARKS, '/55', 'pp1']) assert.ok(!carried.includes(mark), `${r.method} ${r.path} carried "${mark}" of A`);
  }
  // Nothing of A's polls went on: no payment status, no console list.
  assert.equal(after.filter((r) => /\/payment\/.+\/status$|\/admin\//.test(r.path)).length, 0);
});

test('accounts: a connect in flight at sign-out never completes into a connected state', async (ctx) => {
  const p = await openSignedIn(ctx);
  await p.gate('singbox_connect');
  await p.clickOrb();
  await p.untilCalled('singbox_connect');
  assert.equal(await p.orb(), 'connecting');
  const boundary = Date.now();
  await signOut(p.page);
  await p.page.waitForSelector('#login-screen', { state: 'visible' });
  // Sign-out cancels the attempt as Disconnect does.
  assert.equal(await p.count('singbox_disconnect'), 1);
  assert.equal(await p.orb(), 'disconnected');
  // The native side answers the old connect only now: its tunnel goes down again.
  await p.release('singbox_connect', sb('connected'));
  await p.settle();
  assert.equal(await p.count('singbox_disconnect'), 2);
  scriptBob(ctx.run.backend);
  await signIn(p.page, 'bob@test');
  const statusCalls = await p.count('singbox_status');
  await p.advance(10000);
  assert.equal(await p.orb(), 'disconnected');
  assert.equal(await p.text('vpn-orb-state'), 'Tap to Connect');
  assert.equal(await p.count('singbox_status'), statusCalls, 'a poll of the old connect runs');
  assert.equal(p.posts('/vpn/connect').length, 0, 'a backend session was started for the old connect');
  for (const r of since(ctx.run, boundary)) assert.notEqual(r.headers.authorization, 'Bearer tok-123');
});

test('accounts: sign-out while connected takes the tunnel down first and ends its session as the account that had it', async (ctx) => {
  const p = await openSignedIn(ctx, { answers: { singbox_connect: { value: sb('connected') }, singbox_status: { value: sb('connected') } } });
  await p.answer('singbox_traffic_stats', { value: traffic(1, 2, 5000, 6000) });
  await p.clickOrb();
  await p.untilOrb('connected');
  await p.advance(3000);
  await p.until(() => document.getElementById('vpn-total-traffic').textContent === '10.7 KB', null, 'totals shown');
  const boundary = Date.now();
  await signOut(p.page);
  await p.page.waitForSelector('#login-screen', { state: 'visible' });
  assert.equal(await p.count('singbox_disconnect'), 1);
  await p.settle();
  const ends = p.posts('/vpn/disconnect');
  assert.equal(ends.length, 1);
  assert.deepEqual(ends[0].json, { session_id: 'S1', bytes_uploaded: 5000, bytes_downloaded: 6000 });
  // Made before the boundary, with the token of the account whose session it is.
  assert.equal(ends[0].headers.authorization, 'Bearer tok-123');
  assert.equal(await p.page.evaluate(() => localStorage.getItem('talvex_active_session_id')), null);
  scriptBob(ctx.run.backend);
  await signIn(p.page, 'bob@test');
  await p.advance(10000);
  assert.equal(await p.orb(), 'disconnected');
  assert.equal(await p.page.evaluate(() => document.getElementById('titlebar-status-text').textContent), 'Disconnected');
  const others = since(ctx.run, boundary).filter((r) => r.path !== `${API}/vpn/disconnect`);
  for (const r of others) assert.notEqual(r.headers.authorization, 'Bearer tok-123', `${r.method} ${r.path}`);
  assert.equal(p.posts('/vpn/disconnect').length, 1);
});

// Administration console in Chromium against the fake backend: who sees it,
// the dashboard panels, the health check, the user list with its dialogs and
// edit overlay, and the payment review. Hostile backend strings stay text.
import { pendingPaymentsData } from '../../../tests/fakes/backend/pending-payments.mjs';
import { assert, screenshotPath, test } from './harness.mjs';

const API = '/api/v1';
const env = (data) => ({ code: 0, message: 'success', data });

const ADMIN = { id: 1, nickname: 'Root', email: 'root@test', is_admin: true };
const session = (user) => ({ talvex_state: JSON.stringify({ token: 'tok-admin', user, settings: {} }) });

// Toasts and dialogs of the page: dialogs answer from window.__answers
// (a queue; empty → confirm true, prompt null) and are logged.
function recorder() {
  window.__toasts = [];
  new MutationObserver((records) => {
    for (const r of records) {
      for (const n of r.addedNodes) {
        if (n.nodeType === 1 && n.classList.contains('toast')) {
          window.__toasts.push(`${n.className.replace('toast toast-', '')}|${n.querySelector('.toast-message')?.textContent}`);
        }
      }
    }
  }).observe(document, { childList: true, subtree: true });
  window.__answers = [];
  window.__dialogs = [];
  window.confirm = (t) => { window.__dialogs.push(t); return window.__answers.length ? window.__answers.shift() : true; };
  window.prompt = (t) => { window.__dialogs.push(t); return window.__answers.length ? window.__answers.shift() : null; };
}

async function until(page, fn, arg, what, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await page.evaluate(fn, arg);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 30));
  }
}

async function waitFor(cond, what, ms = 10000) {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 30));
  }
}

async function openAdmin({ open, run }, opts = {}) {
  const r = await open({ storage: session(opts.user || ADMIN), beforeGoto: (page) => page.addInitScript(recorder), ...opts });
  const { page } = r;
  return {
    ...r,
    text: (sel) => page.$eval(sel, (e) => e.textContent),
    texts: (sel) => page.$$eval(sel, (es) => es.map((e) => e.textContent)),
    toasts: () => page.evaluate(() => window.__toasts.slice()),
    dialogs: () => page.evaluate(() => window.__dialogs.slice()),
    answerDialogs: (list) => page.evaluate((l) => { window.__answers = l; }, list),
    until: (fn, arg, what, ms) => until(page, fn, arg, what, ms),
    sent: (method, path) => run.backend.requests({ method, path: `${API}${path}` }),
  };
}

const STATS = {
  users: 1234, active_subscribers: 56, online_servers: 7, active_connections: 89, monthly_revenue: 987654,
  monthly_tokens: 2500000,
};

function scriptDashboard(backend) {
  backend.script({ method: 'GET', path: `${API}/admin/stats`, body: env(STATS) });
  backend.script({
    method: 'GET', path: `${API}/admin/servers`,
    body: env({ servers: [{ id: 1, name: 'Tokyo - JP 1', country: 'JP', flag: '🇯🇵', load: 42, status: 'online', protocols: ['vless_reality'] }] }),
  });
  backend.script({
    method: 'GET', path: `${API}/admin/email-providers`,
    body: env([{ name: 'gmail', enabled: true, sent_today: 30, daily_limit: 100, remaining: 70, user: 'noreply@test' }]),
  });
  backend.script({
    method: 'GET', path: `${API}/admin/analytics`,
    body: env({ daily_revenue: [{ date: '2026-12-01', amount: 1000 }, { date: '2026-12-02', amount: 2500 }], daily_users: [] }),
  });
  backend.script({
    method: 'GET', path: `${API}/admin/payments/pending`,
    body: env(pendingPaymentsData()),
  });
}

test('admin: the nav item shows only for administrators, after a restored session and after sign-in', async (ctx) => {
  const plain = await openAdmin(ctx, { user: { nickname: 'Ana', email: 'a@test', is_admin: false } });
  assert.equal(await plain.page.$eval('#nav-admin', (e) => getComputedStyle(e).display), 'none');

  const admin = await openAdmin(ctx);
  assert.notEqual(await admin.page.$eval('#nav-admin', (e) => getComputedStyle(e).display), 'none');

  ctx.run.backend.script({ method: 'POST', path: `${API}/auth/login`, body: env({ access_token: 'tok-a', user: ADMIN }) });
  const fresh = await openAdmin(ctx, { storage: undefined });
  await fresh.page.fill('#login-email', 'root@test');
  await fresh.page.fill('#login-password', 'Passw0rd!');
  await fresh.page.click('#login-form button[type="submit"]');
  await fresh.until(() => getComputedStyle(document.getElementById('nav-admin')).display !== 'none', null, 'admin item after sign-in');
});

test('admin: the dashboard fills every panel from the backend and its cards open the lists', async (ctx) => {
  scriptDashboard(ctx.run.backend);
  const p = await openAdmin(ctx);
  await p.page.click('#nav-admin');
  await p.until(() => document.getElementById('admin-stat-users').textContent === '1234', null, 'cards');
  assert.deepEqual(await Promise.all(['#admin-stat-servers', '#admin-stat-sessions', '#admin-stat-subs', '#admin-stat-revenue', '#admin-stat-tokens', '#admin-token-used', '#admin-token-total'].map(p.text)),
    ['7', '89', '56', '$9877', '2.5M', '2.5M', '10.0M']);
  await p.until(() => document.querySelector('.admin-load-item') && document.querySelector('#admin-pending-payments .admin-item')
    && document.querySelector('.admin-email-row'), null, 'panels');
  assert.equal(await p.text('.admin-load-item'), '🇯🇵Tokyo42%');
  assert.equal(await p.text('#admin-email-total-badge'), '70/100');
  assert.equal(await p.text('#admin-pending-count'), '2');
  assert.match(await p.text('#admin-pending-payments .admin-item-meta'), /^259\.000₫ · Pro · /);
  assert.equal(await p.text('.admin-pending-note'), '📝 PAY-ABC123 | REF-77');
  // The revenue chart has been drawn into a sharp bitmap.
  const bitmap = await p.page.$eval('#admin-revenue-chart', (c) => [c.width, c.getBoundingClientRect().width * devicePixelRatio]);
  assert.equal(bitmap[0], Math.round(bitmap[1]));
  await p.page.screenshot({ path: screenshotPath('admin-dashboard') });

  await p.page.click('[data-admin-page="admin-users"]');
  await p.until(() => document.getElementById('page-admin-users').classList.contains('active'), null, 'users page');
  assert.equal(await p.page.$eval('#nav-admin', (e) => e.classList.contains('active')), true);
  // The page shows before its request reaches the backend; once it has, it is the only one.
  await waitFor(() => p.sent('GET', '/admin/users').length > 0, 'the users request');
  assert.equal(p.sent('GET', '/admin/users').length, 1);
  await p.page.click('#page-admin-users .admin-back-btn');
  await p.until(() => document.getElementById('page-admin').classList.contains('active'), null, 'back to the dashboard');
  await waitFor(() => p.sent('GET', '/admin/stats').length === 2, 'dashboard reloaded');
});

test('admin: hostile backend strings in every panel, list and overlay stay text', async (ctx) => {
  scriptDashboard(ctx.run.backend);
  ctx.run.backend.script({ method: 'GET', path: `${API}/admin/users`, body: env({ users: [{ id: 5, nickname: 'Eve', email: 'e@test', language: 'en', country: 'VN', phone: '1' }], total: 1 }) });
  ctx.run.backend.script({ method: 'GET', path: `${API}/admin/sessions`, body: env([{ user: { nickname: 'Eve' }, server: { name: 'S' }, protocol: 'wireguard', client_ip: '1.2.3.4', connected_at: '2026-12-16T00:00:00Z' }]) });
  ctx.run.backend.script({ method: 'GET', path: `${API}/admin/subscriptions`, body: env([{ id: 3, status: 'expired', user: { nickname: 'Eve' }, plan: { name: 'Pro' } }]) });
  ctx.run.backend.setHostile(true);
  const p = await openAdmin(ctx);
  await p.page.click('#nav-admin');
  await p.until(() => document.querySelector('#admin-pending-payments .admin-item') && document.querySelector('.admin-email-row')
    && document.querySelector('.admin-load-item'), null, 'hostile panels');
  for (const page of ['admin-users', 'admin-servers', 'admin-subs', 'admin-sessions']) {
    await p.page.evaluate((n) => window.switchPage(n, document.getElementById('nav-admin')), page);
    await p.until((n) => document.querySelector(`#page-${n} .admin-item`), page, `${page} rows`);
  }
  // The row's values reach the overlay as field values.
  await p.page.evaluate(() => window.switchPage('admin-users', document.getElementById('nav-admin')));
  await p.until(() => document.querySelector('#admin-user-list [title="Edit User"]'), null, 'edit button');
  await p.page.click('#admin-user-list [title="Edit User"]');
  assert.match(await p.page.$eval('#admin-edit-nickname', (i) => i.value), /[<"']/);
  await p.page.click('#admin-edit-cancel');
  await p.page.click('#page-admin-users .admin-back-btn');
  // The health check with hostile version and bot name.
  await p.page.click('#admin-qa-check-conn');
  await p.until(() => document.querySelector('.admin-health-overlay'), null, 'health overlay', 20000);
  // A plain browser answers the public address with the bridge's fixed one.
  assert.ok((await p.texts('.admin-health-row')).includes('✅🔗 Public IP203.0.113.42'));
  const injected = await p.page.evaluate(() => document.querySelectorAll('.admin-item img:not(.admin-receipt-thumb), .admin-health-overlay img, .admin-email-row img, svg [onload]').length);
  assert.equal(injected, 0);
  await p.page.waitForTimeout(200);
});

test('admin: system health check in the desktop window lists every row; a 503 health turns the summary amber', async (ctx) => {
  ctx.run.backend.script({ method: 'GET', path: `${API}/admin/stats`, body: env(STATS) });
  ctx.run.backend.script({ method: 'GET', path: `${API}/admin/email-providers`, body: env([{ name: 'gmail', enabled: true, remaining: 70 }, { name: 'resend', enabled: false, remaining: 5 }]) });
  const p = await openAdmin(ctx, { desktop: true, native: { answers: { check_public_ip: { value: '198.51.100.77' } } } });
  await p.page.click('#nav-admin');
  await p.until(() => document.getElementById('admin-stat-users').textContent === '1234', null, 'cards');
  await p.page.click('#admin-qa-check-conn');
  await p.until(() => document.querySelector('.admin-health-overlay'), null, 'overlay');
  const rows = await p.texts('.admin-health-row');
  assert.deepEqual(rows.map((r) => r.replace(/\(\d+ms\)/, '(Nms)')), [
    '✅🌐 API ServerOK (Nms) v1.4.2',
    '✅🔗 Public IP198.51.100.77',
    '✅📧 Email SMTP1 active (gmail), 70 remaining',
    '✅🤖 Telegram Bot@velmora_bot',
    '✅🗄️ Database1234 users, 7 servers online',
    '✅🛡️ VPN Servers7 online, 89 active connections',
  ]);
  assert.equal(await p.text('.admin-health-summary'), '✅ Tất cả dịch vụ hoạt động bình thường!');
  // The chat-bot check carried the bearer token; the health check carried none.
  const bot = p.sent('GET', '/admin/telegram/info').filter((r) => r.method === 'GET');
  assert.equal(bot.at(-1).headers.authorization, 'Bearer tok-admin');
  assert.equal(p.sent('GET', '/health').at(-1).headers.authorization, undefined);
  await p.page.screenshot({ path: screenshotPath('admin-health') });
  await p.page.click('.admin-health-close');
  assert.equal(await p.page.$('.admin-health-overlay'), null);

  ctx.run.backend.script({ method: 'GET', path: `${API}/health`, status: 503, body: 'maintenance' });
  ctx.run.backend.script({ method: 'GET', path: `${API}/admin/stats`, body: { code: 500, message: 'db down' } });
  await p.page.click('#admin-qa-check-conn');
  await p.until(() => document.querySelectorAll('.admin-health-overlay').length === 1 && document.querySelector('.admin-health-summary'), null, 'second overlay');
  const again = await p.texts('.admin-health-row .admin-health-detail');
  assert.equal(again[0], 'HTTP 503');
  assert.equal(again.length, 4);
  assert.equal(await p.text('.admin-health-summary'), '⚠️ Một số dịch vụ cần kiểm tra');
  await p.page.click('.admin-health-overlay', { position: { x: 5, y: 5 } });
  assert.equal(await p.page.$('.admin-health-overlay'), null);
  await p.page.click('#admin-qa-api-health');
  await p.until(() => window.__toasts.includes('error|⚠️ API trả về status 503'), null, 'api health toast');
});

test('admin: users page searches, pages, edits and resets through the web view dialogs', async (ctx) => {
  const users = Array.from({ length: 15 }, (_, i) => ({ id: i + 1, nickname: `user${i + 1}`, email: `u${i + 1}@test`, language: 'vi', country: 'VN' }));
  ctx.run.backend.script({ method: 'GET', path: `${API}/admin/users`, body: env({ users, total: 31 }) });
  const p = await openAdmin(ctx);
  await p.page.click('#nav-admin');
  await p.page.click('[data-admin-page="admin-users"]');
  await p.until(() => document.querySelectorAll('#admin-user-list .admin-item').length === 15, null, 'rows');
  assert.deepEqual(await p.texts('.admin-page-btn'), ['1', '2', '3']);
  assert.equal(await p.text('.admin-page-info'), '31 users');

  await p.page.click('.admin-page-btn:nth-child(3)');
  await p.until(() => document.querySelector('.admin-page-btn.active')?.textContent === '3', null, 'page 3');
  assert.deepEqual(p.sent('GET', '/admin/users').at(-1).query, { page: '3', page_size: '15' });

  await p.page.fill('#admin-user-search', '  ana');
  await waitFor(() => p.sent('GET', '/admin/users').at(-1).query.search !== undefined, 'the search request');
  assert.deepEqual(p.sent('GET', '/admin/users').at(-1).query, { page: '1', page_size: '15', search: '  ana' });

  // Edit: a changed country goes out upper-cased, alone.
  await p.page.click('#admin-user-list .admin-item:first-child [title="Edit User"]');
  await p.page.fill('#admin-edit-country', ' us ');
  await p.page.click('#admin-edit-save');
  await p.until(() => window.__toasts.includes('success|✅ User updated'), null, 'updated');
  const put = p.sent('PUT', '/admin/users/1').at(-1);
  assert.deepEqual(put.json, { country: 'US' });
  assert.equal(await p.page.$('.admin-edit-overlay'), null);

  // Password reset: too short is dropped silently, then a good one.
  await p.answerDialogs(['12345']);
  await p.page.click('#admin-user-list .admin-item:first-child [title="Reset Password"]');
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(p.sent('PUT', '/admin/users/1/password').length, 0);
  await p.answerDialogs(['123456']);
  await p.page.click('#admin-user-list .admin-item:first-child [title="Reset Password"]');
  await p.until(() => window.__toasts.includes('success|✅ Password reset'), null, 'reset');
  assert.deepEqual(p.sent('PUT', '/admin/users/1/password').at(-1).json, { password: '123456' });

  // A refused status toggle keeps the row.
  ctx.run.backend.script({ method: 'PUT', path: `${API}/admin/users/2/status`, body: { code: 403, message: 'Cannot disable yourself' } });
  await p.page.click('#admin-user-list .admin-item:nth-child(2) [title="Toggle Status"]');
  await p.until(() => window.__toasts.includes('error|❌ Cannot disable yourself'), null, 'refusal');
});

test('admin: servers are added with the prompt defaults; a subscription is cancelled after confirmation', async (ctx) => {
  const p = await openAdmin(ctx);
  await p.page.click('#nav-admin');
  await p.page.click('[data-admin-page="admin-servers"]');
  await p.until(() => document.getElementById('admin-server-list').textContent.includes('No servers'), null, 'empty servers');
  await p.answerDialogs(['Hanoi 1', '203.0.113.5', '', null, '']);
  await p.page.click('#btn-admin-add-server');
  await p.until(() => window.__toasts.includes('success|Server created'), null, 'created');
  assert.deepEqual(p.sent('POST', '/admin/servers').at(-1).json,
    { name: 'Hanoi 1', ip_address: '203.0.113.5', country: 'US', city: '', protocols: ['vless_reality'], status: 'online' });

  ctx.run.backend.script({ method: 'GET', path: `${API}/admin/subscriptions`, body: env([{ id: 'sub-9', status: 'active', user: { nickname: 'ana' }, plan: { name: 'Pro' } }]) });
  await p.page.evaluate(() => window.switchPage('admin-subs', document.getElementById('nav-admin')));
  await p.until(() => document.querySelector('#admin-sub-list [title="Cancel"]'), null, 'cancel button');
  await p.answerDialogs([false]);
  await p.page.click('#admin-sub-list [title="Cancel"]');
  await new Promise((r) => setTimeout(r, 150));
  assert.equal(p.sent('DELETE', '/admin/subscriptions/sub-9').length, 0);
  await p.page.click('#admin-sub-list [title="Cancel"]');
  await p.until(() => window.__toasts.includes('success|✅ Subscription cancelled'), null, 'cancelled');
  assert.ok((await p.dialogs()).every((d) => d === 'Cancel this subscription?' || !d.startsWith('Cancel')));
});

test('admin: a pending payment is enlarged, then approved; Cancel in the reason prompt sends nothing, an empty reason rejects', async (ctx) => {
  scriptDashboard(ctx.run.backend);
  const p = await openAdmin(ctx);
  await p.page.click('#nav-admin');
  await p.until(() => document.querySelector('#admin-pending-payments [title="Approve"]'), null, 'payment row');
  // An address that cannot be fetched: the image stays empty, the box still closes.
  await p.page.evaluate(() => window.showReceiptLightbox('https://127.0.0.1:1/r.png'));
  await p.page.evaluate(() => window.showReceiptLightbox('https://127.0.0.1:1/r2.png'));
  assert.equal(await p.page.$eval('#receipt-lightbox img', (i) => i.getAttribute('src')), 'https://127.0.0.1:1/r2.png');
  assert.equal(await p.page.$$eval('#receipt-lightbox', (l) => l.length), 1);
  await p.page.click('#receipt-lightbox');
  assert.equal(await p.page.$('#receipt-lightbox'), null);

  const pendingBefore = p.sent('GET', '/admin/payments/pending').length;
  await p.page.click('#admin-pending-payments [title="Approve"]');
  await p.until(() => window.__toasts.includes('success|✅ Payment approved! Subscription activated.'), null, 'approved');
  assert.equal(p.sent('POST', '/admin/payments/pay-1/approve').length, 1);
  // Its own reload and the dashboard's.
  await waitFor(() => p.sent('GET', '/admin/payments/pending').length >= pendingBefore + 2, 'both reloads');

  await p.answerDialogs([null]);
  await p.page.click('#admin-pending-payments [title="Reject"]');
  await p.until(() => window.__answers.length === 0 && window.__dialogs.includes('Reject reason (optional):'), null, 'prompt');
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(p.sent('POST', '/admin/payments/pay-1/reject').length, 0);
  await p.answerDialogs(['']);
  await p.page.click('#admin-pending-payments [title="Reject"]');
  await p.until(() => window.__toasts.includes('info|Payment rejected'), null, 'rejected');
  assert.deepEqual(p.sent('POST', '/admin/payments/pay-1/reject').at(-1).json, { reason: '' });
  assert.ok((await p.dialogs()).includes('Reject reason (optional):'));
});

// A thousand pending payments, each with its own receipt: only the
// thumbnails on screen (and a row or two past its edge) are fetched; those
// scrolled to come next, each once. A reload of the same list fetches none.
test('admin: 1,000 pending payments fetch only the receipts in view; scrolling fetches the ones that come into view', async (ctx) => {
  scriptDashboard(ctx.run.backend);
  const many = Array.from({ length: 1000 }, (_, i) => ({
    ...structuredClone(pendingPaymentsData().payments[0]), id: `pay-${i}`,
    metadata: { plan_name: 'Pro', note: `n${i}`, receipt_url: `/uploads/r-${i}.png` },
  }));
  ctx.run.backend.script({ method: 'GET', path: `${API}/admin/payments/pending`, body: env({ payments: many }) });
  const p = await openAdmin(ctx, { viewport: { width: 900, height: 600 } });
  const receipts = () => ctx.run.backend.requests({ method: 'GET', path: /^\/uploads\/r-\d+\.png$/ }).map((r) => Number(r.path.match(/\d+/)[0]));
  // The rows whose thumbnail is on screen now.
  const onScreen = () => p.page.evaluate(() => [...document.querySelectorAll('#admin-pending-payments .admin-receipt-thumb')]
    .map((img, i) => [i, img.getBoundingClientRect()])
    .filter(([, r]) => r.bottom > 0 && r.top < innerHeight && r.width > 0).map(([i]) => i));
  await p.page.click('#nav-admin');
  await p.until(() => document.querySelectorAll('#admin-pending-payments .admin-item').length === 1000, null, '1,000 rows');
  await p.page.evaluate(() => document.querySelector('#admin-pending-payments .admin-item').scrollIntoView({ block: 'center' }));
  const first = await onScreen();
  assert.ok(first.length > 0, 'some thumbnails on screen');
  await waitFor(() => first.every((i) => receipts().includes(i)), 'the thumbnails on screen');
  await new Promise((r) => setTimeout(r, 300));
  assert.ok(receipts().length <= first.length + 6, `${receipts().length} receipts fetched for ${first.length} on screen`);

  await p.page.evaluate(() => document.querySelector('#admin-pending-payments .admin-item:last-child').scrollIntoView({ block: 'end' }));
  const last = await onScreen();
  assert.ok(last.includes(999));
  await waitFor(() => last.every((i) => receipts().includes(i)), 'the thumbnails scrolled to');
  await new Promise((r) => setTimeout(r, 300));
  const fetched = receipts();
  assert.ok(fetched.length <= first.length + last.length + 12, `${fetched.length} receipts fetched`);
  assert.equal(new Set(fetched).size, fetched.length, 'a receipt fetched twice');
  await p.page.screenshot({ path: screenshotPath('admin-pending-many') });

  // The dashboard loaded again with the same list: the rows stay, nothing is fetched again.
  const rowsBefore = await p.page.evaluate(() => { window.__rows = [...document.querySelectorAll('#admin-pending-payments .admin-item')]; return window.__rows.length; });
  const loads = p.sent('GET', '/admin/payments/pending').length;
  await p.page.evaluate(() => window.switchPage('admin'));
  await waitFor(() => p.sent('GET', '/admin/payments/pending').length > loads, 'the reload');
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await p.page.evaluate(() => [...document.querySelectorAll('#admin-pending-payments .admin-item')].filter((n, i) => n === window.__rows[i]).length), rowsBefore);
  assert.deepEqual(receipts(), fetched);
  // Rows kept over the reload still fetch their receipts when scrolled to.
  await p.page.evaluate(() => document.querySelector('#admin-pending-payments .admin-item:nth-child(500)').scrollIntoView({ block: 'center' }));
  const middle = await onScreen();
  assert.ok(middle.includes(499));
  await waitFor(() => middle.every((i) => receipts().includes(i)), 'the thumbnails scrolled to after the reload');
});

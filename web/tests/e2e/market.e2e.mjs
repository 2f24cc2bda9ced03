// Marketplace, manual payment and the account pieces of the settings page in
// Chromium against the fake backend: plan cards and prices, the payment modal
// from card to approval, the payment history, referrals and the profile
// editor, and hostile backend texts that must stay text.
import { assert, test } from './harness.mjs';
import { API, openSignedIn } from './connection-support.mjs';
import { HOSTILE_STRINGS } from '../../../tests/fakes/backend/hostile.mjs';

const ok = (data) => ({ code: 0, message: 'success', data });

const PLANS = [
  { id: 'free', name: 'Free', is_active: true, sort_order: 0, price_cny: 0, price_cents: 0, max_devices: 1, ai_tokens_monthly: 1000 },
  { id: 'basic', name: 'Basic', is_active: true, sort_order: 1, price_cny: 1000, price_cents: 1000, ai_tokens_monthly: 50000, max_devices: 2, ai_models_allowed: '["gpt-4o-mini"]', description: 'Two devices' },
  { id: 'pro', name: 'Pro', name_zh: '专业版', is_active: true, sort_order: 2, price_cny: 4900, price_cents: 699, price_vnd: 169000, ai_tokens_monthly: -1, max_devices: 5 },
  { id: 'max', name: 'Max', is_active: true, sort_order: 3, price_cny: 9900, price_cents: 1399, max_devices: 8 },
  { id: 'old', name: 'Old', is_active: false, sort_order: 1, price_cny: 100, price_cents: 100 },
];

function scriptMarket(backend, { subscription = null, plans = PLANS } = {}) {
  backend.script({ method: 'GET', path: `${API}/subscriptions/current`, body: ok({ subscription }) });
  backend.script({ method: 'GET', path: `${API}/plans`, body: ok({ plans, exchange_rates: { rates: { VND: 25850, CNY: 7.25 } } }) });
}

const cards = (page) => page.$$eval('#mp-pricing-grid .mp-plan-card', (cs) => cs.map((c) => {
  const b = c.querySelector('.mp-plan-cta');
  return [c.querySelector('.mp-plan-name').textContent, c.classList.contains('current-plan'), b.textContent, b.disabled];
}));

async function openMarketplace(ctx, opts = {}) {
  scriptMarket(ctx.run.backend, opts);
  const p = await openSignedIn(ctx, { desktop: false });
  await p.page.evaluate(() => document.querySelector('.nav-item[data-page="marketplace"]').click());
  await p.until(() => document.querySelectorAll('#mp-pricing-grid .mp-plan-card').length > 0, null, 'plan cards');
  return p;
}

test('market: backend plans, current plan, billing switch and language keep the marks', async (ctx) => {
  const sub = { status: 'active', plan: { id: 'basic', name: 'Basic' }, current_period_end: '2031-05-06T00:00:00Z' };
  const p = await openMarketplace(ctx, { subscription: sub });
  const { page } = p;
  assert.equal(await p.text('mp-current-plan'), '✅ Basic');
  assert.ok((await p.text('mp-plan-expires')).startsWith('Expires: '));
  const monthly = [
    ['Free', false, 'Free', true],
    ['Basic', true, '✅ Current Plan', true],
    ['Pro', false, '⬆️ Upgrade', false],
    ['Max', false, '⬆️ Upgrade', false],
  ];
  assert.deepEqual(await cards(page), monthly);
  const price = (i) => page.evaluate((n) => {
    const c = document.querySelectorAll('.mp-plan-card')[n];
    return [c.querySelector('.mp-plan-price').textContent, c.querySelector('.mp-plan-price + div').textContent];
  }, i);
  assert.deepEqual(await price(1), ['$10.00/month', '≈ ¥10']);
  await page.click('#mp-yearly-toggle + .toggle-slider');
  assert.deepEqual(await price(1), ['$90.00/year', '≈ ¥90']);
  assert.deepEqual(await cards(page), monthly);
  // the sidebar label came from the same subscription
  assert.equal(await p.text('sidebar-plan'), 'Basic');

  await page.evaluate(() => {
    const sel = document.getElementById('setting-language');
    sel.value = 'zh-CN';
    sel.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await p.until(() => document.querySelectorAll('.mp-plan-card')[2].querySelector('.mp-plan-name').textContent === '专业版', null, 'Chinese names');
  assert.deepEqual((await cards(page)).map((c) => [c[1], c[3]]), [[false, true], [true, true], [false, false], [false, false]]);
  assert.deepEqual(await price(2), ['¥441/年', '≈ $62.91']);
  // the document's translation pass leaves the active plan in the banner
  assert.equal(await p.text('mp-current-plan'), '✅ Basic');
  assert.ok((await p.text('mp-plan-expires')).startsWith('到期时间: '));
});

test('market payment: VietQR from a card, receipt, submission, support confirmation, approval', async (ctx) => {
  const { backend } = ctx.run;
  backend.script({ method: 'POST', path: `${API}/receipt-upload`, body: ok({ url: '/uploads/r1.png' }) });
  const p = await openMarketplace(ctx);
  const { page } = p;
  backend.script({ method: 'POST', path: `${API}/payment/create`, body: ok({ payment_id: 'PAY-7' }) });

  // Basic: 1000 fen, no VND price.
  await page.click('.mp-plan-card:nth-child(2) .mp-plan-cta');
  assert.equal(await p.shown('mp-payment-modal'), true);
  assert.equal(await p.text('mp-payment-plan-name'), 'Basic');
  assert.equal(await p.text('mp-payment-price'), '$10.00/month');
  await page.click('.mp-qr-btn.vietqr');
  // The served policy admits this plain-HTTP backend's own origin: the QR
  // that the backend draws for the amount loads from it.
  await p.until(() => document.getElementById('mp-qr-image').complete && document.getElementById('mp-qr-image').naturalWidth > 0, null, 'QR image');
  assert.equal(await page.$eval('#mp-qr-image', (i) => i.getAttribute('src')), `${backend.urls.api}/api/v1/payment/qr/vietqr?amount=35655`);
  assert.deepEqual(backend.requests({ method: 'GET', path: `${API}/payment/qr/vietqr` }).map((r) => r.query), [{ amount: '35655' }]);
  assert.equal(await p.text('mp-qr-hint'), 'Scan QR with banking app or Visa/Credit card app');

  // A dropped text file changes nothing; a chosen image is previewed.
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['x'], 'a.txt', { type: 'text/plain' }));
    document.getElementById('mp-receipt-upload').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  assert.equal(await p.shown('mp-receipt-preview'), false);
  const png = Buffer.from('89504e470d0a1a0a0000000d4948445200000001000000010806000000' + '1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082', 'hex');
  await page.setInputFiles('#mp-receipt-file', { name: 'receipt.png', mimeType: 'image/png', buffer: png });
  await p.until(() => document.getElementById('mp-receipt-preview').style.display === 'block', null, 'preview');

  await page.fill('#mp-payment-ref', '  FT2612345  ');
  await page.click('#mp-confirm-paid-btn');
  await p.until(() => window.__toasts.includes('success|✅ Payment submitted! Admin will verify within 24h.'), null, 'submitted toast');
  assert.equal(await p.shown('mp-payment-modal'), false);
  assert.equal(await p.text('mp-confirm-paid-btn'), "✅ I've Paid — Submit for Verification");

  const [upload] = backend.requests({ method: 'POST', path: `${API}/receipt-upload` });
  assert.equal(upload.headers.authorization, 'Bearer tok-123');
  assert.match(upload.headers['content-type'], /^multipart\/form-data; boundary=/);
  assert.match(upload.body, /name="file"; filename="receipt.png"/);
  assert.deepEqual(p.posts('/payment/create').map((r) => r.json), [{
    plan_id: 'basic', payment_method: 'vietqr', amount_cents: 35655, currency: 'VND', note: 'FT2612345', receipt_url: '/uploads/r1.png',
  }]);
  await p.until(() => window.__fetchesDone !== false, null);
  await p.settle();
  const support = p.posts('/support/messages').map((r) => r.json);
  assert.equal(support.length, 1);
  assert.equal(support[0].content, '📋 Payment Confirmation\n🏷️ Plan: Basic\n💰 Amount: 35.655₫\n🔑 Reference: FT2612345\n📎 Receipt image attached');
  assert.equal(support[0].attachment_url, `${backend.urls.api}/uploads/r1.png`);

  // Watched every 10 s until approved.
  assert.equal(await p.shown('marketplace-nav-badge'), true);
  await p.advance(10000);
  assert.equal(p.gets('/payment/PAY-7/status').length, 1);
  backend.script({ method: 'GET', path: `${API}/payment/PAY-7/status`, body: ok({ status: 'completed', auto_verified: true }) });
  const plansBefore = p.gets('/plans').length;
  await p.advance(10000);
  await p.until(() => window.__toasts.includes('success|🎉 Payment approved! Subscription activated. (Auto-verified via bank)'), null, 'approved toast');
  assert.equal(await p.shown('marketplace-nav-badge'), false);
  await p.settle();
  assert.ok(p.gets('/plans').length > plansBefore, 'the marketplace was reloaded');
  assert.ok(p.gets('/payment/history').length >= 1, 'the history was reloaded');
  await p.advance(30000);
  assert.equal(p.gets('/payment/PAY-7/status').length, 2);
});

test('market payment: a refused upload keeps the modal and creates nothing; missing fields are named', async (ctx) => {
  const { backend } = ctx.run;
  backend.script({ method: 'POST', path: `${API}/receipt-upload`, status: 413, body: { code: 413, message: 'File too large' } });
  const p = await openMarketplace(ctx);
  const { page } = p;
  await page.click('.mp-plan-card:nth-child(3) .mp-plan-cta');
  await page.click('.mp-qr-btn.bank_transfer');
  const before = (await p.toasts()).length;
  assert.equal(await p.shown('mp-bank-info'), true);
  assert.equal(await p.shown('mp-qr-image'), false);
  // The card shows the account this build was configured with.
  assert.deepEqual(await page.$$eval('#mp-bank-info .bank-detail-row', (rows) => rows.map((r) => r.querySelector('.bank-value').textContent)),
    ['Test Bank', 'TESTXX00', '123-456', 'TEST HOLDER', 'Testland', 'USD · JPY']);
  await page.click('#mp-confirm-paid-btn');
  await page.fill('#mp-payment-ref', 'REF1');
  await page.click('#mp-confirm-paid-btn');
  // A dropped image becomes the receipt.
  await page.evaluate(() => {
    const zone = document.getElementById('mp-receipt-upload');
    zone.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() }));
    window.__dragover = zone.classList.contains('dragover');
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array([137, 80, 78, 71])], 'drop.png', { type: 'image/png' }));
    zone.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  assert.equal(await page.evaluate(() => window.__dragover), true);
  assert.equal(await page.evaluate(() => document.getElementById('mp-receipt-upload').classList.contains('dragover')), false);
  assert.equal(await page.evaluate(() => document.getElementById('mp-receipt-file').files[0]?.name), 'drop.png');
  await p.until(() => document.getElementById('mp-receipt-preview').style.display === 'block', null, 'preview');
  await page.click('#mp-confirm-paid-btn');
  await p.until(() => window.__toasts.includes('error|File too large'), null, 'refusal toast');
  assert.match(backend.requests({ method: 'POST', path: `${API}/receipt-upload` })[0].body, /filename="drop.png"/);
  assert.deepEqual((await p.toasts()).slice(before), [
    'error|Transaction reference code is required', 'error|Please upload a receipt screenshot', 'error|File too large',
  ]);
  assert.equal(p.posts('/payment/create').length, 0);
  assert.equal(await p.shown('mp-payment-modal'), true);
  assert.equal(await page.inputValue('#mp-payment-ref'), 'REF1');
  // the backdrop closes it and clears the inputs
  await page.mouse.click(5, 5);
  assert.equal(await p.shown('mp-payment-modal'), false);
  assert.equal(await page.inputValue('#mp-payment-ref'), '');
});

test('market account: history, referrals, copy and the profile editor', async (ctx) => {
  const { backend } = ctx.run;
  backend.script({ method: 'GET', path: `${API}/payment/history`, body: ok({ payments: [
    { metadata: { plan_name: 'Pro' }, currency: 'VND', amount_cents: 250000, payment_method: 'vietqr', status: 'pending', created_at: '2026-03-04T10:00:00Z' },
    { metadata: { plan_name: 'Basic' }, currency: 'CNY', amount_cents: 4900, payment_method: 'wechat', status: 'completed', created_at: '2026-03-05T10:00:00Z' },
  ] }) });
  backend.script({ method: 'GET', path: `${API}/users/me/referrals`, body: ok({
    referral_code: 'ANA-7', total_referred: 1, active_subs: 1, reward_days: 7, referred_users: [{ nickname: 'Bo', has_subscription: true, created_at: '2026-01-02' }],
  }) });
  const p = await openSignedIn(ctx, { desktop: false });
  const { page } = p;
  await p.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(page.url()).origin });
  await page.evaluate(() => document.querySelector('.nav-item[data-page="settings"]').click());
  await p.until(() => document.querySelectorAll('#settings-payment-history .setting-row').length === 2, null, 'history rows');
  const rows = await page.$$eval('#settings-payment-history .setting-row', (rs) => rs.map((r) => r.textContent));
  assert.ok(rows[0].startsWith('🏦 Pro — 250.000₫vietqr · Mar 4, 2026') && rows[0].endsWith('⏳ Pending'), rows[0]);
  assert.ok(rows[1].startsWith('💚 Basic — ¥49wechat · ') && rows[1].endsWith('✅ Completed'), rows[1]);
  await p.until(() => document.getElementById('settings-referral-code').textContent === 'ANA-7', null, 'referral code');
  assert.equal(await page.textContent('#settings-referral-stats .setting-row'), '✅ Bo2026-01-02');

  await page.click('[data-call="copyReferralCode"]');
  await p.until(() => window.__toasts.includes('success|📋 Referral code copied!'), null, 'copied toast');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'ANA-7');

  await page.click('[data-call="toggleEditProfile"]');
  assert.equal(await page.inputValue('#edit-nickname'), 'Ana');
  await page.fill('#edit-nickname', 'zoë');
  await page.fill('#edit-new-pw', 'sevenCh');
  await page.fill('#edit-current-pw', 'old-pass');
  await page.click('#btn-save-profile');
  assert.equal((await p.toasts()).at(-1), 'error|New password must be at least 8 characters');
  await page.fill('#edit-new-pw', 'eightCh!');
  await page.click('#btn-save-profile');
  await p.until(() => window.__toasts.includes('success|✅ Profile updated!'), null, 'profile toast');
  assert.deepEqual(backend.requests({ method: 'PUT', path: `${API}/users/me` }).map((r) => r.json), [{
    nickname: 'zoë', email: 'ana@example.test', current_password: 'old-pass', new_password: 'eightCh!',
  }]);
  assert.deepEqual(await page.evaluate(() => ['settings-name', 'settings-avatar', 'sidebar-username', 'sidebar-avatar'].map((id) => document.getElementById(id).textContent)),
    ['zoë', 'Z', 'zoë', 'Z']);
  assert.equal(await p.shown('settings-edit-profile'), false);
  const saved = JSON.parse(await page.evaluate(() => localStorage.getItem('talvex_state')));
  assert.equal(saved.user.nickname, 'zoë');
  assert.ok(!JSON.stringify(saved).includes('eightCh!'), 'no password in storage');
});

test('market: hostile backend texts stay text in the cards, the modal, the history and the referrals', async (ctx) => {
  const { backend } = ctx.run;
  const evil = HOSTILE_STRINGS[0];
  const plans = [{ id: evil, name: evil, description: evil, is_active: true, price_cny: 1000, price_cents: 500, ai_models_allowed: JSON.stringify(HOSTILE_STRINGS) }];
  backend.script({ method: 'GET', path: `${API}/payment/history`, body: ok({ payments: [{ metadata: { plan_name: evil }, currency: evil, amount_cents: 1, payment_method: HOSTILE_STRINGS[1], status: HOSTILE_STRINGS[2], created_at: evil }] }) });
  backend.script({ method: 'GET', path: `${API}/users/me/referrals`, body: ok({ referral_code: HOSTILE_STRINGS[3], total_referred: 1, referred_users: [{ nickname: evil, created_at: HOSTILE_STRINGS[4] }] }) });
  const p = await openMarketplace(ctx, { plans, subscription: { status: 'active', plan_name: HOSTILE_STRINGS[2] } });
  const { page } = p;
  assert.equal(await page.textContent('.mp-plan-name'), evil);
  assert.equal(await page.textContent('.mp-plan-desc'), evil);
  assert.equal(await p.text('mp-current-plan'), `✅ ${HOSTILE_STRINGS[2]}`);
  await page.click('.mp-plan-cta');
  assert.equal(await p.text('mp-payment-plan-name'), evil);
  await page.click('.mp-payment-close');
  await page.evaluate(() => document.querySelector('.nav-item[data-page="settings"]').click());
  await p.until(() => document.querySelectorAll('#settings-payment-history .setting-row').length === 1, null, 'history row');
  await p.until(() => document.querySelectorAll('#settings-referral-stats .setting-row').length === 1, null, 'referral row');
  assert.equal(await p.text('settings-referral-code'), HOSTILE_STRINGS[3]);
  assert.ok((await page.textContent('#settings-payment-history')).includes(evil));
  assert.equal(await page.$$eval('#page-settings img, #page-marketplace img, #page-settings script, #page-marketplace script', (x) => x.length), 0);
  await p.settle();
});

test('market payment: in the desktop window the calls go through the bridge and the upload through the web view', async (ctx) => {
  const { backend } = ctx.run;
  scriptMarket(backend);
  backend.script({ method: 'POST', path: `${API}/receipt-upload`, body: ok({ url: '/uploads/d.png' }) });
  backend.script({ method: 'POST', path: `${API}/payment/create`, body: ok({ payment_id: 'D-1' }) });
  const p = await openSignedIn(ctx, { desktop: true });
  const { page } = p;
  await page.evaluate(() => document.querySelector('.nav-item[data-page="marketplace"]').click());
  await p.until(() => document.querySelectorAll('#mp-pricing-grid .mp-plan-card').length === 4, null, 'plan cards');
  await page.click('.mp-plan-card:nth-child(3) .mp-plan-cta'); // Pro
  await page.click('.mp-qr-btn.bank_transfer');
  await page.fill('#mp-payment-ref', 'SW-1');
  await page.fill('#mp-payment-note', 'from abroad');
  await page.setInputFiles('#mp-receipt-file', { name: 'd.png', mimeType: 'image/png', buffer: Buffer.from('png') });
  await page.click('#mp-confirm-paid-btn');
  await p.until(() => window.__toasts.includes('success|✅ Payment submitted! Admin will verify within 24h.'), null, 'submitted');
  await p.settle();
  const bridged = (await p.calls('native_http_request')).map((c) => `${c.args.input.method} ${new URL(c.args.input.url).pathname}`);
  for (const path of ['/plans', '/subscriptions/current', '/payment/create', '/support/messages']) {
    assert.ok(bridged.includes(`${path === '/payment/create' || path === '/support/messages' ? 'POST' : 'GET'} ${API}${path}`), `${path} through the bridge: ${bridged}`);
  }
  assert.ok(!bridged.some((b) => b.includes('/receipt-upload')), 'the upload never goes through the bridge');
  assert.equal(backend.requests({ method: 'POST', path: `${API}/receipt-upload` }).length, 1);
  assert.deepEqual(p.posts('/payment/create').map((r) => r.json), [{
    plan_id: 'pro', payment_method: 'bank_transfer', amount_cents: 699, currency: 'USD', note: 'SW-1 | from abroad', receipt_url: '/uploads/d.png',
  }]);
  assert.equal(p.posts('/support/messages')[0].json.content.split('\n')[2], '💰 Amount: $6.99');
});

import { assert, screenshotPath, test } from './harness.mjs';

const USER = { id: 1, nickname: 'Noa', email: 'noa@example.test', is_admin: false };
const signedIn = (lang) => ({
  talvex_state: JSON.stringify({ token: 'tok-lang', user: USER, selectedServer: null, settings: {} }),
  ...(lang ? { talvex_lang: lang } : {}),
});

test('Arabic and Hebrew mirror the layout; a left-to-right language puts it back', async ({ open }) => {
  for (const lang of ['ar', 'he']) {
    const { page } = await open({ storage: signedIn(lang) });
    await page.locator('#app').waitFor({ state: 'visible' });
    assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir]), [lang, 'rtl']);
    const side = await page.locator('aside.sidebar').boundingBox();
    const main = await page.locator('main.main-content').boundingBox();
    assert.ok(side.x > main.x, `${lang}: sidebar at ${side.x} right of main at ${main.x}`);
    if (lang === 'ar') await page.screenshot({ path: screenshotPath('rtl-arabic') });
  }
  const { page } = await open({ storage: signedIn('vi') });
  await page.locator('#app').waitFor({ state: 'visible' });
  assert.equal(await page.evaluate(() => document.documentElement.dir), 'ltr');
});

test('the browser language is used when nothing is stored, and is not stored', async ({ open }) => {
  const { page } = await open({ locale: 'vi-VN' });
  assert.equal(await page.locator('#login-btn').textContent(), 'Đăng nhập');
  assert.equal(await page.evaluate(() => localStorage.getItem('talvex_lang')), null);
});

test('a language without a text shows English', async ({ open }) => {
  const { page } = await open({ storage: signedIn('de') });
  await page.locator('#app').waitFor({ state: 'visible' });
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'de');
  // Beyond any partial table's coverage: always the English text.
  assert.equal(await page.locator('[data-i18n="marketplace.confirm_hint"]').textContent(),
    'After payment, click above. Admin will verify and activate your plan within 24 hours.');
});

test('a change of language re-translates the document and re-renders generated texts', async ({ open }) => {
  const { page } = await open({ storage: signedIn('en') });
  await page.locator('#app').waitFor({ state: 'visible' });
  await page.click('.nav-item[data-page="settings"]');
  const options = await page.locator('#setting-language option').count();
  assert.equal(options, 31);
  await page.selectOption('#setting-language', 'vi');
  await page.waitForFunction(() => document.documentElement.lang === 'vi');
  assert.equal(await page.locator('[data-i18n="nav.settings"]').textContent(), 'Cài đặt');
  assert.equal(await page.locator('#titlebar-status-text').textContent(), 'Đã ngắt kết nối');
  // generated, not marked in the document: the theme options
  assert.equal(await page.locator('#setting-theme option[value="dark"]').textContent(), 'Tối');
  assert.equal(await page.evaluate(() => localStorage.getItem('talvex_lang')), 'vi');
  await page.selectOption('#setting-language', 'en');
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  assert.equal(await page.locator('#setting-theme option[value="dark"]').textContent(), 'Dark');
});

test('a change of language redraws the payment history and referral figures on screen', async ({ open, run }) => {
  const ok = (data) => ({ code: 0, message: 'success', data });
  const s = (path, body) => run.backend.script({ method: 'GET', path: `/api/v1${path}`, body });
  s('/payment/history', ok({ payments: [
    { id: 'h1', status: 'completed', payment_method: 'vietqr', currency: 'VND', amount_cents: 50000, metadata: { plan_name: 'Pro' }, created_at: '2026-03-01T10:00:00Z' },
    { id: 'h2', status: 'pending', payment_method: 'alipay', currency: 'USD', amount_cents: 900, metadata: { plan_name: 'Lite' }, created_at: '2026-11-20T10:00:00Z' },
  ] }));
  s('/users/me/referrals', ok({ referral_code: 'REF-1', total_referred: 2, active_subs: 1, reward_days: 7, referred_users: [] }));
  const { page } = await open({ storage: signedIn('en') });
  await page.locator('#app').waitFor({ state: 'visible' });
  await page.click('.nav-item[data-page="settings"]');
  const rows = () => page.locator('#settings-payment-history .setting-row').allTextContents();
  const stats = () => page.locator('#settings-referral-stats').textContent();
  await page.waitForFunction(() => document.querySelectorAll('#settings-payment-history .setting-row').length === 2);
  await page.waitForFunction(() => document.getElementById('settings-referral-stats').textContent.includes('referred'));
  const day = (lang, iso) => page.evaluate(([l, d]) => new Date(d).toLocaleDateString(l, { year: 'numeric', month: 'short', day: 'numeric' }), [lang, iso]);
  const english = await rows();
  assert.ok(english[0].includes(await day('en-US', '2026-03-01T10:00:00Z')), english[0]);
  assert.ok(english[1].includes('Pending'), english[1]);
  const historyAsks = run.backend.requests().filter((r) => r.path === '/api/v1/payment/history').length;

  await page.selectOption('#setting-language', 'vi');
  await page.waitForFunction(() => document.documentElement.lang === 'vi');
  const vietnamese = await rows();
  assert.ok(vietnamese[0].includes(await day('vi-VN', '2026-03-01T10:00:00Z')), vietnamese[0]);
  assert.ok(vietnamese[1].includes(await day('vi-VN', '2026-11-20T10:00:00Z')), vietnamese[1]);
  assert.ok(!vietnamese[1].includes('Pending'), vietnamese[1]);
  assert.ok(!(await stats()).includes('referred'), await stats());
  // Drawn again from what was loaded, not asked for again.
  assert.equal(run.backend.requests().filter((r) => r.path === '/api/v1/payment/history').length, historyAsks);
  await page.screenshot({ path: screenshotPath('payment-history-vi') });

  await page.selectOption('#setting-language', 'en');
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  assert.deepEqual(await rows(), english);
});

test('a change of language redraws the plan under the user name and on the settings page', async ({ open, run }) => {
  run.backend.script({ method: 'GET', path: '/api/v1/subscriptions/current', body: { code: 0, message: 'success', data: { subscription: {
    status: 'active', plan_id: 'std', current_period_end: '2031-05-06T00:00:00Z', plan: { id: 'std', name: 'Standard', name_vi: 'Tiêu chuẩn', name_zh: '标准' },
  } } } });
  const { page } = await open({ storage: signedIn('en') });
  await page.locator('#app').waitFor({ state: 'visible' });
  const labels = (want) => page.waitForFunction((w) => ['sidebar-plan', 'settings-plan']
    .every((id) => document.getElementById(id).textContent === w), want, { timeout: 5000 });
  await labels('Standard');
  await page.click('.nav-item[data-page="settings"]');
  await labels('Standard');
  for (const [lang, name] of [['vi', 'Tiêu chuẩn'], ['zh-CN', '标准'], ['en', 'Standard']]) {
    await page.selectOption('#setting-language', lang);
    await page.waitForFunction((l) => document.documentElement.lang === l, lang);
    await labels(name);
  }
  // Away from the settings page too.
  await page.click('.nav-item[data-page="dashboard"]');
  await page.evaluate(() => { const s = document.getElementById('setting-language'); s.value = 'vi'; s.dispatchEvent(new Event('change')); });
  await page.waitForFunction(() => document.documentElement.lang === 'vi');
  await labels('Tiêu chuẩn');
});

import { HOSTILE_STRINGS } from '../../../tests/fakes/backend/hostile.mjs';
import { assert, screenshotPath, test } from './harness.mjs';

const visible = (page, sel) => page.locator(sel).isVisible();
const text = (page, sel) => page.locator(sel).textContent();
const session = (user, extra = {}) => ({
  talvex_state: JSON.stringify({ token: 'tok-e2e', user, selectedServer: null, settings: { vpnMode: 'proxy', routingMode: 'rule' }, ...extra }),
});
const USER = { id: 1, nickname: 'Mai', email: 'mai@example.test', is_admin: false };

test('browser mode: login screen shown, title bar hidden, app hidden, tray globals defined', async ({ open }) => {
  const { page } = await open();
  assert.equal(await visible(page, '#login-screen'), true);
  assert.equal(await visible(page, '#login-form'), true);
  assert.equal(await visible(page, '#register-form'), false);
  assert.equal(await visible(page, '#app'), false);
  assert.equal(await visible(page, '#app-titlebar'), false);
  assert.equal(await page.title(), 'Velmora Pro');
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('login-screen')).marginTop), '0px');
  assert.deepEqual(await page.evaluate(() => [typeof window.toggleVPN, typeof window.disconnectVPN, typeof window.switchPage]), ['function', 'function', 'function']);
});

test('emulated desktop: title bar shown and its buttons reach the window operations', async ({ open }) => {
  const r = await open({ desktop: true });
  const { page } = r;
  assert.equal(await visible(page, '#app-titlebar'), true);
  await page.click('#btn-minimize');
  await page.click('#btn-maximize');
  await page.evaluate(() => window.__fakeNative.answer('plugin:window|is_maximized', { value: true }));
  await page.click('#btn-maximize');
  await page.click('#btn-close');
  await page.waitForFunction(() => window.__fakeNative.calls.some((c) => c.cmd === 'plugin:window|hide'));
  const calls = (await r.nativeCalls()).filter((c) => c.cmd.startsWith('plugin:window|'));
  assert.deepEqual(calls.map((c) => c.cmd), [
    'plugin:window|minimize',
    'plugin:window|is_maximized', 'plugin:window|maximize',
    'plugin:window|is_maximized', 'plugin:window|unmaximize',
    'plugin:window|hide',
  ]);
  for (const c of calls) assert.deepEqual(c.args, { label: 'main' });
});

test('emulated desktop: dragging and double click on the bar, never from its buttons; failed hide shows the notice', async ({ open }) => {
  const r = await open({ desktop: true, native: { answers: { 'plugin:window|hide': { error: 'window gone' } } } });
  const { page } = r;
  await page.evaluate(() => window.__fakeNative.clear());
  const bar = await page.locator('.titlebar-spacer').boundingBox();
  await page.mouse.move(bar.x + bar.width / 2, bar.y + bar.height / 2);
  await page.mouse.down();
  await page.mouse.up();
  await page.mouse.dblclick(bar.x + bar.width / 2, bar.y + bar.height / 2);
  await page.waitForFunction(() => window.__fakeNative.calls.some((c) => c.cmd === 'plugin:window|maximize'));
  const onBar = (await r.nativeCalls()).map((c) => c.cmd);
  assert.ok(onBar.includes('plugin:window|start_dragging'), onBar.join());
  await page.evaluate(() => window.__fakeNative.clear());
  await page.click('#btn-minimize');
  await page.dblclick('#btn-maximize');
  await page.click('#btn-close');
  await page.locator('.toast-info', { hasText: 'Cannot close window in browser mode' }).waitFor();
  const onButtons = (await r.nativeCalls()).map((c) => c.cmd);
  assert.ok(!onButtons.includes('plugin:window|start_dragging'), onButtons.join());
  assert.equal(onButtons.filter((c) => c === 'plugin:window|is_maximized').length, 2);
});

test('a saved sign-in is restored at start; a demo token is not', async ({ open }) => {
  const { page } = await open({ storage: session(USER) });
  await page.locator('#app').waitFor({ state: 'visible' });
  assert.equal(await visible(page, '#login-screen'), false);
  assert.equal(await text(page, '#sidebar-username'), 'Mai');
  assert.equal(await text(page, '#sidebar-avatar'), 'M');
  assert.equal(await visible(page, '#nav-admin'), false);
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('app')).height), '700px');

  const demo = await open({ storage: session(USER, { token: 'demo_1' }) });
  assert.equal(await visible(demo.page, '#login-screen'), true);
  assert.equal(await demo.page.evaluate(() => localStorage.getItem('talvex_state')), null);
});

test('page switching from the navigation, the server selector and the user block', async ({ open }) => {
  const { page } = await open({ storage: session({ ...USER, is_admin: true }) });
  await page.locator('#app').waitFor({ state: 'visible' });
  assert.equal(await visible(page, '#nav-admin'), true);
  const active = () => page.evaluate(() => [...document.querySelectorAll('.page.active, .nav-item.active')].map((e) => e.id || e.dataset.page));
  await page.click('.nav-item[data-page="ai"]');
  assert.deepEqual(await active(), ['ai', 'page-ai']);
  await page.click('.sidebar-user');
  assert.deepEqual(await active(), ['settings', 'page-settings']);
  await page.click('.nav-item[data-page="dashboard"]');
  await page.click('.vpn-server-select');
  assert.deepEqual(await active(), ['servers', 'page-servers']);
  await page.click('.nav-item[data-page="dashboard"]');
  await page.click('#btn-advanced-toggle');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('advanced-collapse-panel').classList.contains('expanded'), document.getElementById('btn-advanced-toggle').classList.contains('active')]), [true, true]);
  await page.click('#btn-advanced-toggle');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('advanced-collapse-panel').classList.contains('expanded'), document.getElementById('btn-advanced-toggle').classList.contains('active')]), [false, false]);
});

test('hostile strings in a saved account render as text and never run', async ({ open }) => {
  const user = { id: 2, nickname: HOSTILE_STRINGS[0], email: HOSTILE_STRINGS[2], is_admin: false };
  const { page } = await open({ storage: session(user) });
  await page.locator('#app').waitFor({ state: 'visible' });
  assert.equal(await text(page, '#sidebar-username'), HOSTILE_STRINGS[0]);
  assert.equal(await text(page, '#settings-email'), HOSTILE_STRINGS[2]);
  assert.equal(await page.locator('#app img[src="x"], #app svg[onload]').count(), 0);
  // give any injected handler the chance to fire
  await page.waitForTimeout(300);
});

test('open logs: browser notice; desktop calls the native side and shows its error text unchanged', async ({ open }) => {
  const b = await open({ storage: session(USER) });
  await b.page.click('.nav-item[data-page="settings"]');
  await b.page.click('[data-i18n="settings.open_logs"]');
  await b.page.locator('.toast-info', { hasText: '[Demo] Logs: ~/.talvex/logs/' }).waitFor();

  const error = `Permission denied (os error 13) <b>${HOSTILE_STRINGS[1]}</b> $&`;
  const d = await open({ desktop: true, storage: session(USER), native: { answers: { open_logs_dir: { error } } } });
  await d.page.click('.nav-item[data-page="settings"]');
  await d.page.click('[data-i18n="settings.open_logs"]');
  const t = d.page.locator('.toast-error').last();
  await t.waitFor();
  assert.equal(await t.locator('.toast-message').textContent(), `Failed to open logs: ${error}`);
  const calls = (await d.nativeCalls()).filter((c) => c.cmd === 'open_logs_dir');
  assert.deepEqual(calls.map((c) => c.args), [{}]);
});

test('a native error text reaches the repair tool unchanged (flush DNS)', async ({ open }) => {
  const error = 'gRPC GetStatus failed: Unavailable: "daemon" <i>down</i>';
  const d = await open({ desktop: true, storage: session(USER), native: { answers: { flush_dns: { error } } } });
  await d.page.click('#btn-advanced-toggle');
  await d.page.click('#btn-flush-dns');
  const t = d.page.locator('.toast-error').last();
  await t.waitFor();
  assert.ok((await t.textContent()).includes(error), await t.textContent());
});

test('browser mode: native tools answer their mocks and the bridge modules are never loaded', async ({ open }) => {
  const requested = [];
  const { page } = await open({
    storage: session(USER),
    beforeGoto: (p) => p.on('request', (r) => requested.push(new URL(r.url()).pathname)),
  });
  await page.locator('#app').waitFor({ state: 'visible' });
  await page.click('#btn-advanced-toggle');
  await page.click('#btn-check-ip');
  await page.locator('.toast-success', { hasText: '203.0.113.42' }).waitFor();
  await page.click('#btn-flush-dns');
  await page.locator('.toast-success', { hasText: 'DNS cache flushed' }).waitFor();
  const bridge = requested.filter((p) => /\/assets\/(core|window)-/.test(p));
  assert.deepEqual(bridge, []);
});

test('a page change starts the new page at its top, whatever the last one was scrolled to', async ({ open, run }) => {
  const plans = Array.from({ length: 9 }, (_, i) => ({
    id: i + 1, name: `plan${i}`, display_name: `Plan ${i}`, price_cny: 10 + i, price_usd: 2 + i, price_vnd: 1000 * i,
    features: ['a', 'b', 'c', 'd'], is_active: true,
  }));
  run.backend.script({ method: 'GET', path: '/api/v1/plans', body: { code: 0, message: 'success', data: { plans } } });
  const { page } = await open({ storage: session(USER), viewport: { width: 900, height: 520 } });
  await page.locator('#app').waitFor({ state: 'visible' });
  const scroller = () => page.evaluate(() => {
    const m = document.querySelector('.main-content');
    return { top: m.scrollTop, room: m.scrollHeight - m.clientHeight };
  });
  const scrollToEnd = () => page.evaluate(() => {
    const m = document.querySelector('.main-content');
    m.scrollTop = m.scrollHeight;
  });
  await page.click('.nav-item[data-page="marketplace"]');
  await page.waitForFunction(() => document.querySelectorAll('#mp-pricing-grid .mp-plan-card').length === 9);
  assert.ok((await scroller()).room > 200, 'the marketplace is taller than the window');
  for (const [from, to] of [['marketplace', 'settings'], ['settings', 'marketplace'], ['marketplace', 'dashboard']]) {
    // A page that loads on arrival is tall once its cards are drawn.
    await page.waitForFunction(() => {
      const m = document.querySelector('.main-content');
      return m.scrollHeight - m.clientHeight > 200;
    });
    await scrollToEnd();
    assert.ok((await scroller()).top > 200, `${from} scrolled`);
    await page.click(`.nav-item[data-page="${to}"]`);
    assert.equal((await scroller()).top, 0, `${to} after ${from}`);
  }
  await page.screenshot({ path: screenshotPath('settings-after-scrolled-marketplace') });
  // The page already shown keeps its place.
  await scrollToEnd();
  const kept = (await scroller()).top;
  await page.click('.nav-item[data-page="settings"]');
  assert.equal((await scroller()).top, kept);
});

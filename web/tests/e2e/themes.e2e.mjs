import { assert, screenshotPath, test } from './harness.mjs';

const USER = { id: 1, nickname: 'Linh', email: 'linh@example.test', is_admin: true };
const storage = (theme) => ({
  talvex_state: JSON.stringify({ token: 'tok-theme', user: USER, selectedServer: null, settings: {} }),
  ...(theme ? { talvex_theme: theme } : {}),
});
const themeOf = (page) => page.evaluate(() => [document.documentElement.dataset.theme, document.querySelector('meta[name="theme-color"]').content]);
const token = (page, name) => page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);

test('themes: dark by default, light stored, system follows prefers-color-scheme; screenshots', async ({ open }) => {
  const dark = await open({ storage: storage(null), colorScheme: 'light' });
  await dark.page.locator('#app').waitFor({ state: 'visible' });
  assert.deepEqual(await themeOf(dark.page), ['dark', '#0a0c14']);
  assert.equal(await token(dark.page, '--bg-primary'), '#06080f');
  await dark.page.screenshot({ path: screenshotPath('theme-dark') });

  const light = await open({ storage: storage('light'), colorScheme: 'dark' });
  await light.page.locator('#app').waitFor({ state: 'visible' });
  assert.deepEqual(await themeOf(light.page), ['light', '#f0f2f8']);
  assert.equal(await token(light.page, '--bg-primary'), '#f0f2f8');
  for (const t of ['--radius', '--sidebar-width', '--accent-green', '--gradient-purple']) {
    assert.equal(await token(light.page, t), await token(dark.page, t), t);
  }
  await light.page.screenshot({ path: screenshotPath('theme-light') });

  const sys = await open({ storage: storage('system'), colorScheme: 'light' });
  await sys.page.locator('#app').waitFor({ state: 'visible' });
  assert.deepEqual(await themeOf(sys.page), ['light', '#f0f2f8']);
  await sys.page.screenshot({ path: screenshotPath('theme-system-light') });
  await sys.page.emulateMedia({ colorScheme: 'dark' });
  await sys.page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  assert.deepEqual(await themeOf(sys.page), ['dark', '#0a0c14']);
  await sys.page.screenshot({ path: screenshotPath('theme-system-dark') });

  await light.page.emulateMedia({ colorScheme: 'light' });
  await light.page.emulateMedia({ colorScheme: 'dark' });
  assert.deepEqual(await themeOf(light.page), ['light', '#f0f2f8']);

  const login = await open({ colorScheme: 'dark' });
  await login.page.screenshot({ path: screenshotPath('login-dark') });
});

test('narrow layout: the sidebar becomes a bottom bar and the app fills the height', async ({ open }) => {
  const { page } = await open({ storage: storage(null), viewport: { width: 420, height: 800 } });
  await page.locator('#app').waitFor({ state: 'visible' });
  const box = await page.locator('aside.sidebar').boundingBox();
  assert.equal(Math.round(box.height), 60);
  assert.equal(Math.round(box.y + box.height), 800);
  assert.equal(Math.round(box.width), 420);
  assert.equal(await page.locator('.sidebar-footer').isVisible(), false);
  await page.screenshot({ path: screenshotPath('narrow') });
});

test('each new toast stacks above the previous ones at the bottom right', async ({ open }) => {
  const { page } = await open();
  await page.evaluate(() => { window.toast('first', 'success'); window.toast('second', 'error'); });
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || !a.effect?.target?.classList?.contains('toast')));
  const [a, b] = await page.locator('.toast').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON()));
  assert.ok(b.bottom <= a.top, `second ${b.bottom} above first ${a.top}`);
  assert.ok(a.right >= 1000 - 17 && a.right <= 1000 - 15, String(a.right));
});

import { assert, test } from './harness.mjs';

const visible = (page, sel) => page.locator(sel).isVisible();

test('browser mode: login screen shown, title bar hidden, app hidden', async ({ open }) => {
  const { page } = await open();
  assert.equal(await visible(page, '#login-screen'), true);
  assert.equal(await visible(page, '#app'), false);
  assert.equal(await visible(page, '#app-titlebar'), false);
  assert.equal(await page.title(), 'Velmora Pro');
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
  const cmds = (await r.nativeCalls()).map((c) => c.cmd);
  assert.deepEqual(cmds, [
    'plugin:window|minimize',
    'plugin:window|is_maximized', 'plugin:window|maximize',
    'plugin:window|is_maximized', 'plugin:window|unmaximize',
    'plugin:window|hide',
  ]);
  for (const c of await r.nativeCalls()) assert.deepEqual(c.args, { label: 'main' });
});

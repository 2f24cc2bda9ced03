// Settings page and repair tools: each tool calls its command and shows its
// answer or error; the confirmations; cache clearing; language and theme.

import { assert, test } from './harness.mjs';
import { openSignedIn, sb } from './connection-support.mjs';

async function openSettings(ctx, opts = {}) {
  const p = await openSignedIn(ctx, opts);
  await p.page.evaluate(() => window.switchPage('settings'));
  return p;
}

const last = async (p) => (await p.toasts()).at(-1);

// button, native command, its answer, the success toast.
const TOOLS = [
  ['btn-settings-flush', 'flush_dns', 'flushed by resolver', '✅ DNS cache flushed'],
  ['btn-flush-dns', 'flush_dns', 'DNS cache flushed', '✅ DNS cache flushed'],
  ['btn-settings-checkip', 'check_public_ip', '198.51.100.200\n', '✅ Your IP: 198.51.100.200\n'],
  ['btn-check-ip', 'check_public_ip', '198.51.100.201', '✅ Your IP: 198.51.100.201'],
];

for (const [button, cmd, value, shown] of TOOLS) {
  test(`repair: ${button} calls ${cmd} and shows its answer; a failure shows the error text`, async (ctx) => {
    const p = await openSettings(ctx, { answers: { [cmd]: { value } } });
    await p.gate(cmd);
    await p.click(button);
    await p.until((id) => document.getElementById(id).classList.contains('loading'), button, 'loading');
    await p.release(cmd, value);
    await p.until((id) => !document.getElementById(id).classList.contains('loading'), button, 'loading removed');
    assert.equal(await last(p), `success|${shown}`);
    assert.deepEqual((await p.calls(cmd)).map((c) => c.args), [{}]);

    const failure = cmd === 'check_public_ip' ? 'Failed to check IP: operation timed out' : 'bridge down';
    await p.answer(cmd, { error: failure });
    await p.click(button);
    await p.until((t) => window.__toasts.at(-1) === t, `error|❌ ${failure}`, 'error toast');
    assert.equal(await p.page.evaluate((id) => document.getElementById(id).classList.contains('loading'), button), false);
  });
}

test('repair: reset network asks first; declined does nothing; accepted disconnects the page and resets', async (ctx) => {
  const p = await openSettings(ctx, { answers: { singbox_connect: { value: sb('connected') } } });
  await p.page.evaluate(() => { window.__confirmAnswer = false; });
  await p.settle();
  const before = await p.toasts();
  await p.click('btn-settings-reset');
  await p.settle();
  assert.deepEqual(await p.page.evaluate(() => window.__confirms),
    ['Reset network? This will stop all tunnel processes and restore internet.']);
  assert.equal(await p.count('reset_network'), 0);
  assert.deepEqual(await p.toasts(), before);

  await p.clickOrb();
  await p.untilOrb('connected');
  await p.page.evaluate(() => { window.__confirmAnswer = true; });
  await p.gate('reset_network');
  await p.click('btn-settings-reset');
  // The page is disconnected before the command answers.
  await p.untilOrb('disconnected');
  assert.equal(await p.count('reset_network'), 1);
  await p.release('reset_network', 'Network reset complete');
  await p.until(() => window.__toasts.at(-1) === 'success|✅ Network restored', null, 'reset toast');

  await p.answer('reset_network', { error: 'daemon gone' });
  await p.click('btn-settings-reset');
  await p.until(() => window.__toasts.at(-1) === 'error|❌ daemon gone', null, 'reset error');
  assert.equal(await p.orb(), 'disconnected');
});

test('repair: reload servers drops the cached list, loads the servers and says so', async (ctx) => {
  const p = await openSettings(ctx, {});
  await p.page.evaluate(() => {
    localStorage.setItem('talvex_servers_cache', '[]');
    localStorage.setItem('talvex_servers_cache_time', '1');
  });
  const before = p.gets('/vpn/servers').length;
  await p.click('btn-settings-reload');
  await p.until(() => window.__toasts.includes('success|✅ Server list reloaded'), null, 'reload toast', 20000);
  assert.ok(p.gets('/vpn/servers').length > before, 'the server list was asked for');
  assert.equal(await p.page.evaluate(() => localStorage.getItem('talvex_servers_cache_time')) === '1', false);
});

test('clear cache: asks first, removes the three keys only, reloads to the login screen', async (ctx) => {
  const p = await openSettings(ctx, {});
  await p.page.evaluate(() => {
    localStorage.setItem('talvex_servers_cache', '[]');
    localStorage.setItem('talvex_servers_cache_time', '1');
    localStorage.setItem('talvex_lang', 'en');
    localStorage.setItem('talvex_device_id', 'dev-keep');
    window.__confirmAnswer = false;
  });
  await p.click('btn-clear-cache');
  await p.settle();
  assert.deepEqual(await p.page.evaluate(() => window.__confirms), ['Clear all cached data? You will need to sign in again.']);
  assert.notEqual(await p.page.evaluate(() => localStorage.getItem('talvex_state')), null);

  await p.page.evaluate(() => { window.__confirmAnswer = true; });
  await p.click('btn-clear-cache');
  await p.settle();
  const keys = await p.page.evaluate(() => ['talvex_servers_cache', 'talvex_servers_cache_time', 'talvex_state', 'talvex_lang', 'talvex_device_id']
    .map((k) => localStorage.getItem(k)));
  assert.deepEqual(keys, [null, null, null, 'en', 'dev-keep']);
  assert.equal(await last(p), 'success|✅ Cache cleared. Please sign in again.');
  const nav = p.page.waitForNavigation();
  await p.page.clock.runFor(1000);
  await nav;
  await p.page.waitForFunction(() => document.documentElement.hasAttribute('data-theme'));
  assert.equal(await p.page.locator('#login-screen').isVisible(), true);
  assert.equal(await p.page.locator('#app').isVisible(), false);
});

test('language select: every language with both names; a change stores it and relabels the theme options', async (ctx) => {
  const p = await openSettings(ctx, {});
  const options = await p.page.evaluate(() => [...document.getElementById('setting-language').options].map((o) => [o.value, o.textContent]));
  assert.equal(options.length, 31);
  assert.deepEqual(options[2], ['en', 'English — English']);
  assert.deepEqual(options[3], ['vi', 'Tiếng Việt — Vietnamese']);
  assert.equal(await p.page.inputValue('#setting-language'), 'en');
  const en = await p.page.evaluate(() => [...document.getElementById('setting-theme').options].map((o) => o.textContent));
  assert.deepEqual(en, ['Dark', 'Light', 'System']);

  await p.page.selectOption('#setting-language', 'vi');
  assert.equal(await p.page.evaluate(() => localStorage.getItem('talvex_lang')), 'vi');
  const vi = await p.page.evaluate(() => [...document.getElementById('setting-theme').options].map((o) => o.textContent));
  assert.notDeepEqual(vi, en);
  assert.equal(await p.text('vpn-orb-state') !== 'Tap to Connect', true);
});

test('theme select: a change applies the theme and names it; System follows the system preference', async (ctx) => {
  const p = await openSettings(ctx, {});
  await p.page.selectOption('#setting-theme', 'light');
  assert.equal(await p.page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'light');
  assert.equal(await last(p), 'success|Theme: Light');
  await p.page.emulateMedia({ colorScheme: 'light' });
  await p.page.selectOption('#setting-theme', 'system');
  assert.equal(await p.page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'light');
  assert.equal(await last(p), 'success|Theme: System');
});

test('repair: in a plain browser the mocks answer: DNS flushed and the documentation address', async (ctx) => {
  const p = await openSettings(ctx, { desktop: false });
  await p.click('btn-settings-flush');
  await p.until(() => window.__toasts.includes('success|✅ DNS cache flushed'), null, 'flush toast');
  await p.click('btn-settings-checkip');
  await p.until(() => window.__toasts.some((t) => t.startsWith('success|✅ Your IP: ')), null, 'ip toast');
  assert.equal(await last(p), 'success|✅ Your IP: 203.0.113.42');
});

// Update check in Chromium: the silent check 4 s after start, the manual
// check from the version row, the second address after the first fails, and
// the modal's download hand-over in the desktop window.
import { HOSTILE_STRINGS, HOSTILE_URL } from '../../../tests/fakes/backend/hostile.mjs';
import { assert, screenshotPath, test } from './harness.mjs';
import { openSignedIn, SERVERS } from './connection-support.mjs';

const PATH = '/landing/version.json';
const UP_TO_DATE = 'success|✅ You are up to date! (v1.4.2)';
const FAILED = 'error|❌ Failed to check for updates. Please check your internet connection.';

function manifest(over = {}) {
  return {
    version: '1.5.0', changelog: 'Faster connects\nFewer drops',
    url_windows: 'https://downloads.test/w.exe', url_macos: 'https://downloads.test/m.dmg',
    url_linux: 'https://downloads.test/velmora.deb', ...over,
  };
}

const modalShown = (p) => p.page.evaluate(() => getComputedStyle(document.getElementById('update-modal')).display === 'flex');
const asked = (ctx) => ctx.run.backend.requests({ method: 'GET', path: PATH }).map((r) => r.listener);

test('update: the silent check finds a newer version on the second address; Upgrade Now opens the Linux download', async (ctx) => {
  const { backend } = ctx.run;
  backend.script({ method: 'GET', path: PATH, listener: 'api', status: 404, body: { error: 'none' } });
  backend.script({ method: 'GET', path: PATH, listener: 'base2', body: manifest({ changelog: `${HOSTILE_STRINGS[0]}\n${HOSTILE_STRINGS[1]}` }) });
  const p = await openSignedIn(ctx, { server: SERVERS.vless });
  await p.advance(3900);
  assert.deepEqual(asked(ctx), []);
  await p.advance(200);
  await p.until(() => getComputedStyle(document.getElementById('update-modal')).display === 'flex', null, 'update modal');
  assert.deepEqual(asked(ctx), ['api', 'base2']);
  const headers = backend.requests({ method: 'GET', path: PATH })[0].headers;
  assert.equal(headers.authorization, undefined);
  assert.equal(await p.text('update-subtitle'), 'Version v1.5.0 is available. You have v1.4.2.');
  assert.equal(await p.page.innerText('#update-changelog-text'), `${HOSTILE_STRINGS[0]}\n${HOSTILE_STRINGS[1]}`);
  // The manifest never travels through the native side.
  assert.ok(!(await p.calls('native_http_request')).some((c) => c.args.input.url.includes(PATH)));
  assert.deepEqual((await p.toasts()).filter((t) => /update/i.test(t)), []);
  await p.page.screenshot({ path: screenshotPath('update-modal') });

  await p.click('update-btn-upgrade');
  await p.untilCalled('open_url');
  assert.deepEqual((await p.calls('open_url')).map((c) => c.args), [{ url: 'https://downloads.test/velmora.deb' }]);
  assert.equal(await modalShown(p), false);
});

test('update: the manual check tells up to date, then failure; a silent one stays quiet', async (ctx) => {
  const { backend } = ctx.run;
  backend.script({ method: 'GET', path: PATH, listener: 'api', body: { version: '1.4.2' }, times: 2 });
  const p = await openSignedIn(ctx, { server: SERVERS.vless, desktop: false });
  await p.advance(4100);
  await p.settle();
  assert.deepEqual(asked(ctx), ['api']);
  assert.ok(!(await p.toasts()).includes(UP_TO_DATE), 'silent check shows nothing');

  await p.page.evaluate(() => window.switchPage('settings'));
  await p.click('setting-row-version');
  await p.until((t) => window.__toasts.includes(t), UP_TO_DATE, 'up-to-date toast');
  assert.ok((await p.toasts()).includes('info|🔍 Checking for updates...'));

  // Both addresses refuse now.
  backend.script({ method: 'GET', path: PATH, status: 503, body: 'busy' });
  await p.click('setting-row-version');
  await p.until((t) => window.__toasts.includes(t), FAILED, 'failure toast');
  assert.deepEqual(asked(ctx), ['api', 'api', 'api', 'base2']);
  assert.equal(await modalShown(p), false);
});

test('update: a first address without an answer head for 4 s is left for the second; Later hides', async (ctx) => {
  const { backend } = ctx.run;
  backend.script({ method: 'GET', path: PATH, listener: 'api', delayMs: 60000, body: manifest({ version: '9.0.0' }) });
  backend.script({ method: 'GET', path: PATH, listener: 'base2', body: manifest({ version: '1.4.10', changelog: '', url_linux: HOSTILE_URL }) });
  const p = await openSignedIn(ctx, { server: SERVERS.vless });
  await p.advance(4000);
  await p.settle();
  assert.deepEqual(asked(ctx), ['api']);
  await p.advance(4000);
  await p.until(() => getComputedStyle(document.getElementById('update-modal')).display === 'flex', null, 'update modal');
  assert.deepEqual(asked(ctx), ['api', 'base2']);
  assert.equal(await p.text('update-subtitle'), 'Version v1.4.10 is available. You have v1.4.2.');
  assert.equal(await p.text('update-changelog-text'), 'No release notes provided.');

  // A script address is never handed on.
  await p.click('update-btn-upgrade');
  await p.untilCalled('get_system_info');
  assert.equal(await p.count('open_url'), 0);
  assert.equal(await modalShown(p), false);

  await p.page.evaluate(() => { window.checkForUpdates(false); });
  await p.advance(4000);
  await p.until(() => getComputedStyle(document.getElementById('update-modal')).display === 'flex', null, 'shown again');
  await p.click('update-btn-later');
  assert.equal(await modalShown(p), false);
  assert.equal(await p.count('open_url'), 0);
});

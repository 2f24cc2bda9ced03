// The secret store in the real window: what the page stores through the
// bridge is in the desktop's Secret Service (gnome-keyring on a private bus
// of this test), survives a restart of the application, is gone after a
// delete, and never appears on the application's standard error.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { launchApp } from './lib/harness.mjs';
import { keyringSession } from './lib/keyring.mjs';

const APP = process.env.VELMORA_E2E_APP;
assert.ok(APP, 'VELMORA_E2E_APP must name the test app');
const KEY = 'account_credentials';
const SECRET = JSON.stringify({ email: 'user@test', password: 'Real-Window-Pw-9' });

describe('secret store in the real window', { timeout: 300000 }, () => {
  let keyring;
  before(async () => { keyring = await keyringSession(); });
  after(async () => { await keyring?.close(); });

  async function start() {
    const app = await launchApp({ app: APP, env: { DBUS_SESSION_BUS_ADDRESS: keyring.address } });
    await app.waitFor('return document.documentElement.dataset.ready === "1"');
    return app;
  }
  async function stop(app) {
    await app.quit();
    assert.equal(await app.waitStatus(), 0);
    const stderr = app.stderr();
    await app.close();
    return stderr;
  }

  test('kept across a restart, gone after delete, never on stderr', async () => {
    const first = await start();
    assert.deepEqual(await first.invoke('plugin:secrets|get', { key: KEY }), { ok: true, value: null });
    assert.deepEqual(await first.invoke('plugin:secrets|set', { key: KEY, value: SECRET }), { ok: true, value: null });
    assert.deepEqual(await first.invoke('plugin:secrets|get', { key: KEY }), { ok: true, value: SECRET });
    const bad = await first.invoke('plugin:secrets|set', { key: KEY, value: 5 });
    assert.equal(bad.ok, false);
    let stderr = await stop(first);

    const second = await start();
    assert.deepEqual(await second.invoke('plugin:secrets|get', { key: KEY }), { ok: true, value: SECRET });
    assert.deepEqual(await second.invoke('plugin:secrets|delete', { key: KEY }), { ok: true, value: null });
    assert.deepEqual(await second.invoke('plugin:secrets|get', { key: KEY }), { ok: true, value: null });
    stderr += await stop(second);
    assert.ok(!stderr.includes('Real-Window-Pw-9'), stderr);
  });
});

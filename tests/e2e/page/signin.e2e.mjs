// Signing in through the shipped page in the real window: the account's
// e-mail and password go to the Secret Service (gnome-keyring on a private
// bus), survive a restart of the app, and are gone after sign-out. Neither the
// password nor the token shows up anywhere the page may not keep them: browser
// storage holds the token only in the saved session, never the password, and
// the app's standard error holds neither.
//
// Needs a display (scripts/with-display.sh); brings its own bus and keyring.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchApp } from '../lib/harness.mjs';
import { keyringSession } from '../lib/keyring.mjs';
import { startRoadBackend, ROAD } from '../road/backend.mjs';

const APP = process.env.VELMORA_ROAD_APP;
const KEY = 'account_credentials';

async function until(pred, ms = 5000) {
  for (let t = 0; t < ms; t += 100) {
    if (await pred()) return true;
    await new Promise((r) => setTimeout(r, 100));
  }
  return false;
}

describe('sign-in in the real window', { timeout: 300000 }, () => {
  let keyring;
  let backend;
  let dirs;
  before(async () => {
    keyring = await keyringSession();
    backend = await startRoadBackend();
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-signin-'));
    // One home for both runs, so the web view's storage survives the restart.
    dirs = {
      HOME: home,
      XDG_DATA_HOME: path.join(home, '.local/share'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
      XDG_CONFIG_HOME: path.join(home, '.config'),
      DBUS_SESSION_BUS_ADDRESS: keyring.address,
    };
  });
  after(async () => {
    await backend?.stop();
    await keyring?.close();
    if (dirs) fs.rmSync(dirs.HOME, { recursive: true, force: true });
  });

  async function start() {
    const app = await launchApp({ app: APP, env: dirs });
    await app.waitFor('return document.readyState === "complete" && !!document.getElementById("login-form");', 30000);
    return app;
  }
  const appShown = 'return getComputedStyle(document.getElementById("app")).display !== "none";';
  const kept = async (app) => (await app.invoke('plugin:secrets|get', { key: KEY })).value;
  const storage = (app) => app.execute(`const o = {};
    for (let i = 0; i < localStorage.length; i++) { const k = localStorage.key(i); o[k] = localStorage.getItem(k); }
    return o;`);
  function assertClean(app, store) {
    for (const [k, v] of Object.entries(store)) {
      assert.ok(!String(v).includes(ROAD.password), `password in storage key ${k}`);
      if (k !== 'talvex_state') assert.ok(!String(v).includes(ROAD.token), `token in storage key ${k}`);
    }
    assert.ok(!app.stderr().includes(ROAD.password), 'password on standard error');
    assert.ok(!app.stderr().includes(ROAD.token), 'token on standard error');
  }

  it('keeps the credentials in the keyring across a restart and drops them at sign-out', async () => {
    let app = await start();
    try {
      assert.equal(await kept(app), null);
      await app.execute(`
        document.getElementById('login-email').value = ${JSON.stringify(ROAD.email)};
        document.getElementById('login-password').value = ${JSON.stringify(ROAD.password)};
        document.getElementById('login-btn').click();`);
      await app.waitFor(appShown, 30000);
      await until(async () => (await kept(app)) !== null);  // stored off the UI thread
      assert.deepEqual(JSON.parse(await kept(app)), { email: ROAD.email, password: ROAD.password });
      const store = await storage(app);
      assert.ok(String(store.talvex_state).includes(ROAD.token), 'the saved session holds the token');
      assertClean(app, store);
      await app.quit();
      assert.equal(await app.waitStatus(), 0);
    } finally {
      await app.close();
    }

    app = await start();
    try {
      // The saved sign-in comes back, and so do the kept credentials.
      await app.waitFor(appShown, 30000);
      assert.deepEqual(JSON.parse(await kept(app)), { email: ROAD.email, password: ROAD.password });
      await app.execute('window.handleLogout(); return null');
      await app.waitFor('return getComputedStyle(document.getElementById("login-screen")).display !== "none";');
      assert.ok(await until(async () => (await kept(app)) === null), 'the credentials are removed at sign-out');
      const store = await storage(app);
      assert.ok(!String(store.talvex_state ?? '').includes(ROAD.token), 'no token after sign-out');
      assertClean(app, store);
      await app.quit();
      assert.equal(await app.waitStatus(), 0);
    } finally {
      await app.close();
    }
  });
});

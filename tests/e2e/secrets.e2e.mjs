// The secret store in the real window: what the page stores through the
// bridge is in the desktop's Secret Service (gnome-keyring on a private bus
// of this test), survives a restart of the application, is gone after a
// delete, and never appears on the application's standard error.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, test } from 'node:test';

import { launchApp } from './lib/harness.mjs';

const APP = process.env.VELMORA_E2E_APP;
assert.ok(APP, 'VELMORA_E2E_APP must name the test app');
const KEY = 'account_credentials';
const SECRET = JSON.stringify({ email: 'user@test', password: 'Real-Window-Pw-9' });

// A bus with no activatable services and gnome-keyring unlocked on it.
async function keyringSession() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-keyring-'));
  fs.mkdirSync(path.join(dir, 'run'), { mode: 0o700 });
  const conf = path.join(dir, 'bus.conf');
  fs.writeFileSync(conf, '<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>'
    + '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>'
    + '<allow own="*"/></policy></busconfig>\n');
  const env = { ...process.env, HOME: dir, XDG_RUNTIME_DIR: path.join(dir, 'run'), XDG_DATA_HOME: path.join(dir, 'data') };
  const bus = spawn('dbus-daemon', [`--config-file=${conf}`, '--nofork', '--print-address=1'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((resolve) => createInterface({ input: bus.stdout }).once('line', resolve));
  env.DBUS_SESSION_BUS_ADDRESS = address;
  const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], { env, stdio: ['pipe', 'ignore', 'ignore'] });
  keyring.stdin.end('test-keyring-password');
  for (let i = 0; i < 100; i += 1) {
    const owned = await new Promise((resolve) => {
      const q = spawn('gdbus', ['call', '--session', '-d', 'org.freedesktop.DBus', '-o', '/org/freedesktop/DBus',
        '-m', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
      let out = '';
      q.stdout.on('data', (d) => { out += d; });
      q.on('exit', () => resolve(out.includes('true')));
    });
    if (owned) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  const stop = async (p) => { if (p.exitCode === null) { p.kill('SIGTERM'); await new Promise((r) => p.once('exit', r)); } };
  return {
    address,
    async close() {
      await stop(keyring);
      await stop(bus);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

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

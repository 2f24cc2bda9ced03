// One instance per session, in the real window: a second launch brings the
// hidden first window forward and ends with 0 before it builds anything of
// its own (no tray item, no daemon call, no file, no outside program).
// Needs a display and a session bus (scripts/with-display.sh).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { launchApp, makeShims, repoRoot, visibleWindows } from './lib/harness.mjs';

const APP = process.env.VELMORA_E2E_APP;
const TITLE = 'Velmora Pro';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts a helper and waits until `ready()` holds.
async function startHelper(cmd, args, ready) {
  const child = spawn(cmd, args, { stdio: ['ignore', 'ignore', 'inherit'] });
  for (let i = 0; i < 200; ++i) {
    if (ready()) return child;
    await sleep(50);
  }
  child.kill();
  throw new Error(`helper did not start: ${cmd} ${args.join(' ')}`);
}

// The tray items the session's StatusNotifierWatcher lists, or null when
// none answers.
function trayItems() {
  const r = spawnSync('gdbus', ['call', '--session', '--dest', 'org.kde.StatusNotifierWatcher',
    '--object-path', '/StatusNotifierWatcher', '--method', 'org.freedesktop.DBus.Properties.Get',
    'org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems'], { encoding: 'utf8', timeout: 5000 });
  if (r.status !== 0) return null;
  return [...r.stdout.matchAll(/'([^']*)'/g)].map((m) => m[1]);
}

// A real StatusNotifierWatcher where Debian's is installed, else our stand-in.
const REAL_WATCHER = '/usr/bin/status-notifier-watcher';

async function until(fn, ms = 10000) {
  for (let t = 0; t < ms; t += 100) {
    const v = fn();
    if (v) return v;
    await sleep(100);
  }
  return fn();
}

function listFiles(dir) {
  const out = [];
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    out.push(p);
    if (e.isDirectory()) out.push(...listFiles(p));
  }
  return out;
}

let app, watcher, daemon;
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-instance-'));
const daemonSock = path.join(tmp, 'd.sock');
const daemonLog = path.join(tmp, 'daemon.jsonl');

before(async () => {
  watcher = fs.existsSync(REAL_WATCHER)
    ? await startHelper(REAL_WATCHER, [], () => trayItems() !== null)
    : await startHelper('/usr/bin/python3', [path.join(repoRoot(), 'tests/fakes/tray/watcher.py'),
      path.join(tmp, 'watcher.jsonl')], () => trayItems() !== null);
  daemon = await startHelper('/usr/bin/python3', [path.join(repoRoot(), 'tests/fakes/daemon/grpc_daemon.py'),
    '--socket', daemonSock, '--log', daemonLog], () => fs.existsSync(daemonSock));
  // The first instance talks to no daemon (its tray refresher would fill the log).
  app = await launchApp({ app: APP, env: { VPN_DAEMON_SOCKET: path.join(tmp, 'none.sock') } });
  await app.waitFor('return document.documentElement.dataset.ready === "1"');
});

after(async () => {
  if (app) await app.close();
  watcher?.kill();
  daemon?.kill();
  fs.rmSync(tmp, { recursive: true, force: true });
});

test('a second launch shows the first window and ends with 0, touching nothing', async () => {
  // The first registered one tray item.
  assert.equal((await until(() => trayItems()?.length > 0, 20000)) && trayItems().length, 1,
    'the first instance registers its tray item');
  await app.invoke('plugin:window|hide', { label: 'main' });
  assert.equal((await until(() => visibleWindows(TITLE).length === 0)) && visibleWindows(TITLE).length, 0,
    'the window is hidden');

  const home = path.join(tmp, 'second-home');
  fs.mkdirSync(home);
  const shims = makeShims(path.join(tmp, 'second'));
  const started = Date.now();
  const second = spawnSync(APP, [], {
    env: {
      ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'),
      XDG_CACHE_HOME: path.join(home, 'cache'), TMPDIR: home, PATH: `${shims.bin}:${process.env.PATH}`,
      VPN_DAEMON_SOCKET: daemonSock, GTK_THEME: 'Adwaita', NO_AT_BRIDGE: '1',
    },
    encoding: 'utf8', timeout: 20000, stdio: ['ignore', 'pipe', 'pipe'],
  });
  assert.equal(second.status, 0, second.stderr);
  assert.ok(Date.now() - started < 10000, 'the second launch ends at once');
  assert.equal(second.stderr, '[VPN-NATIVE] GTK_THEME set to: Adwaita:dark (was: "Adwaita")\n');

  // The first window is back on screen.
  assert.ok(await until(() => visibleWindows(TITLE).length > 0), 'the first window is shown again');
  assert.equal(await app.execute('return document.visibilityState'), 'visible');

  // Nothing of the second's own: one tray item, no daemon call, no file, no program.
  await sleep(1500);
  assert.equal(trayItems().length, 1, JSON.stringify(trayItems()));
  assert.ok(!fs.existsSync(daemonLog) || fs.readFileSync(daemonLog, 'utf8') === '', 'the daemon was called');
  assert.deepEqual(listFiles(home), []);
  assert.deepEqual(shims.calls(), []);
});

test('without a session bus every launch runs as a lone process', async () => {
  const r = spawnSync(APP, ['--version'], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: 'disabled:' }, encoding: 'utf8' });
  assert.equal(r.status, 0);
  // A lone launch with no bus reachable gets as far as its window: it is
  // ended by the test, not by an instance check.
  const home = fs.mkdtempSync(path.join(tmp, 'nobus-'));
  const shims = makeShims(path.join(tmp, 'nobus-shims'));
  const lone = spawn(APP, [], {
    env: { ...process.env, HOME: home, PATH: `${shims.bin}:${process.env.PATH}`, GTK_THEME: 'Adwaita',
      DBUS_SESSION_BUS_ADDRESS: 'unix:path=' + path.join(tmp, 'no-bus'), NO_AT_BRIDGE: '1',
      VPN_DAEMON_SOCKET: path.join(tmp, 'none.sock') },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let exited = null;
  lone.on('exit', (code, sig) => { exited = { code, sig }; });
  // It builds its per-user folders: it started.
  assert.ok(await until(() => fs.existsSync(path.join(home, '.talvex/bin')), 15000), 'the lone launch started');
  await sleep(500);
  assert.equal(exited, null, 'the lone launch ended by itself');
  lone.kill('SIGTERM');
  await until(() => exited !== null, 10000);
});

test('a launch whose bus name is held by an owner that never answers says so and fails', async () => {
  // A bus of its own, so the first instance above is not the owner here.
  const busDir = fs.mkdtempSync(path.join(tmp, 'silent-bus-'));
  const busAddress = 'unix:path=' + path.join(busDir, 'bus');
  const bus = await startHelper('dbus-daemon', ['--session', '--nofork', '--nopidfile', `--address=${busAddress}`],
    () => fs.existsSync(path.join(busDir, 'bus')));
  // Owns the name with the application's object, whose calls go to a main
  // loop that never runs: an Activate is taken and never answered.
  const ownedFlag = path.join(busDir, 'owned');
  const owner = await startHelper('/usr/bin/python3', ['-c', `
import sys, time
from gi.repository import Gio, GLib
conn = Gio.DBusConnection.new_for_address_sync(sys.argv[1],
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
r = conn.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName',
    GLib.Variant('(su)', ('com.talvex.desktop', 4)), GLib.VariantType('(u)'), 0, 5000, None)
assert r.unpack()[0] == 1
node = Gio.DBusNodeInfo.new_for_xml("<node><interface name='org.freedesktop.Application'>"
    "<method name='Activate'><arg type='a{sv}' name='p' direction='in'/></method></interface></node>")
conn.register_object('/com/talvex/desktop', node.interfaces[0], lambda *a: None, None, None)
open(sys.argv[2], 'w').close()
time.sleep(600)
`, busAddress, ownedFlag], () => fs.existsSync(ownedFlag));
  try {
    const home = fs.mkdtempSync(path.join(tmp, 'silent-home-'));
    const shims = makeShims(path.join(tmp, 'silent-shims'));
    const started = Date.now();
    const r = spawnSync(APP, [], {
      env: { ...process.env, HOME: home, PATH: `${shims.bin}:${process.env.PATH}`, GTK_THEME: 'Adwaita',
        DBUS_SESSION_BUS_ADDRESS: busAddress, NO_AT_BRIDGE: '1', VPN_DAEMON_SOCKET: path.join(tmp, 'none.sock') },
      encoding: 'utf8', timeout: 30000, stdio: ['ignore', 'pipe', 'pipe'],
    });
    const took = Date.now() - started;
    assert.notEqual(r.status, 0, 'the launch failed');
    assert.equal(r.signal, null, 'it ended by itself');
    assert.match(r.stderr, /Velmora Pro cannot start: another process owns com\.talvex\.desktop on the session bus, but it did not answer within 3 s\n/);
    // Its bound, not the bus's default of 25 s (nor two of ours in a row).
    assert.ok(took < 15000, `took ${took} ms`);
    assert.deepEqual(shims.calls(), []);
  } finally {
    owner.kill();
    bus.kill();
  }
});

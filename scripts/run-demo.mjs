// The loopback demo (`make run`): the demo backend (tests/fakes/backend with
// demo-api.mjs) on the address the loopback page build was made for, the
// grpcio stand-in daemon in its demo mode on a socket of its own, and the app
// over them, all on loopback. When the app ends (tray Quit, window close,
// Ctrl-C, a signal to this script) both stand-ins are stopped; they also stop
// by themselves when this script goes away (their standard input closes).
//
//   node scripts/run-demo.mjs APP [app arguments...]
//
// The app runs with a home folder of its own (removed at the end), so the
// demo's sign-in, cached servers and profiles never mix with the live app's,
// and with PATH shims in place of the programs that change the desktop
// (proxy settings, DNS caches, routes, process kills): they log and do nothing.
// It is on a session bus of its own (scripts/demo-session.py) with its own
// keyring, its tray item passed through to the user's tray, and its GSettings
// in memory: nothing of the user's keyring, settings or home changes.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { DEMO_ORIGINS } from '../tests/fakes/backend/demo-api.mjs';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const [app, ...appArgs] = process.argv.slice(2);
if (!app) {
  console.error('usage: node scripts/run-demo.mjs APP [arguments...]');
  process.exit(2);
}
const LISTEN = process.env.VELMORA_ROAD_BACKEND || '127.0.0.8:18788';
const say = (line) => process.stderr.write(`[demo] ${line}\n`);

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-demo-'));
const home = path.join(dir, 'home');
const bin = path.join(dir, 'bin');
fs.mkdirSync(home);
fs.mkdirSync(bin);
const shimLog = path.join(dir, 'desktop-changes.log');

// Programs the app runs to change the desktop. `gsettings get` still asks the
// real settings (the desktop's theme), with the real home and session.
const q = (text) => `'${String(text).replace(/'/g, "'\\''")}'`;
const realGsettings = spawnSync('sh', ['-c', 'command -v gsettings'], { encoding: 'utf8' }).stdout.trim();
const realHome = process.env.HOME || os.homedir();
const realConfig = process.env.XDG_CONFIG_HOME || path.join(realHome, '.config');
const realBus = process.env.DBUS_SESSION_BUS_ADDRESS;
const realSession = `HOME=${q(realHome)} XDG_CONFIG_HOME=${q(realConfig)}${realBus ? ` DBUS_SESSION_BUS_ADDRESS=${q(realBus)}` : ''}`;
for (const name of ['pkill', 'gsettings', 'kwriteconfig5', 'resolvectl', 'nscd', 'sudo', 'wg-quick']) {
  const passGet = name === 'gsettings' && realGsettings
    ? `[ "$1" = get ] && exec env -u GSETTINGS_BACKEND ${realSession} ${q(realGsettings)} "$@"\n` : '';
  fs.writeFileSync(path.join(bin, name), `#!/bin/sh\n${passGet}echo "${name} $*" >> ${q(shimLog)}\nexit 0\n`, { mode: 0o755 });
}

const children = [];

// A stand-in in its own process group (a terminal's Ctrl-C reaches only the
// app; this script stops the stand-ins after it), reading a pipe from us.
function standIn(cmd, args, ready) {
  const child = spawn(cmd, args, { stdio: ['pipe', 'pipe', 'inherit'], detached: true, cwd: root });
  children.push(child);
  return new Promise((resolve, reject) => {
    let out = '';
    const onData = (d) => {
      out += d;
      const hit = ready(out);
      if (hit) {
        child.stdout.off('data', onData);
        child.stdout.resume();
        resolve(hit);
      }
    };
    child.stdout.on('data', onData);
    child.once('exit', (code) => reject(new Error(`${path.basename(args[0])} exited with ${code}`)));
  });
}

async function stopStandIns() {
  await Promise.all(children.map((c) => new Promise((resolve) => {
    if (c.exitCode !== null || c.signalCode !== null) return resolve();
    const kill = setTimeout(() => { try { process.kill(-c.pid, 'SIGKILL'); } catch { /* gone */ } }, 5000);
    c.once('exit', () => { clearTimeout(kill); resolve(); });
    c.stdin.end();
    try { process.kill(-c.pid, 'SIGTERM'); } catch { /* gone */ }
  })));
}

function cleanUp() {
  fs.rmSync(dir, { recursive: true, force: true });
}

async function main() {
  const config = path.join(dir, 'backend.json');
  fs.writeFileSync(config, JSON.stringify({
    listeners: { api: LISTEN },
    origins: DEMO_ORIGINS,
    endpointModules: [path.join(root, 'tests/fakes/backend/demo-api.mjs')],
  }));
  try {
    await standIn(process.execPath, [path.join(root, 'tests/fakes/backend/server.mjs'), '--config', config,
      '--max-seconds', String(7 * 86400)], (out) => out.includes('\n') && JSON.parse(out.split('\n')[0]));
  } catch (e) {
    say(`the demo backend could not listen on ${LISTEN} (${e.message}); is another demo or road test running on this machine's network?`);
    throw e;
  }
  const session = await standIn('/usr/bin/python3', [path.join(root, 'scripts/demo-session.py'), dir, home],
    (out) => out.includes('\n') && JSON.parse(out.split('\n')[0]));
  if (!session.keyring) say('no gnome-keyring-daemon: the demo keeps no sign-in for its OpenVPN connections');
  const socket = path.join(dir, 'daemon.sock');
  await standIn('/usr/bin/python3', [path.join(root, 'tests/fakes/daemon/grpc_daemon.py'), '--socket', socket,
    '--demo', '--stop-on-stdin-eof'], (out) => out.includes('READY'));
  say(`backend http://${LISTEN}, tunnel daemon ${socket}`);
  say('sign in as demo@velmora.test / demo-user-1, or as the administrator admin@velmora.test / demo-admin-1');

  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    PATH: `${bin}:${process.env.PATH}`,
    VPN_DAEMON_SOCKET: socket,
    DBUS_SESSION_BUS_ADDRESS: session.address,
    // The file chooser's settings would go to the user's dconf.
    GSETTINGS_BACKEND: 'memory',
    // No gvfs daemons or volume monitors (bus services, with the user's home).
    GIO_USE_VFS: 'local',
    GIO_USE_VOLUME_MONITOR: 'unix',
  };
  if (session.a11y) env.AT_SPI_BUS_ADDRESS = session.a11y;
  else env.NO_AT_BRIDGE = '1';
  const child = spawn(app, appArgs, { stdio: 'inherit', env });
  // A terminal's Ctrl-C reaches the app itself; a signal sent only to this
  // script is passed on.
  let interrupted = false;
  const pass = (sig) => () => {
    if (sig === 'SIGINT' && !interrupted) {
      interrupted = true;
      setTimeout(() => child.exitCode === null && child.signalCode === null && child.kill('SIGTERM'), 2000).unref();
      return;
    }
    child.kill(sig);
  };
  for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(sig, pass(sig));
  const [code, signal] = await new Promise((resolve) => child.once('exit', (c, s) => resolve([c, s])));
  await stopStandIns();
  return code ?? 128 + (os.constants.signals[signal] || 0);
}

main().then((code) => {
  cleanUp();
  process.exit(code);
}, async () => {
  await stopStandIns();
  cleanUp();
  process.exit(1);
});

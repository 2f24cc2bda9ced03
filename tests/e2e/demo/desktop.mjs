// A stand-in for the desktop session a user runs the demo in: a home folder
// with a live sign-in of the installed app in its keyring, and a session bus
// that starts the standard session services (dconf, among them) on demand
// with that home, as a desktop's bus does. What the demo changes of the
// user's shows here: in the keyring's entry, or as files under the home.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The installed app's entry of the kept sign-in (the schema and attribute the
// app's secret store uses).
export const LIVE_ENTRY = ['xdg:schema', 'com.talvex.desktop.Credentials', 'key', 'account_credentials'];
export const LIVE_SIGN_IN = JSON.stringify({ email: 'live.user@example.test', password: 'Live-Password-7' });

export async function userDesktop() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-desktop-'));
  const home = path.join(dir, 'home');
  for (const sub of ['.config', '.local/share', '.cache']) fs.mkdirSync(path.join(home, sub), { recursive: true });
  const run = path.join(dir, 'run');
  fs.mkdirSync(run, { mode: 0o700 });
  const conf = path.join(dir, 'bus.conf');
  fs.writeFileSync(conf, `<busconfig><type>session</type><listen>unix:dir=${dir}</listen>`
    + '<standard_session_servicedirs/>'
    + '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>'
    + '<allow own="*"/></policy></busconfig>\n');
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: run,
  };
  const bus = spawn('dbus-daemon', [`--config-file=${conf}`, '--nofork', '--print-address=1'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  env.DBUS_SESSION_BUS_ADDRESS = await new Promise((resolve, reject) => {
    const late = setTimeout(() => { bus.kill('SIGKILL'); reject(new Error('the user\'s bus did not start')); }, 15000);
    createInterface({ input: bus.stdout }).once('line', (line) => { clearTimeout(late); resolve(line); });
  });

  // The user's keyring, its files outside the home (the check below watches
  // the home for what the demo's bus services would write there).
  const keyringHome = path.join(dir, 'keyring');
  fs.mkdirSync(keyringHome);
  const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'],
    { env: { ...env, HOME: keyringHome, XDG_DATA_HOME: path.join(keyringHome, 'data') }, stdio: ['pipe', 'ignore', 'ignore'] });
  keyring.stdin.end('user-keyring-password');
  // Ours before anyone asks: the bus would start another one, with the home.
  const owned = () => spawnSync('gdbus', ['call', '--session', '-d', 'org.freedesktop.DBus', '-o', '/org/freedesktop/DBus',
    '-m', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets'], { env, encoding: 'utf8', timeout: 5000 }).stdout?.includes('true');
  for (let i = 0; i < 100 && !owned(); i += 1) await sleep(100);
  const tool = (args, input) => spawnSync('secret-tool', args, { env, input, encoding: 'utf8', timeout: 15000 });
  for (let i = 0; i < 100 && tool(['store', '--label=Velmora Pro account_credentials', ...LIVE_ENTRY], LIVE_SIGN_IN).status !== 0; i += 1) {
    await sleep(100);
  }

  const stop = async (p) => {
    if (p.exitCode !== null || p.signalCode !== null) return;
    p.kill('SIGTERM');
    await Promise.race([new Promise((r) => p.once('exit', r)), sleep(5000)]);
    if (p.exitCode === null && p.signalCode === null) p.kill('SIGKILL');
  };
  return {
    env,
    home,
    // The entry's secret, and every item of the app's schema (label, attributes).
    liveSignIn: () => {
      const r = tool(['lookup', ...LIVE_ENTRY]);
      return r.status === 0 ? r.stdout : null;
    },
    // (secret-tool prints the attributes on standard error.)
    items: () => {
      const r = tool(['search', '--all', 'xdg:schema', LIVE_ENTRY[1]]);
      return `${r.stdout}\n${r.stderr}`.split('\n').filter((l) => /^(label|modified|attribute\.)/.test(l)).sort();
    },
    async close() {
      await stop(keyring);
      await stop(bus);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Every path under `root` with its type, size and modification time.
export function snapshot(root) {
  const out = [];
  const walk = (p) => {
    for (const name of fs.readdirSync(p).sort()) {
      const f = path.join(p, name);
      const st = fs.lstatSync(f);
      out.push(`${path.relative(root, f)} ${st.isDirectory() ? 'dir' : st.size} ${st.mtimeMs}`);
      if (st.isDirectory()) walk(f);
    }
  };
  walk(root);
  return out;
}

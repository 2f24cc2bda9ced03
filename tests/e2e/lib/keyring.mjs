// A private session bus with gnome-keyring's Secret Service unlocked on it,
// for real-window tests of the kept credentials.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { stopChild } from './harness.mjs';

// A bus with no activatable services and gnome-keyring unlocked on it.
export async function keyringSession() {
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
        '-m', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets'], { env, stdio: ['ignore', 'pipe', 'ignore'], timeout: 10000 });
      let out = '';
      q.stdout.on('data', (d) => { out += d; });
      q.on('exit', () => resolve(out.includes('true')));
    });
    if (owned) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  const stop = (p) => stopChild(p);
  return {
    address,
    async close() {
      await stop(keyring);
      await stop(bus);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

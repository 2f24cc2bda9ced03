// velmora-pro's arguments: answers on standard output, refusals on standard
// error with status 2, and nothing of the app's own started for either.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const APP = process.env.VELMORA_APP;
// The project's version, as CMakeLists.txt gives it.
const VERSION = process.env.VELMORA_VERSION;

// Runs the app in an empty home and temporary folder, with a session bus
// address that only counts who connects to it.
// `stdout`, when given, is the descriptor the child writes its output to.
async function runApp(args, { stdout: outFd } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-cli-'));
  const home = path.join(dir, 'home');
  const tmp = path.join(dir, 'tmp');
  fs.mkdirSync(home);
  fs.mkdirSync(tmp);
  const busPath = path.join(dir, 'bus');
  let busContacts = 0;
  const bus = net.createServer((c) => { busContacts += 1; c.destroy(); });
  await new Promise((r) => bus.listen(busPath, r));
  const child = spawn(APP, args, {
    env: {
      PATH: process.env.PATH, HOME: home, TMPDIR: tmp, XDG_DATA_HOME: path.join(home, '.local/share'),
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${busPath}`, DISPLAY: '', WAYLAND_DISPLAY: '', NO_AT_BRIDGE: '1',
    },
    stdio: ['ignore', outFd ?? 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stdout?.on('data', (d) => { stdout += d; });
  child.stderr.on('data', (d) => { stderr += d; });
  // A launch that went on to start the app would end at the missing display;
  // the bound only keeps a hung one from holding the test.
  const kill = setTimeout(() => child.kill('SIGKILL'), 30000);
  const [status, signal] = await new Promise((r) => child.once('close', (c, s) => r([c, s])));
  clearTimeout(kill);
  await new Promise((r) => bus.close(r));
  const left = [...fs.readdirSync(home), ...fs.readdirSync(tmp)];
  fs.rmSync(dir, { recursive: true, force: true });
  return { status, signal, stdout, stderr, left, busContacts };
}

test('--help and --version answer on standard output alone', async () => {
  const help = await runApp(['--help']);
  assert.equal(help.status, 0, help.stderr);
  assert.match(help.stdout, /^Usage: velmora-pro \[--help \| --version\]\n/);
  assert.match(help.stdout, /--automation/);
  assert.equal(help.stderr, '');

  const version = await runApp(['--version']);
  assert.equal(version.status, 0, version.stderr);
  assert.match(VERSION, /^\d+\.\d+\.\d+$/);
  assert.equal(version.stdout, `Velmora Pro ${VERSION}\n`);
  assert.equal(version.stderr, '');

  for (const r of [help, version]) {
    assert.deepEqual(r.left, []);
    assert.equal(r.busContacts, 0);
  }
});

test('an answer that cannot be written fails the run', async () => {
  const full = fs.openSync('/dev/full', 'w');
  try {
    for (const arg of ['--help', '--version']) {
      const r = await runApp([arg], { stdout: full });
      assert.equal(r.signal, null, `${arg} was killed`);
      assert.equal(r.status, 1, `${arg}: ${r.stderr}`);
      assert.equal(r.stderr, 'velmora-pro: cannot write standard output: No space left on device (os error 28)\n', arg);
      assert.deepEqual(r.left, [], arg);
      assert.equal(r.busContacts, 0, arg);
    }
  } finally {
    fs.closeSync(full);
  }
});

test('an argument it does not know is refused before anything starts', async () => {
  const cases = [
    [['--no-such-option'], "velmora-pro: unknown option '--no-such-option'"],
    [['-h'], "velmora-pro: unknown option '-h'"],
    [['--help=all'], "velmora-pro: unknown option '--help=all'"],
    [['profile.ovpn'], "velmora-pro: unexpected argument 'profile.ovpn'"],
    // An unknown argument wins over the ones that would answer or run.
    [['--version', '--bogus'], "velmora-pro: unknown option '--bogus'"],
    [['--automation', '--', 'x'], "velmora-pro: unknown option '--'"],
  ];
  for (const [args, first] of cases) {
    const r = await runApp(args);
    const what = JSON.stringify(args);
    assert.equal(r.signal, null, `${what} was killed`);
    assert.equal(r.status, 2, `${what}: ${r.stderr}`);
    const lines = r.stderr.split('\n');
    assert.equal(lines[0], first, what);
    assert.equal(lines[1], 'Usage: velmora-pro [--help | --version]', what);
    assert.equal(r.stdout, '', what);
    assert.deepEqual(r.left, [], `${what} created files`);
    assert.equal(r.busContacts, 0, `${what} reached the session bus`);
  }
});

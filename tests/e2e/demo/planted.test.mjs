// The demo's stand-in daemon runs no code another local user put in the
// shared temporary folder: another user's folder, made before the run, holds
// a protobuf module where a fixed cache path in that folder would be (and one
// in the folder itself); the stand-in serves with the classes generated from
// our own protocol definition, the planted module never runs, and the
// stand-in leaves nothing behind in the temporary folder.
//
// Needs root (the planted files belong to another user); skipped otherwise.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, it } from 'node:test';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');
const PY = '/usr/bin/python3';
const NOBODY = 65534;

// Waits for the stand-in's READY line; answers its exit status on `exited`.
function startDaemon(args, env) {
  const child = spawn(PY, [path.join(root, 'tests/fakes/daemon/grpc_daemon.py'), ...args],
    { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal)));
  const ready = new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => { out += d; if (out.includes('READY')) resolve(); });
    exited.then((code) => reject(new Error(`the stand-in ended (${code}) before it was ready: ${err}`)));
  });
  return { child, ready, exited, stderr: () => err };
}

describe('the stand-in daemon beside another user\'s planted module', { skip: process.getuid() !== 0 && 'needs root' }, () => {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-planted-'));
  after(() => fs.rmSync(base, { recursive: true, force: true }));

  it('serves with our classes, runs none of the planted code and leaves nothing in the temporary folder', async () => {
    // A shared temporary folder as /tmp is: anyone may make entries in it.
    const tmp = path.join(base, 'tmp');
    fs.mkdirSync(tmp);
    fs.chmodSync(tmp, 0o1777);
    const marker = path.join(base, 'planted-code-ran');
    const planted = `open(${JSON.stringify(marker)}, "a").write(__file__ + "\\n")\nraise SystemExit(9)\n`;
    const cache = path.join(tmp, `fake-daemon-pb-${process.getuid()}`);
    fs.mkdirSync(cache, { mode: 0o755 });
    for (const dir of [cache, tmp]) {
      const file = path.join(dir, 'vpndaemon_pb2.py');
      fs.writeFileSync(file, planted, { mode: 0o644 });
      fs.chownSync(file, NOBODY, NOBODY);
    }
    fs.chownSync(cache, NOBODY, NOBODY);
    const before = fs.readdirSync(tmp).sort();

    const script = path.join(base, 'script.json');
    fs.writeFileSync(script, JSON.stringify({ GetStatus: [{ reply: { state: 3, server_ip: '203.0.113.7' } }] }));
    const socket = path.join(base, 'd.sock');
    const env = { ...process.env, TMPDIR: tmp };
    const d = startDaemon(['--socket', socket, '--script', script], env);
    let status;
    try {
      await d.ready;
      // A real call: the reply is encoded by the classes of vpndaemon.proto.
      const call = spawnSync(PY, ['-c', `import grpc, sys
ch = grpc.insecure_channel("unix:" + sys.argv[1])
sys.stdout.write(ch.unary_unary("/vpndaemon.VPNDaemon/GetStatus")(b"", timeout=20).hex())`, socket],
      { encoding: 'utf8', timeout: 30000, env });
      assert.equal(call.status, 0, call.stderr);
      // state = 3, server_ip = "203.0.113.7"
      assert.equal(call.stdout, `0803${'2a0b'}${Buffer.from('203.0.113.7').toString('hex')}`);
    } finally {
      d.child.kill('SIGTERM');
      status = await d.exited;
      assert.equal(fs.existsSync(marker), false, `the planted module ran: ${fs.existsSync(marker) && fs.readFileSync(marker, 'utf8')}`);
    }
    assert.equal(status, 0, d.stderr());
    assert.deepEqual(fs.readdirSync(tmp).sort(), before, 'the stand-in left something in the temporary folder');
    assert.deepEqual(fs.readdirSync(cache), ['vpndaemon_pb2.py']);
  });
});

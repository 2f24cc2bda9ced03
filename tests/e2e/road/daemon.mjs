// The tunnel daemon of the road: the grpcio fake daemon on a socket in a
// temporary folder, re-scripted between the steps of the road (it re-reads
// its script on every call), with its call log read back.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repoRoot } from '../lib/harness.mjs';

// `raw`: the scripted raw HTTP/2 fake instead (its script format, written once).
export async function startDaemon(initial = { GetStatus: [{ reply: { state: 1 } }] }, { raw = false } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-road-d-'));
  const socket = path.join(dir, 'daemon.sock');
  const scriptFile = path.join(dir, 'script.json');
  const log = path.join(dir, 'calls.jsonl');
  fs.writeFileSync(scriptFile, JSON.stringify(initial));
  let child;
  const launch = async () => {
    const fake = raw ? 'raw_h2_daemon.py' : 'grpc_daemon.py';
    child = spawn('/usr/bin/python3', [path.join(repoRoot(), 'tests/fakes/daemon', fake),
      '--socket', socket, '--script', scriptFile, '--log', log], { stdio: ['ignore', 'pipe', 'inherit'] });
    await new Promise((resolve, reject) => {
      let out = '';
      child.stdout.on('data', (d) => {
        out += d;
        if (out.includes('READY')) resolve();
      });
      child.once('exit', (code) => reject(new Error(`fake daemon exited with ${code}`)));
    });
  };
  await launch();
  const logged = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);
  let offset = 0;
  return {
    socket,
    // Steps per method, used from the next call on. The daemon indexes its
    // steps by the calls it has had over its whole life (the last repeating),
    // so the steps are shifted by the calls already logged.
    script(steps) {
      const all = logged();
      const shifted = {};
      for (const [method, list] of Object.entries(steps)) {
        const done = all.filter((c) => c.method === method).length;
        shifted[method] = [...Array(done).fill(list[0]), ...list];
      }
      fs.writeFileSync(scriptFile, JSON.stringify(shifted));
    },
    // Calls logged since the last mark (each {method, request, ...}).
    calls(method) {
      return logged().slice(offset).filter((c) => !method || c.method === method);
    },
    mark() {
      offset = logged().length;
    },
    // Sends a signal to the daemon's process (SIGKILL: a crash, SIGSTOP: frozen).
    signal(sig) {
      child.kill(sig);
    },
    // A new daemon process on the same socket, script and log.
    async restart() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGKILL');
        await new Promise((r) => child.once('exit', r));
      }
      await launch();
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGCONT');
        child.kill('SIGTERM');
        await new Promise((r) => child.once('exit', r));
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

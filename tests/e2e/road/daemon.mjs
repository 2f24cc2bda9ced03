// The tunnel daemon of the road: the grpcio fake daemon on a socket in a
// temporary folder, re-scripted between the steps of the road (it re-reads
// its script on every call), with its call log read back.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repoRoot } from '../lib/harness.mjs';

export async function startDaemon() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-road-d-'));
  const socket = path.join(dir, 'daemon.sock');
  const scriptFile = path.join(dir, 'script.json');
  const log = path.join(dir, 'calls.jsonl');
  fs.writeFileSync(scriptFile, JSON.stringify({ GetStatus: [{ reply: { state: 1 } }] }));
  const child = spawn('/usr/bin/python3', [path.join(repoRoot(), 'tests/fakes/daemon/grpc_daemon.py'),
    '--socket', socket, '--script', scriptFile, '--log', log], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('READY')) resolve();
    });
    child.once('exit', (code) => reject(new Error(`fake daemon exited with ${code}`)));
  });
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
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await new Promise((r) => child.once('exit', r));
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

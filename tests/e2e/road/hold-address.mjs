// Holds the road backend's address on the machine's own network while the
// tests that take it run in their namespaces (a ctest fixture), as a demo or
// another program would: a test that reached this holder instead of its own
// backend would get its "418 not the road backend" answers.
//
//   node hold-address.mjs start PIDFILE   → the holder runs on (30 min at most)
//   node hold-address.mjs stop PIDFILE
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';

const [mode, pidFile] = process.argv.slice(2);
const addr = process.env.VELMORA_ROAD_BACKEND || '127.0.0.8:18788';
const host = addr.slice(0, addr.lastIndexOf(':'));
const port = Number(addr.slice(addr.lastIndexOf(':') + 1));

if (mode === 'serve') {
  const server = http.createServer((_req, res) => { res.writeHead(418); res.end('not the road backend'); });
  server.once('error', (e) => { process.stdout.write(`${e.code}\n`); process.exit(0); });
  server.listen(port, host, () => process.stdout.write('HELD\n'));
  setTimeout(() => process.exit(0), 30 * 60 * 1000).unref();
  process.on('SIGTERM', () => process.exit(0));
} else if (mode === 'start') {
  fs.rmSync(pidFile, { force: true });
  const child = spawn(process.execPath, [new URL(import.meta.url).pathname, 'serve'],
    { detached: true, stdio: ['ignore', 'pipe', 'ignore'] });
  const line = await new Promise((resolve) => {
    let out = '';
    child.stdout.on('data', (d) => { out += d; if (out.includes('\n')) resolve(out.trim()); });
    child.once('exit', () => resolve(out.trim() || 'exited'));
  });
  if (line === 'HELD') {
    fs.writeFileSync(pidFile, String(child.pid));
    console.log(`${addr} held on the machine's network by process ${child.pid}`);
  } else {
    // Someone else holds it already: the tests meet the same situation.
    console.log(`${addr} not held by us (${line}): another program has it`);
  }
  child.stdout.destroy();
  child.unref();
} else if (mode === 'stop') {
  try {
    const pid = Number(fs.readFileSync(pidFile, 'utf8'));
    // Only our holder: the number may have been reused since.
    if (fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('hold-address.mjs')) process.kill(pid, 'SIGTERM');
  } catch { /* not started or gone */ }
  fs.rmSync(pidFile, { force: true });
} else {
  console.error('usage: hold-address.mjs start|stop PIDFILE');
  process.exit(2);
}

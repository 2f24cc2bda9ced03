// What the idle benches read of an app's processes in /proc: the processes
// below its WebDriver, their kind (UI, web or network process), CPU time per
// process and per thread, memory.
import fs from 'node:fs';
import { processTree } from '../tests/e2e/lib/harness.mjs';

export const TICK = 100; // clock ticks per second on Linux

// Every process below the driver: the app and its WebKit helpers (the
// driver's own small wrapper shell costs nothing).
export function appTree(driverPid) {
  return processTree(driverPid).slice(1);
}
export function comm(pid) {
  try { return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return '?'; }
}
// utime + stime in clock ticks (a process's figure keeps its ended threads' time).
export function ticks(pid) {
  try {
    const st = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = st.slice(st.lastIndexOf(')') + 2).split(' ');
    return Number(f[11]) + Number(f[12]);
  } catch { return 0; }
}
export function memory(pid) {
  try {
    const r = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kb = (k) => Number((r.match(new RegExp(`^${k}:\\s+(\\d+)`, 'm')) || [0, 0])[1]);
    return { rss: kb('Rss'), pss: kb('Pss') };
  } catch { return { rss: 0, pss: 0 }; }
}
// The app's processes with their kind: UI, web or network process (the
// wrapper shell left out).
export function appProcesses(app) {
  return appTree(app.driver.pid).map((pid) => [pid, comm(pid)]).filter(([, name]) => name !== 'sh')
    .map(([pid, name]) => ({ pid, kind: name.startsWith('WebKitWeb') ? 'web' : name.startsWith('WebKitNet') ? 'net' : 'ui' }));
}
// CPU ticks per thread of an app, keyed "kind/thread name".
export function threadTicks(app) {
  const per = new Map();
  for (const { pid, kind } of appProcesses(app)) {
    let tids = [];
    try { tids = fs.readdirSync(`/proc/${pid}/task`); } catch { /* gone */ }
    for (const tid of tids) {
      const key = `${kind}/${comm(`${pid}/task/${tid}`)}`;
      per.set(key, (per.get(key) ?? 0) + ticks(`${pid}/task/${tid}`));
    }
  }
  return per;
}
// The busiest threads between two threadTicks, in % of one core.
export function busiest(t0, t1, secondsBetween, n = 8) {
  return [...t1].map(([k, v]) => [k, (v - (t0.get(k) ?? 0)) / TICK / secondsBetween * 100])
    .filter(([, v]) => v > 0).sort((a, b) => b[1] - a[1]).slice(0, n)
    .map(([k, v]) => `${k} ${v.toFixed(2)}`).join(', ');
}
export const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };

// Driven by `bench/idle.sh [build-dir] --parts [seconds] [rounds]`: where the
// still page's CPU goes on the connected dashboard. One copy of the road app
// with every animation off (the still page), signed in: the disconnected
// dashboard first, then connected, with parts of the page's work taken away
// in turn (round robin, `rounds` times `seconds` each, so that the machine's
// load falls on every variant alike):
//   as is        the connected dashboard
//   no clock     the clock's element renamed: its tick finds nothing to write
//   no polls     the page's bridge calls and fetches refused at once: the
//                3 s poll asks nothing (the tray refresher still does)
//   neither      both
//   clock x20, bridge x20, fetch x20   one clock text, `singbox_status` call
//                or latency probe 20 times a second on top: the cost of one
// Medians of all processes of the app (UI, web, network process) in % of one
// core, per process kind, and the busiest threads.
import os from 'node:os';
import path from 'node:path';
import { launchApp } from '../tests/e2e/lib/harness.mjs';
import { startRoadBackend } from '../tests/e2e/road/backend.mjs';
import { startDaemon } from '../tests/e2e/road/daemon.mjs';
import { startTray } from '../tests/e2e/road/tray.mjs';
import { STILL_STYLE, connect, signIn } from './idle_page.mjs';
import { TICK, appProcesses, busiest, median, threadTicks, ticks } from './procs.mjs';

const [build = 'build', ...rest] = process.argv.slice(2);
const seconds = Number(rest[0] ?? 30);
const rounds = Number(rest[1] ?? 4);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Resting motion plays for 30 s after the focus came; WebDriver's scripts are no input.
const PRESENCE_WAIT_MS = 32000;

const NO_CLOCK = ['document.getElementById("vpn-duration").id = "idle-parts-clock"',
  'document.getElementById("idle-parts-clock").id = "vpn-duration"'];
const NO_POLLS = [`window.__fetch = window.fetch; window.fetch = () => Promise.reject(new Error("off"));
  const h = window.webkit.messageHandlers.velmora; window.__post = h.postMessage; h.postMessage = () => Promise.reject("off")`,
'window.fetch = window.__fetch; window.webkit.messageHandlers.velmora.postMessage = window.__post'];
const every50 = (body) => [`window.__every = setInterval(() => { ${body} }, 50)`, 'clearInterval(window.__every)'];
const VARIANTS = [
  ['as is', ['', '']],
  ['no clock', NO_CLOCK],
  ['no polls', NO_POLLS],
  ['neither', [`${NO_CLOCK[0]}; ${NO_POLLS[0]}`, `${NO_CLOCK[1]}; ${NO_POLLS[1]}`]],
  ['clock x20', every50('const c = document.getElementById("vpn-duration"); c.textContent = c.textContent === "00:00:01" ? "00:00:02" : "00:00:01";')],
  ['bridge x20', every50('window.webkit.messageHandlers.velmora.postMessage({ cmd: "singbox_status", args: {} });')],
  ['fetch x20', every50('fetch("http://127.0.0.1:9090/proxies/proxy", { cache: "no-store" }).catch(() => {});')],
];

// One sample: % of one core per process kind and per thread.
async function sampleOnce(app) {
  const per = (procs) => Object.fromEntries(['ui', 'web', 'net'].map((k) => [k, procs.filter((p) => p.kind === k).reduce((s, p) => s + ticks(p.pid), 0)]));
  const p0 = per(appProcesses(app));
  const th0 = threadTicks(app);
  const t0 = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const dt = Number(process.hrtime.bigint() - t0) / 1e9;
  const p1 = per(appProcesses(app));
  const kinds = Object.fromEntries(Object.keys(p1).map((k) => [k, (p1[k] - p0[k]) / TICK / dt * 100]));
  return { all: kinds.ui + kinds.web + kinds.net, kinds, threads: busiest(th0, threadTicks(app), dt, 6), load: os.loadavg()[0] };
}
function report(label, xs) {
  const m = (f) => median(xs.map(f));
  console.log(`${label.padEnd(14)} ${m((x) => x.all).toFixed(2).padStart(6)} %  (ui ${m((x) => x.kinds.ui).toFixed(2)}, web ${m((x) => x.kinds.web).toFixed(2)}, net ${m((x) => x.kinds.net).toFixed(2)})`
    + `  [${xs.map((x) => x.all.toFixed(2)).join(' ')}]  load ${xs.map((x) => x.load.toFixed(1)).join(' ')}\n      ${xs[xs.length - 1].threads}`);
  return m((x) => x.all);
}

const backend = await startRoadBackend();
const daemon = await startDaemon();
const tray = await startTray();
const app = await launchApp({ app: path.resolve(build, 'velmora_road_app'), env: { VPN_DAEMON_SOCKET: daemon.socket } });
try {
  console.log(`the still page's parts, ${rounds} x ${seconds} s each, ${os.cpus().length} cores`);
  await app.waitFor('return document.readyState === "complete" && !!document.getElementById("login-form");', 30000);
  await app.execute('const s = document.createElement("style"); s.textContent = arguments[0]; document.head.appendChild(s); return null;', STILL_STYLE);
  await signIn(app);
  await sleep(PRESENCE_WAIT_MS);
  const disconnected = [];
  for (let r = 0; r < rounds; ++r) disconnected.push(await sampleOnce(app));
  const floor = report('disconnected', disconnected);
  await connect(app, daemon);
  await sleep(3000);
  const got = new Map(VARIANTS.map(([label]) => [label, []]));
  for (let r = 0; r < rounds; ++r) {
    for (const [label, [on, off]] of VARIANTS) {
      if (on) await app.execute(`${on}; return null;`);
      await sleep(2000);
      got.get(label).push(await sampleOnce(app));
      if (off) await app.execute(`${off}; return null;`);
    }
  }
  const med = Object.fromEntries(VARIANTS.map(([label]) => [label, report(label, got.get(label))]));
  const asIs = med['as is'];
  console.log(`connected / disconnected ${(asIs / floor).toFixed(2)}; the clock's tick ${(asIs - med['no clock']).toFixed(2)} %, the polls ${(asIs - med['no polls']).toFixed(2)} %, `
    + `the rest ${med.neither.toFixed(2)} %`);
  // % of one core at 20 a second: 10 ms / s per point, so ms per event = points / 2.
  for (const what of ['clock', 'bridge', 'fetch']) console.log(`one ${what} event: ${((med[`${what} x20`] - asIs) / 2).toFixed(2)} ms of CPU`);
} finally {
  await app.close();
  await tray.stop();
  await daemon.stop();
  await backend.stop();
}

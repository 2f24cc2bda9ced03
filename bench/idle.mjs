// Driven by bench/idle.sh (inside its own Xvfb, openbox, bus and network
// namespace). Two copies of the shipped start-up over the road page run side
// by side: "live" as shipped, "still" with every animation and transition
// switched off by an injected style. Both are brought into the same state and
// sampled over the same seconds, so load from the rest of the machine falls on
// both alike. Then the bridge round trip in the live page against the e2e
// fixture page, interleaved.
//
//   node bench/idle.mjs BUILD [seconds] [rounds]
//   node bench/idle.mjs BUILD --frames DIR   still frames (both themes, animations
//                                            paused at fixed times) to compare two builds
// Trying a change without a rebuild (the live copy only):
//   VELMORA_IDLE_LIVE_CSS=file   extra rules
//   VELMORA_IDLE_LIVE_JS=file    a script body run once in the page
//   VELMORA_IDLE_LIVE_ENV=K=V,…  environment of the live app (K= unsets K)
//   VELMORA_IDLE_OTHER_CSS=file  the second copy gets these rules on top of the shipped ones
//                                instead of the still style: two variants side by side
//   VELMORA_IDLE_OTHER_APP=path  the second copy is another build of the road app, as it is
//                                (with OTHER_CSS, those rules on top)
//   VELMORA_IDLE_ONLY=signin,dashboard,connected,settings,unfocused,noinput,hidden,minimised,bridge
//   VELMORA_IDLE_PROBE=file      on the connected dashboard, one script per line, each
//                                run in the live page and followed by 6 s of CPU per process
//   VELMORA_IDLE_THREADS=1       also the live app's busiest threads (process kind/thread name)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { launchApp } from '../tests/e2e/lib/harness.mjs';
import { startRoadBackend } from '../tests/e2e/road/backend.mjs';
import { startDaemon } from '../tests/e2e/road/daemon.mjs';
import { startTray } from '../tests/e2e/road/tray.mjs';
import { STILL_STYLE, connect, signIn } from './idle_page.mjs';
import { TICK, appProcesses, appTree, busiest, median, memory, threadTicks, ticks } from './procs.mjs';

const [build = 'build', ...rest] = process.argv.slice(2);
const only = process.env.VELMORA_IDLE_ONLY ? new Set(process.env.VELMORA_IDLE_ONLY.split(',')) : null;
const framesDir = rest[0] === '--frames' ? rest[1] : null;
const baseSeconds = Number(rest[0] && !framesDir ? rest[0] : 20);
const rounds = Number(rest[1] && !framesDir ? rest[1] : 2);
const ROAD_APP = path.resolve(build, 'velmora_road_app');
const FIXTURE_APP = path.resolve(build, 'velmora_e2e_app');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Hidden and minimised both copies sit near 1 % of a core, where 20 s
// samples of the same build spread by a third: those states are sampled longer.
const FLOOR_LONGER = 3;


// ---- processes ----
// Per process kind: CPU ticks now, memory now.
function snapshot(app) {
  const per = {};
  for (const { pid, kind } of appProcesses(app)) {
    const m = memory(pid);
    per[kind] ??= { ticks: 0, rss: 0, pss: 0 };
    per[kind].ticks += ticks(pid);
    per[kind].rss += m.rss;
    per[kind].pss += m.pss;
  }
  return per;
}
const total = (snap, key) => Object.values(snap).reduce((s, v) => s + v[key], 0);
const load = () => os.loadavg()[0].toFixed(1);
const rows = new Map();

// Samples both apps over the same seconds (`longer` times the run's), `rounds` times; CPU in % of one core.
// With `input`, the pointer moves a pixel in the live window every few seconds,
// as a person with the window does (resting motion plays only then).
async function sample(label, apps, key, { input = true, longer = 1 } = {}) {
  if (only && !only.has(key)) return null;
  const seconds = baseSeconds * longer;
  const cpu = Object.fromEntries(Object.keys(apps).map((k) => [k, { all: 0, web: 0, ui: 0 }]));
  const loads = [load()];
  for (let r = 0; r < rounds; ++r) {
    const before = Object.fromEntries(Object.entries(apps).map(([k, a]) => [k, snapshot(a)]));
    const th0 = threadTicks(apps.live);
    const t0 = process.hrtime.bigint();
    let nudge = 0;
    const mover = input ? setInterval(() => pointerIn(apps.live, 400 + (nudge++ % 2), 560), 5000) : null;
    if (input) pointerIn(apps.live, 401, 560);
    await sleep(seconds * 1000);
    clearInterval(mover);
    const dt = Number(process.hrtime.bigint() - t0) / 1e9;
    if (process.env.VELMORA_IDLE_THREADS) console.log(`    ${label}, live threads: ${busiest(th0, threadTicks(apps.live), dt)}`);
    for (const [k, a] of Object.entries(apps)) {
      const after = snapshot(a);
      const d = (kind) => ((after[kind]?.ticks ?? 0) - (before[k][kind]?.ticks ?? 0)) / TICK / dt * 100;
      cpu[k].all += (total(after, 'ticks') - total(before[k], 'ticks')) / TICK / dt * 100 / rounds;
      cpu[k].web += d('web') / rounds;
      cpu[k].ui += d('ui') / rounds;
    }
    loads.push(load());
  }
  const mem = Object.fromEntries(Object.entries(apps).map(([k, a]) => {
    const s = snapshot(a);
    return [k, { rss: total(s, 'rss') / 1024, pss: total(s, 'pss') / 1024 }];
  }));
  const row = { label, cpu, mem, loads };
  rows.set(key, row);
  const f = (x) => x.toFixed(2).padStart(7);
  const ratio = cpu.still.all > 0 ? (cpu.live.all / cpu.still.all).toFixed(2) : '-';
  console.log(`${label.padEnd(24)} live ${f(cpu.live.all)} % (web ${f(cpu.live.web)}, ui ${f(cpu.live.ui)})   still ${f(cpu.still.all)} %   ratio ${ratio}   `
    + `PSS live ${mem.live.pss.toFixed(0)} MiB still ${mem.still.pss.toFixed(0)} MiB (${(mem.live.pss / mem.still.pss).toFixed(2)})   `
    + `RSS ${mem.live.rss.toFixed(0)} / ${mem.still.rss.toFixed(0)} MiB (${(mem.live.rss / mem.still.rss).toFixed(2)})   load ${loads.join(' → ')}`);
  return row;
}

// ---- driving the page ----
async function windowOf(app) {
  const pids = new Set(appTree(app.driver.pid).map(String));
  for (let i = 0; i < 100; ++i) {
    const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Velmora Pro$'], { encoding: 'utf8' });
    for (const id of r.stdout.trim().split('\n').filter(Boolean)) {
      const p = spawnSync('xdotool', ['getwindowpid', id], { encoding: 'utf8' }).stdout.trim();
      if (pids.has(p)) return id;
    }
    await sleep(100);
  }
  throw new Error('window not found');
}
async function place(app, x) {
  app.window = await windowOf(app);
  spawnSync('xdotool', ['windowmove', app.window, String(x), '0']);
}
// The live window has the focus and the pointer moves in it (over a spot
// with no hover effect: the bottom of the main area).
function pointerIn(app, x, y) {
  spawnSync('xdotool', ['mousemove', '--window', app.window, String(x), String(y)]);
}
function focus(app) {
  spawnSync('xdotool', ['windowactivate', '--sync', app.window]);
}
// Another window to hold the focus.
let otherWindow = null;
async function focusElsewhere() {
  if (!otherWindow) {
    const child = spawn('xmessage', ['-name', 'velmora-idle-other', '-geometry', '200x80+1800+700', 'other window'], { stdio: 'ignore' });
    otherWindow = { child, id: '' };
    for (let i = 0; i < 100 && !otherWindow.id; ++i) {
      await sleep(100);
      otherWindow.id = spawnSync('xdotool', ['search', '--onlyvisible', '--classname', 'velmora-idle-other'], { encoding: 'utf8' }).stdout.trim().split('\n')[0];
    }
  }
  spawnSync('xdotool', ['windowactivate', '--sync', otherWindow.id]);
}
const addStyle = (app, css) => app.execute(`const s = document.createElement('style');
  s.textContent = arguments[0]; document.head.appendChild(s); return null;`, css);
const liveExtras = async (app) => {
  if (process.env.VELMORA_IDLE_LIVE_CSS) await addStyle(app, fs.readFileSync(process.env.VELMORA_IDLE_LIVE_CSS, 'utf8'));
  if (process.env.VELMORA_IDLE_LIVE_JS) await app.execute(fs.readFileSync(process.env.VELMORA_IDLE_LIVE_JS, 'utf8'));
};
const both = (apps, fn) => Promise.all(Object.values(apps).map(fn));
const windowOp = (app, op) => app.invoke(`plugin:window|${op}`, { label: 'main' });
// Animations whose time goes on over 1.2 s (the page holds its resting motion
// paused between the frames its timer draws).
const running = (app) => app.execute(`const before = new Map(document.getAnimations().map((a) => [a, a.currentTime]));
  return new Promise((done) => setTimeout(() => done(document.getAnimations()
    .filter((a) => before.has(a) && a.currentTime !== before.get(a)).length), 1200));`);

// In-page round trips: `r` rounds of `n` sequential calls; the page's clock
// steps in whole milliseconds, so each round's mean is one sample. Started
// from a sync script and polled: a busy page may take longer than the
// driver's script time-out.
async function roundTrips(app, cmd, n = 10, r = 5) {
  await app.execute(`window.__trips = null;
    (async () => {
      const h = window.webkit.messageHandlers.velmora;
      const means = [];
      for (let i = 0; i < ${r}; ++i) {
        const t0 = performance.now();
        for (let j = 0; j < ${n}; ++j) await h.postMessage({ cmd: ${JSON.stringify(cmd)}, args: {} });
        means.push((performance.now() - t0) / ${n});
      }
      window.__trips = means;
    })();
    return null;`);
  return app.waitFor('return window.__trips', 300000);
}

// Pauses every animation at the same moment, for frames that can be compared
// pixel for pixel between two builds.
// Transitions (a change of theme) are left to finish first.
const freeze = (app, ms) => app.execute(`for (const a of document.getAnimations()) {
  if (a.animationName) { a.pause(); a.currentTime = ${ms}; } } return null;`);

async function frames(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const app = await launchApp({ app: ROAD_APP, env: { VPN_DAEMON_SOCKET: daemon.socket } });
  try {
    await app.waitFor('return document.readyState === "complete" && !!document.getElementById("login-form");', 30000);
    await liveExtras(app);
    await place(app, 0);
    // Fonts come from outside and are blocked here; the fallback face is the same in both builds.
    const shoot = async (name) => {
      for (const theme of ['dark', 'light']) {
        await app.execute(`document.documentElement.setAttribute('data-theme', '${theme}'); return null;`);
        await sleep(1000);
        for (const ms of [0, 2000, 9000]) {
          await freeze(app, ms);
          await sleep(700);
          await app.screenshot(path.join(dir, `${name}-${theme}-${ms}.png`));
        }
      }
    };
    await sleep(1500);
    await shoot('signin');
    await app.execute('for (const a of document.getAnimations()) a.play(); return null;');
    await signIn(app);
    await sleep(1500);
    await shoot('dashboard');
    await app.execute('for (const a of document.getAnimations()) a.play(); return null;');
    await connect(app, daemon);
    await app.waitFor('return document.getElementById("vpn-upload")?.textContent === "2.0 KB/s";', 10000);
    await sleep(1500);
    await shoot('connected');
  } finally {
    await app.close();
  }
}


// One instance runs per session bus: the second copy (and the fixture app)
// get a bus and a tray watcher of their own.
function sessionBus() {
  const [address, pid] = spawnSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'],
    { encoding: 'utf8' }).stdout.trim().split('\n');
  return { address, stop: () => { try { process.kill(Number(pid)); } catch { /* gone */ } } };
}
const otherBus = sessionBus();
const otherEnv = { DBUS_SESSION_BUS_ADDRESS: otherBus.address };
const backend = await startRoadBackend();
const daemon = await startDaemon();
const tray = await startTray();
const otherTray = await startTray({ env: { ...process.env, ...otherEnv } });
try {
  if (framesDir) {
    await frames(framesDir);
  } else {
    console.log(`idle cost, all processes of each app, ${rounds} × ${baseSeconds} s per state (hidden and minimised × ${FLOOR_LONGER}), ${os.cpus().length} cores`);
    const apps = {};
    // `K=` unsets K (spawn leaves out undefined values).
    const liveEnv = Object.fromEntries((process.env.VELMORA_IDLE_LIVE_ENV || '').split(',').filter(Boolean)
      .map((kv) => { const [k, ...v] = kv.split('='); return [k, v.join('=') || undefined]; }));
    const otherApp = process.env.VELMORA_IDLE_OTHER_APP ? path.resolve(process.env.VELMORA_IDLE_OTHER_APP) : ROAD_APP;
    for (const k of ['live', 'still']) apps[k] = await launchApp({ app: k === 'live' ? ROAD_APP : otherApp, env: { VPN_DAEMON_SOCKET: daemon.socket, ...(k === 'live' ? liveEnv : otherEnv) } });
    await both(apps, (a) => a.waitFor('return document.readyState === "complete" && !!document.getElementById("login-form");', 30000));
    const otherStyle = process.env.VELMORA_IDLE_OTHER_CSS ? fs.readFileSync(process.env.VELMORA_IDLE_OTHER_CSS, 'utf8')
      : process.env.VELMORA_IDLE_OTHER_APP ? null : STILL_STYLE;
    if (otherStyle) await addStyle(apps.still, otherStyle);
    await liveExtras(apps.live);
    await place(apps.live, 0);
    await place(apps.still, 1040);
    focus(apps.live);
    await sleep(3000);
    await sample('sign-in', apps, 'signin');
    await both(apps, signIn);
    await sleep(3000);
    await sample('dashboard, disconnected', apps, 'dashboard');
    await both(apps, (a) => connect(a, daemon));
    await sleep(3000);
    await sample('dashboard, connected', apps, 'connected');
    await both(apps, (a) => a.execute('window.switchPage("settings"); return null;'));
    await sleep(2000);
    await sample('settings, connected', apps, 'settings');
    await both(apps, (a) => a.execute('window.switchPage("dashboard"); return null;'));
    pointerIn(apps.live, 400, 560);
    console.log(`moving animations, live window shown: ${await running(apps.live)}`);
    if (process.env.VELMORA_IDLE_PROBE) await probe(apps.live, process.env.VELMORA_IDLE_PROBE);
    const want = (k) => !only || only.has(k);
    if (want('unfocused')) {
      await focusElsewhere();
      await sleep(2000);
      console.log(`moving animations, another window focused: ${await running(apps.live)}`);
      await sample('connected, unfocused', apps, 'unfocused', { input: false });
    }
    if (want('noinput')) {
      focus(apps.live);
      await sleep(32000);
      console.log(`moving animations, no input for 30 s: ${await running(apps.live)}, focused ${await apps.live.execute('return document.hasFocus()')}`);
      await sample('connected, no input 30 s', apps, 'noinput', { input: false });
    }
    if (want('hidden') || want('minimised')) {
      await both(apps, (a) => windowOp(a, 'hide'));
      await sleep(2000);
      console.log(`moving animations, live window hidden: ${await running(apps.live)}, visibility ${await apps.live.execute('return document.visibilityState')}`);
      await sample('hidden, connected', apps, 'hidden', { input: false, longer: FLOOR_LONGER });
      await both(apps, (a) => windowOp(a, 'show'));
      await sleep(2000);
      await both(apps, (a) => windowOp(a, 'minimize'));
      await sleep(2000);
      console.log(`moving animations, live window minimised: ${await running(apps.live)}, visibility ${await apps.live.execute('return document.visibilityState')}`);
      await sample('minimised, connected', apps, 'minimised', { input: false, longer: FLOOR_LONGER });
      for (const a of Object.values(apps)) spawnSync('xdotool', ['windowactivate', a.window]);
      await sleep(2000);
      console.log(`moving animations, live window restored: ${await running(apps.live)}, visibility ${await apps.live.execute('return document.visibilityState')}`);
    }

    // The still page against itself: what being connected costs when nothing moves.
    const stillRatio = (a, b) => (rows.has(a) && rows.has(b)
      ? `${(rows.get(a).cpu.still.all / rows.get(b).cpu.still.all).toFixed(2)} (${rows.get(a).cpu.still.all.toFixed(2)} / ${rows.get(b).cpu.still.all.toFixed(2)} %)` : '-');
    console.log(`still page, connected / disconnected dashboard: ${stillRatio('connected', 'dashboard')}`);
    console.log(`still page, connected unfocused / disconnected dashboard: ${stillRatio('unfocused', 'dashboard')}`);
    otherWindow?.child.kill('SIGTERM');
    focus(apps.live);
    pointerIn(apps.live, 400, 560);
    await apps.still.close();
    if (want('bridge')) await bridge(apps.live);
    await apps.live.close();
  }
} finally {
  await tray.stop();
  await otherTray.stop();
  otherBus.stop();
  await daemon.stop();
  await backend.stop();
}

// The live page (shown, connected, dashboard) against the fixture page.
async function bridge(live) {
  const fixture = await launchApp({ app: FIXTURE_APP, env: { VPN_DAEMON_SOCKET: daemon.socket, ...otherEnv } });
  await fixture.waitFor('return document.readyState === "complete"', 30000);
  await place(fixture, 1040);
  await sleep(2000);
  const trips = { live: {}, fixture: {} };
  for (const cmd of ['vpn_status', 'singbox_binary_path']) {
    for (let i = 0; i < 3; ++i) {
      for (const [k, a] of i % 2 ? [['fixture', fixture], ['live', live]] : [['live', live], ['fixture', fixture]]) {
        (trips[k][cmd] ??= []).push(...await roundTrips(a, cmd));
      }
    }
    const l = median(trips.live[cmd]);
    const fx = median(trips.fixture[cmd]);
    console.log(`bridge ${cmd.padEnd(20)} live page ${l.toFixed(2)} ms   fixture page ${fx.toFixed(2)} ms   ratio ${(l / fx).toFixed(2)}   load ${load()}`);
  }
  await fixture.close();
}

// CPU per process kind of the live app after each probe script.
async function probe(app, file) {
  const cost = async (what) => {
    const t0 = snapshot(app);
    const th0 = threadTicks(app);
    await sleep(6000);
    const t1 = snapshot(app);
    const pct = Object.fromEntries(Object.keys(t1).map((k) => [k, ((t1[k].ticks - (t0[k]?.ticks ?? 0)) / 6).toFixed(1)]));
    console.log(`${JSON.stringify(pct)}  ${what.slice(0, 120)}`);
    if (process.env.VELMORA_IDLE_THREADS) console.log(`    threads: ${busiest(th0, threadTicks(app), 6)}`);
    // WEBKIT_SHOW_FPS=1 in VELMORA_IDLE_LIVE_ENV: the compositor's own frame rate.
    const fps = app.stderr().split('\n').filter((l) => /fps/i.test(l)).slice(-1)[0];
    if (fps) console.log(`    ${fps.trim()}`);
  };
  console.log(JSON.stringify(await app.execute(`return document.getAnimations().map((a) => [a.animationName, a.playState,
    a.effect.target?.id || a.effect.target?.className, a.effect.pseudoElement])`)));
  await cost('as is');
  for (const step of fs.readFileSync(file, 'utf8').split('\n').filter((x) => x.trim())) {
    await app.execute(`${step}; return null;`);
    await sleep(1000);
    await cost(step);
  }
}

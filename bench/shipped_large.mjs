// Driven by bench/shipped_large.sh (inside its own Xvfb and session bus). A
// 10 MiB `native_http_request` answer in the shipped start-up over the road
// page (the shipped page built for the loopback backend), against curl on the
// same URL, in one run: through the host script alone and through the page's
// own invoke (its core module), with the page's resting motion playing (the
// window focused, the pointer moving) and with every animation switched off.
// Each call is timed in the page until it has the value; the UI thread's
// longest stretch comes from its run time in /proc (sampled every
// millisecond by a small Python helper).
//
//   node bench/shipped_large.mjs BUILD [rounds]
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { execFile, spawn } from 'node:child_process';
import { launchApp, mainWindow, startWindowManager, xdotool } from '../tests/e2e/lib/harness.mjs';
import { startTray } from '../tests/e2e/road/tray.mjs';
import { startRoadBackend } from '../tests/e2e/road/backend.mjs';
import { STILL_STYLE, signIn } from './idle_page.mjs';

const [build = 'build', roundsArg = '5'] = process.argv.slice(2);
const rounds = Number(roundsArg);
const ROAD_APP = path.resolve(build, 'velmora_road_app');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

const body = Buffer.alloc(10 * 1024 * 1024, 'a');
const server = http.createServer((req, res) => {
  res.setHeader('content-type', 'text/plain');
  res.end(body);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${server.address().port}/fill`;

// Not spawnSync: the server answering curl is this process's own.
const curl = () => new Promise((resolve, reject) => {
  execFile('curl', ['-s', '--noproxy', '*', '-o', '/dev/null', '-w', '%{time_total}', url],
    (e, out) => (e ? reject(e) : resolve(Number(out) * 1000)));
});

// The UI thread's longest stretch (ms) since the last question: samples in
// which it ran at least 90 % of the time that passed.
function uiSampler(pid) {
  const py = `
import sys, time, threading
path = "/proc/${pid}/task/${pid}/schedstat"
longest = 0.0
lock = threading.Lock()
def run():
    global longest
    read = lambda: int(open(path).read().split()[0])
    t0, r0, stretch = time.monotonic(), read(), 0.0
    while True:
        time.sleep(0.001)
        t, r = time.monotonic(), read()
        wall = (t - t0) * 1e9
        if r - r0 >= wall * 0.9:
            stretch += wall
            with lock:
                longest = max(longest, stretch / 1e6)
        else:
            stretch = 0.0
        t0, r0 = t, r
threading.Thread(target=run, daemon=True).start()
while sys.stdin.readline():
    with lock:
        print(f"{longest:.1f}", flush=True)
        longest = 0.0
`;
  const child = spawn('python3', ['-u', '-c', py], { stdio: ['pipe', 'pipe', 'inherit'] });
  let waiting = null;
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => { if (waiting) { waiting(Number(d.trim())); waiting = null; } });
  return {
    take: () => new Promise((r) => { waiting = r; child.stdin.write('\n'); }),
    stop: () => child.kill(),
  };
}

// The app builds its tray at start: a tray host takes it.
// The backend at its fixed loopback address (hence the network namespace of
// bench/shipped_large.sh): the page signs in and shows its dashboard.
const backend = await startRoadBackend();
const tray = await startTray();
// A window manager, so that the window gets the focus the motion waits for.
const wm = await startWindowManager();
const app = await launchApp({ app: ROAD_APP });

let mover;
let sampler;
try {
  await app.waitFor('return document.readyState === "complete"');
  await signIn(app);
  await sleep(3000);
  const win = mainWindow('Velmora Pro').id;
  // Someone with the window: focus and the pointer moving keep the motion playing.
  let x = 0;
  mover = setInterval(() => {
    try {
      xdotool('windowfocus', win);
      xdotool('mousemove', '--window', win, 200 + (x++ % 40) * 5, 300);
    } catch { /* the window may be busy */ }
  }, 1000);
  sampler = uiSampler(app.pid());
  // The page's core module, as its build named it.
  const coreFile = fs.readdirSync(path.resolve(build, 'road-page/assets')).find((n) => /^core-.*\.js$/.test(n));
  if (!coreFile) throw new Error('no core module in the road page');
  const core = `/assets/${coreFile}`;
  const input = { method: 'GET', url, headers: null, body: null, timeout_ms: null };
  const ways = {
    'host script': `const t = performance.now();
      const r = await window.webkit.messageHandlers.velmora.postMessage({ cmd: 'native_http_request', args: { input: arguments[0] } });
      const e = typeof r === 'string' ? JSON.parse(r) : r;
      return [performance.now() - t, e.value.body.length];`,
    'page invoke': `const core = await import(arguments[1]);
      const t = performance.now();
      const v = await core.invoke('native_http_request', { input: arguments[0] });
      return [performance.now() - t, v.body.length];`,
  };
  const results = [];
  for (const motion of ['playing', 'off']) {
    if (motion === 'off') {
      await app.execute(`const s = document.createElement('style'); s.textContent = arguments[0]; document.head.append(s); return null`, STILL_STYLE);
      await sleep(1000);
    }
    for (const [way, script] of Object.entries(ways)) {
      await app.executeAsync(script, input, core);  // warm-up
      const times = [];
      const curls = [];
      let stretch = 0;
      let chars = 0;
      await sampler.take();
      for (let r = 0; r < rounds; ++r) {
        curls.push(await curl());
        const [ms, n] = await app.executeAsync(script, input, core);
        times.push(ms);
        chars = n;
        await sleep(300);
      }
      stretch = await sampler.take();
      // The motion seeks its animations itself: moving ones change their time.
      const running = await app.executeAsync(`const at = () => document.getAnimations().map((a) => a.currentTime);
        const a = at();
        await new Promise((r) => setTimeout(r, 500));
        const b = at();
        return b.filter((t, i) => t !== a[i]).length;`);
      results.push({ motion, way, chars, app: median(times), curl: median(curls), stretch, running });
    }
  }
  console.log(`load average: ${(await import('node:os')).loadavg().map((l) => l.toFixed(1)).join(' ')} (at the end)`);
  console.log('| motion (animations moving) | way | answer chars | app, median | curl, median | app / curl | UI thread\'s longest stretch |');
  console.log('|---|---|---|---|---|---|---|');
  for (const r of results) {
    console.log(`| ${r.motion} (${r.running}) | ${r.way} | ${r.chars.toLocaleString('en')} | ${r.app.toFixed(0)} ms | ${r.curl.toFixed(1)} ms | `
      + `${(r.app / r.curl).toFixed(1)} | ${r.stretch.toFixed(0)} ms |`);
  }
} finally {
  clearInterval(mover);
  sampler?.stop();
  await app.close();
  await tray.stop?.();
  await wm();
  await backend.stop?.();
  server.close();
}

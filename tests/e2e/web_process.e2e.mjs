// The window outlives its web process: killed (as the out-of-memory killer
// or a crash inside WebKit would end it), the page is loaded again and its
// bridge answers; killed again and again, the window shows a page of its own
// that offers a reload instead of a loop.
//
// WebDriver's session ends with the web process it drove, so the fixture
// page reports each load itself: one bridge round trip, then a link naming
// the load handed to the opener, which the xdg-open shim records.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { grabScreen, launchApp, mainWindow, processTree, repoRoot, xdotool } from './lib/harness.mjs';

const APP = process.env.VELMORA_E2E_APP;
assert.ok(APP, 'VELMORA_E2E_APP must name the test app');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const shot = (name) => path.join(repoRoot(), 'artifacts', name);

// The app's web process (the page's renderer), or null.
function webProcess(app) {
  return processTree(app.pid()).find((p) => {
    try { return fs.readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces'); } catch { return false; }
  }) ?? null;
}

async function killWebProcess(app) {
  const pid = webProcess(app);
  assert.ok(pid, 'the app has a web process');
  process.kill(Number(pid), 'SIGKILL');
  return pid;
}

// The page's loads whose bridge answered, in order.
const loads = (app) => app.shims.calls().filter((c) => c.name === 'xdg-open').map((c) => {
  const u = new URL(c.argv[0]);
  assert.equal(u.searchParams.get('info'), 'ok', `get_system_info answered the page: ${c.argv[0]}`);
  return u.searchParams.get('load');
});

async function waitLoads(app, n, ms = 20000) {
  const start = Date.now();
  while (loads(app).length < n) {
    if (Date.now() - start > ms) {
      throw new Error(`${loads(app).length} answered loads after ${ms} ms, not ${n}\n${app.stderr()}`);
    }
    await sleep(100);
  }
  return Date.now() - start;
}

const logged = (app, what) => app.stderr().split('\n').filter((l) => l.includes(what)).length;

// What the window shows in its middle, as the screen has it, once it is
// `want` (a busy machine paints late) or `ms` have passed.
async function middlePixel(name, want, ms = 10000) {
  const w = mainWindow('Velmora Pro');
  assert.ok(w, 'the window is visible');
  let seen;
  for (const start = Date.now(); Date.now() - start < ms; await sleep(250)) {
    seen = grabScreen(shot(name)).pixel(w.x + Math.floor(w.width / 2), w.y + Math.floor(w.height / 4));
    if (seen.every((v, i) => v === want[i])) break;
  }
  return seen;
}
const FIXTURE_GREEN = [0x2f, 0x6b, 0x3a];
const CRASH_PAGE = [0x0f, 0x10, 0x20];

async function launch() {
  const app = await launchApp({ app: APP });
  await waitLoads(app, 1);
  return app;
}

// The WebDriver session is gone with the first web process: the app ends by
// its termination signal instead, which runs its own clean-up.
async function end(app) {
  process.kill(app.pid(), 'SIGTERM');
  const st = await app.waitStatus(20000);
  await app.close();
  return st;
}

describe('a dying web process', { timeout: 240000 }, () => {
  let app;
  before(async () => { app = await launch(); });
  after(async () => { if (app) await end(app); });

  test('a message nested 30,000 levels deep is refused or recovered from, never a dead window', async () => {
    // Posted from a timer: the web process may die inside postMessage (as
    // WebKit 2.50's does, in its serialiser, for arrays nested so deep).
    try {
      await app.execute(`setTimeout(() => {
        let deep = [];
        for (let i = 0; i < 30000; i += 1) deep = [deep];
        window.deepAnswer = 'waiting';
        try {
          window.webkit.messageHandlers.velmora.postMessage({ cmd: 'get_system_info', args: { deep } }).then(
            (v) => { window.deepAnswer = String(v); }, (e) => { window.deepAnswer = 'rejected: ' + String(e); });
        } catch (e) {
          window.deepAnswer = 'threw: ' + String(e);
        }
      }, 0); return true;`);
    } catch { /* the process died before the script's answer came back */ }
    // Refused: the same page settles the call. Recovered: a new load answers.
    let outcome = null;
    for (let t = 0; t < 30000 && !outcome; t += 200) {
      await sleep(200);
      if (loads(app).length > 1) outcome = 'recovered';
      else {
        try {
          const v = await app.execute('return window.deepAnswer === "waiting" ? null : window.deepAnswer');
          if (v) outcome = `refused: ${v}`;
        } catch { /* the session went with the process */ }
      }
    }
    assert.ok(outcome, `neither refused nor recovered\n${app.stderr()}`);
    console.log(`# the deep message: ${outcome.slice(0, 200)}`);
    if (outcome === 'recovered') assert.equal(logged(app, 'the web process crashed; loading the page again'), 1);
    assert.equal(app.status(), null, 'the app still runs');
  });

  test('killed: the page is back and answering within seconds, the app alive', async () => {
    const appPid = app.pid();
    const before = loads(app).length;
    const reloads = logged(app, 'loading the page again');
    const dead = await killWebProcess(app);
    const took = await waitLoads(app, before + 1);
    assert.ok(took < 15000, `the page answered again after ${took} ms`);
    const all = loads(app);
    assert.equal(new Set(all).size, all.length, 'each load is a fresh document');
    assert.notEqual(webProcess(app), dead);
    assert.equal(app.pid(), appPid);
    assert.equal(app.status(), null, 'the app still runs');
    assert.equal(logged(app, 'window main: the web process crashed; loading the page again'), reloads + 1, app.stderr());
    // The page is drawn again, and nothing of the exit clean-up ran.
    assert.deepEqual(await middlePixel('e2e-web-process-reloaded.png', FIXTURE_GREEN), FIXTURE_GREEN);
    assert.deepEqual(app.shims.calls().map((c) => c.name).filter((n) => n !== 'xdg-open' && n !== 'hostname'), []);
  });
});

describe('a web process that dies again and again', { timeout: 240000 }, () => {
  let app;
  before(async () => { app = await launch(); });
  after(async () => { if (app) await end(app); });

  test('the third death within a minute shows the crash page, whose button brings the page back', async () => {
    await killWebProcess(app);
    await waitLoads(app, 2);
    await killWebProcess(app);
    await waitLoads(app, 3);
    await killWebProcess(app);
    for (let t = 0; t < 15000 && !logged(app, 'showing the crash page'); t += 100) await sleep(100);
    assert.equal(logged(app, 'window main: the web process crashed again and again; showing the crash page'), 1,
      app.stderr());
    // It stays: no reload loop behind it.
    await sleep(3000);
    assert.equal(loads(app).length, 3);
    assert.equal(logged(app, 'loading the page again'), 2);
    assert.deepEqual(await middlePixel('e2e-crash-page.png', CRASH_PAGE), CRASH_PAGE);
    // Its one button has the focus: Enter loads the page again.
    const w = mainWindow('Velmora Pro');
    xdotool('windowfocus', '--sync', w.id);
    xdotool('key', 'Return');
    await waitLoads(app, 4);
    assert.deepEqual(await middlePixel('e2e-crash-page-reloaded.png', FIXTURE_GREEN), FIXTURE_GREEN);
    assert.equal(app.status(), null, 'the app still runs');
  });
});

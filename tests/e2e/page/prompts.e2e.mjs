// The app's own dialogs keep the page drawn behind them: the administrator's
// Add User asks three prompts in a row (nickname, e-mail, password), and
// behind the second and third the window once showed solid grey. Drawing
// without compositing, WebKit lets go of its copy of the page 10 s after the
// window stopped being the active one, and the web process, held in the
// page's prompt(), cannot draw another until the last prompt is answered; the
// window then shows its bare background. So, under a real window manager
// (openbox) on the demo walk's 1600x1000 screen, the first prompt stays up
// for 13 s, the others for 3 s; behind the second and the third the window
// shows what it showed behind the first.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';

import { launchApp, mainWindow, repoRoot, startWindowManager, visibleWindows, windowGeometry, xdotool } from '../lib/harness.mjs';
import { DEMO_ACCOUNTS, DEMO_ORIGINS } from '../../fakes/backend/demo-api.mjs';

const APP = process.env.VELMORA_ROAD_APP;
assert.ok(APP, 'VELMORA_ROAD_APP must name the road app');
const LISTEN = process.env.VELMORA_ROAD_BACKEND || '127.0.0.8:18788';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ARTIFACTS = path.join(repoRoot(), 'artifacts');

// The screen's pixels: {width, at(x, y) -> [r, g, b]}.
function screen(file) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const r = spawnSync('import', ['-window', 'root', file], { encoding: 'utf8', timeout: 20000 });
  assert.equal(r.status, 0, `import: ${r.stderr}`);
  const size = spawnSync('identify', ['-format', '%w %h', file], { encoding: 'utf8' }).stdout.split(' ').map(Number);
  const raw = spawnSync('convert', [file, '-depth', '8', 'rgb:-'], { maxBuffer: 64 << 20 }).stdout;
  return { width: size[0], at: (x, y) => [...raw.subarray((y * size[0] + x) * 3, (y * size[0] + x) * 3 + 3)] };
}

describe('chained prompts', { timeout: 180000 }, () => {
  let backend;
  let stopWm;
  let app;
  let dir;  // the backend's configuration, ours alone (mkdtemp: 0700)
  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-prompts-'));
    const config = path.join(dir, 'backend.json');
    fs.writeFileSync(config, JSON.stringify({ listeners: { api: LISTEN }, origins: DEMO_ORIGINS,
      endpointModules: [path.join(repoRoot(), 'tests/fakes/backend/demo-api.mjs')] }));
    backend = spawn(process.execPath, [path.join(repoRoot(), 'tests/fakes/backend/server.mjs'), '--config', config,
      '--max-seconds', '600'], { stdio: ['pipe', 'pipe', 'inherit'] });
    await new Promise((resolve, reject) => {
      backend.stdout.once('data', resolve);
      backend.once('exit', (c) => reject(new Error(`the backend ended (${c})`)));
    });
    stopWm = await startWindowManager();
    app = await launchApp({ app: APP });
  });
  after(async () => {
    if (app) await app.close();
    if (stopWm) await stopWm();
    backend?.kill();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  it("keeps the admin page drawn behind the second and third of Add User's prompts", async () => {
    await app.waitFor('return !!document.getElementById("login-form") && getComputedStyle(document.getElementById("login-screen")).display !== "none";', 30000);
    await app.execute(`document.getElementById('login-email').value = arguments[0];
      document.getElementById('login-password').value = arguments[1];
      document.getElementById('login-btn').click();`, DEMO_ACCOUNTS.admin.email, DEMO_ACCOUNTS.admin.password);
    await app.waitFor('return getComputedStyle(document.getElementById("app")).display !== "none";', 30000);
    await app.execute(`document.querySelector('.nav-item[data-page="admin"]').click();`);
    await app.waitFor(`return document.getElementById('page-admin')?.classList.contains('active');`, 15000);
    await sleep(1500);
    const w = mainWindow('Velmora Pro');
    // The dashboard's quick action, as a user takes it: to the users page, then Add User.
    await app.execute(`setTimeout(() => document.getElementById('admin-qa-add-user').click(), 50);`);

    // Past the 10 s after which WebKit lets go of what it drew.
    const HOLD_MS = [13000, 3000, 3000];
    const shots = [];
    const dialogs = [];
    for (const [i, typed] of ['Nick', 'nick@example.test', 'secret-1'].entries()) {
      let ids = [];
      for (let t = 0; t < 100 && !ids.length; t += 1) {
        ids = visibleWindows('Velmora Pro').filter((id) => id !== w.id);
        if (!ids.length) await sleep(100);
      }
      assert.equal(ids.length, 1, `prompt ${i + 1} is up`);
      dialogs.push(windowGeometry(ids[0]));
      await sleep(HOLD_MS[i]);
      shots.push(screen(path.join(ARTIFACTS, `e2e-prompt-${i + 1}-of-3.png`)));
      xdotool('windowactivate', '--sync', ids[0]);
      xdotool('type', typed);
      xdotool('key', 'Return');
      for (let t = 0; t < 50 && visibleWindows('Velmora Pro').includes(ids[0]); t += 1) await sleep(100);
    }
    await app.waitFor(`return document.getElementById('admin-user-list')?.textContent.includes('nick@example.test');`, 15000);

    // Points of the window outside every dialog (and its frame), every 40 px.
    const points = [];
    const m = 40;
    for (let y = w.y + 20; y < w.y + w.height - 5; y += 40) {
      for (let x = w.x + 20; x < w.x + w.width - 5; x += 40) {
        const inDialog = dialogs.some((d) => x >= d.x - m && x < d.x + d.width + m && y >= d.y - m && y < d.y + d.height + m);
        if (!inDialog) points.push([x, y]);
      }
    }
    const [first, ...later] = shots;
    const colours = new Set(points.map(([x, y]) => first.at(x, y).join(',')));
    assert.ok(colours.size > 10, `behind the first prompt the page is drawn (${colours.size} colours)`);
    const close = (a, b) => a.every((v, k) => Math.abs(v - b[k]) <= 16);
    for (const [k, shot] of later.entries()) {
      const same = points.filter(([x, y]) => close(first.at(x, y), shot.at(x, y))).length;
      assert.ok(same >= points.length * 0.95,
        `behind prompt ${k + 2} ${same} of ${points.length} points show what they showed behind the first`);
    }
  });
});

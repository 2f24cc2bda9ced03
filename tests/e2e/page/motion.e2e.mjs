// Resting motion in the real window under openbox, with the page signed in
// and connected through the fake daemon: it moves while someone is with the
// window (focus and input), rests on its resting frame when another window
// has the focus or after 30 s without input, and moves on from there; with
// GTK's animations off (prefers-reduced-motion) it never moves while the
// connecting state's spinner still turns.
//
// Needs a display and a session bus (scripts/with-display.sh).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { launchApp, repoRoot } from '../lib/harness.mjs';
import { startRoadBackend, ROAD } from '../road/backend.mjs';
import { startDaemon } from '../road/daemon.mjs';

const APP = process.env.VELMORA_ROAD_APP;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const xdo = (...args) => spawnSync('xdotool', args, { encoding: 'utf8' }).stdout.trim();

const connectedStatus = {
  state: 3, activeProtocol: 2, serverIp: ROAD.currentAddress, assignedIp: '10.66.0.2', connectedSince: '2026-01-01T00:00:00Z',
  traffic: { bytesSent: '4096', bytesReceived: '8192', uploadSpeed: '2048', downloadSpeed: '4096' },
};

async function until(pred, ms = 8000) {
  for (let t = 0; t < ms; t += 100) {
    if (await pred()) return true;
    await sleep(100);
  }
  return false;
}

// Names of the animations whose time goes on over 1.2 s (resting motion is
// held paused between the frames of the page's timer). One still in its
// start delay draws nothing yet (the rings round the orb start 1.3 and 2.6 s
// late) and is left out.
const moving = (app) => app.execute(`const before = new Map(document.getAnimations()
    .filter((a) => a.currentTime >= (a.effect.getTiming().delay || 0)).map((a) => [a, a.currentTime]));
  return new Promise((done) => setTimeout(() => done(document.getAnimations()
    .filter((a) => before.has(a) && a.currentTime !== before.get(a)).map((a) => a.animationName)), 1200));`);

// The orb's float: its time, and where in its cycle it is (0 at a cycle's start).
const orbFloat = (app) => app.execute(`const a = document.getElementById('vpn-orb').getAnimations()
    .find((x) => x.animationName === 'orbFloat');
  const t = a.effect.getTiming();
  return { time: a.currentTime, phase: (a.currentTime - t.delay) % t.duration,
    transform: getComputedStyle(document.getElementById('vpn-orb')).transform };`);

async function windowOf(app) {
  for (let i = 0; i < 100; ++i) {
    const pids = new Set();
    const kids = spawnSync('pgrep', ['-P', String(app.driver.pid)], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean);
    for (const k of kids) {
      pids.add(k);
      for (const g of spawnSync('pgrep', ['-P', k], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean)) pids.add(g);
    }
    for (const id of xdo('search', '--onlyvisible', '--name', '^Velmora Pro$').split('\n').filter(Boolean)) {
      if (pids.has(xdo('getwindowpid', id))) return id;
    }
    await sleep(100);
  }
  throw new Error('window not found');
}

// The app's web process (the page's renderer).
function webProcess(app) {
  const below = (pid) => spawnSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean);
  const seen = [];
  const walk = (pid) => { for (const c of below(pid)) { seen.push(c); walk(c); } };
  walk(app.driver.pid);
  return seen.find((p) => { try { return fs.readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces'); } catch { return false; } });
}

// The bytes of each update bitmap the web process hands over over `ms`: one
// shared-memory bitmap per frame, the size of the frame's dirty bounds.
function updateBitmaps(pid, ms) {
  const r = spawnSync('timeout', ['-s', 'INT', String(ms / 1000), 'strace', '-f', '-qq', '-e', 'trace=ftruncate', '-p', pid],
    { encoding: 'utf8' });
  return [...r.stderr.matchAll(/ftruncate\(\d+, (\d+)\)/g)].map((m) => Number(m[1])).filter((n) => n > 0);
}

async function signInAndConnect(app, daemon, { connect = true } = {}) {
  await app.waitFor('return document.readyState === "complete" && !!document.getElementById("login-form");', 30000);
  await app.execute(`
    document.getElementById('login-email').value = ${JSON.stringify(ROAD.email)};
    document.getElementById('login-password').value = ${JSON.stringify(ROAD.password)};
    document.getElementById('login-btn').click();`);
  await app.waitFor('return getComputedStyle(document.getElementById("app")).display !== "none";', 30000);
  await app.execute('window.switchPage("servers");');
  await app.waitFor(`return !!document.querySelector('.server-card[data-server-id="${ROAD.vless.id}"]');`, 30000);
  await app.execute(`document.querySelector('.server-card[data-server-id="${ROAD.vless.id}"]').click();`);
  await app.waitFor(`return document.getElementById('vpn-selected-name')?.textContent === ${JSON.stringify(ROAD.vless.name)};`, 15000);
  await app.execute('window.switchPage("dashboard");');
  if (!connect) return;
  daemon.script({ ConnectTunnel: [{ reply: { success: true, state: 3 } }], GetStatus: [{ reply: connectedStatus }] });
  await app.execute('document.getElementById("vpn-orb").click();');
  await app.waitFor('return document.getElementById("vpn-orb").classList.contains("connected");', 30000);
}

describe('resting motion in the real window', () => {
  let backend;
  let daemon;
  let wm;
  let other;
  before(async () => {
    wm = spawn('openbox', [], { stdio: 'ignore' });
    await sleep(1500);
    assert.equal(wm.exitCode, null, 'openbox runs');
    backend = await startRoadBackend();
    daemon = await startDaemon();
  });
  after(async () => {
    other?.kill('SIGTERM');
    await daemon?.stop();
    await backend?.stop();
    wm?.kill('SIGTERM');
  });

  // Another X window to give the focus to.
  async function otherWindow() {
    if (!other) {
      other = spawn('xmessage', ['-name', 'velmora-other', '-geometry', '200x80+1000+10', 'other window'], { stdio: 'ignore' });
      other.on('error', () => {});
    }
    let id = '';
    assert.ok(await until(() => { id = xdo('search', '--onlyvisible', '--classname', 'velmora-other').split('\n')[0]; return !!id; }));
    return id;
  }

  // Each test's app ends with its test: one instance runs per session bus, so a
  // launch while the last one still runs would only bring that one forward.
  it('moves with focus and input; rests on its frame when another window has the focus, and moves on from it', async (t) => {
    const app = await launchApp({ app: APP, env: { VPN_DAEMON_SOCKET: daemon.socket } });
    t.after(() => app.close());
    await signInAndConnect(app, daemon);
    const win = await windowOf(app);
    xdo('windowactivate', '--sync', win);
    xdo('mousemove', '--window', win, '300', '300');
    assert.ok(await until(async () => (await moving(app)).includes('orbFloat')), 'the orb floats while someone is there');
    assert.ok((await moving(app)).length >= 3, JSON.stringify(await moving(app)));
    assert.equal(await app.execute('return document.hasFocus()'), true);

    const away = await otherWindow();
    xdo('windowactivate', '--sync', away);
    await sleep(1000);
    assert.equal(await app.execute('return document.hasFocus()'), false);
    assert.deepEqual(await moving(app), [], 'nothing moves a second after the focus went');
    const rest = await orbFloat(app);
    assert.equal(rest.phase, 0, JSON.stringify(rest));
    assert.match(rest.transform, /^(none|matrix\(1, 0, 0, 1, 0, 0\))$/, 'the orb at its resting size');
    // Every resting animation of the page is at a cycle's start.
    const off = await app.execute(`return document.getAnimations().filter((a) => a.effect.getTiming().iterations === Infinity
      && a.playState === 'paused').map((a) => { const t = a.effect.getTiming();
        return [a.animationName, Math.max(0, a.currentTime - t.delay) % t.duration]; }).filter(([, p]) => p !== 0)`);
    assert.deepEqual(off, []);

    // At rest only the clock's text changes each second (and the figures
    // every 3 s): its frame repaints the clock's box, not the panel's band.
    const clockBox = await app.execute(`const r = document.querySelector('.vpn-clock-box').getBoundingClientRect();
      return [Math.ceil(r.width), Math.ceil(r.height)];`);
    const panel = await app.execute(`const r = document.getElementById('vpn-status-panel').getBoundingClientRect();
      return [Math.ceil(r.width), Math.ceil(r.height)];`);
    const bitmaps = updateBitmaps(webProcess(app), 4500).sort((a, b) => a - b);
    const clockBytes = (clockBox[0] + 16) * (clockBox[1] + 2) * 4;
    assert.ok(bitmaps.length >= 3, `frames at rest: ${bitmaps}`);
    assert.ok(bitmaps[Math.floor(bitmaps.length / 2)] <= clockBytes, `a clock tick's bitmap ${bitmaps} within ${clockBytes} bytes (box ${clockBox})`);
    assert.ok(bitmaps.at(-1) <= (panel[0] + 16) * panel[1] * 4, `every bitmap ${bitmaps} within the panel ${panel}`);
    // A while at rest, so that a jump to the time it would have reached shows.
    await sleep(6000);
    assert.equal((await orbFloat(app)).time, rest.time);

    xdo('windowactivate', '--sync', win);
    assert.ok(await until(async () => (await moving(app)).includes('orbFloat')), 'moving again on focus');
    const on = await orbFloat(app);
    assert.ok(on.time > rest.time && on.time < rest.time + 5000, `on from its resting frame: ${rest.time} -> ${on.time}`);
    await app.screenshot(path.join(repoRoot(), 'artifacts', 'motion-moving-again.png'));

    // 30 s without input in the focused window: it rests.
    xdo('mousemove', '--window', win, '310', '310');
    await sleep(25000);
    assert.ok((await moving(app)).includes('orbFloat'), 'still moving before 30 s');
    await sleep(7000);
    assert.deepEqual(await moving(app), [], 'resting 30 s after the last input');
    assert.equal(await app.execute('return document.hasFocus()'), true);
    xdo('mousemove', '--window', win, '320', '320');
    assert.ok(await until(async () => (await moving(app)).includes('orbFloat')), 'moving again on input');
  });

  it('with GTK animations off: nothing resting ever moves; the connecting spinner turns', async (t) => {
    const config = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-gtk-'));
    fs.mkdirSync(path.join(config, 'gtk-3.0'));
    fs.writeFileSync(path.join(config, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-enable-animations=false\n');
    const app = await launchApp({ app: APP, env: { VPN_DAEMON_SOCKET: daemon.socket, XDG_CONFIG_HOME: config } });
    t.after(() => app.close());
    await app.waitFor('return document.readyState === "complete"', 30000);
    assert.equal(await app.execute("return matchMedia('(prefers-reduced-motion: reduce)').matches"), true);
    const win = await windowOf(app);
    xdo('windowactivate', '--sync', win);
    xdo('mousemove', '--window', win, '300', '300');
    // The sign-in card's entrance is a state change and plays; only then is the page at rest.
    await app.waitFor('return !document.getAnimations().some((a) => a.animationName === "fadeInUp" && a.playState === "running")', 10000);
    assert.deepEqual(await moving(app), [], 'the sign-in shapes stay');
    await signInAndConnect(app, daemon, { connect: false });
    xdo('mousemove', '--window', win, '320', '300');
    assert.deepEqual(await moving(app), [], 'the disconnected orb stays');
    assert.equal((await orbFloat(app)).phase, 0);

    // A connect that takes a while: the orb's connecting state.
    daemon.script({ ConnectTunnel: [{ reply: { success: true, state: 3 }, delay_ms: 6000 }], GetStatus: [{ reply: connectedStatus }] });
    await app.execute('document.getElementById("vpn-orb").click();');
    await app.waitFor('return document.getElementById("vpn-orb").classList.contains("connecting");', 10000);
    xdo('mousemove', '--window', win, '330', '300');
    const spinning = await moving(app);
    assert.ok(spinning.includes('orbConnecting') && spinning.includes('orbGlowRotate'), JSON.stringify(spinning));
    await app.waitFor('return document.getElementById("vpn-orb").classList.contains("connected");', 30000);
    await app.screenshot(path.join(repoRoot(), 'artifacts', 'motion-reduced-connected.png'));
    xdo('mousemove', '--window', win, '340', '300');
    assert.deepEqual(await moving(app), [], 'the connected orb stays');
  });
});

// The loopback demo in the real window, started as `make run` starts it
// (scripts/run-demo.mjs: the demo backend, the stand-in daemon, the app over
// the loopback page): both demo accounts sign in, the user connects and
// disconnects one server of each kind with the traffic rising meanwhile,
// every page of the navigation shows the demo's data (the administration
// pages as the administrator), the language list and the pages in Japanese,
// Chinese, Korean, Hindi and Arabic are drawn in letters, and quitting from the tray, or Ctrl-C in the
// terminal, leaves no process of the three behind and nothing in the
// temporary folder (TMPDIR, fresh for each run). Screenshots of every page in both themes land in
// artifacts/demo-*.png.
//
// The demo is a guest on the user's desktop (desktop.mjs): the installed
// app's sign-in kept in the user's keyring, the user's home and settings are
// as they were after both demos, while the tray item still showed on the
// user's bus; and no GTK or GLib critical or warning reaches its standard error.
//
// Runs in a network namespace of its own (loopback-only.sh): the demo
// backend takes a fixed address.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { spawn, spawnSync } from 'node:child_process';
import { launchApp, repoRoot, visibleWindows } from '../lib/harness.mjs';
import { startTray } from '../road/tray.mjs';
import { DEMO_ACCOUNTS, DEMO_ORIGINS } from '../../fakes/backend/demo-api.mjs';
import { languageList } from '../../../web/src/i18n/languages.js';
import { LIVE_SIGN_IN, snapshot, userDesktop } from './desktop.mjs';

const APP = process.env.VELMORA_ROAD_APP;
const ARTIFACTS = path.join(repoRoot(), 'artifacts');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// A receipt: a 1x1 PNG.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

// One server of each kind, with the modes that offer it.
const KINDS = [
  { id: 101, name: 'Tokyo - JP 1', routing: 'rule', mode: 'proxy' },
  { id: 102, name: 'Singapore - SG 1', routing: 'rule', mode: 'proxy' },
  { id: 103, name: 'Frankfurt - DE 1', routing: 'global', mode: 'wg_direct' },
  { id: 104, name: 'Hong Kong - HK 1', routing: 'global', mode: 'openvpn' },
];

// Per page of the navigation: what of the demo's data it must show, per account.
const text = (css) => `return document.querySelector(${JSON.stringify(css)})?.textContent ?? '';`;
const count = (css) => `return document.querySelectorAll(${JSON.stringify(css)}).length;`;
const COMMON_PAGES = [
  ['dashboard', text('#vpn-selected-name'), (v) => KINDS.some((k) => k.name === v) || /^[A-Z][a-z]+ - [A-Z]{2} \d$/.test(v)],
  ['servers', count('#server-list-content .server-card'), (v) => v >= 3],
  ['ai', text('#conv-list'), (v, who) => (who === 'user' ? v.includes('Streaming while travelling') : v.trim() !== '')],
  ['marketplace', count('#mp-pricing-grid .mp-plan-card'), (v) => v === 5],
  ['settings', text('#settings-payment-history'), (v, who) => (who === 'user' ? v.includes('Standard') : v.trim() !== ''),
    '#settings-payment-history'],
];
const USER_PAGES = [
  ['support', text('#client-support-messages'), (v) => v.includes('lowest latency from Vietnam')],
];
const ADMIN_PAGES = [
  ['admin', `return [${text('#admin-stat-users').slice(7, -1)}, document.querySelectorAll('#admin-pending-payments .admin-item').length];`,
    ([users, pending]) => Number(users) >= 8 && pending >= 1],
  ['admin-users', text('#admin-user-list'), (v) => v.includes('minh@example.test') && v.includes('Kenji Sato')],
  ['admin-servers', text('#admin-server-list'), (v) => v.includes('Frankfurt - DE 1')],
  ['admin-subs', text('#admin-sub-list'), (v) => v.includes('Li Wei')],
  ['admin-sessions', text('#admin-session-list'), (v) => v.includes('Minh Tran')],
  ['support', text('#admin-support-convs'), (v) => v.includes('minh@example.test')],
];

let tray;
let app;
let demoDir;
let demoTmp;
let desktop;
let homeBefore;
let itemsBefore;
// Standard error of every demo run, for the check of GTK and GLib messages.
const demoErrors = [];

// GTK's and GLib's own messages (domains Gtk, Gdk, GdkPixbuf, Pango, GLib,
// GLib-GObject, GLib-GIO) at the critical or warning level.
const GTK_OR_GLIB_MESSAGE = /^.*\b(Gtk|Gdk|GdkPixbuf|Pango|GLib(-GObject|-GIO)?)-(CRITICAL|WARNING) \*\*.*$/gm;

const shot = (name) => app.screenshot(path.join(ARTIFACTS, `demo-${name}.png`));
const orbIs = (word, ms = 30000) => app.waitFor(
  `return document.getElementById('vpn-orb')?.classList.contains(${JSON.stringify(word)});`, ms);
const errorToasts = () => app.execute('return (window.__errors || []).slice();');

async function signIn({ email, password }) {
  await app.waitFor('return !!document.getElementById("login-form") && getComputedStyle(document.getElementById("login-screen")).display !== "none";', 30000);
  await app.execute(`
    document.getElementById('login-email').value = arguments[0];
    document.getElementById('login-password').value = arguments[1];
    document.getElementById('login-btn').click();`, email, password);
  await app.waitFor('return getComputedStyle(document.getElementById("app")).display !== "none";', 30000);
  // Error toasts from here on are recorded.
  await app.execute(`window.__errors = [];
    new MutationObserver((rs) => { for (const r of rs) for (const n of r.addedNodes) {
      if (n.nodeType === 1 && n.classList.contains('toast-error')) window.__errors.push(n.textContent);
    } }).observe(document.getElementById('toast-container') || document.body, { childList: true, subtree: true });`);
}

async function openPage(page) {
  if (page.startsWith('admin-')) {
    await app.execute(`document.querySelector('[data-admin-page="${page}"]').click();`);
  } else {
    await app.execute(`document.querySelector('.nav-item[data-page="${page}"]').click();`);
  }
  await app.waitFor(`return document.getElementById('page-${page}')?.classList.contains('active');`, 15000);
}

async function pagesShowData(pages, who) {
  for (const [page, read, good, shown] of pages) {
    await openPage(page);
    let seen;
    try {
      for (let t = 0; t < 20000; t += 250) {
        seen = await app.execute(read);
        if (good(seen, who)) break;
        await sleep(250);
      }
      // The data the check read, in view for the screenshot.
      if (shown) await app.execute(`document.querySelector(${JSON.stringify(shown)})?.scrollIntoView({ block: 'center' });`);
      await sleep(400);
    } finally {
      await shot(`${who}-${page}-dark`);
    }
    assert.ok(good(seen, who), `${who}: page ${page} shows ${JSON.stringify(seen).slice(0, 300)}`);
  }
  assert.deepEqual(await errorToasts(), [], `${who}: error toasts`);
}

// Each page once more in the light theme, for the eye.
async function lightShots(pages, who) {
  await app.execute(`const s = document.getElementById('setting-theme'); s.value = 'light'; s.dispatchEvent(new Event('change', { bubbles: true }));`);
  await app.waitFor('return document.documentElement.getAttribute("data-theme") === "light" || document.body.classList.contains("light") || localStorage.getItem("talvex_theme") === "light";', 5000);
  for (const [page] of pages) {
    await openPage(page);
    await sleep(600);
    await shot(`${who}-${page}-light`);
  }
  await app.execute(`const s = document.getElementById('setting-theme'); s.value = 'dark'; s.dispatchEvent(new Event('change', { bubbles: true }));`);
}

async function useModes(routing, mode) {
  const pill = (sel) => `document.querySelector('${sel}')`;
  const routingPill = `#home-routing-mode-selector [data-rmode="${routing}"]`;
  if (!await app.execute(`return ${pill(routingPill)}.classList.contains('active');`)) {
    await app.execute(`${pill(routingPill)}.click();`);
    await app.waitFor(`return ${pill(routingPill)}.classList.contains('active');`, 15000);
  }
  const modePill = `#home-vpn-mode-selector [data-mode="${mode}"]`;
  await app.execute(`${pill(modePill)}.click();`);
  await app.waitFor(`return ${pill(modePill)}.classList.contains('active');`, 15000);
}

// The texts (arguments[0]) that the window draws as nothing but missing-glyph
// boxes: exactly as a text of as many unassigned code points is drawn, in the
// page's own font. WebKit takes its fall-back fonts from fontconfig, so a
// script without an installed font shows here.
const BOXES_ONLY = `
  const font = getComputedStyle(document.body).fontFamily;
  const canvas = document.createElement('canvas');
  canvas.width = 600;
  canvas.height = 40;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const draw = (t) => {
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.font = '20px ' + font;
    ctx.fillText(t, 4, 28);
    return ctx.getImageData(0, 0, canvas.width, canvas.height).data.join();
  };
  return arguments[0].filter((t) => draw(t) === draw([...t].map(() => '\\u0378').join('')));`;

async function useLanguage(code) {
  await openPage('settings');
  await app.execute(`const s = document.getElementById('setting-language'); s.value = arguments[0];
    s.dispatchEvent(new Event('change', { bubbles: true }));`, code);
  await app.waitFor(`return document.documentElement.lang === ${JSON.stringify(code)};`, 10000);
}

// Bytes of a figure such as "12.0 KB" or "1.2 MB".
function bytes(figure) {
  const m = /([\d.]+)\s*(B|KB|MB|GB)/.exec(figure || '');
  return m ? Number(m[1]) * 1024 ** ['B', 'KB', 'MB', 'GB'].indexOf(m[2]) : NaN;
}

// The processes the demo started: each names the demo's folder in its
// command line or its environment (the app and its web processes carry the
// demo's VPN_DAEMON_SOCKET, the demo's bus and keyring its home).
function demoProcesses(dir) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      const env = fs.readFileSync(`/proc/${pid}/environ`, 'utf8');
      if (cmd.includes(dir) || env.includes(`=${dir}/`)) found.push(`${pid} ${cmd.replace(/\0/g, ' ')}`);
    } catch { /* gone, or not ours to read */ }
  }
  return found;
}

// The environment of the demo's app (its process runs the app's binary).
function demoAppEnvironment(dir) {
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`) !== fs.realpathSync(APP)) continue;
      const env = Object.fromEntries(fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean)
        .map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]));
      if (env.VPN_DAEMON_SOCKET?.startsWith(`${dir}/`)) return env;
    } catch { /* gone, or not ours to read */ }
  }
  return null;
}

// The run-demo command as the user's terminal starts it: the user's home,
// session bus and temporary folder.
function userShell(env) {
  const names = ['HOME', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR', 'DBUS_SESSION_BUS_ADDRESS', 'TMPDIR'];
  return names.map((n) => `export ${n}='${env[n]}'`).join('\n');
}

// A temporary folder for one demo run, shared as /tmp is; whatever the demo
// leaves behind shows in it.
function freshTmp() {
  const dir = fs.mkdtempSync(path.join(process.env.VELMORA_TEST_HOME_BASE || os.tmpdir(), 'demo-tmp-'));
  fs.chmodSync(dir, 0o1777);
  return dir;
}
const leftIn = (dir) => fs.readdirSync(dir).map((name) => path.join(dir, name));

describe('the loopback demo in the real window', { skip: !APP && 'VELMORA_ROAD_APP is not set', timeout: 600000 }, () => {
  before(async () => {
    desktop = await userDesktop();
    assert.equal(desktop.liveSignIn(), LIVE_SIGN_IN, 'the live sign-in is in the user\'s keyring');
    itemsBefore = desktop.items();
    // The user's tray host, on the user's bus.
    tray = await startTray({ env: desktop.env });
    homeBefore = snapshot(desktop.home);
    // The app as `make run` starts it, its arguments (the driver's) passed on.
    const start = path.join(fs.mkdtempSync(path.join(process.env.VELMORA_TEST_HOME_BASE || '/tmp', 'demo-')), 'run-demo.sh');
    demoTmp = freshTmp();
    fs.writeFileSync(start, `#!/bin/sh\n${userShell({ ...desktop.env, TMPDIR: demoTmp })}\nexec "${process.execPath}" "${path.join(repoRoot(), 'scripts/run-demo.mjs')}" "${APP}" "$@"\n`, { mode: 0o755 });
    app = await launchApp({ app: start, timeoutMs: 60000 });
    const started = /tunnel daemon (\S+)\/daemon\.sock/.exec(app.stderr());
    assert.ok(started, `the demo did not report its stand-ins: ${app.stderr().slice(-2000)}`);
    demoDir = started[1];
    assert.ok(demoProcesses(demoDir).length >= 3, demoProcesses(demoDir).join('\n'));
  });

  after(async () => {
    await app?.close();
    await tray?.stop();
    await desktop?.close();
  });

  it('the demo backend lets no other web origin in', async () => {
    const api = `http://${process.env.VELMORA_ROAD_BACKEND || '127.0.0.8:18788'}/api/v1/health`;
    const foreign = await fetch(api, { headers: { Origin: 'http://evil.test' } });
    assert.equal(foreign.status, 403);
    assert.equal(foreign.headers.get('access-control-allow-origin'), null);
    const own = await fetch(api, { headers: { Origin: DEMO_ORIGINS[0] } });
    assert.equal(own.headers.get('access-control-allow-origin'), DEMO_ORIGINS[0]);
  });

  it('a settings write from the demo app\'s environment stays out of the user\'s dconf', () => {
    // What the file chooser does after a receipt was chosen.
    const env = demoAppEnvironment(demoDir);
    assert.ok(env, 'the demo app runs');
    // The real program (the demo's PATH holds a stand-in of it).
    const gsettings = spawnSync('sh', ['-c', 'command -v gsettings'], { encoding: 'utf8' }).stdout.trim();
    const r = spawnSync(gsettings, ['set', 'org.gtk.Settings.FileChooser', 'sort-column', 'size'],
      { env, encoding: 'utf8', timeout: 20000 });
    assert.equal(r.status, 0, r.stderr);
    assert.deepEqual(snapshot(desktop.home), homeBefore);
  });

  it('the user connects and disconnects one server of each kind; the traffic rises while connected', async () => {
    await signIn(DEMO_ACCOUNTS.user);
    for (const kind of KINDS) {
      await useModes(kind.routing, kind.mode);
      await openPage('servers');
      await app.waitFor(`return !!document.querySelector('.server-card[data-server-id="${kind.id}"]');`, 30000);
      await app.execute(`document.querySelector('.server-card[data-server-id="${kind.id}"]').click();`);
      await app.waitFor(`return document.getElementById('vpn-selected-name')?.textContent === ${JSON.stringify(kind.name)};`, 15000);
      await openPage('dashboard');
      await app.execute('document.getElementById("vpn-orb").click();');
      await orbIs('connected');
      // The steady poll (3 s) brings the daemon's rising totals.
      await app.waitFor('return /[1-9]/.test(document.getElementById("vpn-download")?.textContent || "");', 15000);
      const first = bytes(await app.execute(text('#vpn-total-traffic')));
      await app.waitFor(`return (${bytes.toString()})(document.getElementById('vpn-total-traffic')?.textContent) > ${first};`, 15000);
      await shot(`user-connected-${kind.mode}-${kind.id}`);
      await app.execute('document.getElementById("vpn-orb").click();');
      await orbIs('disconnected');
    }
    assert.deepEqual(await errorToasts(), []);
    // Back to the modes a new account starts in.
    await useModes('rule', 'proxy');
  });

  it('every page shows the user\'s demo data; the assistant answers and support gets a message', async () => {
    await pagesShowData([...COMMON_PAGES, ...USER_PAGES], 'user');
    await openPage('ai');
    await app.execute(`document.getElementById('chat-input').value = 'Which mode is best for streaming?';
      document.getElementById('btn-send').click();`);
    await app.waitFor('return document.getElementById("chat-messages").textContent.includes("Global routing mode");', 20000);
    await openPage('support');
    await app.execute(`document.getElementById('client-support-input').value = 'Hello from the demo user';
      document.getElementById('btn-support-send').click();`);
    await app.waitFor('return document.getElementById("client-support-messages").textContent.includes("Hello from the demo user");', 20000);
    await lightShots([...COMMON_PAGES, ...USER_PAGES], 'user');
  });

  it('the language list and the pages in Japanese, Chinese, Korean, Hindi and Arabic show letters, not boxes', async () => {
    await openPage('settings');
    // Every name in the list, each in its own script.
    assert.deepEqual(await app.execute(BOXES_ONLY, languageList.map((l) => l.name)), []);
    await app.execute(`const s = document.getElementById('setting-language'); s.size = s.options.length;
      s.style.height = 'auto'; s.scrollIntoView({ block: 'center' });`);
    await sleep(400);
    await shot('user-language-list');
    await app.execute('const s = document.getElementById("setting-language"); s.removeAttribute("size"); s.style.height = "";');
    try {
      for (const code of ['ja', 'zh-CN', 'ko', 'hi', 'ar']) {
        await useLanguage(code);
        await openPage('dashboard');
        await sleep(400);
        await shot(`user-dashboard-${code}`);
        const texts = await app.execute('return [...document.querySelectorAll(".nav-item")].map((n) => n.textContent.trim()).filter(Boolean);');
        assert.ok(texts.length >= 5, JSON.stringify(texts));
        assert.deepEqual(await app.execute(BOXES_ONLY, texts), [], `${code}: the navigation ${JSON.stringify(texts)}`);
      }
    } finally {
      await useLanguage('en');
    }
  });

  it('the user pays for a plan by bank transfer with a receipt image', async () => {
    await openPage('marketplace');
    await app.waitFor('return document.querySelectorAll("#mp-pricing-grid .mp-plan-card").length === 5;', 15000);
    await app.execute('document.querySelector(".mp-plan-card:nth-child(5) .mp-plan-cta").click();');
    await app.waitFor('return getComputedStyle(document.getElementById("mp-payment-modal")).display !== "none";', 10000);
    await app.execute('document.querySelector(".mp-qr-btn.bank_transfer").click();');
    // A chosen image, as the file dialog would hand it over.
    await app.execute(`
      const png = Uint8Array.from(atob('${PNG}'), (c) => c.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File([png], 'receipt.png', { type: 'image/png' }));
      const input = document.getElementById('mp-receipt-file');
      input.files = dt.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));`);
    await app.waitFor('return document.getElementById("mp-receipt-preview").style.display === "block";', 10000);
    await app.execute('document.getElementById("mp-payment-ref").value = "FT-DEMO-0042";');
    await shot('user-payment-modal-dark');
    await app.execute('document.getElementById("mp-confirm-paid-btn").click();');
    await app.waitFor('return getComputedStyle(document.getElementById("mp-payment-modal")).display === "none";', 30000);
    await openPage('settings');
    await app.waitFor('return /Family[\\s\\S]*Pending/i.test(document.getElementById("settings-payment-history").textContent);', 20000);
    assert.deepEqual(await errorToasts(), []);
    await app.execute('window.handleLogout();');
  });

  it('the administrator sees the console\'s pages filled, approves the user\'s payment and reads the user\'s messages', async () => {
    await signIn(DEMO_ACCOUNTS.admin);
    await app.waitFor('return getComputedStyle(document.getElementById("nav-admin")).display !== "none";', 15000);
    await pagesShowData([...COMMON_PAGES, ...ADMIN_PAGES], 'admin');
    // The user's payment waits beside the seeded one: approve it, reject the other.
    await app.execute('window.confirm = () => true; window.prompt = () => "The amount differs";');
    await openPage('admin');
    const row = (who) => `[...document.querySelectorAll('#admin-pending-payments .admin-item')].find((r) => r.textContent.includes('${who}'))`;
    await app.waitFor(`return !!${row('Demo User')} && !!${row('Minh Tran')};`, 20000);
    await app.execute('document.getElementById("admin-pending-payments").scrollIntoView({ block: "center" });');
    await sleep(400);
    await shot('admin-pending-payments-dark');
    await app.execute(`${row('Demo User')}.querySelector('[data-action="admin:approve"]').click();`);
    await app.waitFor(`return !${row('Demo User')};`, 20000);
    await app.execute(`${row('Minh Tran')}.querySelector('[data-action="admin:reject"]').click();`);
    await app.waitFor('return document.getElementById("admin-pending-count").textContent === "0";', 20000);
    await openPage('admin-subs');
    await app.waitFor(`return [...document.querySelectorAll('#admin-sub-list > *')].some((r) => r.textContent.includes('Demo User') && r.textContent.includes('Family'));`, 20000);
    assert.deepEqual(await errorToasts(), []);
    // The user's last message (the payment's confirmation) heads the conversations.
    await openPage('support');
    await app.waitFor(`const first = document.querySelector('#admin-support-convs > *');
      return first?.textContent.includes('demo@velmora.test') && first.textContent.includes('Payment Confirmation');`, 20000);
    await app.execute(`document.querySelector('#admin-support-convs > *').click();`);
    await app.waitFor('return document.getElementById("admin-support-messages").textContent.includes("Hello from the demo user");', 20000);
    await shot('admin-support-thread-dark');
    await lightShots([...COMMON_PAGES, ...ADMIN_PAGES.filter(([p]) => !p.startsWith('admin-'))], 'admin');
    await app.execute('window.handleLogout();');
    await app.waitFor('return getComputedStyle(document.getElementById("login-screen")).display !== "none";', 30000);
  });

  it('quitting from the tray stops the app, the backend and the daemon', async () => {
    assert.ok(tray.available && await tray.waitRegistered(), 'the app registered no tray item');
    tray.click('✕  Quit');
    assert.equal(await app.waitStatus(30000), 0, app.stderr().slice(-2000));
    const left = [];
    for (let t = 0; t < 10000; t += 250) {
      left.splice(0, left.length, ...demoProcesses(demoDir));
      if (!left.length) break;
      await sleep(250);
    }
    assert.deepEqual(left, []);
    assert.ok(!fs.existsSync(demoDir), 'the demo folder is removed');
    assert.deepEqual(leftIn(demoTmp), [], 'left in the temporary folder');
  });

  it('Ctrl-C in the terminal (SIGINT to its whole process group) stops the app, the backend and the daemon', async () => {
    const tmp = freshTmp();
    const demo = spawn(process.execPath, [path.join(repoRoot(), 'scripts/run-demo.mjs'), APP],
      { detached: true, stdio: ['ignore', 'ignore', 'pipe'], env: { ...desktop.env, TMPDIR: tmp } });
    let err = '';
    demo.stderr.on('data', (d) => { err += d; });
    const exited = new Promise((resolve) => demo.once('exit', (code, signal) => resolve(code ?? signal)));
    try {
      // Up: the backend, the daemon, the app and its network and web processes.
      let dir;
      const up = () => dir && visibleWindows('Velmora Pro').length && demoProcesses(dir).length >= 5;
      for (let t = 0; t < 60000 && !up(); t += 250) {
        dir = /tunnel daemon (\S+)\/daemon\.sock/.exec(err)?.[1];
        await sleep(250);
      }
      assert.ok(up(), `the demo did not come up: ${dir && demoProcesses(dir).join('\n')} ${err.slice(-2000)}`);
      await sleep(2000);
      process.kill(-demo.pid, 'SIGINT');
      assert.equal(await Promise.race([exited, sleep(20000).then(() => 'still running')]), 130, err.slice(-2000));
      for (let t = 0; t < 10000 && demoProcesses(dir).length; t += 250) await sleep(250);
      assert.deepEqual(demoProcesses(dir), []);
      assert.ok(!fs.existsSync(dir), 'the demo folder is removed');
      assert.deepEqual(leftIn(tmp), [], 'left in the temporary folder');
    } finally {
      demoErrors.push(err);
      try { process.kill(-demo.pid, 'SIGKILL'); } catch { /* ended */ }
    }
  });

  it('both demos left the user\'s keyring entry, settings and home as they were', () => {
    assert.equal(desktop.liveSignIn(), LIVE_SIGN_IN);
    assert.deepEqual(desktop.items(), itemsBefore);
    assert.deepEqual(snapshot(desktop.home), homeBefore);
  });

  it('no GTK or GLib critical or warning reached the demos\' standard error', () => {
    const found = [app.stderr(), ...demoErrors].flatMap((text) => text.match(GTK_OR_GLIB_MESSAGE) || []);
    assert.deepEqual(found, []);
  });
});

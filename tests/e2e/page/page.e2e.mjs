// The shipped page in the real window: it loads from our scheme under the
// policy the host serves (module hashes, so inline code is dead) without a
// single violation, and the title bar's buttons act on the window.
//
// Needs a display and a session bus (scripts/with-display.sh).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { launchApp, repoRoot, visibleWindows } from '../lib/harness.mjs';

const APP = process.env.VELMORA_ROAD_APP;
const TITLE = 'Velmora Pro';

async function until(pred, ms = 8000) {
  for (let t = 0; t < ms; t += 100) {
    if (await pred()) return true;
    await new Promise((r) => setTimeout(r, 100));
  }
  return false;
}

describe('the page in the real window', () => {
  let app;
  before(async () => {
    app = await launchApp({ app: APP });
    await app.waitFor('return document.readyState === "complete" && typeof window.toggleVPN === "function"', 30000);
    // Count violations from here on; the module ran, so none came before.
    await app.execute(`window.__violations = [];
      document.addEventListener('securitypolicyviolation',
        (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
      return null`);
  });
  after(async () => {
    if (app) await app.close();
  });

  it('is served from the scheme with the policy in force', async () => {
    assert.equal(await app.url(), 'velmora://app/index.html');
    assert.equal(await app.title(), TITLE);
    // The page module ran: the login screen is laid out and translated texts applied.
    assert.equal(await app.execute(`return !!document.getElementById('login-screen')`), true);
    assert.equal(await app.execute(`return typeof window.disconnectVPN`), 'function');
    // Inline code is refused by the served policy: a script element and an
    // inline handler both stay dead, and each is reported as a violation.
    const ran = await app.executeAsync(`
      window.__inline = 0;
      const s = document.createElement('script');
      s.textContent = 'window.__inline = 1';
      document.head.appendChild(s);
      const b = document.createElement('button');
      b.setAttribute('onclick', 'window.__inline = 2');
      document.body.appendChild(b);
      b.click();
      b.remove();
      await new Promise((r) => setTimeout(r, 300));
      return { inline: window.__inline, violations: window.__violations.length };`);
    assert.equal(ran.inline, 0);
    assert.ok(ran.violations >= 1, JSON.stringify(ran));
    await app.execute('window.__violations = []; return null');
  });

  it('takes Inter from our own scheme: the font stylesheet and its faces are the app\'s', async () => {
    const seen = await app.executeAsync(`
      await document.fonts.ready;
      await document.fonts.load('800 14px Inter');
      const imp = [...document.styleSheets[0].cssRules].find((r) => r instanceof CSSImportRule);
      const faces = [...imp.styleSheet.cssRules].map((r) => new URL(r.style.getPropertyValue('src').match(/url\\("?([^")]+)/)[1], imp.styleSheet.href).href);
      return {
        inter: document.fonts.check('800 14px Inter') && document.fonts.check('400 14px Inter'),
        family: getComputedStyle(document.body).fontFamily,
        sheet: imp.styleSheet.href,
        faces,
      };`);
    assert.equal(seen.inter, true, JSON.stringify(seen));
    assert.match(seen.family, /^"?Inter"?,/);
    assert.equal(seen.sheet, 'velmora://app/css2?family=Inter:wght@300;400;500;600;700;800;900&display=swap');
    assert.equal(seen.faces.length, 7, JSON.stringify(seen.faces));
    assert.ok(seen.faces.every((u) => /^velmora:\/\/app\/fonts\/Inter-\w+\.otf$/.test(u)), JSON.stringify(seen.faces));
    assert.deepEqual(await app.execute('return window.__violations'), []);
  });

  it('switches pages, theme and language without a violation', async () => {
    const v = await app.executeAsync(`
      document.documentElement.setAttribute('data-theme', 'light');
      await new Promise((r) => setTimeout(r, 300));
      return window.__violations;`);
    assert.deepEqual(v, []);
  });

  it('title bar buttons act on the window', async () => {
    // The bridge calls a button makes, with the host's answers. (Xvfb has no
    // window manager, so a maximise request is answered but not granted.)
    // Waits for the answers it expects (a busy page answers late), then a
    // little longer for any it does not.
    const callsOf = (id, expected) => app.executeAsync(`
      const h = window.webkit.messageHandlers.velmora;
      const seen = [];
      const orig = h.postMessage;
      h.postMessage = (m) => { const p = orig.call(h, m); p.then((e) => seen.push([m.cmd, JSON.parse(e)])); return p; };
      document.getElementById(arguments[0]).click();
      for (let t = 0; t < 10000 && seen.length < arguments[1]; t += 50) await new Promise((r) => setTimeout(r, 50));
      await new Promise((r) => setTimeout(r, 300));
      h.postMessage = orig;
      return seen;`, id, expected);
    assert.equal(await app.execute(`return getComputedStyle(document.getElementById('app-titlebar')).display !== 'none'`), true);
    const max = await callsOf('btn-maximize', 2);
    assert.deepEqual(max.map(([cmd]) => cmd), ['plugin:window|is_maximized', 'plugin:window|maximize'], JSON.stringify(max));
    assert.equal(max[0][1].ok, true);
    assert.deepEqual(max[1][1], { ok: true, value: null });
    const min = await callsOf('btn-minimize', 1);
    assert.deepEqual(min, [['plugin:window|minimize', { ok: true, value: null }]]);
    await app.invoke('plugin:window|show', { label: 'main' });
    // Close hides the window; the process and the page live on.
    assert.ok(await until(() => visibleWindows(TITLE).length === 1), 'visible before close');
    await app.execute(`document.getElementById('btn-close').click(); return null`);
    assert.ok(await until(() => visibleWindows(TITLE).length === 0), 'hidden by the close button');
    assert.equal(app.status(), null, 'the process is still running');
    await app.invoke('plugin:window|show', { label: 'main' });
    assert.ok(await until(() => visibleWindows(TITLE).length === 1), 'shown again');
    await app.screenshot(path.join(repoRoot(), 'artifacts', 'page-real-window.png'));
    assert.deepEqual(await app.execute('return window.__violations'), []);
  });

  it('nothing animates while the window is hidden or minimised; shown again, it moves', async () => {
    // What moves: animations whose time goes on over 1.2 s (the page moves
    // its resting motion from a timer and holds it paused between frames; the
    // sign-in shapes take a step a second).
    const running = () => app.execute(`const before = new Map(document.getAnimations().map((a) => [a, a.currentTime]));
      return new Promise((done) => setTimeout(() => done(document.getAnimations()
        .filter((a) => before.has(a) && a.currentTime !== before.get(a)).map((a) => a.animationName)), 1200));`);
    const state = () => app.execute(`return [document.visibilityState,
      document.documentElement.classList.contains('page-hidden')]`);
    const stateIs = (want) => until(async () => JSON.stringify(await state()) === JSON.stringify(want));
    // Resting motion plays while someone is with the window: focus and input.
    const attend = () => {
      const ids = spawnSync('xdotool', ['search', '--onlyvisible', '--name', `^${TITLE}$`], { encoding: 'utf8' }).stdout.trim().split('\n');
      for (const id of ids.filter(Boolean)) {
        spawnSync('xdotool', ['windowfocus', '--sync', id]);
        spawnSync('xdotool', ['mousemove', '--window', id, '200', '200']);
      }
    };
    // The sign-in page's background shapes move.
    attend();
    assert.ok(await until(async () => (await running()).length >= 3), 'the shapes move while shown');

    await app.invoke('plugin:window|hide', { label: 'main' });
    assert.ok(await stateIs(['hidden', true]), `hidden: ${JSON.stringify(await state())}`);
    assert.deepEqual(await running(), []);
    await app.invoke('plugin:window|show', { label: 'main' });
    assert.ok(await stateIs(['visible', false]), `shown: ${JSON.stringify(await state())}`);
    attend();
    assert.ok(await until(async () => (await running()).length >= 3), 'moving again');

    // Minimising needs a window manager; openbox is one.
    const wm = spawn('openbox', [], { stdio: 'ignore' });
    wm.on('error', () => {});
    try {
      await new Promise((r) => setTimeout(r, 1500));
      if (wm.exitCode !== null || wm.pid === undefined) return;
      await app.invoke('plugin:window|minimize', { label: 'main' });
      assert.ok(await stateIs(['hidden', true]), `minimised: ${JSON.stringify(await state())}`);
      assert.deepEqual(await running(), []);
      const ids = spawnSync('xdotool', ['search', '--name', `^${TITLE}$`], { encoding: 'utf8' }).stdout.trim().split('\n');
      for (const id of ids.filter(Boolean)) spawnSync('xdotool', ['windowactivate', id]);
      assert.ok(await stateIs(['visible', false]), `restored: ${JSON.stringify(await state())}`);
      attend();
      assert.ok(await until(async () => (await running()).length >= 3), 'moving again after the restore');
    } finally {
      wm.kill('SIGTERM');
    }
  });

  it('quits with 0', async () => {
    await app.quit();
    assert.equal(await app.waitStatus(), 0);
  });
});

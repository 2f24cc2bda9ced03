// The installed package in a real window: started by its desktop entry's
// command, as an ordinary user with a fresh HOME, it shows the page from its
// own executable, carries its icon, and keeps its files in the user's folders.
//
// Run by tests/package/run.sh (as an unprivileged user, inside
// scripts/with-display.sh, in a network namespace of its own).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchApp, visibleWindows } from '../e2e/lib/harness.mjs';

const DESKTOP_FILE = process.env.VELMORA_DESKTOP_FILE || '/usr/share/applications/velmora-pro.desktop';
const ARTIFACTS = process.env.VELMORA_PACKAGE_ARTIFACTS;

// The entry's Exec line; no field codes are expected, so its words are the command.
function desktopCommand() {
  const exec = fs.readFileSync(DESKTOP_FILE, 'utf8').split('\n').find((l) => l.startsWith('Exec='));
  assert.ok(exec, 'the desktop entry has an Exec line');
  const words = exec.slice('Exec='.length).trim().split(/\s+/);
  assert.ok(!words.some((w) => w.startsWith('%')), `field codes in ${exec}`);
  return words;
}

describe('the installed app', () => {
  let app;
  before(async () => {
    const [cmd, ...args] = desktopCommand();
    app = await launchApp({ app: cmd, args });
    await app.waitFor('return document.readyState === "complete" && typeof window.toggleVPN === "function"', 30000);
  });
  after(async () => {
    if (app) await app.close();
  });

  it('shows its page from the executable', async () => {
    assert.equal(await app.url(), 'velmora://app/index.html');
    assert.equal(await app.title(), 'Velmora Pro');
    // The stylesheet applied and the login screen laid out, so every asset arrived.
    const page = await app.executeAsync(`
      await new Promise((r) => setTimeout(r, 500));
      const login = document.getElementById('login-screen');
      const box = login ? login.getBoundingClientRect() : null;
      return {
        sheets: document.styleSheets.length,
        rules: [...document.styleSheets].reduce((n, s) => n + s.cssRules.length, 0),
        loginShown: !!box && box.width > 0 && box.height > 0,
        version: JSON.parse(await window.webkit.messageHandlers.velmora.postMessage({ cmd: 'get_system_info', args: {} })).value.app_version,
      };`);
    assert.ok(page.sheets >= 1 && page.rules > 50, JSON.stringify(page));
    assert.equal(page.loginShown, true);
    assert.equal(page.version, '1.4.2');
    if (ARTIFACTS) await app.screenshot(path.join(ARTIFACTS, 'installed-window.png'));
  });

  it('carries its icon on the window', async () => {
    const [id] = visibleWindows('Velmora Pro');
    assert.ok(id, 'the window is mapped');
    const r = spawnSync('xprop', ['-id', id, '_NET_WM_ICON', 'WM_CLASS'], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, /_NET_WM_ICON\(CARDINAL\)/);
    assert.match(r.stdout, /Icon \(32 x 32\)/);
    // The desktop entry's StartupWMClass matches the window's class.
    const wmClass = fs.readFileSync(DESKTOP_FILE, 'utf8').match(/^StartupWMClass=(.*)$/m)?.[1];
    assert.match(r.stdout, new RegExp(`WM_CLASS\\(STRING\\) = "${wmClass}"`));
  });

  it('keeps its folders in the user\'s home', async () => {
    const env = await app.invoke('open_logs_dir', {});
    assert.equal(env.ok, true, JSON.stringify(env));
    const logs = path.join(app.home, '.local/share/com.talvex.desktop/logs');
    assert.ok(fs.statSync(logs).isDirectory(), logs);
    // xdg-open is started, not waited for.
    const opened = () => app.shims.calls().filter((c) => c.name === 'xdg-open').map((c) => c.argv);
    for (let t = 0; t < 5000 && opened().length === 0; t += 100) await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(opened(), [[logs]]);
    // The proxy core's drop-in folder; no core is shipped, so none is reported as bundled.
    assert.ok(fs.statSync(path.join(app.home, '.talvex/bin')).isDirectory());
    assert.doesNotMatch(app.stderr(), /Using bundled sing-box/);
  });

  it('quits through its own exit path', async () => {
    await app.quit();
    assert.equal(await app.waitStatus(), 0, app.stderr());
  });
});

// A desktop whose settings service hangs (`gsettings` never ends): start-up,
// the network reset and Quit each wait for it only for its bound, and Quit
// still puts back the proxy that is ours and leaves the rest as it was.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { launchApp, visibleWindows } from './lib/harness.mjs';

const APP = process.env.VELMORA_E2E_APP;
assert.ok(APP, 'VELMORA_E2E_APP must name the test app');

// A shim that logs its call as the harness's do, then runs `body`.
const logging = (name, body) => (bin, log) => `#!/bin/sh
/usr/bin/node -e 'require("fs").appendFileSync(process.argv[1], JSON.stringify({name: process.argv[2], argv: process.argv.slice(3)}) + "\\n")' '${log}' '${name}' "$@"
${body}
`;

describe('a hung gsettings', { timeout: 240000 }, () => {
  let app;
  let launchMs;

  before(async () => {
    const t0 = Date.now();
    app = await launchApp({
      app: APP,
      // An ordinary desktop launch: the theme is read from the desktop.
      env: { GTK_THEME: undefined, VPN_DAEMON_SOCKET: '/nonexistent/vpn.sock' },
      shimScripts: {
        gsettings: logging('gsettings', 'exec sleep 600'),
        // KDE's proxy is ours: the local endpoint for all three.
        kreadconfig5: logging('kreadconfig5', `case "$*" in
  *ProxyType*) echo 1 ;;
  *socksProxy*) echo socks://127.0.0.1:10801 ;;
  *) echo http://127.0.0.1:10801 ;;
esac`),
      },
    });
    await app.waitFor('return document.documentElement.dataset.ready === "1"', 30000);
    launchMs = Date.now() - t0;
  });

  after(async () => {
    if (app) await app.close();
  });

  test('start-up shows the window with the default dark theme', async () => {
    console.log(`start-up with a hung gsettings: the page was ready ${launchMs} ms after the launch`);
    assert.ok(launchMs < 25000, `the window took ${launchMs} ms`);
    assert.ok(visibleWindows('Velmora Pro').length >= 1, 'no window on the screen');
    assert.match(app.stderr(), /\[VPN-NATIVE\] GTK_THEME set to: Adwaita:dark \(was: ""\)/);
    assert.deepEqual(app.shims.calls()[0], { name: 'gsettings', argv: ['get', 'org.gnome.desktop.interface', 'gtk-theme'] });
  });

  test('reset_network answers within 15 s', async () => {
    const [env, took] = await app.executeAsync(`
      const t0 = performance.now();
      const e = JSON.parse(await window.webkit.messageHandlers.velmora.postMessage({cmd: 'reset_network', args: {}}));
      return [e, performance.now() - t0];`);
    console.log(`reset_network with a hung gsettings answered in ${Math.round(took)} ms`);
    assert.deepEqual(env, { ok: true, value: 'Network reset complete' });
    assert.ok(took < 15000, `reset_network took ${took} ms`);
    const names = app.shims.calls().map((c) => c.name);
    assert.ok(names.includes('resolvectl'), 'the reset stopped at the hung gsettings');
  });

  test('Quit ends within seconds, KDE put back, GNOME left as it was', async () => {
    const seen = app.shims.calls().length;
    const t0 = Date.now();
    assert.equal(await app.quit(), true);
    const status = await app.waitStatus(30000);
    const took = Date.now() - t0;
    console.log(`Quit with a hung gsettings ended in ${took} ms`);
    assert.equal(status, 0, app.report());
    assert.ok(took < 15000, `Quit took ${took} ms`);
    const calls = app.shims.calls().slice(seen);
    assert.deepEqual(calls.filter((c) => c.name === 'gsettings'),
      [{ name: 'gsettings', argv: ['get', 'org.gnome.system.proxy', 'mode'] }], 'GNOME was touched');
    assert.deepEqual(calls.filter((c) => c.name === 'kwriteconfig5').map((c) => c.argv),
      [['--file', 'kioslaverc', '--group', 'Proxy Settings', '--key', 'ProxyType', '0']]);
    assert.match(app.stderr(), /\[VPN-NATIVE\] Cleanup complete/);
  });
});

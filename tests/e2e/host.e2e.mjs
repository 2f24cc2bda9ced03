// The host layer in a real window: scheme, policy, bridge, window operations,
// close veto, quit, and the start-up failure path.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';

import {
  frameExtents, grabScreen, launchApp, mainWindow, repoRoot, runAppDirect, startCompositor,
  startWindowManager, visibleWindows, windowDepth, xdotool,
} from './lib/harness.mjs';

const APP = process.env.VELMORA_E2E_APP;
const WMCLOSE = process.env.VELMORA_E2E_WMCLOSE;
const XPROBE = process.env.VELMORA_E2E_XPROBE;
assert.ok(APP, 'VELMORA_E2E_APP must name the test app');
const TITLE = 'Velmora Pro';
const err = (text) => ({ ok: false, error: text });

describe('host window', { timeout: 300000 }, () => {
  let app;
  let server;
  let serverHits = [];
  // A tunnel daemon that takes every connection and drops it 300 ms later:
  // its calls answer well after their message, so they come back by id.
  let slowDaemon;
  const daemonSocket = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-host-')), 'daemon.sock');

  before(async () => {
    slowDaemon = net.createServer((c) => { c.on('error', () => {}); setTimeout(() => c.destroy(), 300); });
    await new Promise((r) => slowDaemon.listen(daemonSocket, r));
    // A loopback page that nothing in the window may load.
    server = http.createServer((req, res) => {
      serverHits.push(req.url);
      res.setHeader('content-type', 'text/html');
      res.end('<script>parent.postMessage("foreign frame ran", "*")</script>');
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    app = await launchApp({ app: APP, env: { VPN_DAEMON_SOCKET: daemonSocket } });
    await app.waitFor('return document.documentElement.dataset.ready === "1"');
  });

  after(async () => {
    if (app) await app.close();
    server?.close();
    slowDaemon?.close();
    fs.rmSync(path.dirname(daemonSocket), { recursive: true, force: true });
  });

  test('page comes from our scheme under the served policy', async () => {
    assert.equal(await app.url(), 'velmora://app/index.html');
    assert.equal(await app.title(), TITLE);
    assert.equal(await app.text('#status'), 'bridge ready');
    assert.deepEqual(await app.execute('return [location.origin, isSecureContext]'), ['velmora://app', true]);
    // Inline script and inline handler were blocked by the policy header, and reported.
    assert.deepEqual(await app.execute('return [window.inlineScriptRan, window.inlineHandlerRan]'), [null, null]);
    const violations = await app.waitFor('return window.violations && window.violations.length >= 2 && window.violations');
    assert.ok(violations.every((d) => d.startsWith('script-src')), JSON.stringify(violations));
    const headers = await app.executeAsync(`
      const r = await fetch('/index.html');
      return [r.status, r.headers.get('content-security-policy'), r.headers.get('content-type')];`);
    assert.equal(headers[0], 200);
    assert.match(headers[1], /script-src 'self' 'unsafe-inline' 'unsafe-eval'( 'sha256-[A-Za-z0-9+/]{43}=')+/);
    assert.equal(headers[2], 'text/html');
    const missing = await app.executeAsync(`
      const r = await fetch('/no/such/page');
      return [r.status, (await r.text()).includes('host fixture')];`);
    assert.deepEqual(missing, [200, true]);
    await app.screenshot(path.join(repoRoot(), 'artifacts', 'e2e-host-window.png'))
      .then((f) => console.log(`screenshot: ${f}`));
  });

  test('command round trips', async () => {
    assert.deepEqual(await app.invoke('vpn_list_servers', {}),
      { ok: true, value: (await app.invoke('vpn_list_servers', {})).value });
    const servers = await app.invoke('vpn_list_servers', {});
    assert.equal(servers.ok, true);
    assert.ok(Array.isArray(servers.value) && servers.value.length > 0);
    // Concurrent task calls all answer.
    const many = await app.executeAsync(`
      const h = window.webkit.messageHandlers.velmora;
      const all = await Promise.all(Array.from({length: 20}, () => h.postMessage({cmd: 'vpn_list_servers', args: {}})));
      return all.every((e) => JSON.parse(e).ok === true);`);
    assert.equal(many, true);
    const decoded = await app.invoke('open_url', {});
    assert.deepEqual(decoded, err('invalid args `url` for command `open_url`: command open_url missing required key url'));
  });

  test('answers that come after the message reach their own call, by id', async () => {
    // The slow daemon's answer, alone.
    const slow = await app.executeAsync(`
      const t0 = performance.now();
      const env = JSON.parse(await window.webkit.messageHandlers.velmora.postMessage({cmd: 'vpn_status', args: {}}));
      return [env, performance.now() - t0];`);
    assert.equal(slow[0].ok, false);
    assert.ok(slow[1] >= 250, `the slow daemon answered in ${slow[1]} ms`);
    // Calls answered in their signal (a worker's quick answer, a refusal) and
    // calls answered later, mixed: each promise gets its own command's answer.
    const mixed = await app.executeAsync(`
      const h = window.webkit.messageHandlers.velmora;
      const calls = [];
      for (let i = 0; i < 10; i += 1) {
        calls.push(h.postMessage({cmd: 'vpn_status', args: {}}));
        calls.push(h.postMessage({cmd: 'vpn_list_servers', args: {}}));
        calls.push(h.postMessage({cmd: 'no_such_command_' + i, args: {}}));
      }
      return (await Promise.all(calls)).map((e) => JSON.parse(e));`);
    mixed.forEach((env, i) => {
      if (i % 3 === 0) assert.deepEqual(env, slow[0]);
      else if (i % 3 === 1) assert.equal(env.ok, true);
      else assert.deepEqual(env, err(`Command no_such_command_${(i - 2) / 3} not found`));
    });
    // A message without the bridge script's id is refused before anything runs.
    const bare = await app.executeAsync(`
      const h = window.webkit.messageHandlers.velmora;
      return JSON.parse(await Object.getPrototypeOf(h).postMessage.call(h, {cmd: 'vpn_list_servers', args: {}}));`);
    assert.deepEqual(bare, err("invalid bridge message: no call id (the page's bridge script gives every call one)"));
    // The settle entry cannot be replaced, and an unknown id settles nothing.
    assert.equal(await app.execute(`
      try { window.__velmoraBridgeSettle = null; } catch { /* strict code throws */ }
      window.__velmoraBridgeSettle('no-such-id', '{"ok":true,"value":1}');
      return typeof window.__velmoraBridgeSettle;`), 'function');
    assert.equal((await app.invoke('vpn_list_servers', {})).ok, true);
  });

  test('unknown commands and refused operations', async () => {
    for (const name of ['no_such_command', 'Open_url', 'open_url ', 'plugin window|hide']) {
      assert.deepEqual(await app.invoke(name, {}), err(`Command ${name} not found`));
    }
    for (const op of ['plugin:shell|execute', 'plugin:window|set_title', 'plugin:store|load',
      'plugin:window|set_decorations', 'plugin:fs|read_file', 'plugin:window']) {
      assert.deepEqual(await app.invoke(op, { label: 'main' }), err(`Command ${op} not allowed by ACL`));
    }
    // The page-side module rejects with the bare text: a substring match works.
    const bare = await app.executeAsync(`
      const env = JSON.parse(await window.webkit.messageHandlers.velmora.postMessage({cmd: 'nope', args: {}}));
      return typeof env.error === 'string' && env.error.includes('not found');`);
    assert.equal(bare, true);
  });

  test('bad bridge input gets a clear error', async () => {
    const notObject = err('invalid bridge message: expected an object {cmd: string, args: object}');
    const badCmd = err('invalid bridge message: `cmd` must be a string');
    assert.deepEqual(await app.post(null), notObject);
    assert.deepEqual(await app.post('open_url'), notObject);
    assert.deepEqual(await app.post(12), notObject);
    assert.deepEqual(await app.post(['open_url', {}]), notObject);
    assert.deepEqual(await app.post({}), badCmd);
    assert.deepEqual(await app.post({ cmd: 5, args: {} }), badCmd);
    assert.deepEqual(await app.post({ cmd: null }), badCmd);
    assert.deepEqual(await app.post({ cmd: 'open_url', args: 'x' }),
      err('invalid bridge message: `args` of command open_url must be an object'));
    assert.deepEqual(await app.post({ cmd: 'open_url', args: [1] }),
      err('invalid bridge message: `args` of command open_url must be an object'));
    assert.deepEqual(await app.invoke('open_url', { url: 'x"y'.length }),
      err('invalid args `url` for command `open_url`: invalid type: integer `3`, expected a string'));
    // Messages that have no JSON form.
    const odd = await app.executeAsync(`
      const h = window.webkit.messageHandlers.velmora;
      const out = [];
      for (const m of [undefined, new Date(0), {cmd: 'open_url', args: {url: 'a\\u0000b"</script>'}}]) {
        try { out.push(JSON.parse(await h.postMessage(m))); } catch (e) { out.push({thrown: String(e)}); }
      }
      return out;`);
    assert.deepEqual(odd[0], notObject);
    assert.ok(odd[1].ok === false || odd[1].thrown, JSON.stringify(odd[1]));
    assert.equal(odd[2].ok, true);
    // 10 MiB of argument: refused with its size, and the bridge still works after.
    const big = await app.executeAsync(`
      const env = await window.webkit.messageHandlers.velmora.postMessage({cmd: 'open_url', args: {url: 'a'.repeat(10 * 1024 * 1024)}});
      return JSON.parse(env);`);
    assert.equal(big.ok, false);
    assert.match(big.error, /^invalid bridge message: \d+ bytes exceed the limit of 8388608 bytes$/);
    assert.equal((await app.invoke('vpn_list_servers', {})).ok, true);
  });

  test('framework plugins answer; refused ones stay refused', async () => {
    const set = await app.invoke('plugin:store|set', { path: 'settings.json', key: 'lang', value: 'de' });
    assert.deepEqual(set, { ok: true, value: null });
    assert.deepEqual(await app.invoke('plugin:store|get', { path: 'settings.json', key: 'lang' }), { ok: true, value: 'de' });
    const kept = JSON.parse(fs.readFileSync(path.join(app.home, '.local/share/com.talvex.desktop/settings.json'), 'utf8'));
    assert.deepEqual(kept, { lang: 'de' });
    assert.deepEqual(await app.invoke('plugin:store|load', { path: 'settings.json' }),
      err('Command plugin:store|load not allowed by ACL'));

    fs.mkdirSync(path.join(app.home, '.config'), { recursive: true });
    assert.deepEqual(await app.invoke('plugin:autostart|enable'), { ok: true, value: null });
    assert.deepEqual(await app.invoke('plugin:autostart|is_enabled'), { ok: true, value: true });
    assert.ok(fs.existsSync(path.join(app.home, '.config/autostart/Velmora-Pro.desktop')));
    assert.deepEqual(await app.invoke('plugin:autostart|disable'), { ok: true, value: null });

    assert.deepEqual(await app.invoke('plugin:notification|is_permission_granted'), { ok: true, value: true });
    // The test bus has no notification service: a clear error, nothing hangs.
    const shown = await app.invoke('plugin:notification|notify', { options: { title: 'T', body: 'B' } });
    assert.equal(shown.ok, false);
    assert.match(shown.error, /^desktop notification failed: /);

    const url = 'https://example.com/help';
    assert.deepEqual(await app.invoke('plugin:opener|open', { path: url }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('plugin:opener|open', { path: 'file:///etc/passwd' }),
      err('open takes only http, https and mailto links and absolute paths'));
    let opened = [];
    for (let i = 0; i < 50 && opened.length === 0; ++i) {
      opened = app.shims.calls().filter((c) => c.name === 'xdg-open');
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.deepEqual(opened.map((c) => c.argv), [[url]]);

    // A message nested ten thousand levels deep is refused; the bridge lives on.
    const deep = await app.executeAsync(`
      const text = '['.repeat(10000) + ']'.repeat(10000);
      return JSON.parse(await window.webkit.messageHandlers.velmora.postMessage({cmd: 'open_url', args: {url: 'x', deep: JSON.parse(text)}}));`);
    assert.deepEqual(deep, err('invalid bridge message: nested deeper than 512 levels'));
    assert.equal((await app.invoke('vpn_list_servers', {})).ok, true);
  });

  test('frames and navigation stay on our origin', async () => {
    const { port } = server.address();
    const foreign = `http://127.0.0.1:${port}/frame`;
    const seen = await app.executeAsync(`
      const got = [];
      window.addEventListener('message', (e) => got.push(String(e.data)));
      for (const src of [arguments[0], 'data:text/html,<script>parent.postMessage("data frame ran","*")<\/script>']) {
        const f = document.createElement('iframe');
        f.src = src;
        document.body.appendChild(f);
      }
      await new Promise((r) => setTimeout(r, 1500));
      return got;`, foreign);
    assert.deepEqual(seen, []);
    await app.execute('location.href = arguments[0]; return null', foreign);
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(await app.url(), 'velmora://app/index.html');
    // window.open makes no window.
    assert.equal(await app.execute(`return window.open(arguments[0]) === null`, foreign), true);
    assert.deepEqual(serverHits, []);
  });

  test('no frame reaches the commands: frames are taken out before their documents load', async () => {
    // Same-origin frames could call the commands through `parent`; sandboxed ones post through
    // their own handler. None stays in the document, by script or by markup.
    const made = await app.executeAsync(`
      const kinds = {
        srcdoc: (f) => { f.srcdoc = '<p>frame</p>'; },
        'about:blank': (f) => { f.src = 'about:blank'; },
        empty: () => {},
        'our page': (f) => { f.src = '/index.html'; },
        sandboxed: (f) => { f.sandbox = 'allow-scripts'; f.srcdoc = '<p>sandboxed</p>'; },
      };
      const frames = Object.entries(kinds).map(([id, set]) => {
        const f = document.createElement('iframe');
        f.id = id;
        set(f);
        document.body.appendChild(f);
        return f;
      });
      document.body.insertAdjacentHTML('beforeend',
        '<div id="nest"><iframe srcdoc="<p>x</p>"></iframe><object data="/index.html"></object><embed src="/index.html"></div>');
      await new Promise((r) => setTimeout(r, 1500));
      return [frames.map((f) => f.isConnected), document.querySelectorAll('iframe,frame,object,embed').length,
        window.frames.length, !!document.getElementById('nest')];`);
    assert.deepEqual(made, [[false, false, false, false, false], 0, 0, true]);
    // WebDriver finds no frame to enter either.
    await assert.rejects(app.wd('POST', `/session/${app.sid}/frame`, { id: 0 }));
    await app.wd('POST', `/session/${app.sid}/frame/parent`, {}).catch(() => {});
    await app.execute('document.getElementById("nest").remove(); return null');
    // Meanwhile and after, the page's own calls are answered.
    const info = await app.invoke('get_system_info', {});
    assert.equal(info.ok, true, JSON.stringify(info));
    assert.equal(info.value.os, 'linux');
    assert.equal((await app.invoke('plugin:autostart|is_enabled', {})).ok, true);
  });

  test('what WebKit cannot send is answered at once, and a lone surrogate is named', async () => {
    const got = await app.executeAsync(`
      const h = window.webkit.messageHandlers.velmora;
      const send = (args) => Promise.race([h.postMessage({ cmd: 'get_system_info', args }),
        new Promise((r) => setTimeout(() => r('unsettled'), 3000))]);
      const out = {};
      const cases = {
        function: { f: () => 1 },
        symbol: { s: Symbol('s') },
        proxy: { p: new Proxy({}, {}) },
        element: { e: document.body },
        getter: { get g() { throw new Error('no'); } },
      };
      for (const [name, args] of Object.entries(cases)) out[name] = JSON.parse(await send(args));
      out.surrogate = JSON.parse(await send({ text: 'a\\ud800' }));
      return out;`);
    const unsendable = 'invalid bridge message: it cannot be sent to the native side';
    for (const name of ['function', 'symbol', 'proxy', 'element', 'getter']) {
      assert.equal(got[name].ok, false, name);
      assert.ok(got[name].error.startsWith(unsendable), `${name}: ${got[name].error}`);
    }
    assert.match(got.getter.error, /Error: no$/);
    assert.deepEqual(got.surrogate, err('invalid bridge message: a text in it holds a lone surrogate '
      + '(half of a UTF-16 pair), which has no UTF-8 form'));
  });

  test('large answers arrive whole and equal, and leave no memory behind', async () => {
    // Bodies of `size` bytes repeating `hex`, from a loopback server of the test's own.
    const bodies = http.createServer((req, res) => {
      const u = new URL(req.url, 'http://x');
      const unit = Buffer.from(u.searchParams.get('hex'), 'hex');
      const size = Number(u.searchParams.get('size'));
      res.setHeader('content-type', 'application/octet-stream');
      res.end(Buffer.alloc(size, unit));
    });
    await new Promise((r) => bodies.listen(0, '127.0.0.1', r));
    const rss = () => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${app.pid()}/status`, 'utf8'))[1]) / 1024;
    const start = rss();
    try {
      const base = `http://127.0.0.1:${bodies.address().port}/fill`;
      const cases = [
        // A body too small to be a large answer, one at the size where they start, and large ones
        // (cut into pieces of 512 KiB on their way).
        { hex: '61', size: 1000, unit: 'a' },
        { hex: '61', size: 256 * 1024, unit: 'a' },
        { hex: '61', size: 4 << 20, unit: 'a' },
        { hex: '01', size: 1 << 20, unit: '\u0001' },
        { hex: '1f', size: 1 << 20, unit: '\u001f' },
        { hex: 'd0b6', size: 2 << 20, unit: '\u0436' },
        // NUL bytes, and the SOH they are escaped with on their way, followed by what the escape uses.
        { hex: '00', size: 1 << 20, unit: '\u0000' },
        { hex: '0100303100', size: 5 << 18, unit: '\u0001\u000001\u0000', chars: 5 << 18 },
      ];
      for (const c of cases) {
        const url = `${base}?hex=${c.hex}&size=${c.size}`;
        const got = await app.executeAsync(`
          const [url, unit, size] = arguments;
          const h = window.webkit.messageHandlers.velmora;
          const reply = await h.postMessage({ cmd: 'native_http_request', args: { input: { method: 'GET', url } } });
          // Parsed already where the body came apart, as the page's invoke takes it.
          const env = typeof reply === 'string' ? JSON.parse(reply) : reply;
          if (!env.ok) return env;
          const want = unit.repeat(size / new TextEncoder().encode(unit).length);
          const body = env.value.body;
          let at = 0;
          while (at < want.length && body[at] === want[at]) at += 1;
          return { status: env.value.status, length: body.length, equalUpTo: at, keys: Object.keys(env.value).sort() };`,
        url, c.unit, c.size);
        const chars = c.chars ?? c.size / Buffer.from(c.hex, 'hex').length;
        assert.deepEqual(got, { status: 200, length: chars, equalUpTo: chars, keys: ['body', 'headers', 'status'] },
          `${c.hex} × ${c.size}`);
      }
      // The UI process keeps nothing of an answer once the page has it: twelve
      // more answers of 4 MiB leave its memory where four of them left it (each
      // answer's text was kept for good when the settle's arguments leaked).
      const fetchMany = (n) => app.executeAsync(`
        const [url, n] = arguments;
        for (let i = 0; i < n; i += 1) {
          const reply = await window.webkit.messageHandlers.velmora.postMessage(
            { cmd: 'native_http_request', args: { input: { method: 'GET', url } } });
          const env = typeof reply === 'string' ? JSON.parse(reply) : reply;
          if (!env.ok || env.value.body.length !== ${4 << 20}) return env;
        }
        return 'done';`, `${base}?hex=61&size=${4 << 20}`, n);
      assert.equal(await fetchMany(4), 'done');
      const before = rss();
      assert.equal(await fetchMany(12), 'done');
      const grew = rss() - before;
      assert.ok(grew < 24, `the UI process grew by ${grew.toFixed(1)} MiB over 12 answers of 4 MiB`);
      // The heap keeps freed blocks while large answers come in a burst and
      // hands them back once they have stopped for a while (some 27 MiB here;
      // 5 MiB when kept for good).
      const afterBurst = rss();
      await new Promise((r) => setTimeout(r, 5000));
      const end = rss();
      assert.ok(afterBurst - end >= 12 && end - start < 20,
        `the UI process went ${start.toFixed(1)} → ${afterBurst.toFixed(1)} → ${end.toFixed(1)} MiB over its large answers`);
    } finally {
      bodies.close();
    }
  });

  test('large request bodies reach the server whole and equal', async () => {
    // The server answers each body with the bytes it got.
    const echo = http.createServer((req, res) => {
      const got = [];
      req.on('data', (d) => got.push(d));
      req.on('end', () => {
        res.setHeader('content-type', 'application/octet-stream');
        res.end(Buffer.concat(got));
      });
    });
    await new Promise((r) => echo.listen(0, '127.0.0.1', r));
    try {
      const url = `http://127.0.0.1:${echo.address().port}/echo`;
      const got = await app.executeAsync(`
        const [url] = arguments;
        const h = window.webkit.messageHandlers.velmora;
        const send = async (body) => {
          const reply = await h.postMessage({ cmd: 'native_http_request',
            args: { input: { method: 'POST', url, headers: { 'x-kind': 'test' }, body, timeout_ms: 30000 } } });
          const env = typeof reply === 'string' ? JSON.parse(reply) : reply;
          if (!env.ok) return env.error;
          return env.value.body === body ? 'equal' : 'differs at ' + [...body].findIndex((c, i) => env.value.body[i] !== c);
        };
        const bodies = {
          // About the most a message may hold with its record.
          text: 'a'.repeat(8 * 1024 * 1024 - 4096),
          nul: 'a\u0000b'.repeat(1 << 18),
          soh: '\u0001\u00010\u00011\u0000'.repeat(1 << 17),
          escapes: '"\\\\\\n\\t\\u001f\\u007f</script>'.repeat(1 << 16),
          'two-byte': '\u0436'.repeat(1 << 20),
          astral: 'x\ud83d\ude00'.repeat(1 << 18),
          'lone surrogate': 'x'.repeat(1 << 20) + '\ud800',
        };
        const out = {};
        const pieces = {};
        for (const [name, body] of Object.entries(bodies)) {
          const before = window.__velmoraBridgePiecesSent;
          out[name] = await send(body);
          pieces[name] = window.__velmoraBridgePiecesSent - before;
        }
        return { out, pieces };`, url);
      // The long ones went ahead of their calls in pieces (256 Ki units at
      // most); the one with a lone surrogate went in its call.
      assert.equal(got.pieces.text, 32);
      for (const [name, n] of Object.entries(got.pieces)) {
        assert.ok(name === 'lone surrogate' ? n === 0 : n > 1, `${name}: ${n} pieces`);
      }
      assert.deepEqual(got.out, {
        text: 'equal', nul: 'equal', soh: 'equal', escapes: 'equal', 'two-byte': 'equal', astral: 'equal',
        'lone surrogate': 'invalid bridge message: a text in it holds a lone surrogate (half of a UTF-16 pair), '
          + 'which has no UTF-8 form',
      });
    } finally {
      echo.close();
    }
  });

  test("the page's alert, confirm and prompt are the app's own dialogs", async () => {
    const [main] = visibleWindows(TITLE);
    // The dialog's window: our title, transient for the main window, and no
    // internal address anywhere in its name.
    const dialogOf = async () => {
      await waitUntil(() => visibleWindows(TITLE).length === 2);
      const id = visibleWindows(TITLE).find((w) => w !== main);
      const props = spawnSync('xprop', ['-id', id, 'WM_NAME', 'WM_TRANSIENT_FOR'], { encoding: 'utf8' }).stdout;
      assert.match(props, /WM_NAME\(\w+\) = "Velmora Pro"/);
      assert.match(props, new RegExp(`WM_TRANSIENT_FOR\\(WINDOW\\): window id # 0x0*${Number(main).toString(16)}\\b`), props);
      assert.doesNotMatch(props, /velmora:\/\/|JavaScript/);
      return id;
    };
    // Each dialog is opened from a timer, so no WebDriver command waits on it.
    const cases = [
      { open: "window.answer = confirm('Approve the payment of 5 USD?')", keys: ['Return'], want: true,
        shot: 'e2e-host-confirm.png' },
      { open: "window.answer = confirm('Approve?')", keys: ['Escape'], want: false },
      { open: "window.answer = prompt('Reason for the refund', 'late')", keys: ['End', 'space', 'x', 'Return'], want: 'late x' },
      { open: "window.answer = prompt('Reason')", keys: ['Escape'], want: null },
      { open: "alert('Saved'); window.answer = 'after alert'", keys: ['Return'], want: 'after alert' },
    ];
    for (const c of cases) {
      await app.execute(`window.answer = 'unanswered'; setTimeout(() => { ${c.open}; }, 50); return null`);
      const id = await dialogOf();
      if (c.shot) grabScreen(path.join(repoRoot(), 'artifacts', c.shot));
      xdotool('windowfocus', '--sync', id);
      for (const k of c.keys) xdotool('key', k);
      await waitUntil(() => visibleWindows(TITLE).length === 1);
      assert.deepEqual(await app.execute('return window.answer'), c.want, c.open);
    }
  });

  test('window operations', async () => {
    const ops = ['plugin:window|maximize', 'plugin:window|unmaximize', 'plugin:window|minimize'];
    for (const op of ops) assert.deepEqual(await app.invoke(op, { label: 'main' }), { ok: true, value: null });
    const max = await app.invoke('plugin:window|is_maximized', { label: 'main' });
    assert.equal(max.ok, true);
    assert.equal(typeof max.value, 'boolean');
    await app.invoke('plugin:window|show', { label: 'main' });
    // The title bar's own buttons.
    await app.click('#maximize');
    assert.deepEqual((await app.waitFor('return window.lastButton')).e, { ok: true, value: null });
  });

  test('closing hides the window and the process lives on', async () => {
    assert.equal(visibleWindows(TITLE).length, 1);
    // The page's close button hides through the bridge. (Clicked from script:
    // a WebDriver click waits for a repaint that a hidden window never makes.)
    await app.execute('window.lastButton = null; document.getElementById("close").click(); return null');
    assert.deepEqual((await app.waitFor('return window.lastButton')).e, { ok: true, value: null });
    await waitUntil(() => visibleWindows(TITLE).length === 0);
    assert.equal((await app.invoke('plugin:window|is_visible', { label: 'main' })).value, false);
    await app.invoke('plugin:window|show', { label: 'main' });
    await waitUntil(() => visibleWindows(TITLE).length === 1);
    // The window manager's close: vetoed, hidden, the page keeps running.
    if (WMCLOSE) {
      assert.equal(spawnSync(WMCLOSE, [TITLE]).status, 0);
      await waitUntil(() => visibleWindows(TITLE).length === 0);
      assert.equal((await app.invoke('vpn_list_servers', {})).ok, true);
      assert.equal(app.status(), null, 'the process is still running');
      assert.doesNotMatch(app.stderr(), /App exiting/);
      await app.invoke('plugin:window|show', { label: 'main' });
    }
  });

  test('quitting runs the exit clean-up and exits 0', async () => {
    await app.quit();
    assert.equal(await app.waitStatus(), 0);
    const lines = app.stderr().split('\n').filter((l) => l.startsWith('[VPN-NATIVE]'));
    const exiting = lines.indexOf('[VPN-NATIVE] App exiting \u2014 cleaning up proxy...');
    const done = lines.indexOf('[VPN-NATIVE] Cleanup complete');
    assert.ok(exiting >= 0 && done > exiting, lines.join('\n'));
    assert.ok(lines[0].startsWith('[VPN-NATIVE] GTK_THEME set to: Adwaita:dark (was: "Adwaita")'), lines[0]);
    const pk = app.shims.calls().filter((c) => c.name === 'pkill').map((c) => c.argv.join(' '));
    const uid = String(process.getuid());
    assert.deepEqual(pk.slice(-2), [`-x -u ${uid} sing-box`, `-x -u ${uid} singbox-core`]);
  });
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const near = (a, b, tol = 3) => Math.abs(a - b) <= tol;
const NO_EXTENTS = { left: 0, right: 0, top: 0, bottom: 0 };

// The part of the main window the user sees as the window: the X window less
// the shadow GTK draws around it (its frame extents, none without a shadow).
function visibleFrame() {
  const g = mainWindow(TITLE);
  if (!g) return null;
  const e = frameExtents(g.id) ?? NO_EXTENTS;
  return {
    id: g.id, x: g.x + e.left, y: g.y + e.top,
    width: g.width - e.left - e.right, height: g.height - e.top - e.bottom, outer: g, extents: e,
  };
}

// Press at (x, y), travel in steps to (x + dx, y + dy), release.
async function drag(x, y, dx, dy) {
  xdotool('mousemove', x, y);
  await sleep(200);
  xdotool('mousedown', 1);
  await sleep(150);
  for (let i = 1; i <= 5; ++i) {
    xdotool('mousemove', Math.round(x + (dx * i) / 5), Math.round(y + (dy * i) / 5));
    await sleep(80);
  }
  await sleep(150);
  xdotool('mouseup', 1);
  await sleep(400);
}

async function settled(pred, ms = 5000) {
  let g;
  for (let t = 0; t < ms; t += 100) {
    g = visibleFrame();
    if (g && pred(g)) return g;
    await sleep(100);
  }
  assert.fail(`window geometry not reached: ${JSON.stringify(g)}`);
}

// The cursor the X server shows with the pointer at (x, y), moved on by a
// pixel and back as a hand does (the web view may still answer the last
// motion over the page with the page's cursor).
async function cursorAt(x, y) {
  let name = '';
  for (let i = 0; i < 8; ++i) {
    xdotool('mousemove', x + (i % 2), y + (i % 2));
    await sleep(80);
    name = spawnSync(XPROBE, ['cursor'], { encoding: 'utf8' }).stdout.trim();
    if (/resize/.test(name)) break;
  }
  return name;
}

// What a user does with the undecorated window under a real window manager:
// moves it from its title bar, resizes it from its edges and corners (with
// the matching cursors), maximises it by a double click. Pointer input comes
// from the X server (xdotool), as a user's would. Positions are those of the
// visible window, so the same cases hold with and without a shadow; `room`
// keeps the moves short enough for the window manager to leave the window
// where it was taken.
function windowManagerCases(getApp, room = { move: [-100, -30], corner: [60, 50], topLeft: [-30, -15] }) {
  test('the cursor over each edge and corner is the matching resize cursor', async () => {
    const c = visibleFrame();
    const cases = [
      ['right edge', c.x + c.width - 2, c.y + 300, 'e-resize'],
      ['page', c.x + 400, c.y + 300, null],
      ['left edge', c.x + 1, c.y + 300, 'w-resize'],
      ['top edge', c.x + 400, c.y + 1, 'n-resize'],
      ['bottom edge', c.x + 400, c.y + c.height - 2, 's-resize'],
      ['top-left corner', c.x + 2, c.y + 2, 'nw-resize'],
      ['top-right corner', c.x + c.width - 10, c.y + 1, 'ne-resize'],
      ['bottom-left corner', c.x + 1, c.y + c.height - 10, 'sw-resize'],
      ['bottom-right corner', c.x + c.width - 3, c.y + c.height - 3, 'se-resize'],
      ['title bar', c.x + 200, c.y + 18, null],
    ];
    for (const [where, x, y, want] of cases) {
      const name = await cursorAt(x, y);
      if (want) assert.equal(name, want, where);
      else assert.doesNotMatch(name, /resize/, where);
    }
  });

  test('a title-bar drag moves the window and keeps its size', async () => {
    const app = getApp();
    const g0 = visibleFrame();
    // Centred on the 1280 x 800 screen; the window manager keeps it on screen.
    const [dx, dy] = room.move;
    await drag(g0.x + 80, g0.y + 18, dx, dy);
    const g1 = await settled((g) => g.x !== g0.x || g.y !== g0.y);
    assert.ok(near(g1.x, g0.x + dx) && near(g1.y, g0.y + dy), `${JSON.stringify(g0)} -> ${JSON.stringify(g1)}`);
    assert.deepEqual([g1.width, g1.height], [g0.width, g0.height]);
    assert.deepEqual(await app.execute('return window.lastDrag'), { ok: true, value: null });
  });

  test('edges and corners resize; the minimum size holds', async () => {
    const app = getApp();
    await app.execute('window.lastDrag = null; return null');
    // Right edge: wider only.
    let g0 = visibleFrame();
    await drag(g0.x + g0.width - 2, g0.y + 300, 90, 0);
    let g1 = await settled((g) => g.width !== g0.width);
    assert.ok(near(g1.width, g0.width + 90, 4), `${JSON.stringify(g0)} -> ${JSON.stringify(g1)}`);
    assert.deepEqual([g1.x, g1.y, g1.height], [g0.x, g0.y, g0.height]);
    // Bottom-right corner: both sides.
    g0 = g1;
    const [cx, cy] = room.corner;
    await drag(g0.x + g0.width - 3, g0.y + g0.height - 3, cx, cy);
    g1 = await settled((g) => g.height !== g0.height);
    assert.ok(near(g1.width, g0.width + cx, 4) && near(g1.height, g0.height + cy, 4),
      `${JSON.stringify(g0)} -> ${JSON.stringify(g1)}`);
    // Top-left corner outwards: grows up and left, the far corner stays.
    g0 = g1;
    const [tx, ty] = room.topLeft;
    await drag(g0.x + 2, g0.y + 2, tx, ty);
    g1 = await settled((g) => g.x !== g0.x);
    assert.ok(near(g1.x, g0.x + tx, 4) && near(g1.y, g0.y + ty, 4), `${JSON.stringify(g0)} -> ${JSON.stringify(g1)}`);
    assert.ok(near(g1.x + g1.width, g0.x + g0.width) && near(g1.y + g1.height, g0.y + g0.height));
    // The page saw none of these presses as its own.
    assert.equal(await app.execute('return window.lastDrag'), null);
    // Left edge far inwards: stops at the minimum width; bottom edge far up:
    // stops at the minimum height.
    g0 = g1;
    await drag(g0.x + 1, g0.y + 300, 600, 0);
    await drag(g0.x + 500, g0.y + g0.height - 1, 0, -500);
    g1 = await settled((g) => g.width === 900 && g.height === 600);
    assert.ok(near(g1.x + g1.width, g0.x + g0.width), 'the right edge stayed put');
    // The page fills the visible window.
    assert.deepEqual(await app.execute('return [innerWidth, innerHeight]'), [900, 600]);
  });

  test('a double click on the title bar maximises, a second one restores', async () => {
    const app = getApp();
    await app.execute('window.lastDrag = null; window.dblclicks = 0; return null');
    const g0 = visibleFrame();
    const screen = xdotool('getdisplaygeometry').trim().split(/\s+/).map(Number);
    const doubleClick = async (g) => {
      xdotool('mousemove', g.x + 200, g.y + 18);
      await sleep(200);
      xdotool('click', '--repeat', 2, '--delay', 90, 1);
    };
    await doubleClick(g0);
    // Maximised, the whole screen is the window: no shadow left around it.
    const max = await settled((g) => g.width === screen[0], 10000);
    assert.deepEqual(max.extents, NO_EXTENTS);
    assert.equal((await app.invoke('plugin:window|is_maximized', { label: 'main' })).value, true);
    await sleep(1000); // the maximised window settled and repainted
    await doubleClick(max);
    const back = await settled((g) => g.width === g0.width, 10000);
    assert.deepEqual([back.x, back.y, back.width, back.height], [g0.x, g0.y, g0.width, g0.height]);
    assert.deepEqual(back.extents, g0.extents);
    assert.equal(await app.execute('return window.dblclicks'), 2);
    assert.equal((await app.invoke('plugin:window|is_maximized', { label: 'main' })).value, false);
  });
}

// No compositor: a plain undecorated window, exactly the view's size.
describe('host window under a window manager', { timeout: 300000 }, () => {
  let app;
  let stopWm;

  before(async () => {
    stopWm = await startWindowManager();
    app = await launchApp({ app: APP });
    await app.waitFor('return document.documentElement.dataset.ready === "1"');
    const g = await settled((f) => f.width === 1000 && f.height === 700);
    assert.equal(frameExtents(g.id), null);
    assert.equal(windowDepth(g.id), 24);
  });

  after(async () => {
    if (app) await app.close();
    if (stopWm) await stopWm();
  });

  windowManagerCases(() => app);
});

// A compositing screen (xcompmgr): the window draws its shadow where the window
// manager knows frame extents, and stays plain where it does not.
describe('host window on a compositing screen', { timeout: 300000 }, () => {
  let stopWm;
  let stopCompositor;
  const screenSize = () => xdotool('getdisplaygeometry').trim().split(/\s+/).map(Number);

  before(async () => {
    stopWm = await startWindowManager();
    stopCompositor = await startCompositor(XPROBE);
  });

  after(async () => {
    if (stopCompositor) await stopCompositor();
    if (stopWm) await stopWm();
  });

  // Openbox announces no _GTK_FRAME_EXTENTS: a shadow there would count as
  // part of the window, so none is drawn, and no border band either.
  test('a window manager without frame extents: a plain window, no band at its edges', async () => {
    const app = await launchApp({ app: APP });
    try {
      await app.waitFor('return document.documentElement.dataset.ready === "1"');
      const g = await settled((f) => f.width === 1000 && f.height === 700);
      assert.equal(frameExtents(g.id), null);
      assert.equal(windowDepth(g.id), 24);
      const shot = grabScreen(path.join(app.dir, 'plain-composited.png'));
      const y = g.y + g.height - 6;
      assert.deepEqual(shot.pixel(g.x, y), shot.pixel(g.x + 30, y), 'the page reaches the left edge');
      assert.deepEqual(shot.pixel(g.x + g.width - 1, y), shot.pixel(g.x + g.width - 30, y), 'and the right edge');
    } finally {
      await app.close();
    }
  });

  describe('with a window manager that knows frame extents', () => {
    let app;
    before(async () => {
      assert.equal(spawnSync(XPROBE, ['support', '_GTK_FRAME_EXTENTS']).status, 0);
      app = await launchApp({ app: APP });
      await app.waitFor('return document.documentElement.dataset.ready === "1"');
      await settled((f) => f.width === 1000 && f.height === 700);
    });

    after(async () => {
      if (app) await app.close();
    });

    test('the window draws a shadow around the view', async () => {
      const f = visibleFrame();
      const e = f.extents;
      assert.ok(e.left > 0 && e.right > 0 && e.top > 0 && e.bottom > 0, JSON.stringify(e));
      assert.equal(windowDepth(f.id), 32, 'a window with an alpha channel');
      assert.deepEqual(await app.execute('return [innerWidth, innerHeight]'), [1000, 700]);
      const shot = grabScreen(path.join(repoRoot(), 'artifacts', 'window-shadow.png'));
      const [, h] = screenSize();
      const desk = shot.pixel(2, h - 2);
      const mean = (p) => (p[0] + p[1] + p[2]) / 3;
      // Just outside the view the desktop is darkened, not blacked out; past
      // the shadow it is the plain desktop again.
      for (const [where, x, y] of [
        ['left', f.x - 4, f.y + 300], ['right', f.x + f.width + 3, f.y + 300],
        ['bottom', f.x + 400, f.y + f.height + 4],
      ]) {
        const p = mean(shot.pixel(x, y));
        assert.ok(p < mean(desk) - 8 && p > 30, `${where} shadow ${p} against the desktop ${mean(desk)}`);
      }
      assert.deepEqual(shot.pixel(f.outer.x - 3, f.y + 300), desk);
    });

    // Openbox does not really honour frame extents: it keeps the whole X
    // window, shadow included, on the screen, so the moves stay inside it.
    windowManagerCases(() => app, { move: [-60, -10], corner: [60, 20], topLeft: [-30, -10] });
  });
});

async function waitUntil(pred, ms = 5000) {
  for (let t = 0; t < ms; t += 100) {
    if (await pred()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail('condition not reached');
}

test('a failing context builder ends start-up with 101', () => {
  const r = runAppDirect(APP, { env: { VELMORA_E2E_FAIL_CONTEXT: '1' } });
  assert.equal(r.status, 101);
  const lines = r.stderr.trim().split('\n');
  assert.equal(lines.at(-1), '[VPN-NATIVE] failed to create the application context: forced by the test');
});

test('no display: building the application fails with 101', () => {
  const r = runAppDirect(APP, { env: { DISPLAY: '', WAYLAND_DISPLAY: '' } });
  assert.equal(r.status, 101);
  assert.match(r.stderr, /^error while building Velmora Pro: /m);
});

// The app as shipped, started where the network holds only loopback
// (loopback-only.sh), with every connection attempt of its processes traced
// (strace): until its page is up and has settled, nothing reaches for any
// host but the configured backend, whether that backend answers or not, and
// the page's font and assets come from the app itself.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { describe, it } from 'node:test';
import { launchApp } from '../lib/harness.mjs';
import { startRoadBackend, ROAD } from './backend.mjs';

const APP = process.env.VELMORA_ROAD_APP;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Every internet-family address the traced processes reached for, as
// "host:port" (connect, and sendto/sendmsg with an address).
function inetPeers(trace) {
  const peers = [];
  for (const line of fs.readFileSync(trace, 'utf8').split('\n')) {
    if (!/\b(connect|sendto|sendmsg)\(/.test(line) || !/AF_INET/.test(line)) continue;
    const v4 = /sa_family=AF_INET, sin_port=htons\((\d+)\), sin_addr=inet_addr\("([^"]+)"\)/.exec(line);
    const v6 = /sa_family=AF_INET6, sin6_port=htons\((\d+)\),.*inet_pton\(AF_INET6, "([^"]+)"/.exec(line);
    peers.push(v4 ? `${v4[2]}:${v4[1]}` : v6 ? `[${v6[2]}]:${v6[1]}` : `unparsed: ${line}`);
  }
  return peers;
}

// Loopback ports the driving harness listens on: WebKitWebDriver's, and the
// automation server the web view opens for it inside the app.
function harnessPorts() {
  const ss = spawnSync('ss', ['-ltnpH'], { encoding: 'utf8' }).stdout;
  const app = path.basename(APP).slice(0, 15);
  return ss.split('\n')
    .filter((l) => l.includes('"WebKitWebDriver"') || l.includes(`"${app}"`))
    .map((l) => l.trim().split(/\s+/)[3]);
}

// The app under strace, driven as in every real-window test.
async function launchTraced(dir) {
  const traced = path.join(dir, 'traced-app.sh');
  const trace = path.join(dir, 'net.trace');
  fs.writeFileSync(traced, `#!/bin/sh
exec strace -f -qq --seccomp-bpf -e trace=connect,sendto,sendmsg -o "${trace}" "${APP}" "$@"
`, { mode: 0o755 });
  const app = await launchApp({ app: traced, timeoutMs: 60000 });
  await app.waitFor('return document.readyState === "complete" && !!document.getElementById("login-form");', 60000);
  return { app, trace };
}

describe('start-up with only loopback', { skip: !APP && 'VELMORA_ROAD_APP is not set', timeout: 240000 }, () => {
  const base = fs.mkdtempSync(path.join(process.env.VELMORA_TEST_HOME_BASE || '/tmp', 'offline-'));
  it('the namespace holds only loopback', () => {
    const links = spawnSync('ip', ['-o', 'link'], { encoding: 'utf8' }).stdout.trim().split('\n');
    assert.deepEqual(links.map((l) => l.split(':')[1].trim()), ['lo']);
  });

  it('with the backend up: only the backend is reached; the font and assets are the app\'s own', async () => {
    const backend = await startRoadBackend();
    const dir = fs.mkdtempSync(path.join(base, 'up-'));
    let app;
    try {
      let trace;
      ({ app, trace } = await launchTraced(dir));
      const fonts = await app.executeAsync(`
        await document.fonts.ready;
        return { inter: document.fonts.check('600 16px Inter'),
                 loaded: [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'Inter' && f.status === 'loaded').length };`);
      assert.ok(fonts.inter && fonts.loaded > 0, JSON.stringify(fonts));
      const urls = await app.execute(`return [
        ...[...document.querySelectorAll('link[href]')].map((e) => e.href),
        ...[...document.querySelectorAll('script[src], img[src]')].map((e) => e.src),
        ...[...document.styleSheets].flatMap((s) => [...s.cssRules].filter((r) => r.href).map((r) => r.styleSheet?.href || r.href)),
      ];`);
      assert.ok(urls.length > 0);
      for (const u of urls) assert.match(u, /^(velmora:\/\/app\/|data:)/, u);
      // The start-up's own requests (health, update check, addresses) run.
      await sleep(8000);
      const harness = harnessPorts();
      const peers = [...new Set(inetPeers(trace))].filter((p) => !harness.includes(p));
      assert.deepEqual(peers, [ROAD.listener]);
      assert.ok(backend.requests({}).length > 0, 'the page asked its backend');
    } finally {
      await app?.close();
      await backend.stop();
    }
  });

  it('with the backend down: the fall-backs reach for nothing but the configured backend', async () => {
    const dir = fs.mkdtempSync(path.join(base, 'down-'));
    let app;
    try {
      let trace;
      ({ app, trace } = await launchTraced(dir));
      // Long enough for the endpoint failover to run through its resolvers.
      await sleep(15000);
      const harness = harnessPorts();
      const peers = [...new Set(inetPeers(trace))].filter((p) => !harness.includes(p));
      assert.deepEqual(peers, [ROAD.listener]);
    } finally {
      await app?.close();
    }
  });
});

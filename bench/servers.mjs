// The Servers page against a loopback backend answering N servers: how soon
// the list shows after the list answer, how long until every configuration
// has arrived, how many requests a load makes, and what a Ping Test and a
// search that changes nothing cost to draw.
// Usage: node bench/servers.mjs [web-dir] [sizes] [rounds]   e.g. node bench/servers.mjs web 10,100,1000,5000 3
// (medians over the rounds; each round is one visit of the Servers page).
// web-dir (default: this checkout's web/) is built for the run with the test
// settings, so another checkout's page can be measured side by side.
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { startFakeBackend } from '../tests/fakes/backend/server.mjs';
import restApi from '../tests/fakes/backend/rest-api.mjs';
import { BACKEND_LISTENERS, testEnv } from '../web/tests/e2e/env.mjs';
import { CHROMIUM_ARGS } from '../web/tests/e2e/harness.mjs';
import { servePage } from '../web/tests/e2e/serve.mjs';

const webDir = resolve(process.argv[2] || new URL('../web', import.meta.url).pathname);
const sizes = (process.argv[3] || '10,100,1000,5000').split(',').map(Number);
const rounds = Number(process.argv[4] || 3);
const require = createRequire(join(webDir, 'package.json'));
const { chromium } = require('playwright-core');
const API = '/api/v1';
const PROTOCOLS = ['vless_reality', 'hysteria2', 'wireguard', 'openvpn'];

const backend = await startFakeBackend({ listeners: BACKEND_LISTENERS, endpoints: [restApi], maxSeconds: 1800 });
const distDir = join(webDir, `dist-bench/${process.pid}`);
execFileSync(process.execPath, [join(webDir, 'node_modules/vite/bin/vite.js'), 'build', '--outDir', distDir, '--emptyOutDir', '--logLevel', 'warn'],
  { cwd: webDir, stdio: 'inherit', env: { ...process.env, ...testEnv(backend.urls) } });
const site = await servePage(distDir);
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });

let list = [];
backend.route('GET', /^\/api\/v1\/vpn\/servers\/(\d+)\/config$/, (_e, ctx, m) => {
  const s = list[Number(m[1]) - 1];
  if (!s) return ctx.json(404, { code: 404, message: 'not found', data: null });
  if (s.protocol === 'openvpn') return ctx.text(200, `client\nremote ${s.ip_address} 1194\n`, 'application/x-openvpn-profile');
  return ctx.envelope({ protocol: s.protocol, config: { outbounds: [{ type: 'vless', server: s.ip_address, server_port: 443 }] }, user_uuid: 'u' });
});

const session = JSON.stringify({
  token: 'tok-1', user: { id: 1, nickname: 'Bench', email: 'b@test', is_admin: false }, selectedServer: null,
  settings: { vpnMode: 'proxy', routingMode: 'rule' },
});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const configRequests = () => backend.requests({ path: /^\/api\/v1\/vpn\/servers\/\d+\/config$/ }).length;

// Until at least `least` configurations were asked and no more come.
async function settled(least = 0) {
  while (configRequests() < least) await sleep(200);
  let last = -1;
  while (configRequests() !== last) {
    last = configRequests();
    await sleep(500);
  }
}

// In the page: the time from the list answer's end to the first frame that
// holds the drawn cards, and the time the last configuration answer ended.
function watchLoad() {
  window.__bench = { read: null, built: null, shown: null, listEnd: null, lastConfigEnd: 0 };
  // When the page has the list answer read (its JSON parsed).
  const realFetch = window.fetch;
  window.fetch = async (...args) => {
    const res = await realFetch(...args);
    if (String(args[0]).endsWith('/vpn/servers')) {
      const json = res.json.bind(res);
      res.json = async () => { const v = await json(); window.__bench.read = performance.now(); return v; };
    }
    return res;
  };
  const box = document.getElementById('server-list-content');
  // The sign-in load drew the list already: emptied, it is drawn afresh.
  box.replaceChildren();
  new MutationObserver(() => {
    if (window.__bench.shown !== null || !box.querySelector('.server-card')) return;
    window.__bench.shown = -1;
    window.__bench.built = performance.now();
    requestAnimationFrame(() => setTimeout(() => { window.__bench.shown = performance.now(); }, 0));
  }).observe(box, { childList: true, subtree: true });
  new PerformanceObserver((entries) => {
    for (const e of entries.getEntries()) {
      const path = new URL(e.name).pathname;
      if (path.endsWith('/vpn/servers')) window.__bench.listEnd = e.responseEnd;
      else if (/\/vpn\/servers\/\d+\/config$/.test(path)) window.__bench.lastConfigEnd = Math.max(window.__bench.lastConfigEnd, e.responseEnd);
    }
  }).observe({ type: 'resource', buffered: false });
}

// Script time of a step and the frame after it.
async function drawCost(page, step) {
  return page.evaluate((src) => new Promise((done) => {
    const t = performance.now();
    // eslint-disable-next-line no-new-func
    new Function(src)();
    requestAnimationFrame(() => setTimeout(() => done(performance.now() - t), 0));
  }), step);
}

console.log(`page: ${webDir}`);
console.log('servers | list shown after the answer (median, least) | all configurations after the answer | requests per load (status) | Ping Test draw | unchanged search draw | whole list drawn afresh');
for (const n of sizes) {
  list = Array.from({ length: n }, (_, i) => ({
    id: i + 1, name: `Node ${i + 1}`, country: ['JP', 'VN', 'SG', 'DE', 'US', 'NL'][i % 6], city: `City ${i % 37}`,
    status: 'online', protocol: PROTOCOLS[(i + 1) % 4], capacity: 100, current_load: (i * 7) % 100,
    ip_address: `127.0.${Math.floor((i + 1) / 250)}.${(i + 1) % 250}`,
  }));
  backend.reset();
  backend.script({ method: 'GET', path: `${API}/vpn/servers`, body: { code: 0, message: 'success', data: { servers: list } } });
  backend.script({ method: 'GET', path: `${API}/servers/status`, body: { code: 0, data: [{ status: 'online', ip: '127.0.9.9' }] } });
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  await context.route('**/*', (route) => (/^(127\.|localhost)/.test(new URL(route.request().url()).hostname) ? route.continue() : route.abort()));
  await context.addInitScript((s) => {
    if (!sessionStorage.getItem('seeded')) { sessionStorage.setItem('seeded', '1'); localStorage.setItem('talvex_state', s); }
  }, session);
  const page = await context.newPage();
  await page.goto(`${site.url}/index.html`);
  await page.locator('#app').waitFor({ state: 'visible' });
  // The sign-in load first; then each visit of the Servers page (its own
  // load) is measured.
  await settled(n);
  const visits = [];
  for (let round = 0; round < rounds; round++) {
    await page.click('.nav-item[data-page="dashboard"]');
    backend.log.length = 0;
    await page.evaluate(watchLoad);
    await page.click('.nav-item[data-page="servers"]');
    await page.waitForFunction(() => window.__bench.shown > 0 && window.__bench.listEnd !== null, null, { timeout: 600000 });
    await settled(n);
    await sleep(300);
    const v = await page.evaluate(() => window.__bench);
    const requests = backend.log.filter((r) => r.method !== 'OPTIONS');
    visits.push({ shown: v.shown - v.listEnd, built: v.built - v.listEnd, all: v.lastConfigEnd - v.listEnd,
      read: v.read - v.listEnd, fromRead: v.shown - v.read,
      requests: requests.length, status: requests.filter((r) => r.path === `${API}/servers/status`).length });
  }
  const median = (k) => visits.map((v) => v[k]).sort((x, y) => x - y)[Math.floor(visits.length / 2)];
  const least = (k) => Math.min(...visits.map((v) => v[k]));
  const ping = await drawCost(page, 'window.pingAllServers()');
  const same = await drawCost(page, 'window.filterServers("")');
  const script = await page.evaluate(() => {
    document.getElementById('server-list-content').replaceChildren();
    const t = performance.now();
    window.filterServers('');
    return performance.now() - t;
  });
  const fresh = await drawCost(page, 'document.getElementById("server-list-content").replaceChildren(); window.filterServers("")');
  console.log([n, `${median('shown').toFixed(0)} ms, least ${least('shown').toFixed(0)} (answer read after ${median('read').toFixed(0)}, `
    + `in the document after ${median('built').toFixed(0)}; shown ${median('fromRead').toFixed(0)} ms after read, least ${least('fromRead').toFixed(0)})`,
    `${median('all').toFixed(0)} ms`, `${median('requests')} (${median('status')})`, `${ping.toFixed(0)} ms`, `${same.toFixed(0)} ms`,
    `${fresh.toFixed(0)} ms (${script.toFixed(0)} ms script)`].join(' | '));
  await context.close();
}

await browser.close();
await site.close();
await backend.stop();
rmSync(join(webDir, 'dist-bench'), { recursive: true, force: true });

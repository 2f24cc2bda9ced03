// Cost of the page's long lists against their size, in Debian's Chromium
// against a loopback backend: the pending-payments review, the support chat
// and the console's chat, drawn first at 10, 100, 1,000 and 5,000 records,
// then again with one record more ("add one") and with the same answer
// ("same"). A time runs from the start of the load (the request included) to
// the first frame after the list shows its records, and from the list's
// answer to that frame; the page and the list's area have been shown once
// before with one record. Beside the times: the renderer's CPU time and the
// main thread's script, style, layout and task time of the draw.
// Usage: node bench/page_lists.mjs [web-dir] [sizes] [repeats]
//   web-dir: the page to build (default web/; another checkout's web/ gives
//   its figures side by side); sizes: comma list (default 10,100,1000,5000).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createRequire } from 'node:module';
import { startFakeBackend } from '../tests/fakes/backend/server.mjs';
import { BACKEND_LISTENERS, ENDPOINT_MODULES, testEnv } from '../web/tests/e2e/env.mjs';
import { CHROMIUM_ARGS } from '../web/tests/e2e/harness.mjs';
import { servePage } from '../web/tests/e2e/serve.mjs';

const here = new URL('.', import.meta.url).pathname;
const webDir = resolve(process.argv[2] || join(here, '../web'));
const sizes = (process.argv[3] || '10,100,1000,5000').split(',').map(Number);
const repeats = Number(process.argv[4] || 3);
const API = '/api/v1';
const env = (data) => ({ code: 0, message: 'success', data });

const endpoints = [];
for (const m of ENDPOINT_MODULES) endpoints.push((await import(new URL(m, new URL('../web/tests/e2e/', import.meta.url)).href)).default);
const backend = await startFakeBackend({ listeners: BACKEND_LISTENERS, endpoints });
const distDir = mkdtempSync(join(tmpdir(), 'page-lists-'));
execFileSync(process.execPath, [join(webDir, 'node_modules/vite/bin/vite.js'), 'build', '--outDir', distDir, '--emptyOutDir', '--logLevel', 'warn'],
  { cwd: webDir, stdio: 'inherit', env: { ...process.env, ...testEnv(backend.urls) } });
const served = await servePage(distDir);
const { chromium } = createRequire(join(here, '../web/package.json'))('playwright-core');
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });

// CPU time of the page's renderer processes (ms): less shaken than wall time
// on a loaded machine.
const browserCdp = await browser.newBrowserCDPSession();
async function rendererCpu() {
  const { processInfo } = await browserCdp.send('SystemInfo.getProcessInfo');
  return processInfo.filter((p) => p.type === 'renderer').reduce((a, p) => a + p.cpuTime, 0) * 1000;
}

const day = (i) => new Date(Date.UTC(2026, 11, 1) + i * 60000).toISOString();
const payments = (n) => Array.from({ length: n }, (_, i) => ({
  id: `pay-${i}`, user_id: 100 + (i % 50), user: { id: 100 + (i % 50), nickname: `Customer ${i}`, email: `c${i}@test` },
  amount_cents: 259000, currency: 'VND', payment_method: i % 2 ? 'vietqr' : 'bank_transfer', created_at: day(i),
  metadata: { plan_name: 'Pro', note: `PAY-${i} | REF-${i}`, receipt_url: `/uploads/r-${i}.png` },
}));
const messages = (n) => Array.from({ length: n }, (_, i) => (i % 2
  ? { id: i, direction: 'admin_to_user', content: `Reply number ${i} from support`, translated_text: i % 4 === 1 ? `Trả lời ${i}` : undefined,
    created_at: day(i), admin: { nickname: 'Lan Do', email: 'lan@test' } }
  : { id: i, direction: 'user_to_admin', content: `Question number ${i} about the plan`, created_at: day(i) }));

const USER = { id: 5, nickname: 'Bench User', email: 'u@test', is_admin: false };
const ADMIN = { id: 1, nickname: 'Root', email: 'root@test', is_admin: true };

async function openPage(user) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  await context.route('**/*', (route) => (/^(127\.\d+\.\d+\.\d+|localhost)$/.test(new URL(route.request().url()).hostname)
    ? route.continue() : route.abort('blockedbyclient')));
  const page = await context.newPage();
  await page.addInitScript((state) => {
    if (!sessionStorage.getItem('__seeded')) {
      sessionStorage.setItem('__seeded', '1');
      localStorage.setItem('talvex_state', state);
    }
    // When each answer of a list endpoint came in (its headers; reading and
    // parsing the body count as drawing).
    window.__answers = [];
    const fetch0 = window.fetch;
    window.fetch = async (...args) => {
      const res = await fetch0(...args);
      if (/payments\/pending|support\/messages/.test(String(args[0]?.url ?? args[0]))) window.__answers.push(performance.now());
      return res;
    };
    // Resolves once `done()` holds, after the next frame has been drawn.
    window.__until = (done) => new Promise((resolve, reject) => {
      const end = performance.now() + 60000;
      const step = () => {
        if (done()) requestAnimationFrame(() => setTimeout(resolve, 0));
        else if (performance.now() > end) reject(new Error('the list never showed its records'));
        else requestAnimationFrame(step);
      };
      step();
    });
  }, JSON.stringify({ token: 'tok-bench', user, settings: {} }));
  await page.goto(`${served.url}/index.html`);
  await page.waitForFunction(() => document.documentElement.hasAttribute('data-theme') && typeof window.switchPage === 'function');
  return { page, context };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const receiptsFetched = () => backend.requests({ method: 'GET', path: /^\/uploads\/r-\d+\.png$/ }).length;

// One case: `answer(n)` scripts the backend, `load(page)` runs in the page and
// answers the time until `count` records show.
async function measure(name, user, answer, load, rows) {
  const out = [];
  for (const n of sizes) {
    const runs = { draw: [], add: [], same: [], receipts: [], split: [], addSplit: [], drawCpu: [], addCpu: [] };
    for (let r = 0; r < repeats; r++) {
      backend.reset();
      // The page and the list's area shown once with one record, so that the
      // draw is the list's own cost, not the page's first showing.
      answer(1);
      const { page, context } = await openPage(user);
      await page.evaluate(load, { rows, count: 1 });
      answer(n);
      const cdp = await context.newCDPSession(page);
      await cdp.send('Performance.enable');
      const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
      const m0 = await metrics();
      const c0 = await rendererCpu();
      runs.draw.push(await page.evaluate(load, { rows, count: n }));
      runs.drawCpu.push(await rendererCpu() - c0);
      const m1 = await metrics();
      runs.split.push(['ScriptDuration', 'RecalcStyleDuration', 'LayoutDuration', 'TaskDuration'].map((k) => (m1[k] - m0[k]) * 1000));
      await new Promise((res) => setTimeout(res, 300));
      runs.receipts.push(receiptsFetched());
      answer(n + 1);
      const m2 = await metrics();
      const c2 = await rendererCpu();
      runs.add.push(await page.evaluate(load, { rows, count: n + 1 }));
      runs.addCpu.push(await rendererCpu() - c2);
      const m3 = await metrics();
      runs.addSplit.push(['ScriptDuration', 'RecalcStyleDuration', 'LayoutDuration', 'TaskDuration'].map((k) => (m3[k] - m2[k]) * 1000));
      runs.same.push(await page.evaluate(load, { rows, count: n + 1 }));
      await context.close();
    }
    // Each figure: from the load's start / from the list's answer, median of the repeats.
    const fig = (xs) => `${median(xs.map((x) => x[0])).toFixed(0).padStart(6)} / ${median(xs.map((x) => x[1])).toFixed(0).padStart(5)}`;
    const row = { n, draw: fig(runs.draw), add: fig(runs.add), same: fig(runs.same), receipts: median(runs.receipts) };
    out.push(row);
    // Where the draw's main-thread time went: script, style, layout, all tasks.
    const split = (xs) => [0, 1, 2, 3].map((i) => median(xs.map((x) => x[i])).toFixed(0)).join('/');
    console.log(`${name.padEnd(16)} ${String(n).padStart(5)}: draw ${row.draw} ms  add one ${row.add} ms  same ${row.same} ms`
      + `  renderer CPU: draw ${median(runs.drawCpu).toFixed(0)} ms, add one ${median(runs.addCpu).toFixed(0)} ms`
      + `  script/style/layout/tasks: draw ${split(runs.split)} ms, add one ${split(runs.addSplit)} ms`
      + `${name === 'pending payments' ? `  receipts fetched ${row.receipts}` : ''}`);
  }
  return out;
}

// The machine's yardstick in the same run: 1,000 plain rows of six texts
// put into a bare page and laid out (median of 3). A quiet machine of this
// kind takes a few tens of ms; the lists' figures scale with it.
async function yardstick() {
  const page = await browser.newPage();
  await page.setContent('<div id=box style="display:flex;flex-direction:column;gap:8px"></div>');
  const runs = [];
  for (let k = 0; k < 3; k++) {
    runs.push(await page.evaluate(() => {
      const box = document.getElementById('box');
      const rows = Array.from({ length: 1000 }, (_, i) => {
        const d = document.createElement('div');
        d.style.cssText = 'display:flex;padding:10px 12px;gap:8px';
        for (let j = 0; j < 6; j++) d.append(Object.assign(document.createElement('span'), { textContent: `cell ${i} ${j}` }));
        return d;
      });
      const t0 = performance.now();
      box.replaceChildren(...rows);
      void box.offsetHeight;
      return performance.now() - t0;
    }));
  }
  await page.close();
  console.log(`yardstick: 1,000 plain rows laid out in ${median(runs).toFixed(0)} ms`);
}

try {
  await yardstick();
  await measure('pending payments', ADMIN,
    (n) => backend.script({ method: 'GET', path: `${API}/admin/payments/pending`, body: env({ payments: payments(n) }) }),
    async ({ rows, count }) => {
      const before = window.__answers.length;
      const t0 = performance.now();
      window.switchPage('admin');
      await window.__until(() => window.__answers.length > before && document.querySelectorAll(rows).length === count
        && document.getElementById('admin-pending-count').textContent === String(count));
      return [performance.now() - t0, performance.now() - window.__answers[before]];
    }, '#admin-pending-payments .admin-item');

  await measure('support chat', USER,
    (n) => backend.script({ method: 'GET', path: `${API}/support/messages`, body: env({ messages: messages(n) }) }),
    async ({ rows, count }) => {
      const before = window.__answers.length;
      const t0 = performance.now();
      if (!document.getElementById('page-support').classList.contains('active')) window.switchPage('support');
      else await window.loadSupportPage();
      await window.__until(() => window.__answers.length > before && document.querySelectorAll(rows).length === count);
      return [performance.now() - t0, performance.now() - window.__answers[before]];
    }, '#client-support-messages .support-msg');

  await measure('console chat', ADMIN,
    (n) => backend.script({ method: 'GET', path: `${API}/admin/support/messages/7`, body: env({ messages: messages(n) }) }),
    async ({ rows, count }) => {
      if (!document.getElementById('page-support').classList.contains('active')) window.switchPage('support');
      const before = window.__answers.length;
      const t0 = performance.now();
      await window.selectAdminSupportUser('7', 'c7@test');
      await window.__until(() => window.__answers.length > before && document.querySelectorAll(rows).length === count);
      return [performance.now() - t0, performance.now() - window.__answers[before]];
    }, '#admin-support-messages .support-msg');
  await yardstick();
} finally {
  await browser.close();
  await served.close();
  await backend.stop();
  rmSync(distDir, { recursive: true, force: true });
}

// Compressed size of the built page (Brotli, as packed into the executable)
// against the reference figures, and time to first paint in Chromium.
// Usage: node bench/page_size.mjs   (after `cd web && npm run build`)
import { brotliCompressSync, constants } from 'node:zlib';
import { readFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { join, extname } from 'node:path';
import { createRequire } from 'node:module';

const dist = new URL('../web/dist/', import.meta.url).pathname;
const REFERENCE = { html: 11831, js: 75092, css: 12016 };

const br = (buf) => brotliCompressSync(buf, {
  params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: buf.length },
}).length;

const files = [['index.html', 'html'], ...readdirSync(join(dist, 'assets')).map((f) => [`assets/${f}`, extname(f).slice(1)])];
const sums = { html: [0, 0], js: [0, 0], css: [0, 0] };
for (const [f, kind] of files) {
  const buf = readFileSync(join(dist, f));
  const c = br(buf);
  sums[kind][0] += buf.length;
  sums[kind][1] += c;
  console.log(`${f.padEnd(34)} ${String(buf.length).padStart(8)} B  brotli ${String(c).padStart(7)} B`);
}
let total = 0;
let ref = 0;
for (const k of ['html', 'js', 'css']) {
  total += sums[k][1];
  ref += REFERENCE[k];
  console.log(`${k.padEnd(5)} ${String(sums[k][1]).padStart(7)} B compressed (reference ${REFERENCE[k]})`);
}
console.log(`total ${total} B compressed (reference ${ref}) ${total <= ref ? 'at or below' : 'above'} the reference`);

// First paint: the page served from loopback, fonts blocked, browser mode.
const require = createRequire(new URL('../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
const server = createServer((req, res) => {
  const p = req.url === '/' ? '/index.html' : req.url.split('?')[0];
  try {
    const body = readFileSync(join(dist, p));
    res.writeHead(200, { 'Content-Type': types[extname(p)] || 'application/octet-stream' });
    res.end(body);
  } catch {
    res.writeHead(404); res.end();
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'] });
const runs = [];
for (let i = 0; i < 5; i++) {
  const ctx = await browser.newContext();
  await ctx.route(/^https?:\/\/(?!127\.0\.0\.1)/, (r) => r.abort());
  const page = await ctx.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
  runs.push(await page.evaluate(() => new Promise((resolve) => {
    new PerformanceObserver((list) => {
      const e = list.getEntriesByName('first-contentful-paint')[0];
      if (e) resolve(e.startTime);
    }).observe({ type: 'paint', buffered: true });
    setTimeout(() => resolve(NaN), 10000);
  })));
  await ctx.close();
}
await browser.close();
server.close();
const ok = runs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
console.log(`first contentful paint, median of ${ok.length}: ${ok[ok.length >> 1]?.toFixed(0)} ms (${ok.map((x) => x.toFixed(0)).join(', ')})`);

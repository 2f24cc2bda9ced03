// Runs every tests/e2e/*.e2e.mjs suite against a test build served with the
// host's policy, in Debian's Chromium, with the fake backend on loopback.
// Prints "N passed, N failed" and exits non-zero on any failure.
import { execFileSync } from 'node:child_process';
import { readdirSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { startFakeBackend } from '../../../tests/fakes/backend/server.mjs';
import { BACKEND_LISTENERS, ENDPOINT_MODULES, testEnv } from './env.mjs';
import { launchBrowser, makeContext, registeredTests } from './harness.mjs';
import { servePage } from './serve.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const webDir = join(here, '../..');
const only = process.argv[2] ? new RegExp(process.argv[2]) : null;

for (const f of readdirSync(here).filter((n) => n.endsWith('.e2e.mjs')).sort()) {
  await import(pathToFileURL(join(here, f)).href);
}

const endpoints = [];
for (const m of ENDPOINT_MODULES) endpoints.push((await import(new URL(m, import.meta.url).href)).default);
const backend = await startFakeBackend({ listeners: BACKEND_LISTENERS, endpoints });

// The test build points at the listeners just opened; each run has its own output folder.
const distDir = join(webDir, `dist-e2e/${process.pid}`);
execFileSync(process.execPath, [join(webDir, 'node_modules/vite/bin/vite.js'), 'build', '--outDir', distDir, '--emptyOutDir', '--logLevel', 'warn'],
  { cwd: webDir, stdio: 'inherit', env: { ...process.env, ...testEnv(backend.urls) } });
const page = await servePage(distDir);
const browser = await launchBrowser();
const run = { browser, backend, page, distDir };

let passed = 0;
let failed = 0;
let skipped = 0;
try {
for (const t of registeredTests()) {
  if (only && !only.test(t.name)) continue;
  if (t.skip) { skipped++; console.log(`- ${t.name} (skipped)`); continue; }
  backend.reset();
  const ctx = makeContext(run);
  const started = Date.now();
  let problems = [];
  try {
    await t.fn(ctx);
  } catch (e) {
    problems.push(String(e?.stack || e));
  }
  problems = problems.concat(await ctx.finish());
  if (backend.violations.length) problems.push(`fake backend strict-mode violations: ${JSON.stringify(backend.violations)}`);
  const ms = Date.now() - started;
  if (problems.length) {
    failed++;
    console.log(`✗ ${t.name} (${ms} ms)`);
    for (const p of problems) console.log(`    ${p.split('\n').join('\n    ')}`);
  } else {
    passed++;
    console.log(`✓ ${t.name} (${ms} ms)`);
  }
}

} finally {
  await browser.close();
  await page.close();
  await backend.stop();
  rmSync(distDir, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ''}`);
process.exit(failed ? 1 : 0);

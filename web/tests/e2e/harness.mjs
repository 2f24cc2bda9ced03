// The page test harness: one Chromium, one fake backend and one served build
// per run; each test opens pages in browser mode or with an emulated desktop.
// Every page fails its test on an uncaught error or a policy violation.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { chromium } from 'playwright-core';
import { installFakeNative } from './fake-native.js';

export { assert };

export const ARTIFACTS = new URL('../../../artifacts/', import.meta.url).pathname;

export const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

const tests = [];
export function test(name, fn, { skip = false } = {}) {
  tests.push({ name, fn, skip });
}

export function registeredTests() {
  return tests;
}

export async function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
}

function violationProbe() {
  window.__cspViolations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
}

// Opens the page. Options: desktop (bool), native ({answers}), storage ({key: text}),
// colorScheme, viewport, locale, path, beforeGoto(page, context), clock (bool).
export function makeContext(run) {
  const opened = [];
  async function open(opts = {}) {
    const context = await run.browser.newContext({
      viewport: opts.viewport || { width: 1000, height: 700 },
      colorScheme: opts.colorScheme || 'dark',
      locale: opts.locale || 'en-US',
    });
    const record = { context, errors: [], outside: [] };
    // Nothing leaves loopback: any outside address (a web-font service
    // included: the fonts are the app's own) is refused and fails the test.
    await context.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (/^(127\.\d+\.\d+\.\d+|localhost|\[::1\])$/.test(url.hostname) || url.protocol === 'data:' || url.protocol === 'blob:') return route.continue();
      if (!opts.allowOutside) record.errors.push(`request to an outside address: ${url.origin}${url.pathname}`);
      return route.abort('blockedbyclient');
    });
    const page = await context.newPage();
    record.page = page;
    opened.push(record);
    page.on('pageerror', (e) => record.errors.push(String(e?.stack || e)));
    page.on('console', (m) => {
      const t = m.text();
      if (m.type() === 'error' && /Content Security Policy|Refused to/i.test(t)) record.errors.push(`CSP: ${t}`);
    });
    await page.addInitScript(violationProbe);
    if (opts.storage) {
      await page.addInitScript((s) => {
        if (sessionStorage.getItem('__seeded')) return;
        sessionStorage.setItem('__seeded', '1');
        for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
      }, opts.storage);
    }
    if (opts.desktop) {
      await page.exposeFunction('__nativeHttp', async (input) => {
        try {
          if (!/^https?:\/\/(127\.\d+\.\d+\.\d+|localhost)(:\d+)?\//.test(String(input.url))) {
            record.errors.push(`native request to an outside address: ${input.url}`);
            return { error: `error sending request for url (${input.url}): blocked in tests` };
          }
          const ctl = AbortSignal.timeout(input.timeout_ms || 15000);
          const r = await fetch(input.url, { method: input.method, headers: input.headers || {}, body: input.body ?? undefined, signal: ctl });
          const headers = {};
          if (r.headers.get('content-type')) headers['content-type'] = r.headers.get('content-type');
          return { value: { status: r.status, body: await r.text(), headers } };
        } catch (e) {
          return { error: `error sending request for url (${input.url}): ${e?.cause?.code || e?.message || e}` };
        }
      });
      await page.addInitScript(installFakeNative, opts.native || {});
    }
    if (opts.clock) await page.clock.install();
    if (opts.beforeGoto) await opts.beforeGoto(page, context);
    await page.goto(run.page.url + (opts.path || '/index.html'));
    if (opts.waitReady !== false) await page.waitForFunction(() => document.documentElement.hasAttribute('data-theme'));
    record.nativeCalls = () => page.evaluate(() => (window.__fakeNative ? window.__fakeNative.calls : []));
    return record;
  }
  async function finish() {
    const problems = [];
    for (const r of opened) {
      try {
        const v = await r.page.evaluate(() => window.__cspViolations || []);
        for (const x of v) problems.push(`policy violation: ${x}`);
        const xss = await r.page.evaluate(() => window.__xss || 0);
        if (xss) problems.push(`hostile string executed ${xss} time(s)`);
      } catch { /* page already closed */ }
      problems.push(...r.errors);
      await r.context.close().catch(() => {});
    }
    opened.length = 0;
    return problems;
  }
  return { open, finish, run };
}

export function screenshotPath(name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  return `${ARTIFACTS}${name}.png`;
}

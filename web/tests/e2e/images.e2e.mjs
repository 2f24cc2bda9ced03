// Images from the plain-HTTP bases: the served policy's img-src names the
// origin of every configured plain-HTTP base (and no `http:` at large), so
// when the failover settles on such a base its uploaded files load; an image
// from another plain-HTTP origin is still refused.
import { assert, test } from './harness.mjs';

const USER = { id: 1, nickname: 'Tester', email: 'user@test', is_admin: false };
const signedIn = { talvex_state: JSON.stringify({ token: 'tok-1', user: USER, selectedServer: null, settings: {} }), talvex_lang: 'en' };
const ok = (data) => ({ code: 0, message: 'success', data });

test('images: img-src holds exactly the plain-HTTP base origins; an attachment from the fallback base loads', async (ctx) => {
  const { run } = ctx;
  const u = run.backend.urls;
  const header = (await fetch(`${run.page.url}/index.html`)).headers.get('content-security-policy');
  const imgSrc = header.split('; ').find((d) => d.startsWith('img-src ')).split(' ').slice(1);
  // The three domain bases and the address base on the fallback address, in that order.
  assert.deepEqual(imgSrc.filter((s) => s.startsWith('http:')), [u.api, u.base2, u.base3, `http://127.0.0.1:${new URL(u.addr).port}`]);

  // Only the plain-HTTP base answers: the page settles on it and shows the
  // attachment path from its origin.
  await run.backend.setMode('api', { mode: 'refuse' });
  await run.backend.setMode('base2', { mode: 'refuse' });
  run.backend.script({ method: 'GET', path: '/api/v1/support/messages', body: ok([
    { direction: 'user_to_admin', content: 'my receipt', created_at: '2026-12-16T10:00:00Z', attachment_url: '/uploads/receipt.png' },
  ]) });
  const r = await ctx.open({ storage: signedIn });
  const { page } = r;
  await page.waitForSelector('#app', { state: 'visible' });
  await page.click('.nav-item[data-page="support"]');
  await page.waitForSelector('.support-msg-attachment-img');
  await page.waitForFunction(() => document.querySelector('.support-msg-attachment-img').complete);
  const shown = await page.$eval('.support-msg-attachment-img', (i) => [i.getAttribute('src'), i.naturalWidth]);
  assert.deepEqual(shown, [`${u.base3}/uploads/receipt.png`, 1]);
  assert.equal(run.backend.requests({ listener: 'base3', method: 'GET', path: '/uploads/receipt.png' }).length, 1);

  // Another plain-HTTP origin (the resolver's listener) stays refused.
  const refused = await page.evaluate((src) => new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve('loaded');
    img.onerror = () => resolve('refused');
    img.src = src;
  }), `${u.doh}/uploads/other.png`);
  assert.equal(refused, 'refused');
  const violations = await page.evaluate(() => window.__cspViolations.splice(0));
  assert.deepEqual(violations, [`img-src ${u.doh}/uploads/other.png`]);
  assert.equal(run.backend.requests({ listener: 'doh', path: '/uploads/other.png' }).length, 0);
  // That refusal is this test's own; nothing else may have been refused.
  const csp = r.errors.filter((e) => e.startsWith('CSP: '));
  assert.ok(csp.every((e) => e.includes(`${u.doh}/uploads/other.png`)), csp.join('\n'));
  r.errors.splice(0, r.errors.length, ...r.errors.filter((e) => !csp.includes(e)));
});

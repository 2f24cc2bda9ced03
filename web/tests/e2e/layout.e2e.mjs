// The views as a user sees them in the desktop window at its minimum size
// (900 x 600), in both themes and right to left: what must be in view is in
// view, nothing sits under the title bar, modals are opaque and open at their
// top, values keep their reading order. Screenshots land in artifacts/.
import { assert, screenshotPath, test } from './harness.mjs';
import { API, SERVERS, openSignedIn, sb, scriptBackend, signedIn } from './connection-support.mjs';

const ok = (data) => ({ code: 0, message: 'success', data });
const PLANS = [
  { id: 'basic', name: 'Basic', is_active: true, sort_order: 1, price_cny: 1000, price_cents: 1000, max_devices: 2, ai_tokens_monthly: 50000 },
  { id: 'pro', name: 'Pro', is_active: true, sort_order: 2, price_cny: 4900, price_cents: 699, price_vnd: 169000, ai_tokens_monthly: -1, max_devices: 5 },
];
const W = 900;
const H = 600;
const TITLEBAR = 40;

async function openView(ctx, { theme = 'dark', lang = 'en', signed = true } = {}) {
  const { backend } = ctx.run;
  scriptBackend(backend);
  backend.script({ method: 'GET', path: `${API}/subscriptions/current`, body: ok({ subscription: null }) });
  backend.script({ method: 'GET', path: `${API}/plans`, body: ok({ plans: PLANS, exchange_rates: { rates: { VND: 25850, CNY: 7.25 } } }) });
  const storage = { talvex_theme: theme, talvex_lang: lang, ...(signed ? signedIn(SERVERS.vless) : {}) };
  const r = await ctx.open({ desktop: true, viewport: { width: W, height: H }, storage });
  if (signed) await r.page.locator('#app').waitFor({ state: 'visible' });
  return r;
}

const shot = (page, name) => page.screenshot({ path: screenshotPath(`layout-${name}`) });
const box = (page, css) => page.locator(css).first().evaluate((e) => e.getBoundingClientRect().toJSON());
// Entry animations finished, so boxes are where they stay.
const settle = (page) => page.evaluate(() => Promise.all(document.getAnimations()
  .filter((a) => a.effect?.getComputedTiming?.().iterations !== Infinity).map((a) => a.finished.catch(() => {}))));

function inView(b, what) {
  assert.ok(b.top >= TITLEBAR - 0.5 && b.bottom <= H + 0.5 && b.left >= -0.5 && b.right <= W + 0.5,
    `${what} out of view: ${JSON.stringify(b)}`);
}

// The window's content never moves as a whole: the title bar stays at the
// top and the document is exactly the window's height.
async function windowStill(page, what) {
  const [scroll, height, bar] = await page.evaluate(() => [document.scrollingElement.scrollTop,
    document.documentElement.scrollHeight, document.getElementById('app-titlebar').getBoundingClientRect().top]);
  assert.deepEqual([scroll, height, bar], [0, H, 0], `${what}: scrollTop, document height, title bar top`);
}

const CASES = [['dark', 'en'], ['light', 'en'], ['dark', 'ar'], ['light', 'ar']];

test('layout: sign-in and registration fit or scroll at 900 x 600, under the title bar', async (ctx) => {
  for (const [theme, lang] of CASES) {
    const { page } = await openView(ctx, { theme, lang, signed: false });
    await settle(page);
    inView(await box(page, '.login-card'), `${theme}/${lang} sign-in card`);
    await shot(page, `signin-${theme}-${lang}`);

    await page.click('#link-to-register');
    await settle(page);
    const card = await box(page, '.login-card');
    assert.ok(card.top >= TITLEBAR, `${theme}/${lang} registration card top ${card.top} under the title bar`);
    await shot(page, `register-${theme}-${lang}`);
    // The card is taller than the window: the login screen scrolls to its end.
    await page.locator('#link-to-login').scrollIntoViewIfNeeded();
    inView(await box(page, '#link-to-login'), `${theme}/${lang} "Sign In" link`);
    inView(await box(page, '#register-form button[type="submit"]'), `${theme}/${lang} register button`);
    await windowStill(page, `${theme}/${lang} registration`);
    await shot(page, `register-end-${theme}-${lang}`);
    await page.context().close();
  }
});

test('layout: the payment modal is opaque, opens at its top twice, keeps its header in view', async (ctx) => {
  for (const [theme, lang] of CASES) {
    const { page } = await openView(ctx, { theme, lang });
    await page.evaluate(() => document.querySelector('.nav-item[data-page="marketplace"]').click());
    await page.waitForSelector('#mp-pricing-grid .mp-plan-card');
    for (const round of [1, 2]) {
      await page.click('.mp-plan-card:nth-child(1) .mp-plan-cta');
      await settle(page);
      const bg = await page.locator('.mp-payment-card').evaluate((e) => getComputedStyle(e).backgroundColor);
      assert.match(bg, /^rgb\(\d+, \d+, \d+\)$/, `${theme}/${lang} card background ${bg} is opaque`);
      assert.equal(await page.locator('.mp-payment-card').evaluate((e) => e.scrollTop), 0, `round ${round} opens at the top`);
      const card = await box(page, '.mp-payment-card');
      inView(card, `${theme}/${lang} payment card`);
      inView(await box(page, '.mp-payment-close'), `${theme}/${lang} close button`);
      inView(await box(page, '.mp-payment-header h3'), `${theme}/${lang} payment title`);
      await shot(page, `payment-${theme}-${lang}-${round}`);
      // Scrolled to the end: the header and its × stay on the card.
      await page.locator('.mp-payment-card').evaluate((e) => { e.scrollTop = e.scrollHeight; });
      assert.ok(await page.locator('.mp-payment-card').evaluate((e) => e.scrollTop) > 0, 'the card scrolls');
      const close = await box(page, '.mp-payment-close');
      assert.ok(close.top >= card.top && close.bottom <= card.bottom, `× on the scrolled card: ${JSON.stringify(close)}`);
      const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest('.mp-payment-close') !== null,
        [close.left + close.width / 2, close.top + close.height / 2]);
      assert.ok(hit, 'nothing covers the ×');
      if (round === 1) await shot(page, `payment-${theme}-${lang}-scrolled`);
      await page.click('.mp-payment-close');
    }
    await page.context().close();
  }
});

test('layout: settings, servers and the dashboard stay put and keep values whole', async (ctx) => {
  for (const [theme, lang] of CASES) {
    const { page } = await openView(ctx, { theme, lang });
    await page.evaluate(() => document.querySelector('.nav-item[data-page="settings"]').click());
    await settle(page);
    // Bringing a control into view scrolls the page, not the window.
    await page.evaluate(() => document.getElementById('btn-settings-flush').scrollIntoView({ block: 'center' }));
    await windowStill(page, `${theme}/${lang} settings`);
    inView(await box(page, '#btn-settings-flush'), `${theme}/${lang} Flush DNS`);
    await shot(page, `settings-${theme}-${lang}`);

    // The status panel's protocol value on one line; the quick actions too.
    await page.evaluate(() => {
      document.querySelector('.nav-item[data-page="dashboard"]').click();
      document.getElementById('vpn-status-panel').style.display = 'block';
      document.getElementById('vpn-active-protocol').textContent = 'VLESS + Reality';
    });
    await settle(page);
    // Lines of the longest text of each element.
    const lines = (css) => page.locator(css).evaluateAll((els) => els.map((e) => {
      const walker = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
      let longest = null;
      for (let n; (n = walker.nextNode());) if (!longest || n.data.trim().length > longest.data.trim().length) longest = n;
      const r = document.createRange();
      r.selectNodeContents(longest);
      return new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size;
    }));
    assert.deepEqual(await lines('#vpn-active-protocol'), [1], `${theme}/${lang} protocol on one line`);
    const actions = await lines('.quick-action-btn');
    assert.ok(actions.length >= 3 && actions.every((n) => n === 1), `${theme}/${lang} quick actions ${actions}`);
    await windowStill(page, `${theme}/${lang} dashboard`);
    await shot(page, `dashboard-${theme}-${lang}`);

    ctx.run.backend.script({ method: 'GET', path: `${API}/vpn/servers`, body: ok({ servers: [SERVERS.vless, SERVERS.ovpn] }) });
    await page.evaluate(() => document.querySelector('.nav-item[data-page="servers"]').click());
    await page.waitForSelector('.server-card .server-card-stat');
    await settle(page);
    // A figure never touches its label ("Latency42 ms"), whichever side it is on.
    const gaps = await page.locator('.server-card-stat').evaluateAll((els) => els.map((e) => {
      const l = e.querySelector('.server-card-stat-label').getBoundingClientRect();
      const v = e.querySelector('.server-card-stat-value').getBoundingClientRect();
      return Math.max(v.left - l.right, l.left - v.right);
    }));
    assert.ok(gaps.length >= 2 && gaps.every((g) => g >= 3), `${theme}/${lang} label-value gaps ${gaps}`);
    await shot(page, `servers-${theme}-${lang}`);
    await page.context().close();
  }
});

// Visual order of two characters of an element's text: true when `a` is
// drawn left of `b`.
const leftOf = (page, css, a, b) => page.locator(css).first().evaluate((e, [x, y]) => {
  const walker = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
  const at = (ch) => {
    for (let n = walker.currentNode = e; (n = walker.nextNode());) {
      const i = n.data.indexOf(ch);
      if (i >= 0) {
        const r = document.createRange();
        r.setStart(n, i);
        r.setEnd(n, i + ch.length);
        return r.getBoundingClientRect().left;
      }
    }
    return NaN;
  };
  return at(x) < at(y);
}, [a, b]);

test('right to left: numbers keep their units in order and toasts take the left corner', async (ctx) => {
  const { page } = await openView(ctx, { lang: 'ar' });
  assert.equal(await page.evaluate(() => document.documentElement.dir), 'rtl');
  await page.evaluate(() => {
    document.getElementById('vpn-status-panel').style.display = 'block';
    document.getElementById('vpn-upload').textContent = '1.0 MB/s';
    document.getElementById('vpn-latency').textContent = '42 ms';
  });
  assert.ok(await leftOf(page, '#vpn-upload', '1.0', 'MB/s'), '"1.0 MB/s" reads left to right');
  assert.ok(await leftOf(page, '#vpn-latency', '42', 'ms'), '"42 ms" reads left to right');
  await page.evaluate(() => document.querySelector('.nav-item[data-page="marketplace"]').click());
  await page.waitForSelector('#mp-pricing-grid .mp-plan-card');
  await settle(page);
  assert.ok(await leftOf(page, '.mp-plan-card .mp-plan-price', '$', '/'), 'price before its period');
  assert.ok(await leftOf(page, '.mp-plan-card .mp-plan-alt', '≈', '¥'), '"≈ ¥…" in order');
  // Texts falling back to English read as English.
  assert.ok(await leftOf(page, '.mp-plan-features li:nth-child(2)', '2', 'devices'), '"2 devices"');
  // An English fallback line ends with its own "!" (the empty conversation list).
  await page.evaluate(() => document.querySelector('.nav-item[data-page="ai"]').click());
  await page.waitForSelector('#conv-list > div');
  assert.ok(await leftOf(page, '#conv-list > div', 'chat', '!'), 'the "!" ends "Start a new chat!"');
  // Right-to-left toasts sit 16 px from the left edge; a latin message keeps its order.
  await page.evaluate(() => window.toast('Server IP auto-updated: 10.0.0.1!', 'info'));
  await settle(page);
  const t = await page.locator('.toast').first().evaluate((e) => e.getBoundingClientRect().toJSON());
  assert.ok(Math.abs(t.left - 16) <= 1, `toast left ${t.left}`);
  assert.ok(await leftOf(page, '.toast .toast-message', 'Server', '!'), 'the "!" ends the message');
  await shot(page, 'rtl-marketplace-toast');
});

test('fonts: Inter comes from the page itself; no request leaves loopback at start-up', async (ctx) => {
  const requests = [];
  const { page } = await ctx.open({
    desktop: true,
    viewport: { width: W, height: H },
    beforeGoto: async (p) => p.on('request', (r) => requests.push(r.url())),
  });
  await page.evaluate(() => document.fonts.ready);
  await page.waitForFunction(() => document.fonts.check('800 14px Inter') && document.fonts.check('400 14px Inter'));
  const origin = new URL(page.url()).origin;
  const fontRequests = requests.filter((u) => /\/css2\b|\.otf$/.test(u));
  assert.ok(fontRequests.some((u) => u.startsWith(`${origin}/css2?family=Inter:wght@300;400;500;600;700;800;900&display=swap`)), fontRequests.join('\n'));
  assert.ok(fontRequests.some((u) => u === `${origin}/fonts/Inter-Regular.otf`), fontRequests.join('\n'));
  const outside = requests.filter((u) => !/^(https?:\/\/(127\.\d+\.\d+\.\d+|localhost)(:\d+)?\/|data:|blob:)/.test(u));
  assert.deepEqual(outside, []);
  // The served policy names only the page itself for styles and fonts.
  const policy = ctx.run.page.policy;
  assert.match(policy, /(^|; )style-src 'self' 'unsafe-inline'(;|$)/);
  assert.match(policy, /(^|; )font-src 'self'(;|$)/);
});

// The clock and the poll figures sit in size-contained boxes of a fixed size,
// which clip what does not fit: at their widest, in every language, left to
// right and right to left, each text fits its box and the labels fit theirs.
test('layout: the connected panel\'s clock and figures fit their boxes in every language at 900 x 600', async (ctx) => {
  const p = await openSignedIn(ctx, { answers: { singbox_connect: { value: sb('connected') } } });
  const { page } = p;
  await page.setViewportSize({ width: W, height: H });
  await p.clickOrb();
  await p.untilOrb('connected');
  await p.settle();
  const codes = await page.$$eval('#setting-language option', (os) => os.map((o) => o.value));
  assert.ok(codes.length >= 30 && codes.includes('ar') && codes.includes('he'), `languages: ${codes}`);
  for (const theme of ['dark', 'light']) {
    for (const code of codes) {
      const found = await page.evaluate(([lang, th]) => {
        document.documentElement.setAttribute('data-theme', th);
        const select = document.getElementById('setting-language');
        select.value = lang;
        select.dispatchEvent(new Event('change'));
        // The widest each text can be.
        const widest = { 'vpn-duration': '999:59:59', 'vpn-upload': '1023.9 MB/s', 'vpn-download': '1023.9 MB/s',
          'vpn-latency': '9999 ms', 'vpn-total-traffic': '1023.9 GB' };
        for (const [id, t] of Object.entries(widest)) document.getElementById(id).textContent = t;
        const out = [];
        const within = (inner, outer) => inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5
          && inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5;
        const inkOf = (e) => { const r = document.createRange(); r.selectNodeContents(e); return r.getBoundingClientRect(); };
        for (const id of Object.keys(widest)) {
          const text = document.getElementById(id);
          const box = text.parentElement;
          if (!/\bstrict\b/.test(getComputedStyle(box).contain)) out.push(`${id}: its box is not size-contained`);
          if (!within(inkOf(text), box.getBoundingClientRect())) out.push(`${id}: ${JSON.stringify(inkOf(text))} outside ${JSON.stringify(box.getBoundingClientRect())}`);
        }
        const panel = document.getElementById('vpn-status-panel').getBoundingClientRect();
        for (const label of document.querySelectorAll('#vpn-status-panel :is(.vpn-panel-label, .vpn-speed-label, .vpn-detail-label, #vpn-quality-text)')) {
          const ink = inkOf(label);
          if (!within(ink, panel)) out.push(`${label.className || label.id} "${label.textContent}" leaves the panel`);
        }
        for (const card of document.querySelectorAll('.vpn-speed-card')) {
          const info = card.querySelector('.vpn-speed-info');
          const label = card.querySelector('.vpn-speed-label');
          if (label.scrollWidth > info.clientWidth + 0.5) out.push(`speed label "${label.textContent}" wider than its card`);
        }
        return { dir: document.documentElement.dir, out };
      }, [code, theme]);
      assert.deepEqual(found.out, [], `${theme}/${code} (${found.dir})`);
      if (theme === 'dark' && ['ar', 'de', 'ru'].includes(code)) await shot(page, `panel-figures-${code}`);
      if (theme === 'light' && code === 'he') await shot(page, `panel-figures-${code}-light`);
    }
  }
});

// Long conversations stay cheap: a support chat and an AI chat of 2,000
// messages leave the page idle (no script work beyond the polls) within a
// second of drawing them, and one more message is sent and drawn with under
// 100 ms of script. Every bubble fades in: whatever answers animation events
// must not do work per bubble that grows with the page.
import { assert, test } from './harness.mjs';

const API = '/api/v1';
const USER = { id: 1, nickname: 'Tester', email: 'user@test', is_admin: false };
const N = 2000;
const ok = (data) => ({ code: 0, message: 'success', data });
const storage = { talvex_state: JSON.stringify({ token: 'tok-1', user: USER, selectedServer: null, settings: {} }), talvex_lang: 'en' };

// Milliseconds of script the page ran, from Chromium's own counter.
async function scriptClock(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  return async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return metrics.find((m) => m.name === 'ScriptDuration').value * 1000;
  };
}

async function until(cond, what, ms = 60000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await cond()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// From a second after the drawing, two seconds with next to no script.
async function idleAfterDrawing(page, script, what) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await sleep(1000);
  const a = await script();
  await sleep(2000);
  const spent = (await script()) - a;
  assert.ok(spent < 60, `${what}: ${spent.toFixed(1)} ms of script in the 2 s after the first second`);
}

test('long chats: 2,000 support messages leave the page idle within a second; a send costs under 100 ms of script', async (ctx) => {
  const { backend } = ctx.run;
  const messages = Array.from({ length: N }, (_, i) => ({
    direction: i % 2 ? 'admin_to_user' : 'user_to_admin', content: `message ${i}`,
    created_at: '2026-03-05T14:07:00Z', admin: i % 2 ? { nickname: 'Mai' } : undefined,
  }));
  backend.script({ method: 'GET', path: `${API}/support/messages`, body: ok({ messages }) });
  backend.script({ method: 'POST', path: `${API}/support/messages`, body: ok({ id: N + 1 }) });
  const { page } = await ctx.open({ storage });
  await page.waitForSelector('#app', { state: 'visible' });
  const script = await scriptClock(page);
  await page.click('.nav-item[data-page="support"]');
  await until(() => page.evaluate((n) => document.querySelectorAll('#client-support-messages .support-msg').length === n, N), 'the messages');
  await idleAfterDrawing(page, script, 'support');

  // The answer to the send: the list with one message more.
  backend.script({ method: 'GET', path: `${API}/support/messages`, body: ok({ messages: [...messages, { direction: 'user_to_admin', content: 'one more', created_at: '2026-03-05T14:08:00Z' }] }) });
  await page.fill('#client-support-input', 'one more');
  const before = await script();
  await page.click('#btn-support-send');
  await until(() => page.evaluate((n) => document.querySelectorAll('#client-support-messages .support-msg').length === n, N + 1), 'the sent message');
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const spent = (await script()) - before;
  assert.ok(spent < 100, `the send took ${spent.toFixed(1)} ms of script`);
});

test('long chats: an AI chat of 2,000 messages stays idle after each send; the last send costs under 100 ms of script', async (ctx) => {
  const { backend } = ctx.run;
  backend.script({ method: 'GET', path: `${API}/ai/conversations`, body: ok({ conversations: [] }) });
  backend.script({ method: 'POST', path: `${API}/ai/chat`, body: ok({ message: 'an answer' }) });
  const { page } = await ctx.open({ storage });
  await page.waitForSelector('#app', { state: 'visible' });
  await page.evaluate(() => window.switchPage('ai'));
  const script = await scriptClock(page);
  const count = () => page.evaluate(() => document.querySelectorAll('#chat-messages .chat-msg').length);
  // 999 exchanges sent from inside the page, each awaited, with the chat out
  // of the layout meanwhile (each draws the whole chat again), then shown.
  await page.evaluate(async (n) => {
    const box = document.getElementById('chat-input');
    const area = document.getElementById('chat-messages');
    area.style.display = 'none';
    for (let i = 0; i < n; ++i) {
      box.value = `question ${i}`;
      await window.sendMessage();
    }
    area.style.display = '';
  }, N / 2 - 1);
  assert.equal(await count(), N - 2);
  await idleAfterDrawing(page, script, 'AI chat');

  await page.fill('#chat-input', 'the last question');
  const before = await script();
  await page.press('#chat-input', 'Enter');
  await until(async () => (await count()) === N, 'the last answer');
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const spent = (await script()) - before;
  assert.ok(spent < 100, `the send took ${spent.toFixed(1)} ms of script`);
  await idleAfterDrawing(page, script, 'AI chat after the send');
});

// A conversation opened with 1,000 messages lays out only the ones near its
// end; the older ones take their own heights as they come near. Where the
// engine has no scroll anchoring (WebKit; here switched off), the message
// being read must not move when those above it do.
//
// The page moves the view from each row's state-change event, which Chromium
// sends in a task of its own: that task may come after the next frames and
// after an evaluation of this test (it did, about one run in three after the
// tests above). So the view is measured once every row's present state has
// reached the page, not after a set number of frames.
test('long chats: 1,000 messages open at their end; scrolling up keeps the message in view in place', async (ctx) => {
  const { backend } = ctx.run;
  const messages = Array.from({ length: 1000 }, (_, i) => {
    const long = i % 10 === 0 ? ' — a longer message that wraps over several lines of the bubble, as questions about a payment often do' : '';
    return i % 2
      ? { direction: 'admin_to_user', content: `reply ${i}${long}`, translated_text: i % 4 === 1 ? `trả lời ${i}` : undefined, created_at: '2026-03-05T14:07:00Z', admin: { nickname: 'Mai' } }
      : { direction: 'user_to_admin', content: `question ${i}${long}`, created_at: '2026-03-05T14:07:00Z' };
  });
  backend.script({ method: 'GET', path: `${API}/support/messages`, body: ok({ messages }) });
  const { page } = await ctx.open({ storage, viewport: { width: 900, height: 600 } });
  await page.waitForSelector('#app', { state: 'visible' });
  await page.addStyleTag({ content: '#client-support-messages { overflow-anchor: none; }' });
  // Each row's last state the page was told of (skipped or drawn), and how
  // many times it was told.
  await page.evaluate(() => {
    window.__told = new WeakMap();
    window.__tellings = 0;
    document.addEventListener('contentvisibilityautostatechange', (e) => { window.__told.set(e.target, e.skipped); window.__tellings++; }, true);
  });
  await page.click('.nav-item[data-page="support"]');
  await until(() => page.evaluate(() => document.querySelectorAll('#client-support-messages .support-msg').length === 1000), 'the messages');
  const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const tellings = () => page.evaluate(() => window.__tellings);
  const toldOfAll = () => page.evaluate(() => [...document.querySelectorAll('#client-support-messages .support-msg.settled')]
    .every((row) => window.__told.get(row) === !row.firstElementChild.checkVisibility({ contentVisibilityAuto: true })));
  // Settled: two frames in which the page was told of nothing (so it moved
  // nothing and no row changed state), and nothing left untold.
  const settle = () => until(async () => {
    const n = await tellings();
    await frames();
    return await toldOfAll() && await tellings() === n;
  }, "every row's state reaching the page");
  await settle();
  const end = await page.evaluate(() => {
    const box = document.getElementById('client-support-messages');
    return { gap: box.scrollHeight - box.scrollTop - box.clientHeight, oldestLaidOut: box.firstElementChild.firstElementChild.checkVisibility({ contentVisibilityAuto: true }) };
  });
  assert.ok(end.gap <= 1, `the chat is ${end.gap} px above its end`);
  assert.equal(end.oldestLaidOut, false, 'the oldest message was laid out with the newest');
  // The newest messages' entrance (a move) is over.
  await page.evaluate(() => Promise.all(document.getElementById('client-support-messages').getAnimations({ subtree: true }).map((a) => a.finished)));

  let held = 0;
  for (let step = 0; step < 40; ++step) {
    const before = await page.evaluate(() => {
      const box = document.getElementById('client-support-messages');
      box.scrollTop -= 300;
      const top = box.getBoundingClientRect().top;
      const rows = [...box.children];
      const i = rows.findIndex((r) => r.getBoundingClientRect().top >= top);
      window.__reading = rows[i];
      return { i, top: rows[i].getBoundingClientRect().top, scrollTop: box.scrollTop };
    });
    await settle();
    const after = await page.evaluate(() => ({ top: window.__reading.getBoundingClientRect().top, scrollTop: document.getElementById('client-support-messages').scrollTop }));
    assert.ok(Math.abs(after.top - before.top) <= 1, `message ${before.i} moved from ${before.top} to ${after.top} px`);
    if (after.scrollTop !== before.scrollTop) held++;
  }
  // Messages above the view did take their own heights on the way up.
  assert.ok(held > 0, 'no message above the view changed its height');
});

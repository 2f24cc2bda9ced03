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

// Chats open at their last message and stay there while their images load
// (the image is held back until the conversation is drawn), unless the
// reader has scrolled up; the console's reply box keeps its hint whole at the
// window's smallest size, in both themes and right to left.
import { assert, screenshotPath, test } from './harness.mjs';

const API = '/api/v1';
const USER = { id: 1, nickname: 'Tester', email: 'user@test', is_admin: false };
const AGENT = { id: 9, nickname: 'Agent Nine', email: 'nine@test', is_admin: true };
const ok = (data) => ({ code: 0, message: 'success', data });
const SMALLEST = { width: 900, height: 600 };
// A tall receipt: its height is known only once it has loaded.
const RECEIPT = '<svg xmlns="http://www.w3.org/2000/svg" width="200" height="360"><rect width="200" height="360" fill="#3a7"/></svg>';
const RECEIPT_PATH = '/uploads/receipt-tall.svg';

const signedIn = (user, lang, theme) => ({
  talvex_state: JSON.stringify({ token: `tok-${user.id}`, user, selectedServer: null, settings: {} }),
  talvex_lang: lang,
  talvex_theme: theme,
});

// Earlier messages, the receipt (with its extract on the console) and one
// message after it.
function conversation(extract) {
  const earlier = Array.from({ length: 8 }, (_, i) => ({
    direction: i % 2 ? 'admin_to_user' : 'user_to_admin', content: `message ${i}`, created_at: '2026-03-05T14:07:00Z', admin: i % 2 ? { nickname: 'Lan' } : undefined,
  }));
  return [
    ...earlier,
    { direction: 'user_to_admin', content: 'my receipt', created_at: '2026-03-05T14:08:00Z', attachment_url: RECEIPT_PATH,
      ...(extract ? { ocr_result: JSON.stringify({ amount: 259000, bank_name: 'VCB', reference_code: 'abc123' }) } : {}) },
    { direction: 'user_to_admin', content: 'the last message', created_at: '2026-03-05T14:09:00Z' },
  ];
}

// The receipt is answered only when `release()` is called.
async function holdReceipt(page) {
  let release;
  const released = new Promise((r) => { release = r; });
  await page.route(`**${RECEIPT_PATH}`, async (route) => {
    await released;
    await route.fulfill({ status: 200, contentType: 'image/svg+xml', body: RECEIPT });
  });
  return release;
}

const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

async function receiptLoaded(page) {
  await page.waitForFunction(() => {
    const img = document.querySelector('.support-msg-attachment-img');
    return img?.complete && img.naturalHeight > 0;
  });
  await frames(page);
}

// Where the list's last message is against the list's own box.
const lastInView = (page, list) => page.evaluate((id) => {
  const box = document.getElementById(id);
  const rows = box.querySelectorAll(':scope > *');
  const last = rows[rows.length - 1].getBoundingClientRect();
  const view = box.getBoundingClientRect();
  return {
    gap: box.scrollHeight - box.scrollTop - box.clientHeight,
    inView: last.top >= view.top - 1 && last.bottom <= view.bottom + 1,
  };
}, list);

test('chat end: a console conversation with a receipt image opens at its last message; the reply hint fits 900 x 600', async (ctx) => {
  const { run } = ctx;
  run.backend.script({ method: 'GET', path: `${API}/admin/support/conversations`, body: ok({ conversations: [
    { user_id: 101, user_email: 'cust1@test', support_status: 'open', support_assigned_admin_id: 9, last_message: 'the last message' },
  ] }) });
  run.backend.script({ method: 'GET', path: `${API}/admin/support/messages/101`, body: ok({ messages: conversation(true) }) });
  // The desktop window's title bar takes its share of the smallest window.
  for (const [theme, lang, desktop] of [['dark', 'en'], ['light', 'en'], ['dark', 'ar'], ['light', 'ar'], ['dark', 'en', true]]) {
    const what = `${theme}, ${lang}${desktop ? ', desktop' : ''}`;
    const r = await ctx.open({ storage: signedIn(AGENT, lang, theme), viewport: SMALLEST, desktop });
    const { page } = r;
    const release = await holdReceipt(page);
    await page.waitForSelector('#app', { state: 'visible' });
    await page.click('.nav-item[data-page="support"]');
    await page.click('.support-conv-item[data-user-id="101"]');
    await page.waitForSelector('#admin-support-messages .support-ocr-card');
    await frames(page);
    release();
    await receiptLoaded(page);
    const end = await lastInView(page, 'admin-support-messages');
    assert.ok(end.gap <= 1 && end.inView, `${what}: the last message is ${end.gap} px below the view`);

    // The hint in one line, whole, beside the send button.
    const hint = await page.evaluate(() => {
      const box = document.getElementById('admin-support-input');
      const s = getComputedStyle(box);
      const ctx2d = document.createElement('canvas').getContext('2d');
      ctx2d.font = `${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
      const room = box.clientWidth - Number.parseFloat(s.paddingLeft) - Number.parseFloat(s.paddingRight);
      const send = document.getElementById('btn-admin-support-send').getBoundingClientRect();
      const bar = document.getElementById('admin-support-input-bar').getBoundingClientRect();
      return { text: box.placeholder, need: ctx2d.measureText(box.placeholder).width, room, rows: Math.round(box.getBoundingClientRect().height), sendInside: send.left >= bar.left && send.right <= bar.right };
    });
    assert.ok(hint.need <= hint.room, `${what}: "${hint.text}" needs ${hint.need.toFixed(0)} px, the box has ${hint.room}`);
    assert.ok(hint.sendInside, `${what}: the send button left the reply bar`);
    await page.screenshot({ path: screenshotPath(`chat-end-console-${theme}-${lang}${desktop ? '-desktop' : ''}`) });
    await r.context.close();
  }
});

test('chat end: scrolled up, the support chat stays put while an image loads; back at the end it follows a resize', async (ctx) => {
  const { run } = ctx;
  run.backend.script({ method: 'GET', path: `${API}/support/messages`, body: ok({ messages: conversation(false) }) });
  const { page } = await ctx.open({ storage: signedIn(USER, 'en', 'dark'), viewport: { width: 900, height: 700 } });
  const release = await holdReceipt(page);
  await page.waitForSelector('#app', { state: 'visible' });
  await page.click('.nav-item[data-page="support"]');
  await page.waitForSelector('#client-support-messages .support-msg-attachment-img');
  await frames(page);
  const read = await page.evaluate(() => {
    const box = document.getElementById('client-support-messages');
    box.scrollTop -= 120;
    return box.scrollTop;
  });
  await frames(page);
  release();
  await receiptLoaded(page);
  const after = await page.evaluate(() => document.getElementById('client-support-messages').scrollTop);
  const gap = (await lastInView(page, 'client-support-messages')).gap;
  assert.ok(Math.abs(after - read) <= 1 && gap >= 120, `the reader's place moved: ${read} → ${after}, ${gap} px above the end`);

  // Back at the end, a smaller window keeps the last message in view.
  await page.evaluate(() => { const box = document.getElementById('client-support-messages'); box.scrollTop = box.scrollHeight; });
  await frames(page);
  await page.setViewportSize(SMALLEST);
  await frames(page);
  const end = await lastInView(page, 'client-support-messages');
  assert.ok(end.gap <= 1 && end.inView, `after the resize the last message is ${end.gap} px below the view`);
  await page.screenshot({ path: screenshotPath('chat-end-support') });
});

test('chat end: the AI chat keeps its last message in view when the window shrinks to 900 x 600 and when shown again', async (ctx) => {
  const { run } = ctx;
  run.backend.script({ method: 'GET', path: `${API}/ai/conversations`, body: ok({ conversations: [] }) });
  run.backend.script({ method: 'POST', path: `${API}/ai/chat`, body: ok({ message: 'an answer\nover\nseveral\nlines' }) });
  const { page } = await ctx.open({ storage: signedIn(USER, 'en', 'dark'), viewport: { width: 900, height: 700 } });
  await page.waitForSelector('#app', { state: 'visible' });
  await page.click('.nav-item[data-page="ai"]');
  for (let i = 0; i < 6; ++i) {
    await page.fill('#chat-input', `question ${i}`);
    await page.press('#chat-input', 'Enter');
    await page.waitForFunction((n) => document.querySelectorAll('#chat-messages .chat-msg').length === n, 2 * (i + 1));
  }
  await frames(page);
  assert.ok((await lastInView(page, 'chat-messages')).inView, 'the last answer is not in view');
  await page.setViewportSize(SMALLEST);
  await frames(page);
  const shrunk = await lastInView(page, 'chat-messages');
  assert.ok(shrunk.gap <= 1 && shrunk.inView, `after the resize the AI chat is ${shrunk.gap} px above its end`);
  await page.click('.nav-item[data-page="settings"]');
  await page.click('.nav-item[data-page="ai"]');
  await frames(page);
  const end = await lastInView(page, 'chat-messages');
  assert.ok(end.gap <= 1 && end.inView, `shown again, the AI chat is ${end.gap} px above its end`);
});

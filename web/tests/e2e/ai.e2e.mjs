// AI assistant page in Chromium against the fake backend: list, send by
// Enter, the built-in answer when the backend is down, and hostile texts.
import { HOSTILE_STRINGS } from '../../../tests/fakes/backend/hostile.mjs';
import { assert, screenshotPath, test } from './harness.mjs';
import { API, openSignedIn, SERVERS } from './connection-support.mjs';

const CANNED_MARKS = ['VLESS + REALITY', 'closest server', '200,000 tokens'];

async function openAi(ctx, { conversations = [], reply = 'Hello **there**, try `sing-box`' } = {}) {
  const { backend } = ctx.run;
  backend.script({ method: 'GET', path: `${API}/ai/conversations`, body: { code: 0, message: 'success', data: { conversations } } });
  if (reply !== null) backend.script({ method: 'POST', path: `${API}/ai/chat`, body: { code: 0, message: 'success', data: { message: reply } } });
  const p = await openSignedIn(ctx, { server: SERVERS.vless, desktop: false });
  await p.page.evaluate(() => window.switchPage('ai'));
  const bubbles = () => p.page.evaluate(() => [...document.querySelectorAll('#chat-messages .chat-msg')]
    .map((m) => `${m.classList.contains('user') ? 'U' : 'AI'}|${m.querySelector('.chat-msg-body').innerText}`));
  const chats = () => backend.requests({ method: 'POST', path: `${API}/ai/chat` }).map((r) => r.json);
  return { ...p, bubbles, chats };
}

test('ai: Enter sends the trimmed text with the chosen model; the reply shows formatted', async (ctx) => {
  const p = await openAi(ctx, { conversations: [{ id: 4, title: 'Trip' }] });
  await p.until(() => document.querySelectorAll('#conv-list .conv-item').length === 1, null, 'conversation list');
  await p.page.selectOption('#ai-model-select', 'claude-sonnet-4-6');
  await p.page.fill('#chat-input', '  how fast?  ');
  await p.page.press('#chat-input', 'Enter');
  await p.until(() => document.querySelectorAll('#chat-messages .chat-msg').length === 2, null, 'two bubbles');
  assert.deepEqual(p.chats(), [{ model: 'claude-sonnet-4-6', message: 'how fast?' }]);
  assert.deepEqual(await p.bubbles(), ['U|how fast?', 'AI|Hello there, try sing-box']);
  assert.deepEqual(await p.page.evaluate(() => {
    const b = document.querySelector('#chat-messages .chat-msg.assistant .chat-msg-body');
    return [b.querySelector('strong')?.textContent, b.querySelector('code')?.textContent, getComputedStyle(b.querySelector('code')).fontFamily];
  }).then(([b, c, font]) => [b, c, /monospace/.test(font)]), ['there', 'sing-box', true]);
  assert.equal(await p.page.inputValue('#chat-input'), '');
  assert.equal(await p.page.isEnabled('#btn-send'), true);

  // Switching keeps the screen; the next message names that conversation.
  await p.page.click('#conv-list .conv-item');
  await p.until(() => document.querySelector('#conv-list .conv-item.active') !== null, null, 'active item');
  assert.ok((await p.toasts()).includes('info|Switched conversation'));
  await p.page.fill('#chat-input', 'more');
  // The switch's toast lies over the send button for its 3 s: send with the key.
  await p.page.press('#chat-input', 'Enter');
  await p.until(() => document.querySelectorAll('#chat-messages .chat-msg').length === 4, null, 'four bubbles');
  assert.deepEqual(p.chats()[1], { model: 'claude-sonnet-4-6', message: 'more', conversation_id: 4 });
  // The chat fits the window: the turning background glow adds no scroll room to the main area.
  assert.deepEqual(await p.page.evaluate(() => {
    const m = document.querySelector('.main-content');
    return [m.scrollTop, m.scrollHeight <= m.clientHeight];
  }), [0, true]);
  await p.page.screenshot({ path: screenshotPath('ai-chat') });

  // New Chat: the welcome block again, and no conversation id.
  await p.page.click('.btn-new-chat');
  await p.until(() => document.querySelector('#chat-messages .chat-welcome') !== null, null, 'welcome');
  await p.until(() => document.querySelector('#conv-list .conv-item') && !document.querySelector('#conv-list .conv-item.active'), null, 'no active item');
  await p.page.fill('#chat-input', 'fresh');
  await p.page.press('#chat-input', 'Enter');
  await p.until(() => document.querySelectorAll('#chat-messages .chat-msg').length === 2, null, 'new screen');
  assert.deepEqual(p.chats()[2], { model: 'claude-sonnet-4-6', message: 'fresh' });
});

test('ai: Shift+Enter adds a line and the box grows up to 120 px; blanks send nothing', async (ctx) => {
  const p = await openAi(ctx);
  await p.page.click('#chat-input');
  await p.page.keyboard.type('one');
  await p.page.keyboard.press('Shift+Enter');
  await p.page.keyboard.type('two');
  assert.equal(await p.page.inputValue('#chat-input'), 'one\ntwo');
  const h2 = await p.page.evaluate(() => document.getElementById('chat-input').getBoundingClientRect().height);
  for (let i = 0; i < 12; i++) {
    await p.page.keyboard.press('Shift+Enter');
    await p.page.keyboard.type(`line ${i}`);
  }
  const box = await p.page.evaluate(() => document.getElementById('chat-input').style.height);
  assert.equal(box, '120px');
  assert.ok(h2 < 120, `two lines are under the limit (${h2})`);
  assert.equal(p.chats().length, 0);

  await p.page.fill('#chat-input', '   ');
  await p.page.press('#chat-input', 'Enter');
  await p.settle();
  assert.equal(await p.page.inputValue('#chat-input'), '   ');
  assert.equal(p.chats().length, 0);
  assert.equal(await p.page.evaluate(() => document.querySelector('#chat-messages .chat-welcome') !== null), true);
});

test('ai: the backend down gives one of the built-in answers, no error shown', async (ctx) => {
  const p = await openAi(ctx, { reply: null });
  ctx.run.backend.script({ method: 'POST', path: `${API}/ai/chat`, status: 503, body: 'down' });
  await p.settle();
  const before = (await p.toasts()).length;
  await p.page.fill('#chat-input', 'hello');
  await p.page.press('#chat-input', 'Enter');
  // The send button stays disabled while the client retries.
  assert.equal(await p.page.isDisabled('#btn-send'), true);
  await p.until(() => document.querySelectorAll('#chat-messages .chat-msg').length === 2, null, 'built-in answer', 20000);
  const [user, reply] = await p.bubbles();
  assert.equal(user, 'U|hello');
  assert.ok(CANNED_MARKS.some((m) => reply.includes(m)), reply);
  assert.deepEqual((await p.toasts()).slice(before), [], 'no toast for the failed reply');
  assert.equal(await p.page.isEnabled('#btn-send'), true);
});

test('ai: hostile titles and replies stay text', async (ctx) => {
  const conversations = HOSTILE_STRINGS.map((title, i) => ({ id: i + 1, title }));
  const p = await openAi(ctx, { conversations, reply: `**${HOSTILE_STRINGS[0]}** \`${HOSTILE_STRINGS[2]}\`\n${HOSTILE_STRINGS[1]}` });
  await p.until((n) => document.querySelectorAll('#conv-list .conv-item').length === n, conversations.length, 'list');
  assert.deepEqual(await p.page.evaluate(() => [...document.querySelectorAll('#conv-list .conv-item')].map((i) => i.textContent)),
    HOSTILE_STRINGS);
  await p.page.fill('#chat-input', HOSTILE_STRINGS[1]);
  await p.page.press('#chat-input', 'Enter');
  await p.until(() => document.querySelectorAll('#chat-messages .chat-msg').length === 2, null, 'reply');
  assert.deepEqual(await p.page.evaluate(() => [...document.querySelectorAll('#chat-messages img, #chat-messages svg, #chat-messages script, #chat-messages a')].length), 0);
  const [user, reply] = await p.bubbles();
  assert.equal(user, `U|${HOSTILE_STRINGS[1]}`);
  assert.equal(reply, `AI|${HOSTILE_STRINGS[0]} ${HOSTILE_STRINGS[2]}\n${HOSTILE_STRINGS[1]}`);
});

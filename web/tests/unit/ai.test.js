// AI assistant: chat formatting, the built-in answers, the conversation list,
// the send flow against a scripted backend, and sign-out.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadMarkup, preloadMarkup } from './markup.js';

vi.mock('../../src/api/endpoints.js', () => ({
  getAiConversations: vi.fn(),
  sendAiMessage: vi.fn(),
}));

const api = await import('../../src/api/endpoints.js');
const { cannedAnswers, formatChatText, pickCannedAnswer, replyText } = await import('../../src/ai/format.js');
const chat = await import('../../src/ai/chat.js');
const { getState, resetStateForTests } = await import('../../src/state/index.js');
const { resetLanguageForTests } = await import('../../src/i18n/index.js');
const { endAccount } = await import('../../src/state/boundary.js');
const { startAi } = await import('../../src/ai/index.js');
const { runHooks } = await import('../../src/ui/hooks.js');
const { setLanguage } = await import('../../src/i18n/index.js');

startAi();

const $ = (id) => document.getElementById(id);
const toasts = () => [...document.querySelectorAll('#toast-container .toast-message')].map((t) => t.textContent);
const bubbles = () => [...document.querySelectorAll('#chat-messages .chat-msg')].map((m) => [
  m.classList.contains('user') ? 'user' : 'assistant', m.querySelector('.chat-msg-avatar').textContent,
  m.querySelector('.chat-msg-body').textContent]);
const flush = () => new Promise((r) => setTimeout(r, 0));

function deferred() {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
}

function type(text) {
  $('chat-input').value = text;
}

const PARTS = ['page-ai', 'toast-container'];
// The parts parsed before the first test, not inside its time.
beforeAll(() => preloadMarkup(...PARTS));
beforeEach(() => {
  loadMarkup(...PARTS);
  resetStateForTests();
  resetLanguageForTests();
  vi.clearAllMocks();
  api.getAiConversations.mockResolvedValue({ code: 0, data: { conversations: [] } });
  api.sendAiMessage.mockResolvedValue({ code: 0, data: { message: 'hi there' } });
});
afterEach(() => vi.restoreAllMocks());

describe('formatChatText', () => {
  it.each([
    ['a **bold** word', 'a <strong>bold</strong> word'],
    ['**a** and **b**', '<strong>a</strong> and <strong>b</strong>'],
    ['run `ls -l` now', 'run <code>ls -l</code> now'],
    ['one\ntwo', 'one<br>two'],
    ['**open\nclose**', '**open<br>close**'],
    ['`open\nclose`', '`open<br>close`'],
    ['****', '****'],
    ['<b>x</b> & "q"', '&lt;b&gt;x&lt;/b&gt; &amp; &quot;q&quot;'],
    ['**<img src=x onerror=alert(1)>**', '<strong>&lt;img src=x onerror=alert(1)&gt;</strong>'],
    ['**$&** `$1`', '<strong>$&amp;</strong> <code>$1</code>'],
    ['1. item\n- dash', '1. item<br>- dash'],
  ])('%j', (text, markup) => {
    expect(formatChatText(text)).toBe(markup);
  });

  it('takes absent text as empty', () => {
    expect(formatChatText(undefined)).toBe('');
  });
});

describe('built-in answers', () => {
  it('each is reachable and equally likely over [0, 1)', () => {
    expect([0, 0.34, 0.67, 0.9999].map((x) => cannedAnswers.indexOf(pickCannedAnswer(() => x)))).toEqual([0, 1, 2, 2]);
    expect(new Set(cannedAnswers).size).toBe(3);
  });

  it('hold what they promise', () => {
    const [protocol, speed, tokens] = cannedAnswers;
    expect(protocol).toMatch(/VLESS/);
    expect(protocol).toMatch(/HTTPS/);
    expect(protocol.match(/^\d\. /gm)).toEqual(['1. ', '2. ', '3. ']);
    expect(protocol).toMatch(/Kill Switch/);
    expect(speed.match(/^• \*\*[^*]+\*\*/gm)).toHaveLength(4);
    expect(speed).toMatch(/WireGuard/);
    for (const figure of ['200,000', '2,000', '1,500', '1,800', '500,000']) expect(tokens).toContain(figure);
    for (const family of ['GPT-4o', 'DeepSeek', 'Claude']) expect(tokens).toContain(family);
  });

  it.each([
    [{ code: 0, data: { message: 'ok' } }, 'ok'],
    [{ code: 0, data: { message: '' } }, null],
    [{ code: 0, data: { message: 42 } }, null],
    [{ code: 0, data: null }, null],
    [{ code: 5, data: { message: 'quota' } }, null],
    [{ code: -1, message: 'Network error — server unreachable' }, null],
    [undefined, null],
  ])('reply of %j', (answer, text) => {
    expect(replyText(answer)).toBe(text);
  });
});

describe('conversation list', () => {
  it('shows titles as text, marks the current one and switches on click', async () => {
    api.getAiConversations.mockResolvedValue({ code: 0, data: { conversations: [
      { id: 7, title: '<img src=x onerror="window.__xss=1">' }, { id: 8, title: 'Trip' }] } });
    await chat.loadConversations();
    const items = [...document.querySelectorAll('#conv-list .conv-item')];
    expect(items.map((i) => i.textContent)).toEqual(['<img src=x onerror="window.__xss=1">', 'Trip']);
    expect(document.querySelector('#conv-list img')).toBeNull();
    expect(items.some((i) => i.classList.contains('active'))).toBe(false);
    expect(getState().conversations).toHaveLength(2);

    items[1].click();
    expect(getState().currentConversationId).toBe(8);
    expect(toasts()).toEqual(['Switched conversation']);
    await flush();
    const active = [...document.querySelectorAll('#conv-list .conv-item.active')].map((i) => i.textContent);
    expect(active).toEqual(['Trip']);
  });

  it.each([
    ['an error envelope', () => api.getAiConversations.mockResolvedValue({ code: 401, message: 'no' })],
    ['no list', () => api.getAiConversations.mockResolvedValue({ code: 0, data: {} })],
    ['an exception', () => api.getAiConversations.mockRejectedValue(new Error('boom'))],
  ])('%s gives the empty-list line', async (_name, script) => {
    script();
    await chat.loadConversations();
    const list = $('conv-list');
    expect(list.textContent).toBe('No conversations yet. Start a new chat!');
    expect(list.firstElementChild.style.opacity).toBe('0.5');
    expect(getState().conversations).toEqual([]);
  });

  it('an older answer that lands last does not overwrite a newer list', async () => {
    const first = deferred();
    api.getAiConversations.mockReturnValueOnce(first.promise)
      .mockResolvedValueOnce({ code: 0, data: { conversations: [{ id: 2, title: 'new' }] } });
    const a = chat.loadConversations();
    await chat.loadConversations();
    first.resolve({ code: 0, data: { conversations: [{ id: 1, title: 'old' }] } });
    await a;
    expect($('conv-list').textContent).toBe('new');
  });

  it('skips quietly without its element', async () => {
    $('conv-list').remove();
    await chat.loadConversations();
    expect(api.getAiConversations).not.toHaveBeenCalled();
  });
});

describe('sending', () => {
  it('sends the trimmed text with the chosen model and shows both bubbles', async () => {
    $('ai-model-select').value = 'deepseek-r1';
    type('  hello **you**  ');
    await chat.sendMessage();
    expect(api.sendAiMessage).toHaveBeenCalledWith('deepseek-r1', 'hello **you**', null);
    expect(bubbles()).toEqual([['user', 'U', 'hello you'], ['assistant', 'AI', 'hi there']]);
    expect(document.querySelector('#chat-messages .chat-msg.user strong').textContent).toBe('you');
    expect($('chat-input').value).toBe('');
    expect($('btn-send').disabled).toBe(false);
    expect(getState().messages).toEqual([{ role: 'user', content: 'hello **you**' }, { role: 'assistant', content: 'hi there' }]);
    expect(toasts()).toEqual([]);
  });

  it('a send draws its own bubbles alone: the earlier ones stay the same elements, hostile text stays text', async () => {
    type('first');
    await chat.sendMessage();
    const earlier = [...document.querySelectorAll('#chat-messages .chat-msg')];
    api.sendAiMessage.mockResolvedValue({ code: 0, data: { message: '<img src=x onerror="window.__xss=1">' } });
    type('second');
    await chat.sendMessage();
    const now = [...document.querySelectorAll('#chat-messages .chat-msg')];
    expect(now.slice(0, 2)).toEqual(earlier);
    expect(now.slice(0, 2).every((e, i) => e === earlier[i])).toBe(true);
    expect(bubbles().slice(2)).toEqual([['user', 'U', 'second'], ['assistant', 'AI', '<img src=x onerror="window.__xss=1">']]);
    expect(document.querySelector('#chat-messages img')).toBe(null);
    // Drawn anew where the screen does not hold the messages (a welcome, a new chat).
    chat.newConversation();
    expect(document.querySelector('#chat-messages .chat-welcome')).not.toBe(null);
    type('third');
    await chat.sendMessage();
    expect(bubbles()).toEqual([['user', 'U', 'third'], ['assistant', 'AI', '<img src=x onerror="window.__xss=1">']]);
  });

  it('gpt-5 is the model chosen at load', async () => {
    type('x');
    await chat.sendMessage();
    expect(api.sendAiMessage.mock.calls[0][0]).toBe('gpt-5');
  });

  it('blank text sends nothing and leaves the box as it was', async () => {
    type('   \n  ');
    await chat.sendMessage();
    expect(api.sendAiMessage).not.toHaveBeenCalled();
    expect($('chat-input').value).toBe('   \n  ');
    expect(document.querySelector('#chat-messages .chat-welcome')).not.toBeNull();
  });

  it('one reply pending at a time: a second send leaves its text in the box', async () => {
    const reply = deferred();
    api.sendAiMessage.mockReturnValueOnce(reply.promise);
    type('first');
    const sending = chat.sendMessage();
    expect($('btn-send').disabled).toBe(true);
    type('second');
    await chat.sendMessage();
    expect(api.sendAiMessage).toHaveBeenCalledTimes(1);
    expect($('chat-input').value).toBe('second');
    reply.resolve({ code: 0, data: { message: 'one' } });
    await sending;
    expect($('btn-send').disabled).toBe(false);
    expect(bubbles().map((b) => b[2])).toEqual(['first', 'one']);
  });

  it.each([
    ['an error envelope', () => api.sendAiMessage.mockResolvedValue({ code: 500, message: '<b>down</b>' })],
    ['the network-failure envelope', () => api.sendAiMessage.mockResolvedValue({ code: -1, message: 'Network error — server unreachable' })],
    ['an empty reply', () => api.sendAiMessage.mockResolvedValue({ code: 0, data: { message: '' } })],
    ['an exception', () => api.sendAiMessage.mockRejectedValue(new Error('offline'))],
  ])('%s gives a built-in answer without a toast', async (_name, script) => {
    script();
    type('help');
    await chat.sendMessage();
    const msgs = getState().messages;
    expect(msgs[0]).toEqual({ role: 'user', content: 'help' });
    expect(msgs[1].role).toBe('assistant');
    expect(cannedAnswers).toContain(msgs[1].content);
    expect(toasts()).toEqual([]);
    expect($('btn-send').disabled).toBe(false);
  });

  it('after a switch the screen stays and the next message carries that conversation', async () => {
    api.getAiConversations.mockResolvedValue({ code: 0, data: { conversations: [{ id: 'c-9', title: 'Old' }] } });
    type('before');
    await chat.sendMessage();
    await chat.switchConversation('c-9');
    expect(bubbles().map((b) => b[2])).toEqual(['before', 'hi there']);
    type('after');
    await chat.sendMessage();
    expect(api.sendAiMessage).toHaveBeenLastCalledWith('gpt-5', 'after', 'c-9');
    expect(bubbles()).toHaveLength(4);
  });

  it('New Chat clears the screen and the conversation; a reply still pending is dropped', async () => {
    const reply = deferred();
    api.sendAiMessage.mockReturnValueOnce(reply.promise);
    await chat.switchConversation(3);
    type('question');
    const sending = chat.sendMessage();
    await chat.newConversation();
    expect(getState().currentConversationId).toBeNull();
    expect(document.querySelector('#chat-messages .chat-welcome h3').textContent).toBe('AI Assistant Ready');
    reply.resolve({ code: 0, data: { message: 'late' } });
    await sending;
    expect(getState().messages).toEqual([]);
    expect(bubbles()).toEqual([]);
    expect($('btn-send').disabled).toBe(false);
    type('fresh');
    await chat.sendMessage();
    expect(api.sendAiMessage).toHaveBeenLastCalledWith('gpt-5', 'fresh', null);
  });
});

// A's conversation, messages and typed text go at sign-out; a reply and a
// list load of A still on their way land nowhere; B's first message is
// neither held up by A's pending reply nor sent into A's conversation.
describe('sign-out', () => {
  it('leaves nothing of the last account and nothing in its way', async () => {
    api.getAiConversations.mockResolvedValue({ code: 0, data: { conversations: [{ id: 'conv-A', title: 'Alice chat' }] } });
    await chat.switchConversation('conv-A');
    type('alice asks');
    await chat.sendMessage();
    const reply = deferred();
    const list = deferred();
    api.sendAiMessage.mockReturnValueOnce(reply.promise);
    api.getAiConversations.mockReturnValueOnce(list.promise);
    type('alice again');
    const sending = chat.sendMessage();
    const loading = chat.loadConversations();
    type('half typed by alice');
    $('chat-input').style.height = '80px';

    endAccount();
    expect(getState()).toMatchObject({ currentConversationId: null, conversations: [], messages: [] });
    expect(document.querySelector('#chat-messages .chat-welcome')).not.toBeNull();
    expect(bubbles()).toEqual([]);
    expect($('conv-list').children).toHaveLength(0);
    expect([$('chat-input').value, $('chat-input').style.height, $('btn-send').disabled]).toEqual(['', '', false]);

    list.resolve({ code: 0, data: { conversations: [{ id: 'conv-A', title: 'Alice chat' }] } });
    await loading;
    expect($('conv-list').textContent).not.toContain('Alice');

    // B sends while A's reply is still on its way.
    api.sendAiMessage.mockResolvedValue({ code: 0, data: { message: 'hello bob' } });
    type('bob asks');
    await chat.sendMessage();
    expect(api.sendAiMessage).toHaveBeenLastCalledWith('gpt-5', 'bob asks', null);
    reply.resolve({ code: 0, data: { message: 'late for alice' } });
    await sending;
    expect(bubbles().map((b) => b[2])).toEqual(['bob asks', 'hello bob']);
    expect(getState().messages.map((m) => m.content)).toEqual(['bob asks', 'hello bob']);
  });
});

describe('joined to the shell', () => {
  it('publishes its globals; sign-in and a change of language load the list again', async () => {
    expect(typeof window.sendMessage).toBe('function');
    expect(typeof window.newConversation).toBe('function');
    expect(typeof window.switchConversation).toBe('function');
    runHooks('showApp:load', getState());
    await flush();
    expect(api.getAiConversations).toHaveBeenCalledTimes(1);
    expect($('conv-list').textContent).toBe('No conversations yet. Start a new chat!');
    setLanguage('zh-CN');
    runHooks('language', 'zh-CN');
    await flush();
    expect(api.getAiConversations).toHaveBeenCalledTimes(2);
    expect($('conv-list').textContent).toBe('还没有对话，开始一个新对话吧！');
  });
});

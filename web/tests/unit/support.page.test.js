// The support page's timers and entry in jsdom with fake timers and a
// scripted backend: when the refresh, presence and console timers run,
// stop or never start, and what the badge does with each answer.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadMarkup, preloadMarkup } from './markup.js';

const api = vi.hoisted(() => ({
  getSupportMessages: vi.fn(), getSupportUnread: vi.fn(), sendSupportPresence: vi.fn(), sendSupportMessage: vi.fn(),
  uploadReceiptFile: vi.fn(), getAdminConversations: vi.fn(), getAdminMessages: vi.fn(), sendAdminPresence: vi.fn(),
  sendAdminMessage: vi.fn(), claimConversation: vi.fn(), closeConversation: vi.fn(), getSupportAdmins: vi.fn(),
  transferConversation: vi.fn(), getPendingPayments: vi.fn(), approvePayment: vi.fn(),
  getApiBase: () => 'https://api.example.test:8888/api/v1',
}));
vi.mock('../../src/api/index.js', () => api);
vi.mock('../../src/api/admin.js', () => ({ getPendingPayments: api.getPendingPayments, approvePayment: api.approvePayment }));
const toasts = vi.hoisted(() => []);
vi.mock('../../src/ui/toast.js', () => ({ toast: (...a) => toasts.push(a) }));

const { resetStateForTests, setState } = await import('../../src/state/index.js');
const { resetLanguageForTests, setLanguage } = await import('../../src/i18n/index.js');
const { runHooks } = await import('../../src/ui/hooks.js');
const { endAccount } = await import('../../src/state/boundary.js');
const client = await import('../../src/support/client.js');
const consoleSide = await import('../../src/support/console.js');
const { startSupport, startBadgeCheck } = await import('../../src/support/index.js');

// The badge check's own case starts it on its fake clock.
vi.useFakeTimers();
startSupport();
vi.useRealTimers();

const $ = (id) => document.getElementById(id);
const ok = (data) => ({ code: 0, message: 'success', data });
const flush = async () => { for (let i = 0; i < 10; i++) await Promise.resolve(); };
const USER = { id: 1, nickname: 'Tester', email: 'u@test', is_admin: false };
const AGENT = { id: 9, nickname: 'Nine', email: 'n@test', is_admin: true };

function showPage(name) {
  for (const p of document.querySelectorAll('.page')) p.classList.toggle('active', p.id === `page-${name}`);
}

const PARTS = ['page-support', 'support-nav-badge', 'toast-container'];
// The parts parsed before the first test, not inside its time.
beforeAll(() => preloadMarkup(...PARTS));
beforeEach(() => {
  vi.useFakeTimers();
  loadMarkup(...PARTS);
  resetStateForTests();
  resetLanguageForTests();
  client.resetClientSupport();
  consoleSide.resetConsoleForTests();
  toasts.length = 0;
  for (const f of Object.values(api)) if (vi.isMockFunction(f)) f.mockReset();
  api.sendSupportPresence.mockResolvedValue(ok({ active_admins: [] }));
  api.sendAdminPresence.mockResolvedValue(ok({ active_presences: [] }));
  api.getSupportMessages.mockResolvedValue(ok([]));
  api.getAdminConversations.mockResolvedValue(ok({ conversations: [] }));
  api.getAdminMessages.mockResolvedValue(ok({ messages: [] }));
  runHooks('ready:wire');
});
afterEach(() => {
  client.resetClientSupport();
  consoleSide.resetConsoleForTests();
  vi.useRealTimers();
});

describe('user side timers', () => {
  it('no messages: welcome block, heartbeat every 5 s, no 15 s refresh until a message shows', async () => {
    setState({ user: USER });
    showPage('support');
    await client.loadSupportPage();
    expect($('client-support-messages').querySelector('.chat-welcome h3').textContent).toBe('How can we help?');
    expect(client.clientSupportStateForTests()).toMatchObject({ refreshing: false, presence: true });
    expect(api.sendSupportPresence).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(15000);
    expect(api.sendSupportPresence).toHaveBeenCalledTimes(4);
    expect(api.getSupportMessages).toHaveBeenCalledTimes(1);

    api.getSupportMessages.mockResolvedValue(ok([{ direction: 'user_to_admin', content: 'hi' }]));
    await client.loadSupportPage();
    expect(api.sendSupportPresence).toHaveBeenCalledTimes(4); // the running heartbeat is kept
    await vi.advanceTimersByTimeAsync(15000);
    expect(api.getSupportMessages).toHaveBeenCalledTimes(3);
  });

  it('leaving the page: the heartbeat stops at its next tick, the refresh ticks without effect; coming back restarts both', async () => {
    setState({ user: USER });
    showPage('support');
    api.getSupportMessages.mockResolvedValue(ok({ messages: [{ direction: 'user_to_admin', content: 'hi' }] }));
    await client.loadSupportPage();
    showPage('dashboard');
    await vi.advanceTimersByTimeAsync(5000);
    expect(client.clientSupportStateForTests().presence).toBe(false);
    await vi.advanceTimersByTimeAsync(30000);
    expect(api.sendSupportPresence).toHaveBeenCalledTimes(1);
    expect(api.getSupportMessages).toHaveBeenCalledTimes(1);
    showPage('support');
    await client.loadSupportPage();
    expect(api.sendSupportPresence).toHaveBeenCalledTimes(2);
    expect(client.clientSupportStateForTests().presence).toBe(true);
  });

  it('a refused load keeps the list and arms nothing; a failure while rendering still arms the refresh', async () => {
    setState({ user: USER });
    showPage('support');
    $('client-support-messages').textContent = 'previous';
    api.getSupportMessages.mockResolvedValue({ code: 401, message: 'expired' });
    await client.loadSupportPage();
    expect($('client-support-messages').textContent).toBe('previous');
    expect(client.clientSupportStateForTests().refreshing).toBe(false);
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    api.getSupportMessages.mockRejectedValue(new Error('boom'));
    await client.loadSupportPage();
    expect(client.clientSupportStateForTests().refreshing).toBe(true);
    errors.mockRestore();
  });

  it('typing: one heartbeat at the start of a burst and one 3 s after the last key; sending clears the flag', async () => {
    setState({ user: USER });
    const box = $('client-support-input');
    const key = () => box.dispatchEvent(new Event('input', { bubbles: true }));
    key();
    await vi.advanceTimersByTimeAsync(1000);
    key();
    await vi.advanceTimersByTimeAsync(2900);
    key();
    expect(api.sendSupportPresence.mock.calls).toEqual([[true]]);
    await vi.advanceTimersByTimeAsync(3000);
    expect(api.sendSupportPresence.mock.calls).toEqual([[true], [false]]);

    key();
    api.sendSupportMessage.mockResolvedValue({ code: 500 });
    box.value = 'x';
    await client.sendClientSupport();
    expect(api.sendSupportPresence.mock.calls).toEqual([[true], [false], [true], [false]]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(api.sendSupportPresence).toHaveBeenCalledTimes(4);
    expect(toasts.at(-1)).toEqual(['Failed to send message', 'error']);
  });

  it('an administrator gets the console: the list loads, no user heartbeat, the user timers stay off', async () => {
    setState({ user: AGENT });
    showPage('support');
    await client.loadSupportPage();
    await flush();
    expect($('support-client-container').style.display).toBe('none');
    expect($('support-admin-container').style.display).toBe('flex');
    expect(api.getAdminConversations).toHaveBeenCalledTimes(1);
    expect(api.sendSupportPresence).not.toHaveBeenCalled();
    expect(api.getSupportMessages).not.toHaveBeenCalled();
  });

  it('a change of language on the page re-renders own messages under the new name and locale', async () => {
    setState({ user: USER });
    showPage('support');
    const at = '2026-03-05T14:07:00Z';
    api.getSupportMessages.mockResolvedValue(ok([{ direction: 'user_to_admin', content: 'hi', created_at: at }]));
    await client.loadSupportPage();
    expect($('client-support-messages').querySelector('.support-msg-avatar').textContent).toBe('Y');
    setLanguage('vi');
    runHooks('language', 'vi');
    await flush();
    const avatar = $('client-support-messages').querySelector('.support-msg-avatar');
    expect([avatar.textContent, avatar.title]).toEqual(['B', 'Bạn']);
    expect($('client-support-messages').querySelector('.support-msg-time').textContent)
      .toBe(new Date(at).toLocaleString('vi-VN', { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' }));
    showPage('dashboard');
    runHooks('language', 'vi');
    expect(api.getSupportMessages).toHaveBeenCalledTimes(2);
  });
});

describe('user side rendering', () => {
  it('an attachment path loads from the origin of the current API base; other addresses as given; unusable ones not at all', async () => {
    setState({ user: { ...USER, avatar_url: 'https://cdn.example.test/me.png' } });
    showPage('support');
    api.getSupportMessages.mockResolvedValue(ok([
      { direction: 'user_to_admin', content: 'a', attachment_url: '/uploads/x.png' },
      { direction: 'admin_to_user', content: 'b', attachment_url: 'https://cdn.example.test/y.png', admin: { nickname: 'Lan', avatar_url: 'data:image/png;base64,AA' } },
      { direction: 'admin_to_user', content: 'c', attachment_url: 'javascript:alert(1)' },
      null,
    ]));
    await client.loadSupportPage();
    const blocks = [...document.querySelectorAll('#client-support-messages .support-msg')];
    expect(blocks.map((b) => b.querySelector('img')?.getAttribute('src') ?? null)).toEqual([
      'https://api.example.test:8888/uploads/x.png', 'https://cdn.example.test/y.png', null,
    ]);
    const avatars = blocks.map((b) => b.querySelector('.support-msg-avatar'));
    expect(avatars[0].style.backgroundImage).toBe('url("https://cdn.example.test/me.png")');
    expect(avatars[0].style.color).toBe('transparent');
    expect([avatars[1].style.backgroundImage, avatars[1].textContent]).toEqual(['', 'LA']);
  });

  it('folding does nothing when the message has no original to fold', () => {
    const body = document.createElement('div');
    const btn = document.createElement('button');
    btn.textContent = 'Show Original';
    body.append(btn);
    client.toggleMsgText(btn);
    expect(btn.textContent).toBe('Show Original');
  });
});

describe('unread badge', () => {
  it.each([
    [ok({ unread_count: 7 }), 'inline', '7'],
    [ok({ unread_count: 0 }), 'none', '5'],
    [ok({}), 'none', '5'],
    [{ code: 401, data: { unread_count: 3 } }, 'inline', '5'],
  ])('answer %j', async (res, display, textShown) => {
    const badge = $('support-nav-badge');
    badge.textContent = '5';
    badge.style.display = 'inline';
    api.getSupportUnread.mockResolvedValue(res);
    await client.refreshSupportBadge();
    expect([badge.style.display, badge.textContent]).toEqual([display, textShown]);
  });

  it('a thrown failure leaves the badge as it was', async () => {
    $('support-nav-badge').textContent = '4';
    $('support-nav-badge').style.display = 'inline';
    api.getSupportUnread.mockRejectedValue(new Error('down'));
    await client.refreshSupportBadge();
    expect([$('support-nav-badge').textContent, $('support-nav-badge').style.display]).toEqual(['4', 'inline']);
  });

  it('the check runs every 60 s from load while someone is signed in', async () => {
    api.getSupportUnread.mockResolvedValue(ok({ unread_count: 2 }));
    startBadgeCheck();
    setState({ token: 'tok-1', user: USER });
    await vi.advanceTimersByTimeAsync(59999);
    expect(api.getSupportUnread).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(60000);
    expect(api.getSupportUnread).toHaveBeenCalledTimes(2);
    // Signed out: no count to ask for, and no token to ask with.
    setState({ token: null, user: null });
    await vi.advanceTimersByTimeAsync(120000);
    expect(api.getSupportUnread).toHaveBeenCalledTimes(2);
  });
});

describe('console timers and actions', () => {
  const CONVS = [{ user_id: 7, user_email: 'c@test', support_status: 'open', support_assigned_admin_id: 9 }];

  it('the 10 s reload refreshes the list and the selected messages only while the page is current', async () => {
    setState({ user: AGENT });
    showPage('support');
    api.getAdminConversations.mockResolvedValue(ok({ conversations: CONVS }));
    await consoleSide.loadAdminConversations();
    await consoleSide.selectAdminSupportUser(7, 'c@test');
    expect(api.getAdminMessages).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(10000);
    expect(api.getAdminConversations).toHaveBeenCalledTimes(2);
    expect(api.getAdminMessages).toHaveBeenCalledTimes(2);
    expect(api.sendAdminPresence).toHaveBeenCalledTimes(3);
    showPage('dashboard');
    await vi.advanceTimersByTimeAsync(20000);
    expect(api.getAdminConversations).toHaveBeenCalledTimes(2);
    expect(consoleSide.consoleStateForTests()).toMatchObject({ reloading: true, presence: false, selected: '7' });
  });

  it('a refused list changes nothing and arms no reload', async () => {
    setState({ user: AGENT });
    api.getAdminConversations.mockResolvedValue({ code: 403, message: 'no' });
    await consoleSide.loadAdminConversations();
    expect(consoleSide.consoleStateForTests().reloading).toBe(false);
    expect($('admin-support-convs').children.length).toBe(0);
  });

  it('without a selection, claim, close, transfer, reply and typing do nothing', async () => {
    setState({ user: AGENT });
    $('admin-support-input').value = 'hello';
    await consoleSide.claimAdminActiveConversation();
    await consoleSide.closeAdminActiveConversation();
    await consoleSide.transferAdminActiveConversation('a@test');
    await consoleSide.sendAdminSupportReply();
    consoleSide.onAdminSupportTyping();
    for (const f of [api.claimConversation, api.closeConversation, api.transferConversation, api.sendAdminMessage, api.sendAdminPresence]) {
      expect(f).not.toHaveBeenCalled();
    }
    expect(toasts).toEqual([]);
  });

  it('unreachable backend: claim shows the envelope text after its prefix, a reply shows it alone', async () => {
    setState({ user: AGENT });
    api.getAdminConversations.mockResolvedValue(ok({ conversations: CONVS }));
    await consoleSide.loadAdminConversations();
    await consoleSide.selectAdminSupportUser(7, 'c@test');
    const down = { code: -1, message: 'Network error — server unreachable' };
    api.claimConversation.mockResolvedValue(down);
    api.sendAdminMessage.mockResolvedValue(down);
    await consoleSide.claimAdminActiveConversation();
    $('admin-support-input').value = 'hi';
    await consoleSide.sendAdminSupportReply();
    expect(toasts).toEqual([
      ['Failed to claim conversation: Network error — server unreachable', 'error'],
      ['Network error — server unreachable', 'error'],
    ]);
    expect($('admin-support-input').value).toBe('');
  });
});

// Both chats redraw only what changed: an unchanged refresh touches nothing
// in the document, a new message adds its own block alone, and each message
// is formatted once (its time included), however often the list refreshes.
describe('a refresh draws only what changed', () => {
  const at = (i) => `2026-03-05T${String(10 + (i % 10)).padStart(2, '0')}:0${i % 10}:00Z`;
  const userMsgs = (n) => Array.from({ length: n }, (_, i) => (i % 2
    ? { direction: 'admin_to_user', content: `reply ${i}`, created_at: at(i), admin: { nickname: 'Lan Do' }, translated_text: `dịch ${i}` }
    : { direction: 'user_to_admin', content: `question ${i}`, created_at: at(i) }));
  const SIDES = [
    {
      name: 'support chat',
      list: 'client-support-messages',
      open: async (messages) => {
        setState({ user: USER });
        showPage('support');
        api.getSupportMessages.mockResolvedValue(ok(messages));
        await client.loadSupportPage();
      },
      answer: (messages) => api.getSupportMessages.mockResolvedValue(ok({ messages })),
      refresh: () => vi.advanceTimersByTimeAsync(15000),
    },
    {
      name: 'console chat',
      list: 'admin-support-messages',
      open: async (messages) => {
        setState({ user: AGENT });
        showPage('support');
        api.getAdminConversations.mockResolvedValue(ok({ conversations: [{ user_id: 7, user_email: 'c@test' }] }));
        api.getAdminMessages.mockResolvedValue(ok({ messages }));
        await consoleSide.loadAdminConversations();
        await consoleSide.selectAdminSupportUser(7, 'c@test');
      },
      answer: (messages) => api.getAdminMessages.mockResolvedValue(ok({ messages })),
      refresh: () => vi.advanceTimersByTimeAsync(10000),
    },
  ];

  function watch(node) {
    const records = [];
    const observer = new MutationObserver((r) => records.push(...r));
    observer.observe(node, { childList: true, subtree: true, attributes: true, characterData: true });
    return () => {
      records.push(...observer.takeRecords());
      observer.disconnect();
      return records;
    };
  }

  it.each(SIDES)('$name: an unchanged refresh changes nothing; a new message adds one block', async (side) => {
    const messages = userMsgs(6);
    await side.open(messages);
    const list = $(side.list);
    const before = [...list.children];
    expect(before).toHaveLength(6);
    list.scrollTop = 0;

    // The same conversation, as new objects and in the other answer shape.
    side.answer(structuredClone(messages));
    let stop = watch(list);
    await side.refresh();
    expect(stop()).toEqual([]);
    expect(list.scrollTop).toBe(0);

    const grown = [...messages, { direction: 'user_to_admin', content: 'one more', created_at: at(7) }];
    side.answer(grown);
    stop = watch(list);
    await side.refresh();
    const records = stop();
    expect(records.map((r) => [r.type, r.target, r.addedNodes.length, r.removedNodes.length])).toEqual([['childList', list, 1, 0]]);
    expect([...list.children].slice(0, 6)).toEqual(before);
    expect(list.lastElementChild.textContent).toContain('one more');

    // One message changed: only its block is drawn anew.
    const edited = structuredClone(grown);
    edited[2].content = 'question 2, edited';
    side.answer(edited);
    await side.refresh();
    const now = [...list.children];
    expect(now.filter((n, i) => n !== [...before, records[0].addedNodes[0]][i]).map((n) => n.textContent))
      .toEqual([expect.stringContaining('question 2, edited')]);
  });

  it.each(SIDES)('$name: each message is drawn once (its time formatted with it), not at every refresh', async (side) => {
    const made = vi.spyOn(document, 'createElement');
    const messages = userMsgs(40);
    await side.open(messages);
    const first = made.mock.calls.length;
    side.answer(structuredClone(messages));
    await side.refresh();
    expect(made.mock.calls.length).toBe(first);
    side.answer([...messages, { direction: 'user_to_admin', content: 'new', created_at: at(1) }]);
    await side.refresh();
    await side.refresh();
    // One block's elements, against forty blocks' at first.
    expect(made.mock.calls.length - first).toBeGreaterThan(0);
    expect(made.mock.calls.length - first).toBeLessThan(first / 20);
    made.mockRestore();
  });

  // Around the forty shown at once: a short conversation has nothing settled.
  it.each(SIDES.flatMap((side) => [1, 12, 39, 40, 41].map((n) => ({ ...side, n }))))(
    '$name: opened with $n messages, only those beyond the last 40 are settled', async (side) => {
      await side.open(userMsgs(side.n));
      const shown = [...$(side.list).children].filter((node) => node.classList.contains('support-msg'));
      expect(shown).toHaveLength(side.n);
      const old = Math.max(0, side.n - 40);
      expect(shown.map((node) => node.classList.contains('settled')))
        .toEqual([...Array(old).fill(true), ...Array(side.n - old).fill(false)]);
    });

  it.each(SIDES)('$name: opened with 100 messages, the 60 oldest are settled; a message added later is not, and nothing else changes', async (side) => {
    const messages = userMsgs(100);
    await side.open(messages);
    const list = $(side.list);
    const settled = () => [...list.children].map((n) => n.classList.contains('settled'));
    expect(settled()).toEqual([...Array(60).fill(true), ...Array(40).fill(false)]);

    side.answer([...messages, { direction: 'user_to_admin', content: 'one more', created_at: at(1) }]);
    const stop = watch(list);
    await side.refresh();
    expect(stop().map((r) => [r.type, r.addedNodes.length])).toEqual([['childList', 1]]);
    expect(settled()).toEqual([...Array(60).fill(true), ...Array(41).fill(false)]);
  });

  it('support chat: an unfolded original stays unfolded over an unchanged refresh; a change of language draws every message anew', async () => {
    const messages = userMsgs(2);
    await SIDES[0].open(messages);
    const toggle = document.querySelector('#client-support-messages .translation-toggle-btn');
    toggle.click();
    expect(toggle.textContent).toBe('Show Translation');
    await SIDES[0].refresh();
    expect(document.querySelector('#client-support-messages .translation-toggle-btn')).toBe(toggle);
    expect(toggle.textContent).toBe('Show Translation');
    const before = [...$('client-support-messages').children];
    setLanguage('vi');
    runHooks('language', 'vi');
    await flush();
    const after = [...$('client-support-messages').children];
    expect(after.some((n) => before.includes(n))).toBe(false);
    expect(after[0].querySelector('.support-msg-avatar').title).toBe('Bạn');
  });

  it('sign-out: the next account\'s conversation reuses nothing of the last one\'s', async () => {
    const messages = userMsgs(3);
    await SIDES[0].open(messages);
    const ofA = [...$('client-support-messages').children];
    endAccount();
    await SIDES[0].open(messages);
    const ofB = [...$('client-support-messages').children];
    expect(ofB).toHaveLength(3);
    expect(ofB.some((n) => ofA.includes(n))).toBe(false);
  });
});

import { describe, expect, it } from 'vitest';
import {
  agentName, clientPresenceLine, consoleMessageView, consolePresence, conversationBadge, cssUrl, dateLocale,
  filterConversations, findMatchingPayment, formatChatTime, formatDong, headerState, initials, matchConfirmText,
  messageListOf, parseReceiptExtract, presenceTags, receiptRows, transferCandidates, unreadCountOf,
} from '../../src/support/model.js';
import { pendingPaymentRecord, pendingPaymentsFrom } from '../../src/api/pendingPayments.js';

describe('names and initials', () => {
  it.each([
    ['Mai Thi Lan', 'ML'],
    ['  Mai   Lan  ', 'ML'],
    ['support', 'SU'],
    ['Support', 'SU'],
    ['é', 'É'],
    ['😀x', '😀X'],
    ['', ''],
  ])('initials(%j) = %j', (name, want) => {
    expect(initials(name)).toBe(want);
  });

  it.each([
    [{ nickname: 'Lan', email: 'a@b' }, 'Lan'],
    [{ nickname: '', email: 'agent.one@example.test' }, 'agent.one'],
    [{ email: '@example.test' }, 'Support'],
    [{}, 'Support'],
    [null, 'Support'],
  ])('agentName(%j)', (admin, want) => {
    expect(agentName(admin, 'Support')).toBe(want);
  });
});

describe('message list shapes and times', () => {
  const msgs = [{ content: 'a' }, { content: 'b' }];
  it.each([
    [msgs, msgs],
    [{ messages: msgs }, msgs],
    [{}, []],
    [{ messages: null }, []],
    ['text', []],
  ])('messageListOf(%j)', (data, want) => {
    expect(messageListOf(data)).toEqual(want);
  });

  it.each([
    ['zh-CN', 'zh-CN'], ['zh-TW', 'zh-CN'], ['vi', 'vi-VN'], ['ja', 'ja-JP'], ['ko', 'ko-KR'], ['de', 'en-US'], ['en', 'en-US'],
  ])('language %s uses the %s locale', (lang, locale) => {
    expect(dateLocale(lang)).toBe(locale);
  });

  it('formats the time in the language locale and shows nothing for an unreadable date', () => {
    const at = '2026-03-05T14:07:00Z';
    const d = new Date(at);
    const opts = { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' };
    expect(formatChatTime(at, 'vi')).toBe(d.toLocaleString('vi-VN', opts));
    expect(formatChatTime(at, 'fr')).toBe(d.toLocaleString('en-US', opts));
    expect(formatChatTime('not a date', 'en')).toBe('');
    expect(formatChatTime(undefined, 'en')).toBe('');
  });
});

describe('picture addresses', () => {
  it('quotes a picture address for CSS', () => {
    expect(cssUrl('https://a.test/p.png')).toBe('url("https://a.test/p.png")');
    expect(cssUrl('https://a.test/x"y\\z')).toBe('url("https://a.test/x\\22 y\\5c z")');
  });
});

describe('presence lines and the unread count', () => {
  it.each([
    [[], null],
    [undefined, null],
    [[{ nickname: 'Lan', is_typing: false }, { nickname: 'Minh', is_typing: false }], '👁️ Lan, Minh is viewing this conversation'],
    [[{ is_typing: false }], '👁️ Support is viewing this conversation'],
    [[{ nickname: 'Lan', is_typing: false }, { nickname: 'Minh', is_typing: true }, { nickname: 'Hoa', is_typing: true }], '✍️ Minh is typing...'],
    [[{ is_typing: true }], '✍️ Support is typing...'],
  ])('active agents %j', (list, want) => {
    expect(clientPresenceLine(list)).toBe(want);
  });

  it.each([
    [{ code: 0, data: { unread_count: 7 } }, 7],
    [{ code: 0, data: { unread_count: 0 } }, 0],
    [{ code: 0, data: {} }, 0],
    [{ code: 0 }, 0],
    [{ code: 401, data: { unread_count: 3 } }, undefined],
    [undefined, undefined],
  ])('unread answer %j', (res, want) => {
    expect(unreadCountOf(res)).toBe(want);
  });
});

describe('conversation list', () => {
  const convs = [
    { user_id: 1, support_status: 'open', support_assigned_admin_id: 5 },
    { user_id: 2, support_status: 'unassigned', support_assigned_admin_id: null },
    { user_id: 3, support_status: 'unassigned', support_assigned_admin_id: 9 },
    { user_id: 4, support_status: 'closed', support_assigned_admin_id: null },
    { user_id: 5, support_status: 'open', support_assigned_admin_id: '9' },
    { user_id: 6, support_status: 'open' },
  ];
  const ids = (list) => list.map((c) => c.user_id);
  it.each([
    ['all', 9, [1, 2, 3, 4, 5, 6]],
    ['closed', 9, [4]],
    ['unassigned', 9, [2, 3, 6]],
    ['me', 9, [3, 5]],
    ['me', undefined, []],
    ['whatever', 9, [1, 2, 3, 4, 5, 6]],
  ])('filter %s for agent %s', (filter, me, want) => {
    expect(ids(filterConversations(convs, filter, me))).toEqual(want);
  });

  it.each([
    [{ support_status: 'closed', support_assigned_admin_id: 9 }, { text: 'Closed', classes: ['closed'] }],
    [{ support_status: 'open' }, { text: 'New', classes: ['unassigned'] }],
    [{ support_status: 'open', support_assigned_admin_id: 9 }, { text: 'Assigned: Me', classes: ['assigned', 'me'] }],
    [{ support_status: 'open', support_assigned_admin_id: 4, admin_nickname: 'Lan' }, { text: 'Assigned: Lan', classes: ['assigned'] }],
    [{ support_status: 'open', support_assigned_admin_id: 4, admin_email: 'l@x' }, { text: 'Assigned: l@x', classes: ['assigned'] }],
    [{ support_status: 'open', support_assigned_admin_id: 4 }, { text: 'Assigned: Admin', classes: ['assigned'] }],
  ])('badge of %j', (c, want) => {
    expect(conversationBadge(c, 9)).toEqual(want);
  });

  it('agent tags carry the typing mark and the tooltip', () => {
    expect(presenceTags([{ nickname: 'Lan', is_typing: true }, { email: 'm@x', is_typing: false }, {}])).toEqual([
      { text: '✍️ Lan', title: 'Lan is typing...' },
      { text: '👁️ Admin', title: 'm@x is viewing' },
      { text: '👁️ Admin', title: 'Admin is viewing' },
    ]);
  });
});

describe('conversation header and transfer menu', () => {
  it.each([
    [{ support_status: 'closed', support_assigned_admin_id: 9 }, 'Closed', '#ef4444', null, false, false],
    [{ support_status: 'open' }, 'Unassigned', '#f59e0b', 'Claim', true, false],
    [{ support_status: 'open', support_assigned_admin_id: 9 }, 'Assigned to Me', '#10b981', null, true, true],
    [{ support_status: 'unassigned', support_assigned_admin_id: 4, admin_nickname: 'Lan' }, 'Assigned to Lan', '#3b82f6', 'Take Over', true, false],
    [{ support_status: 'open', support_assigned_admin_id: 4 }, 'Assigned to Admin', '#3b82f6', 'Take Over', true, false],
  ])('%j', (c, label, color, claim, transfer, close) => {
    expect(headerState(c, 9)).toMatchObject({ label, color, claim, transfer, close });
  });

  it('no conversation gives no header', () => {
    expect(headerState(undefined, 9)).toBe(null);
  });

  it('never offers the assigned agent, keeps the signed-in one', () => {
    const admins = [{ id: 9, email: 'me@x' }, { id: 4, email: 'lan@x' }, { id: 5, email: 'minh@x' }];
    expect(transferCandidates(admins, '4').map((a) => a.id)).toEqual([9, 5]);
    expect(transferCandidates(admins, null).map((a) => a.id)).toEqual([9, 4, 5]);
    expect(transferCandidates([{ id: 4 }], 4)).toEqual([]);
  });

  it('console presence: the first customer record decides the typing line', () => {
    expect(consolePresence([
      { role: 'admin', nickname: 'Lan', is_typing: true },
      { role: 'user', is_typing: false },
      { role: 'user', is_typing: true },
      { role: 'admin', email: 'm@x', is_typing: false },
    ])).toEqual({
      customerTyping: false,
      agents: [{ typing: true, name: 'Lan', title: 'Lan' }, { typing: false, name: 'Admin', title: 'm@x' }],
    });
    expect(consolePresence([{ role: 'user', is_typing: true }]).customerTyping).toBe(true);
  });
});

describe('console message views', () => {
  it('an internal note: lock, (Internal), amber, initials or the lock avatar', () => {
    const v = consoleMessageView({ message_type: 'internal', direction: 'admin_to_user', content: 'check bank', admin: { nickname: 'Lan Pham' } });
    expect(v).toMatchObject({ kind: 'internal', sender: '🔒 Lan Pham (Internal)', senderColor: '#f59e0b', main: '🔒 check bank', second: null, avatarText: 'LP' });
    expect(consoleMessageView({ message_type: 'internal', content: 'x' })).toMatchObject({ name: 'Admin Note', avatarText: '🔒' });
  });

  it('a translated customer message shows the translation above the original with its language', () => {
    const v = consoleMessageView({ direction: 'user_to_admin', content: 'xin chào', translated_text: 'hello', language_code: 'vi' });
    expect(v).toMatchObject({ kind: 'admin', sender: 'Customer', avatarText: 'C', main: 'VI/EN: hello', second: 'Original (vi): xin chào' });
  });

  it('a translated reply shows the agent text above its translation', () => {
    const v = consoleMessageView({ direction: 'admin_to_user', content: 'hello', translated_text: 'xin chào', language_code: 'vi', admin: { email: 'minh@x.test' } });
    expect(v).toMatchObject({ kind: 'user', name: 'minh', avatarText: 'MI', main: 'hello', second: 'Translated (vi): xin chào' });
    expect(consoleMessageView({ direction: 'admin_to_user', content: 'ok' })).toMatchObject({ name: 'Admin', avatarText: 'A', second: null });
  });

  it('an agent picture is used only when it is http(s)', () => {
    expect(consoleMessageView({ admin: { nickname: 'L', avatar_url: 'https://a.test/p.png' } }).picture).toBe('https://a.test/p.png');
    expect(consoleMessageView({ admin: { nickname: 'L', avatar_url: 'javascript:x' } }).picture).toBe(null);
  });
});

describe('receipt extract', () => {
  it.each([
    ['{"amount":500000,"bank_name":"VCB","reference_code":"TX1"}', true],
    ['{"reference_code":"TX1"}', true],
    ['{"amount":0}', true],
    ['{"other":1}', false],
    ['{"amount":null}', false],
    ['[1,2]', false],
    ['not json', false],
    ['', false],
    [undefined, false],
  ])('%j shows a card: %s', (text, shows) => {
    expect(parseReceiptExtract(text) !== null).toBe(shows);
  });

  it('rows with their fall-backs', () => {
    expect(receiptRows({ amount: 1500000 })).toEqual([
      ['Bank:', 'Unknown'], ['Amount:', `${(1500000).toLocaleString('vi-VN')}₫`], ['Ref Code:', 'N/A'],
    ]);
    expect(formatDong(undefined)).toBe('N/A');
  });
});

describe('receipt matching', () => {
  const pending = [
    { id: 1, user_id: 7, amount: 100000, currency: 'VND', reference_code: 'PAY-ABC123-X' },
    { id: 2, user_id: 8, amount: 250000, currency: 'VND', reference_code: 'abc123' },
    { id: 3, user_id: 8, amount: 99000.5, currency: 'VND', reference_code: 'Z9' },
    { id: 4, user_id: 8, amount: '99000', currency: 'VND', reference_code: null },
  ].map(pendingPaymentRecord);
  const match = (extract, userId) => findMatchingPayment(pending, extract, userId)?.id ?? null;

  it.each([
    ['first in list order even when a later one is exact', { reference_code: ' ABC123 ' }, 8, 1],
    ['a shorter payment reference inside the extracted one does not match', { reference_code: 'XZ9Y' }, 99, null],
    ['no reference: same customer, same amount', { amount: 99000 }, 8, 4],
    ['no reference: the amount as text', { amount: '250000' }, 8, 2],
    ['half a unit off does not match', { amount: 99000.0 + 0.4 }, 8, null],
    ['another customer with the amount does not match', { amount: 100000 }, 8, null],
    ['a reference that matches nothing falls back to the amount', { reference_code: 'nope', amount: 100000 }, 7, 1],
    ['no amount and no reference', {}, 8, null],
    ['a non-numeric amount', { amount: 'lots' }, 8, null],
  ])('%s', (_name, extract, userId, want) => {
    expect(match(extract, userId)).toBe(want);
  });

  it('reads the list form and the { payments } form with amount_cents alike', () => {
    const ok = (data) => ({ code: 0, data });
    expect(pendingPaymentsFrom(ok([{ id: 1 }, { id: 2 }]))).toHaveLength(2);
    const other = pendingPaymentsFrom(ok({ payments: [{ id: 5, user: { id: 7 }, amount_cents: 30000, reference_code: 'R' }] }));
    expect(other[0]).toMatchObject({ id: 5, userId: '7', amount: null, amountCents: 30000 });
    expect(findMatchingPayment(other, { amount: 30000 }, '7')?.id).toBe(5);
    expect(pendingPaymentsFrom(ok({}))).toEqual([]);
  });

  it('confirmation text', () => {
    expect(matchConfirmText(pending[0])).toBe(`Found matching pending payment:\nAmount: ${(100000).toLocaleString()} VND\n`
      + 'Ref: PAY-ABC123-X\nUser ID: 7\n\nApprove and activate subscription?');
  });
});

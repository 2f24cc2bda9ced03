// Support chat and the agents' console in Chromium against the fake backend:
// rendering of both sides, sending with and without an image, presence,
// assignment, replies and notes, receipt matching, a stale answer dropped,
// and hostile backend text that must stay text.
import { pendingPaymentsData } from '../../../tests/fakes/backend/pending-payments.mjs';
import { assert, test } from './harness.mjs';

const API = '/api/v1';
const USER = { id: 1, nickname: 'Tester', email: 'user@test', is_admin: false };
const AGENT = { id: 9, nickname: 'Agent Nine', email: 'nine@test', is_admin: true };
// An https address on a closed loopback port: allowed by the policy, never loads.
const IMG = 'https://127.0.0.1:9/receipt.png';

const signedIn = (user, lang = 'en') => ({
  talvex_state: JSON.stringify({ token: `tok-${user.id}`, user, selectedServer: null, settings: {} }),
  talvex_lang: lang,
});

const ok = (data) => ({ code: 0, message: 'success', data });
const requests = (run, method, path) => run.backend.requests({ method, path: `${API}${path}` });

async function until(cond, what, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await cond()) return;
    await new Promise((r) => setTimeout(r, 40));
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function openSupport(ctx, user, opts = {}) {
  const r = await ctx.open({ storage: signedIn(user, opts.lang), ...opts });
  await r.page.waitForSelector('#app', { state: 'visible' });
  await r.page.click('.nav-item[data-page="support"]');
  return r;
}

const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
const shown = (page, sel) => page.$eval(sel, (e) => getComputedStyle(e).display !== 'none');
const toastWith = (page, kind, t) => page.locator(`#toast-container .toast-${kind}`, { hasText: t }).last().waitFor();

const MESSAGES = [
  { direction: 'user_to_admin', content: 'My payment\nis stuck', created_at: '2026-03-05T14:07:00Z', attachment_url: IMG },
  {
    direction: 'admin_to_user', content: 'Chúng tôi đang kiểm tra', translated_text: 'We are checking',
    created_at: '2026-03-05T14:09:00Z', admin: { nickname: 'Mai Thi Lan', email: 'lan@test' },
  },
  { direction: 'admin_to_user', content: 'Done', created_at: '2026-03-05T14:10:00Z' },
  { direction: 'admin_to_user', content: 'Hi', created_at: '2026-03-05T14:11:00Z', admin: {} },
  // The user's own words show as sent, whatever translation the backend adds.
  { direction: 'user_to_admin', content: 'Tiền chưa vào', translated_text: 'Money not in', language_code: 'vi', created_at: '2026-03-05T14:12:00Z' },
];

test('support chat: welcome without messages, then both answer shapes render the same with names, avatars and folding', async (ctx) => {
  const { run } = ctx;
  const { page } = await openSupport(ctx, USER);
  await until(() => requests(run, 'GET', '/support/messages').length === 1, 'first load');
  await until(() => requests(run, 'POST', '/support/presence').length >= 1, 'first heartbeat');
  assert.deepEqual(requests(run, 'POST', '/support/presence')[0].json, { is_typing: false });
  assert.equal(await shown(page, '#support-client-container'), true);
  assert.equal(await shown(page, '#support-admin-container'), false);
  assert.equal(await text(page, '#client-support-messages .chat-welcome h3'), 'How can we help?');
  assert.equal(await page.$eval('#btn-support-attach', (e) => e.title), 'Attach Bank Receipt');

  const render = async () => page.$$eval('#client-support-messages .support-msg', (ms) => ms.map((m) => ({
    cls: m.className,
    avatar: m.querySelector('.support-msg-avatar').textContent,
    tip: m.querySelector('.support-msg-avatar').title,
    sender: m.querySelector('.support-msg-sender-name')?.textContent ?? null,
    body: m.querySelector('.support-msg-body > div').textContent,
    img: m.querySelector('.support-msg-attachment-img')?.getAttribute('src') ?? null,
    time: m.querySelector('.support-msg-time').textContent,
  })));
  const shapes = [ok({ messages: MESSAGES }), ok(MESSAGES)];
  const seen = [];
  for (const body of shapes) {
    run.backend.script({ method: 'GET', path: `${API}/support/messages`, body, times: 1 });
    await page.click('.nav-item[data-page="dashboard"]');
    await page.click('.nav-item[data-page="support"]');
    await page.waitForSelector('#client-support-messages .support-msg');
    seen.push(await render());
  }
  assert.deepEqual(seen[0], seen[1]);
  const time = await page.evaluate(() => new Date('2026-03-05T14:07:00Z').toLocaleString('en-US', { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' }));
  assert.deepEqual(seen[0].map(({ cls, avatar, tip, sender, body, img }) => [cls, avatar, tip, sender, body, img]), [
    ['support-msg user', 'Y', 'You', null, 'My payment\nis stuck', IMG],
    ['support-msg admin', 'ML', 'Mai Thi Lan', 'Mai Thi Lan', 'We are checking', null],
    ['support-msg admin', 'A', 'Support', 'Support', 'Done', null],
    ['support-msg admin', 'SU', 'Support', 'Support', 'Hi', null],
    ['support-msg user', 'Y', 'You', null, 'Tiền chưa vào', null],
  ]);
  assert.equal(seen[0][0].time, time);

  // Folding: the original shows below the translation and folds again.
  const orig = '#client-support-messages .support-msg:nth-child(2) .original-text';
  const btn = '#client-support-messages .support-msg:nth-child(2) .translation-toggle-btn';
  assert.equal(await shown(page, orig), false);
  assert.equal(await text(page, btn), 'Show Original');
  await page.click(btn);
  assert.equal(await shown(page, orig), true);
  assert.equal(await shown(page, '#client-support-messages .support-msg:nth-child(2) .translated-text'), true);
  assert.equal(await text(page, btn), 'Show Translation');
  await page.click(btn);
  assert.equal(await shown(page, orig), false);
  assert.equal(await text(page, btn), 'Show Original');

  // A click on the attachment opens it in a new window.
  await page.evaluate(() => { window.__opened = []; window.open = (...a) => { window.__opened.push(a); return null; }; });
  await page.dispatchEvent('.support-msg-attachment-img', 'click');
  assert.deepEqual(await page.evaluate(() => window.__opened), [[IMG, '_blank', 'noopener']]);
});

test('support chat: Enter sends, Shift+Enter breaks the line, blanks send nothing, refusals show their texts', async (ctx) => {
  const { run } = ctx;
  const { page } = await openSupport(ctx, USER);
  await until(() => requests(run, 'GET', '/support/messages').length === 1, 'first load');

  await page.fill('#client-support-input', '   ');
  await page.click('#btn-support-send');
  await page.focus('#client-support-input');
  await page.keyboard.press('Enter');
  await page.waitForTimeout(200);
  assert.equal(requests(run, 'POST', '/support/messages').length, 0);

  await page.fill('#client-support-input', 'line one');
  await page.keyboard.press('Shift+Enter');
  await page.keyboard.type('line two  ');
  assert.equal(await page.$eval('#client-support-input', (e) => e.value), 'line one\nline two  ');
  assert.equal(requests(run, 'POST', '/support/messages').length, 0);
  await page.keyboard.press('Enter');
  await until(() => requests(run, 'POST', '/support/messages').length === 1, 'the send');
  assert.deepEqual(requests(run, 'POST', '/support/messages')[0].json, { content: 'line one\nline two', attachment_url: '' });
  assert.equal(await page.$eval('#client-support-input', (e) => e.value), '');
  // The accepted message reloads the conversation.
  await until(() => requests(run, 'GET', '/support/messages').length === 2, 'reload after send');

  run.backend.script({ method: 'POST', path: `${API}/support/messages`, body: { code: 403, message: 'Conversation locked' }, times: 1 });
  await page.fill('#client-support-input', 'again');
  await page.click('#btn-support-send');
  await toastWith(page, 'error', 'Conversation locked');
  run.backend.script({ method: 'POST', path: `${API}/support/messages`, body: { code: 500 }, times: 1 });
  await page.fill('#client-support-input', 'again');
  await page.click('#btn-support-send');
  await toastWith(page, 'error', 'Failed to send message');
});

test('support chat: an image alone goes as an empty message with the upload URL; a refused upload keeps the file', async (ctx) => {
  const { run } = ctx;
  const { page } = await openSupport(ctx, USER);
  await until(() => requests(run, 'GET', '/support/messages').length === 1, 'first load');
  const file = { name: 'receipt.png', mimeType: 'image/png', buffer: Buffer.from([137, 80, 78, 71]) };

  await page.setInputFiles('#support-file-input', file);
  assert.equal(await text(page, '#support-attachment-name'), 'receipt.png');
  assert.equal(await shown(page, '#support-attachment-preview'), true);

  run.backend.script({ method: 'POST', path: `${API}/receipt-upload`, body: { code: 413, message: 'Image too large' }, times: 1 });
  await page.fill('#client-support-input', 'here it is');
  await page.click('#btn-support-send');
  await toastWith(page, 'error', 'Image too large');
  assert.equal(await page.$eval('#client-support-input', (e) => e.value), '');
  assert.equal(await shown(page, '#support-attachment-preview'), false);
  assert.equal(await page.$eval('#support-file-input', (e) => e.files.length), 1);
  assert.equal(requests(run, 'POST', '/support/messages').length, 0);
  const [refused] = requests(run, 'POST', '/receipt-upload');
  assert.equal(refused.headers.authorization, 'Bearer tok-1');
  assert.match(refused.headers['content-type'], /^multipart\/form-data/);
  assert.match(refused.body, /name="file"; filename="receipt.png"/);

  // The kept file goes with the next send, here without text.
  run.backend.script({ method: 'POST', path: `${API}/receipt-upload`, body: ok({ url: '/uploads/r-1.png' }), times: 1 });
  await page.click('#btn-support-send');
  await until(() => requests(run, 'POST', '/support/messages').length === 1, 'the send');
  // The message carries the address every reader fetches: the path on the API base's origin.
  assert.deepEqual(requests(run, 'POST', '/support/messages')[0].json, { content: '', attachment_url: `${run.backend.urls.api}/uploads/r-1.png` });
  assert.equal(await page.$eval('#support-file-input', (e) => e.files.length), 0);

  // An upload without an answer is a network error.
  await page.setInputFiles('#support-file-input', file);
  run.backend.script({ method: 'POST', path: `${API}/receipt-upload`, body: 'not json', times: 1 });
  await page.click('#btn-support-send');
  await toastWith(page, 'error', 'Network error');
});

test('support chat: presence line from the heartbeat; typing sends one heartbeat at its start', async (ctx) => {
  const { run } = ctx;
  run.backend.script({ method: 'POST', path: `${API}/support/presence`,
    body: ok({ active_admins: [{ nickname: 'Lan', is_typing: false }, { nickname: 'Minh', is_typing: false }] }), times: 1 });
  const { page } = await openSupport(ctx, USER);
  await page.waitForFunction(() => document.getElementById('client-support-presence-status').style.display === 'flex');
  assert.equal(await text(page, '#client-support-presence-status'), '👁️ Lan, Minh is viewing this conversation');

  run.backend.script({ method: 'POST', path: `${API}/support/presence`,
    body: ok({ active_admins: [{ nickname: 'Lan', is_typing: false }, { nickname: 'Minh', is_typing: true }] }), times: 1 });
  await page.focus('#client-support-input');
  await page.keyboard.type('abc');
  await until(async () => (await text(page, '#client-support-presence-status')) === '✍️ Minh is typing...', 'typing line');
  const beats = requests(run, 'POST', '/support/presence').map((r) => r.json.is_typing);
  assert.deepEqual(beats, [false, true]);
  // An empty list hides the line (the typing flag clears 3 s after the last key).
  await until(() => requests(run, 'POST', '/support/presence').length >= 3, 'later heartbeat', 8000);
  await page.waitForFunction(() => document.getElementById('client-support-presence-status').style.display === 'none');
});

const CONVS = [
  { user_id: 101, user_email: 'cust1@test', support_status: 'unassigned', support_assigned_admin_id: null,
    unread_count: 2, last_at: '2026-03-05T14:07:00Z', last_message: 'help me', active_admins: [{ nickname: 'Lan', email: 'lan@test', is_typing: true }] },
  { user_id: 102, user_nickname: 'Bob', support_status: 'open', support_assigned_admin_id: 9, last_message: 'thanks' },
  { user_id: 103, user_email: 'cust3@test', support_status: 'open', support_assigned_admin_id: 4, admin_nickname: 'Lan', last_message: '...' },
  { user_id: 104, user_email: 'cust4@test', support_status: 'closed', support_assigned_admin_id: 4, last_message: 'bye' },
];

const items = (page) => page.$$eval('#admin-support-convs .support-conv-item', (xs) => xs.map((x) => [
  x.dataset.userId, x.querySelector('.conv-label').textContent, x.querySelector('.support-item-status-badge').textContent,
  x.querySelector('.conv-badge')?.textContent ?? '', [...x.querySelectorAll('.conv-presence-tag')].map((t) => `${t.textContent}|${t.title}`).join(),
]));

const header = (page) => page.evaluate(() => {
  const vis = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';
  return {
    info: document.getElementById('admin-support-chat-assign-info').textContent,
    claim: vis('admin-support-claim-btn') ? document.getElementById('admin-support-claim-btn').textContent : null,
    transfer: vis('admin-support-transfer-btn'),
    close: vis('admin-support-close-btn'),
  };
});

test('console: list, filters, header per assignment, claim, take over and close', async (ctx) => {
  const { run } = ctx;
  run.backend.script({ method: 'GET', path: `${API}/admin/support/conversations`, body: ok({ conversations: CONVS }) });
  const { page } = await openSupport(ctx, AGENT);
  await page.waitForSelector('#admin-support-convs .support-conv-item');
  assert.equal(await shown(page, '#support-client-container'), false);
  assert.equal(await shown(page, '#support-admin-container'), true);
  assert.equal(requests(run, 'POST', '/support/presence').length, 0);
  assert.equal(await text(page, '#admin-support-conv-count'), '4');
  assert.deepEqual(await items(page), [
    ['101', 'cust1@test', 'New', '2', '✍️ Lan|Lan is typing...'],
    ['102', 'Bob', 'Assigned: Me', '', ''],
    ['103', 'cust3@test', 'Assigned: Lan', '', ''],
    ['104', 'cust4@test', 'Closed', '', ''],
  ]);
  for (const [filter, want] of [['unassigned', ['101']], ['me', ['102']], ['closed', ['104']], ['all', ['101', '102', '103', '104']]]) {
    await page.click(`.support-filter-btn[data-filter="${filter}"]`);
    assert.deepEqual((await items(page)).map((i) => i[0]), want, filter);
    assert.equal(await text(page, '#admin-support-conv-count'), String(want.length));
    assert.deepEqual(await page.$$eval('.support-filter-btn.active', (b) => b.map((x) => x.dataset.filter)), [filter]);
  }

  // Header per case.
  const cases = [
    ['101', { info: 'Unassigned', claim: 'Claim', transfer: true, close: false }],
    ['102', { info: 'Assigned to Me', claim: null, transfer: true, close: true }],
    ['103', { info: 'Assigned to Lan', claim: 'Take Over', transfer: true, close: false }],
    ['104', { info: 'Closed', claim: null, transfer: false, close: false }],
  ];
  for (const [id, want] of cases) {
    await page.click(`.support-conv-item[data-user-id="${id}"]`);
    assert.deepEqual(await header(page), want, id);
    assert.deepEqual(await page.$$eval('.support-conv-item.active', (x) => x.map((i) => i.dataset.userId)), [id]);
  }
  assert.equal(await text(page, '#admin-chat-user-info'), 'Chat with cust4@test');
  assert.equal(await shown(page, '#admin-support-input-bar'), true);

  // Take over 103: the reloaded record sets the header.
  await page.click('.support-conv-item[data-user-id="103"]');
  run.backend.script({ method: 'GET', path: `${API}/admin/support/conversations`, times: 1,
    body: ok({ conversations: CONVS.map((c) => (c.user_id === 103 ? { ...c, support_assigned_admin_id: 9 } : c)) }) });
  await page.click('#admin-support-claim-btn');
  await toastWith(page, 'success', 'Conversation claimed successfully');
  await until(async () => (await header(page)).info === 'Assigned to Me', 'header after take over');
  assert.equal(requests(run, 'POST', '/admin/support/conversations/103/claim').length, 1);

  run.backend.script({ method: 'POST', path: `${API}/admin/support/conversations/103/close`, body: { code: 403, message: 'Not yours' }, times: 1 });
  await page.click('#admin-support-close-btn');
  await toastWith(page, 'error', 'Failed to close conversation: Not yours');
  run.backend.script({ method: 'POST', path: `${API}/admin/support/conversations/103/close`, body: { code: 500 }, times: 1 });
  await page.click('#admin-support-close-btn');
  await toastWith(page, 'error', 'Failed to close conversation: Unknown error');
});

test('console: transfer menu skips the assigned agent, closes outside, transfers by e-mail', async (ctx) => {
  const { run } = ctx;
  run.backend.script({ method: 'GET', path: `${API}/admin/support/conversations`, body: ok({ conversations: CONVS }) });
  run.backend.script({ method: 'GET', path: `${API}/admin/support/admins`,
    body: ok({ admins: [{ id: 9, email: 'nine@test', nickname: 'Agent Nine' }, { id: 4, email: 'lan@test', nickname: 'Lan' }, { id: 5, email: 'minh@test' }] }) });
  const { page } = await openSupport(ctx, AGENT);
  await page.click('.support-conv-item[data-user-id="103"]');
  await page.click('#admin-support-transfer-btn');
  await page.waitForSelector('#admin-support-transfer-dropdown .transfer-dropdown-item');
  const entries = () => page.$$eval('.transfer-dropdown-item', (xs) => xs.map((x) => `${x.querySelector('.transfer-dropdown-item-name').textContent}/${x.querySelector('.transfer-dropdown-item-email').textContent}`));
  assert.deepEqual(await entries(), ['Agent Nine/nine@test', 'Admin/minh@test']);
  // A click inside keeps it open, outside closes it, the button toggles it.
  await page.dispatchEvent('#admin-support-transfer-dropdown', 'click');
  assert.equal(await shown(page, '#admin-support-transfer-dropdown'), true);
  await page.click('#admin-support-messages');
  assert.equal(await shown(page, '#admin-support-transfer-dropdown'), false);
  await page.click('#admin-support-transfer-btn');
  await page.waitForFunction(() => document.getElementById('admin-support-transfer-dropdown').style.display === 'block');
  await page.click('#admin-support-transfer-btn');
  assert.equal(await shown(page, '#admin-support-transfer-dropdown'), false);

  // A refusal keeps the menu open; success closes it.
  await page.click('#admin-support-transfer-btn');
  await page.waitForSelector('.transfer-dropdown-item');
  run.backend.script({ method: 'POST', path: `${API}/admin/support/conversations/103/transfer`, body: { code: 400, message: 'Agent offline' }, times: 1 });
  await page.click('.transfer-dropdown-item:nth-child(2)');
  await toastWith(page, 'error', 'Failed to transfer conversation: Agent offline');
  assert.equal(await shown(page, '#admin-support-transfer-dropdown'), true);
  await page.click('.transfer-dropdown-item:nth-child(2)');
  await toastWith(page, 'success', 'Conversation transferred successfully to minh@test');
  await until(async () => !(await shown(page, '#admin-support-transfer-dropdown')), 'menu closed');
  assert.deepEqual(requests(run, 'POST', '/admin/support/conversations/103/transfer').map((r) => r.json),
    [{ admin_email: 'minh@test' }, { admin_email: 'minh@test' }]);

  // Only the assigned agent known: the menu says so.
  run.backend.script({ method: 'GET', path: `${API}/admin/support/admins`, body: ok({ admins: [{ id: 4, email: 'lan@test' }] }) });
  await page.click('#admin-support-transfer-btn');
  await page.waitForSelector('#admin-support-transfer-dropdown .transfer-dropdown-empty');
  assert.equal(await text(page, '#admin-support-transfer-dropdown'), 'No other active admins');
});

test('console: messages of each kind, a public reply and an internal note, customer typing', async (ctx) => {
  const { run } = ctx;
  run.backend.script({ method: 'GET', path: `${API}/admin/support/conversations`, body: ok({ conversations: CONVS }) });
  run.backend.script({ method: 'GET', path: `${API}/admin/support/messages/101`, body: ok({ messages: [
    { direction: 'user_to_admin', content: 'tiền chưa vào', translated_text: 'money not in', language_code: 'vi', created_at: '2026-03-05T14:07:00Z', attachment_url: IMG },
    { direction: 'admin_to_user', content: 'checking', translated_text: 'đang kiểm tra', language_code: 'vi', admin: { nickname: 'Agent Nine' } },
    { direction: 'admin_to_user', message_type: 'internal', content: 'looks fake', admin: { email: 'nine@test' } },
  ] }) });
  run.backend.script({ method: 'POST', path: `${API}/admin/support/conversations/101/presence`,
    body: ok({ active_presences: [{ role: 'user', is_typing: true }, { role: 'admin', nickname: 'Lan', is_typing: true }, { role: 'admin', email: 'm@test', is_typing: false }] }) });
  const { page } = await openSupport(ctx, AGENT);
  await page.click('.support-conv-item[data-user-id="101"]');
  await page.waitForSelector('#admin-support-messages .support-msg');
  const msgs = await page.$$eval('#admin-support-messages .support-msg', (ms) => ms.map((m) => [
    m.className, m.querySelector('.support-msg-avatar').textContent, m.querySelector('.support-msg-sender-name').textContent,
    [...m.querySelectorAll('.support-msg-body > div')].map((d) => d.textContent).join(' | '),
    !!m.querySelector('.support-msg-attachment-img'),
  ]));
  assert.deepEqual(msgs, [
    ['support-msg admin', 'C', 'Customer', 'VI/EN: money not in | Original (vi): tiền chưa vào', true],
    ['support-msg user', 'AN', 'Agent Nine', 'checking | Translated (vi): đang kiểm tra', false],
    ['support-msg internal', 'NI', '🔒 nine (Internal)', '🔒 looks fake', false],
  ]);
  await page.waitForFunction(() => document.getElementById('admin-support-typing-status').style.display === 'inline-block');
  assert.equal(await text(page, '#admin-support-viewing-admins'), 'Admins:✍️ Lan👁️ Admin');
  assert.deepEqual(requests(run, 'POST', '/admin/support/conversations/101/presence')[0].json, { is_typing: false });

  // Internal note: dashed box, posted as internal, then back to public.
  await page.click('#btn-desktop-mode-internal');
  assert.equal(await page.$eval('#admin-support-input', (e) => e.placeholder), "Type internal note (Customer won't see this)...");
  assert.equal(await page.$eval('#admin-support-input', (e) => e.style.border), '1px dashed rgb(245, 158, 11)');
  await page.fill('#admin-support-input', '  verify first  ');
  await page.keyboard.press('Enter');
  await until(() => requests(run, 'POST', '/admin/support/messages/101').length === 1, 'note posted');
  assert.deepEqual(requests(run, 'POST', '/admin/support/messages/101')[0].json, { content: 'verify first', message_type: 'internal' });
  await page.waitForFunction(() => document.getElementById('admin-support-input').placeholder === 'Type reply in English/Vietnamese...');
  assert.deepEqual(await page.$$eval('.support-mode-btn.active', (b) => b.map((x) => x.id)), ['btn-desktop-mode-public']);

  await page.fill('#admin-support-input', 'on it');
  await page.click('#btn-admin-support-send');
  await until(() => requests(run, 'POST', '/admin/support/messages/101').length === 2, 'reply posted');
  assert.deepEqual(requests(run, 'POST', '/admin/support/messages/101')[1].json, { content: 'on it', message_type: 'public' });
  run.backend.script({ method: 'POST', path: `${API}/admin/support/messages/101`, body: { code: 500 }, times: 1 });
  await page.fill('#admin-support-input', 'again');
  await page.click('#btn-admin-support-send');
  await toastWith(page, 'error', 'Send reply failed');
});

test('console: a receipt card finds the pending payment, asks, and approves', async (ctx) => {
  const { run } = ctx;
  const extract = JSON.stringify({ amount: 259000, bank_name: 'VCB', reference_code: 'abc123' });
  run.backend.script({ method: 'GET', path: `${API}/admin/support/conversations`, body: ok({ conversations: CONVS }) });
  run.backend.script({ method: 'GET', path: `${API}/admin/support/messages/101`, body: ok({ messages: [
    { direction: 'user_to_admin', content: 'receipt', ocr_result: extract },
    { direction: 'user_to_admin', content: 'noise', ocr_result: '{not json' },
  ] }) });
  // The first payment's reference holds the extracted one; the second holds
  // it exactly, inside its note: the first in list order wins.
  run.backend.script({ method: 'GET', path: `${API}/admin/payments/pending`, body: ok(pendingPaymentsData()) });
  const { page } = await openSupport(ctx, AGENT);
  await page.click('.support-conv-item[data-user-id="101"]');
  await page.waitForSelector('.support-ocr-card');
  assert.equal(await page.$$eval('.support-ocr-card', (c) => c.length), 1);
  const rows = await page.$$eval('.support-ocr-row', (rs) => rs.map((r) => r.textContent));
  const dong = await page.evaluate(() => (259000).toLocaleString('vi-VN'));
  assert.deepEqual(rows, ['Bank:VCB', `Amount:${dong}₫`, 'Ref Code:abc123']);

  const dialogs = [];
  page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
  await page.click('.ocr-action-btn');
  await until(() => dialogs.length === 1, 'confirmation');
  const amount = await page.evaluate(() => (259000).toLocaleString());
  assert.equal(dialogs[0], `Found matching pending payment:\nAmount: ${amount} VND\nRef: PAY-ABC123\nUser ID: 101\n\nApprove and activate subscription?`);
  assert.equal(requests(run, 'GET', '/admin/payments/pending')[0].query.status, 'pending');
  await page.waitForTimeout(200);
  assert.equal(requests(run, 'POST', '/admin/payments/pay-1/approve').length, 0);

  page.removeAllListeners('dialog');
  page.on('dialog', (d) => d.accept());
  run.backend.script({ method: 'POST', path: `${API}/admin/payments/pay-1/approve`, body: ok(null), times: 1 });
  await page.click('.ocr-action-btn');
  await toastWith(page, 'success', 'Payment matched and approved successfully!');
  assert.equal(requests(run, 'POST', '/admin/payments/pay-1/approve').length, 1);

  run.backend.script({ method: 'GET', path: `${API}/admin/payments/pending`, body: ok(pendingPaymentsData([])), times: 1 });
  await page.click('.ocr-action-btn');
  await toastWith(page, 'info', 'No matching pending payment record found. Please verify manually.');
  run.backend.script({ method: 'GET', path: `${API}/admin/payments/pending`, body: { code: 403, message: 'no' }, times: 1 });
  await page.click('.ocr-action-btn');
  await toastWith(page, 'error', 'Failed to fetch pending payments');
});

test('console: messages of A arriving after B was selected are dropped', async (ctx) => {
  const { run } = ctx;
  run.backend.script({ method: 'GET', path: `${API}/admin/support/conversations`, body: ok({ conversations: CONVS }) });
  run.backend.script({ method: 'GET', path: `${API}/admin/support/messages/101`, delayMs: 800, body: ok({ messages: [{ direction: 'user_to_admin', content: 'from A' }] }) });
  run.backend.script({ method: 'GET', path: `${API}/admin/support/messages/102`, body: ok({ messages: [{ direction: 'user_to_admin', content: 'from B' }] }) });
  const { page } = await openSupport(ctx, AGENT);
  await page.waitForSelector('.support-conv-item[data-user-id="101"]');
  await page.click('.support-conv-item[data-user-id="101"]');
  await page.click('.support-conv-item[data-user-id="102"]');
  await page.waitForSelector('#admin-support-messages .support-msg');
  await page.waitForTimeout(1200);
  assert.equal(await text(page, '#admin-chat-user-info'), 'Chat with Bob');
  assert.deepEqual(await page.$$eval('#admin-support-messages .support-msg-body', (b) => b.map((x) => x.textContent)), ['from B']);
});

test('support: hostile backend text stays text on both sides, hostile addresses load nothing', async (ctx) => {
  const { run } = ctx;
  run.backend.setHostile(true);
  run.backend.script({ method: 'GET', path: `${API}/support/messages`, body: ok({ messages: MESSAGES.map((m) => ({ ...m, direction: 'user_to_admin' })).concat(MESSAGES) }) });
  run.backend.script({ method: 'POST', path: `${API}/support/presence`, body: ok({ active_admins: [{ nickname: 'x', is_typing: true }] }) });
  const user = await openSupport(ctx, { ...USER, avatar_url: 'javascript:alert(1)' });
  await user.page.waitForSelector('#client-support-messages .support-msg');
  const bodies = await user.page.$$eval('#client-support-messages .support-msg-body', (b) => b.map((x) => x.textContent).join(''));
  assert.match(bodies, /<img src=x onerror=|<script>/);
  assert.equal(await user.page.$$eval('.support-msg-attachment-img', (i) => i.length), 0);
  assert.equal(await user.page.$$eval('.support-msg-avatar', (a) => a.filter((x) => x.style.backgroundImage).length), 0);
  await user.page.waitForFunction(() => document.getElementById('client-support-presence-status').style.display === 'flex');

  run.backend.script({ method: 'GET', path: `${API}/admin/support/conversations`, body: ok({ conversations: CONVS }) });
  run.backend.script({ method: 'GET', path: `${API}/admin/support/messages/101`, body: ok({ messages: [
    { direction: 'user_to_admin', content: 'a', translated_text: 'b', language_code: 'vi', attachment_url: IMG, ocr_result: '{"reference_code":"r"}' },
    { direction: 'admin_to_user', content: 'c', admin: { nickname: 'n', avatar_url: IMG } },
  ] }) });
  run.backend.script({ method: 'GET', path: `${API}/admin/support/admins`, body: ok({ admins: [{ id: 5, email: 'e', nickname: 'n' }] }) });
  const agent = await openSupport(ctx, AGENT);
  await agent.page.waitForSelector('#admin-support-convs .support-conv-item');
  await agent.page.click('#admin-support-convs .support-conv-item');
  await agent.page.waitForSelector('#admin-support-messages .support-msg');
  await agent.page.click('#admin-support-transfer-btn').catch(() => {});
  await agent.page.waitForTimeout(300);
  const all = await agent.page.$eval('#support-admin-container', (c) => c.textContent);
  assert.match(all, /onerror=|<script>|onload=/);
  assert.equal(await agent.page.$$eval('#support-admin-container img', (i) => i.length), 0);
});

test('support chat in the desktop window: REST through the native bridge, the upload through the web view, attachments open outside', async (ctx) => {
  const { run } = ctx;
  run.backend.script({ method: 'GET', path: `${API}/support/messages`, body: ok([{ direction: 'admin_to_user', content: 'see', attachment_url: IMG }]) });
  run.backend.script({ method: 'POST', path: `${API}/receipt-upload`, body: ok({ url: '/uploads/d.png' }), times: 1 });
  const { page, nativeCalls } = await openSupport(ctx, USER, { desktop: true });
  await page.waitForSelector('.support-msg-attachment-img', { state: 'attached' });
  await page.setInputFiles('#support-file-input', { name: 'r.png', mimeType: 'image/png', buffer: Buffer.from([1, 2, 3]) });
  await page.click('#btn-support-send');
  await until(() => requests(run, 'POST', '/support/messages').length === 1, 'the send');
  const urls = (await nativeCalls()).filter((c) => c.cmd === 'native_http_request').map((c) => c.args.input.url);
  assert.equal(urls.some((u) => u.endsWith('/support/messages')), true);
  assert.equal(urls.some((u) => u.includes('receipt-upload')), false);
  assert.equal(requests(run, 'POST', '/receipt-upload')[0].headers.authorization, 'Bearer tok-1');
  await page.dispatchEvent('.support-msg-attachment-img', 'click');
  await until(async () => (await nativeCalls()).some((c) => c.cmd === 'open_url'), 'open_url');
  assert.deepEqual((await nativeCalls()).filter((c) => c.cmd === 'open_url').map((c) => c.args), [{ url: IMG }]);
});

// Each message's words read in their own direction on both sides, in a page
// of either direction; at 900 x 600 the console's send button stays in view.
test('support: Arabic and English messages take their own direction in an English and an Arabic page; the console fits 900 x 600', async (ctx) => {
  const { run } = ctx;
  const words = [
    { direction: 'user_to_admin', content: 'مرحبا، هل وصلت الدفعة؟', created_at: '2026-03-05T14:07:00Z' },
    { direction: 'admin_to_user', content: 'Yes, it arrived.', created_at: '2026-03-05T14:08:00Z', admin: { nickname: 'Lan' } },
  ];
  const directions = (page, list) => page.$$eval(`#${list} .support-msg-text`, (xs) => xs.map((x) => [x.textContent, x.matches(':dir(rtl)') ? 'rtl' : 'ltr']));
  const want = [[words[0].content, 'rtl'], [words[1].content, 'ltr']];
  run.backend.script({ method: 'GET', path: `${API}/support/messages`, body: ok(words) });
  run.backend.script({ method: 'GET', path: `${API}/admin/support/conversations`, body: ok({ conversations: CONVS }) });
  run.backend.script({ method: 'GET', path: `${API}/admin/support/messages/101`, body: ok({ messages: words }) });
  for (const lang of ['en', 'ar']) {
    const user = await openSupport(ctx, USER, { lang });
    await user.page.waitForSelector('#client-support-messages .support-msg');
    assert.deepEqual(await directions(user.page, 'client-support-messages'), want, `user side, ${lang} page`);

    const agent = await openSupport(ctx, AGENT, { lang, viewport: { width: 900, height: 600 } });
    await agent.page.click('.support-conv-item[data-user-id="101"]');
    await agent.page.waitForSelector('#admin-support-messages .support-msg');
    assert.deepEqual(await directions(agent.page, 'admin-support-messages'), want, `console, ${lang} page`);
    const fit = await agent.page.evaluate(() => {
      const box = document.getElementById('support-admin-container').getBoundingClientRect();
      const send = document.getElementById('btn-admin-support-send').getBoundingClientRect();
      return { box: [box.left, box.right], send: [send.left, send.right] };
    });
    assert.ok(fit.send[0] >= fit.box[0] && fit.send[1] <= fit.box[1], `console, ${lang} page: send button at ${fit.send} outside ${fit.box}`);
  }
});

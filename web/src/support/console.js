// The agents' support console: the conversation list with its filters, the
// selected conversation, assignment (claim, take over, transfer, close),
// replies and internal notes, presence, and the receipt matcher.
import {
  claimConversation, closeConversation, getAdminConversations, getAdminMessages, getApiBase, getSupportAdmins, sendAdminMessage,
  sendAdminPresence as postAdminPresence, transferConversation,
} from '../api/index.js';
import { approvePayment, getPendingPayments } from '../api/admin.js';
import { getState } from '../state/index.js';
import { byId } from '../ui/dom.js';
import { toast } from '../ui/toast.js';
import {
  attachmentElement, avatarElement, drawConversation, el, forgetConversation, isAdminUser, isSupportPageCurrent, wordsElement,
} from './client.js';
import {
  consoleMessageView, consolePresence, conversationBadge, conversationLabel, filterConversations, findMatchingPayment,
  formatClockTime, formatListTime, headerState, matchConfirmText, parseReceiptExtract, presenceTags,
  receiptRows, transferCandidates,
} from './model.js';
import { typingTracker } from './typing.js';
import { once } from '../ui/inflight.js';
import { drawKeyed, forgetKeyed } from '../ui/keyedList.js';
import { accountGuard } from '../state/boundary.js';

export const CONSOLE_TIMERS = Object.freeze({ reload: 10000, presence: 5000 });

// The console's state: the open conversation, the list and its filter, the
// reply mode, the timers and the transfer menu's outside-click listener.
const deskState = {
  adminSupportUserId: '',
  adminConversations: [],
  adminSupportFilter: 'all',
  adminReplyMode: 'public',
  adminConversationsTimer: null,
  adminPresenceTimer: null,
  outsideClick: null,
};
// The agent's typing flag with its idle timer.
const adminTyping = typingTracker(() => sendAdminPresence());

const myId = () => getState().user?.id;
const failureText = (e) => (e && typeof e === 'object' && 'message' in e ? e.message : String(e));
const findConversation = (userId) => deskState.adminConversations.find((c) => c && String(c.user_id) === String(userId));

export async function loadAdminConversations() {
  const sameAccount = accountGuard();
  try {
    const res = await getAdminConversations();
    if (!sameAccount()) return;
    if (!res || res.code !== 0 || res.data === undefined || res.data === null) return;
    const list = res.data.conversations;
    deskState.adminConversations = Array.isArray(list) ? list : [];
    renderAdminConversations();
    if (deskState.adminConversationsTimer !== null) clearInterval(deskState.adminConversationsTimer);
    deskState.adminConversationsTimer = setInterval(() => {
      if (!isSupportPageCurrent() || !isAdminUser()) return;
      loadAdminConversations();
      if (deskState.adminSupportUserId !== '') loadAdminConversationMessages(deskState.adminSupportUserId);
    }, CONSOLE_TIMERS.reload);
  } catch (e) {
    console.error('[Support] conversation list failed:', failureText(e));
  }
}

function conversationItem(c) {
  const userId = String(c.user_id ?? '');
  const label = conversationLabel(c);
  const item = el('div', 'support-conv-item');
  item.dataset.userId = userId;

  const head = el('div', 'conv-head');
  const badge = conversationBadge(c, myId());
  const status = el('span', 'support-item-status-badge', badge.text);
  status.classList.add(...badge.classes);
  head.append(el('strong', 'conv-label', label), status);
  item.append(head, el('div', 'conv-last-msg', c.last_message ?? ''));

  const tags = presenceTags(c.active_admins);
  if (tags.length) {
    const row = el('div', 'conv-presence');
    for (const t of tags) {
      const tag = el('span', 'conv-presence-tag', t.text);
      tag.title = t.title;
      row.append(tag);
    }
    item.append(row);
  }

  const meta = el('div', 'conv-meta');
  meta.append(el('span', 'conv-time', formatListTime(c.last_at)));
  const unread = Number(c.unread_count);
  if (Number.isFinite(unread) && unread > 0) meta.append(el('span', 'conv-badge', String(unread)));
  item.append(meta);
  item.addEventListener('click', () => selectAdminSupportUser(userId, label));
  return item;
}

export function renderAdminConversations() {
  const shown = filterConversations(deskState.adminConversations, deskState.adminSupportFilter, myId());
  const count = byId('admin-support-conv-count');
  if (count) count.textContent = String(shown.length);
  const list = byId('admin-support-convs');
  if (!list) return;
  if (shown.length === 0) {
    forgetKeyed(list);
    list.replaceChildren(el('div', 'admin-empty', 'No conversations found'));
    return;
  }
  // The 10 s reload of an unchanged list changes nothing.
  const around = JSON.stringify([myId() ?? null]);
  drawKeyed(list, shown, (c) => `${around}${JSON.stringify(c)}`, conversationItem);
  markSelected();
}

function markSelected() {
  for (const item of document.querySelectorAll('#admin-support-convs .support-conv-item')) {
    item.classList.toggle('active', deskState.adminSupportUserId !== '' && item.dataset.userId === deskState.adminSupportUserId);
  }
}

export function setAdminSupportFilter(filter) {
  deskState.adminSupportFilter = String(filter ?? 'all');
  for (const b of document.querySelectorAll('.support-filter-btn')) {
    b.classList.toggle('active', b.dataset.filter === deskState.adminSupportFilter);
  }
  renderAdminConversations();
}

function closeTransferMenu() {
  const menu = byId('admin-support-transfer-dropdown');
  if (menu) menu.style.display = 'none';
  if (deskState.outsideClick) {
    document.removeEventListener('click', deskState.outsideClick);
    deskState.outsideClick = null;
  }
}

export function updateAdminConversationHeader(conversation) {
  closeTransferMenu();
  const info = byId('admin-support-chat-assign-info');
  const claim = byId('admin-support-claim-btn');
  const transfer = byId('admin-support-transfer-btn');
  const close = byId('admin-support-close-btn');
  const show = (node, on) => { if (node) node.style.display = on ? '' : 'none'; };
  const state = headerState(conversation, myId());
  if (!state) {
    show(info, false);
    show(claim, false);
    show(transfer, false);
    show(close, false);
    return;
  }
  if (info) {
    info.textContent = state.label;
    info.style.background = state.background;
    info.style.color = state.color;
    info.style.display = '';
  }
  if (claim && state.claim) claim.textContent = state.claim;
  show(claim, !!state.claim);
  show(transfer, state.transfer);
  show(close, state.close);
}

function receiptCard(extract, userId) {
  const card = el('div', 'support-ocr-card');
  card.append(el('div', 'support-ocr-title', '🤖 AI Receipt Extract'));
  for (const [name, value] of receiptRows(extract)) {
    const row = el('div', 'support-ocr-row');
    row.append(el('span', 'support-ocr-label', name), el('span', 'support-ocr-value', value));
    card.append(row);
  }
  const btn = el('button', 'ocr-action-btn', 'Verify & Match Payment');
  btn.type = 'button';
  btn.addEventListener('click', () => matchOcrPayment(extract, userId, btn));
  card.append(btn);
  return card;
}

function renderConsoleMessage(m, userId) {
  const v = consoleMessageView(m);
  const block = el('div', `support-msg ${v.kind}`);
  const avatar = avatarElement(v.avatarText, v.picture);
  if (!v.picture) avatar.style.background = v.avatarBackground;
  avatar.title = v.name;
  const column = el('div', 'support-msg-column');
  const sender = el('div', 'support-msg-sender-name', v.sender);
  if (v.senderColor) sender.style.color = v.senderColor;
  sender.style.textAlign = v.senderAlign;
  const body = el('div', 'support-msg-body');
  if (v.second !== null) {
    body.append(wordsElement('translated-text', v.main), wordsElement('original-text support-msg-original-text', v.second));
  } else {
    body.append(wordsElement('support-msg-text', v.main));
  }
  const img = attachmentElement(m?.attachment_url);
  if (img) body.append(img);
  column.append(sender, body);
  const extract = parseReceiptExtract(m?.ocr_result);
  if (extract) column.append(receiptCard(extract, userId));
  column.append(el('div', 'support-msg-time', formatClockTime(m?.created_at)));
  block.append(avatar, column);
  return block;
}

export async function loadAdminConversationMessages(userId) {
  const id = String(userId ?? '');
  if (id === '' || id !== deskState.adminSupportUserId) return;
  const sameAccount = accountGuard();
  try {
    const res = await getAdminMessages(id);
    if (!sameAccount()) return;
    if (!res || res.code !== 0 || res.data === undefined || res.data === null) return;
    if (id !== deskState.adminSupportUserId) return;
    const panel = byId('admin-support-messages');
    if (!panel) return;
    const list = Array.isArray(res.data.messages) ? res.data.messages : [];
    if (list.length === 0) {
      const empty = el('div', 'chat-welcome');
      empty.append(el('h3', null, 'No messages'));
      forgetConversation(panel);
      panel.replaceChildren(empty);
      return;
    }
    // The 10 s reload of an unchanged conversation changes nothing; a new
    // message is added to the ones drawn.
    const around = JSON.stringify([id, getApiBase()]);
    const messages = list.filter((m) => m && typeof m === 'object');
    drawConversation(panel, messages, (m) => `${around}${JSON.stringify(m)}`, (m) => renderConsoleMessage(m, id));
  } catch (e) {
    console.error('[Support] messages failed:', failureText(e));
  }
}

export function setAdminSupportInputMode(mode) {
  deskState.adminReplyMode = mode === 'internal' ? 'internal' : 'public';
  const pub = byId('btn-desktop-mode-public');
  const internal = byId('btn-desktop-mode-internal');
  const paint = (btn, on, colour) => {
    if (!btn) return;
    btn.classList.toggle('active', on);
    btn.style.background = on ? colour : 'rgba(255, 255, 255, 0.06)';
    btn.style.color = on ? 'white' : 'var(--text-secondary)';
  };
  paint(pub, deskState.adminReplyMode === 'public', 'var(--primary-color)');
  paint(internal, deskState.adminReplyMode === 'internal', '#f59e0b');
  const box = byId('admin-support-input');
  if (box) {
    if (deskState.adminReplyMode === 'internal') {
      box.style.border = '1px dashed #f59e0b';
      box.placeholder = "Type internal note (Customer won't see this)...";
    } else {
      box.style.border = '1px solid var(--border-color)';
      box.placeholder = 'Type reply in English/Vietnamese...';
    }
  }
}

export async function selectAdminSupportUser(userId, label) {
  const id = String(userId ?? '');
  deskState.adminSupportUserId = id;
  setAdminSupportInputMode('public');
  const info = byId('admin-chat-user-info');
  if (info) info.textContent = `Chat with ${label ?? ''}`;
  const bar = byId('admin-support-input-bar');
  if (bar) bar.style.display = 'flex';
  markSelected();
  updateAdminConversationHeader(findConversation(id));
  const sameAccount = accountGuard();
  await loadAdminConversationMessages(id);
  if (!sameAccount()) return;
  if (deskState.adminPresenceTimer !== null) clearInterval(deskState.adminPresenceTimer);
  adminTyping.clear();
  sendAdminPresence();
  deskState.adminPresenceTimer = setInterval(() => {
    if (isSupportPageCurrent() && isAdminUser() && deskState.adminSupportUserId !== '') {
      sendAdminPresence();
    } else {
      clearInterval(deskState.adminPresenceTimer);
      deskState.adminPresenceTimer = null;
    }
  }, CONSOLE_TIMERS.presence);
}

// Claim, take over and close: one road with its own texts, one request at a
// time for the conversation.
function assignmentAction(call, done, failed) {
  if (deskState.adminSupportUserId === '') return undefined;
  const id = deskState.adminSupportUserId;
  const buttons = ['admin-support-claim-btn', 'admin-support-close-btn', 'admin-support-transfer-btn'].map(byId);
  return once(`support:assign:${id}`, () => assign(id, call, done, failed), buttons);
}

async function assign(id, call, done, failed) {
  const sameAccount = accountGuard();
  try {
    const res = await call(id);
    if (!sameAccount()) return;
    if (res && res.code === 0) {
      toast(done, 'success');
      await loadAdminConversations();
      updateAdminConversationHeader(findConversation(id));
    } else {
      toast(`${failed}${res?.message ? res.message : 'Unknown error'}`, 'error');
    }
  } catch (e) {
    if (sameAccount()) toast(`Network error: ${failureText(e)}`, 'error');
  }
}

export function claimAdminActiveConversation() {
  return assignmentAction(claimConversation, 'Conversation claimed successfully', 'Failed to claim conversation: ');
}

export function closeAdminActiveConversation() {
  return assignmentAction(closeConversation, 'Conversation closed successfully', 'Failed to close conversation: ');
}

export async function toggleAdminTransferDropdown(event) {
  event?.stopPropagation?.();
  const menu = byId('admin-support-transfer-dropdown');
  if (!menu) return;
  if (menu.style.display === 'block') {
    closeTransferMenu();
    return;
  }
  const sameAccount = accountGuard();
  try {
    const res = await getSupportAdmins();
    if (!sameAccount()) return;
    const admins = res && res.code === 0 && Array.isArray(res.data?.admins) ? res.data.admins : [];
    const assigned = findConversation(deskState.adminSupportUserId)?.support_assigned_admin_id;
    const candidates = transferCandidates(admins, assigned);
    if (candidates.length === 0) {
      menu.replaceChildren(el('div', 'transfer-dropdown-empty', 'No other active admins'));
    } else {
      menu.replaceChildren(...candidates.map((a) => {
        const entry = el('div', 'transfer-dropdown-item');
        const nick = a.nickname !== undefined && a.nickname !== null && a.nickname !== '' ? a.nickname : 'Admin';
        entry.append(el('div', 'transfer-dropdown-item-name', nick), el('div', 'transfer-dropdown-item-email', a.email ?? ''));
        const email = a.email === undefined || a.email === null ? '' : String(a.email);
        entry.addEventListener('click', () => transferAdminActiveConversation(email));
        return entry;
      }));
    }
    menu.style.display = 'block';
    if (deskState.outsideClick) document.removeEventListener('click', deskState.outsideClick);
    deskState.outsideClick = (e) => {
      if (menu.contains(e.target)) return;
      closeTransferMenu();
    };
    document.addEventListener('click', deskState.outsideClick);
  } catch (e) {
    console.error('Failed to load admins:', e);
    toast('Failed to load active admins', 'error');
  }
}

export function transferAdminActiveConversation(email) {
  if (deskState.adminSupportUserId === '') return undefined;
  const id = deskState.adminSupportUserId;
  const buttons = ['admin-support-claim-btn', 'admin-support-close-btn', 'admin-support-transfer-btn'].map(byId);
  return once(`support:assign:${id}`, () => transfer(id, email), buttons);
}

async function transfer(id, email) {
  const sameAccount = accountGuard();
  try {
    const res = await transferConversation(id, email);
    if (!sameAccount()) return;
    if (res && res.code === 0) {
      toast(`Conversation transferred successfully to ${email}`, 'success');
      await loadAdminConversations();
      updateAdminConversationHeader(findConversation(id));
    } else {
      toast(`Failed to transfer conversation: ${res?.message ? res.message : 'Unknown error'}`, 'error');
    }
  } catch (e) {
    if (sameAccount()) toast(`Network error: ${failureText(e)}`, 'error');
  }
}

// One reply per click or Enter.
export function sendAdminSupportReply() {
  return once('support:reply', sendReplyNow, [byId('btn-admin-support-send')]);
}

async function sendReplyNow() {
  const box = byId('admin-support-input');
  const text = String(box?.value ?? '').trim();
  if (deskState.adminSupportUserId === '' || text === '') return;
  const id = deskState.adminSupportUserId;
  const mode = deskState.adminReplyMode;
  adminTyping.clear();
  sendAdminPresence();
  if (box) box.value = '';
  const sameAccount = accountGuard();
  try {
    const res = await sendAdminMessage(id, text, mode);
    if (!sameAccount()) return;
    if (res && res.code === 0) {
      await loadAdminConversationMessages(id);
      loadAdminConversations();
      if (mode === 'internal') setAdminSupportInputMode('public');
    } else {
      toast(res?.message ? String(res.message) : 'Send reply failed', 'error');
    }
  } catch {
    if (sameAccount()) toast('Network error', 'error');
  }
}

export function renderAdminPresence(presences) {
  const { customerTyping, agents } = consolePresence(presences);
  const typing = byId('admin-support-typing-status');
  if (typing) typing.style.display = customerTyping ? 'inline-block' : 'none';
  const row = byId('admin-support-viewing-admins');
  if (!row) return;
  if (agents.length === 0) {
    row.replaceChildren();
    return;
  }
  const label = el('span', 'admin-presence-label', 'Admins:');
  label.style.color = 'var(--text-muted)';
  label.style.fontWeight = 'bold';
  row.replaceChildren(label, ...agents.map((a) => {
    const tag = el('span', 'admin-presence-agent', `${a.typing ? '✍️' : '👁️'} ${a.name}`);
    tag.title = a.title;
    tag.style.color = a.typing ? 'var(--primary-color)' : 'var(--text-muted)';
    if (a.typing) tag.style.fontWeight = 'bold';
    return tag;
  }));
}

export async function sendAdminPresence() {
  if (deskState.adminSupportUserId === '') return;
  const sameAccount = accountGuard();
  try {
    const res = await postAdminPresence(deskState.adminSupportUserId, adminTyping.typing);
    if (!sameAccount()) return;
    if (!res || res.code !== 0 || res.data === undefined || res.data === null) return;
    renderAdminPresence(res.data.active_presences || []);
  } catch (e) {
    console.error('Admin presence heartbeat failed:', e);
  }
}

export function onAdminSupportTyping() {
  if (deskState.adminSupportUserId === '') return;
  adminTyping.keyPressed();
}

// One match per receipt at a time; its button is inert meanwhile.
export function matchOcrPayment(extract, userId, button) {
  return once(`support:match:${userId}`, () => matchNow(extract, userId), [button]);
}

async function matchNow(extract, userId) {
  const sameAccount = accountGuard();
  try {
    const pending = await getPendingPayments();
    if (!sameAccount()) return;
    if (!pending) {
      toast('Failed to fetch pending payments', 'error');
      return;
    }
    const match = findMatchingPayment(pending, extract, userId);
    if (!match) {
      toast('No matching pending payment record found. Please verify manually.', 'info');
      return;
    }
    if (!window.confirm(matchConfirmText(match))) return;
    const done = await approvePayment(match.id);
    if (!sameAccount()) return;
    if (done && done.code === 0) {
      toast('Payment matched and approved successfully!', 'success');
      loadAdminConversationMessages(userId);
    } else {
      toast(done?.message ? String(done.message) : 'Approval failed', 'error');
    }
  } catch (e) {
    if (sameAccount()) toast(`Error matching payment: ${failureText(e)}`, 'error');
  }
}

// Static controls of the console.
export function wireConsole() {
  for (const b of document.querySelectorAll('.support-filter-btn')) {
    b.addEventListener('click', () => setAdminSupportFilter(b.dataset.filter));
  }
  byId('btn-desktop-mode-public')?.addEventListener('click', () => setAdminSupportInputMode('public'));
  byId('btn-desktop-mode-internal')?.addEventListener('click', () => setAdminSupportInputMode('internal'));
  byId('admin-support-claim-btn')?.addEventListener('click', () => claimAdminActiveConversation());
  byId('admin-support-close-btn')?.addEventListener('click', () => closeAdminActiveConversation());
  byId('admin-support-transfer-btn')?.addEventListener('click', (e) => toggleAdminTransferDropdown(e));
  byId('btn-admin-support-send')?.addEventListener('click', () => sendAdminSupportReply());
}

function resetConsole() {
  if (deskState.adminConversationsTimer !== null) clearInterval(deskState.adminConversationsTimer);
  if (deskState.adminPresenceTimer !== null) clearInterval(deskState.adminPresenceTimer);
  adminTyping.clear();
  closeTransferMenu();
  deskState.adminSupportUserId = '';
  deskState.adminConversations = [];
  deskState.adminSupportFilter = 'all';
  deskState.adminReplyMode = 'public';
  deskState.adminConversationsTimer = null;
  deskState.adminPresenceTimer = null;
}

// Customer chats never outlive the agent's sign-in: the list, the open
// conversation, the typed reply and the presence rows go with the state.
export function resetSupportConsole() {
  resetConsole();
  forgetConversation(byId('admin-support-messages'));
  forgetKeyed(byId('admin-support-convs'));
  for (const id of ['admin-support-convs', 'admin-support-messages', 'admin-support-viewing-admins']) {
    byId(id)?.replaceChildren();
  }
  const count = byId('admin-support-conv-count');
  if (count) count.textContent = '0';
  const info = byId('admin-chat-user-info');
  if (info) info.textContent = 'Select a customer conversation';
  const box = byId('admin-support-input');
  if (box) box.value = '';
  for (const id of ['admin-support-input-bar', 'admin-support-typing-status', 'admin-support-container']) {
    const node = byId(id);
    if (node) node.style.display = 'none';
  }
  updateAdminConversationHeader(null);
  setAdminSupportFilter('all');
  setAdminSupportInputMode('public');
}

export function resetConsoleForTests() {
  resetConsole();
}

export function consoleStateForTests() {
  return {
    selected: deskState.adminSupportUserId, filter: deskState.adminSupportFilter, mode: deskState.adminReplyMode,
    reloading: deskState.adminConversationsTimer !== null, presence: deskState.adminPresenceTimer !== null, typing: adminTyping.typing,
  };
}

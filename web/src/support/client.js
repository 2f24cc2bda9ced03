// The user's support conversation: loading and rendering, sending with an
// optional image, the presence heartbeat and the unread badge. Every text
// from the backend goes in as text; addresses only when they are http(s).
import { getApiBase, getSupportMessages, getSupportUnread, sendSupportMessage, sendSupportPresence, uploadReceiptFile } from '../api/index.js';
import { uploadAddress } from '../api/uploads.js';
import { getLanguage, translate } from '../i18n/index.js';
import { openUrl } from '../native/index.js';
import { getState } from '../state/index.js';
import { byId } from '../ui/dom.js';
import { firstChar } from '../ui/format.js';
import { toast } from '../ui/toast.js';
import {
  FROM_USER, agentName, clientPresenceLine, cssUrl, formatChatTime, httpUrl, initials, messageListOf, unreadCountOf,
} from './model.js';
import { typingTracker } from './typing.js';
import { once } from '../ui/inflight.js';
import { drawKeyed, forgetKeyed } from '../ui/keyedList.js';
import { holdView, releaseView } from '../ui/holdView.js';
import { stickToEnd } from '../ui/stickToEnd.js';
import { accountGuard } from '../state/boundary.js';

export const SUPPORT_TIMERS = Object.freeze({ refresh: 15000, presence: 5000, badge: 60000 });

// The user side's timers, and the console's list load (set by the console module).
const chatSide = {
  supportRefreshTimer: null,
  supportPresenceTimer: null,
  startConsole: () => {},
};
// The user's typing flag with its idle timer.
const clientTyping = typingTracker(() => sendClientPresence());

export function setConsoleLoader(fn) {
  chatSide.startConsole = typeof fn === 'function' ? fn : () => {};
}

export const isSupportPageCurrent = () => !!byId('page-support')?.classList.contains('active');
export const isAdminUser = () => getState().user?.is_admin === true;

export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

// A message's own words: their direction follows their first strong letter
// (an Arabic message reads right to left in an English page, and the other
// way round).
export function wordsElement(className, text) {
  const node = el('div', className, text);
  node.dir = 'auto';
  return node;
}

export function avatarElement(letters, picture) {
  const avatar = el('div', 'support-msg-avatar', letters);
  if (picture) {
    avatar.style.backgroundImage = cssUrl(picture);
    avatar.style.backgroundSize = 'cover';
    avatar.style.backgroundPosition = 'center';
    avatar.style.color = 'transparent';
  }
  return avatar;
}

// The image of an attachment, or null when its address is not usable.
export function attachmentElement(url) {
  const href = uploadAddress(url, getApiBase());
  if (!href) return null;
  const img = el('img', 'support-msg-attachment-img');
  img.src = href;
  img.alt = '';
  img.addEventListener('click', () => { openUrl(href); });
  return img;
}

function welcomeBlock() {
  const block = el('div', 'chat-welcome');
  const heading = el('h3', null, translate('support.welcome'));
  heading.dataset.i18n = 'support.welcome';
  const desc = el('p', null, translate('support.welcome_desc'));
  desc.dataset.i18n = 'support.welcome_desc';
  block.append(el('div', 'chat-welcome-icon', '💬'), heading, desc);
  return block;
}

// A draw that makes many bubbles at once (a conversation opened) shows only
// its last ones: those fade in as any new bubble does. The older ones are
// settled: no entrance, and laid out only when scrolled near (stylesheet).
// 40 bubbles are taller than the tallest chat area.
const SHOWN_AT_ONCE = 40;

// Draws a conversation's messages (keyed, see ui/keyedList.js) and scrolls
// to its end when anything changed (and keeps it there while its images
// load). Answers whether anything did.
export function drawConversation(list, messages, keyOf, render) {
  const made = [];
  const changed = drawKeyed(list, messages, keyOf, (m) => {
    const node = render(m);
    made.push(node);
    return node;
  });
  const settled = made.slice(0, Math.max(0, made.length - SHOWN_AT_ONCE));
  for (const node of settled) node.classList.add('settled');
  if (changed) stickToEnd(list);
  holdView(list, settled);
  return changed;
}

// The list no longer shows drawn messages (an empty state, the account's end).
export function forgetConversation(list) {
  forgetKeyed(list);
  releaseView(list);
}

export function renderClientMessage(m) {
  const own = m?.direction === FROM_USER;
  const admin = m && typeof m.admin === 'object' && m.admin !== null ? m.admin : null;
  let name;
  let letters;
  let picture;
  if (own) {
    name = translate('support.you');
    letters = firstChar(name).toUpperCase();
    picture = httpUrl(getState().user?.avatar_url);
  } else {
    name = agentName(admin, translate('support.admin'));
    letters = admin ? initials(name) : 'A';
    picture = admin ? httpUrl(admin.avatar_url) : null;
  }
  const block = el('div', `support-msg ${own ? 'user' : 'admin'}`);
  const avatar = avatarElement(letters, picture);
  avatar.title = name;
  const column = el('div', 'support-msg-column');
  if (!own) column.append(el('div', 'support-msg-sender-name', name));
  const body = el('div', 'support-msg-body');
  const content = m?.content ?? '';
  // Translations are for the other side's words; the user's own show as sent.
  if (!own && m?.translated_text !== undefined && m?.translated_text !== null && m.translated_text !== '') {
    const original = wordsElement('original-text support-msg-original-text', content);
    original.style.display = 'none';
    const toggle = el('button', 'translation-toggle-btn', translate('support.show_original'));
    toggle.type = 'button';
    toggle.addEventListener('click', () => toggleMsgText(toggle));
    body.append(wordsElement('translated-text', m.translated_text), original, toggle);
  } else {
    body.append(wordsElement('support-msg-text', content));
  }
  const img = attachmentElement(m?.attachment_url);
  if (img) body.append(img);
  column.append(body, el('div', 'support-msg-time', formatChatTime(m?.created_at, getLanguage())));
  block.append(avatar, column);
  return block;
}

// What a drawn message shows besides its record: the language (names, times),
// the user's own picture and the API base of attachment paths.
function clientMessageKey() {
  const around = JSON.stringify([getLanguage(), getState().user?.avatar_url ?? null, getApiBase()]);
  return (m) => `${around}${JSON.stringify(m)}`;
}

export function toggleMsgText(button) {
  const body = button?.parentElement;
  if (!body) return;
  const translated = body.querySelector('.translated-text');
  const original = body.querySelector('.original-text');
  if (!translated || !original) return;
  if (original.style.display === 'none') {
    original.style.display = 'block';
    button.textContent = translate('support.show_translation');
  } else {
    original.style.display = 'none';
    button.textContent = translate('support.show_original');
  }
}

function armRefresh() {
  if (chatSide.supportRefreshTimer !== null) clearInterval(chatSide.supportRefreshTimer);
  chatSide.supportRefreshTimer = setInterval(() => {
    if (isSupportPageCurrent() && !isAdminUser()) loadSupportPage();
  }, SUPPORT_TIMERS.refresh);
}

function startPresence() {
  if (chatSide.supportPresenceTimer !== null) return;
  clientTyping.clear();
  sendClientPresence();
  chatSide.supportPresenceTimer = setInterval(() => {
    if (isSupportPageCurrent() && !isAdminUser()) {
      sendClientPresence();
    } else {
      clearInterval(chatSide.supportPresenceTimer);
      chatSide.supportPresenceTimer = null;
    }
  }, SUPPORT_TIMERS.presence);
}

export async function loadSupportPage() {
  const clientBox = byId('support-client-container');
  const adminBox = byId('support-admin-container');
  if (isAdminUser()) {
    if (clientBox) clientBox.style.display = 'none';
    if (adminBox) adminBox.style.display = 'flex';
    chatSide.startConsole();
    return;
  }
  if (clientBox) clientBox.style.display = 'flex';
  if (adminBox) adminBox.style.display = 'none';
  startPresence();
  let arm = true;
  const sameAccount = accountGuard();
  try {
    const res = await getSupportMessages();
    if (!sameAccount()) {
      arm = false;
      return;
    }
    if (!res || res.code !== 0 || res.data === undefined || res.data === null) {
      arm = false;
      return;
    }
    const list = byId('client-support-messages');
    const messages = messageListOf(res.data).filter((m) => m && typeof m === 'object');
    if (messages.length === 0) {
      arm = false;
      forgetConversation(list);
      list?.replaceChildren(welcomeBlock());
      return;
    }
    // A refresh that brings what is shown changes nothing; new messages are
    // added to the ones drawn, and only then does the list scroll down.
    if (list) drawConversation(list, messages, clientMessageKey(), renderClientMessage);
  } catch (e) {
    console.error('[Support] load failed:', e?.message ?? e);
  } finally {
    if (arm) armRefresh();
  }
}

export async function sendClientPresence() {
  try {
    const sameAccount = accountGuard();
    const res = await sendSupportPresence(clientTyping.typing);
    if (!sameAccount()) return;
    if (!res || res.code !== 0 || res.data === undefined || res.data === null) return;
    const line = byId('client-support-presence-status');
    if (!line) return;
    const text = clientPresenceLine(res.data.active_admins);
    if (text === null) {
      line.style.display = 'none';
    } else {
      line.textContent = text;
      line.style.display = 'flex';
    }
  } catch (e) {
    console.error('Client presence heartbeat failed:', e);
  }
}

export function onClientSupportTyping() {
  clientTyping.keyPressed();
}

// The reply box's own controls: send, and the attachment's chooser and preview.
export function wireClientControls() {
  byId('btn-support-send')?.addEventListener('click', () => sendClientSupport());
  byId('btn-support-attach')?.addEventListener('click', () => byId('support-file-input')?.click());
  byId('support-file-input')?.addEventListener('change', (e) => {
    const file = e.target.files?.[0];
    const preview = byId('support-attachment-preview');
    if (file) {
      const name = byId('support-attachment-name');
      if (name) name.textContent = file.name;
      if (preview) preview.style.display = 'block';
    } else if (preview) {
      preview.style.display = 'none';
    }
  });
  byId('btn-support-remove-attach')?.addEventListener('click', () => {
    const input = byId('support-file-input');
    if (input) input.value = '';
    const preview = byId('support-attachment-preview');
    if (preview) preview.style.display = 'none';
  });
}

// One message per click or Enter: a second one while this is on its way
// (an image upload takes a while) is not sent.
export function sendClientSupport() {
  return once('support:send', sendSupportNow, [byId('btn-support-send')]);
}

async function sendSupportNow() {
  const box = byId('client-support-input');
  const input = byId('support-file-input');
  const text = String(box?.value ?? '').trim();
  const file = input?.files?.[0] || null;
  if (text === '' && !file) return;
  clientTyping.clear();
  sendClientPresence();
  if (box) box.value = '';
  const preview = byId('support-attachment-preview');
  if (preview) preview.style.display = 'none';
  const sameAccount = accountGuard();
  try {
    let attachment = '';
    if (file) {
      const up = await uploadReceiptFile(file);
      if (!sameAccount()) return;
      if (!up || up.code !== 0) {
        toast(up?.message ? String(up.message) : 'File upload failed', 'error');
        return;
      }
      // The message carries the address every reader can fetch; an answer
      // that names no such address is a failed upload.
      attachment = uploadAddress(up.data?.url, getApiBase());
      if (!attachment) {
        toast('File upload failed', 'error');
        return;
      }
    }
    if (input) input.value = '';
    const res = await sendSupportMessage(text, attachment);
    if (!sameAccount()) return;
    if (res && res.code === 0) {
      await loadSupportPage();
    } else {
      toast(res?.message ? String(res.message) : translate('support.send_failed'), 'error');
    }
  } catch {
    if (sameAccount()) toast(translate('settings.network_error'), 'error');
  }
}

export async function refreshSupportBadge() {
  const sameAccount = accountGuard();
  try {
    const answer = await getSupportUnread();
    if (!sameAccount()) return;
    const count = unreadCountOf(answer);
    if (count === undefined) return;
    const badge = byId('support-nav-badge');
    if (!badge) return;
    if (count > 0) {
      badge.textContent = String(count);
      badge.style.display = 'inline';
    } else {
      badge.style.display = 'none';
    }
  } catch {
    // the badge keeps what it showed
  }
}

// The account's conversation, typed text, chosen image, presence line and
// unread count go; the timers stop.
export function resetClientSupport() {
  stopClientSupportTimers();
  const box = byId('client-support-input');
  if (box) box.value = '';
  const input = byId('support-file-input');
  if (input) input.value = '';
  const preview = byId('support-attachment-preview');
  if (preview) preview.style.display = 'none';
  forgetConversation(byId('client-support-messages'));
  byId('client-support-messages')?.replaceChildren(welcomeBlock());
  const line = byId('client-support-presence-status');
  if (line) line.style.display = 'none';
  const badge = byId('support-nav-badge');
  if (badge) {
    badge.textContent = '0';
    badge.style.display = 'none';
  }
}

function stopClientSupportTimers() {
  if (chatSide.supportRefreshTimer !== null) clearInterval(chatSide.supportRefreshTimer);
  if (chatSide.supportPresenceTimer !== null) clearInterval(chatSide.supportPresenceTimer);
  clientTyping.clear();
  chatSide.supportRefreshTimer = null;
  chatSide.supportPresenceTimer = null;
}

// Test support: timers back to their initial state.
export function clientSupportStateForTests() {
  return {
    refreshing: chatSide.supportRefreshTimer !== null,
    presence: chatSide.supportPresenceTimer !== null,
    typing: clientTyping.typing,
  };
}

// The assistant page: conversation list, one pending message at a time, and
// the exchange drawn as chat bubbles. Messages live in appState only.
import { getAiConversations, sendAiMessage } from '../api/endpoints.js';
import { translate } from '../i18n/index.js';
import { getState, setState } from '../state/index.js';
import { byId } from '../ui/dom.js';
import { escapeHtml } from '../ui/format.js';
import { toast } from '../ui/toast.js';
import { stickToEnd } from '../ui/stickToEnd.js';
import { formatChatText, pickCannedAnswer, replyText } from './format.js';

const DEFAULT_MODEL = 'gpt-5';

// The assistant's own state. pending: the one message on its way, or null.
// screen: bumped by "+ New Chat", so a reply to a message of an earlier
// screen is dropped instead of bringing that screen's messages back.
// listLoad: only the latest list load draws (a switch and a new chat may overlap).
const chatState = {
  pending: null,
  screen: 0,
  listLoad: 0,
};

function conversationItems(list, currentId) {
  const items = [];
  for (const c of list) {
    if (!c || typeof c !== 'object') continue;
    const item = document.createElement('div');
    item.className = c.id === currentId ? 'conv-item active' : 'conv-item';
    item.textContent = String(c.title ?? '');
    const { id } = c;
    item.addEventListener('click', () => switchConversation(id));
    items.push(item);
  }
  return items;
}

function renderConversationList(list) {
  const el = byId('conv-list');
  if (!el) return;
  if (list.length === 0) {
    const line = document.createElement('div');
    line.style.cssText = 'text-align: center; padding: 12px; opacity: 0.5;';
    line.textContent = translate('ai.no_conversations');
    line.dir = 'auto'; // may fall back to English in a right-to-left page
    el.replaceChildren(line);
    return;
  }
  el.replaceChildren(...conversationItems(list, getState().currentConversationId));
}

export async function loadConversations() {
  if (!byId('conv-list')) return;
  const mine = ++chatState.listLoad;
  let list = [];
  try {
    const r = await getAiConversations();
    if (r && r.code === 0 && Array.isArray(r.data?.conversations)) list = r.data.conversations;
  } catch {
    list = [];
  }
  if (mine !== chatState.listLoad) return;
  setState({ conversations: list });
  renderConversationList(list);
}

function welcomeMarkup() {
  return '<div class="chat-welcome"><div class="chat-welcome-icon">🤖</div>'
    + `<h3 data-i18n="ai.ready">${escapeHtml(translate('ai.ready'))}</h3>`
    + `<p data-i18n="ai.models_desc">${escapeHtml(translate('ai.models_desc'))}</p></div>`;
}

function messageMarkup(m) {
  const role = m?.role === 'user' ? 'user' : 'assistant';
  return `<div class="chat-msg ${role}"><div class="chat-msg-avatar">${role === 'user' ? 'U' : 'AI'}</div>`
    + `<div class="chat-msg-body">${formatChatText(m?.content)}</div></div>`;
}

export function renderChatMessages() {
  const area = byId('chat-messages');
  if (!area) return;
  const messages = getState().messages || [];
  area.innerHTML = messages.length ? messages.map(messageMarkup).join('') : welcomeMarkup();
  stickToEnd(area);
}

// One message more: only its bubble is drawn (a long chat is not drawn
// again for each message). The welcome goes with the first one.
function addChatMessage(m) {
  const messages = [...(getState().messages || []), m];
  setState({ messages });
  const area = byId('chat-messages');
  if (!area) return;
  if (messages.length === 1 || area.childElementCount !== messages.length - 1) {
    renderChatMessages();
    return;
  }
  area.insertAdjacentHTML('beforeend', messageMarkup(m));
  stickToEnd(area);
}

export function newConversation() {
  chatState.screen += 1;
  setState({ currentConversationId: null, messages: [] });
  renderChatMessages();
  return loadConversations();
}

export function switchConversation(id) {
  setState({ currentConversationId: id });
  const loading = loadConversations();
  toast(translate('ai.switched'), 'info');
  return loading;
}

function setSendEnabled(on) {
  const btn = byId('btn-send');
  if (btn) btn.disabled = !on;
}

export async function sendMessage() {
  if (chatState.pending || byId('btn-send')?.disabled) return;
  const box = byId('chat-input');
  const text = String(box?.value ?? '').trim();
  if (!text) return;
  box.value = '';
  box.style.height = '';
  const model = byId('ai-model-select')?.value || DEFAULT_MODEL;

  addChatMessage({ role: 'user', content: text });

  const mine = {};
  chatState.pending = mine;
  setSendEnabled(false);
  const sentOn = chatState.screen;
  let reply = null;
  try {
    reply = replyText(await sendAiMessage(model, text, getState().currentConversationId));
  } catch {
    reply = null;
  }
  // Signed out meanwhile: the next account's chat is not this reply's.
  if (chatState.pending !== mine) return;
  if (reply === null) reply = pickCannedAnswer();
  chatState.pending = null;
  if (sentOn === chatState.screen) {
    addChatMessage({ role: 'assistant', content: reply });
  }
  setSendEnabled(true);
}

// The account's conversations and messages go; a reply or list still on its
// way is dropped (the screen and the list load move on).
export function resetAssistant() {
  chatState.screen += 1;
  chatState.listLoad += 1;
  chatState.pending = null;
  setState({ currentConversationId: null, conversations: [], messages: [] });
  const box = byId('chat-input');
  if (box) {
    box.value = '';
    box.style.height = '';
  }
  setSendEnabled(true);
  renderChatMessages();
  byId('conv-list')?.replaceChildren();
}

// Pure rules of the support chat and the agents' console: names, initials,
// times, addresses, presence lines, filters, labels and receipt matching.
// No DOM here; the renderers turn these answers into elements.
import { numberOf } from '../api/pendingPayments.js';
import { dateTimeFormat } from '../ui/format.js';

export const FROM_USER = 'user_to_admin';

const isSet = (v) => v !== undefined && v !== null && v !== '';
const asText = (v) => (v === undefined || v === null ? '' : String(v));

// GET /support/messages answers either the list itself or { messages }.
export function messageListOf(data) {
  if (Array.isArray(data)) return data;
  if (data && typeof data === 'object' && Array.isArray(data.messages)) return data.messages;
  return [];
}

// Two or more words: first letters of the first and last; else the first two
// characters. Emoji and accented letters stay whole.
export function initials(name) {
  const text = asText(name);
  const words = text.split(/\s+/).filter(Boolean);
  const chars = (s) => Array.from(s);
  const picked = words.length >= 2
    ? chars(words[0])[0] + chars(words[words.length - 1])[0]
    : chars(text).slice(0, 2).join('');
  return picked.toUpperCase();
}

// An agent's display name: nickname, else the e-mail's local part, else the fallback.
export function agentName(admin, fallback) {
  if (!admin || typeof admin !== 'object') return fallback;
  if (isSet(admin.nickname)) return String(admin.nickname);
  if (isSet(admin.email)) {
    const local = String(admin.email).split('@')[0];
    if (local) return local;
  }
  return fallback;
}

export function dateLocale(lang) {
  const code = asText(lang);
  if (code.startsWith('zh')) return 'zh-CN';
  return { vi: 'vi-VN', ja: 'ja-JP', ko: 'ko-KR' }[code] || 'en-US';
}

const FULL_TIME = Object.freeze({ month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
const CLOCK_TIME = Object.freeze({ hour: '2-digit', minute: '2-digit' });

function validDate(value) {
  if (!isSet(value)) return null;
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? null : d;
}

// User side: abbreviated month, day, hour and minute in the language's locale.
export function formatChatTime(createdAt, lang) {
  const d = validDate(createdAt);
  if (!d) return '';
  return dateTimeFormat(dateLocale(lang), FULL_TIME).format(d);
}

// Console list: the same fields in the system's default locale.
export function formatListTime(value) {
  const d = validDate(value);
  if (!d) return '';
  return dateTimeFormat(undefined, FULL_TIME).format(d);
}

// Console messages: hour and minute only.
export function formatClockTime(value) {
  const d = validDate(value);
  if (!d) return '';
  return dateTimeFormat(undefined, CLOCK_TIME).format(d);
}

// An absolute http(s) address, normalised, or null for anything else
// (javascript:, data:, relative paths, garbage).
export function httpUrl(value) {
  if (typeof value !== 'string' || value === '') return null;
  try {
    const u = new URL(value);
    return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : null;
  } catch {
    return null;
  }
}

// CSS background value of an avatar picture; the address is already http(s).
export function cssUrl(href) {
  return `url("${String(href).replace(/["\\\n\r]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)}")`;
}

// The user's presence line from data.active_admins: null hides it.
export function clientPresenceLine(activeAdmins) {
  const list = Array.isArray(activeAdmins) ? activeAdmins.filter((a) => a && typeof a === 'object') : [];
  if (list.length === 0) return null;
  const nick = (a) => (isSet(a.nickname) ? String(a.nickname) : 'Support');
  const typing = list.find((a) => a.is_typing === true);
  if (typing) return `✍️ ${nick(typing)} is typing...`;
  return `👁️ ${list.map(nick).join(', ')} is viewing this conversation`;
}

// The badge's count from the unread answer, or undefined when the answer
// leaves the badge as it is.
export function unreadCountOf(res) {
  if (!res || res.code !== 0) return undefined;
  const n = Number(res.data?.unread_count);
  return Number.isFinite(n) ? n : 0;
}

// --- console ---

const hasAgent = (c) => isSet(c.support_assigned_admin_id);
const isClosed = (c) => c.support_status === 'closed';
const isMine = (c, myId) => isSet(myId) && hasAgent(c) && String(c.support_assigned_admin_id) === String(myId);

export function filterConversations(list, filter, myId) {
  const all = Array.isArray(list) ? list.filter((c) => c && typeof c === 'object') : [];
  switch (filter) {
    case 'closed': return all.filter(isClosed);
    case 'unassigned': return all.filter((c) => !isClosed(c) && (!hasAgent(c) || c.support_status === 'unassigned'));
    case 'me': return all.filter((c) => isMine(c, myId));
    default: return all;
  }
}

export function conversationLabel(c) {
  if (isSet(c?.user_email)) return String(c.user_email);
  return asText(c?.user_nickname);
}

const assignedName = (c) => (isSet(c.admin_nickname) ? String(c.admin_nickname)
  : isSet(c.admin_email) ? String(c.admin_email) : 'Admin');

// The status badge of a list item: { text, classes }.
export function conversationBadge(c, myId) {
  if (isClosed(c)) return { text: 'Closed', classes: ['closed'] };
  if (!hasAgent(c)) return { text: 'New', classes: ['unassigned'] };
  if (isMine(c, myId)) return { text: 'Assigned: Me', classes: ['assigned', 'me'] };
  return { text: `Assigned: ${assignedName(c)}`, classes: ['assigned'] };
}

// The agent tags of a list item.
export function presenceTags(activeAdmins) {
  const list = Array.isArray(activeAdmins) ? activeAdmins.filter((a) => a && typeof a === 'object') : [];
  return list.map((a) => {
    const typing = a.is_typing === true;
    const who = isSet(a.nickname) ? String(a.nickname) : isSet(a.email) ? String(a.email) : 'Admin';
    return {
      text: `${typing ? '✍️' : '👁️'} ${isSet(a.nickname) ? String(a.nickname) : 'Admin'}`,
      title: `${who}${typing ? ' is typing...' : ' is viewing'}`,
    };
  });
}

// Header of the selected conversation: label, its colours and the buttons.
export function headerState(c, myId) {
  if (!c) return null;
  if (isClosed(c)) {
    return { label: 'Closed', background: 'rgba(239, 68, 68, 0.1)', color: '#ef4444', claim: null, transfer: false, close: false };
  }
  if (!hasAgent(c)) {
    return { label: 'Unassigned', background: 'rgba(245, 158, 11, 0.1)', color: '#f59e0b', claim: 'Claim', transfer: true, close: false };
  }
  if (isMine(c, myId)) {
    return { label: 'Assigned to Me', background: 'rgba(16, 185, 129, 0.1)', color: '#10b981', claim: null, transfer: true, close: true };
  }
  return { label: `Assigned to ${assignedName(c)}`, background: 'rgba(59, 130, 246, 0.1)', color: '#3b82f6', claim: 'Take Over', transfer: true, close: false };
}

// Agents to offer in the transfer menu: all but the one assigned.
export function transferCandidates(admins, assignedId) {
  const list = Array.isArray(admins) ? admins.filter((a) => a && typeof a === 'object') : [];
  if (!isSet(assignedId)) return list;
  return list.filter((a) => String(a.id) !== String(assignedId));
}

// Presence of the selected conversation for the console's header.
export function consolePresence(presences) {
  const list = Array.isArray(presences) ? presences.filter((p) => p && typeof p === 'object') : [];
  const customer = list.find((p) => p.role === 'user');
  const agents = list.filter((p) => p.role === 'admin').map((p) => ({
    typing: p.is_typing === true,
    name: isSet(p.nickname) ? String(p.nickname) : 'Admin',
    title: isSet(p.nickname) ? String(p.nickname) : asText(p.email),
  }));
  return { customerTyping: !!customer && customer.is_typing === true, agents };
}

export const GRADIENT_AMBER_DARK = 'linear-gradient(135deg, #f59e0b, #d97706)';

// How one console message shows: kind class, names, avatar and body lines.
export function consoleMessageView(m) {
  const admin = m && typeof m.admin === 'object' && m.admin !== null ? m.admin : null;
  const picture = admin ? httpUrl(admin.avatar_url) : null;
  const content = asText(m?.content);
  const hasTranslation = isSet(m?.translated_text);
  if (m?.message_type === 'internal') {
    const name = agentName(admin, 'Admin Note');
    return {
      kind: 'internal', name, avatarText: admin ? initials(name) : '🔒', avatarBackground: GRADIENT_AMBER_DARK,
      picture, sender: `🔒 ${name} (Internal)`, senderColor: '#f59e0b', senderAlign: 'right',
      main: `🔒 ${content}`, second: null,
    };
  }
  if (m?.direction === FROM_USER) {
    return {
      kind: 'admin', name: 'Customer', avatarText: 'C', avatarBackground: 'var(--gradient-blue)', picture: null,
      sender: 'Customer', senderColor: null, senderAlign: 'left',
      main: hasTranslation ? `VI/EN: ${m.translated_text}` : content,
      second: hasTranslation ? `Original (${asText(m.language_code)}): ${content}` : null,
    };
  }
  const name = agentName(admin, 'Admin');
  return {
    kind: 'user', name, avatarText: admin ? initials(name) : 'A', avatarBackground: 'var(--gradient-purple)',
    picture, sender: name, senderColor: null, senderAlign: 'right',
    main: content,
    second: hasTranslation ? `Translated (${asText(m.language_code)}): ${m.translated_text}` : null,
  };
}

// The receipt extract of a message, or null when there is none to show.
export function parseReceiptExtract(text) {
  if (typeof text !== 'string' || text === '') return null;
  let v;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
  if (!['amount', 'bank_name', 'reference_code'].some((k) => v[k] !== undefined && v[k] !== null)) return null;
  return v;
}

export function formatDong(amount) {
  if (!isSet(amount)) return 'N/A';
  const n = Number(amount);
  return `${Number.isFinite(n) ? n.toLocaleString('vi-VN') : String(amount)}₫`;
}

export function receiptRows(extract) {
  return [
    ['Bank:', isSet(extract.bank_name) ? String(extract.bank_name) : 'Unknown'],
    ['Amount:', formatDong(extract.amount)],
    ['Ref Code:', isSet(extract.reference_code) ? String(extract.reference_code) : 'N/A'],
  ];
}

// The figure a payment is matched on, as the backend gave it (no unit
// conversion): `amount`, else `amount_cents`.
const paymentAmount = (p) => (p.amount !== null ? p.amount : p.amountCents);

// pending: records of api/pendingPayments.js. First rule: the extracted
// reference inside a payment's reference (case and outer blanks ignored),
// first in list order. Second: the same customer and exactly the same amount.
export function findMatchingPayment(pending, extract, userId) {
  const list = (Array.isArray(pending) ? pending : []).filter(Boolean);
  const ref = asText(extract?.reference_code).toLowerCase().trim();
  if (ref !== '') {
    const hit = list.find((p) => asText(p.reference).toLowerCase().trim().includes(ref));
    if (hit) return hit;
  }
  const want = numberOf(extract?.amount);
  if (want === null) return null;
  return list.find((p) => p.userId !== null && p.userId === asText(userId) && paymentAmount(p) === want) || null;
}

export function matchConfirmText(p) {
  const n = paymentAmount(p);
  const amount = n === null ? '' : n.toLocaleString();
  return `Found matching pending payment:\nAmount: ${amount} ${asText(p.currency)}\nRef: ${asText(p.reference)}\n`
    + `User ID: ${asText(p.userId)}\n\nApprove and activate subscription?`;
}

// Pure display logic of the administration console: figures, chart geometry,
// health-check rows, row texts of the lists and of the payment review. No DOM.
import { methodIcon } from '../account/history.js';
import { amountText, groupVi } from '../plans/pricing.js';
import { dateTimeFormat, firstChar, flagEmoji } from '../ui/format.js';

// Absent, null or non-numeric figures count as 0.
export const num = (v) => (Number.isFinite(Number(v)) && v !== null && v !== '' ? Number(v) : 0);
const text = (v) => (v === undefined || v === null ? '' : String(v));
export const isList = Array.isArray;

export function formatCompactCount(n) {
  const v = num(n);
  if (v >= 1000000) return `${(v / 1000000).toFixed(1)}M`;
  if (v >= 1000) return `${(v / 1000).toFixed(1)}K`;
  return String(v);
}

export const DEFAULT_TOKEN_LIMIT = 10000000;

// The six cards and the token panel from the statistics record.
export function statFigures(stats) {
  const s = stats || {};
  const used = num(s.monthly_tokens);
  const limit = s.token_limit === undefined || s.token_limit === null ? DEFAULT_TOKEN_LIMIT : num(s.token_limit);
  const share = (used / limit) * 100;
  return {
    users: String(num(s.users)),
    servers: String(num(s.online_servers)),
    sessions: String(num(s.active_connections)),
    subs: String(num(s.active_subscribers)),
    revenue: `$${Math.round(num(s.monthly_revenue) / 100)}`,
    tokens: formatCompactCount(used),
    tokenUsed: formatCompactCount(used),
    tokenTotal: formatCompactCount(limit),
    // 0/0 (nothing used of a zero budget) is an empty bar.
    tokenWidth: Number.isNaN(share) ? 0 : Math.min(share, 100),
  };
}

// --- e-mail providers ---

export const GREEN = '#22c55e';
export const AMBER = '#f59e0b';
export const RED = '#ef4444';
export const SLATE = '#475569';
export const GREY = '#64748b';

export function providerUsage(p) {
  const limit = num(p?.daily_limit);
  const usage = limit > 0 ? Math.round((num(p?.sent_today) / limit) * 100) : 0;
  let color = GREEN;
  if (!p?.enabled) color = SLATE;
  else if (usage > 80) color = RED;
  else if (usage > 50) color = AMBER;
  return { usage, color };
}

export function providerTotals(list) {
  let remaining = 0;
  let limit = 0;
  for (const p of list) {
    if (!p?.enabled) continue;
    remaining += num(p.remaining);
    limit += num(p.daily_limit);
  }
  return { remaining, limit };
}

// --- server load ---

// A list answer, else the list under `key`, else empty.
export function listOf(data, key) {
  if (isList(data)) return data;
  if (data && isList(data[key])) return data[key];
  return [];
}

export function serverLoadRows(data, random = Math.random) {
  return listOf(data, 'servers').slice(0, 5).map((s) => {
    const word = text(s?.name).trim().split(/\s+/)[0];
    const load = s?.load !== undefined && s?.load !== null ? s.load : Math.floor(random() * 30);
    return {
      flag: s?.flag ? String(s.flag) : flagEmoji(s?.country || 'US'),
      name: word || text(s?.country) || 'Server',
      load,
    };
  });
}

// --- charts ---

export const dayLabel = (date) => text(date).substring(5, 10);

export function revenuePoints(list) {
  return (isList(list) ? list : []).map((e) => ({ label: dayLabel(e?.date), value: num(e?.amount) / 100 }));
}

export function userPoints(list) {
  return (isList(list) ? list : []).map((e) => ({ label: dayLabel(e?.date), value: num(e?.count) }));
}

// Geometry of one bar chart in CSS pixels for a W by H canvas.
export function chartLayout(W, H, points) {
  const n = points.length;
  const max = Math.max(1, ...points.map((p) => num(p.value)));
  const PW = W - 20;
  const PH = H - 48;
  const baseline = 20 + PH;
  const grid = [0, 1, 2, 3, 4].map((k) => 20 + (PH * k) / 4);
  const slot = n ? PW / n : 0;
  const bars = points.map((p, i) => {
    const h = (num(p.value) / max) * PH;
    return { x: 10 + slot * i + 1, w: Math.max(slot - 2, 3), y: baseline - h, h };
  });
  const labels = [];
  points.forEach((p, i) => {
    if (i % 5 === 0 || i === n - 1) labels.push({ index: i, x: bars[i].x + bars[i].w / 2, text: p.label });
  });
  return { max, baseline, grid, bars, labels };
}

// --- system health check ---

const is2xx = (status) => status >= 200 && status <= 299;

// result: { status, ms, json } of the direct request, or null when it got no answer.
export function apiHealthRow(result) {
  const name = '🌐 API Server';
  if (!result || (is2xx(result.status) && result.json === undefined)) return { name, icon: '❌', detail: 'Unreachable' };
  if (!is2xx(result.status)) return { name, icon: '⚠️', detail: `HTTP ${result.status}` };
  const j = result.json;
  const version = j && typeof j === 'object' && j.version !== undefined && j.version !== null ? j.version : '?';
  return { name, icon: '✅', detail: `OK (${result.ms}ms) v${version}` };
}

// answer: the address text, or null when the native call was refused.
export function publicIpRow(answer) {
  const name = '🔗 Public IP';
  if (answer === null || answer === undefined) return { name, icon: '⚠️', detail: 'Cannot detect' };
  return { name, icon: '✅', detail: String(answer) || 'Unknown' };
}

export function emailHealthRow(data) {
  if (!isList(data)) return null;
  const on = data.filter((p) => p?.enabled);
  const names = on.map((p) => text(p.name)).join(', ') || 'none';
  const remaining = on.reduce((a, p) => a + num(p.remaining), 0);
  return { name: '📧 Email SMTP', icon: on.length ? '✅' : '⚠️', detail: `${on.length} active (${names}), ${remaining} remaining` };
}

export function telegramRow(result) {
  const name = '🤖 Telegram Bot';
  if (!result) return { name, icon: '⚠️', detail: 'Cannot check' };
  if (!is2xx(result.status)) return { name, icon: '⚠️', detail: 'Not configured' };
  if (result.json === undefined) return { name, icon: '⚠️', detail: 'Cannot check' };
  const user = result.json?.data?.username;
  return { name, icon: '✅', detail: `@${user ? user : 'connected'}` };
}

export function databaseRow(stats) {
  if (stats === undefined || stats === null) return null;
  return { name: '🗄️ Database', icon: '✅', detail: `${num(stats.users)} users, ${num(stats.online_servers)} servers online` };
}

export function vpnServersRow(stats) {
  if (stats === undefined || stats === null) return null;
  const online = num(stats.online_servers);
  return {
    name: '🛡️ VPN Servers', icon: online > 0 ? '✅' : '⚠️',
    detail: `${online} online, ${num(stats.active_connections)} active connections`,
  };
}

export function healthSummary(rows) {
  const good = rows.every((r) => r.icon === '✅');
  return {
    good,
    text: good ? '✅ Tất cả dịch vụ hoạt động bình thường!' : '⚠️ Một số dịch vụ cần kiểm tra',
    color: good ? GREEN : AMBER,
  };
}

// --- lists ---

export const PAGE_SIZE = 15;

export const upperInitial = (...candidates) => firstChar(candidates.find((c) => c) ?? '?').toUpperCase() || '?';

export function localDate(value) {
  if (value === undefined || value === null || value === '') return '—';
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? '—' : d.toLocaleDateString();
}

export const userIsActive = (u) => u?.status !== 'disabled' && u?.status !== 'inactive';

export function userPlan(u) {
  const first = (isList(u?.Subscriptions) && u.Subscriptions[0]) || (isList(u?.subscriptions) && u.subscriptions[0]);
  const plan = first && (first.Plan || first.plan);
  return plan || { name: 'Free' };
}

export function userListFrom(data) {
  const users = data && isList(data.users) ? data.users : isList(data) ? data : [];
  const total = data && !isList(data) && data.total !== undefined && data.total !== null ? num(data.total) : users.length;
  return { users, total };
}

// Buttons for pages 1 to min(pages, 10) only when there is more than one page.
export function pagination(total, current) {
  const pages = Math.ceil(num(total) / PAGE_SIZE);
  const buttons = [];
  if (pages > 1) {
    for (let p = 1; p <= Math.min(pages, 10); p++) buttons.push({ page: p, active: p === current });
  }
  return { buttons, info: `${num(total)} users` };
}

// The arguments of the edit button: absent values empty, the language "en".
export function editArgs(u) {
  return [text(u?.id), text(u?.nickname), text(u?.email), text(u?.phone), u?.language ? String(u.language) : 'en', text(u?.country)];
}

export function parseProtocols(answer) {
  const raw = answer === null || answer === undefined || answer === '' ? 'vless_reality' : String(answer);
  return raw.split(',').map((s) => s.trim());
}

// values: what the overlay's fields hold when Save is pressed.
export function editChanges(original, values) {
  const next = {
    nickname: text(values.nickname).trim(),
    email: text(values.email).trim(),
    phone: text(values.phone).trim(),
    language: text(values.language),
    country: text(values.country).trim().toUpperCase(),
  };
  const changes = {};
  for (const [k, v] of Object.entries(next)) {
    if (v !== text(original[k])) changes[k] = v;
  }
  return changes;
}

const pick = (r, a, b) => (r && (r[a] || r[b])) || {};

export function subscriptionRow(sub, planName) {
  const user = pick(sub, 'User', 'user');
  const active = sub?.status === 'active';
  return {
    avatar: upperInitial(user.nickname),
    name: user.nickname || user.email || 'Unknown',
    meta: `${planName(pick(sub, 'Plan', 'plan'))} · Expires ${sub?.expires_at ? localDate(sub.expires_at) : '—'}`,
    badge: active ? { text: '✅ Active', kind: 'active' } : { text: `❌ ${sub?.status ? sub.status : 'expired'}`, kind: 'inactive' },
    cancellable: active,
  };
}

export function sessionRow(s, now, duration) {
  const user = pick(s, 'User', 'user');
  const server = pick(s, 'Server', 'server');
  const started = s?.connected_at ? new Date(s.connected_at).getTime() : NaN;
  const elapsed = Number.isNaN(started) ? '—' : duration(now - started);
  return {
    avatar: upperInitial(user.nickname),
    name: user.nickname || user.email || 'Unknown',
    meta: `${server.name || 'Server'} · ${text(s?.protocol)} · ${elapsed}`,
    clientIp: text(s?.client_ip),
  };
}

// --- payment review ---

// Icons and amount texts are those of the account's payment history.
export { methodIcon, amountText };

// A figure in whole currency units (an answer that gave `amount` only): the
// same forms as amountText, without the division by 100.
export function wholeAmountText(currency, amount) {
  const n = Number(amount) || 0;
  if (currency === 'VND') return `${groupVi(n)}₫`;
  if (currency === 'CNY') return `¥${n.toFixed(0)}`;
  return `$${n.toFixed(2)}`;
}

// The texts of one review row from a pending-payment record (api/pendingPayments.js).
export function pendingRowView(p) {
  if (!p) throw new TypeError('unreadable pending payment');
  const amount = p.amountCents !== null ? amountText(p.currency, p.amountCents)
    : p.amount !== null ? wholeAmountText(p.currency, p.amount) : amountText(p.currency, 0);
  return {
    icon: methodIcon(p.paymentMethod),
    name: p.userName || 'User',
    details: `${amount} · ${p.planName || '—'} · ${paymentTime(p.createdAt)}`,
    note: p.note ? `📝 ${p.note}` : null,
  };
}

export function paymentTime(value) {
  if (value === undefined || value === null) return '';
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return text(value);
  return dateTimeFormat(undefined, PAYMENT_TIME).format(d);
}
const PAYMENT_TIME = Object.freeze({ month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });

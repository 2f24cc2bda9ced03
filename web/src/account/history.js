// The account's manual payments on the settings page.
import { getPaymentHistory } from '../api/index.js';
import { getLanguage, translate } from '../i18n/index.js';
import { byId } from '../ui/dom.js';
import { escapeHtml } from '../ui/format.js';
import { amountText } from '../plans/pricing.js';
import { accountGuard } from '../state/boundary.js';

const STATUS = Object.freeze({
  pending: { key: 'payment.pending', color: '#f59e0b' },
  completed: { key: 'payment.completed', color: '#22c55e' },
  rejected: { key: 'payment.rejected', color: '#ef4444' },
});

const METHOD_ICONS = Object.freeze({ wechat: '💚', alipay: '💙', vietqr: '🏦', bank_transfer: '🌐' });

const own = (table, key) => (Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined);

export function paymentStatusView(status) {
  const s = own(STATUS, status);
  if (s) return { text: translate(s.key), color: s.color };
  return { text: status === undefined || status === null ? '' : String(status), color: '#9ca3af' };
}

export const methodIcon = (method) => own(METHOD_ICONS, method) || '💳';

export function historyLocale(lang) {
  if (typeof lang === 'string' && lang.startsWith('zh')) return 'zh-CN';
  return { vi: 'vi-VN', ja: 'ja-JP', ko: 'ko-KR', en: 'en-US' }[lang] || lang;
}

export function historyDate(value, lang = getLanguage()) {
  const d = new Date(value);
  if (value === undefined || value === null || Number.isNaN(d.getTime())) return '';
  const opts = { year: 'numeric', month: 'short', day: 'numeric' };
  try {
    return d.toLocaleDateString(historyLocale(lang), opts);
  } catch {
    return d.toLocaleDateString(undefined, opts);
  }
}

export function emptyBox(icon, text, fontSize) {
  const style = fontSize ? ` style="font-size:${fontSize}"` : '';
  return `<div class="admin-empty"${style}><div class="admin-empty-icon">${icon}</div><div>${escapeHtml(text)}</div></div>`;
}

export function paymentRowMarkup(p, lang = getLanguage()) {
  const plan = p?.metadata && typeof p.metadata === 'object' && p.metadata.plan_name ? p.metadata.plan_name : 'Payment';
  const status = paymentStatusView(p?.status);
  const method = p?.payment_method === undefined || p?.payment_method === null ? '' : p.payment_method;
  return '<div class="setting-row">'
    + '<div style="min-width:0;flex:1">'
    + `<div style="font-size:0.85rem;white-space:nowrap;overflow:hidden;text-overflow:ellipsis">${methodIcon(p?.payment_method)} ${escapeHtml(plan)} — ${escapeHtml(amountText(p?.currency, p?.amount_cents))}</div>`
    + `<div style="font-size:0.72rem;color:var(--text-muted)">${escapeHtml(method)} · ${escapeHtml(historyDate(p?.created_at, lang))}</div>`
    + '</div>'
    + `<span style="font-size:0.72rem;font-weight:600;color:${status.color};margin-left:8px;flex-shrink:0">${escapeHtml(status.text)}</span>`
    + '</div>';
}

// The list on screen, kept to draw it again in another language.
const drawnHistory = {
  shownPayments: null,
};

function drawPayments(box, payments) {
  box.innerHTML = payments.length === 0
    ? emptyBox('📋', translate('payment.no_records'), '0.82rem')
    : payments.map((p) => paymentRowMarkup(p)).join('');
}

export async function loadPaymentHistory() {
  const box = byId('settings-payment-history');
  if (!box) return;
  const sameAccount = accountGuard();
  try {
    const res = await getPaymentHistory();
    if (!sameAccount()) return;
    drawnHistory.shownPayments = Array.isArray(res?.data?.payments) ? res.data.payments : [];
    drawPayments(box, drawnHistory.shownPayments);
  } catch {
    if (!sameAccount()) return;
    drawnHistory.shownPayments = null;
    box.innerHTML = emptyBox('❌', 'Failed to load');
  }
}

// A change of language: the dates and texts of the drawn list follow it.
export function redrawPaymentHistory() {
  const box = byId('settings-payment-history');
  if (box && drawnHistory.shownPayments) drawPayments(box, drawnHistory.shownPayments);
}

export function clearPaymentHistory() {
  drawnHistory.shownPayments = null;
  byId('settings-payment-history')?.replaceChildren();
}

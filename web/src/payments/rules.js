// Payment methods, region, amounts and the texts of a manual payment: pure
// functions over the plan being bought and the exchange rates.
import { translate } from '../i18n/index.js';
import { escapeHtml } from '../ui/format.js';
import {
  amountText, billingFactor, exchangeRates, groupVi, isChinese, periodText, roundHalfUp,
} from '../plans/pricing.js';

// method -> payment currency and QR hint key.
export const PAYMENT_METHODS = Object.freeze({
  wechat: { currency: 'CNY', hint: 'marketplace.hint_wechat' },
  alipay: { currency: 'CNY', hint: 'marketplace.hint_alipay' },
  vietqr: { currency: 'VND', hint: 'marketplace.hint_vietqr' },
  bank_transfer: { currency: 'USD', hint: 'marketplace.bank_transfer_hint' },
});

const own = (method) => (Object.prototype.hasOwnProperty.call(PAYMENT_METHODS, method) ? PAYMENT_METHODS[method] : null);

export const paymentCurrency = (method) => own(method)?.currency || 'CNY';
export const methodHintKey = (method) => own(method)?.hint || 'marketplace.scan_qr';

export function browserTimeZone() {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || '';
  } catch {
    return '';
  }
}

export function detectPaymentRegion(lang, zone = browserTimeZone()) {
  const z = String(zone || '');
  if (isChinese(lang) || z.includes('Shanghai') || z.includes('Chongqing')) return 'CN';
  if (lang === 'vi' || z.includes('Ho_Chi_Minh') || z.includes('Saigon')) return 'VN';
  return 'OTHER';
}

export const REGION_METHOD = Object.freeze({ CN: 'wechat', VN: 'vietqr', OTHER: 'bank_transfer' });

const n = (v) => Number(v) || 0;

// The modal's price line: "₫" on a Vietnamese page with a VND price, "¥" on a
// Chinese page, "$" otherwise; then the period.
export function modalPriceText(plan, lang) {
  const f = billingFactor(plan.yearly);
  let price;
  if (lang === 'vi' && n(plan.priceVnd) > 0) price = `${groupVi(roundHalfUp(n(plan.priceVnd) * f))}₫`;
  else if (isChinese(lang)) price = `¥${roundHalfUp((n(plan.priceCny) * f) / 100)}`;
  else price = `$${((n(plan.priceUsd) * f) / 100).toFixed(2)}`;
  return `${price}${periodText(plan.yearly)}`;
}

// Whole dong the VietQR image asks for: the VND price, else the CNY price
// converted through the dollar rates.
export function vietqrAmount(plan, rates = exchangeRates()) {
  const f = billingFactor(plan.yearly);
  if (n(plan.priceVnd) > 0) return roundHalfUp(n(plan.priceVnd) * f);
  return roundHalfUp(((n(plan.priceCny) * f) / 100) * (rates.VND / rates.CNY));
}

// amount_cents of the payment in the method's currency.
export function paymentAmount(plan, method, rates = exchangeRates()) {
  const f = billingFactor(plan.yearly);
  const currency = paymentCurrency(method);
  if (currency === 'VND') return vietqrAmount(plan, rates);
  if (currency === 'USD') return roundHalfUp(n(plan.priceUsd) * f);
  return roundHalfUp(n(plan.priceCny) * f);
}

export const paymentNote = (ref, note) => (note ? `${ref} | ${note}` : ref);

// The message posted into the user's support conversation after a payment.
export function confirmationMessage({ planName, currency, amount, ref, note }) {
  const lines = [
    `📋 ${translate('marketplace.payment_confirmation')}`,
    `🏷️ ${translate('marketplace.plan')}: ${planName}`,
    `💰 ${translate('marketplace.amount')}: ${amountText(currency, amount)}`,
    `🔑 ${translate('marketplace.ref_code')}: ${ref}`,
  ];
  if (note) lines.push(`📝 ${translate('marketplace.note')}: ${note}`);
  lines.push(`📎 ${translate('marketplace.receipt_attached')}`);
  return lines.join('\n');
}

export function qrPlaceholderUrl() {
  const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200" viewBox="0 0 200 200">'
    + '<rect width="200" height="200" rx="8" fill="#f3f4f6"/>'
    + `<text x="100" y="100" text-anchor="middle" fill="#9ca3af" font-size="14">${escapeHtml(translate('marketplace.qr_unavailable'))}</text>`
    + '</svg>';
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}

export function approvedToast(autoVerified) {
  const base = `🎉 ${translate('toast.payment_approved')}`;
  return autoVerified === true ? `${base} (${translate('payment.auto_verified')})` : base;
}

export function rejectedToast(reason) {
  const base = `❌ ${translate('toast.payment_rejected')}`;
  return reason ? `${base}: ${reason}` : base;
}

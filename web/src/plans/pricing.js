// Plan records, names, descriptions and prices: pure functions over the plan
// list and the exchange rates. Amounts are integers in the currency's smallest
// unit (US cents, fen, whole dong).
import { getLanguage, translate } from '../i18n/index.js';
import { escapeHtml } from '../ui/format.js';

export const DEFAULT_RATES = Object.freeze({ VND: 25850, CNY: 7.25 });

// Units of VND and CNY per US dollar from window.__exchangeRates; an absent
// or zero rate takes its default.
export function exchangeRates(source = typeof window !== 'undefined' ? window.__exchangeRates : undefined) {
  const rates = source && typeof source === 'object' ? source.rates : undefined;
  const pick = (code) => {
    const n = Number(rates && typeof rates === 'object' ? rates[code] : undefined);
    return Number.isFinite(n) && n > 0 ? n : DEFAULT_RATES[code];
  };
  return { VND: pick('VND'), CNY: pick('CNY') };
}

// Nearest whole, halves up.
export const roundHalfUp = (x) => Math.floor(Number(x) + 0.5);

// Twelve months at 0.75 of the monthly price.
export const billingFactor = (yearly) => (yearly ? 9 : 1);

export const isChinese = (lang) => typeof lang === 'string' && lang.startsWith('zh');

export const periodText = (yearly) => `/${translate(yearly ? 'marketplace.year' : 'marketplace.month')}`;

// One formatter for every amount (a long list formats one per row).
const VI_NUMBER = new Intl.NumberFormat('vi-VN');
export const groupVi = (n) => VI_NUMBER.format(Number(n));

// Whole amount in the payment currency as shown in the history and the
// payment confirmation.
export function amountText(currency, amount) {
  const n = Number(amount) || 0;
  if (currency === 'VND') return `${groupVi(n)}₫`;
  if (currency === 'CNY') return `¥${(n / 100).toFixed(0)}`;
  return `$${(n / 100).toFixed(2)}`;
}

const num = (v, fallback) => {
  const n = Number(v);
  return v === null || v === undefined || v === '' || !Number.isFinite(n) ? fallback : n;
};
const text = (v) => (v === null || v === undefined ? '' : String(v));
const firstText = (...vals) => {
  for (const v of vals) if (v !== null && v !== undefined && v !== '') return String(v);
  return '';
};

export function parseModels(raw) {
  try {
    const list = JSON.parse(raw === undefined || raw === null ? '[]' : String(raw));
    return Array.isArray(list) ? list.map((m) => text(m)) : [];
  } catch {
    return [];
  }
}

export function mapBackendPlan(p, popularName) {
  return {
    id: p.id,
    name: text(p.name),
    name_vi: firstText(p.name_vi, p.name),
    name_zh: firstText(p.name_zh, p.name),
    price_cny: num(p.price_cny, 0),
    price_usd: num(p.price_cents, 0),
    price_vnd: num(p.price_vnd, 0),
    tokens: num(p.ai_tokens_monthly, 0),
    devices: num(p.max_devices, 1),
    desc: firstText(p.description),
    desc_zh: firstText(p.description_zh, p.description),
    desc_vi: firstText(p.description_vi, p.description),
    models: parseModels(p.ai_models_allowed),
    popular: p.name === popularName,
  };
}

// The plan list of a /plans answer mapped to cards, or null when the answer
// holds no usable list (the caller then shows the built-in table).
export function plansFromAnswer(res, popularName) {
  if (!res || res.code !== 0) return null;
  const data = res.data;
  const list = data && typeof data === 'object' && !Array.isArray(data) && 'plans' in data ? data.plans : data;
  if (!Array.isArray(list) || list.length === 0) return null;
  return list
    .filter((p) => p && p.is_active === true)
    .map((p, i) => ({ p, i, key: num(p.sort_order, 0) }))
    .sort((a, b) => a.key - b.key || a.i - b.i)
    .map(({ p }) => mapBackendPlan(p, popularName));
}

export function isFreePlan(plan) {
  return !Number(plan.price_cny) && !Number(plan.price_usd);
}

export function planDisplayName(plan, lang = getLanguage()) {
  if (!plan) return 'Plan';
  if (lang === 'vi' && plan.name_vi) return String(plan.name_vi);
  if (isChinese(lang) && plan.name_zh) return String(plan.name_zh);
  return plan.name ? String(plan.name) : 'Plan';
}

export function planDescription(plan, lang = getLanguage()) {
  if (!plan) return '';
  let suffix = '';
  if (isChinese(lang)) suffix = '_zh';
  else if (['vi', 'ja', 'ko'].includes(lang)) suffix = `_${lang}`;
  const keys = suffix ? [`description${suffix}`, `desc${suffix}`, 'description', 'desc'] : ['description', 'desc'];
  for (const k of keys) if (plan[k]) return String(plan[k]);
  return '';
}

// The three figures of a card's price block: USD cents, whole yuan, whole dong.
export function priceFigures(plan, yearly, rates = exchangeRates()) {
  const f = billingFactor(yearly);
  const usd = num(plan.price_usd, 0) || num(plan.price_cents, 0);
  const u = usd * f;
  const cny = Number(plan.price_cny) ? (Number(plan.price_cny) * f) / 100 : (u / 100) * rates.CNY;
  const vnd = Number(plan.price_vnd) ? Number(plan.price_vnd) * f : (u / 100) * rates.VND;
  return {
    usdText: (u / 100).toFixed(2),
    cnyText: String(roundHalfUp(cny)),
    vndText: groupVi(roundHalfUp(vnd)),
  };
}

const SUB_LINE_STYLE = 'font-size:0.72rem;color:var(--text-muted);margin-top:-4px';

// Markup of a card's price block; only numbers and catalogue texts go in.
export function renderPlanPrice(plan, yearly, classPrefix = 'plan', lang = getLanguage()) {
  const { usdText, cnyText, vndText } = priceFigures(plan, yearly);
  let main;
  let sub;
  if (lang === 'vi') {
    main = `${vndText}₫`;
    sub = `≈ $${usdText} · ¥${cnyText}`;
  } else if (isChinese(lang)) {
    main = `¥${cnyText}`;
    sub = `≈ $${usdText}`;
  } else {
    main = `$${usdText}`;
    sub = `≈ ¥${cnyText}`;
  }
  const p = escapeHtml(classPrefix);
  return `<div class="${p}-price">${escapeHtml(main)}<span class="${p}-period">${escapeHtml(periodText(yearly))}</span></div>`
    + `<div class="${p}-alt" style="${SUB_LINE_STYLE}">${escapeHtml(sub)}</div>`;
}

// What a card's button reads and does, by the first rule that applies.
// k: position of the current plan in the list, or -1.
export function ctaFor(plan, index, k) {
  if (k >= 0 && index === k) {
    return { style: 'current', disabled: true, label: `✅ ${translate('marketplace.current_plan')}` };
  }
  if (isFreePlan(plan)) return { style: 'secondary', disabled: true, label: translate('marketplace.free') };
  if (k >= 0 && index < k) return { style: 'secondary', disabled: false, label: translate('marketplace.buy_now') };
  return {
    style: plan.popular ? 'primary' : 'secondary',
    disabled: false,
    label: translate(k >= 0 ? 'marketplace.upgrade' : 'marketplace.buy_now'),
  };
}

export function creditsText(tokens) {
  const month = translate('marketplace.month');
  if (Number(tokens) === -1) return `∞ ${translate('marketplace.unlimited')} / ${month}`;
  return `${(Number(tokens) || 0).toLocaleString()} tokens / ${month}`;
}

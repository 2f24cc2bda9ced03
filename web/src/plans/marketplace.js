// The marketplace page (subscription banner, billing switch, plan cards) and
// the plan label of the sidebar and the settings page.
import { getCurrentSubscription, getPlans } from '../api/index.js';
import { translate } from '../i18n/index.js';
import { byId, setText } from '../ui/dom.js';
import { publishGlobals } from '../ui/globals.js';
import { escapeHtml } from '../ui/format.js';
import { POPULAR_PLAN_NAME, fallbackPlans } from './fallback.js';
import { accountGuard } from '../state/boundary.js';
import {
  creditsText, ctaFor, isFreePlan, periodText, planDescription, planDisplayName, plansFromAnswer, renderPlanPrice,
} from './pricing.js';

// The plans shown, the billing cycle, the active plan and the banner's subscription.
const marketState = {
  marketplacePlans: [],
  yearlyBilling: false,
  currentPlanId: null,
  bannerSub: undefined,
  // What the plan label last showed: a subscription, null (no plan), FAILED,
  // or undefined before the first answer (a language change leaves it be).
  labelSub: undefined,
};
const FAILED = Symbol('failed');

export const getMarketplacePlans = () => marketState.marketplacePlans;
export const isYearlyBilling = () => marketState.yearlyBilling;
export const getCurrentPlanId = () => marketState.currentPlanId;

// The active subscription of a /subscriptions/current answer, or null.
export function activeSubscription(res) {
  if (!res || res.code !== 0) return null;
  const data = res.data;
  const sub = data && typeof data === 'object' && 'subscription' in data ? data.subscription : data;
  if (!sub || typeof sub !== 'object' || sub.status !== 'active') return null;
  const plan = (sub.plan && typeof sub.plan === 'object' && sub.plan)
    || (sub.Plan && typeof sub.Plan === 'object' && sub.Plan)
    || { name: sub.plan_name };
  const planId = sub.plan_id ?? plan.id ?? null;
  return { plan, planId, end: sub.current_period_end ?? sub.end_date };
}

// Short date in the web view's default form; empty for a missing or
// unreadable date rather than "Invalid Date".
function shortDate(value) {
  if (value === undefined || value === null || value === '') return '';
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? '' : d.toLocaleDateString();
}

// The banner's plan line carries the document's translation key only while
// it reads "No active plan": a change of language must not overwrite a plan.

function renderBanner(sub) {
  marketState.bannerSub = sub;
  const banner = byId('mp-sub-banner');
  const line = byId('mp-current-plan');
  if (sub) {
    banner?.classList.add('active');
    line?.removeAttribute('data-i18n');
    setText('mp-current-plan', `✅ ${planDisplayName(sub.plan)}`);
    const date = shortDate(sub.end);
    setText('mp-plan-expires', date ? `${translate('marketplace.expires')}: ${date}` : '');
    marketState.currentPlanId = sub.planId;
  } else {
    banner?.classList.remove('active');
    line?.setAttribute('data-i18n', 'marketplace.no_plan');
    setText('mp-current-plan', translate('marketplace.no_plan'));
    setText('mp-plan-expires', '');
    marketState.currentPlanId = null;
  }
}

function loadingBox(key) {
  const grid = byId('mp-pricing-grid');
  if (grid) grid.innerHTML = `<div class="mp-loading">${escapeHtml(translate(key))}</div>`;
}

// Two loads may overlap (a page visit and an approved payment): each writes
// the whole banner and grid and the later answer wins.
export async function loadMarketplacePlans() {
  const sameAccount = accountGuard();
  try {
    loadingBox('marketplace.loading');
    const current = await getCurrentSubscription();
    if (!sameAccount()) return;
    renderBanner(activeSubscription(current));
    const res = await getPlans();
    if (!sameAccount()) return;
    const rates = res?.data?.exchange_rates;
    if (rates && typeof rates === 'object' && rates.rates !== undefined && rates.rates !== null) {
      publishGlobals('plans', { __exchangeRates: rates });
    }
    marketState.marketplacePlans = plansFromAnswer(res, POPULAR_PLAN_NAME) || fallbackPlans.slice();
    renderPlanCards();
  } catch (e) {
    console.error('[Payment] marketplace load failed:', e);
    if (sameAccount()) loadingBox('marketplace.load_failed');
  }
}

function cardMarkup(plan, index, k) {
  const current = k >= 0 && index === k;
  const classes = ['mp-plan-card'];
  if (plan.popular) classes.push('popular');
  if (current) classes.push('current-plan');
  const pill = current
    ? `<span class="mp-current-pill">🏷️ ${escapeHtml(translate('marketplace.active_plan'))}</span>` : '';
  const tag = plan.popular
    ? `<div class="mp-popular-tag">⭐ ${escapeHtml(translate('marketplace.popular'))}</div>` : '';
  const price = isFreePlan(plan)
    ? `<div class="mp-plan-price">${escapeHtml(translate('marketplace.free'))}<span class="mp-plan-period">${escapeHtml(periodText(marketState.yearlyBilling))}</span></div>`
    : renderPlanPrice(plan, marketState.yearlyBilling, 'mp-plan');
  const models = Array.isArray(plan.models) ? plan.models.join(', ') : '';
  const features = [
    creditsText(plan.tokens),
    `${plan.devices} ${translate('marketplace.devices')}`,
    models,
    translate('marketplace.global_servers'),
    translate('marketplace.support'),
  ].map((t) => `<li>${escapeHtml(t)}</li>`).join('');
  const cta = ctaFor(plan, index, k);
  const button = `<button type="button" class="mp-plan-cta ${cta.style}"${cta.disabled ? ' disabled' : ` data-action="buy-plan" data-plan-index="${index}"`}>${escapeHtml(cta.label)}</button>`;
  return `<div class="${classes.join(' ')}">`
    + `<div class="mp-plan-header-row"><div class="mp-plan-name">${escapeHtml(planDisplayName(plan))}</div>${pill}</div>`
    + tag
    + `<div class="mp-plan-desc">${escapeHtml(planDescription(plan))}</div>`
    + price
    + `<ul class="mp-plan-features">${features}</ul>`
    + button
    + '</div>';
}

// Language change: the plan label, the banner and the cards in the new language.
export function rerenderMarketplace() {
  if (marketState.labelSub !== undefined) renderPlanLabel(marketState.labelSub);
  if (marketState.bannerSub !== undefined) renderBanner(marketState.bannerSub);
  if (marketState.marketplacePlans.length) renderPlanCards();
}

export function renderPlanCards() {
  const grid = byId('mp-pricing-grid');
  if (!grid) return;
  const k = marketState.currentPlanId === null || marketState.currentPlanId === undefined
    ? -1 : marketState.marketplacePlans.findIndex((p) => String(p.id) === String(marketState.currentPlanId));
  grid.innerHTML = marketState.marketplacePlans.map((plan, i) => cardMarkup(plan, i, k)).join('');
}

// The values a card's button hands to the payment modal.
export function purchaseOf(index) {
  const plan = marketState.marketplacePlans[Number(index)];
  if (!plan) return null;
  return {
    id: plan.id,
    name: planDisplayName(plan),
    priceCny: plan.price_cny,
    yearly: marketState.yearlyBilling,
    priceVnd: plan.price_vnd,
    priceUsd: plan.price_usd,
  };
}

export function toggleBillingCycle() {
  marketState.yearlyBilling = !!byId('mp-yearly-toggle')?.checked;
  renderPlanCards();
}

export async function loadUserSubscription() {
  if (!byId('sidebar-plan') && !byId('settings-plan')) return;
  const sameAccount = accountGuard();
  try {
    const answer = await getCurrentSubscription();
    if (!sameAccount()) return;
    renderPlanLabel(activeSubscription(answer));
    const settings = byId('settings-plan');
    if (settings) settings.style.display = '';
  } catch (e) {
    console.error('Failed to load user subscription for UI', e);
    if (sameAccount()) renderPlanLabel(FAILED);
  }
}

// The plan under the user's name and on the settings page, in the page's
// language (drawn again on a change of language).
function renderPlanLabel(sub) {
  marketState.labelSub = sub;
  let label = '—';
  if (sub !== FAILED) label = sub ? planDisplayName(sub.plan) : translate('marketplace.no_plan');
  for (const id of ['sidebar-plan', 'settings-plan']) {
    const el = byId(id);
    if (el) el.textContent = label;
  }
}

// The account's plan leaves the banner and the cards with it.
export function resetMarketplace() {
  renderBanner(null);
  marketState.bannerSub = undefined;
  marketState.labelSub = undefined;
  if (marketState.marketplacePlans.length) renderPlanCards();
}

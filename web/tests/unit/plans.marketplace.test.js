import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadMarkup, preloadMarkup } from './markup.js';

vi.mock('../../src/api/index.js', async (orig) => ({
  ...(await orig()),
  getCurrentSubscription: vi.fn(),
  getPlans: vi.fn(),
}));

const api = await import('../../src/api/index.js');
const { resetLanguageForTests, setLanguage, translate } = await import('../../src/i18n/index.js');
const {
  loadMarketplacePlans, loadUserSubscription, renderPlanCards, toggleBillingCycle, getCurrentPlanId, purchaseOf,
  rerenderMarketplace,
} = await import('../../src/plans/marketplace.js');
const { fallbackPlans } = await import('../../src/plans/fallback.js');
const { startPlans } = await import('../../src/plans/index.js');
const { POINT, runHooks } = await import('../../src/ui/hooks.js');
const { endAccount } = await import('../../src/state/boundary.js');

const $ = (id) => document.getElementById(id);

const UNREACHABLE = { code: -1, message: 'Network error — server unreachable' };
const plan = (id, name, extra = {}) => ({ id, name, is_active: true, price_cny: 2900, price_cents: 399, ...extra });
const LIST = [
  plan('free', 'Free', { price_cny: 0, price_cents: 0, sort_order: 0 }),
  plan('basic', 'Basic', { sort_order: 1 }),
  plan('std', 'Standard', { sort_order: 2 }),
  plan('pro', 'Pro', { sort_order: 3 }),
  plan('max', 'Max', { sort_order: 4 }),
];
const active = (extra) => ({ code: 0, data: { subscription: { status: 'active', current_period_end: '2031-05-06T00:00:00Z', ...extra } } });

// One row per card: name, classes, button label, button style, disabled.
const cards = () => [...document.querySelectorAll('#mp-pricing-grid .mp-plan-card')].map((c) => {
  const b = c.querySelector('.mp-plan-cta');
  return {
    name: c.querySelector('.mp-plan-name').textContent,
    current: c.classList.contains('current-plan'),
    pill: !!c.querySelector('.mp-current-pill'),
    label: b.textContent,
    style: [...b.classList].find((x) => x !== 'mp-plan-cta'),
    disabled: b.disabled,
  };
});

const PARTS = ['class="sidebar-nav"', 'sidebar-plan', 'page-marketplace', 'page-settings', 'mp-payment-modal', 'toast-container'];
// The parts parsed before the first test, not inside its time.
beforeAll(() => preloadMarkup(...PARTS));
beforeEach(() => {
  loadMarkup(...PARTS);
  resetLanguageForTests();
  api.getCurrentSubscription.mockReset();
  api.getPlans.mockReset();
});
afterEach(() => { delete window.__exchangeRates; });

describe('loading the marketplace', () => {
  it('unreachable backend: no active plan, the built-in cards, paid ones "Buy Now", popular primary', async () => {
    api.getCurrentSubscription.mockResolvedValue(UNREACHABLE);
    api.getPlans.mockResolvedValue(UNREACHABLE);
    await loadMarketplacePlans();
    expect($('mp-current-plan').textContent).toBe('No active plan');
    expect($('mp-sub-banner').classList.contains('active')).toBe(false);
    expect($('mp-plan-expires').textContent).toBe('');
    const got = cards();
    expect(got.map((c) => c.name)).toEqual(fallbackPlans.map((p) => p.name));
    expect(got[0]).toMatchObject({ label: 'Free', style: 'secondary', disabled: true });
    for (const [i, c] of got.slice(1).entries()) {
      const popular = fallbackPlans[i + 1].popular;
      expect(c, c.name).toMatchObject({ label: 'Buy Now', style: popular ? 'primary' : 'secondary', disabled: false });
    }
    expect(document.querySelectorAll('.mp-plan-card.popular .mp-popular-tag')).toHaveLength(1);
  });

  it('an active plan in the middle: earlier "Buy Now", later "⬆️ Upgrade", itself current; kept over re-renders', async () => {
    api.getCurrentSubscription.mockResolvedValue(active({ plan: { id: 'std', name: 'Standard', name_vi: 'Tiêu chuẩn' } }));
    api.getPlans.mockResolvedValue({ code: 0, data: { plans: LIST } });
    await loadMarketplacePlans();
    expect($('mp-sub-banner').classList.contains('active')).toBe(true);
    expect($('mp-current-plan').textContent).toBe('✅ Standard');
    expect($('mp-plan-expires').textContent).toBe(`Expires: ${new Date('2031-05-06T00:00:00Z').toLocaleDateString()}`);
    expect(getCurrentPlanId()).toBe('std');
    const expected = [
      { name: 'Free', current: false, label: 'Free', style: 'secondary', disabled: true },
      { name: 'Basic', current: false, label: 'Buy Now', style: 'secondary', disabled: false },
      { name: 'Standard', current: true, pill: true, label: '✅ Current Plan', style: 'current', disabled: true },
      { name: 'Pro', current: false, label: '⬆️ Upgrade', style: 'primary', disabled: false }, // the popular name
      { name: 'Max', current: false, label: '⬆️ Upgrade', style: 'secondary', disabled: false },
    ];
    expect(cards()).toMatchObject(expected);

    $('mp-yearly-toggle').checked = true;
    toggleBillingCycle();
    expect(cards()).toMatchObject(expected);
    expect(document.querySelector('.mp-plan-card:nth-child(2) .mp-plan-period').textContent).toBe('/year');
    expect(purchaseOf(1)).toEqual({ id: 'basic', name: 'Basic', priceCny: 2900, yearly: true, priceVnd: 0, priceUsd: 399 });
    $('mp-yearly-toggle').checked = false;
    toggleBillingCycle();
    setLanguage('vi');
    renderPlanCards();
    expect(cards()[2]).toMatchObject({ current: true, pill: true, disabled: true, label: '✅ Gói hiện tại' });
  });

  it('a current free plan reads "✅ Current Plan"; a plan outside the list marks nothing', async () => {
    api.getCurrentSubscription.mockResolvedValueOnce({ code: 0, data: { status: 'active', plan_id: 'free', plan_name: 'Free' } });
    api.getPlans.mockResolvedValue({ code: 0, data: { plans: LIST } });
    await loadMarketplacePlans();
    expect(cards()[0]).toMatchObject({ current: true, label: '✅ Current Plan', style: 'current' });
    expect($('mp-current-plan').textContent).toBe('✅ Free');
    expect($('mp-plan-expires').textContent).toBe('');

    api.getCurrentSubscription.mockResolvedValueOnce(active({ Plan: { id: 'gone', name: 'Legacy' } }));
    await loadMarketplacePlans();
    expect($('mp-current-plan').textContent).toBe('✅ Legacy');
    expect(cards().filter((c) => c.current)).toEqual([]);
    expect(cards().slice(1).map((c) => c.label)).toEqual(['Buy Now', 'Buy Now', 'Buy Now', 'Buy Now']);
  });

  it('an inactive, refused or cancelled subscription is no plan; the list rates are kept', async () => {
    for (const res of [{ code: 0, data: { subscription: { status: 'cancelled', plan_id: 'std' } } }, { code: 401, data: { status: 'active', plan_id: 'std' } }, { code: 0, data: { subscription: null } }]) {
      api.getCurrentSubscription.mockResolvedValueOnce(res);
      api.getPlans.mockResolvedValueOnce({ code: 0, data: { plans: LIST, exchange_rates: { rates: { CNY: 7, VND: 26000 }, updated: 'x' } } });
      await loadMarketplacePlans();
      expect($('mp-current-plan').textContent, JSON.stringify(res)).toBe('No active plan');
      expect(getCurrentPlanId()).toBe(null);
    }
    expect(window.__exchangeRates).toEqual({ rates: { CNY: 7, VND: 26000 }, updated: 'x' });
  });

  it('plans that are all inactive give an empty grid', async () => {
    api.getCurrentSubscription.mockResolvedValue(UNREACHABLE);
    api.getPlans.mockResolvedValue({ code: 0, data: { plans: LIST.map((p) => ({ ...p, is_active: false })) } });
    await loadMarketplacePlans();
    expect($('mp-pricing-grid').innerHTML).toBe('');
  });

  it('a failure while loading shows "Failed to load plans"', async () => {
    api.getCurrentSubscription.mockRejectedValue(new Error('boom'));
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    await loadMarketplacePlans();
    err.mockRestore();
    expect($('mp-pricing-grid').textContent).toBe('Failed to load plans');
    expect($('mp-pricing-grid').firstElementChild.className).toBe('mp-loading');
  });

  it('backend texts stay text in the cards', async () => {
    const evil = '<img src=x onerror="window.__xss=1">';
    api.getCurrentSubscription.mockResolvedValue(UNREACHABLE);
    api.getPlans.mockResolvedValue({ code: 0, data: { plans: [plan('x"><b>', evil, { description: evil, ai_models_allowed: JSON.stringify([evil]) })] } });
    await loadMarketplacePlans();
    const card = document.querySelector('.mp-plan-card');
    expect(card.querySelector('img')).toBe(null);
    expect(card.querySelector('.mp-plan-name').textContent).toBe(evil);
    expect(card.querySelector('.mp-plan-desc').textContent).toBe(evil);
    expect(card.querySelectorAll('.mp-plan-features li')[2].textContent).toBe(evil);
    expect(purchaseOf(0).id).toBe('x"><b>');
  });
});

describe('a change of language', () => {
  it('keeps an active plan in the banner and translates it; "No active plan" follows the language', async () => {
    api.getCurrentSubscription.mockResolvedValueOnce(active({ plan: { id: 'std', name: 'Standard', name_vi: 'Tiêu chuẩn' } }));
    api.getPlans.mockResolvedValue({ code: 0, data: { plans: LIST } });
    await loadMarketplacePlans();
    setLanguage('vi'); // the document pass runs first, then the area's re-render
    expect($('mp-current-plan').textContent).toBe('✅ Standard');
    rerenderMarketplace();
    expect($('mp-current-plan').textContent).toBe('✅ Tiêu chuẩn');
    expect($('mp-plan-expires').textContent.startsWith('Hết hạn: ')).toBe(true);
    expect(cards()[2].current).toBe(true);

    api.getCurrentSubscription.mockResolvedValueOnce(UNREACHABLE);
    await loadMarketplacePlans();
    setLanguage('en');
    expect($('mp-current-plan').textContent).toBe('No active plan');
  });
});

describe('plan label', () => {
  it('sidebar and settings show the plan name, "No active plan", or "—" on a failure', async () => {
    $('settings-plan').style.display = 'none';
    api.getCurrentSubscription.mockResolvedValueOnce(active({ plan: { name: 'Pro', name_zh: '专业' } }));
    setLanguage('zh-CN');
    await loadUserSubscription();
    expect([$('sidebar-plan').textContent, $('settings-plan').textContent]).toEqual(['专业', '专业']);
    expect($('settings-plan').style.display).toBe('');
    resetLanguageForTests();

    api.getCurrentSubscription.mockResolvedValueOnce(UNREACHABLE);
    await loadUserSubscription();
    expect([$('sidebar-plan').textContent, $('settings-plan').textContent]).toEqual(['No active plan', 'No active plan']);

    api.getCurrentSubscription.mockRejectedValueOnce(new Error('x'));
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    await loadUserSubscription();
    expect(err).toHaveBeenCalledWith('Failed to load user subscription for UI', expect.any(Error));
    err.mockRestore();
    expect([$('sidebar-plan').textContent, $('settings-plan').textContent]).toEqual(['—', '—']);
  });

  // The shell's part of a change of language: the document pass, then the
  // areas' hooks (the label is drawn by the area, not by the pass).
  const changeLanguage = (code) => {
    setLanguage(code);
    runHooks(POINT.language, code);
  };

  it('follows a change of language from what was loaded, without asking again; not after sign-out', async () => {
    startPlans();
    const labels = () => [$('sidebar-plan').textContent, $('settings-plan').textContent];
    api.getCurrentSubscription.mockResolvedValueOnce(active({ plan: { id: 'std', name: 'Standard', name_vi: 'Tiêu chuẩn' } }));
    await loadUserSubscription();
    expect(labels()).toEqual(['Standard', 'Standard']);
    changeLanguage('vi');
    expect(labels()).toEqual(['Tiêu chuẩn', 'Tiêu chuẩn']);
    changeLanguage('en');
    expect(labels()).toEqual(['Standard', 'Standard']);

    api.getCurrentSubscription.mockResolvedValueOnce(UNREACHABLE);
    await loadUserSubscription();
    changeLanguage('vi');
    expect(labels()).toEqual([translate('marketplace.no_plan'), translate('marketplace.no_plan')]);
    expect(labels()[0]).not.toBe('No active plan');
    expect(api.getCurrentSubscription).toHaveBeenCalledTimes(2);

    // Signed out: the shell's dashes stay whatever the language.
    endAccount();
    $('sidebar-plan').textContent = '—';
    changeLanguage('en');
    expect($('sidebar-plan').textContent).toBe('—');
  });

  it('does nothing without either target', async () => {
    $('sidebar-plan').remove();
    $('settings-plan').remove();
    await loadUserSubscription();
    expect(api.getCurrentSubscription).not.toHaveBeenCalled();
  });
});

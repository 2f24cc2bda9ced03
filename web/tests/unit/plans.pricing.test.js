import { afterEach, describe, expect, it } from 'vitest';
import { resetLanguageForTests, setLanguage } from '../../src/i18n/index.js';
import {
  amountText, creditsText, exchangeRates, mapBackendPlan, planDescription, planDisplayName, plansFromAnswer,
  renderPlanPrice,
} from '../../src/plans/pricing.js';
import { POPULAR_PLAN_NAME, fallbackPlans } from '../../src/plans/fallback.js';

afterEach(() => {
  resetLanguageForTests();
  delete window.__exchangeRates;
});

// The two lines of a price block as text: main line (figure + period) and the second line.
function priceLines(plan, yearly, lang) {
  const box = document.createElement('div');
  box.innerHTML = renderPlanPrice(plan, yearly, 'mp-plan', lang);
  const [main, sub] = box.children;
  return { main: main.textContent, period: main.querySelector('.mp-plan-period').textContent, cls: main.className, sub: sub.textContent };
}

describe('price block', () => {
  const usdOnly = { price_usd: 1000, price_cny: 0, price_vnd: 0 };
  it.each([
    // plan, yearly, lang, main line, second line
    [usdOnly, false, 'en', '$10.00/month', '≈ ¥73'],
    [usdOnly, true, 'en', '$90.00/year', '≈ ¥653'],
    [usdOnly, false, 'vi', '258.500₫/tháng', '≈ $10.00 · ¥73'],
    [usdOnly, true, 'vi', '2.326.500₫/năm', '≈ $90.00 · ¥653'],
    [usdOnly, false, 'zh-CN', '¥73/月', '≈ $10.00'],
    // own CNY and VND prices win over the conversion
    [{ price_usd: 999, price_cny: 4900, price_vnd: 169000 }, false, 'en', '$9.99/month', '≈ ¥49'],
    [{ price_usd: 999, price_cny: 4950, price_vnd: 169000 }, true, 'vi', '1.521.000₫/năm', '≈ $89.91 · ¥446'],
    // a backend record's price_cents stands in for a missing price_usd
    [{ price_cents: 500 }, false, 'en', '$5.00/month', '≈ ¥36'],
  ])('%o yearly=%s %s', (plan, yearly, lang, main, sub) => {
    if (lang !== 'en') setLanguage(lang);
    const got = priceLines(plan, yearly, lang);
    expect(got.main).toBe(main);
    expect(got.sub).toBe(sub);
    expect(got.cls).toBe('mp-plan-price');
    expect(got.period.startsWith('/')).toBe(true);
  });

  it('converts with the list rates, a zero or absent rate taking the default', () => {
    window.__exchangeRates = { rates: { CNY: 7, VND: 0 } };
    expect(exchangeRates()).toEqual({ CNY: 7, VND: 25850 });
    expect(priceLines({ price_usd: 1000 }, false, 'en').sub).toBe('≈ ¥70');
    expect(priceLines({ price_usd: 1000 }, false, 'vi').main).toBe('258.500₫/month');
    window.__exchangeRates = { rates: { VND: '26000' } };
    expect(exchangeRates()).toEqual({ CNY: 7.25, VND: 26000 });
  });
});

describe('amount texts', () => {
  it.each([
    ['VND', 250000, '250.000₫'],
    ['CNY', 4900, '¥49'],
    ['USD', 1999, '$19.99'],
    ['EUR', 1999, '$19.99'],
    [undefined, 5, '$0.05'],
  ])('%s %s → %s', (currency, amount, text) => {
    expect(amountText(currency, amount)).toBe(text);
  });
});

describe('backend plans', () => {
  const full = {
    id: 'p9', name: 'Pro', name_vi: 'Chuyên', name_zh: '专业', price_cny: 4900, price_cents: 699, price_vnd: 169000,
    ai_tokens_monthly: -1, max_devices: 5, description: 'd', description_zh: 'dz', description_vi: 'dv',
    ai_models_allowed: '["gpt-4o","claude"]', is_active: true, sort_order: 2,
  };

  it('maps every field, with the fall-backs of a bare record', () => {
    expect(mapBackendPlan(full, 'Pro')).toEqual({
      id: 'p9', name: 'Pro', name_vi: 'Chuyên', name_zh: '专业', price_cny: 4900, price_usd: 699, price_vnd: 169000,
      tokens: -1, devices: 5, desc: 'd', desc_zh: 'dz', desc_vi: 'dv', models: ['gpt-4o', 'claude'], popular: true,
    });
    expect(mapBackendPlan({ id: 1, name: 'Lite', description: 'x' }, 'Pro')).toEqual({
      id: 1, name: 'Lite', name_vi: 'Lite', name_zh: 'Lite', price_cny: 0, price_usd: 0, price_vnd: 0,
      tokens: 0, devices: 1, desc: 'x', desc_zh: 'x', desc_vi: 'x', models: [], popular: false,
    });
  });

  it.each([
    ['not json', []],
    ['{"a":1}', []],
    ['[]', []],
    ['["a", 2]', ['a', '2']],
  ])('models %j → %j', (raw, models) => {
    expect(mapBackendPlan({ ai_models_allowed: raw }, 'x').models).toEqual(models);
  });

  it('keeps the active plans by sort order, equal keys in backend order; accepts a bare list', () => {
    const list = [
      { id: 'a', name: 'A', is_active: true, sort_order: 2 },
      { id: 'b', name: 'B', is_active: false, sort_order: 0 },
      { id: 'c', name: 'C', is_active: true },
      { id: 'd', name: 'D', is_active: true, sort_order: 0 },
      { id: 'e', name: 'E', is_active: true, sort_order: 1 },
    ];
    expect(plansFromAnswer({ code: 0, data: { plans: list } }, 'x').map((p) => p.id)).toEqual(['c', 'd', 'e', 'a']);
    expect(plansFromAnswer({ code: 0, data: list }, 'x').map((p) => p.id)).toEqual(['c', 'd', 'e', 'a']);
  });

  it('serves the built-in table only for a refused, missing or empty list; all inactive is an empty grid', () => {
    for (const res of [{ code: -1 }, { code: 0, data: { plans: [] } }, { code: 0, data: null }, { code: 0, data: { plans: 'x' } }, { code: 3, data: { plans: [full] } }]) {
      expect(plansFromAnswer(res, 'x'), JSON.stringify(res)).toBe(null);
    }
    expect(plansFromAnswer({ code: 0, data: { plans: [{ ...full, is_active: false }] } }, 'x')).toEqual([]);
  });

  it('built-in table: eight rows, the first free on one device, exactly one popular', () => {
    expect(fallbackPlans).toHaveLength(8);
    expect(fallbackPlans[0]).toMatchObject({ price_cny: 0, price_usd: 0, price_vnd: 0, devices: 1 });
    expect(fallbackPlans.filter((p) => p.popular).map((p) => p.name)).toEqual([POPULAR_PLAN_NAME]);
    for (const p of fallbackPlans.slice(1)) expect(p.price_cny > 0 && p.price_usd > 0, p.name).toBe(true);
    expect(new Set(fallbackPlans.map((p) => p.id)).size).toBe(8);
  });
});

describe('names and descriptions by language', () => {
  const plan = { name: 'Pro', name_vi: 'Chuyên', name_zh: '专业', desc: 'en', desc_zh: 'zh', desc_vi: 'vi' };
  it.each([
    ['en', 'Pro', 'en'], ['vi', 'Chuyên', 'vi'], ['zh-CN', '专业', 'zh'], ['zh-TW', '专业', 'zh'],
    ['ja', 'Pro', 'en'], ['ko', 'Pro', 'en'], ['de', 'Pro', 'en'],
  ])('%s', (lang, name, desc) => {
    expect(planDisplayName(plan, lang)).toBe(name);
    expect(planDescription(plan, lang)).toBe(desc);
  });

  it('falls back to the name, then "Plan"; descriptions prefer description_* over desc_*', () => {
    expect(planDisplayName(null)).toBe('Plan');
    expect(planDisplayName({}, 'en')).toBe('Plan');
    expect(planDisplayName({ name: 'N', name_vi: '' }, 'vi')).toBe('N');
    expect(planDescription({ description_ja: 'J', desc: 'd' }, 'ja')).toBe('J');
    expect(planDescription({ description: 'D', desc_vi: 'v' }, 'vi')).toBe('v');
    expect(planDescription({ desc_zh: '', description: 'D' }, 'zh-CN')).toBe('D');
    expect(planDescription({}, 'en')).toBe('');
  });
});

describe('credits line', () => {
  it('unlimited and grouped figures', () => {
    expect(creditsText(-1)).toBe('∞ Unlimited / month');
    expect(creditsText(1000000)).toBe(`${(1000000).toLocaleString()} tokens / month`);
    setLanguage('vi');
    expect(creditsText(-1)).toBe('∞ Không giới hạn / tháng');
  });
});

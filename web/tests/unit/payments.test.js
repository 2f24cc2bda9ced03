import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadMarkup, preloadMarkup } from './markup.js';

vi.mock('../../src/api/index.js', async (orig) => ({
  ...(await orig()),
  createPayment: vi.fn(),
  getPaymentStatus: vi.fn(),
  getPaymentMethods: vi.fn(),
  sendSupportMessage: vi.fn(),
  uploadReceiptFile: vi.fn(),
}));
vi.mock('../../src/plans/marketplace.js', async (orig) => ({
  ...(await orig()),
  loadMarketplacePlans: vi.fn(),
  loadUserSubscription: vi.fn(),
}));
vi.mock('../../src/account/history.js', async (orig) => ({ ...(await orig()), loadPaymentHistory: vi.fn() }));

const api = await import('../../src/api/index.js');
const market = await import('../../src/plans/marketplace.js');
const history = await import('../../src/account/history.js');
const { resetLanguageForTests, setLanguage } = await import('../../src/i18n/index.js');
const rules = await import('../../src/payments/rules.js');
const modal = await import('../../src/payments/modal.js');
const polling = await import('../../src/payments/polling.js');

const $ = (id) => document.getElementById(id);
const toasts = () => [...document.querySelectorAll('#toast-container .toast')].map((t) => `${t.className.split('toast-')[1]}|${t.querySelector('.toast-message').textContent}`);

const fenPlan = { priceCny: 1000, priceVnd: 0, priceUsd: 0 };

const PARTS = ['class="sidebar-nav"', 'page-marketplace', 'page-settings', 'page-support', 'mp-payment-modal', 'toast-container'];
// The parts parsed before the first test, not inside its time; loaded only
// where a case draws into them (the rules need none).
beforeAll(() => preloadMarkup(...PARTS));
const withMarkup = () => beforeEach(() => loadMarkup(...PARTS));
beforeEach(() => {
  document.body.replaceChildren();
  resetLanguageForTests();
  vi.clearAllMocks();
  polling.stopPaymentStatusPolling();
});
afterEach(() => {
  vi.useRealTimers();
  delete window.__exchangeRates;
});

describe('region and first method', () => {
  it.each([
    ['en', 'Asia/Ho_Chi_Minh', 'VN'],
    ['en', 'Asia/Saigon', 'VN'],
    ['zh-CN', 'Asia/Ho_Chi_Minh', 'CN'], // the Chinese test comes first
    ['zh-TW', 'Europe/Paris', 'CN'],
    ['en', 'Asia/Shanghai', 'CN'],
    ['de', 'Asia/Chongqing', 'CN'],
    ['vi', 'Europe/Berlin', 'VN'],
    ['en', 'America/New_York', 'OTHER'],
    ['en', '', 'OTHER'],
  ])('%s in %j → %s', (lang, zone, region) => {
    expect(rules.detectPaymentRegion(lang, zone)).toBe(region);
  });
});

describe('amounts', () => {
  it.each([
    // plan, yearly, method, amount_cents, currency
    [fenPlan, false, 'vietqr', 35655, 'VND'],
    [fenPlan, true, 'vietqr', 320897, 'VND'],
    [{ priceCny: 4900, priceVnd: 169000, priceUsd: 699 }, true, 'vietqr', 1521000, 'VND'],
    [{ priceCny: 4900, priceVnd: 169000, priceUsd: 699 }, true, 'bank_transfer', 6291, 'USD'],
    [{ priceCny: 4900, priceVnd: 169000, priceUsd: 699 }, true, 'wechat', 44100, 'CNY'],
    [{ priceCny: 4900, priceVnd: 169000, priceUsd: 699 }, false, 'alipay', 4900, 'CNY'],
    [{ priceCny: 4900, priceVnd: 169000, priceUsd: 699 }, false, 'paypal', 4900, 'CNY'],
  ])('%o yearly=%s %s → %d %s', (plan, yearly, method, amount, currency) => {
    expect(rules.paymentAmount({ ...plan, yearly }, method)).toBe(amount);
    expect(rules.paymentCurrency(method)).toBe(currency);
  });

  it('the VietQR figure follows the list rates', () => {
    window.__exchangeRates = { rates: { VND: 26000, CNY: 6.5 } };
    expect(rules.vietqrAmount({ ...fenPlan, yearly: false })).toBe(40000);
  });

  it.each([
    ['en', { priceCny: 4900, priceVnd: 169000, priceUsd: 699, yearly: false }, '$6.99/month'],
    ['en', { priceCny: 4900, priceVnd: 169000, priceUsd: 699, yearly: true }, '$62.91/year'],
    ['vi', { priceCny: 4900, priceVnd: 169000, priceUsd: 699, yearly: true }, '1.521.000₫/năm'],
    ['vi', { priceCny: 4900, priceVnd: 0, priceUsd: 699, yearly: false }, '$6.99/tháng'],
    ['zh-CN', { priceCny: 4950, priceVnd: 0, priceUsd: 699, yearly: false }, '¥50/月'],
  ])('modal price %s %o', (lang, plan, text) => {
    setLanguage(lang);
    expect(rules.modalPriceText(plan, lang)).toBe(text);
  });
});

describe('texts', () => {
  it('confirmation message: five lines without a note, six with one', () => {
    expect(rules.confirmationMessage({ planName: 'Pro', currency: 'VND', amount: 35655, ref: 'TX1', note: '' })).toBe(
      '📋 Payment Confirmation\n🏷️ Plan: Pro\n💰 Amount: 35.655₫\n🔑 Reference: TX1\n📎 Receipt image attached',
    );
    expect(rules.confirmationMessage({ planName: 'Pro', currency: 'USD', amount: 699, ref: 'TX1', note: 'paid late' }).split('\n')).toEqual([
      '📋 Payment Confirmation', '🏷️ Plan: Pro', '💰 Amount: $6.99', '🔑 Reference: TX1', '📝 Note: paid late', '📎 Receipt image attached',
    ]);
    expect(rules.paymentNote('TX1', '')).toBe('TX1');
    expect(rules.paymentNote('TX1', 'n')).toBe('TX1 | n');
  });

  it('approval and rejection toasts', () => {
    expect(rules.approvedToast(true)).toBe('🎉 Payment approved! Subscription activated. (Auto-verified via bank)');
    expect(rules.approvedToast(false)).toBe('🎉 Payment approved! Subscription activated.');
    expect(rules.rejectedToast('')).toBe('❌ Payment rejected');
    expect(rules.rejectedToast('blurry')).toBe('❌ Payment rejected: blurry');
  });

  it('QR placeholder: a 200×200 SVG with the catalogue text, percent-encoded', () => {
    const url = rules.qrPlaceholderUrl();
    expect(url.startsWith('data:image/svg+xml,')).toBe(true);
    const svg = decodeURIComponent(url.slice('data:image/svg+xml,'.length));
    const doc = new DOMParser().parseFromString(svg, 'image/svg+xml');
    expect(doc.documentElement.getAttribute('viewBox')).toBe('0 0 200 200');
    expect(doc.querySelector('rect').getAttribute('rx')).toBe('8');
    expect(doc.querySelector('rect').getAttribute('fill')).toBe('#f3f4f6');
    const t = doc.querySelector('text');
    expect([t.textContent, t.getAttribute('x'), t.getAttribute('y'), t.getAttribute('fill'), t.getAttribute('font-size')])
      .toEqual(['QR Not Available', '100', '100', '#9ca3af', '14']);
  });
});

describe('the modal', () => {
  withMarkup();
  const open = (method) => {
    modal.openPaymentModal('p1', 'Pro <b>', 1000, false, 0, 999);
    if (method) modal.switchPaymentMethod(method);
  };
  const activeMethods = () => [...document.querySelectorAll('.mp-qr-btn.active')].map((b) => b.className.split(' ')[1]);

  it('opens with the plan, price and the region method; bank card for SWIFT, QR with amount for VietQR', () => {
    open();
    expect($('mp-payment-modal').style.display).toBe('flex');
    expect($('mp-payment-plan-name').textContent).toBe('Pro <b>');
    expect($('mp-payment-price').textContent).toBe('$9.99/month');
    const region = rules.detectPaymentRegion('en');
    expect(modal.getSelectedPaymentMethod()).toBe(rules.REGION_METHOD[region]);

    modal.switchPaymentMethod('bank_transfer');
    expect(activeMethods()).toEqual(['bank_transfer']);
    expect($('mp-qr-image').style.display).toBe('none');
    expect($('mp-bank-info').style.display).toBe('block');
    expect([...document.querySelectorAll('.bank-detail-row .bank-label')].map((l) => l.textContent))
      .toEqual(['🏦 Bank', '🔑 SWIFT', '📋 Account', '👤 Name', '🌍 Country', '💱 Currencies']);
    expect($('mp-qr-hint').textContent).toBe('Transfer to the above account, then contact support with receipt');

    modal.switchPaymentMethod('vietqr');
    expect(activeMethods()).toEqual(['vietqr']);
    expect($('mp-bank-info').style.display).toBe('none');
    expect($('mp-qr-image').getAttribute('src')).toBe(`${api.getApiBase()}/payment/qr/vietqr?amount=35655`);
    expect($('mp-qr-hint').textContent).toBe('Scan QR with banking app or Visa/Credit card app');

    setLanguage('vi');
    expect($('mp-qr-hint').textContent).toBe('Quét mã QR bằng ứng dụng ngân hàng hoặc ứng dụng thẻ Visa/tín dụng');
    setLanguage('en');

    modal.switchPaymentMethod('wechat');
    expect($('mp-qr-image').getAttribute('src')).toBe(`${api.getApiBase()}/payment/qr/wechat`);
    $('mp-qr-image').dispatchEvent(new Event('error'));
    expect($('mp-qr-image').getAttribute('src')).toBe(rules.qrPlaceholderUrl());
  });

  it('closing clears the plan, the inputs and the preview', () => {
    open('wechat');
    $('mp-payment-ref').value = 'r';
    $('mp-payment-note').value = 'n';
    $('mp-receipt-preview').src = 'data:image/png;base64,AA==';
    $('mp-receipt-preview').style.display = 'block';
    $('mp-receipt-placeholder').style.display = 'none';
    modal.closePaymentModal();
    expect(modal.getPaymentPlan()).toBe(null);
    expect($('mp-payment-modal').style.display).toBe('none');
    expect([$('mp-payment-ref').value, $('mp-payment-note').value]).toEqual(['', '']);
    expect($('mp-receipt-preview').hasAttribute('src')).toBe(false);
    expect($('mp-receipt-preview').style.display).toBe('none');
    expect($('mp-receipt-placeholder').style.display).toBe('flex');
  });

  it('method availability hides the disabled providers and leaves the unnamed ones', async () => {
    api.getPaymentMethods.mockResolvedValueOnce({ code: 0, data: { methods: [{ provider: 'alipay', enabled: false }, { provider: 'vietqr', enabled: true }] } });
    document.querySelector('.mp-qr-btn.vietqr').style.display = 'none';
    await modal.loadPaymentMethodAvailability();
    const shown = () => [...document.querySelectorAll('.mp-qr-btn')].map((b) => b.style.display);
    expect(shown()).toEqual(['', 'none', '', '']);
    api.getPaymentMethods.mockResolvedValueOnce({ code: -1 });
    await modal.loadPaymentMethodAvailability();
    expect(shown()).toEqual(['', 'none', '', '']);
  });
});

describe('submitting', () => {
  withMarkup();
  const image = () => new File([new Uint8Array([137, 80, 78, 71])], 'r.png', { type: 'image/png' });
  const attach = () => Object.defineProperty($('mp-receipt-file'), 'files', { value: [image()], configurable: true });
  const ready = (method = 'vietqr', { ref = ' TX-9 ', note = '' } = {}) => {
    modal.openPaymentModal('p1', 'Pro', 1000, false, 0, 999);
    modal.switchPaymentMethod(method);
    $('mp-payment-ref').value = ref;
    $('mp-payment-note').value = note;
    attach();
  };
  const button = () => [$('mp-confirm-paid-btn').disabled, $('mp-confirm-paid-btn').textContent];
  const RESTORED = [false, "✅ I've Paid — Submit for Verification"];

  it.each([
    ['no plan', () => {}, 'error|No plan selected'],
    ['blank reference', () => ready('wechat', { ref: '   ' }), 'error|Transaction reference code is required'],
    ['no receipt', () => { ready('wechat'); Object.defineProperty($('mp-receipt-file'), 'files', { value: [], configurable: true }); }, 'error|Please upload a receipt screenshot'],
  ])('%s: one toast, nothing sent', async (_name, setup, shown) => {
    setup();
    await modal.confirmManualPayment();
    expect(toasts()).toEqual([shown]);
    expect(api.uploadReceiptFile).not.toHaveBeenCalled();
    expect(api.createPayment).not.toHaveBeenCalled();
  });

  it('uploads, creates the payment, confirms to support, closes and watches it', async () => {
    ready('vietqr', { note: ' by phone ' });
    let release;
    api.uploadReceiptFile.mockReturnValueOnce(new Promise((r) => { release = r; }));
    api.createPayment.mockResolvedValueOnce({ code: 0, data: { payment_id: 77 } });
    api.sendSupportMessage.mockResolvedValueOnce({ code: -1 });
    const done = modal.confirmManualPayment();
    expect(button()).toEqual([true, '⏳ Uploading...']);
    release({ code: 0, data: { url: '/uploads/r.png' } });
    await done;
    expect(api.createPayment).toHaveBeenCalledWith({
      plan_id: 'p1', payment_method: 'vietqr', amount_cents: 35655, currency: 'VND', note: 'TX-9 | by phone', receipt_url: '/uploads/r.png',
    });
    expect(api.sendSupportMessage).toHaveBeenCalledWith(
      '📋 Payment Confirmation\n🏷️ Plan: Pro\n💰 Amount: 35.655₫\n🔑 Reference: TX-9\n📝 Note: by phone\n📎 Receipt image attached',
      `${new URL(api.getApiBase()).origin}/uploads/r.png`,
    );
    expect(toasts()).toEqual(['success|✅ Payment submitted! Admin will verify within 24h.']);
    expect($('mp-payment-modal').style.display).toBe('none');
    expect(button()).toEqual(RESTORED);
    expect(polling.isPolling()).toBe(true);
    expect($('marketplace-nav-badge').textContent).toBe('⏳');
  });

  it.each([
    ['upload refused', { code: 413, message: 'Too large' }, null, 'error|Too large'],
    ['upload refused without a message', { code: 5 }, null, 'error|Upload failed'],
    ['upload gives no url', { code: 0, data: {} }, null, 'error|Upload failed'],
    ['upload unreachable', new TypeError('Failed to fetch'), null, 'error|Network error. Please try again.'],
    ['creation refused', { code: 0, data: { url: '/u' } }, { code: 400, message: 'Duplicate ref' }, 'error|Duplicate ref'],
    ['creation refused without a message', { code: 0, data: { url: '/u' } }, { code: 400 }, 'error|Submission failed'],
    ['backend unreachable', { code: 0, data: { url: '/u' } }, { code: -1, message: 'Network error — server unreachable' }, 'error|Network error — server unreachable'],
  ])('%s: the modal stays open with its inputs, the button comes back', async (_name, upload, created, shown) => {
    ready('bank_transfer');
    if (upload instanceof Error) api.uploadReceiptFile.mockRejectedValueOnce(upload);
    else api.uploadReceiptFile.mockResolvedValueOnce(upload);
    if (created) api.createPayment.mockResolvedValueOnce(created);
    await modal.confirmManualPayment();
    expect(toasts()).toEqual([shown]);
    expect(api.createPayment).toHaveBeenCalledTimes(created ? 1 : 0);
    if (created) expect(api.createPayment.mock.calls[0][0]).toMatchObject({ amount_cents: 999, currency: 'USD', note: 'TX-9' });
    expect(api.sendSupportMessage).not.toHaveBeenCalled();
    expect($('mp-payment-modal').style.display).toBe('flex');
    expect($('mp-payment-ref').value).toBe(' TX-9 ');
    expect(button()).toEqual(RESTORED);
    expect(polling.isPolling()).toBe(false);
  });
});

describe('watching a payment', () => {
  withMarkup();
  const status = (data) => ({ code: 0, data });
  const badge = () => [$('marketplace-nav-badge').style.display, $('marketplace-nav-badge').classList.contains('pulse')];

  it('approval: toast with the bank note, the three refreshes, the badge gone', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    api.getPaymentStatus.mockResolvedValueOnce({ code: 500 }).mockResolvedValueOnce(status({ status: 'pending' }))
      .mockRejectedValueOnce(new Error('x')).mockResolvedValueOnce(status({ status: 'completed', auto_verified: true }));
    polling.startPaymentStatusPolling('P1');
    expect(console.log).toHaveBeenCalledWith('[Payment] Starting status polling for P1');
    expect(badge()).toEqual(['inline', true]);
    await vi.advanceTimersByTimeAsync(30000);
    expect(toasts()).toEqual([]);
    expect(polling.isPolling()).toBe(true);
    await vi.advanceTimersByTimeAsync(10000);
    expect(toasts()).toEqual(['success|🎉 Payment approved! Subscription activated. (Auto-verified via bank)']);
    expect(market.loadMarketplacePlans).toHaveBeenCalledTimes(1);
    expect(market.loadUserSubscription).toHaveBeenCalledTimes(1);
    expect(history.loadPaymentHistory).toHaveBeenCalledTimes(1);
    expect(badge()).toEqual(['none', false]);
    await vi.advanceTimersByTimeAsync(60000);
    expect(api.getPaymentStatus).toHaveBeenCalledTimes(4);
    expect(api.getPaymentStatus).toHaveBeenCalledWith('P1');
  });

  it('rejection with and without a reason refreshes only the history', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    api.getPaymentStatus.mockResolvedValueOnce(status({ status: 'rejected', reject_reason: '' }));
    polling.startPaymentStatusPolling('P1');
    await vi.advanceTimersByTimeAsync(10000);
    expect(toasts()).toEqual(['error|❌ Payment rejected']);
    expect(polling.isPolling()).toBe(false);
    api.getPaymentStatus.mockResolvedValueOnce(status({ status: 'rejected', reject_reason: 'wrong amount' }));
    polling.startPaymentStatusPolling('P2');
    await vi.advanceTimersByTimeAsync(10000);
    expect(toasts().at(-1)).toBe('error|❌ Payment rejected: wrong amount');
    expect(history.loadPaymentHistory).toHaveBeenCalledTimes(2);
    expect(market.loadMarketplacePlans).not.toHaveBeenCalled();
  });

  it('still pending after 30 minutes: stops silently with its console line', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    api.getPaymentStatus.mockResolvedValue(status({ status: 'pending' }));
    polling.startPaymentStatusPolling('P1');
    await vi.advanceTimersByTimeAsync(1800000);
    expect(polling.isPolling()).toBe(false);
    expect(console.log).toHaveBeenLastCalledWith('[Payment] Polling timeout (30min), stopped');
    expect(badge()).toEqual(['none', false]);
    expect(toasts()).toEqual([]);
    const asked = api.getPaymentStatus.mock.calls.length;
    await vi.advanceTimersByTimeAsync(60000);
    expect(api.getPaymentStatus.mock.calls.length).toBe(asked);
  });

  it('a newer submission replaces the watch; a late answer for the older one is dropped', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    let late;
    api.getPaymentStatus.mockImplementation((id) => (id === 'OLD'
      ? new Promise((r) => { late = r; })
      : Promise.resolve(status({ status: 'pending' }))));
    polling.startPaymentStatusPolling('OLD');
    await vi.advanceTimersByTimeAsync(10000);
    polling.startPaymentStatusPolling('NEW');
    late(status({ status: 'completed' }));
    await vi.advanceTimersByTimeAsync(30000);
    expect(toasts()).toEqual([]);
    expect(polling.isPolling()).toBe(true);
    expect(api.getPaymentStatus.mock.calls.map((c) => c[0])).toEqual(['OLD', 'NEW', 'NEW', 'NEW']);
  });
});

import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadMarkup, preloadMarkup } from './markup.js';

vi.mock('../../src/api/index.js', async (orig) => ({
  ...(await orig()),
  getPaymentHistory: vi.fn(),
  getReferrals: vi.fn(),
  updateProfile: vi.fn(),
}));

const api = await import('../../src/api/index.js');
const { resetLanguageForTests, setLanguage } = await import('../../src/i18n/index.js');
const { getState, resetStateForTests, setState } = await import('../../src/state/index.js');
const history = await import('../../src/account/history.js');
const referrals = await import('../../src/account/referrals.js');
const profile = await import('../../src/account/profile.js');
const { startAccount } = await import('../../src/account/index.js');

startAccount();

const $ = (id) => document.getElementById(id);
const toasts = () => [...document.querySelectorAll('#toast-container .toast')].map((t) => `${t.className.split('toast-')[1]}|${t.querySelector('.toast-message').textContent}`);

const PARTS = ['page-settings', 'sidebar-avatar', 'sidebar-username', 'sidebar-plan', 'toast-container'];
// The parts parsed before the first test, not inside its time.
beforeAll(() => preloadMarkup(...PARTS));
beforeEach(() => {
  loadMarkup(...PARTS);
  localStorage.clear();
  resetLanguageForTests();
  resetStateForTests();
  vi.clearAllMocks();
});

describe('payment history', () => {
  const rows = () => [...$('settings-payment-history').querySelectorAll('.setting-row')].map((r) => {
    const [first, second] = r.firstElementChild.children;
    const status = r.lastElementChild;
    return { first: first.textContent, second: second.textContent, status: status.textContent, color: status.style.color };
  });

  it('one row per payment: icon, plan, amount; method and date; status in its colour', async () => {
    api.getPaymentHistory.mockResolvedValueOnce({ code: 0, data: { payments: [
      { metadata: { plan_name: 'Pro' }, currency: 'VND', amount_cents: 250000, payment_method: 'vietqr', status: 'pending', created_at: '2026-03-04T10:00:00Z' },
      { metadata: { plan_name: 'Basic' }, currency: 'CNY', amount_cents: 4900, payment_method: 'wechat', status: 'completed', created_at: '2026-03-05T10:00:00Z' },
      { metadata: {}, currency: 'USD', amount_cents: 1999, payment_method: 'paypal', status: 'refunded', created_at: '2026-03-06T10:00:00Z' },
      { currency: 'EUR', amount_cents: 500, payment_method: 'bank_transfer', status: 'rejected', created_at: 'soon' },
    ] } });
    await history.loadPaymentHistory();
    const d = (iso) => new Date(iso).toLocaleDateString('en-US', { year: 'numeric', month: 'short', day: 'numeric' });
    expect(rows()).toEqual([
      { first: '🏦 Pro — 250.000₫', second: `vietqr · ${d('2026-03-04T10:00:00Z')}`, status: '⏳ Pending', color: 'rgb(245, 158, 11)' },
      { first: '💚 Basic — ¥49', second: `wechat · ${d('2026-03-05T10:00:00Z')}`, status: '✅ Completed', color: 'rgb(34, 197, 94)' },
      { first: '💳 Payment — $19.99', second: `paypal · ${d('2026-03-06T10:00:00Z')}`, status: 'refunded', color: 'rgb(156, 163, 175)' },
      { first: '🌐 Payment — $5.00', second: 'bank_transfer · ', status: '❌ Rejected', color: 'rgb(239, 68, 68)' },
    ]);
  });

  it('dates follow the page language', () => {
    const iso = '2026-03-04T10:00:00Z';
    for (const [lang, locale] of [['vi', 'vi-VN'], ['ja', 'ja-JP'], ['zh-TW', 'zh-CN'], ['de', 'de']]) {
      expect(history.historyLocale(lang)).toBe(locale);
      expect(history.historyDate(iso, lang)).toBe(new Date(iso).toLocaleDateString(locale, { year: 'numeric', month: 'short', day: 'numeric' }));
    }
  });

  it.each([
    ['an empty list', { code: 0, data: { payments: [] } }, '📋No payment records'],
    ['a refusal', { code: 401, message: 'no' }, '📋No payment records'],
    ['an unreachable backend', { code: -1 }, '📋No payment records'],
  ])('%s shows the empty box', async (_n, res, text) => {
    api.getPaymentHistory.mockResolvedValueOnce(res);
    await history.loadPaymentHistory();
    expect($('settings-payment-history').textContent).toBe(text);
  });

  it('a thrown error shows "Failed to load"; hostile texts stay text', async () => {
    api.getPaymentHistory.mockRejectedValueOnce(new Error('x'));
    await history.loadPaymentHistory();
    expect($('settings-payment-history').textContent).toBe('❌Failed to load');
    const evil = '<img src=x onerror="window.__xss=1">';
    api.getPaymentHistory.mockResolvedValueOnce({ code: 0, data: { payments: [{ metadata: { plan_name: evil }, payment_method: evil, status: evil, currency: evil }] } });
    await history.loadPaymentHistory();
    expect($('settings-payment-history').querySelector('img')).toBe(null);
    expect(rows()[0]).toMatchObject({ first: `💳 ${evil} — $0.00`, status: evil });
  });
});

describe('referrals', () => {
  it('figures and referred users; nothing referred shows the empty box whatever the list', async () => {
    api.getReferrals.mockResolvedValueOnce({ code: 0, data: {
      referral_code: 'ANA7', total_referred: 2, active_subs: 1, reward_days: 7,
      referred_users: [{ nickname: 'Bo', has_subscription: true, created_at: '2026-01-02' }, { nickname: '<b>x</b>', has_subscription: false, created_at: 'yesterday' }],
    } });
    await referrals.loadReferrals();
    expect($('settings-referral-code').textContent).toBe('ANA7');
    const stats = $('settings-referral-stats');
    expect([...stats.firstElementChild.children].map((s) => s.textContent)).toEqual(['👥 2 referred', '✅ 1 active', '🎁 +7 reward days']);
    expect([...stats.querySelectorAll('.setting-row')].map((r) => [...r.children].map((c) => c.textContent)))
      .toEqual([['✅ Bo', '2026-01-02'], ['⚪ <b>x</b>', 'yesterday']]);

    api.getReferrals.mockResolvedValueOnce({ code: 0, data: { referral_code: 'ANA7', total_referred: 0, referred_users: [{ nickname: 'Bo' }] } });
    await referrals.loadReferrals();
    expect(stats.textContent).toBe('👥No referrals yet. Share your code!');
  });

  it('a refusal reads as no referrals; a thrown error shows "Failed"', async () => {
    $('settings-referral-code').textContent = 'OLD';
    api.getReferrals.mockResolvedValueOnce({ code: -1, message: 'Network error — server unreachable' });
    await referrals.loadReferrals();
    expect($('settings-referral-code').textContent).toBe('—');
    expect($('settings-referral-stats').textContent).toBe('👥No referrals yet. Share your code!');
    api.getReferrals.mockRejectedValueOnce(new Error('x'));
    await referrals.loadReferrals();
    expect($('settings-referral-stats').textContent).toBe('❌Failed');
  });

  it('copy: nothing for "—"; the code and a toast once written; nothing when the clipboard refuses', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await referrals.copyReferralCode();
    expect(writeText).not.toHaveBeenCalled();
    $('settings-referral-code').textContent = 'ANA7';
    await referrals.copyReferralCode();
    expect(writeText).toHaveBeenCalledWith('ANA7');
    expect(toasts()).toEqual(['success|📋 Referral code copied!']);
    writeText.mockRejectedValueOnce(new Error('denied'));
    await referrals.copyReferralCode();
    expect(toasts()).toHaveLength(1);
  });
});

describe('profile change', () => {
  it.each([
    [{ nickname: ' Ana ', email: ' a@x ' }, { change: { nickname: 'Ana', email: 'a@x' } }],
    [{ nickname: '', email: 'a@x' }, { change: { email: 'a@x' } }],
    [{ nickname: '', email: '', currentPassword: 'old' }, { error: 'toast.no_changes', kind: 'info' }],
    [{ nickname: '', email: '   ' }, { error: 'toast.no_changes', kind: 'info' }],
    [{ newPassword: 'short' }, { error: 'toast.enter_current_pwd' }],
    [{ currentPassword: 'old', newPassword: '1234567' }, { error: 'toast.new_pwd_min8' }],
    [{ currentPassword: ' old ', newPassword: ' 123456 ' }, { change: { current_password: ' old ', new_password: ' 123456 ' } }],
    [{ currentPassword: 'old', newPassword: '12345678' }, { change: { current_password: 'old', new_password: '12345678' } }],
  ])('%o → %o', (input, result) => {
    expect(profile.profileChange(input)).toEqual(result);
  });
});

describe('profile editor', () => {
  const user = { id: 1, nickname: 'ana', email: 'ana@x.test', is_admin: false };
  const save = async () => {
    await profile.saveProfile();
    return toasts();
  };
  beforeEach(() => setState({ token: 't', user }));

  it('opens filled in, saves unchanged values, updates state, storage and both labels, closes', async () => {
    profile.toggleEditProfile();
    expect($('settings-edit-profile').style.display).toBe('block');
    expect([$('edit-nickname').value, $('edit-email').value, $('edit-current-pw').value]).toEqual(['ana', 'ana@x.test', '']);
    $('edit-nickname').value = 'émile';
    let release;
    api.updateProfile.mockReturnValueOnce(new Promise((r) => { release = r; }));
    const done = profile.saveProfile();
    expect([$('btn-save-profile').disabled, $('btn-save-profile').textContent]).toEqual([true, '⏳ Saving...']);
    release({ code: 0, data: {} });
    await done;
    expect(api.updateProfile).toHaveBeenCalledWith({ nickname: 'émile', email: 'ana@x.test' });
    expect(toasts()).toEqual(['success|✅ Profile updated!']);
    expect(getState().user).toEqual({ ...user, nickname: 'émile' });
    expect(JSON.parse(localStorage.getItem('talvex_state')).user.nickname).toBe('émile');
    expect(['settings-name', 'settings-avatar', 'sidebar-username', 'sidebar-avatar', 'settings-email'].map((id) => $(id).textContent))
      .toEqual(['émile', 'É', 'émile', 'É', 'ana@x.test']);
    expect($('settings-edit-profile').style.display).toBe('none');
    expect([$('btn-save-profile').disabled, $('btn-save-profile').textContent]).toEqual([false, '💾 Save']);
  });

  it('an emptied nickname keeps the old one; a refusal keeps the editor open with its inputs', async () => {
    profile.toggleEditProfile();
    $('edit-nickname').value = '  ';
    $('edit-new-pw').value = 'newpass99';
    $('edit-current-pw').value = 'old';
    api.updateProfile.mockResolvedValueOnce({ code: 400, message: 'Wrong current password' });
    expect(await save()).toEqual(['error|Wrong current password']);
    expect(api.updateProfile).toHaveBeenCalledWith({ email: 'ana@x.test', current_password: 'old', new_password: 'newpass99' });
    expect($('settings-edit-profile').style.display).toBe('block');
    expect($('edit-new-pw').value).toBe('newpass99');
    expect(getState().user).toEqual(user);
    expect([$('btn-save-profile').disabled, $('btn-save-profile').textContent]).toEqual([false, '💾 Save']);
  });

  it('stops before any request on the checks; refusal without a message; thrown; unreachable', async () => {
    profile.toggleEditProfile();
    $('edit-nickname').value = '';
    $('edit-email').value = '';
    expect(await save()).toEqual(['info|No changes to save']);
    $('edit-new-pw').value = 'x';
    expect((await save()).at(-1)).toBe('error|Please enter your current password');
    $('edit-current-pw').value = 'old';
    expect((await save()).at(-1)).toBe('error|New password must be at least 8 characters');
    expect(api.updateProfile).not.toHaveBeenCalled();

    $('edit-nickname').value = 'Ana';
    $('edit-new-pw').value = '';
    api.updateProfile.mockResolvedValueOnce({ code: 9 });
    expect((await save()).at(-1)).toBe('error|Update failed');
    api.updateProfile.mockRejectedValueOnce(new Error('x'));
    expect((await save()).at(-1)).toBe('error|Network error. Please try again.');
    api.updateProfile.mockResolvedValueOnce({ code: -1, message: 'Network error — server unreachable' });
    expect((await save()).at(-1)).toBe('error|Network error — server unreachable');
  });

  it('toggling closes an open editor, and reopening refills it', () => {
    profile.toggleEditProfile();
    $('edit-current-pw').value = 'typed';
    profile.toggleEditProfile();
    expect($('settings-edit-profile').style.display).toBe('none');
    setLanguage('vi');
    profile.toggleEditProfile();
    expect($('edit-current-pw').value).toBe('');
  });
});

describe('a change of language', () => {
  it('draws the shown history and referral figures again in it, from what was loaded; not after sign-out', async () => {
    const { endAccount } = await import('../../src/state/boundary.js');
    const iso = '2026-03-04T10:00:00Z';
    const day = (locale) => new Date(iso).toLocaleDateString(locale, { year: 'numeric', month: 'short', day: 'numeric' });
    api.getPaymentHistory.mockResolvedValueOnce({ code: 0, data: { payments: [
      { metadata: { plan_name: 'Pro' }, currency: 'USD', amount_cents: 900, payment_method: 'vietqr', status: 'pending', created_at: iso },
    ] } });
    api.getReferrals.mockResolvedValueOnce({ code: 0, data: { referral_code: 'A1', total_referred: 1, active_subs: 1, reward_days: 3 } });
    await history.loadPaymentHistory();
    await referrals.loadReferrals();
    const box = $('settings-payment-history');
    const stats = $('settings-referral-stats');
    expect(box.textContent).toContain(day('en-US'));
    setLanguage('vi');
    history.redrawPaymentHistory();
    referrals.redrawReferrals();
    expect(box.textContent).toContain(day('vi-VN'));
    expect(box.textContent).toContain('⏳ Đang chờ');
    expect(stats.textContent).toContain('đã giới thiệu');
    expect(api.getPaymentHistory).toHaveBeenCalledTimes(1);

    endAccount();
    history.redrawPaymentHistory();
    referrals.redrawReferrals();
    expect(box.textContent).toBe('');
    expect(stats.textContent).toBe('');
  });
});

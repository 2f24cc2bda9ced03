// The referral programme on the settings page: the account's code, its
// figures and the users it brought in.
import { getReferrals } from '../api/index.js';
import { translate } from '../i18n/index.js';
import { byId } from '../ui/dom.js';
import { escapeHtml } from '../ui/format.js';
import { toast } from '../ui/toast.js';
import { emptyBox } from './history.js';
import { accountGuard } from '../state/boundary.js';

const whole = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);

export function referralStatsMarkup(summary) {
  const total = whole(summary.total_referred);
  if (total === 0) return emptyBox('👥', translate('settings.no_referrals'), '0.78rem');
  const figures = '<div style="display:flex;gap:16px;font-size:0.78rem">'
    + `<span>👥 <b dir="ltr">${total}</b> ${escapeHtml(translate('settings.referred'))}</span>`
    + `<span>✅ <b dir="ltr">${whole(summary.active_subs)}</b> ${escapeHtml(translate('settings.ref_active'))}</span>`
    + `<span>🎁 <b dir="ltr">+${whole(summary.reward_days)}</b> ${escapeHtml(translate('settings.reward_days'))}</span>`
    + '</div>';
  const users = Array.isArray(summary.referred_users) ? summary.referred_users : [];
  const rows = users.map((u) => '<div class="setting-row" style="font-size:0.76rem;border-bottom:1px solid var(--border-color)">'
    + `<span>${u?.has_subscription === true ? '✅' : '⚪'} ${escapeHtml(u?.nickname)}</span>`
    + `<span style="color:var(--text-secondary)">${escapeHtml(u?.created_at)}</span>`
    + '</div>').join('');
  return figures + rows;
}

// The figures on screen, kept to draw them again in another language.
const drawnReferrals = {
  shownSummary: null,
};

export async function loadReferrals() {
  const code = byId('settings-referral-code');
  const stats = byId('settings-referral-stats');
  if (!code || !stats) return;
  const sameAccount = accountGuard();
  try {
    const res = await getReferrals();
    if (!sameAccount()) return;
    const summary = res?.data && typeof res.data === 'object' ? res.data : {};
    code.textContent = summary.referral_code ? String(summary.referral_code) : '—';
    drawnReferrals.shownSummary = summary;
    stats.innerHTML = referralStatsMarkup(summary);
  } catch {
    if (!sameAccount()) return;
    drawnReferrals.shownSummary = null;
    stats.innerHTML = emptyBox('❌', 'Failed');
  }
}

// A change of language: the labels of the drawn figures follow it.
export function redrawReferrals() {
  const stats = byId('settings-referral-stats');
  if (stats && drawnReferrals.shownSummary) stats.innerHTML = referralStatsMarkup(drawnReferrals.shownSummary);
}

export function clearReferrals() {
  drawnReferrals.shownSummary = null;
  const code = byId('settings-referral-code');
  if (code) code.textContent = '—';
  byId('settings-referral-stats')?.replaceChildren();
}

export async function copyReferralCode() {
  const text = byId('settings-referral-code')?.textContent || '';
  if (!text || text === '—') return;
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    return;
  }
  toast(`📋 ${translate('toast.referral_copied')}`, 'success');
}

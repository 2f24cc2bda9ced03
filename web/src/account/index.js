// Joins the account pieces of the settings page to the shell: the profile
// editor and referral globals, and the history and referral loads of every
// switch to the settings page, and their redraw after a change of language.
import { publishGlobals } from '../ui/globals.js';
import { ORDER, POINT, addHook, registerPageLoader } from '../ui/hooks.js';
import { onAccountEnd } from '../state/boundary.js';
import { clearPaymentHistory, loadPaymentHistory, redrawPaymentHistory } from './history.js';
import { clearReferrals, copyReferralCode, loadReferrals, redrawReferrals } from './referrals.js';
import { closeEditor, saveProfile, toggleEditProfile } from './profile.js';

export function startAccount() {
  publishGlobals('account', { copyReferralCode, toggleEditProfile, saveProfile });

  registerPageLoader('settings', () => loadPaymentHistory(), ORDER.paymentHistory);
  registerPageLoader('settings', () => loadReferrals(), ORDER.referrals);
  addHook(POINT.language, () => {
    redrawPaymentHistory();
    redrawReferrals();
  });
  onAccountEnd('payment history', clearPaymentHistory);
  onAccountEnd('referrals', clearReferrals);
  onAccountEnd('profile', closeEditor);
}

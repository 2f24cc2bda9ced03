// Joins the account pieces of the settings page to the shell: the profile
// editor and referral globals, and the history and referral loads of every
// switch to the settings page, and their redraw after a change of language.
import { publishGlobals } from '../ui/globals.js';
import { ORDER, addHook, registerPageLoader } from '../ui/hooks.js';
import { loadPaymentHistory, redrawPaymentHistory } from './history.js';
import { copyReferralCode, loadReferrals, redrawReferrals } from './referrals.js';
import { saveProfile, toggleEditProfile } from './profile.js';

publishGlobals('account', { copyReferralCode, toggleEditProfile, saveProfile });

registerPageLoader('settings', () => loadPaymentHistory(), ORDER.paymentHistory);
registerPageLoader('settings', () => loadReferrals(), ORDER.referrals);
addHook('language', () => {
  redrawPaymentHistory();
  redrawReferrals();
});

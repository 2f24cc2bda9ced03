// Joins the account pieces of the settings page to the shell: the profile
// editor and referral globals, and the history and referral loads of every
// switch to the settings page.
import { publishGlobals } from '../ui/globals.js';
import { ORDER, registerPageLoader } from '../ui/hooks.js';
import { loadPaymentHistory } from './history.js';
import { copyReferralCode, loadReferrals } from './referrals.js';
import { saveProfile, toggleEditProfile } from './profile.js';

publishGlobals('account', { copyReferralCode, toggleEditProfile, saveProfile });

registerPageLoader('settings', () => loadPaymentHistory(), ORDER.paymentHistory);
registerPageLoader('settings', () => loadReferrals(), ORDER.referrals);

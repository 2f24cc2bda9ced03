// Joins the marketplace to the shell: its globals, the page load, the plan
// label on showing the application and on the settings page, and the
// re-render of the cards on a change of language.
import { callGlobal, publishGlobals } from '../ui/globals.js';
import { registerActions } from '../ui/actions.js';
import { ORDER, POINT, addHook, registerPageLoader } from '../ui/hooks.js';
import { onAccountEnd } from '../state/boundary.js';
import {
  loadMarketplacePlans, loadUserSubscription, purchaseOf, rerenderMarketplace, resetMarketplace, toggleBillingCycle,
} from './marketplace.js';

export function startPlans() {
  publishGlobals('plans', { loadMarketplacePlans, toggleBillingCycle });

  // A card's button carries only its position; the values go to the modal as data.
  registerActions('plans', {
    'buy-plan': (el) => {
      const p = purchaseOf(el.getAttribute('data-plan-index'));
      if (p) callGlobal('openPaymentModal', p.id, p.name, p.priceCny, p.yearly, p.priceVnd, p.priceUsd);
    },
  });

  registerPageLoader('marketplace', () => loadMarketplacePlans());
  registerPageLoader('settings', () => loadUserSubscription(), ORDER.userSubscription);
  addHook(POINT.showAppLoad, () => loadUserSubscription(), ORDER.subscription);
  addHook(POINT.language, () => rerenderMarketplace(), ORDER.plans);
  onAccountEnd('marketplace', resetMarketplace);
}

// Joins the marketplace to the shell: its globals, the plan cards' buy buttons
// and the billing toggle, the page load, the plan label on showing the
// application and on the settings page, and the re-render of the cards on a
// change of language.
import { publishGlobals } from '../ui/globals.js';
import { on } from '../ui/dom.js';
import { registerActions } from '../ui/actions.js';
import { ORDER, POINT, addHook, registerPageLoader, runHooks } from '../ui/hooks.js';
import { onAccountEnd } from '../state/boundary.js';
import {
  loadMarketplacePlans, loadUserSubscription, purchaseOf, rerenderMarketplace, resetMarketplace, toggleBillingCycle,
} from './marketplace.js';

export function startPlans() {
  publishGlobals('plans', { loadMarketplacePlans, toggleBillingCycle });

  // A card's button carries only its position; the purchase goes to the
  // payment modal as data, through the buy hook.
  registerActions('plans', {
    'buy-plan': (el) => {
      const p = purchaseOf(el.getAttribute('data-plan-index'));
      if (p) runHooks(POINT.buyPlan, p);
    },
  });
  addHook(POINT.wire, () => on('mp-yearly-toggle', 'change', () => toggleBillingCycle()));

  registerPageLoader('marketplace', () => loadMarketplacePlans());
  registerPageLoader('settings', () => loadUserSubscription(), ORDER.userSubscription);
  addHook(POINT.showAppLoad, () => loadUserSubscription(), ORDER.subscription);
  addHook(POINT.language, () => rerenderMarketplace(), ORDER.plans);
  onAccountEnd('marketplace', resetMarketplace);
}

// Joins the payment modal to the shell: its globals, its opening for a plan
// card's purchase, the close button and the backdrop, the method buttons, the
// receipt drop zone and the method availability after sign-in.
import { publishGlobals } from '../ui/globals.js';
import { byId } from '../ui/dom.js';
import { POINT, addHook } from '../ui/hooks.js';
import { onAccountEnd } from '../state/boundary.js';
import { stopPaymentStatusPolling } from './polling.js';
import {
  closePaymentModal, confirmManualPayment, loadPaymentMethodAvailability, openPaymentModal, previewReceipt,
  switchPaymentMethod, wireMethodButtons, wireReceiptDropZone,
} from './modal.js';

export function startPayments() {
  publishGlobals('payments', {
    openPaymentModal, closePaymentModal, switchPaymentMethod, previewReceipt, confirmManualPayment,
  });

  addHook(POINT.buyPlan, (p) => openPaymentModal(p.id, p.name, p.priceCny, p.yearly, p.priceVnd, p.priceUsd));
  addHook(POINT.wire, () => {
    const modal = byId('mp-payment-modal');
    modal?.addEventListener('click', (e) => { if (e.target === modal) closePaymentModal(); });
    document.querySelector('.mp-payment-close')?.addEventListener('click', () => closePaymentModal());
    wireMethodButtons();
    wireReceiptDropZone();
  });
  addHook(POINT.showAppAfter, () => loadPaymentMethodAvailability());
  // A watch belongs to the account that submitted the payment; the modal,
  // with a typed reference, note and chosen receipt, does not stay open.
  onAccountEnd('payment watch', stopPaymentStatusPolling);
  onAccountEnd('payment modal', closePaymentModal);
}

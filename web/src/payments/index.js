// Joins the payment modal to the shell: its globals, the method buttons, the
// receipt drop zone and the method availability after sign-in. The shell
// wires the close button and the backdrop to closePaymentModal.
import { publishGlobals } from '../ui/globals.js';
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

  addHook(POINT.wire, () => {
    wireMethodButtons();
    wireReceiptDropZone();
  });
  addHook(POINT.showAppAfter, () => loadPaymentMethodAvailability());
  // A watch belongs to the account that submitted the payment; the modal,
  // with a typed reference, note and chosen receipt, does not stay open.
  onAccountEnd('payment watch', stopPaymentStatusPolling);
  onAccountEnd('payment modal', closePaymentModal);
}

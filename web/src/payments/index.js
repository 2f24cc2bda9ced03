// Joins the payment modal to the shell: its globals, the method buttons, the
// receipt drop zone and the method availability after sign-in. The shell
// wires the close button and the backdrop to closePaymentModal.
import { publishGlobals } from '../ui/globals.js';
import { addHook } from '../ui/hooks.js';
import {
  closePaymentModal, confirmManualPayment, loadPaymentMethodAvailability, openPaymentModal, previewReceipt,
  switchPaymentMethod, wireMethodButtons, wireReceiptDropZone,
} from './modal.js';

publishGlobals('payments', {
  openPaymentModal, closePaymentModal, switchPaymentMethod, previewReceipt, confirmManualPayment,
});

addHook('ready:wire', () => {
  wireMethodButtons();
  wireReceiptDropZone();
});
addHook('showApp:after', () => loadPaymentMethodAvailability());

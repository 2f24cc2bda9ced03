// The payment modal: method choice, QR image or bank card, receipt preview and
// upload, and the submission of a manual payment.
import {
  createPayment, getApiBase, getPaymentMethods, paymentQrUrl, sendSupportMessage, uploadReceiptFile,
} from '../api/index.js';
import { uploadAddress } from '../api/uploads.js';
import { getLanguage, translate } from '../i18n/index.js';
import { byId, setText } from '../ui/dom.js';
import { escapeHtml } from '../ui/format.js';
import { toast } from '../ui/toast.js';
import { bankRows } from './bank.js';
import { accountGuard } from '../state/boundary.js';
import { startPaymentStatusPolling } from './polling.js';
import {
  REGION_METHOD, confirmationMessage, detectPaymentRegion, methodHintKey, modalPriceText, paymentAmount,
  paymentCurrency, paymentNote, qrPlaceholderUrl, vietqrAmount,
} from './rules.js';

// The modal's state. modalView is bumped by every opening and closing: a
// submission's answer acts on the modal only while it still shows the plan it
// was sent for.
const modalState = {
  selectedPaymentMethod: 'wechat',
  paymentPlan: null,
  modalView: 0,
};

export const getSelectedPaymentMethod = () => modalState.selectedPaymentMethod;
export const getPaymentPlan = () => modalState.paymentPlan;

const methodButtons = () => [...document.querySelectorAll('.mp-qr-btn')];
const methodOf = (btn) => ['wechat', 'alipay', 'vietqr', 'bank_transfer'].find((m) => btn.classList.contains(m));

export function openPaymentModal(planId, planName, priceCny, yearly, priceVnd = 0, priceUsd = 0) {
  const plan = {
    id: planId,
    name: planName === undefined || planName === null ? '' : String(planName),
    priceCny: Number(priceCny) || 0,
    priceVnd: Number(priceVnd) || 0,
    priceUsd: Number(priceUsd) || 0,
    yearly: yearly === true,
  };
  const lang = getLanguage();
  setText('mp-payment-plan-name', plan.name);
  setText('mp-payment-price', modalPriceText(plan, lang));
  const modal = byId('mp-payment-modal');
  if (modal) {
    modal.style.display = 'flex';
    // A card scrolled down last time opens at its top again.
    const card = modal.querySelector('.mp-payment-card');
    if (card) card.scrollTop = 0;
  }
  modalState.modalView += 1;
  modalState.paymentPlan = plan;
  setConfirmButton(false, translate('marketplace.confirm_paid_btn'));
  const note = byId('mp-payment-note');
  if (note) note.value = '';
  switchPaymentMethod(REGION_METHOD[detectPaymentRegion(lang)]);
}

export function closePaymentModal() {
  const modal = byId('mp-payment-modal');
  if (modal) modal.style.display = 'none';
  modalState.modalView += 1;
  modalState.paymentPlan = null;
  const preview = byId('mp-receipt-preview');
  if (preview) {
    preview.style.display = 'none';
    preview.removeAttribute('src');
  }
  const placeholder = byId('mp-receipt-placeholder');
  if (placeholder) placeholder.style.display = 'flex';
  const file = byId('mp-receipt-file');
  if (file) file.value = '';
  for (const id of ['mp-payment-ref', 'mp-payment-note']) {
    const el = byId(id);
    if (el) el.value = '';
  }
}

// The hint keeps its translation key, so a change of language shows the
// chosen method's hint rather than the document's initial one.
function setHint(key) {
  const hint = byId('mp-qr-hint');
  if (!hint) return;
  hint.setAttribute('data-i18n', key);
  hint.textContent = translate(key);
}

function bankCardMarkup() {
  const rows = bankRows().map(([label, value, strong]) => {
    const v = escapeHtml(value);
    const shown = strong ? `<b style="color:var(--accent-green)">${v}</b>` : v;
    return `<div class="bank-detail-row"><span class="bank-label">${escapeHtml(label)}</span><span class="bank-value">${shown}</span></div>`;
  }).join('');
  return `<div class="bank-detail-card">${rows}</div>`;
}

export function switchPaymentMethod(method) {
  modalState.selectedPaymentMethod = String(method);
  for (const btn of methodButtons()) btn.classList.toggle('active', methodOf(btn) === modalState.selectedPaymentMethod);
  const img = byId('mp-qr-image');
  const bank = byId('mp-bank-info');
  if (modalState.selectedPaymentMethod === 'bank_transfer') {
    if (img) img.style.display = 'none';
    if (bank) {
      bank.innerHTML = bankCardMarkup();
      bank.style.display = 'block';
    }
    setHint('marketplace.bank_transfer_hint');
    return;
  }
  if (bank) bank.style.display = 'none';
  if (img) {
    img.style.display = '';
    const amount = modalState.selectedPaymentMethod === 'vietqr' && modalState.paymentPlan ? vietqrAmount(modalState.paymentPlan) : 0;
    img.onerror = () => {
      img.onerror = null;
      img.src = qrPlaceholderUrl();
    };
    img.src = paymentQrUrl(modalState.selectedPaymentMethod, amount);
  }
  setHint(methodHintKey(modalState.selectedPaymentMethod));
}

function showPreview(file) {
  const reader = new FileReader();
  reader.onload = () => {
    const preview = byId('mp-receipt-preview');
    if (preview && typeof reader.result === 'string' && reader.result.startsWith('data:')) {
      preview.src = reader.result;
      preview.style.display = 'block';
    }
    const placeholder = byId('mp-receipt-placeholder');
    if (placeholder) placeholder.style.display = 'none';
  };
  reader.readAsDataURL(file);
}

export function previewReceipt(fileInput) {
  const file = fileInput?.files?.[0];
  if (file) showPreview(file);
}

// Drop zone and the click that opens the file chooser; wired once the
// document is loaded.
export function wireReceiptDropZone() {
  const zone = byId('mp-receipt-upload');
  const input = byId('mp-receipt-file');
  if (!zone) return;
  zone.addEventListener('dragover', (e) => {
    e.preventDefault();
    zone.classList.add('dragover');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('dragover'));
  zone.addEventListener('drop', (e) => {
    e.preventDefault();
    zone.classList.remove('dragover');
    const file = e.dataTransfer?.files?.[0];
    if (!file || !String(file.type).startsWith('image/') || !input) return;
    const dt = new DataTransfer();
    dt.items.add(file);
    input.files = dt.files;
    showPreview(file);
  });
  for (const id of ['mp-receipt-placeholder', 'mp-receipt-preview']) {
    byId(id)?.addEventListener('click', () => input?.click());
  }
}

export function wireMethodButtons() {
  for (const btn of methodButtons()) {
    const method = methodOf(btn);
    if (method) btn.addEventListener('click', () => switchPaymentMethod(method));
  }
}

// The stored receipt's url, or null (the reason is shown as a toast).
export async function uploadReceipt(sameAccount = () => true) {
  const file = byId('mp-receipt-file')?.files?.[0];
  if (!file) return null;
  try {
    const res = await uploadReceiptFile(file);
    if (!sameAccount()) return null;
    // Only an answer that names a fetchable address counts: the review and
    // the support conversation must be able to show the receipt.
    const url = res?.data?.url;
    if (res && res.code === 0 && uploadAddress(url, getApiBase())) return url;
    toast((res && res.code !== 0 && res.message) || 'Upload failed', 'error');
    return null;
  } catch {
    if (sameAccount()) toast(translate('toast.network_error'), 'error');
    return null;
  }
}

function setConfirmButton(disabled, label) {
  const btn = byId('mp-confirm-paid-btn');
  if (!btn) return;
  btn.disabled = disabled;
  btn.textContent = label;
}

export async function confirmManualPayment() {
  const plan = modalState.paymentPlan;
  if (!plan) {
    toast(translate('toast.no_plan_selected'), 'error');
    return;
  }
  const refInput = byId('mp-payment-ref');
  const ref = (refInput?.value || '').trim();
  if (!ref) {
    toast(translate('marketplace.ref_required'), 'error');
    refInput?.focus();
    return;
  }
  if (!byId('mp-receipt-file')?.files?.[0]) {
    toast(translate('marketplace.receipt_required'), 'error');
    return;
  }
  const note = (byId('mp-payment-note')?.value || '').trim();
  const method = modalState.selectedPaymentMethod;
  const currency = paymentCurrency(method);
  const amount = paymentAmount(plan, method);
  let view = modalState.modalView;
  const sameView = () => view === modalState.modalView;
  const sameAccount = accountGuard();
  setConfirmButton(true, `⏳ ${translate('marketplace.uploading')}...`);
  try {
    const url = await uploadReceipt(sameAccount);
    if (!url || !sameAccount()) return;
    if (sameView()) setConfirmButton(true, `⏳ ${translate('marketplace.submitting')}...`);
    const res = await createPayment({
      plan_id: plan.id,
      payment_method: method,
      amount_cents: amount,
      currency,
      note: paymentNote(ref, note),
      receipt_url: url,
    });
    if (!sameAccount()) return;
    if (res && res.code === 0) {
      const content = confirmationMessage({ planName: plan.name, currency, amount, ref, note });
      // The confirmation in the support conversation is a courtesy: its
      // answer and any failure leave the payment as it is.
      Promise.resolve(sendSupportMessage(content, uploadAddress(url, getApiBase()))).catch(() => {});
      toast(`✅ ${translate('toast.payment_submitted')}`, 'success');
      // Closed meanwhile, or open for another plan: that modal is not this one's.
      if (sameView()) {
        closePaymentModal();
        view = modalState.modalView;
      }
      const id = res.data?.payment_id;
      if (id !== undefined && id !== null && id !== '') startPaymentStatusPolling(id);
    } else {
      toast(res?.message || 'Submission failed', 'error');
    }
  } catch {
    if (sameAccount()) toast(translate('toast.network_error'), 'error');
  } finally {
    if (sameView()) setConfirmButton(false, translate('marketplace.confirm_paid_btn'));
  }
}

export async function loadPaymentMethodAvailability() {
  const sameAccount = accountGuard();
  try {
    const res = await getPaymentMethods();
    if (!sameAccount()) return;
    const methods = res?.data?.methods;
    if (!res || res.code !== 0 || !Array.isArray(methods)) return;
    const buttons = methodButtons();
    for (const m of methods) {
      if (!m || typeof m.provider !== 'string') continue;
      for (const btn of buttons) {
        if (methodOf(btn) === m.provider) btn.style.display = m.enabled === true ? '' : 'none';
      }
    }
  } catch (e) {
    console.warn('Failed to load payment methods status', e);
  }
}


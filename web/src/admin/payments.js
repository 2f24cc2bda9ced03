// Pending payments review on the dashboard: the list with receipt thumbnails,
// the receipt lightbox, approval and rejection.
import { approvePayment, getPendingPayments, rejectPayment } from '../api/admin.js';
import { getApiBase } from '../api/client.js';
import { uploadAddress } from '../api/uploads.js';
import { translate } from '../i18n/index.js';
import { registerActions } from '../ui/actions.js';
import { POINT, runHooks } from '../ui/hooks.js';
import { byId, setText } from '../ui/dom.js';
import { toast } from '../ui/toast.js';
import { el, emptyState, fill } from './dom.js';
import { pendingRowView } from './model.js';
import { accountGuard } from '../state/boundary.js';
import { once } from '../ui/inflight.js';
import { drawKeyed, forgetKeyed } from '../ui/keyedList.js';
import { holdView, releaseView } from '../ui/holdView.js';

const later = (fn) => { fn().catch((e) => console.error('[Admin]', e)); };

// The receipt's address by the one upload rule; null when it names none.
export const receiptAddress = (url) => uploadAddress(url, getApiBase());

// The row's look is in the stylesheet (classes, no inline styles): a
// thousand rows parse no style text, and rows off screen are not laid out.
function paymentRow(p) {
  const view = pendingRowView(p);
  const info = el('div', { className: 'admin-item-info' }, [
    el('div', { className: 'admin-item-name', text: view.name }),
    el('div', { className: 'admin-item-meta', text: view.details }),
    view.note ? el('div', { className: 'admin-pending-note', text: view.note }) : null,
  ]);
  const receipt = receiptAddress(p.receiptUrl);
  let thumb = null;
  if (receipt) {
    thumb = el('img', { className: 'admin-receipt-thumb', title: 'Click to enlarge receipt', attrs: { alt: '' } });
    thumb.addEventListener('error', () => {
      thumb.style.display = 'none';
      console.warn('[Admin] Receipt image could not be loaded:', receipt);
    });
    thumb.dataset.action = 'admin:receipt';
    thumb.dataset.url = receipt;
  }
  const id = p.id === null ? '' : String(p.id);
  return el('div', { className: 'admin-item admin-pending-item' }, [
    el('div', { className: 'admin-item-avatar', text: view.icon }),
    info,
    thumb,
    el('div', { className: 'admin-item-actions' }, [
      el('button', {
        className: 'admin-action-btn approve', title: 'Approve', text: '✅',
        attrs: { type: 'button' }, data: { action: 'admin:approve', id },
      }),
      el('button', {
        className: 'admin-action-btn danger', title: 'Reject', text: '❌',
        attrs: { type: 'button' }, data: { action: 'admin:reject', id },
      }),
    ]),
  ]);
}

// Receipt thumbnails load as their rows come into view (or a little before):
// a list of a thousand payments asks for the few images on screen, not for
// all of them at once. One observer for the list; a redraw hands it only the
// thumbnails of rows it made, and lets go of those whose rows went.
const reviewState = {
  thumbs: null,
};
const watched = new Set();
function stopThumbs() {
  reviewState.thumbs?.disconnect();
  reviewState.thumbs = null;
  watched.clear();
}
function watchThumbs(made) {
  for (const img of watched) {
    if (img.isConnected) continue;
    reviewState.thumbs?.unobserve(img);
    watched.delete(img);
  }
  if (typeof IntersectionObserver !== 'function') {
    for (const img of made) img.src = img.dataset.url;
    return;
  }
  reviewState.thumbs ??= new IntersectionObserver((entries, observer) => {
    for (const e of entries) {
      if (!e.isIntersecting) continue;
      observer.unobserve(e.target);
      watched.delete(e.target);
      e.target.src = e.target.dataset.url;
    }
  }, { rootMargin: '120px 0px' });
  for (const img of made) {
    watched.add(img);
    reviewState.thumbs.observe(img);
  }
}

// The page's scroller, kept in place as rows get their own heights.
const scrollerOf = (box) => box.closest('.main-content');

function showEmpty(box, ...nodes) {
  stopThumbs();
  releaseView(scrollerOf(box));
  forgetKeyed(box);
  fill(box, ...nodes);
}

// The account boundary empties the panel.
export function clearPendingPayments() {
  const box = byId('admin-pending-payments');
  if (box) showEmpty(box);
}

export async function loadPendingPayments() {
  const box = byId('admin-pending-payments');
  if (!box || !box.isConnected) return;
  const sameAccount = accountGuard();
  const answer = await getPendingPayments();
  if (!sameAccount()) return;
  const payments = answer ?? [];
  setText('admin-pending-count', String(payments.length));
  if (!payments.length) {
    showEmpty(box, emptyState('✅', 'No pending payments', 16));
    return;
  }
  try {
    // Rows already drawn for the same record stay as they are (a reload after
    // a decision redraws only what changed).
    const around = JSON.stringify([getApiBase()]);
    const rows = [];
    const made = [];
    drawKeyed(box, payments, (p) => `${around}${JSON.stringify(p)}`, (p) => {
      const row = paymentRow(p);
      const img = row.querySelector('img.admin-receipt-thumb');
      if (img) made.push(img);
      rows.push(row);
      return row;
    });
    watchThumbs(made);
    holdView(scrollerOf(box), rows);
  } catch (e) {
    console.error('[Admin] Pending payments error:', e);
    showEmpty(box, emptyState('❌', 'Failed to load', 16));
  }
}

export function showReceiptLightbox(url) {
  byId('receipt-lightbox')?.remove();
  const img = el('img', {
    style: 'max-width: 90vw; max-height: 90vh; object-fit: contain; border-radius: 12px; box-shadow: 0 25px 80px rgba(0,0,0,0.6)',
    attrs: { alt: '' },
  });
  const box = el('div', {
    attrs: { id: 'receipt-lightbox' },
    style: 'position: fixed; inset: 0; z-index: 10000; background: rgba(0,0,0,0.85); backdrop-filter: blur(8px); display: flex; align-items: center; justify-content: center; cursor: zoom-out; animation: fadeIn 0.2s ease',
  }, [img]);
  const safe = receiptAddress(url);
  if (safe) img.src = safe;
  box.addEventListener('click', () => box.remove());
  document.body.appendChild(box);
  return box;
}

// The row's two buttons, inert while one decision on its payment is on its way.
const rowButtons = (id) => [...document.querySelectorAll('#admin-pending-payments [data-action^="admin:"][data-id]')]
  .filter((b) => b.dataset.id === String(id));

export function adminApprovePayment(id) {
  return once(`admin:payment:${id}`, async () => {
    if (!window.confirm('Approve this payment and activate subscription?')) return;
    const sameAccount = accountGuard();
    const res = await approvePayment(id);
    if (!sameAccount()) return;
    if (res && res.code === 0) toast(`✅ ${translate('toast.payment_approved')}`, 'success');
    else toast(res?.message || 'Approval failed', 'error');
    later(loadPendingPayments);
    // The dashboard's figures follow the decision (wired in the console's index).
    runHooks(POINT.adminPaymentDecided);
  }, rowButtons(id));
}

// Cancel in the reason prompt sends nothing; OK sends the reason, empty too.
export function adminRejectPayment(id) {
  return once(`admin:payment:${id}`, async () => {
    const reason = window.prompt('Reject reason (optional):');
    if (reason === null || reason === undefined) return;
    const sameAccount = accountGuard();
    const res = await rejectPayment(id, reason);
    if (!sameAccount()) return;
    if (res && res.code === 0) toast(translate('toast.payment_rejected'), 'info');
    else toast(res?.message || 'Rejection failed', 'error');
    later(loadPendingPayments);
  }, rowButtons(id));
}

export function registerPaymentActions() {
  registerActions('admin-payments', {
    'admin:receipt': (img) => showReceiptLightbox(img.dataset.url),
    'admin:approve': (b) => later(() => adminApprovePayment(b.dataset.id)),
    'admin:reject': (b) => later(() => adminRejectPayment(b.dataset.id)),
  });
}

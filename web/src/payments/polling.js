// Watches one submitted payment until it is approved, rejected or 30 minutes
// have passed. At most one payment is watched.
import { getPaymentStatus } from '../api/index.js';
import { loadPaymentHistory } from '../account/history.js';
import { loadMarketplacePlans, loadUserSubscription } from '../plans/marketplace.js';
import { byId } from '../ui/dom.js';
import { toast } from '../ui/toast.js';
import { approvedToast, rejectedToast } from './rules.js';

export const POLL_INTERVAL_MS = 10000;
export const POLL_LIMIT_MS = 1800000;

// The one status watch. generation is bumped by every stop: an answer that
// lands after its watch ended is dropped.
const watchState = {
  interval: null,
  timeout: null,
  generation: 0,
};

function badge(on) {
  const el = byId('marketplace-nav-badge');
  if (!el) return;
  if (on) {
    el.textContent = '⏳';
    el.style.display = 'inline';
    el.classList.add('pulse');
  } else {
    el.style.display = 'none';
    el.classList.remove('pulse');
  }
}

export function stopPaymentStatusPolling() {
  watchState.generation++;
  if (watchState.interval !== null) clearInterval(watchState.interval);
  if (watchState.timeout !== null) clearTimeout(watchState.timeout);
  watchState.interval = null;
  watchState.timeout = null;
  badge(false);
}

async function tick(paymentId, gen) {
  let res;
  try {
    res = await getPaymentStatus(paymentId);
  } catch {
    return;
  }
  if (gen !== watchState.generation || !res || res.code !== 0) return;
  const status = res.data?.status;
  if (status === 'completed') {
    stopPaymentStatusPolling();
    toast(approvedToast(res.data.auto_verified), 'success');
    loadMarketplacePlans();
    loadPaymentHistory();
    loadUserSubscription();
  } else if (status === 'rejected') {
    stopPaymentStatusPolling();
    toast(rejectedToast(res.data.reject_reason), 'error');
    loadPaymentHistory();
  }
}

export function startPaymentStatusPolling(paymentId) {
  stopPaymentStatusPolling();
  const gen = watchState.generation;
  console.log(`[Payment] Starting status polling for ${paymentId}`);
  badge(true);
  watchState.interval = setInterval(() => { tick(paymentId, gen); }, POLL_INTERVAL_MS);
  watchState.timeout = setTimeout(() => {
    stopPaymentStatusPolling();
    console.log('[Payment] Polling timeout (30min), stopped');
  }, POLL_LIMIT_MS);
}

export const isPolling = () => watchState.interval !== null;


// One upload answer, one address: the rule itself, then every reader of an
// upload in the document (the chat's attachment, the chat's message, the
// payment confirmation, the review's thumbnail and lightbox) given the same
// answer. The backend client is a table of scripted envelopes; the upload is
// the web view's fetch.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { uploadAddress } from '../../src/api/uploads.js';
import { loadMarkup, preloadMarkup } from './markup.js';

const BASE = 'https://api.test:8888/api/v1';
const calls = [];
const answers = new Map();
vi.mock('../../src/api/client.js', () => ({
  apiRequest: vi.fn(async (method, path, body) => {
    calls.push({ method, path, body });
    const a = answers.get(`${method} ${path.split('?')[0]}`);
    return typeof a === 'function' ? a() : a ?? { code: 0, data: {} };
  }),
  getApiBase: () => BASE,
  getAuthToken: () => 'tok-1',
}));

const client = await import('../../src/support/client.js');
const modal = await import('../../src/payments/modal.js');
const polling = await import('../../src/payments/polling.js');
const review = await import('../../src/admin/payments.js');
const { resetStateForTests, setState } = await import('../../src/state/index.js');

const $ = (id) => document.getElementById(id);
const image = () => new File([new Uint8Array([137, 80, 78, 71])], 'r.png', { type: 'image/png' });
const choose = (id) => Object.defineProperty($(id), 'files', { value: [image()], configurable: true });
const sentMessages = () => calls.filter((c) => c.method === 'POST' && c.path === '/support/messages').map((c) => c.body);

describe('the upload address rule', () => {
  const host = 'backend.test';
  it.each([
    ['/uploads/r.png', 'https://api.test:8888/api/v1', 'https://api.test:8888/uploads/r.png'],
    ['/uploads/r.png', 'http://10.0.0.5:8889/api/v1', 'http://10.0.0.5:8889/uploads/r.png'],
    ['/uploads/r.png', 'not a url', 'https://backend.test/uploads/r.png'],
    ['/uploads/a b.png', 'https://api.test/api/v1', 'https://api.test/uploads/a%20b.png'],
    ['https://cdn.test/a b.png', 'https://api.test/api/v1', 'https://cdn.test/a b.png'],
    ['HTTP://cdn.test/r.png', 'https://api.test/api/v1', 'HTTP://cdn.test/r.png'],
    ['//evil.test/x.png', 'https://api.test/api/v1', null],
    ['/\\evil.test/x.png', 'https://api.test/api/v1', null],
    ['https:evil.test/x.png', 'https://api.test/api/v1', null],
    ['javascript:alert(1)', 'https://api.test/api/v1', null],
    ['data:image/png;base64,AAAA', 'https://api.test/api/v1', null],
    ['uploads/r.png', 'https://api.test/api/v1', null],
    ['', 'https://api.test/api/v1', null],
    [undefined, 'https://api.test/api/v1', null],
    [42, 'https://api.test/api/v1', null],
  ])('%j on base %j', (value, base, want) => {
    expect(uploadAddress(value, base, host)).toBe(want);
  });
});

describe('every reader of one upload answer', () => {
  const PARTS = ['page-support', 'page-admin', 'mp-payment-modal', 'toast-container'];
  // The parts parsed before the first test, not inside its time.
  beforeAll(() => preloadMarkup(...PARTS));
  beforeEach(() => {
    loadMarkup(...PARTS);
    calls.length = 0;
    answers.clear();
    resetStateForTests();
    setState({ user: { id: 1, nickname: 'Tester', is_admin: false } });
    client.resetClientSupport();
    for (const k of ['log', 'warn', 'error']) vi.spyOn(console, k).mockImplementation(() => {});
  });
  afterEach(() => {
    polling.stopPaymentStatusPolling();
    client.resetClientSupport();
    vi.restoreAllMocks();
  });

  function uploadAnswers(url) {
    globalThis.fetch = vi.fn(async (target) => {
      if (!String(target).endsWith('/receipt-upload')) throw new TypeError('unexpected fetch');
      return new Response(JSON.stringify({ code: 0, message: 'ok', data: { url } }));
    });
  }

  async function chatSends() {
    $('client-support-input').value = 'my receipt';
    choose('support-file-input');
    calls.length = 0;
    await client.sendClientSupport();
    const sent = sentMessages();
    return sent.length ? sent[0].attachment_url : null;
  }

  async function confirmationSends() {
    modal.openPaymentModal('pro', 'Pro', 1000, false, 0, 999);
    modal.switchPaymentMethod('bank_transfer');
    $('mp-payment-ref').value = 'TX-1';
    choose('mp-receipt-file');
    answers.set('POST /payment/create', { code: 0, data: {} });
    calls.length = 0;
    await modal.confirmManualPayment();
    const sent = sentMessages();
    return sent.length ? sent[0].attachment_url : null;
  }

  async function reviewDraws(url) {
    answers.set('GET /admin/payments/pending', {
      code: 0,
      data: { payments: [{ id: 'p1', amount_cents: 599, currency: 'USD', user: { nickname: 'Ana' }, metadata: { receipt_url: url } }] },
    });
    await review.loadPendingPayments();
    const thumb = document.querySelector('#admin-pending-payments .admin-receipt-thumb');
    if (!thumb) return [null, null];
    review.showReceiptLightbox(thumb.dataset.url);
    return [thumb.getAttribute('src'), $('receipt-lightbox').querySelector('img').getAttribute('src')];
  }

  it.each([
    ['/uploads/x.png', 'https://api.test:8888/uploads/x.png'],
    ['https://cdn.test/r.png', 'https://cdn.test/r.png'],
    ['http://files.test:8889/r.png', 'http://files.test:8889/r.png'],
    ['javascript:alert(1)', null],
    ['//evil.test/r.png', null],
    ['', null],
  ])('upload answer %j', async (url, address) => {
    uploadAnswers(url);
    const shown = client.attachmentElement(url)?.getAttribute('src') ?? null;
    const sentByChat = await chatSends();
    const sentByConfirmation = await confirmationSends();
    const [thumbnail, lightbox] = await reviewDraws(url);
    expect({ shown, sentByChat, sentByConfirmation, thumbnail, lightbox }).toEqual({
      shown: address, sentByChat: address, sentByConfirmation: address, thumbnail: address, lightbox: address,
    });
    if (address === null) {
      // No address is a failed upload: nothing goes out, no payment is made.
      expect(calls.some((c) => c.path === '/payment/create')).toBe(false);
      const texts = [...document.querySelectorAll('#toast-container .toast-message')].map((t) => t.textContent);
      expect(texts).toEqual(['File upload failed', 'Upload failed']);
    }
  });
});

// One pending-payments answer, three shapes: the agreed one (the fake
// backend's shared records), the review's own (`data.payments` with
// amount_cents, user and the reference inside metadata.note) and the
// matcher's own (a bare list with amount, user_id and reference_code). Each
// goes through the one normaliser and then through both readers in the
// document: the dashboard's review list and the console's receipt matcher.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { PENDING_PAYMENTS, pendingPaymentsData } from '../../../tests/fakes/backend/pending-payments.mjs';
import { pendingPaymentsFrom, referenceFromNote } from '../../src/api/pendingPayments.js';
import { loadMarkup, preloadMarkup } from './markup.js';

const calls = [];
let pendingAnswer;
vi.mock('../../src/api/client.js', () => ({
  apiRequest: vi.fn(async (method, path, body) => {
    calls.push({ method, path, body });
    if (method === 'GET' && path.startsWith('/admin/payments/pending')) return pendingAnswer;
    return { code: 0, message: 'success', data: null };
  }),
  getApiBase: () => 'https://api.test/api/v1',
  getAuthToken: () => 'tok-9',
}));

const review = await import('../../src/admin/payments.js');
const consoleSide = await import('../../src/support/console.js');

const ok = (data) => ({ code: 0, message: 'success', data });
const when = (at) => new Date(at).toLocaleString(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });

const AT = '2026-12-15T08:05:00Z';
const REVIEW_SHAPE = ok({
  payments: [
    {
      id: 'p1', user: { id: 101, nickname: 'Ana', email: 'ana@test' }, amount_cents: 259000, currency: 'VND',
      payment_method: 'vietqr', created_at: AT, metadata: { plan_name: 'Pro', note: 'FT26-777 | from my phone', receipt_url: '/uploads/r1.png' },
    },
    {
      id: 'p2', user: { id: 102, email: 'bo@test' }, amount_cents: 699, currency: 'USD',
      payment_method: 'bank_transfer', created_at: AT, metadata: { plan_name: 'Basic', note: 'SW-12' },
    },
  ],
});
const MATCHER_SHAPE = ok([
  { id: 'p1', user_id: 101, amount: 259000, currency: 'VND', reference_code: 'FT26-777' },
  { id: 'p2', user_id: 102, amount: 6.99, currency: 'USD', reference_code: 'SW-12' },
]);

function rows() {
  return [...document.querySelectorAll('#admin-pending-payments .admin-item')].map((r) => ({
    icon: r.querySelector('.admin-item-avatar').textContent,
    name: r.querySelector('.admin-item-name').textContent,
    details: r.querySelector('.admin-item-meta').textContent,
    note: r.querySelector('.admin-pending-note')?.textContent ?? null,
    thumb: r.querySelector('.admin-receipt-thumb')?.getAttribute('src') ?? null,
    id: r.querySelector('[title="Approve"]').dataset.id,
  }));
}

let dialogs;
const PARTS = ['page-admin', 'toast-container'];
// The parts parsed before the first test, not inside its time.
beforeAll(() => preloadMarkup(...PARTS));
beforeEach(() => {
  loadMarkup(...PARTS);
  calls.length = 0;
  dialogs = [];
  window.confirm = vi.fn((t) => { dialogs.push(t); return true; });
  consoleSide.resetConsoleForTests();
  for (const k of ['log', 'warn', 'error']) vi.spyOn(console, k).mockImplementation(() => {});
});
afterEach(() => {
  consoleSide.resetConsoleForTests();
  vi.restoreAllMocks();
});

// The matcher's outcome: the approved payment's id, or the toast it showed.
async function match(extract, userId) {
  calls.length = 0;
  document.getElementById('toast-container')?.replaceChildren();
  await consoleSide.matchOcrPayment(extract, userId);
  const approved = calls.find((c) => c.method === 'POST' && /\/approve$/.test(c.path));
  if (approved) return approved.path.split('/')[3];
  return document.querySelector('#toast-container .toast-message')?.textContent ?? null;
}

const NO_MATCH = 'No matching pending payment record found. Please verify manually.';

describe('one answer in each shape through the normaliser and both readers', () => {
  it.each([
    ['the agreed shape', ok(pendingPaymentsData()), [
      { icon: '🏦', name: 'Ana', details: `259.000₫ · Pro · ${when(PENDING_PAYMENTS[0].created_at)}`, note: '📝 PAY-ABC123 | REF-77', thumb: 'https://api.test/uploads/r1.png', id: 'pay-1' },
      { icon: '🌐', name: 'Ana', details: `259.000₫ · Pro · ${when(PENDING_PAYMENTS[1].created_at)}`, note: '📝 abc123', thumb: null, id: 'pay-2' },
    ], [
      ['first in list order, though a later note holds it exactly', { reference_code: ' ABC123 ' }, 7, 'pay-1'],
      ['customer and amount', { amount: 259000 }, 101, 'pay-1'],
      ['no match', { reference_code: 'nope', amount: 1 }, 101, NO_MATCH],
    ]],
    ['the review list shape', REVIEW_SHAPE, [
      { icon: '🏦', name: 'Ana', details: `259.000₫ · Pro · ${when(AT)}`, note: '📝 FT26-777 | from my phone', thumb: 'https://api.test/uploads/r1.png', id: 'p1' },
      { icon: '🌐', name: 'bo@test', details: `$6.99 · Basic · ${when(AT)}`, note: '📝 SW-12', thumb: null, id: 'p2' },
    ], [
      ['the reference written into the note', { reference_code: 'ft26-777' }, 999, 'p1'],
      ['customer and amount', { amount: 259000 }, '101', 'p1'],
      ['no match: the amount of another customer', { amount: 259000 }, 102, NO_MATCH],
    ]],
    ['the matcher list shape', MATCHER_SHAPE, [
      { icon: '💳', name: 'User', details: '259.000₫ · — · ', note: null, thumb: null, id: 'p1' },
      // Whole dollars as given: shown as such, not divided by 100.
      { icon: '💳', name: 'User', details: '$6.99 · — · ', note: null, thumb: null, id: 'p2' },
    ], [
      ['the reference code', { reference_code: 'sw-12' }, 999, 'p2'],
      ['customer and amount', { amount: '6.99' }, 102, 'p2'],
      ['no match: the amount of another customer', { amount: 259000 }, 102, NO_MATCH],
    ]],
  ])('%s', async (_name, answer, wantRows, matches) => {
    pendingAnswer = answer;
    await review.loadPendingPayments();
    expect(document.getElementById('admin-pending-count').textContent).toBe(String(wantRows.length));
    expect(rows()).toEqual(wantRows);
    for (const [what, extract, userId, want] of matches) {
      expect(await match(extract, userId), what).toBe(want);
    }
  });

  it('the matcher confirms with the record it found, whatever the shape', async () => {
    const confirmations = [];
    for (const answer of [REVIEW_SHAPE, MATCHER_SHAPE]) {
      pendingAnswer = answer;
      dialogs = [];
      await match({ reference_code: 'FT26' }, 0);
      confirmations.push(dialogs[0]);
    }
    expect(confirmations).toEqual(Array(2).fill(`Found matching pending payment:\nAmount: ${(259000).toLocaleString()} VND\n`
      + 'Ref: FT26-777\nUser ID: 101\n\nApprove and activate subscription?'));
  });

  it('a refused or unreachable list: the review is empty, the matcher says it could not fetch', async () => {
    for (const answer of [{ code: 403, message: 'no' }, { code: -1, message: 'Network error — server unreachable' }, ok(null)]) {
      pendingAnswer = answer;
      await review.loadPendingPayments();
      expect(document.getElementById('admin-pending-count').textContent).toBe('0');
      expect(await match({ reference_code: 'x' }, 1)).toBe('Failed to fetch pending payments');
    }
  });
});

describe('the reference inside a note this page wrote', () => {
  it.each([
    ['FT26-777', 'FT26-777'],
    ['FT26-777 | paid twice | sorry', 'FT26-777'],
    ['  FT26-777  | x', 'FT26-777'],
    [' | only a note', null],
    ['', null],
    [undefined, null],
  ])('%j gives %j', (note, want) => {
    expect(referenceFromNote(note)).toBe(want);
  });

  it('a reference_code of the answer wins over the note', () => {
    const [p] = pendingPaymentsFrom(ok([{ reference_code: 'R-1', metadata: { note: 'R-2 | x' } }]));
    expect(p.reference).toBe('R-1');
  });
});

// Pending payments in the answer shape the page expects from
// GET /admin/payments/pending (README, "Backend contract"): `data.payments`,
// each record carrying both the review's and the receipt matcher's fields.
// Every suite that scripts this endpoint starts from these records.
export const PENDING_PAYMENTS = Object.freeze([
  {
    id: 'pay-1', user_id: 101, user: { id: 101, nickname: 'Ana', email: 'ana@test' },
    amount_cents: 259000, currency: 'VND', payment_method: 'vietqr', created_at: '2026-12-15T08:05:00Z',
    reference_code: 'PAY-ABC123',
    metadata: { plan_name: 'Pro', note: 'PAY-ABC123 | REF-77', receipt_url: '/uploads/r1.png' },
  },
  {
    // Created by the page itself: the reference lives only in the note.
    id: 'pay-2', user_id: 101, user: { id: 101, nickname: 'Ana', email: 'ana@test' },
    amount_cents: 259000, currency: 'VND', payment_method: 'bank_transfer', created_at: '2026-12-15T09:30:00Z',
    metadata: { plan_name: 'Pro', note: 'abc123' },
  },
]);

// The envelope's data; `list` picks or changes records (copies, never the shared ones).
export function pendingPaymentsData(list = PENDING_PAYMENTS) {
  return { payments: list.map((p) => structuredClone(p)) };
}

// The one reading of GET /admin/payments/pending. The backend may answer
// `data` as { payments: [...] } or as the bare list, and each payment with
// the review's fields (amount_cents, user.{id,nickname,email}, metadata) or
// the receipt matcher's (amount, user_id, reference_code). Every reader of
// the page takes the record made here and nothing else.
//
// Record: { id, userId, userName, amount, amountCents, currency,
//   paymentMethod, createdAt, reference, planName, note, receiptUrl }.
// Amounts keep the unit they came in: `amount` in whole currency units,
// `amountCents` in the currency's smallest unit; either may be null.

const isSet = (v) => v !== undefined && v !== null && v !== '';
const textOr = (v, fallback = null) => (isSet(v) ? String(v) : fallback);
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// A finite number, or a numeric text taken as one; null for anything else.
export function numberOf(v) {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

// This page creates payments with the note "<reference>" or
// "<reference> | <note>": the reference is what comes before the first " | ".
export function referenceFromNote(note) {
  if (!isSet(note)) return null;
  const text = String(note);
  const cut = text.indexOf(' | ');
  const ref = (cut < 0 ? text : text.slice(0, cut)).trim();
  return ref === '' ? null : ref;
}

// One payment; null for an entry that is no record at all.
export function pendingPaymentRecord(p) {
  if (!isObject(p)) return null;
  const user = isObject(p.user) ? p.user : {};
  const meta = isObject(p.metadata) ? p.metadata : {};
  const note = textOr(meta.note);
  return {
    id: isSet(p.id) ? p.id : null,
    userId: textOr(isSet(p.user_id) ? p.user_id : user.id),
    userName: textOr(user.nickname) ?? textOr(user.email),
    amount: numberOf(p.amount),
    amountCents: numberOf(p.amount_cents),
    currency: textOr(p.currency, ''),
    paymentMethod: textOr(p.payment_method, ''),
    createdAt: isSet(p.created_at) ? p.created_at : null,
    reference: textOr(p.reference_code) ?? referenceFromNote(note),
    planName: textOr(meta.plan_name),
    note,
    receiptUrl: textOr(meta.receipt_url),
  };
}

// The answer's records in list order (null entries kept in place, so a
// reader can tell a broken answer from a short one), or null when the answer
// was refused, carried no data or never came.
export function pendingPaymentsFrom(res) {
  if (!res || res.code !== 0 || res.data === undefined || res.data === null) return null;
  const d = res.data;
  const list = Array.isArray(d) ? d : Array.isArray(d?.payments) ? d.payments : [];
  return list.map(pendingPaymentRecord);
}

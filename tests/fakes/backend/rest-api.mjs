// The page's backend endpoints outside the administration console, each with
// the method, path and body keys the page must send. In strict mode any
// request of another shape is recorded as a violation: an unknown or missing
// body key, a body where none belongs, a wrong Content-Type.
// Accounts: user@test / Passw0rd! signs in; notoken@test answers success
// without a token; taken@test cannot register.
export const USERS = {
  'user@test': { password: 'Passw0rd!', user: { id: 1, nickname: 'Tester', email: 'user@test', is_admin: false } },
  'notoken@test': { password: 'Passw0rd!', noToken: true, user: { id: 2, nickname: 'NoTok', email: 'notoken@test' } },
};
export const TOKEN_PREFIX = 'tok-';

const API = '/api/v1';
const id = '([^/]+)';

// [method, path pattern, required body keys or null (no body), optional keys, answer]
const ok = (data) => (_e, ctx) => ctx.envelope(data);
export const ENDPOINTS = [
  ['POST', '/auth/login', ['email', 'password'], [], (e, ctx) => {
    const u = USERS[e.json?.email];
    if (!u || u.password !== e.json?.password) return ctx.envelope(null, { code: 401, message: 'Invalid email or password', status: 401 });
    return ctx.envelope(u.noToken ? { user: u.user } : { access_token: `${TOKEN_PREFIX}${u.user.id}`, user: u.user });
  }],
  ['POST', '/auth/register', ['nickname', 'email', 'password', 'language'], ['phone'], (e, ctx) => {
    if (e.json.email === 'taken@test') return ctx.envelope(null, { code: 409, message: 'Email already registered', status: 409 });
    return ctx.envelope({ access_token: `${TOKEN_PREFIX}new`, user: { id: 9, nickname: e.json.nickname, email: e.json.email, is_admin: false } });
  }],
  ['PUT', '/users/me', [], ['nickname', 'email', 'current_password', 'new_password'], ok({})],
  ['GET', '/users/me/referrals', null, [], ok({ referral_code: 'R1', total_referred: 0, active_subs: 0, reward_days: 0, referred_users: [] })],
  ['GET', '/vpn/servers', null, [], ok({ servers: [] })],
  ['GET', '/vpn/servers/recommended', null, [], ok({ servers: [] })],
  ['POST', '/vpn/connect', ['server_id', 'device_id', 'client_public_key', 'protocol'], [], ok({ session_id: 'S1' })],
  ['POST', '/vpn/disconnect', ['session_id', 'bytes_uploaded', 'bytes_downloaded'], [], ok(null)],
  ['GET', '/subscriptions/current', null, [], ok({ subscription: null })],
  ['GET', '/plans', null, [], ok({ plans: [] })],
  ['GET', '/payment/methods', null, [], ok({ methods: [] })],
  ['GET', '/payment/history', null, [], ok({ payments: [] })],
  ['POST', '/payment/create', ['plan_id', 'payment_method', 'amount_cents', 'currency', 'note', 'receipt_url'], [], ok({ payment_id: 'P1' })],
  ['GET', `/payment/${id}/status`, null, [], ok({ status: 'pending' })],
  ['GET', '/support/messages', null, [], ok([])],
  ['POST', '/support/messages', ['content', 'attachment_url'], [], ok(null)],
  ['GET', '/support/unread', null, [], ok({ unread_count: 0 })],
  ['POST', '/support/presence', ['is_typing'], [], ok({ active_admins: [] })],
  ['GET', '/admin/support/conversations', null, [], ok({ conversations: [] })],
  ['GET', `/admin/support/messages/${id}`, null, [], ok({ messages: [] })],
  ['POST', `/admin/support/messages/${id}`, ['content', 'message_type'], [], ok(null)],
  ['POST', `/admin/support/conversations/${id}/claim`, null, [], ok(null)],
  ['POST', `/admin/support/conversations/${id}/close`, null, [], ok(null)],
  ['GET', '/admin/support/admins', null, [], ok({ admins: [] })],
  ['POST', `/admin/support/conversations/${id}/transfer`, ['admin_email'], [], ok(null)],
  ['POST', `/admin/support/conversations/${id}/presence`, ['is_typing'], [], ok({ active_presences: [] })],
  ['GET', '/ai/conversations', null, [], ok({ conversations: [] })],
  ['POST', '/ai/chat', ['model', 'message'], ['conversation_id'], ok({ message: 'hello' })],
];

// What is wrong with one request's shape, or null.
export function shapeProblem(entry, required, optional) {
  if (entry.headers['content-type'] !== 'application/json') return `Content-Type ${entry.headers['content-type']}`;
  if (required === null) return entry.body === '' ? null : 'a body where none belongs';
  const body = entry.json;
  if (!body || typeof body !== 'object' || Array.isArray(body)) return 'no JSON object body';
  const keys = Object.keys(body);
  const missing = required.filter((k) => !keys.includes(k));
  const unknown = keys.filter((k) => !required.includes(k) && !optional.includes(k));
  if (missing.length || unknown.length) return `body keys: missing [${missing}] unknown [${unknown}]`;
  return null;
}

// Uploaded files live on the API base's origin under /uploads/ (README,
// "Backend contract"); here every upload, like every payment QR, is one 1x1 PNG.
export const PIXEL_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

export default function register(backend) {
  const png = (_e, ctx) => ctx.send(200, PIXEL_PNG, { 'Content-Type': 'image/png' });
  backend.route('GET', /^\/uploads\/[^/]+$/, png);
  backend.route('GET', new RegExp(`^${API}/payment/qr/[^/]+$`), png);
  for (const [method, path, required, optional, answer] of ENDPOINTS) {
    const pattern = new RegExp(`^${API}${path}$`);
    backend.route(method, pattern, (entry, ctx, match) => {
      const problem = shapeProblem(entry, required, optional);
      if (problem) backend.violations.push({ method: entry.method, path: entry.path, problem });
      return answer(entry, ctx, match);
    });
  }
}

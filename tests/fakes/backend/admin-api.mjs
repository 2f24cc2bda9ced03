// The administration console's endpoints, each with the method, path and body
// keys the page must send (strict mode records any other shape). Answers are
// small defaults; tests script their own with backend.script(...).
import { pendingPaymentsData } from './pending-payments.mjs';
import { shapeProblem } from './rest-api.mjs';

const API = '/api/v1';
const id = '([^/]+)';
const ok = (data) => (_e, ctx) => ctx.envelope(data);

export const ADMIN_ENDPOINTS = [
  ['GET', '/admin/stats', null, [], ok({ users: 0, active_subscribers: 0, online_servers: 0, active_connections: 0, monthly_revenue: 0, monthly_tokens: 0 })],
  ['GET', '/admin/analytics', null, [], ok({ daily_revenue: [], daily_users: [] })],
  ['GET', '/admin/email-providers', null, [], ok([])],
  ['GET', '/admin/users', null, [], ok({ users: [], total: 0 })],
  ['POST', '/admin/users', ['nickname', 'email', 'password'], [], ok(null)],
  ['PUT', `/admin/users/${id}`, [], ['nickname', 'email', 'phone', 'language', 'country'], ok(null)],
  ['DELETE', `/admin/users/${id}`, null, [], ok(null)],
  ['PUT', `/admin/users/${id}/status`, null, [], ok(null)],
  ['PUT', `/admin/users/${id}/admin`, null, [], ok(null)],
  ['PUT', `/admin/users/${id}/password`, ['password'], [], ok(null)],
  ['GET', '/admin/servers', null, [], ok([])],
  ['POST', '/admin/servers', ['name', 'ip_address', 'country', 'city', 'protocols', 'status'], [], ok(null)],
  ['PUT', `/admin/servers/${id}/status`, ['status'], [], ok(null)],
  ['DELETE', `/admin/servers/${id}`, null, [], ok(null)],
  ['GET', '/admin/sessions', null, [], ok([])],
  ['GET', '/admin/subscriptions', null, [], ok([])],
  ['DELETE', `/admin/subscriptions/${id}`, null, [], ok(null)],
  ['GET', '/admin/payments/pending', null, [], ok(pendingPaymentsData([]))],
  ['POST', `/admin/payments/${id}/approve`, null, [], ok(null)],
  ['POST', `/admin/payments/${id}/reject`, ['reason'], [], ok(null)],
];

export default function register(backend) {
  for (const [method, path, required, optional, answer] of ADMIN_ENDPOINTS) {
    backend.route(method, new RegExp(`^${API}${path}$`), (entry, ctx, match) => {
      const problem = shapeProblem(entry, required, optional);
      if (problem) backend.violations.push({ method: entry.method, path: entry.path, problem });
      return answer(entry, ctx, match);
    });
  }
  // The chat-bot check is a direct request: no envelope rules, a bearer token.
  backend.route('GET', `${API}/admin/telegram/info`, (entry, ctx) => {
    if (!/^Bearer \S+/.test(entry.headers.authorization || '')) return ctx.json(401, { code: 401, message: 'unauthorised' });
    return ctx.json(200, { code: 0, data: { username: 'velmora_bot' } });
  });
}

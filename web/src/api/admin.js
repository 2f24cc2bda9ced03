// The administration console's endpoints. Reads answer only the envelope's
// `data` (undefined when the backend refused without it or could not be
// reached; the pending payments as their records, or null); actions answer
// the whole envelope so the caller can judge `code` and show `message`. None
// of them rejects, except the two direct checks at the end, whose callers
// tell "no answer" apart from an HTTP status.
import { apiRequest, getApiBase, getAuthToken } from './client.js';
import { pendingPaymentsFrom } from './pendingPayments.js';

const seg = (id) => encodeURIComponent(String(id));

async function readData(path) {
  const res = await apiRequest('GET', path);
  return res && res.data !== undefined && res.data !== null ? res.data : undefined;
}

// --- dashboard ---

export const getAdminStats = () => readData('/admin/stats');
export const getAdminAnalytics = () => readData('/admin/analytics');
export const getEmailProviders = () => readData('/admin/email-providers');

// --- users ---

export const ADMIN_USER_PAGE_SIZE = 15;

export function adminUsersPath(page, search) {
  let path = `/admin/users?page=${page}&page_size=${ADMIN_USER_PAGE_SIZE}`;
  if (search !== undefined && search !== null && search !== '') path += `&search=${encodeURIComponent(search)}`;
  return path;
}

export const getAdminUsers = (page, search) => readData(adminUsersPath(page, search));

export function createAdminUser(nickname, email, password) {
  return apiRequest('POST', '/admin/users', { nickname, email, password });
}

const USER_FIELDS = ['nickname', 'email', 'phone', 'language', 'country'];

// Only the changed keys travel.
export function updateAdminUser(id, changes) {
  const body = {};
  for (const k of USER_FIELDS) {
    if (changes && changes[k] !== undefined) body[k] = changes[k];
  }
  return apiRequest('PUT', `/admin/users/${seg(id)}`, body);
}

export const deleteAdminUser = (id) => apiRequest('DELETE', `/admin/users/${seg(id)}`);
export const toggleAdminUserStatus = (id) => apiRequest('PUT', `/admin/users/${seg(id)}/status`);
export const toggleAdminUserAdmin = (id) => apiRequest('PUT', `/admin/users/${seg(id)}/admin`);
export function resetAdminUserPassword(id, password) {
  return apiRequest('PUT', `/admin/users/${seg(id)}/password`, { password });
}

// --- servers, sessions, subscriptions ---

export const getAdminServers = () => readData('/admin/servers');

export function createAdminServer({ name, ip_address, country, city, protocols }) {
  return apiRequest('POST', '/admin/servers', { name, ip_address, country, city, protocols, status: 'online' });
}

export function setAdminServerStatus(id, status) {
  return apiRequest('PUT', `/admin/servers/${seg(id)}/status`, { status });
}

export const deleteAdminServer = (id) => apiRequest('DELETE', `/admin/servers/${seg(id)}`);
export const getAdminSessions = () => readData('/admin/sessions');
export const getAdminSubscriptions = () => readData('/admin/subscriptions');
export const cancelAdminSubscription = (id) => apiRequest('DELETE', `/admin/subscriptions/${seg(id)}`);

// --- payment review ---

// The pending payments as records of pendingPaymentsFrom, or null when the
// list could not be had.
export async function getPendingPayments() {
  return pendingPaymentsFrom(await apiRequest('GET', '/admin/payments/pending?status=pending'));
}
export const approvePayment = (id) => apiRequest('POST', `/admin/payments/${seg(id)}/approve`);
export function rejectPayment(id, reason) {
  return apiRequest('POST', `/admin/payments/${seg(id)}/reject`, { reason: reason ?? '' });
}

// --- direct checks (the web view's fetch, no time-out) ---

// { status, ms, json } where json is the parsed body or undefined when it is
// not JSON; throws when no answer arrives.
async function directGet(url, headers) {
  const started = performance.now();
  const res = await fetch(url, headers ? { method: 'GET', headers } : { method: 'GET' });
  const ms = Math.round(performance.now() - started);
  const text = await res.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    json = undefined;
  }
  return { status: res.status, ms, json };
}

export const adminHealth = () => directGet(`${getApiBase()}/health`);

export function adminTelegramInfo() {
  return directGet(`${getApiBase()}/admin/telegram/info`, { Authorization: `Bearer ${getAuthToken() ?? ''}` });
}

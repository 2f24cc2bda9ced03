// One function per backend endpoint the page calls outside the administration
// console. Each answers the envelope of apiRequest unchanged (never throws),
// except where noted. Identifiers go into paths through encodeURIComponent.
import { apiRequest, cacheServerList, fetchWithTimeout, getApiBase, getAuthToken } from './client.js';

const seg = (id) => encodeURIComponent(String(id));

// --- accounts ---

export function login(email, password) {
  return apiRequest('POST', '/auth/login', { email, password });
}

export function register({ nickname, email, password, language, phone }) {
  const body = { nickname, email, password, language: language || 'en' };
  if (phone) body.phone = phone;
  return apiRequest('POST', '/auth/register', body);
}

// Only the keys that change: any of nickname, email, and current_password
// with new_password.
export function updateProfile(changes) {
  const body = {};
  for (const k of ['nickname', 'email', 'current_password', 'new_password']) {
    if (changes && changes[k] !== undefined) body[k] = changes[k];
  }
  return apiRequest('PUT', '/users/me', body);
}

export function getReferrals() {
  return apiRequest('GET', '/users/me/referrals');
}

// --- servers and sessions ---

// A success also goes to the list cache (the bare list when data holds no
// `servers`).
export async function getServers() {
  const res = await apiRequest('GET', '/vpn/servers');
  if (res && res.code === 0 && res.data !== undefined && res.data !== null) {
    cacheServerList(res.data.servers !== undefined ? res.data.servers : res.data);
  }
  return res;
}

// protocol: "openvpn" or "wireguard"; no query for other modes.
export function getRecommendedServers(protocol) {
  const query = protocol === 'openvpn' || protocol === 'wireguard' ? `?protocol=${protocol}` : '';
  return apiRequest('GET', `/vpn/servers/recommended${query}`);
}

export function startSession(serverId, deviceId, clientPublicKey, protocol) {
  return apiRequest('POST', '/vpn/connect', {
    server_id: serverId,
    device_id: deviceId,
    client_public_key: clientPublicKey || '',
    protocol: protocol || 'vless_reality',
  });
}

const wholeBytes = (n) => (Number.isFinite(Number(n)) && Number(n) > 0 ? Math.floor(Number(n)) : 0);

export function endSession(sessionId, bytesUploaded, bytesDownloaded) {
  return apiRequest('POST', '/vpn/disconnect', {
    session_id: sessionId,
    bytes_uploaded: wholeBytes(bytesUploaded),
    bytes_downloaded: wholeBytes(bytesDownloaded),
  });
}

// --- subscriptions, plans and payments ---

export function getCurrentSubscription() {
  return apiRequest('GET', '/subscriptions/current');
}

export function getPlans() {
  return apiRequest('GET', '/plans');
}

export function getPaymentMethods() {
  return apiRequest('GET', '/payment/methods');
}

export function getPaymentHistory() {
  return apiRequest('GET', '/payment/history');
}

export function createPayment({ plan_id, payment_method, amount_cents, currency, note, receipt_url }) {
  return apiRequest('POST', '/payment/create', {
    plan_id,
    payment_method,
    amount_cents,
    currency,
    note: note || '',
    receipt_url: receipt_url || '',
  });
}

export function getPaymentStatus(paymentId) {
  return apiRequest('GET', `/payment/${seg(paymentId)}/status`);
}

// Address of a payment QR image (loaded by an image element, no authorisation).
export function paymentQrUrl(method, amount) {
  const n = Number(amount);
  const query = method === 'vietqr' && Number.isFinite(n) && n > 0 ? `?amount=${Math.floor(n)}` : '';
  return `${getApiBase()}/payment/qr/${seg(method)}${query}`;
}

// The one multipart request, through the web view's fetch in both modes and
// without a time-out. Throws when no answer can be read.
export async function uploadReceiptFile(file) {
  const form = new FormData();
  form.append('file', file);
  const headers = {};
  const token = getAuthToken();
  if (token) headers.Authorization = `Bearer ${token}`;
  const res = await fetch(`${getApiBase()}/receipt-upload`, { method: 'POST', headers, body: form });
  return res.json();
}

// --- support, user side ---

export function getSupportMessages() {
  return apiRequest('GET', '/support/messages');
}

export function sendSupportMessage(content, attachmentUrl) {
  return apiRequest('POST', '/support/messages', {
    content: content ?? '',
    attachment_url: attachmentUrl || '',
  });
}

export function getSupportUnread() {
  return apiRequest('GET', '/support/unread');
}

export function sendSupportPresence(isTyping) {
  return apiRequest('POST', '/support/presence', { is_typing: !!isTyping });
}

// --- support, administrator side ---

export function getAdminConversations() {
  return apiRequest('GET', '/admin/support/conversations');
}

export function getAdminMessages(userId) {
  return apiRequest('GET', `/admin/support/messages/${seg(userId)}`);
}

export function sendAdminMessage(userId, content, messageType) {
  return apiRequest('POST', `/admin/support/messages/${seg(userId)}`, {
    content,
    message_type: messageType === 'internal' ? 'internal' : 'public',
  });
}

export function claimConversation(userId) {
  return apiRequest('POST', `/admin/support/conversations/${seg(userId)}/claim`);
}

export function closeConversation(userId) {
  return apiRequest('POST', `/admin/support/conversations/${seg(userId)}/close`);
}

export function getSupportAdmins() {
  return apiRequest('GET', '/admin/support/admins');
}

export function transferConversation(userId, adminEmail) {
  return apiRequest('POST', `/admin/support/conversations/${seg(userId)}/transfer`, { admin_email: adminEmail });
}

export function sendAdminPresence(userId, isTyping) {
  return apiRequest('POST', `/admin/support/conversations/${seg(userId)}/presence`, { is_typing: !!isTyping });
}

// --- AI assistant ---

export function getAiConversations() {
  return apiRequest('GET', '/ai/conversations');
}

export function sendAiMessage(model, message, conversationId) {
  const body = { model, message };
  if (conversationId !== undefined && conversationId !== null && conversationId !== '') {
    body.conversation_id = conversationId;
  }
  return apiRequest('POST', '/ai/chat', body);
}

// --- health (administrator's check: plain fetch, no authorisation) ---

export async function checkHealth(timeoutMs = 5000) {
  const { res, body } = await fetchWithTimeout(`${getApiBase()}/health`, { method: 'GET' }, timeoutMs,
    (r) => r.text());
  let version;
  try {
    const j = JSON.parse(body);
    if (j && typeof j.version === 'string') version = j.version;
  } catch {
    // a health answer need not be JSON
  }
  return { status: res.status, ok: res.status >= 200 && res.status <= 299, version };
}

// --- outside the API base ---

// The origin of the current API base (the base without its /api/v1 path).
export function apiOrigin() {
  const base = getApiBase();
  try {
    return new URL(base).origin;
  } catch {
    return base.replace(/\/api\/v1\/?$/, '');
  }
}

export function downloadUrl(fileName) {
  return `${apiOrigin()}/downloads/${seg(fileName)}`;
}

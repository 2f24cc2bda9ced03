// A backend with a memory: every endpoint of the page (the method, path and
// body keys of the tables in rest-api.mjs and admin-api.mjs, checked the same
// way) answered from one world of accounts, servers, sessions, plans,
// payments, support threads and AI conversations that the user's actions
// change for as long as the backend runs. It serves the loopback demo
// (`make run`) and the road tests, each with its own world (createWorld).
//
//   const fb = await startFakeBackend({ listeners: { api: '127.0.0.8:18788' } });
//   const world = createWorld(DEMO_WORLD);  const unregister = registerWorld(fb, world);
import { ADMIN_ENDPOINTS } from './admin-api.mjs';
import { ENDPOINTS, PIXEL_PNG, shapeProblem } from './rest-api.mjs';

const API = '/api/v1';
const DAY = 86400000;

// The demo's sign-ins (README, "Trying it: the loopback demo").
export const DEMO_ACCOUNTS = Object.freeze({
  user: Object.freeze({ email: 'demo@velmora.test', password: 'demo-user-1' }),
  admin: Object.freeze({ email: 'admin@velmora.test', password: 'demo-admin-1' }),
});

// The service's one current address: every configuration carries it and
// /servers/status reports it, so the page's address check confirms it.
const SERVICE_ADDRESS = '198.51.100.20';

const PLANS = [
  ['free', 'Free', 'Miễn phí', '免费版', 0, 0, 0, 10000, 1, 'Try the service on one device', ['gpt-4o-mini']],
  ['basic', 'Basic', 'Cơ bản', '基础版', 2900, 399, 99000, 100000, 2, 'Everyday browsing on two devices', ['gpt-4o-mini']],
  ['standard', 'Standard', 'Tiêu chuẩn', '标准版', 4900, 699, 169000, 300000, 3, 'Streaming and work for a small household', ['gpt-4o-mini', 'gpt-4o']],
  ['pro', 'Pro', 'Chuyên nghiệp', '专业版', 6900, 999, 249000, 1000000, 5, 'Fast servers and the strongest models', ['gpt-4o-mini', 'gpt-4o', 'claude-3.5-sonnet']],
  ['family', 'Family', 'Gia đình', '家庭版', 9900, 1399, 349000, 2000000, 8, 'One plan for the whole family', ['gpt-4o-mini', 'gpt-4o', 'claude-3.5-sonnet']],
].map(([id, name, nameVi, nameZh, cny, usd, vnd, tokens, devices, description, models], i) => ({
  id, name, name_vi: nameVi, name_zh: nameZh, price_cny: cny, price_cents: usd, price_vnd: vnd,
  ai_tokens_monthly: tokens, max_devices: devices, description, description_zh: description, description_vi: description,
  ai_models_allowed: JSON.stringify(models), is_active: true, sort_order: i,
}));

// The demo's world: who exists and what they have done so far. Times are
// relative to the start (`ago(days)`).
export const DEMO_WORLD = {
  serviceAddress: SERVICE_ADDRESS,
  accounts: [
    { id: 1, nickname: 'Demo User', email: DEMO_ACCOUNTS.user.email, password: DEMO_ACCOUNTS.user.password, is_admin: false,
      phone: '+84 90 123 4567', language: 'en', country: 'VN', created: 120, plan: 'standard', planDays: 23, referral_code: 'DEMO-7Q4K' },
    { id: 2, nickname: 'Ada Admin', email: DEMO_ACCOUNTS.admin.email, password: DEMO_ACCOUNTS.admin.password, is_admin: true,
      phone: '+44 20 7946 0000', language: 'en', country: 'GB', created: 400, plan: 'pro', planDays: 300, referral_code: 'ADA-0001' },
    { id: 3, nickname: 'Minh Tran', email: 'minh@example.test', password: 'x', language: 'vi', country: 'VN', created: 60, plan: 'basic', planDays: 9, referredBy: 1 },
    { id: 4, nickname: 'Li Wei', email: 'li.wei@example.test', password: 'x', language: 'zh-CN', country: 'CN', created: 45, plan: 'pro', planDays: 40 },
    { id: 5, nickname: 'Sofia Rossi', email: 'sofia@example.test', password: 'x', language: 'en', country: 'IT', created: 30, referredBy: 1 },
    { id: 6, nickname: 'Kenji Sato', email: 'kenji@example.test', password: 'x', language: 'ja', country: 'JP', created: 21, plan: 'family', planDays: -3 },
    { id: 7, nickname: 'Ole Berg', email: 'ole@example.test', password: 'x', language: 'en', country: 'NO', created: 12, status: 'inactive' },
    { id: 8, nickname: 'Ben Support', email: 'ben@velmora.test', password: 'x', is_admin: true, language: 'en', country: 'DE', created: 300 },
  ],
  servers: [
    { id: 101, name: 'Tokyo - JP 1', country: 'JP', city: 'Tokyo', protocol: 'vless_reality', capacity: 200, current_load: 46, latency_ms: 48 },
    { id: 102, name: 'Singapore - SG 1', country: 'SG', city: 'Singapore', protocol: 'hysteria2', capacity: 200, current_load: 88, latency_ms: 61 },
    { id: 103, name: 'Frankfurt - DE 1', country: 'DE', city: 'Frankfurt', protocol: 'wireguard', capacity: 150, current_load: 27, latency_ms: 142 },
    { id: 104, name: 'Hong Kong - HK 1', country: 'HK', city: 'Hong Kong', protocol: 'openvpn', capacity: 100, current_load: 35, latency_ms: 33 },
    { id: 105, name: 'Tokyo - JP 2', country: 'JP', city: 'Osaka', protocol: 'vless_reality', capacity: 200, current_load: 120, latency_ms: 55 },
    { id: 106, name: 'Los Angeles - US 1', country: 'US', city: 'Los Angeles', protocol: 'hysteria2', capacity: 300, current_load: 150, latency_ms: 168 },
    { id: 107, name: 'Amsterdam - NL 1', country: 'NL', city: 'Amsterdam', protocol: 'openvpn', capacity: 100, current_load: 12, latency_ms: 151, status: 'offline' },
  ],
  // Sessions of other accounts that are up when the backend starts.
  liveSessions: [
    { account: 3, server: 101, protocol: 'vless_reality', client_ip: '203.0.113.41', minutesAgo: 52 },
    { account: 4, server: 104, protocol: 'openvpn', client_ip: '203.0.113.77', minutesAgo: 8 },
  ],
  payments: [
    { account: 1, plan: 'standard', method: 'vietqr', currency: 'VND', amount: 169000, status: 'completed', daysAgo: 7 },
    { account: 1, plan: 'basic', method: 'bank_transfer', currency: 'USD', amount: 399, status: 'rejected', daysAgo: 40, reason: 'The receipt shows another amount' },
    { account: 1, plan: 'basic', method: 'alipay', currency: 'CNY', amount: 2900, status: 'completed', daysAgo: 38 },
    { account: 4, plan: 'pro', method: 'wechat', currency: 'CNY', amount: 6900, status: 'completed', daysAgo: 5 },
    { account: 3, plan: 'basic', method: 'vietqr', currency: 'VND', amount: 99000, status: 'completed', daysAgo: 21 },
    { account: 6, plan: 'family', method: 'bank_transfer', currency: 'USD', amount: 1399, status: 'completed', daysAgo: 33 },
    { account: 3, plan: 'standard', method: 'vietqr', currency: 'VND', amount: 169000, status: 'pending', daysAgo: 0.05, receipt: true, note: 'Renewal, paid from Vietcombank' },
  ],
  support: [
    { account: 1, claimedBy: 8, messages: [
      ['user', 'Hi! Which server is best for video calls from Hanoi?', 2.1],
      ['admin', 'Hello! Hong Kong - HK 1 has the lowest latency from Vietnam; in the Open mode it also keeps calls steady.', 2.09, 8],
      ['user', 'Thanks, that works well.', 2.0],
    ] },
    { account: 3, messages: [
      ['user', 'Xin chào, tôi đã chuyển khoản để gia hạn gói Standard.', 0.05, null, 'Hello, I have made a transfer to renew the Standard plan.'],
      ['user', '', 0.049, null, null, true],
    ] },
    { account: 5, claimedBy: 2, closed: true, messages: [
      ['user', 'How do I invite a friend?', 9],
      ['admin', 'Share your referral code from Settings: you both get 7 days when they subscribe.', 8.9, 2],
    ] },
  ],
  ai: [
    { account: 1, title: 'Streaming while travelling', turns: [
      ['user', 'Which mode should I use for streaming abroad?'],
      ['assistant', 'Use the TUN-Virtual mode with a nearby VLESS + Reality server: every app goes through the tunnel and the latency stays low.'],
    ] },
  ],
};

// --- the world ---

const ago = (days) => new Date(Date.now() - days * DAY).toISOString();

export function createWorld(spec = DEMO_WORLD) {
  const plans = structuredClone(spec.plans || PLANS);
  const planById = (id) => plans.find((p) => String(p.id) === String(id));
  const w = {
    address: spec.serviceAddress || SERVICE_ADDRESS,
    publicAddress: spec.publicAddress || '203.0.113.10',
    plans,
    planById,
    accounts: [],
    servers: [],
    sessions: [],
    payments: [],
    subscriptions: [],
    threads: new Map(), // account id -> { messages, status, assignedTo, lastRead, presence }
    conversations: new Map(), // account id -> AI conversations
    uploads: new Map(),
    seq: 1000,
    // The assistant's tokens this month: the seeded accounts' use so far, and the world's.
    aiTokens: spec.aiTokens ?? 2480000,
    configs: spec.configs || {},
    // Session ids: the prefix and a count of the sessions started here.
    sessionId: (() => { let n = 0; return () => `${spec.sessionPrefix || 's-'}${++n}`; })(),
  };
  const next = () => ++w.seq;
  for (const a of spec.accounts || []) {
    w.accounts.push({
      id: a.id, nickname: a.nickname, email: a.email, password: a.password, is_admin: !!a.is_admin,
      phone: a.phone || '', language: a.language || 'en', country: a.country || '', status: a.status || 'active',
      created_at: ago(a.created ?? 30), referral_code: a.referral_code || `REF-${a.id}`, referredBy: a.referredBy,
      token: a.token || `demo-${a.id}-${Math.random().toString(36).slice(2, 10)}`,
    });
    if (a.plan) {
      w.subscriptions.push({ id: next(), account: a.id, plan_id: a.plan, status: a.planDays > 0 ? 'active' : 'expired',
        started_at: ago(30 - a.planDays), expires_at: ago(-a.planDays) });
    }
  }
  for (const s of spec.servers || []) {
    w.servers.push({ status: 'online', ip_address: w.address, ...s });
  }
  for (const s of spec.liveSessions || []) {
    w.sessions.push({ id: w.sessionId(), account: s.account, server: s.server, protocol: s.protocol,
      client_ip: s.client_ip, connected_at: ago(s.minutesAgo / 1440), ended_at: null, up: 0, down: 0 });
  }
  for (const p of spec.payments || []) addPayment(w, p);
  for (const t of spec.support || []) {
    const thread = threadOf(w, t.account);
    thread.status = t.closed ? 'closed' : t.claimedBy ? 'open' : 'unassigned';
    thread.assignedTo = t.claimedBy || null;
    for (const [who, content, days, adminId, translated, receipt] of t.messages) {
      const m = message(w, who === 'user' ? 'user_to_admin' : 'admin_to_user', content, ago(days), adminId);
      if (translated) m.translated_text = translated;
      if (receipt) {
        const pay = w.payments.find((p) => p.account === t.account && p.status === 'pending');
        m.attachment_url = '/uploads/receipt-demo.png';
        if (pay) m.ocr_result = JSON.stringify({ amount: pay.amount, bank_name: 'Vietcombank', reference_code: pay.reference_code });
      }
      thread.messages.push(m);
    }
    thread.lastRead = thread.messages.length;
    thread.adminRead = thread.status === 'unassigned' ? 0 : thread.messages.length;
  }
  for (const c of spec.ai || []) {
    const list = aiOf(w, c.account);
    list.push({ id: `c-${next()}`, title: c.title, turns: c.turns.map(([role, text]) => ({ role, text })) });
  }
  return w;
}

function addPayment(w, p) {
  const id = `pay-${++w.seq}`;
  const plan = w.planById(p.plan);
  const pay = {
    id, account: p.account, plan_id: p.plan, plan_name: plan?.name || String(p.plan), payment_method: p.method,
    currency: p.currency, amount: p.amount, status: p.status || 'pending', created_at: p.created_at || ago(p.daysAgo ?? 0),
    reference_code: p.reference_code || `PAY-${id.slice(4)}${String(p.account).padStart(2, '0')}`,
    note: p.note || '', receipt_url: p.receipt_url ?? (p.receipt ? '/uploads/receipt-demo.png' : ''),
    reject_reason: p.reason || '',
  };
  w.payments.push(pay);
  return pay;
}

function threadOf(w, accountId) {
  if (!w.threads.has(accountId)) {
    w.threads.set(accountId, { messages: [], status: 'unassigned', assignedTo: null, lastRead: 0, adminRead: 0, typing: {} });
  }
  return w.threads.get(accountId);
}

function aiOf(w, accountId) {
  if (!w.conversations.has(accountId)) w.conversations.set(accountId, []);
  return w.conversations.get(accountId);
}

function message(w, direction, content, createdAt, adminId) {
  const m = { id: ++w.seq, direction, content, created_at: createdAt, message_type: 'public', language_code: 'en' };
  const admin = adminId && w.accounts.find((a) => a.id === adminId);
  if (admin) {
    m.admin = { nickname: admin.nickname, email: admin.email };
    m.admin_id = admin.id;
  }
  return m;
}

// --- records as the page reads them ---

const publicUser = (a) => ({ id: a.id, nickname: a.nickname, email: a.email, is_admin: a.is_admin });
const flagOf = (cc) => String.fromCodePoint(...[...cc.toUpperCase()].map((c) => 0x1f1a5 + c.charCodeAt(0)));

function currentSubscription(w, accountId) {
  const now = Date.now();
  return w.subscriptions.filter((s) => s.account === accountId && s.status === 'active' && Date.parse(s.expires_at) > now)
    .sort((a, b) => Date.parse(b.expires_at) - Date.parse(a.expires_at))[0];
}

function subscriptionRecord(w, s) {
  const plan = w.planById(s.plan_id);
  return { id: s.id, status: s.status, plan_id: s.plan_id, plan, plan_name: plan?.name, current_period_end: s.expires_at,
    end_date: s.expires_at, expires_at: s.expires_at, created_at: s.started_at };
}

function serverRecord(s) {
  const { id, name, country, city, status, protocol, capacity, current_load, ip_address, latency_ms } = s;
  return { id, name, country, city, status, protocol, capacity, current_load, ip_address, latency_ms };
}

function managedServer(s) {
  return { id: s.id, name: s.name, ip_address: s.ip_address, country: s.country, city: s.city, status: s.status,
    protocols: s.protocols || [s.protocol], flag: flagOf(s.country || 'UN'),
    load: s.capacity > 0 ? Math.round((s.current_load / s.capacity) * 100) : 0 };
}

function paymentRecord(w, p) {
  const a = w.accounts.find((x) => x.id === p.account);
  return {
    id: p.id, user_id: p.account, user: a ? { id: a.id, nickname: a.nickname, email: a.email } : undefined,
    amount_cents: p.amount, amount: p.currency === 'VND' ? p.amount : p.amount / 100, currency: p.currency,
    payment_method: p.payment_method, status: p.status, created_at: p.created_at, reference_code: p.reference_code,
    metadata: { plan_name: p.plan_name, note: p.note, receipt_url: p.receipt_url },
  };
}

// A configuration the page accepts for each kind of server (the road's
// world may give its own per server id).
function serverConfig(w, s, account) {
  const own = w.configs[s.id];
  if (own) return own;
  const uuid = `8f1c${String(account.id).padStart(4, '0')}-5e2a-4c11-9d3b-${String(s.id).padStart(12, '0')}`;
  const log = { level: 'warn' };
  const experimental = { clash_api: { external_controller: '127.0.0.1:9090' } };
  const inbounds = [{ type: 'mixed', tag: 'mixed-in', listen: '127.0.0.1', listen_port: 10801 }];
  if (s.protocol === 'openvpn') {
    return { text: `client\ndev tun\nproto udp\nremote ${s.ip_address} 1194\nresolv-retry infinite\nnobind\n`
      + 'persist-key\npersist-tun\nauth-user-pass\ncipher AES-256-GCM\nverb 3\n', type: 'application/x-openvpn-profile' };
  }
  if (s.protocol === 'wireguard') {
    return { json: { protocol: 'wireguard', user_uuid: uuid, config: { log, experimental, inbounds,
      endpoints: [{ type: 'wireguard', tag: 'wg-ep', address: ['10.66.0.2/32'], private_key: 'demo-private-key',
        peers: [{ address: s.ip_address, port: 51820, public_key: 'demo-peer-public-key', allowed_ips: ['0.0.0.0/0'] }] }],
      outbounds: [{ type: 'direct', tag: 'direct', server: '' }] } } };
  }
  const outbound = s.protocol === 'hysteria2'
    ? { type: 'hysteria2', tag: 'proxy', server: s.ip_address, server_port: 443, password: uuid, tls: { enabled: true, server_name: 'cdn.example.test' } }
    : { type: 'vless', tag: 'proxy', server: s.ip_address, server_port: 443, uuid, flow: 'xtls-rprx-vision',
      tls: { enabled: true, server_name: 'www.example.test', reality: { enabled: true, public_key: 'demo-reality-key', short_id: 'a1b2' } } };
  return { json: { protocol: s.protocol, user_uuid: uuid, config: { log, experimental, inbounds, outbounds: [outbound, { type: 'direct', tag: 'direct' }] } } };
}

const AI_ANSWERS = [
  [/speed|slow|fast|latency/i, 'For speed pick the server with the lowest latency on the Servers page (the Ping Test measures them again). Hysteria2 servers cope best with lossy mobile networks.'],
  [/stream|video|netflix|youtube/i, 'For streaming use the Global routing mode, so the whole video goes through the tunnel, and a server close to the country of the service.'],
  [/plan|price|pay|subscri/i, 'Plans are on the Marketplace page. You pay by bank transfer or QR code and upload the receipt; an administrator confirms it, usually within minutes.'],
  [/mode|tun|proxy|wireguard|open/i, 'Proxy mode covers the apps that follow the desktop\'s proxy settings; TUN-Virtual covers every app; WireGuard and Open need the Global routing mode.'],
];

function aiAnswer(text) {
  const hit = AI_ANSWERS.find(([re]) => re.test(text));
  return hit ? hit[1] : `You asked: "${text.slice(0, 120)}". In this demo I answer questions about servers, modes, speed, streaming and plans.`;
}

// --- the routes ---

function handlers(w) {
  const h = {};
  const me = (e) => {
    const token = /^Bearer (.+)$/.exec(e.headers.authorization || '')?.[1];
    return w.accounts.find((a) => a.token === token && a.status !== 'deleted');
  };
  const signedOut = (ctx) => ctx.envelope(null, { code: 401, message: 'Please sign in again', status: 401 });
  const forbidden = (ctx) => ctx.envelope(null, { code: 403, message: 'Administrators only', status: 403 });
  // A handler of a signed-in account (or an administrator's).
  const user = (fn) => (e, ctx, m) => { const a = me(e); return a ? fn(a, e, ctx, m) : signedOut(ctx); };
  const admin = (fn) => (e, ctx, m) => { const a = me(e); if (!a) return signedOut(ctx); return a.is_admin ? fn(a, e, ctx, m) : forbidden(ctx); };
  const ok = (ctx, data = null, message = 'success') => ctx.envelope(data, { message });
  const fail = (ctx, message, code = 400) => ctx.envelope(null, { code, message, status: code });
  const account = (id) => w.accounts.find((a) => String(a.id) === String(id) && a.status !== 'deleted');
  const liveAccounts = () => w.accounts.filter((a) => a.status !== 'deleted');

  // Accounts
  h['POST /auth/login'] = (e, ctx) => {
    const a = w.accounts.find((x) => x.email.toLowerCase() === String(e.json?.email || '').toLowerCase() && x.status !== 'deleted');
    if (!a || a.password !== e.json?.password) return fail(ctx, 'Invalid email or password', 401);
    if (a.status === 'inactive' || a.status === 'disabled') return fail(ctx, 'This account is disabled', 403);
    return ok(ctx, { access_token: a.token, user: publicUser(a) });
  };
  h['POST /auth/register'] = (e, ctx) => {
    const { nickname, email, password, language, phone } = e.json;
    if (w.accounts.some((a) => a.email.toLowerCase() === String(email).toLowerCase() && a.status !== 'deleted')) {
      return fail(ctx, 'Email already registered', 409);
    }
    const a = { id: Math.max(...w.accounts.map((x) => x.id)) + 1, nickname, email, password, is_admin: false, phone: phone || '',
      language, country: '', status: 'active', created_at: new Date().toISOString(), referral_code: `REF-${w.seq + 1}`,
      token: `demo-${++w.seq}-${Math.random().toString(36).slice(2, 10)}` };
    w.accounts.push(a);
    return ok(ctx, { access_token: a.token, user: publicUser(a) });
  };
  h['PUT /users/me'] = user((a, e, ctx) => {
    const b = e.json;
    if (b.new_password !== undefined) {
      if (b.current_password !== a.password) return fail(ctx, 'The current password is wrong');
      if (String(b.new_password).length < 6) return fail(ctx, 'The new password needs at least 6 characters');
    }
    if (b.email !== undefined && liveAccounts().some((x) => x !== a && x.email === b.email)) return fail(ctx, 'Email already registered', 409);
    if (b.nickname !== undefined) a.nickname = String(b.nickname);
    if (b.email !== undefined) a.email = String(b.email);
    if (b.new_password !== undefined) a.password = String(b.new_password);
    return ok(ctx, { user: publicUser(a) }, 'Profile updated');
  });
  h['GET /users/me/referrals'] = user((a, _e, ctx) => {
    const referred = liveAccounts().filter((x) => x.referredBy === a.id);
    const withSub = referred.filter((x) => currentSubscription(w, x.id));
    return ok(ctx, { referral_code: a.referral_code, total_referred: referred.length, active_subs: withSub.length,
      reward_days: withSub.length * 7,
      referred_users: referred.map((x) => ({ nickname: x.nickname, has_subscription: !!currentSubscription(w, x.id), created_at: x.created_at.slice(0, 10) })) });
  });

  // Servers and sessions
  const offered = () => w.servers.filter((s) => !s.deleted).map(serverRecord);
  h['GET /vpn/servers'] = user((_a, _e, ctx) => ok(ctx, { servers: offered() }));
  h['GET /vpn/servers/recommended'] = user((_a, e, ctx) => {
    // Without a protocol the page is in a mode of the proxy core's own protocols.
    const wanted = e.query.protocol ? [e.query.protocol] : ['vless_reality', 'hysteria2'];
    const list = offered().filter((s) => s.status === 'online' && wanted.includes(s.protocol))
      .sort((x, y) => x.current_load / x.capacity - y.current_load / y.capacity);
    return ok(ctx, { servers: list });
  });
  h['POST /vpn/connect'] = user((a, e, ctx) => {
    const s = w.servers.find((x) => String(x.id) === String(e.json.server_id) && !x.deleted);
    if (!s) return fail(ctx, 'No such server', 404);
    if (s.status !== 'online') return fail(ctx, 'This server is offline');
    const session = { id: w.sessionId(), account: a.id, server: s.id, protocol: e.json.protocol, device_id: e.json.device_id,
      client_ip: w.publicAddress, connected_at: new Date().toISOString(), ended_at: null, up: 0, down: 0 };
    w.sessions.push(session);
    s.current_load += 1;
    return ok(ctx, { session_id: session.id });
  });
  h['POST /vpn/disconnect'] = user((a, e, ctx) => {
    const session = w.sessions.find((x) => x.id === e.json.session_id && x.account === a.id);
    if (!session) return fail(ctx, 'No such session', 404);
    if (!session.ended_at) {
      session.ended_at = new Date().toISOString();
      session.up = e.json.bytes_uploaded;
      session.down = e.json.bytes_downloaded;
      const s = w.servers.find((x) => x.id === session.server);
      if (s) s.current_load = Math.max(0, s.current_load - 1);
    }
    return ok(ctx);
  });

  // Subscriptions, plans and payments
  h['GET /subscriptions/current'] = user((a, _e, ctx) => {
    const s = currentSubscription(w, a.id);
    return ok(ctx, { subscription: s ? subscriptionRecord(w, s) : null });
  });
  h['GET /plans'] = (_e, ctx) => ok(ctx, { plans: w.plans, exchange_rates: { base: 'USD', rates: { VND: 25850, CNY: 7.25 } } });
  h['GET /payment/methods'] = (_e, ctx) => ok(ctx, { methods: ['vietqr', 'bank_transfer', 'wechat', 'alipay'].map((provider) => ({ provider, enabled: true })) });
  h['GET /payment/history'] = user((a, _e, ctx) => ok(ctx, {
    payments: w.payments.filter((p) => p.account === a.id).sort((x, y) => Date.parse(y.created_at) - Date.parse(x.created_at))
      .map((p) => paymentRecord(w, p)),
  }));
  h['POST /payment/create'] = user((a, e, ctx) => {
    const b = e.json;
    const plan = w.planById(b.plan_id);
    if (!plan) return fail(ctx, 'No such plan', 404);
    if (!Number.isInteger(b.amount_cents) || b.amount_cents <= 0) return fail(ctx, 'The amount must be above 0');
    if (!['CNY', 'VND', 'USD'].includes(b.currency)) return fail(ctx, 'Unknown currency');
    const [ref, ...rest] = String(b.note).split(' | ');
    const pay = addPayment(w, { account: a.id, plan: plan.id, method: b.payment_method, currency: b.currency, amount: b.amount_cents,
      status: 'pending', created_at: new Date().toISOString(), note: b.note, receipt_url: b.receipt_url,
      reference_code: rest.length || /^[A-Z0-9-]{4,}$/i.test(ref) ? ref : undefined });
    return ok(ctx, { payment_id: pay.id });
  });
  h['GET /payment/([^/]+)/status'] = user((a, _e, ctx, m) => {
    const pay = w.payments.find((p) => p.id === decodeURIComponent(m[1]) && p.account === a.id);
    if (!pay) return fail(ctx, 'No such payment', 404);
    return ok(ctx, { status: pay.status, auto_verified: false, reject_reason: pay.reject_reason });
  });

  // Support, user side
  const userMessages = (thread) => thread.messages.filter((m) => m.message_type !== 'internal');
  h['GET /support/messages'] = user((a, _e, ctx) => {
    const thread = threadOf(w, a.id);
    thread.lastRead = thread.messages.length;
    return ok(ctx, { messages: userMessages(thread) });
  });
  h['POST /support/messages'] = user((a, e, ctx) => {
    const content = String(e.json.content ?? '');
    if (!content.trim() && !e.json.attachment_url) return fail(ctx, 'An empty message');
    const thread = threadOf(w, a.id);
    const m = message(w, 'user_to_admin', content, new Date().toISOString());
    if (e.json.attachment_url) m.attachment_url = e.json.attachment_url;
    m.language_code = a.language;
    thread.messages.push(m);
    thread.lastRead = thread.messages.length;
    if (thread.status === 'closed') { thread.status = 'unassigned'; thread.assignedTo = null; }
    return ok(ctx, m);
  });
  h['GET /support/unread'] = user((a, _e, ctx) => {
    const thread = threadOf(w, a.id);
    const unread = userMessages({ messages: thread.messages.slice(thread.lastRead) }).filter((m) => m.direction !== 'user_to_admin').length;
    return ok(ctx, { unread_count: unread });
  });
  h['POST /support/presence'] = user((a, e, ctx) => {
    const thread = threadOf(w, a.id);
    thread.typing.user = e.json.is_typing ? Date.now() : 0;
    const admins = Object.entries(thread.typing).filter(([k]) => k !== 'user').map(([id, at]) => {
      const x = account(id);
      return { nickname: x?.nickname, is_typing: Date.now() - at < 6000 };
    });
    return ok(ctx, { active_admins: admins });
  });

  // Support, administrator side
  const thread = (m) => {
    const a = account(decodeURIComponent(m[1]));
    return a ? [a, threadOf(w, a.id)] : [];
  };
  h['GET /admin/support/conversations'] = admin((_me, _e, ctx) => {
    const list = [...w.threads.entries()].filter(([, t]) => t.messages.length).map(([id, t]) => {
      const a = account(id);
      const agent = t.assignedTo && account(t.assignedTo);
      const last = t.messages[t.messages.length - 1];
      return {
        user_id: id, user_email: a?.email, user_nickname: a?.nickname, support_status: t.status,
        support_assigned_admin_id: t.assignedTo, admin_nickname: agent?.nickname || '', admin_email: agent?.email || '',
        unread_count: t.messages.slice(t.adminRead).filter((x) => x.direction === 'user_to_admin').length,
        last_at: last.created_at, last_message: last.content || (last.attachment_url ? '📎' : ''),
        active_admins: Object.entries(t.typing).filter(([k]) => k !== 'user').map(([k, at]) => ({
          nickname: account(k)?.nickname, email: account(k)?.email, is_typing: Date.now() - at < 6000 })),
      };
    }).sort((x, y) => Date.parse(y.last_at) - Date.parse(x.last_at));
    return ok(ctx, { conversations: list });
  });
  h['GET /admin/support/messages/([^/]+)'] = admin((_me, _e, ctx, m) => {
    const [a, t] = thread(m);
    if (!a) return fail(ctx, 'No such user', 404);
    t.adminRead = t.messages.length;
    return ok(ctx, { messages: t.messages.map((x) => ({ ...x, language_code: x.language_code || a.language })) });
  });
  h['POST /admin/support/messages/([^/]+)'] = admin((me_, e, ctx, m) => {
    const [a, t] = thread(m);
    if (!a) return fail(ctx, 'No such user', 404);
    if (!String(e.json.content ?? '').trim()) return fail(ctx, 'An empty message');
    const msg = message(w, 'admin_to_user', String(e.json.content), new Date().toISOString(), me_.id);
    msg.message_type = e.json.message_type === 'internal' ? 'internal' : 'public';
    msg.language_code = a.language;
    t.messages.push(msg);
    t.adminRead = t.messages.length;
    if (t.status === 'unassigned' || t.status === 'closed') { t.status = 'open'; t.assignedTo = me_.id; }
    return ok(ctx, msg);
  });
  h['POST /admin/support/conversations/([^/]+)/claim'] = admin((me_, _e, ctx, m) => {
    const [a, t] = thread(m);
    if (!a) return fail(ctx, 'No such user', 404);
    t.status = 'open';
    t.assignedTo = me_.id;
    return ok(ctx, null, 'Conversation claimed');
  });
  h['POST /admin/support/conversations/([^/]+)/close'] = admin((_me, _e, ctx, m) => {
    const [a, t] = thread(m);
    if (!a) return fail(ctx, 'No such user', 404);
    t.status = 'closed';
    return ok(ctx, null, 'Conversation closed');
  });
  h['GET /admin/support/admins'] = admin((_me, _e, ctx) => ok(ctx, {
    admins: liveAccounts().filter((a) => a.is_admin).map((a) => ({ id: a.id, email: a.email, nickname: a.nickname })),
  }));
  h['POST /admin/support/conversations/([^/]+)/transfer'] = admin((_me, e, ctx, m) => {
    const [a, t] = thread(m);
    const to = liveAccounts().find((x) => x.is_admin && x.email === e.json.admin_email);
    if (!a || !to) return fail(ctx, 'No such user or agent', 404);
    t.status = 'open';
    t.assignedTo = to.id;
    return ok(ctx, null, `Transferred to ${to.nickname}`);
  });
  h['POST /admin/support/conversations/([^/]+)/presence'] = admin((me_, e, ctx, m) => {
    const [a, t] = thread(m);
    if (!a) return fail(ctx, 'No such user', 404);
    t.typing[me_.id] = e.json.is_typing ? Date.now() : 1;
    const presences = [{ role: 'user', is_typing: Date.now() - (t.typing.user || 0) < 6000, nickname: a.nickname, email: a.email }];
    for (const [k, at] of Object.entries(t.typing)) {
      if (k === 'user' || String(k) === String(me_.id)) continue;
      const x = account(k);
      presences.push({ role: 'admin', is_typing: Date.now() - at < 6000, nickname: x?.nickname, email: x?.email });
    }
    return ok(ctx, { active_presences: presences });
  });

  // AI assistant
  h['GET /ai/conversations'] = user((a, _e, ctx) => ok(ctx, {
    conversations: aiOf(w, a.id).map((c) => ({ id: c.id, title: c.title, messages: c.turns.length })),
  }));
  h['POST /ai/chat'] = user((a, e, ctx) => {
    const list = aiOf(w, a.id);
    const text = String(e.json.message);
    let c = e.json.conversation_id !== undefined && list.find((x) => x.id === e.json.conversation_id);
    if (!c) {
      c = { id: `c-${++w.seq}`, title: text.slice(0, 40), turns: [] };
      list.unshift(c);
    }
    const answer = aiAnswer(text);
    c.turns.push({ role: 'user', text }, { role: 'assistant', text: answer });
    const tokens = Math.ceil((text.length + answer.length) / 4);
    w.aiTokens += tokens;
    return ok(ctx, { message: answer, conversation_id: c.id, model: e.json.model, tokens_used: tokens });
  });

  // Administration: dashboard
  h['GET /admin/stats'] = admin((_me, _e, ctx) => {
    const month = new Date().toISOString().slice(0, 7);
    const revenue = w.payments.filter((p) => p.status === 'completed' && p.created_at.startsWith(month))
      .reduce((sum, p) => sum + usdCents(p), 0);
    return ok(ctx, {
      users: liveAccounts().length,
      active_subscribers: new Set(w.subscriptions.filter((s) => currentSubscription(w, s.account)).map((s) => s.account)).size,
      online_servers: w.servers.filter((s) => !s.deleted && s.status === 'online').length,
      active_connections: w.sessions.filter((s) => !s.ended_at).length,
      monthly_revenue: revenue, monthly_tokens: w.aiTokens, token_limit: 10000000,
    });
  });
  // Figures of the world itself: the revenue of its completed payments, its
  // accounts as they grew.
  h['GET /admin/analytics'] = admin((_me, _e, ctx) => {
    const days = [...Array(30)].map((_, i) => new Date(Date.now() - (29 - i) * DAY).toISOString().slice(0, 10));
    const end = (date) => Date.parse(`${date}T23:59:59.999Z`);
    return ok(ctx, {
      daily_revenue: days.map((date) => ({ date, amount: w.payments
        .filter((p) => p.status === 'completed' && p.created_at.startsWith(date)).reduce((sum, p) => sum + usdCents(p), 0) })),
      daily_users: days.map((date) => ({ date, count: liveAccounts().filter((a) => Date.parse(a.created_at) <= end(date)).length })),
    });
  });
  h['GET /admin/email-providers'] = admin((_me, _e, ctx) => ok(ctx, [
    { name: 'gmail', user: 'noreply@velmora.test', enabled: true, daily_limit: 500, sent_today: 137, remaining: 363 },
    { name: 'smtp', user: 'mailer@velmora.test', enabled: true, daily_limit: 2000, sent_today: 412, remaining: 1588 },
    { name: 'backup', enabled: false, daily_limit: 0, sent_today: 0, remaining: 0 },
  ]));

  // Administration: users
  const managed = (a) => {
    const subs = w.subscriptions.filter((s) => s.account === a.id).sort((x, y) => Date.parse(y.expires_at) - Date.parse(x.expires_at));
    return { id: a.id, nickname: a.nickname, email: a.email, phone: a.phone, language: a.language, country: a.country,
      status: a.status, is_admin: a.is_admin, created_at: a.created_at,
      subscriptions: subs.filter((s) => s.status === 'active').map((s) => ({ ...subscriptionRecord(w, s) })) };
  };
  h['GET /admin/users'] = admin((_me, e, ctx) => {
    const q = String(e.query.search || '').toLowerCase();
    const size = Math.max(1, Number(e.query.page_size) || 15);
    const page = Math.max(1, Number(e.query.page) || 1);
    const all = liveAccounts().filter((a) => !q || a.nickname.toLowerCase().includes(q) || a.email.toLowerCase().includes(q));
    return ok(ctx, { users: all.slice((page - 1) * size, page * size).map(managed), total: all.length, page, page_size: size });
  });
  h['POST /admin/users'] = admin((_me, e, ctx) => {
    const { nickname, email, password } = e.json;
    if (!email || !password) return fail(ctx, 'E-mail and password are needed');
    if (liveAccounts().some((a) => a.email === email)) return fail(ctx, 'Email already registered', 409);
    const a = { id: Math.max(...w.accounts.map((x) => x.id)) + 1, nickname: nickname || email.split('@')[0], email, password,
      is_admin: false, phone: '', language: 'en', country: '', status: 'active', created_at: new Date().toISOString(),
      referral_code: `REF-${++w.seq}`, token: `demo-${w.seq}-${Math.random().toString(36).slice(2, 10)}` };
    w.accounts.push(a);
    return ok(ctx, managed(a), 'User created');
  });
  h['PUT /admin/users/([^/]+)'] = admin((_me, e, ctx, m) => {
    const a = account(decodeURIComponent(m[1]));
    if (!a) return fail(ctx, 'No such user', 404);
    for (const k of ['nickname', 'email', 'phone', 'language', 'country']) if (e.json[k] !== undefined) a[k] = String(e.json[k]);
    return ok(ctx, managed(a), 'User updated');
  });
  h['DELETE /admin/users/([^/]+)'] = admin((me_, _e, ctx, m) => {
    const a = account(decodeURIComponent(m[1]));
    if (!a) return fail(ctx, 'No such user', 404);
    if (a.id === me_.id) return fail(ctx, 'You cannot delete your own account');
    a.status = 'deleted';
    a.token = null;
    return ok(ctx, null, 'User deleted');
  });
  h['PUT /admin/users/([^/]+)/status'] = admin((me_, _e, ctx, m) => {
    const a = account(decodeURIComponent(m[1]));
    if (!a) return fail(ctx, 'No such user', 404);
    if (a.id === me_.id) return fail(ctx, 'You cannot disable your own account');
    a.status = a.status === 'active' ? 'inactive' : 'active';
    return ok(ctx, managed(a), a.status === 'active' ? 'User enabled' : 'User disabled');
  });
  h['PUT /admin/users/([^/]+)/admin'] = admin((me_, _e, ctx, m) => {
    const a = account(decodeURIComponent(m[1]));
    if (!a) return fail(ctx, 'No such user', 404);
    if (a.id === me_.id) return fail(ctx, 'You cannot change your own role');
    a.is_admin = !a.is_admin;
    return ok(ctx, managed(a), a.is_admin ? 'Now an administrator' : 'No longer an administrator');
  });
  h['PUT /admin/users/([^/]+)/password'] = admin((_me, e, ctx, m) => {
    const a = account(decodeURIComponent(m[1]));
    if (!a) return fail(ctx, 'No such user', 404);
    if (String(e.json.password).length < 6) return fail(ctx, 'The password needs at least 6 characters');
    a.password = String(e.json.password);
    return ok(ctx, null, 'Password reset');
  });

  // Administration: servers, sessions, subscriptions
  h['GET /admin/servers'] = admin((_me, _e, ctx) => ok(ctx, { servers: w.servers.filter((s) => !s.deleted).map(managedServer) }));
  h['POST /admin/servers'] = admin((_me, e, ctx) => {
    const b = e.json;
    if (!b.name || !b.ip_address) return fail(ctx, 'A name and an address are needed');
    const protocols = Array.isArray(b.protocols) && b.protocols.length ? b.protocols : ['vless_reality'];
    const s = { id: Math.max(...w.servers.map((x) => x.id)) + 1, name: b.name, country: b.country || 'UN', city: b.city || '',
      protocol: protocols[0], protocols, status: b.status || 'online', capacity: 100, current_load: 0, ip_address: b.ip_address, latency_ms: 0 };
    w.servers.push(s);
    return ok(ctx, managedServer(s), 'Server added');
  });
  h['PUT /admin/servers/([^/]+)/status'] = admin((_me, e, ctx, m) => {
    const s = w.servers.find((x) => String(x.id) === decodeURIComponent(m[1]) && !x.deleted);
    if (!s) return fail(ctx, 'No such server', 404);
    if (!['online', 'offline'].includes(e.json.status)) return fail(ctx, 'Unknown status');
    s.status = e.json.status;
    return ok(ctx, managedServer(s), `Server ${s.status}`);
  });
  h['DELETE /admin/servers/([^/]+)'] = admin((_me, _e, ctx, m) => {
    const s = w.servers.find((x) => String(x.id) === decodeURIComponent(m[1]) && !x.deleted);
    if (!s) return fail(ctx, 'No such server', 404);
    s.deleted = true;
    return ok(ctx, null, 'Server deleted');
  });
  h['GET /admin/sessions'] = admin((_me, _e, ctx) => ok(ctx, w.sessions.filter((s) => !s.ended_at).map((s) => {
    const a = account(s.account);
    const srv = w.servers.find((x) => x.id === s.server);
    return { id: s.id, user: a ? { nickname: a.nickname, email: a.email } : {}, server: { name: srv?.name || '?' },
      protocol: s.protocol, connected_at: s.connected_at, client_ip: s.client_ip };
  })));
  h['GET /admin/subscriptions'] = admin((_me, _e, ctx) => ok(ctx, w.subscriptions.filter((s) => account(s.account))
    .sort((x, y) => Date.parse(y.expires_at) - Date.parse(x.expires_at)).map((s) => {
      const a = account(s.account);
      return { ...subscriptionRecord(w, s), status: Date.parse(s.expires_at) > Date.now() ? s.status : 'expired',
        user: { nickname: a.nickname, email: a.email } };
    })));
  h['DELETE /admin/subscriptions/([^/]+)'] = admin((_me, _e, ctx, m) => {
    const s = w.subscriptions.find((x) => String(x.id) === decodeURIComponent(m[1]));
    if (!s) return fail(ctx, 'No such subscription', 404);
    s.status = 'cancelled';
    return ok(ctx, null, 'Subscription cancelled');
  });

  // Administration: payment review
  h['GET /admin/payments/pending'] = admin((_me, e, ctx) => ok(ctx, {
    payments: w.payments.filter((p) => p.status === (e.query.status || 'pending')).map((p) => paymentRecord(w, p)),
  }));
  h['POST /admin/payments/([^/]+)/approve'] = admin((_me, _e, ctx, m) => {
    const pay = w.payments.find((p) => p.id === decodeURIComponent(m[1]));
    if (!pay) return fail(ctx, 'No such payment', 404);
    if (pay.status !== 'pending') return fail(ctx, `The payment is already ${pay.status}`, 409);
    pay.status = 'completed';
    // The plan runs 30 days from now, or from the end of the running one.
    const running = currentSubscription(w, pay.account);
    const from = running ? Date.parse(running.expires_at) : Date.now();
    if (running) running.status = 'replaced';
    w.subscriptions.push({ id: ++w.seq, account: pay.account, plan_id: pay.plan_id, status: 'active',
      started_at: new Date().toISOString(), expires_at: new Date(from + 30 * DAY).toISOString() });
    return ok(ctx, null, 'Payment approved');
  });
  h['POST /admin/payments/([^/]+)/reject'] = admin((_me, e, ctx, m) => {
    const pay = w.payments.find((p) => p.id === decodeURIComponent(m[1]));
    if (!pay) return fail(ctx, 'No such payment', 404);
    if (pay.status !== 'pending') return fail(ctx, `The payment is already ${pay.status}`, 409);
    pay.status = 'rejected';
    pay.reject_reason = String(e.json.reason || '');
    return ok(ctx, null, 'Payment rejected');
  });
  return { h, me };
}

function usdCents(p) {
  if (p.currency === 'VND') return Math.round(p.amount / 258.5);
  if (p.currency === 'CNY') return Math.round(p.amount / 7.25);
  return p.amount;
}

// The one file of a multipart form: { type, bytes } or null.
function multipartFile(entry) {
  const boundary = /boundary=(?:"([^"]+)"|([^;]+))/.exec(entry.headers['content-type'] || '');
  if (!boundary || !entry.raw) return null;
  const raw = entry.raw;
  const sep = Buffer.from(`--${boundary[1] || boundary[2]}`);
  let at = raw.indexOf(sep);
  while (at >= 0) {
    const head = raw.indexOf('\r\n\r\n', at);
    const end = raw.indexOf(sep, at + sep.length);
    if (head < 0 || end < 0) return null;
    const headers = raw.subarray(at, head).toString('utf8');
    if (/name="file"/.test(headers)) {
      return { type: /Content-Type:\s*(\S+)/i.exec(headers)?.[1] || 'application/octet-stream', bytes: raw.subarray(head + 4, end - 2) };
    }
    at = end;
  }
  return null;
}

export function registerWorld(target, world) {
  // Every route this world adds, so that a shared backend can take them away.
  const removers = [];
  const backend = {
    get violations() { return target.violations; },
    route: (...args) => { removers.push(target.route(...args)); },
  };
  const { h, me } = handlers(world);
  const rows = [...ENDPOINTS, ...ADMIN_ENDPOINTS];
  for (const [method, path, required, optional] of rows) {
    const answer = h[`${method} ${path}`];
    if (!answer) throw new Error(`the demo backend has no answer for ${method} ${path}`);
    backend.route(method, new RegExp(`^${API}${path}$`), (entry, ctx, match) => {
      const problem = shapeProblem(entry, required, optional);
      if (problem) backend.violations.push({ method: entry.method, path: entry.path, problem });
      return answer(entry, ctx, match);
    });
  }

  // Outside the tables: configurations, the address check, uploads, images,
  // the update manifest, the public-address echo, the chat-bot check.
  backend.route('GET', new RegExp(`^${API}/vpn/servers/([^/]+)/config$`), (e, ctx, m) => {
    const a = me(e);
    if (!a) return ctx.json(401, { message: 'Please sign in again' });
    const s = world.servers.find((x) => String(x.id) === decodeURIComponent(m[1]) && !x.deleted);
    if (!s) return ctx.json(404, { message: 'No such server' });
    const c = serverConfig(world, s, a);
    if (c.text !== undefined) return ctx.text(200, c.text, c.type);
    return ctx.json(200, { code: 0, message: 'success', data: c.json });
  });
  backend.route('GET', `${API}/servers/status`, (_e, ctx) => ctx.json(200, { code: 0, data: [{ status: 'online', ip: world.address }] }));
  backend.route('POST', `${API}/receipt-upload`, (e, ctx) => {
    if (!me(e)) return ctx.envelope(null, { code: 401, message: 'Please sign in again', status: 401 });
    const file = multipartFile(e);
    if (!file || !file.bytes.length) return ctx.envelope(null, { code: 400, message: 'No file in the upload', status: 400 });
    if (file.bytes.length > 10 * 1024 * 1024) return ctx.envelope(null, { code: 413, message: 'The file is larger than 10 MB', status: 413 });
    const name = `r${++world.seq}.${/png/.test(file.type) ? 'png' : /jpe?g/.test(file.type) ? 'jpg' : 'bin'}`;
    world.uploads.set(name, file);
    return ctx.envelope({ url: `/uploads/${name}` });
  });
  backend.route('GET', /^\/uploads\/([^/]+)$/, (_e, ctx, m) => {
    const f = world.uploads.get(m[1]);
    return ctx.send(200, f ? f.bytes : PIXEL_PNG, { 'Content-Type': f ? f.type : 'image/png' });
  });
  backend.route('GET', new RegExp(`^${API}/payment/qr/[^/]+$`), (_e, ctx) => ctx.send(200, PIXEL_PNG, { 'Content-Type': 'image/png' }));
  backend.route('GET', '/landing/version.json', (_e, ctx) => ctx.json(200, {
    version: '1.4.2', changelog: 'Faster server list, steadier support chat.',
    url_windows: '/downloads/Velmora-Pro_1.4.2_x64-setup.exe', url_macos: '/downloads/Velmora-Pro_1.4.1_x64.dmg',
    url_linux: '/downloads/Velmora-Pro_1.4.0_amd64.deb',
  }));
  backend.route('GET', '/ip', (_e, ctx) => ctx.text(200, world.publicAddress));
  backend.route('GET', `${API}/admin/telegram/info`, (e, ctx) => {
    if (!me(e)?.is_admin) return ctx.json(401, { code: 401, message: 'unauthorised' });
    return ctx.json(200, { code: 0, data: { username: 'velmora_demo_bot' } });
  });
  return () => { for (const remove of removers.splice(0)) remove(); };
}

// The only web origin the demo's listeners allow: the app's own page.
export const DEMO_ORIGINS = ['velmora://app'];

// As an endpoint module (server.mjs --config {"endpointModules": [...]}): the demo's world.
export default function register(backend) {
  registerWorld(backend, createWorld(DEMO_WORLD));
}

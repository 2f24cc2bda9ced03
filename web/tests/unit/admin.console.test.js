// The administration console in the document: endpoint shapes, dashboard
// panels and their failures, the health check, the lists with their actions,
// the edit overlay and the payment review. The backend client is replaced by
// a table of scripted envelopes; direct checks go to a stubbed fetch.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadMarkup, preloadMarkup } from './markup.js';

const answers = new Map();
const calls = [];
vi.mock('../../src/api/client.js', () => ({
  apiRequest: vi.fn(async (method, path, body) => {
    calls.push({ method, path, body });
    const key = `${method} ${path.split('?')[0]}`;
    const a = answers.get(key);
    if (typeof a === 'function') return a({ method, path, body });
    return a ?? { code: 404, message: `no answer for ${key}` };
  }),
  getApiBase: () => 'https://api.test/api/v1',
  getAuthToken: () => 'tok-9',
}));
vi.mock('../../src/native/index.js', () => ({ checkPublicIp: vi.fn(async () => '203.0.113.42') }));

const native = await import('../../src/native/index.js');
const api = await import('../../src/api/admin.js');
const dashboard = await import('../../src/admin/dashboard.js');
const lists = await import('../../src/admin/lists.js');
const payments = await import('../../src/admin/payments.js');
const { startAdmin } = await import('../../src/admin/index.js');
startAdmin();
const { switchPage } = await import('../../src/ui/pages.js');
const { resetLanguageForTests, setLanguage, translate } = await import('../../src/i18n/index.js');
const { runHooks } = await import('../../src/ui/hooks.js');
const { resetStateForTests, setState } = await import('../../src/state/index.js');

const $ = (id) => document.getElementById(id);
const text = (id) => $(id).textContent;
const toasts = () => [...document.querySelectorAll('#toast-container .toast')]
  .map((t) => `${t.className.replace('toast toast-', '')}|${t.querySelector('.toast-message').textContent}`);
const flush = async () => { for (let i = 0; i < 20; i++) await Promise.resolve(); await new Promise((r) => setTimeout(r, 0)); };
const ok = (data) => ({ code: 0, message: 'success', data });
const answer = (key, value) => answers.set(key, value);
const sent = (key) => calls.filter((c) => `${c.method} ${c.path.split('?')[0]}` === key);
const HOSTILE = '<img src=x onerror="window.__xss=1">';

let dialogs;
function script(list) {
  dialogs = { confirm: [], prompt: [] };
  const queue = [...list];
  window.confirm = vi.fn((t) => { dialogs.confirm.push(t); return queue.length ? queue.shift() : true; });
  window.prompt = vi.fn((t) => { dialogs.prompt.push(t); return queue.length ? queue.shift() : null; });
}

const PARTS = ['class="sidebar-nav"', 'page-admin', 'page-admin-users', 'page-admin-servers', 'page-admin-subs', 'page-admin-sessions', 'toast-container'];
// The parts parsed before the first test, not inside its time.
beforeAll(() => preloadMarkup(...PARTS));
beforeEach(() => {
  loadMarkup(...PARTS);
  answers.clear();
  calls.length = 0;
  resetLanguageForTests();
  lists.clearLists();
  dashboard.resetDashboardForTests();
  resetStateForTests();
  // The console's pages open for an administrator only.
  setState({ token: 'tok-9', user: { id: 1, nickname: 'Root', is_admin: true } });
  script([]);
  for (const k of ['log', 'warn', 'error']) vi.spyOn(console, k).mockImplementation(() => {});
  globalThis.fetch = vi.fn(async () => { throw new TypeError('Failed to fetch'); });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__xss;
});

describe('endpoint functions', () => {
  it.each([
    [() => api.createAdminUser('n', 'e', 'p'), 'POST', '/admin/users', { nickname: 'n', email: 'e', password: 'p' }],
    [() => api.updateAdminUser('a/b', { country: 'VN', extra: 1 }), 'PUT', '/admin/users/a%2Fb', { country: 'VN' }],
    [() => api.deleteAdminUser(5), 'DELETE', '/admin/users/5', undefined],
    [() => api.toggleAdminUserStatus(5), 'PUT', '/admin/users/5/status', undefined],
    [() => api.toggleAdminUserAdmin(5), 'PUT', '/admin/users/5/admin', undefined],
    [() => api.resetAdminUserPassword(5, 'secret1'), 'PUT', '/admin/users/5/password', { password: 'secret1' }],
    [() => api.createAdminServer({ name: 'n', ip_address: 'i', country: 'c', city: '', protocols: ['x'] }), 'POST', '/admin/servers',
      { name: 'n', ip_address: 'i', country: 'c', city: '', protocols: ['x'], status: 'online' }],
    [() => api.setAdminServerStatus(3, 'offline'), 'PUT', '/admin/servers/3/status', { status: 'offline' }],
    [() => api.deleteAdminServer(3), 'DELETE', '/admin/servers/3', undefined],
    [() => api.cancelAdminSubscription(8), 'DELETE', '/admin/subscriptions/8', undefined],
    [() => api.getPendingPayments(), 'GET', '/admin/payments/pending?status=pending', undefined],
    [() => api.approvePayment('p1'), 'POST', '/admin/payments/p1/approve', undefined],
    [() => api.rejectPayment('p1'), 'POST', '/admin/payments/p1/reject', { reason: '' }],
  ])('%#: %s %s', async (fn, method, path, bodyWanted) => {
    await fn();
    expect(calls.at(-1)).toEqual({ method, path, body: bodyWanted });
  });

  it.each([
    [1, '', '/admin/users?page=1&page_size=15'],
    [2, '  ana', '/admin/users?page=2&page_size=15&search=%20%20ana'],
    [1, 'a&b=c', '/admin/users?page=1&page_size=15&search=a%26b%3Dc'],
  ])('user list query of page %i search %j', (page, search, path) => {
    expect(api.adminUsersPath(page, search)).toBe(path);
  });

  it('reads give data or nothing, whatever the code', async () => {
    answer('GET /admin/stats', { code: 3, message: 'partial', data: { users: 1 } });
    expect(await api.getAdminStats()).toEqual({ users: 1 });
    answer('GET /admin/stats', { code: -1, message: 'Network error' });
    expect(await api.getAdminStats()).toBeUndefined();
  });

  it('direct checks: the health request has no headers, the chat-bot check carries the token', async () => {
    globalThis.fetch = vi.fn(async () => new Response('{"version":"1"}', { status: 200 }));
    expect(await api.adminHealth()).toMatchObject({ status: 200, json: { version: '1' } });
    expect(globalThis.fetch).toHaveBeenLastCalledWith('https://api.test/api/v1/health', { method: 'GET' });
    await api.adminTelegramInfo();
    expect(globalThis.fetch).toHaveBeenLastCalledWith('https://api.test/api/v1/admin/telegram/info',
      { method: 'GET', headers: { Authorization: 'Bearer tok-9' } });
  });
});

const STATS = {
  users: 120, online_servers: 4, active_connections: 9, active_subscribers: 30, monthly_revenue: 12345,
  monthly_tokens: 1500000,
};

describe('dashboard', () => {
  it('writes the cards and the token panel; a failed statistics request leaves them', async () => {
    answer('GET /admin/stats', ok(STATS));
    await dashboard.loadAdminDashboard();
    expect(['admin-stat-users', 'admin-stat-servers', 'admin-stat-sessions', 'admin-stat-subs', 'admin-stat-revenue',
      'admin-stat-tokens', 'admin-token-used', 'admin-token-total'].map(text))
      .toEqual(['120', '4', '9', '30', '$123', '1.5M', '1.5M', '10.0M']);
    expect($('admin-token-bar').style.width).toBe('15%');

    answer('GET /admin/stats', { code: -1, message: 'Network error' });
    await dashboard.loadAdminDashboard();
    expect(text('admin-stat-users')).toBe('120');
    expect($('admin-token-bar').style.width).toBe('15%');
  });

  it('starts the four panel loads even when the statistics fail', async () => {
    await dashboard.loadAdminDashboard();
    await flush();
    for (const k of ['GET /admin/servers', 'GET /admin/payments/pending', 'GET /admin/analytics', 'GET /admin/email-providers']) {
      expect(sent(k)).toHaveLength(1);
    }
    expect($('admin-email-providers').textContent).toBe('⚠️Failed to load');
    expect($('admin-server-load').textContent).toBe('🖥️Chưa có máy chủ');
  });

  it('cards open their list page with the admin item marked, wired once', async () => {
    await dashboard.loadAdminDashboard();
    await dashboard.loadAdminDashboard();
    calls.length = 0;
    document.querySelector('[data-admin-page="admin-servers"]').click();
    expect($('page-admin-servers').classList.contains('active')).toBe(true);
    expect($('nav-admin').classList.contains('active')).toBe(true);
    await flush();
    // One listener: one load of the list.
    expect(sent('GET /admin/servers')).toHaveLength(1);
    document.querySelector('#page-admin-servers .admin-back-btn').click();
    expect($('page-admin').classList.contains('active')).toBe(true);
    expect($('nav-admin').classList.contains('active')).toBe(true);
    // The unlinked cards open nothing.
    document.getElementById('admin-stat-subs').closest('.admin-stat-card2').click();
    expect($('page-admin').classList.contains('active')).toBe(true);
  });

  it('e-mail providers: rows, colours, pills, totals of the enabled ones and the badge; hostile text stays text', async () => {
    answer('GET /admin/email-providers', ok([
      { name: 'gmail', enabled: true, sent_today: 81, daily_limit: 100, remaining: 19, user: 'a@gmail.test' },
      { name: HOSTILE, enabled: false, sent_today: 3, daily_limit: 0, remaining: 50, user: '' },
    ]));
    await dashboard.loadEmailProviders();
    const rows = [...document.querySelectorAll('#admin-email-providers .admin-email-row')];
    expect(rows).toHaveLength(2);
    const q = (r, c) => r.querySelector(c);
    expect(rows[0].firstChild.textContent).toBe('📧');
    expect(rows[1].firstChild.textContent).toBe('📨');
    expect(q(rows[0], '.admin-email-status').textContent).toBe('●');
    expect(q(rows[1], '.admin-email-status').textContent).toBe('○');
    expect(q(rows[1], '.admin-email-name').textContent).toBe(HOSTILE);
    expect(q(rows[1], '.admin-email-user').textContent).toBe('Not configured');
    expect(q(rows[0], '.admin-email-bar').style.width).toBe('81%');
    expect(q(rows[0], '.admin-email-bar').style.background).toMatch(/#ef4444|rgb\(239, 68, 68\)/);
    expect(q(rows[1], '.admin-email-bar').style.width).toBe('0%');
    expect(q(rows[1], '.admin-email-figure').textContent).toBe('3/0');
    expect([q(rows[0], '.admin-email-pill').textContent, q(rows[1], '.admin-email-pill').textContent]).toEqual(['Active', 'Off']);
    expect(document.querySelector('.admin-email-footer').textContent).toBe('Mode: fallbackRemaining: 19 / 100 today');
    expect(text('admin-email-total-badge')).toBe('19/100');
    expect(document.querySelector('#admin-email-providers img')).toBeNull();
  });

  it('e-mail providers: an answer that is not a list shows the failure and leaves the badge', async () => {
    answer('GET /admin/email-providers', ok({ providers: [] }));
    await dashboard.loadEmailProviders();
    expect($('admin-email-providers').textContent).toBe('⚠️Failed to load');
    expect(text('admin-email-total-badge')).toBe('0/day');
  });

  it('server load: five rows of flag, first word, bar and figure; an exception shows the load error', async () => {
    answer('GET /admin/servers', ok({
      servers: [
        { flag: '🇯🇵', name: 'Tokyo - JP 1', load: 45 }, { country: 'VN', name: HOSTILE, load: 2 },
        ...Array.from({ length: 5 }, (_, i) => ({ name: `S${i}`, load: i })),
      ],
    }));
    await dashboard.loadServerLoad();
    const items = [...document.querySelectorAll('.admin-load-item')];
    expect(items).toHaveLength(5);
    expect(items[0].textContent).toBe('🇯🇵Tokyo45%');
    expect(items[0].querySelector('.admin-load-bar').style.width).toBe('45%');
    expect(items[1].querySelector('.admin-load-name').textContent).toBe('<img');
    expect(document.querySelector('#admin-server-load img')).toBeNull();

    answer('GET /admin/servers', () => { throw new Error('boom'); });
    await dashboard.loadServerLoad();
    expect($('admin-server-load').textContent).toBe('❌Lỗi tải');
  });
});

// A canvas 2D context that records what is drawn.
function recordingCanvas(width = 400, height = 160) {
  const log = [];
  const ctx = new Proxy({}, {
    get(target, prop) {
      if (prop in target) return target[prop];
      if (prop === 'createLinearGradient') return (...a) => { log.push(['gradient', ...a]); return { addColorStop: (...s) => log.push(['stop', ...s]) }; };
      return (...a) => log.push([prop, ...a]);
    },
    set(target, prop, v) { target[prop] = v; log.push([`=${String(prop)}`, v]); return true; },
  });
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => ctx);
  vi.spyOn(HTMLCanvasElement.prototype, 'getBoundingClientRect').mockImplementation(() => ({ width, height }));
  return log;
}

describe('charts', () => {
  it('revenue and users: bars, gradients, sharp bitmap, top texts', async () => {
    const log = recordingCanvas();
    window.devicePixelRatio = 2;
    answer('GET /admin/analytics', ok({
      daily_revenue: [{ date: '2026-12-01', amount: 1999 }, { date: '2026-12-02', amount: 5050 }],
      daily_users: [{ date: '2026-12-01', count: 3 }],
    }));
    await dashboard.loadAdminCharts();
    expect($('admin-revenue-chart').width).toBe(800);
    expect(log.filter((l) => l[0] === 'scale')).toEqual([['scale', 2, 2], ['scale', 2, 2]]);
    expect(log.filter((l) => l[0] === 'fillRect')).toHaveLength(3);
    expect(log.filter((l) => l[0] === 'stop').map((l) => l[2])).toEqual(['#22c55e', '#22c55e33', '#22c55e', '#22c55e33', '#a855f7', '#a855f733']);
    const texts = log.filter((l) => l[0] === 'fillText').map((l) => l[1]);
    expect(texts).toEqual(['12-01', '12-02', '$51', '12-01', '3']);
    window.devicePixelRatio = 1;
  });

  it('an empty series says so; a failed request draws nothing', async () => {
    const log = recordingCanvas();
    answer('GET /admin/analytics', ok({ daily_revenue: [], daily_users: [{ date: '2026-12-01', count: 0 }] }));
    await dashboard.loadAdminCharts();
    const texts = log.filter((l) => l[0] === 'fillText');
    expect(texts[0]).toEqual(['fillText', 'No data yet', 200, 80]);
    expect(texts.at(-1)[1]).toBe('1');
    log.length = 0;
    answer('GET /admin/analytics', { code: 500, message: 'down' });
    await dashboard.loadAdminCharts();
    expect(log).toEqual([]);
  });
});

describe('health check and quick actions', () => {
  function directAnswers({ health, telegram }) {
    globalThis.fetch = vi.fn(async (url) => {
      const a = String(url).endsWith('/health') ? health : telegram;
      if (a instanceof Error) throw a;
      return new Response(a.body, { status: a.status });
    });
  }
  const rows = () => [...document.querySelectorAll('.admin-health-overlay:last-of-type .admin-health-row')]
    .map((r) => `${r.querySelector('.admin-health-icon').textContent} ${r.querySelector('.admin-health-name').textContent}: ${r.querySelector('.admin-health-detail').textContent}`);

  it('six rows in order, green summary when all pass; Close removes the overlay', async () => {
    directAnswers({ health: { status: 200, body: '{"version":"2.0"}' }, telegram: { status: 200, body: `{"data":{"username":"${'bot'}"}}` } });
    answer('GET /admin/email-providers', ok([{ name: 'gmail', enabled: true, remaining: 7 }]));
    answer('GET /admin/stats', ok(STATS));
    await dashboard.runSystemHealthCheck();
    expect(toasts()[0]).toBe('info|🔍 Checking entire system...');
    expect(rows().map((r) => r.replace(/\(\d+ms\)/, '(Nms)'))).toEqual([
      '✅ 🌐 API Server: OK (Nms) v2.0',
      '✅ 🔗 Public IP: 203.0.113.42',
      '✅ 📧 Email SMTP: 1 active (gmail), 7 remaining',
      '✅ 🤖 Telegram Bot: @bot',
      '✅ 🗄️ Database: 120 users, 4 servers online',
      '✅ 🛡️ VPN Servers: 4 online, 9 active connections',
    ]);
    expect(document.querySelector('.admin-health-summary').textContent).toBe('✅ Tất cả dịch vụ hoạt động bình thường!');
    document.querySelector('.admin-health-close').click();
    expect(document.querySelector('.admin-health-overlay')).toBeNull();
  });

  it('failures: 503 health, refused IP, no providers list, no statistics; the backdrop closes it', async () => {
    directAnswers({ health: { status: 503, body: 'down' }, telegram: new TypeError('Failed to fetch') });
    native.checkPublicIp.mockRejectedValueOnce('Failed to check IP: timeout');
    await dashboard.runSystemHealthCheck();
    expect(rows()).toEqual([
      '⚠️ 🌐 API Server: HTTP 503',
      '⚠️ 🔗 Public IP: Cannot detect',
      '⚠️ 🤖 Telegram Bot: Cannot check',
    ]);
    expect(document.querySelector('.admin-health-summary').textContent).toBe('⚠️ Một số dịch vụ cần kiểm tra');
    const overlay = document.querySelector('.admin-health-overlay');
    overlay.querySelector('.admin-health-card').click();
    expect(overlay.isConnected).toBe(true);
    overlay.click();
    expect(overlay.isConnected).toBe(false);
  });

  it('hostile texts from the backend and the native side stay text', async () => {
    directAnswers({ health: { status: 200, body: JSON.stringify({ version: HOSTILE }) }, telegram: { status: 200, body: JSON.stringify({ data: { username: HOSTILE } }) } });
    native.checkPublicIp.mockResolvedValueOnce(HOSTILE);
    answer('GET /admin/email-providers', ok([{ name: HOSTILE, enabled: true }]));
    await dashboard.runSystemHealthCheck();
    expect(document.querySelector('.admin-health-overlay img')).toBeNull();
    expect(rows()[1]).toBe(`✅ 🔗 Public IP: ${HOSTILE}`);
  });

  it.each([
    [{ status: 200, body: '' }, 'success|✅ API is working normally'],
    [{ status: 502, body: '' }, 'error|⚠️ API trả về status 502'],
    [new TypeError('Failed to fetch'), 'error|❌ Cannot connect to API'],
  ])('API health button: %o', async (health, want) => {
    directAnswers({ health, telegram: { status: 404, body: '' } });
    await dashboard.loadAdminDashboard();
    $('admin-qa-api-health').click();
    await flush();
    expect(toasts().slice(-2)).toEqual(['info|🔍 Checking API...', want]);
  });

  it('add-user quick action opens the users page and starts the prompts 300 ms later', async () => {
    await dashboard.loadAdminDashboard();
    vi.useFakeTimers();
    script([null]);
    $('admin-qa-add-user').click();
    expect($('page-admin-users').classList.contains('active')).toBe(true);
    expect($('nav-admin').classList.contains('active')).toBe(true);
    vi.advanceTimersByTime(299);
    expect(dialogs.prompt).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(dialogs.prompt).toEqual(['Nickname:']);
  });
});

const USER = (over) => ({ id: 1, nickname: 'Ana', email: 'ana@x.test', status: 'active', created_at: '2026-01-02T10:00:00Z', ...over });

describe('user list', () => {
  async function openUsers(data) {
    answer('GET /admin/users', ok(data));
    await lists.loadAdminUsers();
  }
  const names = () => [...document.querySelectorAll('#admin-user-list .admin-item-name')].map((n) => n.textContent);
  const badgesOf = (i) => [...document.querySelectorAll('#admin-user-list .admin-item')[i].querySelectorAll('.admin-badge')].map((b) => b.textContent);
  const buttonsOf = (i) => [...document.querySelectorAll('#admin-user-list .admin-item')[i].querySelectorAll('.admin-action-btn')].map((b) => `${b.textContent} ${b.title}`);

  it('rows: avatar, name, details, badges and actions by status and right', async () => {
    await openUsers({
      users: [
        USER({ is_admin: true, language: 'vi', country: 'VN', Subscriptions: [{ Plan: { name: 'Pro', name_vi: 'Chuyên' } }] }),
        USER({ id: 2, nickname: '', email: 'zed@x.test', status: 'suspended' }),
        USER({ id: 3, nickname: undefined, email: undefined, status: 'disabled' }),
      ],
      total: 3,
    });
    expect(names()).toEqual(['Ana', 'unnamed', 'unnamed']);
    expect([...document.querySelectorAll('#admin-user-list .admin-item-avatar')].map((a) => a.textContent)).toEqual(['A', 'Z', '?']);
    expect(document.querySelector('#admin-user-list .admin-item-meta').textContent)
      .toBe(`ana@x.test · Joined ${new Date('2026-01-02T10:00:00Z').toLocaleDateString()}`);
    expect(badgesOf(0)).toEqual(['⭐ Admin', '✅ Active', 'Pro', '🌐 VI', '📍 VN']);
    expect(badgesOf(1)).toEqual(['✅ Active', 'Free']);
    expect(badgesOf(2)).toEqual(['🚫 Inactive', 'Free']);
    expect(buttonsOf(0)).toEqual(['✏️ Edit User', '🚫 Toggle Status', '👤 Toggle Admin', '🔑 Reset Password', '🗑️ Delete']);
    expect(buttonsOf(2).slice(1, 3)).toEqual(['✅ Toggle Status', '⭐ Toggle Admin']);
    expect(text('admin-user-pagination')).toBe('3 users');
  });

  it('plan badge follows the page language', async () => {
    setLanguage('vi');
    await openUsers([USER({ subscriptions: [{ plan: { name: 'Pro', name_vi: 'Chuyên' } }] })]);
    expect(badgesOf(0)).toContain('Chuyên');
  });

  it('a change of language redraws the drawn lists without a request', async () => {
    await openUsers([USER({ subscriptions: [{ plan: { name: 'Pro', name_vi: 'Chuyên' } }] })]);
    answer('GET /admin/servers', ok([]));
    await lists.loadAdminServers();
    calls.length = 0;
    setLanguage('vi');
    runHooks('language', 'vi');
    expect(badgesOf(0)).toContain('Chuyên');
    expect($('admin-server-list').textContent).toBe(`🖥️${translate('admin.no_servers')}`);
    expect(translate('admin.no_servers')).not.toBe('No servers');
    expect(calls).toEqual([]);
  });

  it('hostile fields stay text and reach the actions unchanged', async () => {
    const evil = `Ana "O'Neil" ${HOSTILE}`;
    await openUsers([USER({ id: 'u"1', nickname: evil, email: HOSTILE, phone: '<b>', country: '<i>' })]);
    expect(names()).toEqual([evil]);
    expect(document.querySelector('#admin-user-list img')).toBeNull();
    script([false]);
    document.querySelector('[title="Delete"]').click();
    expect(dialogs.confirm).toEqual([`Delete user "${evil}"? This cannot be undone.`]);
    document.querySelector('[title="Edit User"]').click();
    expect($('admin-edit-nickname').value).toBe(evil);
    expect($('admin-edit-email').value).toBe(HOSTILE);
    expect($('admin-edit-country').value).toBe('<i>');
    answer('PUT /admin/users/u"1', ok(null));
    $('admin-edit-phone').value = '+84 9';
    $('admin-edit-save').click();
    await flush();
    expect(sent('PUT /admin/users/u"1')).toEqual([]);
    expect(calls.find((c) => c.method === 'PUT')).toEqual({ method: 'PUT', path: '/admin/users/u%221', body: { phone: '+84 9', country: '<I>' } });
  });

  it('pagination: 16 users give two buttons; 400 give ten; a button loads its page', async () => {
    await openUsers({ users: [USER()], total: 16 });
    expect([...document.querySelectorAll('.admin-page-btn')].map((b) => `${b.textContent}${b.classList.contains('active') ? '*' : ''}`)).toEqual(['1*', '2']);
    expect(document.querySelector('.admin-page-info').textContent).toBe('16 users');
    await openUsers({ users: [USER()], total: 400 });
    expect(document.querySelectorAll('.admin-page-btn')).toHaveLength(10);
    calls.length = 0;
    document.querySelectorAll('.admin-page-btn')[6].click();
    await flush();
    expect(calls.at(-1).path).toBe('/admin/users?page=7&page_size=15');
    expect(document.querySelectorAll('.admin-page-btn')[6].classList.contains('active')).toBe(true);
  });

  it('an empty or failed list shows the empty state and no stale pages', async () => {
    await openUsers({ users: [USER()], total: 40 });
    answer('GET /admin/users', { code: -1, message: 'Network error' });
    await lists.loadAdminUsers();
    expect($('admin-user-list').textContent).toBe('👤No users found');
    expect(text('admin-user-pagination')).toBe('');
  });

  it('an exception while loading shows its text', async () => {
    answer('GET /admin/users', () => { throw new Error('bad answer'); });
    await lists.loadAdminUsers();
    expect($('admin-user-list').textContent).toBe('❌bad answer');
  });

  it('search: 300 ms after the last input, untrimmed, from page 1; clearing sends no search', async () => {
    await dashboard.loadAdminDashboard();
    answer('GET /admin/users', ok({ users: [USER()], total: 40 }));
    lists.adminGoPage(3);
    await flush();
    vi.useFakeTimers();
    calls.length = 0;
    const field = $('admin-user-search');
    for (const v of [' ', '  a', '  ana']) {
      field.value = v;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      vi.advanceTimersByTime(200);
    }
    expect(sent('GET /admin/users')).toEqual([]);
    vi.advanceTimersByTime(100);
    expect(calls.at(-1).path).toBe('/admin/users?page=1&page_size=15&search=%20%20ana');
    field.value = '';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    vi.advanceTimersByTime(300);
    expect(calls.at(-1).path).toBe('/admin/users?page=1&page_size=15');
  });

  it.each([
    ['toggle status', 'Toggle Status', 'PUT /admin/users/1/status', undefined, 'success|✅ Status updated', true],
    ['toggle admin', 'Toggle Admin', 'PUT /admin/users/1/admin', undefined, 'success|✅ Admin role updated', false],
  ])('%s: success reloads the list (and the dashboard when it changes figures)', async (_n, title, key, bodyWanted, toastWanted, dash) => {
    await openUsers([USER()]);
    answer(key, ok(null));
    calls.length = 0;
    document.querySelector(`[title="${title}"]`).click();
    await flush();
    expect(sent(key)).toEqual([{ method: key.split(' ')[0], path: key.split(' ')[1], body: bodyWanted }]);
    expect(toasts().at(-1)).toBe(toastWanted);
    expect(sent('GET /admin/users')).toHaveLength(1);
    expect(sent('GET /admin/stats')).toHaveLength(dash ? 1 : 0);
  });

  it('a refused toggle shows the message and reloads nothing; no message has a fallback', async () => {
    await openUsers([USER()]);
    answer('PUT /admin/users/1/status', { code: 403, message: 'Forbidden <b>' });
    calls.length = 0;
    await lists.adminToggleStatus('1');
    expect(toasts().at(-1)).toBe('error|❌ Forbidden <b>');
    expect(calls).toHaveLength(1);
    expect(document.querySelector('[title="Toggle Status"]').textContent).toBe('🚫');
    answer('PUT /admin/users/1/status', { code: 500 });
    await lists.adminToggleStatus('1');
    expect(toasts().at(-1)).toBe('error|❌ Request failed');
  });

  it.each([
    ['cancelled', [null], 0],
    ['empty', [''], 0],
    ['five characters', ['12345'], 0],
    ['six characters', ['123456'], 1],
  ])('password reset with a %s answer', async (_n, dialog, requests) => {
    answer('PUT /admin/users/9/password', ok(null));
    script(dialog);
    await lists.adminResetPwd('9');
    expect(dialogs.prompt).toEqual(['New password (min 6 chars):']);
    expect(sent('PUT /admin/users/9/password')).toHaveLength(requests);
    expect(toasts()).toEqual(requests ? ['success|✅ Password reset'] : []);
    if (requests) expect(sent('PUT /admin/users/9/password')[0].body).toEqual({ password: '123456' });
  });

  it('delete asks with the label; refused asks nothing more', async () => {
    answer('DELETE /admin/users/4', ok(null));
    script([false]);
    await lists.adminDeleteUser('4', 'bob');
    expect(dialogs.confirm).toEqual(['Delete user "bob"? This cannot be undone.']);
    expect(calls).toEqual([]);
    script([true]);
    await lists.adminDeleteUser('4', 'bob');
    await flush();
    expect(toasts().at(-1)).toBe('success|✅ User deleted');
    expect(sent('GET /admin/users')).toHaveLength(1);
    expect(sent('GET /admin/stats')).toHaveLength(1);
  });

  it.each([
    ['nickname cancelled', [null], ['Nickname:'], null, null],
    ['e-mail empty', ['n', ''], ['Nickname:', 'Email:'], null, null],
    ['short password', ['n', 'e', '12345'], ['Nickname:', 'Email:', 'Password (min 6 chars):'], null, 'error|Password must be at least 6 characters'],
    ['complete', [' n ', 'e@x', 'secret'], ['Nickname:', 'Email:', 'Password (min 6 chars):'], { nickname: ' n ', email: 'e@x', password: 'secret' }, 'success|User created'],
  ])('add user: %s', async (_n, dialog, asked, bodyWanted, toastWanted) => {
    answer('POST /admin/users', ok(null));
    script(dialog);
    await lists.addAdminUser();
    expect(dialogs.prompt).toEqual(asked);
    expect(sent('POST /admin/users').map((c) => c.body)).toEqual(bodyWanted ? [bodyWanted] : []);
    expect(toasts()).toEqual(toastWanted ? [toastWanted] : []);
  });
});

describe('edit overlay', () => {
  const open = (...args) => lists.adminEditUser(...args);
  const save = async () => { $('admin-edit-save').click(); await flush(); };

  it('pre-fills the fields and the language; unchanged saving sends nothing', async () => {
    open('7', 'Ana', 'a@x', '+84', 'zh', 'VN');
    expect(['admin-edit-nickname', 'admin-edit-email', 'admin-edit-phone', 'admin-edit-country', 'admin-edit-language'].map((id) => $(id).value))
      .toEqual(['Ana', 'a@x', '+84', 'VN', 'zh']);
    expect([...$('admin-edit-language').options].map((o) => o.value)).toEqual(['vi', 'en', 'zh']);
    $('admin-edit-country').value = ' vn ';
    await save();
    expect(calls).toEqual([]);
    expect(toasts()).toEqual(['info|No changes to save']);
    expect(document.querySelector('.admin-edit-overlay')).toBeNull();
  });

  it('sends only the changed fields; success closes and reloads, refusal keeps it open', async () => {
    open('7', 'Ana', 'a@x', '', 'en', '');
    $('admin-edit-country').value = ' us ';
    $('admin-edit-language').value = 'vi';
    answer('PUT /admin/users/7', { code: 400, message: 'Email taken' });
    await save();
    expect(sent('PUT /admin/users/7').map((c) => c.body)).toEqual([{ language: 'vi', country: 'US' }]);
    expect(toasts().at(-1)).toBe('error|❌ Email taken');
    expect(document.querySelector('.admin-edit-overlay')).not.toBeNull();
    expect(sent('GET /admin/users')).toEqual([]);
    answer('PUT /admin/users/7', ok(null));
    await save();
    expect(toasts().at(-1)).toBe('success|✅ User updated');
    expect(document.querySelector('.admin-edit-overlay')).toBeNull();
    expect(sent('GET /admin/users')).toHaveLength(1);
  });

  it('a language the select lacks is kept unless another is picked', async () => {
    open('7', 'Ana', '', '', 'fr', '');
    expect($('admin-edit-language').value).toBe('fr');
    $('admin-edit-nickname').value = 'Anna';
    await save();
    expect(sent('PUT /admin/users/7')[0].body).toEqual({ nickname: 'Anna' });
  });

  it('Cancel and the backdrop close it; each call adds an overlay', () => {
    open('1', '', '', '', 'en', '');
    open('2', '', '', '', 'en', '');
    expect(document.querySelectorAll('.admin-edit-overlay')).toHaveLength(2);
    document.querySelectorAll('#admin-edit-cancel')[1].click();
    const first = document.querySelector('.admin-edit-overlay');
    first.querySelector('.admin-edit-card').click();
    expect(first.isConnected).toBe(true);
    first.click();
    expect(document.querySelector('.admin-edit-overlay')).toBeNull();
  });
});

describe('servers, subscriptions, sessions', () => {
  it('server rows and the toggle to the other status', async () => {
    answer('GET /admin/servers', ok([
      { id: 1, name: 'Tokyo 1', ip_address: '198.51.100.1', country: 'JP', city: 'Tokyo', status: 'online', protocols: ['vless_reality', 'hysteria2'], flag: '🇯🇵' },
      { id: 2, name: HOSTILE, ip_address: '198.51.100.2', country: 'VN', status: 'offline' },
    ]));
    await lists.loadAdminServers();
    const items = [...document.querySelectorAll('#admin-server-list .admin-item')];
    expect(items.map((i) => i.querySelector('.admin-item-avatar').textContent)).toEqual(['🇯🇵', '🌐']);
    expect(items[0].querySelector('.admin-item-meta').textContent).toBe('198.51.100.1 · JP Tokyo');
    expect([...items[0].querySelectorAll('.admin-badge')].map((b) => b.textContent)).toEqual(['🟢 Online', 'vless_reality, hysteria2']);
    expect(items[1].querySelector('.admin-badge').textContent).toBe('🔴 Offline');
    expect(items[1].querySelector('.admin-item-name').textContent).toBe(HOSTILE);
    answer('PUT /admin/servers/1/status', ok(null));
    items[0].querySelector('[title="Toggle Status"]').click();
    items[1].querySelector('[title="Toggle Status"]').click();
    await flush();
    expect(sent('PUT /admin/servers/1/status').map((c) => c.body)).toEqual([{ status: 'offline' }]);
    expect(sent('PUT /admin/servers/2/status').map((c) => c.body)).toEqual([{ status: 'online' }]);
    expect(toasts()).toContain('success|✅ Server status updated');
    script([false]);
    document.querySelectorAll('#admin-server-list [title="Delete"]')[1].click();
    expect(dialogs.confirm).toEqual([`Delete server "${HOSTILE}"?`]);
  });

  it('server list empty state', async () => {
    answer('GET /admin/servers', ok({ servers: [] }));
    await lists.loadAdminServers();
    expect($('admin-server-list').textContent).toBe('🖥️No servers');
  });

  it.each([
    ['defaults', ['Hanoi 1', '203.0.113.5', null, null, null], { name: 'Hanoi 1', ip_address: '203.0.113.5', country: 'US', city: '', protocols: ['vless_reality'], status: 'online' }],
    ['as typed', ['X', '1.2.3.4', 'vn', 'Hanoi', 'vless_reality, hysteria2'], { name: 'X', ip_address: '1.2.3.4', country: 'vn', city: 'Hanoi', protocols: ['vless_reality', 'hysteria2'], status: 'online' }],
    ['no address', ['X', ''], null],
  ])('add server: %s', async (_n, dialog, bodyWanted) => {
    answer('POST /admin/servers', ok(null));
    script(dialog);
    await lists.addAdminServer();
    await flush();
    expect(sent('POST /admin/servers').map((c) => c.body)).toEqual(bodyWanted ? [bodyWanted] : []);
    if (bodyWanted) {
      expect(toasts()).toEqual(['success|Server created']);
      expect(sent('GET /admin/servers')).toHaveLength(1);
      expect(sent('GET /admin/stats')).toHaveLength(0);
    }
  });

  it('subscriptions: cancel only for active ones, after confirmation', async () => {
    answer('GET /admin/subscriptions', ok({
      subscriptions: [
        { id: 5, status: 'active', user: { nickname: 'ana' }, plan: { name: 'Pro' }, expires_at: '2027-01-01T00:00:00Z' },
        { id: 6, status: 'cancelled', User: { email: 'b@x' }, Plan: { name: 'Basic' } },
      ],
    }));
    await lists.loadAdminSubscriptions();
    const items = [...document.querySelectorAll('#admin-sub-list .admin-item')];
    expect(items[0].querySelector('.admin-item-meta').textContent).toBe(`Pro · Expires ${new Date('2027-01-01T00:00:00Z').toLocaleDateString()}`);
    expect(items[1].querySelector('.admin-item-meta').textContent).toBe('Basic · Expires —');
    expect(items[1].querySelector('.admin-badge').textContent).toBe('❌ cancelled');
    expect(items.map((i) => i.querySelectorAll('.admin-action-btn').length)).toEqual([1, 0]);
    answer('DELETE /admin/subscriptions/5', ok(null));
    script([true]);
    items[0].querySelector('[title="Cancel"]').click();
    await flush();
    expect(dialogs.confirm).toEqual(['Cancel this subscription?']);
    expect(toasts().at(-1)).toBe('success|✅ Subscription cancelled');
    expect(sent('GET /admin/subscriptions')).toHaveLength(2);
    expect(sent('GET /admin/stats')).toHaveLength(1);
  });

  it('sessions: elapsed time frozen at drawing, badges; empty states of both lists', async () => {
    vi.useFakeTimers({ now: Date.parse('2026-12-16T12:00:00Z'), toFake: ['Date'] });
    answer('GET /admin/sessions', ok([{ connected_at: '2026-12-16T09:54:53Z', protocol: 'wireguard', client_ip: '198.51.100.3', user: { nickname: 'zed' }, Server: { name: 'Tokyo' } }]));
    await lists.loadAdminSessions();
    expect(document.querySelector('#admin-session-list .admin-item-meta').textContent).toBe('Tokyo · wireguard · 02:05:07');
    expect([...document.querySelectorAll('#admin-session-list .admin-badge')].map((b) => b.textContent)).toEqual(['🟢 Connected', '198.51.100.3']);
    expect(document.querySelectorAll('#admin-session-list .admin-action-btn')).toHaveLength(0);
    answer('GET /admin/sessions', ok({ sessions: [] }));
    await lists.loadAdminSessions();
    expect($('admin-session-list').textContent).toBe('🔗No active sessions');
    answer('GET /admin/subscriptions', { code: 403, message: 'no' });
    await lists.loadAdminSubscriptions();
    expect($('admin-sub-list').textContent).toBe('⭐No subscriptions');
  });

  it('switching to a list page loads it', async () => {
    answer('GET /admin/sessions', ok([]));
    switchPage('admin-sessions', $('nav-admin'));
    await flush();
    expect(sent('GET /admin/sessions')).toHaveLength(1);
  });
});

const PAYMENT = (over) => ({
  id: 'p1', amount_cents: 259000, currency: 'VND', payment_method: 'vietqr', created_at: '2026-12-15T08:05:00Z',
  user: { nickname: 'Ana', email: 'a@x' }, metadata: { plan_name: 'Pro', note: 'REF123 thanks', receipt_url: '/uploads/r1.png' }, ...over,
});

describe('pending payments', () => {
  const rows = () => [...document.querySelectorAll('#admin-pending-payments .admin-item')];

  it('rows: icon, customer, amount, plan, time, note and thumbnail; count badge', async () => {
    answer('GET /admin/payments/pending', ok({
      payments: [PAYMENT(), PAYMENT({ id: 'p2', currency: 'CNY', amount_cents: 3900, payment_method: 'x', user: {}, metadata: undefined })],
    }));
    await payments.loadPendingPayments();
    expect(sent('GET /admin/payments/pending')[0].path).toBe('/admin/payments/pending?status=pending');
    expect(text('admin-pending-count')).toBe('2');
    const [a, b] = rows();
    expect(a.querySelector('.admin-item-avatar').textContent).toBe('🏦');
    expect(a.querySelector('.admin-item-name').textContent).toBe('Ana');
    const when = new Date('2026-12-15T08:05:00Z').toLocaleString(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
    expect(a.querySelector('.admin-item-meta').textContent).toBe(`259.000₫ · Pro · ${when}`);
    expect(a.querySelector('.admin-pending-note').textContent).toBe('📝 REF123 thanks');
    const thumb = a.querySelector('img.admin-receipt-thumb');
    expect(thumb.getAttribute('src')).toBe('https://api.test/uploads/r1.png');
    expect(thumb.title).toBe('Click to enlarge receipt');
    expect(b.querySelector('.admin-item-avatar').textContent).toBe('💳');
    expect(b.querySelector('.admin-item-name').textContent).toBe('User');
    expect(b.querySelector('.admin-item-meta').textContent).toBe(`¥39 · — · ${when}`);
    expect(b.querySelector('.admin-pending-note')).toBeNull();
    expect(b.querySelector('img')).toBeNull();
  });

  it('a thumbnail that fails to load is hidden; a click enlarges it, one lightbox at a time', async () => {
    answer('GET /admin/payments/pending', ok({ payments: [PAYMENT(), PAYMENT({ id: 'p2' })] }));
    await payments.loadPendingPayments();
    const [t1, t2] = document.querySelectorAll('.admin-receipt-thumb');
    t1.click();
    t2.click();
    const boxes = document.querySelectorAll('#receipt-lightbox');
    expect(boxes).toHaveLength(1);
    expect(boxes[0].querySelector('img').getAttribute('src')).toBe('https://api.test/uploads/r1.png');
    boxes[0].querySelector('img').click();
    expect(document.getElementById('receipt-lightbox')).toBeNull();
    t1.dispatchEvent(new Event('error'));
    expect(t1.style.display).toBe('none');
    expect(console.warn).toHaveBeenCalledWith('[Admin] Receipt image could not be loaded:', 'https://api.test/uploads/r1.png');
  });

  it('hostile fields stay text; a javascript: address never reaches an image', async () => {
    answer('GET /admin/payments/pending', ok({
      payments: [PAYMENT({ user: { nickname: HOSTILE }, metadata: { plan_name: HOSTILE, note: HOSTILE, receipt_url: 'javascript:alert(1)' } })],
    }));
    await payments.loadPendingPayments();
    expect(rows()[0].querySelector('.admin-item-name').textContent).toBe(HOSTILE);
    expect(document.querySelectorAll('#admin-pending-payments img')).toHaveLength(0);
    payments.showReceiptLightbox('javascript:window.__xss=1');
    expect(document.querySelector('#receipt-lightbox img').hasAttribute('src')).toBe(false);
  });

  it('no payments, a failed request, or a broken record', async () => {
    answer('GET /admin/payments/pending', ok({ payments: [PAYMENT()] }));
    await payments.loadPendingPayments();
    answer('GET /admin/payments/pending', { code: -1, message: 'Network error' });
    await payments.loadPendingPayments();
    expect(text('admin-pending-count')).toBe('0');
    expect($('admin-pending-payments').textContent).toBe('✅No pending payments');
    answer('GET /admin/payments/pending', ok({ payments: [PAYMENT(), null, PAYMENT()] }));
    await payments.loadPendingPayments();
    expect(text('admin-pending-count')).toBe('3');
    expect($('admin-pending-payments').textContent).toBe('❌Failed to load');
  });

  it('a bare list under data is read too', async () => {
    answer('GET /admin/payments/pending', ok([PAYMENT()]));
    await payments.loadPendingPayments();
    expect(text('admin-pending-count')).toBe('1');
  });

  it('approve: asks, posts, and reloads the panel and the dashboard whatever the answer', async () => {
    answer('GET /admin/payments/pending', ok({ payments: [PAYMENT()] }));
    await payments.loadPendingPayments();
    script([false]);
    rows()[0].querySelector('[title="Approve"]').click();
    await flush();
    expect(dialogs.confirm).toEqual(['Approve this payment and activate subscription?']);
    expect(sent('POST /admin/payments/p1/approve')).toEqual([]);

    answer('POST /admin/payments/p1/approve', { code: 409, message: 'Already decided' });
    calls.length = 0;
    script([true]);
    rows()[0].querySelector('[title="Approve"]').click();
    await flush();
    expect(sent('POST /admin/payments/p1/approve')).toEqual([{ method: 'POST', path: '/admin/payments/p1/approve', body: undefined }]);
    expect(toasts().at(-1)).toBe('error|Already decided');
    expect(sent('GET /admin/payments/pending')).toHaveLength(2);
    expect(sent('GET /admin/stats')).toHaveLength(1);

    answer('POST /admin/payments/p1/approve', ok(null));
    await payments.adminApprovePayment('p1');
    expect(toasts().at(-1)).toBe('success|✅ Payment approved! Subscription activated.');
    answer('POST /admin/payments/p1/approve', { code: 500 });
    await payments.adminApprovePayment('p1');
    expect(toasts().at(-1)).toBe('error|Approval failed');
  });

  it.each([
    ['a typed reason', ['duplicate <b>'], 'duplicate <b>'],
    ['an empty prompt', [''], ''],
    // A mis-click must not turn into an irreversible refusal.
    ['a cancelled prompt', [null], null],
  ])('reject with %s: rejects on OK only, then reloads the panel', async (_n, dialog, reason) => {
    answer('POST /admin/payments/p1/reject', ok(null));
    script(dialog);
    await payments.adminRejectPayment('p1');
    await flush();
    expect(dialogs.prompt).toEqual(['Reject reason (optional):']);
    expect(sent('POST /admin/payments/p1/reject').map((c) => c.body)).toEqual(reason === null ? [] : [{ reason }]);
    expect(toasts()).toEqual(reason === null ? [] : ['info|Payment rejected']);
    expect(sent('GET /admin/payments/pending')).toHaveLength(reason === null ? 0 : 1);
    expect(sent('GET /admin/stats')).toHaveLength(0);
  });

  it('a refused rejection shows the message or the fallback', async () => {
    script(['', '']);
    answer('POST /admin/payments/p1/reject', { code: 400, message: 'Not pending' });
    await payments.adminRejectPayment('p1');
    answer('POST /admin/payments/p1/reject', { code: 400 });
    await payments.adminRejectPayment('p1');
    expect(toasts()).toEqual(['error|Not pending', 'error|Rejection failed']);
  });

  it('three payments decided one by one end with the empty panel and the count 0', async () => {
    const pending = [PAYMENT({ id: 'a' }), PAYMENT({ id: 'b' }), PAYMENT({ id: 'c' })];
    answer('GET /admin/payments/pending', () => ok({ payments: [...pending] }));
    answer('POST /admin/payments/a/reject', () => { pending.shift(); return ok(null); });
    answer('POST /admin/payments/b/reject', () => { pending.shift(); return ok(null); });
    answer('POST /admin/payments/c/reject', () => { pending.shift(); return ok(null); });
    await payments.loadPendingPayments();
    expect(text('admin-pending-count')).toBe('3');
    for (const id of ['a', 'b', 'c']) {
      script(['']);
      document.querySelector(`[data-action="admin:reject"][data-id="${id}"]`).click();
      await flush();
    }
    expect(text('admin-pending-count')).toBe('0');
    expect($('admin-pending-payments').textContent).toBe('✅No pending payments');
  });

  it('the panel does nothing when its body is not in the document', async () => {
    $('admin-pending-payments').remove();
    await payments.loadPendingPayments();
    expect(calls).toEqual([]);
  });
});

describe('published functions', () => {
  it('the row functions, lightbox and decisions are globals', () => {
    for (const name of ['adminToggleStatus', 'adminToggleAdmin', 'adminResetPwd', 'adminDeleteUser', 'adminEditUser', 'adminGoPage',
      'adminToggleServer', 'adminDeleteServer', 'adminCancelSub', 'showReceiptLightbox', 'adminApprovePayment', 'adminRejectPayment']) {
      expect(typeof window[name], name).toBe('function');
    }
  });
});

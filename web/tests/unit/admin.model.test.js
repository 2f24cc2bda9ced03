// Administration console display logic: figures, bars and colours, chart
// geometry, health-check rows, list rows, pagination, the edit change set,
// payment amounts.
import { describe, expect, it } from 'vitest';
import {
  amountText, apiHealthRow, chartLayout, databaseRow, editArgs, editChanges, emailHealthRow, formatCompactCount,
  healthSummary, methodIcon, pagination, parseProtocols, providerTotals, providerUsage, publicIpRow,
  revenuePoints, serverLoadRows, sessionRow, statFigures, subscriptionRow, telegramRow, userIsActive, userListFrom,
  userPlan, userPoints, vpnServersRow, wholeAmountText,
} from '../../src/admin/model.js';
import { formatDuration } from '../../src/ui/format.js';
import { pendingPaymentsFrom } from '../../src/api/pendingPayments.js';

describe('figures', () => {
  it.each([
    [0, '0'], [999, '999'], [1000, '1.0K'], [1550, '1.6K'], [999999, '1000.0K'], [1000000, '1.0M'],
    [1500000, '1.5M'], [undefined, '0'], [null, '0'], ['abc', '0'],
  ])('formatCompactCount(%s) = %s', (n, want) => {
    expect(formatCompactCount(n)).toBe(want);
  });

  it('writes the cards from the statistics record, without grouping, revenue in whole dollars', () => {
    const f = statFigures({
      users: 12345, online_servers: 7, active_connections: 3, active_subscribers: 42, monthly_revenue: 12345,
      monthly_tokens: 2500000, token_limit: 5000000,
    });
    expect(f).toMatchObject({
      users: '12345', servers: '7', sessions: '3', subs: '42', revenue: '$123', tokens: '2.5M',
      tokenUsed: '2.5M', tokenTotal: '5.0M', tokenWidth: 50,
    });
  });

  it.each([
    ['absent limit is 10M', { monthly_tokens: 1000000 }, '10.0M', 10],
    ['null limit is 10M', { monthly_tokens: 0, token_limit: null }, '10.0M', 0],
    ['usage above the limit fills exactly 100 %', { monthly_tokens: 30000000 }, '10.0M', 100],
    ['nothing used of a zero budget is an empty bar', { token_limit: 0 }, '0', 0],
  ])('token bar: %s', (_n, stats, total, width) => {
    const f = statFigures(stats);
    expect(f.tokenTotal).toBe(total);
    expect(f.tokenWidth).toBe(width);
  });

  it('an empty record reads as zeros and $0', () => {
    expect(statFigures({})).toMatchObject({ users: '0', servers: '0', revenue: '$0', tokens: '0' });
  });
});

describe('e-mail providers', () => {
  it.each([
    [{ enabled: true, sent_today: 40, daily_limit: 100 }, 40, '#22c55e'],
    [{ enabled: true, sent_today: 50, daily_limit: 100 }, 50, '#22c55e'],
    [{ enabled: true, sent_today: 51, daily_limit: 100 }, 51, '#f59e0b'],
    [{ enabled: true, sent_today: 80, daily_limit: 100 }, 80, '#f59e0b'],
    [{ enabled: true, sent_today: 81, daily_limit: 100 }, 81, '#ef4444'],
    [{ enabled: true, sent_today: 7, daily_limit: 0 }, 0, '#22c55e'],
    [{ enabled: false, sent_today: 95, daily_limit: 100 }, 95, '#475569'],
    [{ enabled: true, sent_today: 150, daily_limit: 100 }, 150, '#ef4444'],
  ])('usage and colour of %o', (p, usage, color) => {
    expect(providerUsage(p)).toEqual({ usage, color });
  });

  it('totals count enabled providers only, absent figures as 0', () => {
    expect(providerTotals([
      { enabled: true, remaining: 60, daily_limit: 100 },
      { enabled: false, remaining: 500, daily_limit: 500 },
      { enabled: true, daily_limit: 50 },
    ])).toEqual({ remaining: 60, limit: 150 });
  });
});

describe('server load', () => {
  it('takes the first five, from a list or from data.servers, with flag and name fallbacks', () => {
    const seven = Array.from({ length: 7 }, (_, i) => ({ name: `Srv${i} extra`, country: 'JP', load: i }));
    expect(serverLoadRows(seven).map((r) => r.name)).toEqual(['Srv0', 'Srv1', 'Srv2', 'Srv3', 'Srv4']);
    expect(serverLoadRows({ servers: seven })).toHaveLength(5);
    expect(serverLoadRows({ nothing: true })).toEqual([]);
    expect(serverLoadRows(undefined)).toEqual([]);
    const rows = serverLoadRows([
      { flag: '🏳️', name: 'Tokyo - JP 1', load: 45 },
      { country: 'VN', name: '', load: 0 },
      { load: 12 },
    ]);
    expect(rows).toEqual([
      { flag: '🏳️', name: 'Tokyo', load: 45 },
      { flag: '🇻🇳', name: 'VN', load: 0 },
      { flag: '🇺🇸', name: 'Server', load: 12 },
    ]);
  });

  it('a missing load is a whole number from 0 to 29 drawn each time', () => {
    expect(serverLoadRows([{ name: 'a' }], () => 0)[0].load).toBe(0);
    expect(serverLoadRows([{ name: 'a', load: null }], () => 0.9999)[0].load).toBe(29);
  });
});

describe('charts', () => {
  it('labels are MM-DD of the date, values in dollars or counts, absent as 0', () => {
    expect(revenuePoints([{ date: '2026-11-03T00:00:00Z', amount: 1250 }, { amount: 99 }, {}])).toEqual([
      { label: '11-03', value: 12.5 }, { label: '', value: 0.99 }, { label: '', value: 0 },
    ]);
    expect(userPoints([{ date: '2026-11-04', count: 3 }])).toEqual([{ label: '11-04', value: 3 }]);
    expect(revenuePoints(undefined)).toEqual([]);
  });

  it('lays out the plot box, grid and bars on the baseline', () => {
    const l = chartLayout(400, 160, [{ label: 'a', value: 2 }, { label: 'b', value: 4 }]);
    expect(l.max).toBe(4);
    expect(l.baseline).toBe(132);
    expect(l.grid).toEqual([20, 48, 76, 104, 132]);
    expect(l.bars).toEqual([
      { x: 11, w: 188, y: 76, h: 56 },
      { x: 201, w: 188, y: 20, h: 112 },
    ]);
  });

  it('all-zero series: max is 1 and bars have no height', () => {
    const l = chartLayout(400, 160, [{ value: 0 }, { value: 0 }]);
    expect(l.max).toBe(1);
    expect(l.bars.every((b) => b.h === 0)).toBe(true);
  });

  it.each([
    [31, [0, 5, 10, 15, 20, 25, 30]],
    [32, [0, 5, 10, 15, 20, 25, 30, 31]],
    [1, [0]],
  ])('%i points: labels under %j', (n, want) => {
    const pts = Array.from({ length: n }, (_, i) => ({ label: `L${i}`, value: i }));
    expect(chartLayout(400, 160, pts).labels.map((l) => l.index)).toEqual(want);
  });

  it('many points: every bar at least 3 px wide, labels centred under the bar', () => {
    const pts = Array.from({ length: 500 }, () => ({ label: 'x', value: 1 }));
    const l = chartLayout(400, 160, pts);
    expect(l.bars.every((b) => b.w === 3)).toBe(true);
    expect(l.labels[0].x).toBe(l.bars[0].x + 1.5);
  });
});

describe('health rows', () => {
  it.each([
    [{ status: 200, ms: 12, json: { version: '2.1' } }, '✅', 'OK (12ms) v2.1'],
    [{ status: 204, ms: 3, json: {} }, '✅', 'OK (3ms) v?'],
    [{ status: 200, ms: 3, json: undefined }, '❌', 'Unreachable'],
    [{ status: 503, ms: 3, json: undefined }, '⚠️', 'HTTP 503'],
    [null, '❌', 'Unreachable'],
  ])('API server %o', (r, icon, detail) => {
    expect(apiHealthRow(r)).toEqual({ name: '🌐 API Server', icon, detail });
  });

  it.each([
    ['203.0.113.9', '✅', '203.0.113.9'],
    ['', '✅', 'Unknown'],
    [null, '⚠️', 'Cannot detect'],
  ])('public IP %j', (answer, icon, detail) => {
    expect(publicIpRow(answer)).toMatchObject({ icon, detail });
  });

  it('e-mail row counts and names the enabled providers; no list, no row', () => {
    expect(emailHealthRow([
      { name: 'gmail', enabled: true, remaining: 10 }, { name: 'resend', enabled: true, remaining: 5 },
      { name: 'ses', enabled: false, remaining: 99 },
    ])).toEqual({ name: '📧 Email SMTP', icon: '✅', detail: '2 active (gmail, resend), 15 remaining' });
    expect(emailHealthRow([{ name: 'ses', enabled: false }])).toMatchObject({ icon: '⚠️', detail: '0 active (none), 0 remaining' });
    expect(emailHealthRow(undefined)).toBeNull();
    expect(emailHealthRow({ providers: [] })).toBeNull();
  });

  it.each([
    [{ status: 200, json: { data: { username: 'velmora_bot' } } }, '✅', '@velmora_bot'],
    [{ status: 200, json: { data: {} } }, '✅', '@connected'],
    [{ status: 200, json: undefined }, '⚠️', 'Cannot check'],
    [{ status: 404, json: undefined }, '⚠️', 'Not configured'],
    [null, '⚠️', 'Cannot check'],
  ])('telegram %o', (r, icon, detail) => {
    expect(telegramRow(r)).toMatchObject({ name: '🤖 Telegram Bot', icon, detail });
  });

  it('database and VPN rows come from the statistics, absent without them', () => {
    expect(databaseRow({ users: 5, online_servers: 2 })).toMatchObject({ icon: '✅', detail: '5 users, 2 servers online' });
    expect(vpnServersRow({ online_servers: 2, active_connections: 9 })).toMatchObject({ icon: '✅', detail: '2 online, 9 active connections' });
    expect(vpnServersRow({})).toMatchObject({ icon: '⚠️', detail: '0 online, 0 active connections' });
    expect(databaseRow(undefined)).toBeNull();
    expect(vpnServersRow(undefined)).toBeNull();
  });

  it('summary is green only when every row is ✅ (no rows counts as good)', () => {
    expect(healthSummary([{ icon: '✅' }, { icon: '✅' }])).toMatchObject({ good: true, text: '✅ Tất cả dịch vụ hoạt động bình thường!', color: '#22c55e' });
    expect(healthSummary([{ icon: '✅' }, { icon: '⚠️' }])).toMatchObject({ good: false, text: '⚠️ Một số dịch vụ cần kiểm tra', color: '#f59e0b' });
  });
});

describe('list rows', () => {
  it.each([
    [undefined, true], ['active', true], ['suspended', true], ['disabled', false], ['inactive', false],
  ])('status %j is active: %s', (status, want) => {
    expect(userIsActive({ status })).toBe(want);
  });

  it('plan of the first subscription under either key, else Free', () => {
    expect(userPlan({ Subscriptions: [{ Plan: { name: 'Pro' } }] })).toEqual({ name: 'Pro' });
    expect(userPlan({ subscriptions: [{ plan: { name: 'Basic' } }] })).toEqual({ name: 'Basic' });
    expect(userPlan({ subscriptions: [] })).toEqual({ name: 'Free' });
    expect(userPlan({})).toEqual({ name: 'Free' });
  });

  it('user list as an object with total, or a bare list counted by length', () => {
    expect(userListFrom({ users: [{ id: 1 }], total: 40 })).toEqual({ users: [{ id: 1 }], total: 40 });
    expect(userListFrom([{ id: 1 }, { id: 2 }])).toEqual({ users: [{ id: 1 }, { id: 2 }], total: 2 });
    expect(userListFrom({ users: [{ id: 1 }] }).total).toBe(1);
    expect(userListFrom(undefined)).toEqual({ users: [], total: 0 });
  });

  it.each([
    [15, 1, []],
    [16, 2, [1, 2]],
    [400, 3, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]],
    [0, 1, []],
  ])('%i users: buttons %j', (total, current, pages) => {
    const p = pagination(total, current);
    expect(p.buttons.map((b) => b.page)).toEqual(pages);
    expect(p.buttons.filter((b) => b.active).map((b) => b.page)).toEqual(pages.length ? [current] : []);
    expect(p.info).toBe(`${total} users`);
  });

  it('edit button arguments: absent values empty, language en', () => {
    expect(editArgs({ id: 7 })).toEqual(['7', '', '', '', 'en', '']);
    expect(editArgs({ id: 'a', nickname: 'N', email: 'e', phone: 'p', language: 'vi', country: 'VN' }))
      .toEqual(['a', 'N', 'e', 'p', 'vi', 'VN']);
  });

  it.each([
    [null, ['vless_reality']],
    ['', ['vless_reality']],
    ['vless_reality, hysteria2', ['vless_reality', 'hysteria2']],
    ['wireguard,,openvpn ', ['wireguard', '', 'openvpn']],
  ])('protocols %j', (answer, want) => {
    expect(parseProtocols(answer)).toEqual(want);
  });

  const original = { nickname: 'Ana', email: 'a@x', phone: '', language: 'vi', country: 'VN' };
  it.each([
    ['unchanged', { ...original }, {}],
    ['trimmed values equal the old ones', { ...original, nickname: ' Ana ', country: ' vn ' }, {}],
    ['country upper-cased', { ...original, country: ' us ' }, { country: 'US' }],
    ['several fields', { ...original, phone: '+84 1', language: 'en' }, { phone: '+84 1', language: 'en' }],
    ['a field emptied', { ...original, email: '' }, { email: '' }],
  ])('edit change set: %s', (_n, values, want) => {
    expect(editChanges(original, values)).toEqual(want);
  });

  it('subscription rows: active, other status, no status, missing user and plan', () => {
    const name = (p) => p.name || 'Plan';
    expect(subscriptionRow({ status: 'active', user: { nickname: 'bo' }, Plan: { name: 'Pro' } }, name))
      .toMatchObject({ avatar: 'B', name: 'bo', badge: { text: '✅ Active', kind: 'active' }, cancellable: true });
    expect(subscriptionRow({ status: 'cancelled', User: { email: 'e@x' } }, name))
      .toMatchObject({ avatar: '?', name: 'e@x', meta: 'Plan · Expires —', badge: { text: '❌ cancelled', kind: 'inactive' }, cancellable: false });
    expect(subscriptionRow({}, name)).toMatchObject({ name: 'Unknown', badge: { text: '❌ expired' } });
  });

  it('session rows: elapsed time at drawing, "—" without a start', () => {
    const now = Date.parse('2026-12-16T12:00:00Z');
    const s = sessionRow({
      connected_at: '2026-12-16T09:54:53Z', protocol: 'wireguard', client_ip: '198.51.100.3',
      User: { nickname: 'zed' }, server: { name: 'Tokyo' },
    }, now, formatDuration);
    expect(s).toEqual({ avatar: 'Z', name: 'zed', meta: 'Tokyo · wireguard · 02:05:07', clientIp: '198.51.100.3' });
    expect(sessionRow({}, now, formatDuration)).toEqual({ avatar: '?', name: 'Unknown', meta: 'Server ·  · —', clientIp: '' });
  });
});

describe('payment review', () => {
  it.each([
    [259000, 'VND', '259.000₫'],
    [3900, 'CNY', '¥39'],
    [3950, 'CNY', '¥40'],
    [599, 'USD', '$5.99'],
    [1000, 'EUR', '$10.00'],
    [undefined, undefined, '$0.00'],
  ])('%s %s shows %s', (amount, currency, want) => {
    expect(amountText(currency, amount)).toBe(want);
  });

  it.each([
    [259000, 'VND', '259.000₫'],
    [39, 'CNY', '¥39'],
    [5.99, 'USD', '$5.99'],
    [10, 'EUR', '$10.00'],
  ])('a whole-unit %s %s shows %s (no division by 100)', (amount, currency, want) => {
    expect(wholeAmountText(currency, amount)).toBe(want);
  });

  it.each([
    ['wechat', '💚'], ['alipay', '💙'], ['vietqr', '🏦'], ['bank_transfer', '🌐'], ['card', '💳'], ['toString', '💳'],
  ])('method %s has icon %s', (m, icon) => {
    expect(methodIcon(m)).toBe(icon);
  });

  it('the list is data.payments, else a bare list, else empty; a refusal is no list', () => {
    const ids = (res) => pendingPaymentsFrom(res)?.map((p) => p.id) ?? null;
    expect(ids({ code: 0, data: { payments: [{ id: 1 }] } })).toEqual([1]);
    expect(ids({ code: 0, data: [{ id: 2 }] })).toEqual([2]);
    expect(ids({ code: 403, message: 'no' })).toBe(null);
    expect(ids({ code: 0, data: { payments: null } })).toEqual([]);
  });
});

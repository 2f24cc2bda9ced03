// The server list in Chromium: hostile names as text, search, the ping test,
// selection kept across a reload, connection and routing modes.
import { HOSTILE_STRINGS } from '../../../tests/fakes/backend/hostile.mjs';
import { assert, test } from './harness.mjs';

const API = '/api/v1';
const USER = { id: 1, nickname: 'Tester', email: 'user@test', is_admin: false };
const session = (settings = {}) => ({
  talvex_state: JSON.stringify({ token: 'tok-1', user: USER, selectedServer: null, settings: { vpnMode: 'proxy', routingMode: 'rule', ...settings } }),
});

const SERVERS = [
  { id: 11, name: HOSTILE_STRINGS[0], country: 'JP', city: HOSTILE_STRINGS[1], status: 'online', protocol: 'vless_reality', capacity: 100, current_load: 80, ip_address: '127.0.0.61' },
  { id: 12, name: 'Tokyo 2', country: 'JP', city: 'Tokyo', status: 'online', protocol: 'hysteria2', capacity: 100, current_load: 20, ip_address: '127.0.0.62' },
  { id: 13, name: 'Hanoi - VN 1', country: 'VN', city: 'Hanoi', status: 'online', protocol: 'openvpn', capacity: 10, current_load: 1, ip_address: '127.0.0.63' },
  { id: 14, name: 'Off', country: 'SG', city: 'Singapore', status: 'offline', protocol: 'vless_reality', capacity: 1, current_load: 0 },
];

function scriptServers(backend) {
  backend.script({ method: 'GET', path: `${API}/vpn/servers`, body: { code: 0, message: 'success', data: { servers: SERVERS } } });
  backend.script({ method: 'GET', path: `${API}/vpn/servers/recommended`, body: { code: 0, data: { servers: [{ id: 12 }] } } });
  for (const s of SERVERS) {
    const body = s.protocol === 'openvpn' ? 'client\nremote 127.0.0.63 1194\n'
      : { code: 0, data: { protocol: s.protocol, config: { outbounds: [{ type: 'vless', server: s.ip_address }] }, user_uuid: `uuid-${s.id}` } };
    backend.script({ method: 'GET', path: `${API}/vpn/servers/${s.id}/config`, body,
      headers: s.protocol === 'openvpn' ? { 'Content-Type': 'application/x-openvpn-profile' } : undefined });
  }
  backend.script({ method: 'GET', path: `${API}/servers/status`, body: { code: 0, data: [{ status: 'online', ip: '127.0.0.70' }] } });
}

const cards = (page) => page.$$eval('#server-list-content .server-card', (cs) => cs.map((c) => c.dataset.serverId));
const cardsBecome = (page, ids) => page.waitForFunction((want) => JSON.stringify(
  [...document.querySelectorAll('#server-list-content .server-card')].map((c) => c.dataset.serverId)) === JSON.stringify(want), ids);
const toasts = (page) => page.$$eval('#toast-container .toast', (ts) => ts.map((t) => t.textContent));
async function toastWith(page, text) {
  await page.locator('#toast-container .toast', { hasText: text }).last().waitFor({ timeout: 30000 });
}

async function openServers(open, run, opts = {}) {
  scriptServers(run.backend);
  const r = await open({ storage: session(opts.settings), ...opts });
  await r.page.click('.nav-item[data-page="servers"]');
  await r.page.waitForFunction(() => document.querySelectorAll('#server-list-content .server-card').length > 0);
  return r;
}

test('server list: hostile names stay text, groups and order, addresses brought up to date', async ({ open, run }) => {
  const { page } = await openServers(open, run);
  assert.deepEqual(await cards(page), ['12', '11']);
  const names = await page.$$eval('.server-card-name', (n) => n.map((e) => e.firstChild.textContent));
  assert.deepEqual(names, ['Tokyo 2', HOSTILE_STRINGS[0]]);
  assert.equal(await page.locator('.server-card-city').nth(1).textContent(), HOSTILE_STRINGS[1]);
  assert.equal(await page.locator('#server-list-content img, #server-list-content script, #server-list-content svg').count(), 0);
  assert.equal(await page.locator('.server-country-header').first().textContent(), '🇯🇵 JP — 2 servers');
  assert.equal(await page.locator('.mode-switch-hint').textContent(), '+ 1 more servers in Open mode');
  // The recommended server is selected; the configuration address was rewritten.
  // Announced once (at the sign-in load), not again on the Servers visit.
  await page.waitForFunction(() => localStorage.getItem('talvex_server_ip') === '127.0.0.70');
  assert.ok((await toasts(page)).filter((t) => t.includes('Server IP auto-updated: 127.0.0.70')).length <= 1);
  const saved = JSON.parse(await page.evaluate(() => localStorage.getItem('talvex_state')));
  assert.equal(saved.selectedServer.id, 12);
  assert.equal(saved.selectedServer.singBoxConfig, undefined);
  const cache = await page.evaluate(() => localStorage.getItem('talvex_servers_cache'));
  assert.ok(!/singBoxConfig|userUUID|ovpnProfile/.test(cache));
  assert.ok(JSON.parse(cache).some((e) => e.ip_address === '127.0.0.70'));
});

test('server list: search, ping test, selection kept across a reload', async ({ open, run }) => {
  const { page } = await openServers(open, run);
  // The search runs once the typing pauses.
  await page.fill('#server-search', 'TOKYO');
  await cardsBecome(page, ['12']);
  await page.fill('#server-search', 'jp');
  await cardsBecome(page, ['12', '11']);
  await page.fill('#server-search', '');
  await cardsBecome(page, ['12', '11']);
  await page.click('[data-i18n="servers.ping_all"]');
  await toastWith(page, 'Ping complete');
  const latencies = await page.$$eval('.server-card', (cs) => cs.map((c) => c.querySelector('.server-card-stat-value').textContent));
  for (const l of latencies) {
    const ms = Number(l.replace(' ms', ''));
    assert.ok(ms >= 15 && ms <= 294, l);
  }
  await page.click('.server-card[data-server-id="11"]');
  await toastWith(page, `Selected: ${HOSTILE_STRINGS[0]}`);
  assert.equal(await page.locator('#page-dashboard').evaluate((e) => e.classList.contains('active')), true);
  assert.equal(await page.locator('#vpn-selected-name').textContent(), HOSTILE_STRINGS[0]);
  assert.equal(await page.locator('#vpn-selected-protocol').textContent(), 'VLESS + Reality (Proxy)');
  await page.reload();
  await page.locator('#app').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#vpn-selected-name').textContent(), HOSTILE_STRINGS[0]);
  assert.equal(await page.locator('#setting-protocol-display').textContent(), 'VLESS + Reality');
});

test('modes: pills, the rule-mode refusal, routing, auto-switch and the state after a reload', async ({ open, run }) => {
  const { page } = await openServers(open, run);
  // The pills sit in the dashboard's advanced panel.
  await page.click('.nav-item[data-page="dashboard"]');
  await page.click('#btn-advanced-toggle');
  await page.click('#home-vpn-mode-selector [data-mode="openvpn"]');
  await toastWith(page, 'WireGuard and Open do not support Rule Mode. Please switch to Global Mode first.');
  await page.click('#home-vpn-mode-selector [data-mode="tun"]');
  await toastWith(page, 'Connection Mode: TUN-Virtual');
  // The routing select of the settings page.
  await page.evaluate(() => {
    const sel = document.getElementById('setting-routing-mode');
    sel.value = 'global';
    sel.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await toastWith(page, 'Routing Mode: Global Mode');
  assert.equal(await page.locator('#home-vpn-mode-selector .vpn-mode-pill.disabled').count(), 0);
  await page.click('.nav-item[data-page="dashboard"]');
  await page.click('#home-vpn-mode-selector [data-mode="openvpn"]');
  await toastWith(page, 'Server auto-switched: Hanoi - VN 1 (Open)');
  const s = JSON.parse(await page.evaluate(() => localStorage.getItem('talvex_state')));
  assert.equal(s.settings.vpnMode, 'openvpn');
  assert.equal(s.settings.routingMode, 'global');
  assert.equal(s.selectedServer.id, 13);
  // Back to rule routing: the mode is forced to Proxy and a fitting server chosen.
  await page.click('.nav-item[data-page="dashboard"]');
  await page.click('#home-routing-mode-selector [data-rmode="rule"]');
  await toastWith(page, 'Connection mode auto-switched to Proxy because selected mode does not support Rule Mode.');
  const after = JSON.parse(await page.evaluate(() => localStorage.getItem('talvex_state')));
  assert.equal(after.settings.vpnMode, 'proxy');
  assert.notEqual(after.selectedServer.id, 13);
  await page.reload();
  await page.locator('#app').waitFor({ state: 'visible' });
  const marks = await page.evaluate(() => ({
    mode: [...document.querySelectorAll('#home-vpn-mode-selector .vpn-mode-pill.active')].map((p) => p.dataset.mode),
    rmode: [...document.querySelectorAll('#home-routing-mode-selector .vpn-mode-pill.active')].map((p) => p.dataset.rmode),
    disabled: [...document.querySelectorAll('#home-vpn-mode-selector .vpn-mode-pill.disabled')].map((p) => p.dataset.mode),
    select: document.getElementById('setting-routing-mode').value,
  }));
  assert.deepEqual(marks, { mode: ['proxy'], rmode: ['rule'], disabled: ['wg_direct', 'openvpn'], select: 'rule' });
  assert.ok(!(await toasts(page)).some((t) => t.includes('Connection Mode')));
});

// A long list: four protocols in turn, every 200th configuration refused.
const MANY = 1000;
const PROTOCOLS = ['vless_reality', 'hysteria2', 'wireguard', 'openvpn'];
const COUNTRIES = ['JP', 'VN', 'SG', 'DE', 'US', 'NL'];
const manyServers = (n) => Array.from({ length: n }, (_, i) => ({
  id: i + 1, name: `Node ${i + 1}`, country: COUNTRIES[i % COUNTRIES.length], city: `City ${i % 37}`,
  status: 'online', protocol: PROTOCOLS[(i + 1) % 4], capacity: 100, current_load: (i * 7) % 100,
  ip_address: `127.0.${Math.floor((i + 1) / 250)}.${(i + 1) % 250}`,
}));
const refused = (id) => id % 200 === 0;
// The status endpoint's address, none of the list's.
const NEW_ADDRESS = '127.0.9.9';
let longList = null;

function scriptLongList(backend, servers, delayMs) {
  backend.script({ method: 'GET', path: `${API}/vpn/servers`, body: { code: 0, message: 'success', data: { servers } } });
  backend.script({ method: 'GET', path: `${API}/servers/status`, body: { code: 0, data: [{ status: 'online', ip: NEW_ADDRESS }] } });
  if (!longList) {
    // Kept for the run; it answers only while a test has set longList.
    backend.route('GET', /^\/api\/v1\/vpn\/servers\/(\d+)\/config$/, async (e, ctx, m) => {
      const s = longList?.servers[Number(m[1]) - 1];
      if (!s) return ctx.json(404, { code: 404, message: 'not found', data: null });
      await new Promise((r) => setTimeout(r, longList.delayMs));
      // A connect's own fetch names its routing mode: it gets a profile text,
      // so the connect can only go on with the configuration of the list load.
      if (e.query.routing_mode) return ctx.text(200, 'client\n', 'application/x-openvpn-profile');
      if (refused(s.id)) return ctx.json(500, { code: 500, message: `refused ${s.id}`, data: null });
      if (s.protocol === 'openvpn') return ctx.text(200, `client\nremote ${s.ip_address} 1194\n`, 'application/x-openvpn-profile');
      const config = s.protocol === 'wireguard'
        ? { endpoints: [{ type: 'wireguard', peers: [{ address: s.ip_address, port: 51820 }] }], tag: `list-${s.id}` }
        : { outbounds: [{ type: 'vless', server: s.ip_address, server_port: 443 }], tag: `list-${s.id}` };
      return ctx.envelope({ protocol: s.protocol, config, user_uuid: `uuid-${s.id}` });
    });
  }
  longList = { servers, delayMs };
}

test('server list: 1,000 servers drawn before their configurations, the status asked once per load, every configuration arriving', async ({ open, run }) => {
  const servers = manyServers(MANY);
  scriptLongList(run.backend, servers, 8);
  const lines = [];
  try {
    const r = await open({ desktop: true, storage: session(), beforeGoto: (page) => page.on('console', (m) => lines.push(m.text())) });
    const { page } = r;
    const configs = () => run.backend.requests({ path: /^\/api\/v1\/vpn\/servers\/\d+\/config$/ }).filter((q) => !q.query.routing_mode).length;
    const count = (path) => run.backend.requests({ path }).length;
    const until = async (what, fn, ms = 60000) => {
      const end = Date.now() + ms;
      while (!fn()) {
        if (Date.now() > end) throw new Error(`timed out waiting for ${what} (${configs()} configurations asked)`);
        await new Promise((res) => setTimeout(res, 50));
      }
    };
    // One request per server and load; a refused one is asked once more.
    const perLoad = MANY + servers.filter((s) => refused(s.id)).length;
    // The sign-in load, then the Servers page's own.
    await until('the first load', () => configs() === perLoad);
    await page.click('.nav-item[data-page="servers"]');
    await page.waitForFunction(() => document.querySelectorAll('#server-list-content .server-card').length > 0);
    const drawnAt = configs() - perLoad;
    assert.ok(drawnAt < MANY / 2, `drawn after ${drawnAt} of ${MANY} configurations`);
    // Proxy mode shows VLESS and Hysteria2 servers, the hint the other half.
    assert.equal(await page.locator('#server-list-content .server-card').count(), MANY / 2);
    assert.equal(await page.locator('.mode-switch-hint').textContent(), `+ ${MANY / 2} more servers in Open mode`);

    // A connect on a server near the list's end, whose configuration comes late,
    // waits for it: the connect's own fetch brings no sing-box configuration.
    await page.click('.server-card[data-server-id="997"]');
    await page.locator('#vpn-selected-name', { hasText: 'Node 997' }).waitFor();
    await page.click('#vpn-orb');
    await page.waitForFunction(() => (window.__fakeNative.calls.some((c) => c.cmd === 'singbox_connect')), null, { timeout: 60000 });
    const connect = (await r.nativeCalls()).find((c) => c.cmd === 'singbox_connect');
    assert.match(connect.args.configJson, /"tag":"list-997"/);
    assert.ok(configs() >= perLoad + 997, `connected after ${configs() - perLoad} configurations`);
    await until('the second load', () => configs() === 2 * perLoad);
    await page.waitForFunction(() => document.getElementById('vpn-orb').className.includes('connected'));

    // Once per load: the list, the status endpoint; and once for the
    // connect's own resolution, which asks afresh.
    assert.equal(count(`${API}/vpn/servers`), 2);
    await until('the status', () => count(`${API}/servers/status`) >= 3, 5000);
    await new Promise((res) => setTimeout(res, 300));
    assert.equal(count(`${API}/servers/status`), 3);

    // Per server and load: its result lines.
    await until('the last lines', () => lines.filter((l) => l.startsWith('[Cache] Saved 1000 servers')).length === 2, 10000);
    const times = (text) => lines.filter((l) => l === text || l.startsWith(text)).length;
    for (const s of servers) {
      if (refused(s.id)) {
        assert.equal(times(`Failed to download config for ${s.name}:`), 2, s.name);
      } else if (s.protocol !== 'openvpn') {
        assert.equal(times(`[VPN-IP] Server "${s.name}" IP updated in list: ${s.ip_address} → ${NEW_ADDRESS}`), 2, s.name);
      }
    }
    const singBox = servers.filter((s) => s.protocol !== 'openvpn' && !refused(s.id)).length;
    // Both loads' lines, each server's own, plus the connect's resolution
    // (of a configuration the load had brought up to date already).
    assert.equal(times(`[VPN-IP] Backend API /servers/status reports IP: ${NEW_ADDRESS}`), 2 * singBox + 1);
    assert.equal(times('[VPN-IP] ⚡ Server IP changed: '), 2 * singBox);
    assert.equal(times(`[VPN-IP] Server IP confirmed: ${NEW_ADDRESS}`), 1);
    const profiles = (await r.nativeCalls()).filter((c) => c.cmd === 'ovpn_save_profile').map((c) => c.args.filename);
    const openVpn = servers.filter((s) => s.protocol === 'openvpn' && !refused(s.id)).map((s) => `node-${s.id}.ovpn`);
    assert.deepEqual(profiles.sort(), [...openVpn, ...openVpn].sort());
  } finally {
    longList = null;
  }
});

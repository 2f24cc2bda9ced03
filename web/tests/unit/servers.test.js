// Server list: entries, labels, rendering (hostile names as text), search,
// ping, selection, connection and routing modes, loading with the cache.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadMarkup, preloadMarkup } from './markup.js';

vi.mock('../../src/api/index.js', () => ({
  getServers: vi.fn(),
  getRecommendedServers: vi.fn(),
  getServerConfig: vi.fn(),
}));
vi.mock('../../src/resolve/index.js', () => ({
  resolveAndUpdateServerIP: vi.fn(async (t) => t),
  sharedAddressLookup: () => async () => ({ address: undefined, lines: [] }),
  getConfigServerAddress: (c) => c?.outbounds?.[0]?.server || c?.endpoints?.[0]?.peers?.[0]?.address,
}));
vi.mock('../../src/native/index.js', async (orig) => ({
  ...(await orig()),
  ovpnSaveProfile: vi.fn(async (filename) => ({ filename })),
  flushDns: vi.fn(async () => 'ok'),
}));

const api = await import('../../src/api/index.js');
const resolve = await import('../../src/resolve/index.js');
const native = await import('../../src/native/index.js');
const servers = await import('../../src/servers/index.js');
const model = await import('../../src/servers/model.js');
const hooks = await import('../../src/ui/hooks.js');
const { getState, resetStateForTests, setState } = await import('../../src/state/index.js');
const { resetLanguageForTests } = await import('../../src/i18n/index.js');

// The parts of the page the server list draws into: of the settings page
// only its two rows (the whole of it made each case's markup twice as dear).
const PARTS = ['page-dashboard', 'page-servers', 'setting-protocol-display', 'setting-routing-mode', 'toast-container'];
const $ = (id) => document.getElementById(id);
const toasts = () => [...document.querySelectorAll('#toast-container .toast')].map((t) => t.textContent);

const rec = (over) => ({
  id: 1, name: 'Tokyo 1', country: 'JP', city: 'Tokyo', status: 'online', protocol: 'vless_reality',
  capacity: 100, current_load: 10, ip_address: '10.0.0.1', ...over,
});

// The parts parsed before the first test, not inside its time.
beforeAll(() => preloadMarkup(...PARTS));
beforeEach(() => {
  loadMarkup(...PARTS);
  localStorage.clear();
  resetStateForTests();
  resetLanguageForTests();
  servers.setServerListForTests([]);
  vi.clearAllMocks();
  for (const k of ['log', 'warn', 'error']) vi.spyOn(console, k).mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('model', () => {
  it('labels, modes and entries', () => {
    expect(['wireguard', 'vless_reality', 'hysteria2', 'openvpn', 'trojan_grpc_x', '', undefined].map(model.protocolLabel))
      .toEqual(['WireGuard', 'VLESS + Reality', 'Hysteria2', 'OpenVPN', 'TROJAN + GRPC_X', 'Unknown', 'Unknown']);
    expect(['proxy', 'tun', 'wg_direct', 'openvpn', 'x', '__proto__'].map(model.modeLabel))
      .toEqual(['Proxy', 'TUN-Virtual', 'WireGuard', 'Open', 'Proxy', 'Proxy']);
    expect(model.modeAcceptsProtocol('tun', 'wireguard')).toBe(true);
    expect(model.modeAcceptsProtocol('proxy', 'wireguard')).toBe(false);
    expect(model.modeAcceptsProtocol('toString', 'openvpn')).toBe(false);
    const e = model.toEntry(rec({ protocol: undefined, capacity: 0, current_load: 5, country: 'vn', extra: 'kept' }));
    expect(e).toMatchObject({ flag: '🇻🇳', load_percent: 0, protocols: ['openvpn'], extra: 'kept' });
    expect(model.toEntry(rec({ capacity: 3, current_load: 2 })).load_percent).toBe(67);
  });
});

describe('rendering', () => {
  const entries = () => [
    rec({ id: 'a', name: 'JP 2', current_load: 50 }),
    rec({ id: 'b', name: 'JP 1', current_load: 50 }),
    rec({ id: 'c', name: 'VN 1', country: 'VN', current_load: 5, latency_ms: 0 }),
    rec({ id: 'd', name: 'Off', status: 'offline' }),
    rec({ id: 'e', name: 'OVPN', protocol: 'openvpn' }),
    rec({ id: 'f', name: 'WG', protocol: 'wireguard', latency_ms: 120 }),
  ].map(model.toEntry);

  it('groups by country, least loaded first, stable; best badge; hint for hidden servers', () => {
    servers.renderServerList(entries());
    const groups = [...document.querySelectorAll('.server-country-group')];
    expect(groups.map((g) => g.querySelector('.server-country-header').textContent))
      .toEqual(['🇻🇳 VN — 1 servers', '🇯🇵 JP — 2 servers']);
    const jp = [...groups[1].querySelectorAll('.server-card')];
    expect(jp.map((c) => c.dataset.serverId)).toEqual(['a', 'b']);
    expect(jp[0].querySelector('.server-card-name').textContent).toBe('JP 2⚡ Best');
    expect(jp[1].querySelector('.server-card-name').textContent).toBe('JP 1');
    const vnStats = [...groups[0].querySelectorAll('.server-card-stat-value')];
    expect(vnStats.map((v) => [v.textContent, v.style.color]))
      .toEqual([['—', 'var(--accent-green)'], ['5%', 'var(--accent-green)']]);
    const jpLoad = jp[0].querySelectorAll('.server-card-stat-value')[1];
    expect([jpLoad.textContent, jpLoad.style.color]).toEqual(['50%', 'var(--accent-amber)']);
    expect(jp[0].querySelector('.server-card-load-fill').style.width).toBe('50%');
    const hint = document.querySelector('.mode-switch-hint');
    expect(hint.textContent).toBe('+ 2 more servers in Open mode');
    expect(hint.dataset.switchMode).toBe('openvpn');
  });

  it('hostile names, cities and ids stay text', () => {
    const evil = '<img src=x onerror="window.__xss=1">';
    servers.renderServerList([model.toEntry(rec({ id: '"><b id=inj>', name: evil, city: '<script>x()</script>', country: '<b>' }))]);
    const c = document.querySelector('.server-card');
    expect(c.getAttribute('data-server-id')).toBe('"><b id=inj>');
    expect(c.querySelector('.server-card-name').textContent).toBe(`${evil}⚡ Best`);
    expect(c.querySelector('.server-card-city').textContent).toBe('<script>x()</script>');
    expect($('server-list-content').querySelector('img, script, b, #inj')).toBeNull();
  });

  it('all offline: nothing at all; latency colours; the selected card is marked', () => {
    servers.renderServerList([model.toEntry(rec({ status: 'offline' }))]);
    expect($('server-list-content').childNodes).toHaveLength(0);
    expect([undefined, 0, 79, 80, 149, 150].map(model.latencyColor)).toEqual([
      'var(--accent-red)', 'var(--accent-green)', 'var(--accent-green)', 'var(--accent-amber)', 'var(--accent-amber)', 'var(--accent-red)']);
    const list = entries();
    setState({ selectedServer: list[1] });
    servers.renderServerList(list);
    expect(document.querySelector('.server-card.selected').dataset.serverId).toBe('b');
  });

  it('mode openvpn shows only OpenVPN servers and offers Proxy/TUN', () => {
    setState({ settings: { ...getState().settings, vpnMode: 'openvpn' } });
    servers.renderServerList(entries());
    expect([...document.querySelectorAll('.server-card')].map((c) => c.dataset.serverId)).toEqual(['e']);
    expect(document.querySelector('.mode-switch-hint').textContent).toBe('+ 4 more servers in Proxy/TUN mode');
    expect(document.querySelector('.mode-switch-hint').dataset.switchMode).toBe('proxy');
  });

  it('search matches name, country or city in any case; ping gives 15..294', () => {
    servers.setServerListForTests(entries());
    servers.filterServers('jp');
    expect([...document.querySelectorAll('.server-card')].map((c) => c.dataset.serverId)).toEqual(['a', 'b']);
    servers.filterServers('TOKYO');
    expect(document.querySelectorAll('.server-card')).toHaveLength(3);
    vi.spyOn(Math, 'random').mockReturnValueOnce(0).mockReturnValueOnce(0.999999).mockReturnValue(0.5);
    servers.pingAllServers();
    expect(servers.getServerList().map((e) => e.latency_ms)).toEqual([15, 294, 155, 155, 155, 155]);
    expect(toasts()).toEqual(['ℹPinging...', '✓Ping complete']);
    // The whole list again, although a search is in the box.
    expect(document.querySelectorAll('.server-card')).toHaveLength(3);
  });
});

describe('rendering again', () => {
  const many = () => Array.from({ length: 30 }, (_, i) => model.toEntry(rec({
    id: i + 1, name: `S${i + 1}`, country: ['JP', 'VN', 'SG'][i % 3], current_load: i % 7,
    protocol: i % 5 === 4 ? 'openvpn' : 'vless_reality',
  })));
  // The DOM changes a step makes in the list container.
  async function mutations(step) {
    const seen = [];
    const obs = new MutationObserver((rs) => seen.push(...rs));
    obs.observe($('server-list-content'), { subtree: true, childList: true, characterData: true, attributes: true });
    step();
    await Promise.resolve();
    obs.disconnect();
    return seen;
  }
  const cardEls = () => new Map([...document.querySelectorAll('.server-card')].map((c) => [c.dataset.serverId, c]));

  it('the same list, mode and selection change nothing; a ping changes only the latency figures', async () => {
    const list = many();
    servers.setServerListForTests(list);
    setState({ selectedServer: list[0] });
    servers.renderServerList(list);
    const before = cardEls();
    expect(await mutations(() => servers.renderServerList(list))).toEqual([]);
    expect(await mutations(() => servers.filterServers(''))).toEqual([]);
    expect(await mutations(() => servers.setVpnMode('proxy', false))).toEqual([]);

    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    const changed = await mutations(() => servers.pingAllServers());
    // Each card's latency text and colour, nothing added or removed.
    expect(changed.filter((m) => m.type === 'childList' && (m.addedNodes.length || m.removedNodes.length)
      && !m.target.classList?.contains('server-card-stat-value'))).toEqual([]);
    expect(new Set(changed.map((m) => m.target.closest?.('.server-card-stat-value') || m.target.parentElement)).size)
      .toBe(before.size);
    expect([...cardEls()].every(([id, c]) => before.get(id) === c)).toBe(true);
    expect([...document.querySelectorAll('.server-card')].map((c) => c.querySelector('.server-card-stat-value').textContent))
      .toEqual(Array(before.size).fill('155 ms'));
    // Selecting another server marks its card and unmarks the old one, nothing else.
    setState({ selectedServer: list[3] });
    const marked = await mutations(() => servers.renderServerList(list));
    expect(marked.map((m) => [m.type, m.target.dataset.serverId])).toEqual([['attributes', '1'], ['attributes', '4']]);
    expect(document.querySelector('.server-card.selected').dataset.serverId).toBe('4');
  });

  it('a search or a mode switch keeps the cards it still shows and draws what it would draw afresh', async () => {
    const list = many();
    servers.setServerListForTests(list);
    servers.renderServerList(list);
    const before = cardEls();
    servers.filterServers('S1');
    const after = cardEls();
    const shown = list.filter((e) => e.name.startsWith('S1') && e.protocol !== 'openvpn').map((e) => String(e.id));
    expect([...after.keys()].sort()).toEqual(shown.sort());
    expect(after.size).toBeLessThan(before.size);
    for (const [id, c] of after) expect(c).toBe(before.get(id));
    const reused = $('server-list-content').innerHTML;
    loadMarkup(...PARTS);
    servers.renderServerList(list.filter((e) => model.matchesQuery(e, 'S1')));
    expect($('server-list-content').innerHTML).toBe(reused);
    // A card that becomes or stops being a group's first gains or loses its badge.
    servers.renderServerList(list);
    servers.setVpnMode('tun', false);
    servers.setVpnMode('openvpn', false);
    const fresh = $('server-list-content').innerHTML;
    loadMarkup(...PARTS);
    servers.renderServerList(list);
    expect($('server-list-content').innerHTML).toBe(fresh);
    // Someone else wrote into the container: drawn afresh.
    $('server-list-content').textContent = 'x';
    servers.renderServerList(list);
    expect($('server-list-content').innerHTML).toBe(fresh);
  });

  it('the search box searches once the typing pauses', () => {
    vi.useFakeTimers();
    try {
      servers.setServerListForTests(many());
      servers.initServers();
      // Keys typed faster than the pause: no filter until the last one rests.
      for (const q of ['S', 'S2', 'S29']) {
        servers.searchServers(q);
        vi.advanceTimersByTime(servers.SEARCH_PAUSE_MS - 1);
        expect(document.querySelectorAll('.server-card')).toHaveLength(0);
      }
      vi.advanceTimersByTime(1);
      expect([...document.querySelectorAll('.server-card')].map((c) => c.dataset.serverId)).toEqual(['29']);
      expect(globalThis.searchServers).toBe(servers.searchServers);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('selection and modes', () => {
  const list = () => [
    rec({ id: 1, name: 'VL', protocol: 'vless_reality' }),
    rec({ id: 2, name: 'WG', protocol: 'wireguard' }),
    rec({ id: 3, name: 'OV', protocol: 'openvpn' }),
  ].map(model.toEntry);

  it('selectServer stores the choice (without configuration fields) and shows the dashboard', async () => {
    const l = list();
    l[0].singBoxConfig = '{"secret":1}';
    l[0].userUUID = 'uuid';
    servers.setServerListForTests(l);
    await servers.selectServer('1');
    expect(getState().selectedServer.id).toBe(1);
    expect(getState().protocol).toBe('VLESS + Reality');
    const saved = JSON.parse(localStorage.getItem('talvex_state'));
    expect(saved.selectedServer).not.toHaveProperty('singBoxConfig');
    expect(saved.selectedServer).not.toHaveProperty('userUUID');
    expect($('vpn-selected-name').textContent).toBe('VL');
    expect($('vpn-selected-protocol').textContent).toBe('VLESS + Reality (Proxy)');
    expect($('setting-protocol-display').textContent).toBe('VLESS + Reality');
    expect($('page-dashboard').classList.contains('active')).toBe(true);
    expect(toasts()).toContain('✓Selected: VL');
  });

  it('routing to rule while in WireGuard mode forces proxy and re-selects a fitting server', async () => {
    const l = list();
    servers.setServerListForTests(l);
    setState({ selectedServer: l[1], settings: { ...getState().settings, vpnMode: 'wg_direct', routingMode: 'global' } });
    l[0].singBoxConfig = 'x';
    servers.setRoutingMode('rule', true);
    await Promise.resolve();
    expect(getState().settings).toMatchObject({ vpnMode: 'proxy', routingMode: 'rule' });
    expect(getState().selectedServer.id).toBe(1);
    expect(l[0]).not.toHaveProperty('singBoxConfig');
    expect(toasts()).toEqual([
      '✓Selected: VL', 'ℹServer auto-switched: VL (Proxy)',
      'ℹConnection mode auto-switched to Proxy because selected mode does not support Rule Mode.',
    ]);
    expect($('setting-routing-mode').value).toBe('rule');
    const pills = [...document.querySelectorAll('#home-vpn-mode-selector .vpn-mode-pill')];
    expect(pills.filter((p) => p.classList.contains('disabled')).map((p) => p.dataset.mode)).toEqual(['wg_direct', 'openvpn']);
    expect(pills.filter((p) => p.classList.contains('active')).map((p) => p.dataset.mode)).toEqual(['proxy']);
    expect(JSON.parse(localStorage.getItem('talvex_state')).settings.vpnMode).toBe('proxy');
  });

  it('global routing frees the pills; a mode without servers says so', () => {
    servers.setServerListForTests([]);
    servers.setRoutingMode('global', true);
    expect(document.querySelectorAll('#home-vpn-mode-selector .vpn-mode-pill.disabled')).toHaveLength(0);
    servers.setVpnMode('openvpn', true);
    expect(toasts()).toEqual(['✓Routing Mode: Global Mode', '✓Connection Mode: Open', '✕No online server found for Open']);
  });

  it('a WireGuard or Open pill under rule routing is refused before any transition', () => {
    servers.initServers();
    // The start-up step that wires the controls.
    hooks.runHooks('ready:wire');
    document.querySelector('#home-vpn-mode-selector [data-mode="openvpn"]').click();
    expect(toasts()).toEqual(['✕WireGuard and Open do not support Rule Mode. Please switch to Global Mode first.']);
    expect(getState().settings.vpnMode).toBe('proxy');
  });
  it('a TUN permission failure sends the mode back to Proxy with the pills and a fitting server', async () => {
    const { selfHealAfterFailure } = await import('../../src/connection/controller.js');
    servers.initServers();
    const l = list();
    servers.setServerListForTests(l);
    setState({ selectedServer: l[1], settings: { ...getState().settings, vpnMode: 'tun', routingMode: 'global' } });
    await selfHealAfterFailure('permission denied');
    expect(getState().settings.vpnMode).toBe('proxy');
    expect(getState().selectedServer.id).toBe(1);
    const pills = [...document.querySelectorAll('#home-vpn-mode-selector .vpn-mode-pill')];
    expect(pills.filter((p) => p.classList.contains('active')).map((p) => p.dataset.mode)).toEqual(['proxy']);
    expect(toasts()).toContain('ℹTUN mode failed with permission issue. Auto-switching back to Proxy.');
  });
});

describe('loading', () => {
  it('loads every configuration, caches without them, and auto-selects the recommended server', async () => {
    api.getServers.mockResolvedValue({ code: 0, data: { servers: [
      rec({ id: 1, name: 'VL' }), rec({ id: 2, name: 'Tokyo - JP 1', protocol: 'openvpn' }), rec({ id: 3, name: 'Bad' }),
    ] } });
    api.getServerConfig.mockImplementation(async (id) => {
      if (id === 1) return { protocol: 'vless_reality', config: { outbounds: [{ server: '10.0.0.9' }] }, user_uuid: 'U1' };
      if (id === 2) return { protocol: 'openvpn', config: 'client\n' };
      throw new Error('HTTP 500');
    });
    api.getRecommendedServers.mockResolvedValue({ code: 0, data: { servers: [{ id: 2 }] } });
    await servers.loadServers();
    const [vl, ov, bad] = servers.getServerList();
    expect(vl.userUUID).toBe('U1');
    expect(vl.singBoxConfig).toBe('{"outbounds":[{"server":"10.0.0.9"}]}');
    expect(vl.ip_address).toBe('10.0.0.9');
    expect(native.ovpnSaveProfile).toHaveBeenCalledWith('tokyo-jp-1.ovpn', 'client\n');
    expect(ov.ovpnProfile).toBe('tokyo-jp-1.ovpn');
    expect(bad).not.toHaveProperty('singBoxConfig');
    expect(resolve.resolveAndUpdateServerIP).toHaveBeenCalledTimes(1);
    const cache = JSON.parse(localStorage.getItem('talvex_servers_cache'));
    expect(cache).toHaveLength(3);
    expect(JSON.stringify(cache)).not.toMatch(/userUUID|singBoxConfig|ovpnProfile/);
    expect(Number(localStorage.getItem('talvex_servers_cache_time'))).toBeGreaterThan(0);
    expect(api.getRecommendedServers).toHaveBeenCalledWith(undefined);
    expect(getState().selectedServer.id).toBe(2);
    expect($('vpn-selected-protocol').textContent).toBe('OpenVPN');
    expect(console.warn).toHaveBeenCalledWith('Failed to download config for Bad:', 'HTTP 500');
  });

  it('the list is drawn as soon as it is answered, while the configurations still come four at a time', async () => {
    api.getServers.mockResolvedValue({ code: 0, data: { servers: Array.from({ length: 9 }, (_, i) => rec({ id: i + 1, name: `S${i + 1}` })) } });
    const gates = [];
    api.getServerConfig.mockImplementation((id) => new Promise((ok) => gates.push(() => ok(
      { protocol: 'vless_reality', config: { outbounds: [{ server: `10.0.1.${id}` }] }, user_uuid: `U${id}` }))));
    api.getRecommendedServers.mockResolvedValue({ code: 0, data: { servers: [{ id: 3 }] } });
    const loading = servers.loadServers();
    for (let i = 0; i < 10; i++) await Promise.resolve();
    expect(document.querySelectorAll('.server-card')).toHaveLength(9);
    expect(api.getServerConfig.mock.calls.map((c) => c[0])).toEqual([1, 2, 3, 4]);
    expect(localStorage.getItem('talvex_servers_cache')).toBeNull();
    while (gates.length) {
      gates.shift()();
      for (let i = 0; i < 10; i++) await Promise.resolve();
    }
    await loading;
    expect(api.getServerConfig).toHaveBeenCalledTimes(9);
    expect(servers.getServerList().map((e) => e.userUUID)).toEqual(Array.from({ length: 9 }, (_, i) => `U${i + 1}`));
    expect(servers.getServerList().map((e) => e.ip_address)).toEqual(Array.from({ length: 9 }, (_, i) => `10.0.1.${i + 1}`));
    expect(JSON.parse(localStorage.getItem('talvex_servers_cache'))).toHaveLength(9);
    expect(document.querySelector('.server-card.selected').dataset.serverId).toBe('3');
  });

  it('a refusal falls back to the cache with its notice; no cache gives the error notice', async () => {
    localStorage.setItem('talvex_servers_cache', JSON.stringify([model.toEntry(rec({ id: 7, ip_address: '10.1.1.1' }))]));
    api.getServers.mockResolvedValue({ code: -1, message: 'Network error — server unreachable' });
    api.getRecommendedServers.mockResolvedValue({ code: -1 });
    await servers.loadServers();
    expect(servers.getServerList().map((e) => [e.id, e.ip_address])).toEqual([[7, '10.1.1.1']]);
    expect(toasts()).toEqual(['⚠️ Backend offline — using cached servers']);
    expect(getState().selectedServer.id).toBe(7);
    expect(api.getServerConfig).not.toHaveBeenCalled();

    localStorage.clear();
    servers.setServerListForTests([]);
    await servers.loadServers();
    expect(toasts().at(-1)).toBe('❌ Backend offline and no cached data. Please start backend API.');
    localStorage.setItem('talvex_servers_cache', '{not json');
    await servers.loadServers();
    expect(console.error).toHaveBeenCalledWith('[Fallback] Cache parse failed');
    expect(servers.getServerList()).toEqual([]);
  });

  it('an empty list from a backend that answered: its own empty state, no offline notice, the cache kept', async () => {
    const cached = JSON.stringify([model.toEntry(rec({ id: 7 }))]);
    for (const stored of [null, cached]) {
      localStorage.clear();
      if (stored) localStorage.setItem('talvex_servers_cache', stored);
      api.getServers.mockResolvedValue({ code: 0, data: { servers: [] } });
      await servers.loadServers();
      expect(servers.getServerList()).toEqual([]);
      expect(toasts()).toEqual([]);
      expect($('server-list-content').textContent).toBe('No servers');
      expect(localStorage.getItem('talvex_servers_cache')).toBe(stored);
    }
  });

  it('recommended servers are asked per mode; a kept selection is not replaced', async () => {
    api.getServers.mockResolvedValue({ code: 0, data: { servers: [rec({ id: 1 })] } });
    api.getServerConfig.mockResolvedValue(null);
    api.getRecommendedServers.mockResolvedValue({ code: 0, data: { servers: [] } });
    setState({ settings: { ...getState().settings, vpnMode: 'wg_direct' } });
    await servers.loadServers();
    expect(api.getRecommendedServers).toHaveBeenCalledWith('wireguard');
    const kept = { id: 99, name: 'kept', protocols: ['openvpn'] };
    setState({ selectedServer: kept });
    api.getRecommendedServers.mockClear();
    await servers.loadServers();
    expect(api.getRecommendedServers).not.toHaveBeenCalled();
    expect(getState().selectedServer).toBe(kept);
  });
});

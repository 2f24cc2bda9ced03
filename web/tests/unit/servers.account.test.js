// The server list's configurations and the connect, across the account
// boundary and while a list load is still fetching: account A's credentials
// never outlive its sign-out, and a connect on a server whose configuration
// is still coming waits for it.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadMarkup, preloadMarkup } from './markup.js';

const native = vi.hoisted(() => ({
  isDesktop: () => true,
  singboxConnect: vi.fn(), singboxDisconnect: vi.fn(), singboxStatus: vi.fn(), singboxTrafficStats: vi.fn(),
  singboxSetSudoPassword: vi.fn(), ovpnSaveProfile: vi.fn(), ovpnConnect: vi.fn(), ovpnDisconnect: vi.fn(),
  ovpnStatus: vi.fn(), ovpnSetSudoPassword: vi.fn(), flushDns: vi.fn(),
}));
vi.mock('../../src/native/index.js', async (orig) => ({ ...(await orig()), ...native }));
const backend = vi.hoisted(() => ({
  getServers: vi.fn(), getRecommendedServers: vi.fn(), getServerConfig: vi.fn(), startSession: vi.fn(), endSession: vi.fn(),
}));
vi.mock('../../src/api/index.js', async (orig) => ({ ...(await orig()), ...backend }));
vi.mock('../../src/resolve/index.js', async (orig) => ({
  ...(await orig()), resolveAndUpdateServerIP: vi.fn(async (text) => text),
}));
vi.mock('../../src/auth/credentials.js', () => ({ loadCredentials: vi.fn(async () => null) }));
const toasts = vi.hoisted(() => []);
vi.mock('../../src/ui/toast.js', () => ({ toast: (m, k) => toasts.push(`${k}|${m}`) }));

const { getState, resetStateForTests, setState } = await import('../../src/state/index.js');
const { endAccount } = await import('../../src/state/boundary.js');
const { resetLanguageForTests } = await import('../../src/i18n/index.js');
const { stopConnectionPoll } = await import('../../src/monitor/connectionPoll.js');
const servers = await import('../../src/servers/index.js');
const controller = await import('../../src/connection/controller.js');
const { resolveAndUpdateServerIP } = await import('../../src/resolve/index.js');
const { startConnection } = await import('../../src/connection/index.js');

startConnection();
servers.initServers();

const flush = async () => { for (let i = 0; i < 40; i++) await Promise.resolve(); };
const ACCOUNT_FIELDS = ['userUUID', 'singBoxConfig', 'ovpnProfile', 'singBoxProtocol'];

const RECORDS = [
  { id: 1, name: 'Tokyo 1', country: 'JP', city: 'Tokyo', status: 'online', protocol: 'vless_reality', capacity: 10, current_load: 1, ip_address: '10.0.0.1' },
  { id: 2, name: 'Hanoi - VN 1', country: 'VN', city: 'Hanoi', status: 'online', protocol: 'openvpn', capacity: 10, current_load: 1, ip_address: '10.0.0.2' },
  { id: 3, name: 'Osaka 1', country: 'JP', city: 'Osaka', status: 'online', protocol: 'hysteria2', capacity: 10, current_load: 2, ip_address: '10.0.0.3' },
];
const configOf = (account, id) => ({ outbounds: [{ type: 'vless', server: `10.0.0.${id}`, uuid: `${account}-secret-${id}` }] });

// The list load's configuration answers, per server id: at once, or held
// until the test lets it go. A connect's own fetch names a routing mode.
let held;
function answerConfigs(account, { hold = [], connectAnswer } = {}) {
  backend.getServerConfig.mockImplementation((id, _format, routing) => {
    if (routing !== undefined) return Promise.resolve(connectAnswer ?? answerFor(account, id));
    const value = answerFor(account, id);
    if (!hold.includes(id)) return Promise.resolve(value);
    return new Promise((resolve) => held.set(id, () => resolve(value)));
  });
}
function answerFor(account, id) {
  if (id === 2) return { protocol: 'openvpn', config: `${account} profile` };
  return { protocol: RECORDS[id - 1].protocol, config: configOf(account, id), user_uuid: `${account}-uuid-${id}` };
}

const leftovers = () => [...servers.getServerList(), getState().selectedServer].filter(Boolean)
  .flatMap((e) => ACCOUNT_FIELDS.filter((f) => e[f] !== undefined).map((f) => `${e.id}.${f}`));

const PARTS = ['page-dashboard', 'page-servers', 'page-settings', 'toast-container'];
// The parts parsed before the first test, not inside its time.
beforeAll(() => preloadMarkup(...PARTS));
beforeEach(() => {
  vi.useFakeTimers();
  loadMarkup(...PARTS);
  localStorage.clear();
  resetStateForTests();
  resetLanguageForTests();
  servers.setServerListForTests([]);
  toasts.length = 0;
  held = new Map();
  for (const f of [...Object.values(native), ...Object.values(backend)]) if (vi.isMockFunction(f)) f.mockReset();
  native.flushDns.mockResolvedValue('DNS cache flushed');
  native.singboxDisconnect.mockResolvedValue({ state: 'disconnected' });
  native.singboxConnect.mockResolvedValue({ state: 'connected', error_message: null });
  native.ovpnConnect.mockResolvedValue({ state: 'Connected', assigned_ip: '10.8.0.6' });
  native.ovpnSaveProfile.mockImplementation(async (filename) => ({ filename }));
  resolveAndUpdateServerIP.mockImplementation(async (text) => text);
  backend.getServers.mockResolvedValue({ code: 0, data: { servers: RECORDS } });
  backend.getRecommendedServers.mockResolvedValue({ code: 0, data: { servers: [] } });
  backend.startSession.mockResolvedValue({ code: 0, data: { session_id: 'S1' } });
  backend.endSession.mockResolvedValue({ code: 0, data: null });
  globalThis.fetch = vi.fn(async () => { throw new TypeError('Failed to fetch'); });
  for (const k of ['log', 'warn', 'error']) vi.spyOn(console, k).mockImplementation(() => {});
  setState({ token: 'tok-A', user: { email: 'a@test' } });
});
afterEach(() => {
  controller.disconnectVPN();
  stopConnectionPoll();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// Account A signs out the way the page does it: state first, then the boundary.
function signOutA() {
  setState({ token: null, user: null, vpnState: 'disconnected', connectedAt: null });
  endAccount();
}

describe('sign-out', () => {
  it('drops every credential of the list and of the selected server, and what a load still brings', async () => {
    answerConfigs('A', { hold: [3] });
    const loading = servers.loadServers();
    await flush();
    // Loaded: server 1's configuration, server 2's profile; server 3's is on its way.
    expect(servers.getServerList()[0].singBoxConfig).toContain('A-secret-1');
    expect(servers.getServerList()[1].ovpnProfile).toBe('hanoi-vn-1.ovpn');
    // A restored selection is a copy the list does not hold.
    setState({ selectedServer: { ...servers.getServerList()[0], singBoxProtocol: 'vless_reality' } });
    expect(leftovers().length).toBeGreaterThan(3);

    signOutA();
    expect(leftovers()).toEqual([]);
    // Server 3's answer lands after the boundary: nothing of it is kept,
    // and the finished load neither caches nor draws for the next account.
    held.get(3)();
    await loading;
    await flush();
    expect(leftovers()).toEqual([]);
    expect(localStorage.getItem('talvex_servers_cache')).toBeNull();
    expect(console.warn).not.toHaveBeenCalledWith(expect.stringMatching(/^Failed to download config/), expect.anything());
  });

  it('an address lookup still running at sign-out writes nothing of A onto the entry', async () => {
    answerConfigs('A');
    let lookedUp;
    resolveAndUpdateServerIP.mockImplementation((text) => (text.includes('A-secret-1')
      ? new Promise((resolve) => { lookedUp = () => resolve(text.replace('10.0.0.1', '10.9.9.9')); })
      : Promise.resolve(text)));
    const loading = servers.loadServers();
    await flush();
    expect(lookedUp).toBeTypeOf('function');
    expect(servers.getServerList()[0].userUUID).toBeUndefined();

    signOutA();
    lookedUp();
    await loading;
    await flush();
    expect(leftovers()).toEqual([]);
    expect(servers.getServerList().map((e) => e.ip_address)).not.toContain('10.9.9.9');
  });

  // B's configuration answer names no sing-box protocol: the connect falls
  // back on what the entry holds, which must be nothing of A's.
  it.each([
    ['A\'s load had finished', []],
    ['A\'s load was still fetching the server', [1]],
  ])('B\'s connect never goes out with A\'s configuration (%s)', async (_name, hold) => {
    answerConfigs('A', { hold });
    const loading = servers.loadServers();
    await flush();
    setState({ selectedServer: servers.getServerList()[0] });

    signOutA();
    for (const release of held.values()) release();
    await loading;
    setState({ token: 'tok-B', user: { email: 'b@test' } });
    answerConfigs('B', { connectAnswer: { protocol: 'openvpn', config: 'B profile text' } });
    await controller.connectVPN();
    await flush();

    expect(native.singboxConnect).not.toHaveBeenCalled();
    expect(getState().vpnState).toBe('disconnected');
    expect(toasts).toContain('error|No configuration available for this server');
    expect(JSON.stringify([servers.getServerList(), getState().selectedServer])).not.toContain('A-');
  });
});

describe('a connect waiting for its server\'s configuration', () => {
  // Cancelled by Disconnect or by sign-out while it waits, the connect asks
  // for nothing more, connects nothing and leaves the page disconnected.
  it.each([
    ['Disconnect', () => controller.disconnectVPN()],
    ['sign-out', () => signOutA()],
  ])('cancelled by %s, it does not carry on when the configuration arrives', async (_name, cancel) => {
    answerConfigs('A', { hold: [3] });
    const loading = servers.loadServers();
    await flush();
    setState({ selectedServer: servers.getServerList()[2] });
    const connecting = controller.connectVPN();
    await flush();
    expect(getState().vpnState).toBe('connecting');
    const ownFetches = () => backend.getServerConfig.mock.calls.filter((c) => c[2] !== undefined);
    await cancel();
    held.get(3)();
    await connecting;
    await loading;
    await flush();
    expect(ownFetches()).toEqual([]);
    expect(native.singboxConnect).not.toHaveBeenCalled();
    expect(backend.startSession).not.toHaveBeenCalled();
    expect(getState().vpnState).toBe('disconnected');
    expect(toasts.filter((t) => t.startsWith('error|'))).toEqual([]);
  });
});

describe('a connect during a list load', () => {
  it('waits for its server\'s configuration, then connects with what arrived', async () => {
    // The connect's own fetch names no sing-box protocol: only the list's
    // configuration can carry it.
    answerConfigs('A', { hold: [1], connectAnswer: { protocol: 'openvpn', config: 'other' } });
    const loading = servers.loadServers();
    await flush();
    setState({ selectedServer: servers.getServerList()[0] });
    const connecting = controller.connectVPN();
    await flush();
    expect(getState().vpnState).toBe('connecting');
    // The connect has not fetched yet: it waits for the list's answer.
    expect(backend.getServerConfig.mock.calls.filter((c) => c[2] !== undefined)).toEqual([]);
    held.get(1)();
    await connecting;
    await flush();
    expect(backend.getServerConfig.mock.calls.filter((c) => c[2] !== undefined)).toEqual([[1, undefined, 'rule']]);
    expect(native.singboxConnect).toHaveBeenCalledTimes(1);
    expect(native.singboxConnect.mock.calls[0][0]).toContain('A-secret-1');
    expect(getState().vpnState).toBe('connected');
    await loading;
  });

  it('a fresh configuration is not overwritten by the list\'s late one; a cancel while waiting stops the connect', async () => {
    answerConfigs('A', { hold: [1, 3] });
    servers.loadServers();
    await flush();
    setState({ selectedServer: servers.getServerList()[0] });
    backend.getServerConfig.mockImplementation((id, _f, routing) => {
      if (routing !== undefined) return Promise.resolve({ protocol: 'vless_reality', config: configOf('fresh', id), user_uuid: 'fresh' });
      return new Promise((resolve) => held.set(id, () => resolve(answerFor('A', id))));
    });
    const connecting = controller.connectVPN();
    held.get(1)();
    await connecting;
    await flush();
    expect(servers.getServerList()[0].singBoxConfig).toContain('fresh-secret-1');
    expect(native.singboxConnect.mock.calls[0][0]).toContain('fresh-secret-1');
    await controller.disconnectVPN();

    // Server 3: the user cancels while the connect waits.
    setState({ selectedServer: servers.getServerList()[2] });
    const cancelled = controller.connectVPN();
    await flush();
    await controller.disconnectVPN();
    held.get(3)();
    await cancelled;
    await flush();
    expect(native.singboxConnect).toHaveBeenCalledTimes(1);
    expect(getState().vpnState).toBe('disconnected');
  });
});

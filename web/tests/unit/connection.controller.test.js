// The connection road on the page with fake timers and a scripted native
// side and backend: Disconnect never waits on the backend, the totals a
// session end reports are the figures shown just before, refusals that name
// two words, session starts that answer late, configurations that arrive as
// text, and connects cancelled (Disconnect, sign-out) at each await whose
// late answers never act.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadMarkup, preloadMarkup } from './markup.js';


const native = vi.hoisted(() => ({
  isDesktop: () => true,
  singboxConnect: vi.fn(), singboxDisconnect: vi.fn(), singboxStatus: vi.fn(), singboxTrafficStats: vi.fn(),
  singboxSetSudoPassword: vi.fn(), ovpnSaveProfile: vi.fn(), ovpnConnect: vi.fn(), ovpnDisconnect: vi.fn(),
  ovpnStatus: vi.fn(), ovpnSetSudoPassword: vi.fn(), flushDns: vi.fn(),
}));
vi.mock('../../src/native/index.js', async (orig) => ({ ...(await orig()), ...native }));
const backend = vi.hoisted(() => ({ getServerConfig: vi.fn(), startSession: vi.fn(), endSession: vi.fn() }));
vi.mock('../../src/api/index.js', async (orig) => ({ ...(await orig()), ...backend }));
const resolve = vi.hoisted(() => ({ resolveAndUpdateServerIP: vi.fn() }));
vi.mock('../../src/resolve/index.js', async (orig) => ({ ...(await orig()), ...resolve }));
vi.mock('../../src/auth/credentials.js', () => ({ loadCredentials: vi.fn(async () => null) }));
const toasts = vi.hoisted(() => []);
vi.mock('../../src/ui/toast.js', () => ({ toast: (m, k) => toasts.push(`${k}|${m}`) }));

const { getState, resetStateForTests, setState } = await import('../../src/state/index.js');
const { resetLanguageForTests } = await import('../../src/i18n/index.js');
const { formatBytes } = await import('../../src/ui/format.js');
const { stopConnectionPoll } = await import('../../src/monitor/connectionPoll.js');
const controller = await import('../../src/connection/controller.js');
const { endAccount } = await import('../../src/state/boundary.js');
const { startConnection } = await import('../../src/connection/index.js');

startConnection();
const credentials = await import('../../src/auth/credentials.js');

const $ = (id) => document.getElementById(id);
const flush = async () => { for (let i = 0; i < 30; i++) await Promise.resolve(); };
const ok = (data) => ({ code: 0, message: 'success', data });
// An answer that comes only after ms of page time (or never, for Infinity).
const after = (ms, value) => () => new Promise((resolve) => { if (ms !== Infinity) setTimeout(() => resolve(value), ms); });

const VLESS = { id: 11, name: 'Tokyo - JP 1', ip_address: '198.51.100.7', latency_ms: 120, protocols: ['vless_reality'] };
const OVPN = { id: 22, name: 'Hong Kong - HK 1', ip_address: '198.51.100.9', latency_ms: 40, protocols: ['openvpn'] };
const CONFIG = { outbounds: [{ type: 'vless', tag: 'proxy', server: '198.51.100.7', server_port: 443 }] };
const sb = (state) => ({ state, server_ip: '198.51.100.7', protocol: 'vless_reality', connected_since: null, error_message: null, vpn_mode: 'tun' });
const ovpn = (state, sent = 0, received = 0) => ({
  state, assigned_ip: '10.8.0.6', remote_ip: '198.51.100.9', traffic: { bytes_sent: sent, bytes_received: received },
  connected_since: null, error_message: null,
});
const stats = (up, down) => ({ upload_speed: 10, download_speed: 20, total_upload: up, total_download: down, upload_display: '', download_display: '' });

const PARTS = ['page-dashboard', 'page-servers', 'page-settings', 'sudo-modal', 'toast-container'];
// The parts parsed before the first test, not inside its time.
beforeAll(() => preloadMarkup(...PARTS));
beforeEach(() => {
  vi.useFakeTimers();
  loadMarkup(...PARTS);
  localStorage.clear();
  resetStateForTests();
  resetLanguageForTests();
  toasts.length = 0;
  for (const f of [...Object.values(native), ...Object.values(backend), ...Object.values(resolve)]) if (vi.isMockFunction(f)) f.mockReset();
  resolve.resolveAndUpdateServerIP.mockImplementation(async (text) => text);
  native.flushDns.mockResolvedValue('DNS cache flushed');
  native.singboxDisconnect.mockResolvedValue(sb('disconnected'));
  native.ovpnDisconnect.mockResolvedValue(ovpn('Disconnected'));
  native.ovpnSaveProfile.mockImplementation(async (filename) => ({ filename, remote_ip: '', remote_port: 1194, path: '' }));
  backend.getServerConfig.mockResolvedValue({ protocol: 'vless_reality', config: CONFIG, user_uuid: 'uuid-7' });
  backend.startSession.mockResolvedValue(ok({ session_id: 'S1' }));
  backend.endSession.mockResolvedValue(ok(null));
  // The latency probe finds no proxy core.
  globalThis.fetch = vi.fn(async () => { throw new TypeError('Failed to fetch'); });
  for (const k of ['log', 'warn', 'error']) vi.spyOn(console, k).mockImplementation(() => {});
});
afterEach(() => {
  controller.disconnectVPN();
  stopConnectionPoll();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function connectedSingBox() {
  setState({ selectedServer: { ...VLESS } });
  native.singboxConnect.mockResolvedValue(sb('connected'));
  await controller.connectVPN();
  await flush();
  expect(getState().vpnState).toBe('connected');
}

async function connectedOpenVpn() {
  setState({ selectedServer: { ...OVPN }, settings: { ...getState().settings, vpnMode: 'openvpn' } });
  backend.getServerConfig.mockResolvedValue({ protocol: 'openvpn', config: 'client\nremote 198.51.100.9 1194\n' });
  native.ovpnConnect.mockResolvedValue(ovpn('Connected'));
  await controller.connectVPN();
  await flush();
  expect(getState().vpnState).toBe('connected');
}

describe('Disconnect is bounded by the native call alone', () => {
  // A backend that cannot be reached takes ~74 s per call.
  const SLOW = 74000;
  it.each([
    ['the session start still on its way', { start: after(SLOW, ok({ session_id: 'S1' })) }],
    ['the session start never answering', { start: after(Infinity) }],
    ['the session end slow', { end: after(SLOW, ok(null)) }],
    ['both slow', { start: after(SLOW, ok({ session_id: 'S1' })), end: after(SLOW, ok(null)) }],
  ])('%s: the tunnel goes down at once', async (_n, slow) => {
    if (slow.start) backend.startSession.mockImplementation(slow.start);
    if (slow.end) backend.endSession.mockImplementation(slow.end);
    await connectedSingBox();
    // A session already held from before makes the end road send at once.
    localStorage.setItem('talvex_active_session_id', 'KEPT');
    const done = controller.disconnectVPN();
    await flush();
    expect(native.singboxDisconnect).toHaveBeenCalledTimes(1);
    await done;
    expect(getState().vpnState).toBe('disconnected');
    expect($('vpn-orb').classList.contains('disconnected')).toBe(true);
    expect(toasts.at(-1)).toBe('info|Disconnected');
  });

  it('the native disconnect comes before the session end', async () => {
    await connectedSingBox();
    const order = [];
    native.singboxDisconnect.mockImplementation(async () => { order.push('native'); return sb('disconnected'); });
    backend.endSession.mockImplementation(async () => { order.push('backend'); return ok(null); });
    await controller.disconnectVPN();
    await flush();
    expect(order).toEqual(['native', 'backend']);
  });
});

describe('the totals a session end sends are the figures shown just before', () => {
  const shown = () => $('vpn-total-traffic').textContent;
  const ended = () => {
    expect(backend.endSession).toHaveBeenCalledTimes(1);
    const [id, up, down] = backend.endSession.mock.calls[0];
    return { id, up, down };
  };

  it.each([
    ['sing-box, Disconnect', connectedSingBox, () => controller.disconnectVPN()],
    ['sing-box, the tunnel gone by itself', connectedSingBox, async () => {
      native.singboxStatus.mockResolvedValue(sb('disconnected'));
      await vi.advanceTimersByTimeAsync(3000);
    }],
    ['OpenVPN, Disconnect', connectedOpenVpn, () => controller.disconnectVPN()],
    ['OpenVPN, the tunnel gone by itself', connectedOpenVpn, async () => {
      native.ovpnStatus.mockResolvedValue(ovpn('Disconnected'));
      await vi.advanceTimersByTimeAsync(2000);
    }],
  ])('%s', async (_n, connect, end) => {
    native.singboxStatus.mockResolvedValue(sb('connected'));
    native.singboxTrafficStats.mockResolvedValue(stats(123456, 7654321));
    native.ovpnStatus.mockResolvedValue(ovpn('Connected', 123456, 7654321));
    await connect();
    await vi.advanceTimersByTimeAsync(3000);
    await flush();
    const before = { ...getState().traffic };
    const text = shown();
    expect(text).toBe(formatBytes(123456 + 7654321));
    await end();
    await flush();
    const e = ended();
    expect([e.id, e.up, e.down]).toEqual(['S1', before.totalSent, before.totalReceived]);
    expect(formatBytes(e.up + e.down)).toBe(text);
    // And the display is back at zero afterwards.
    expect(getState().traffic).toEqual({ uploadSpeed: 0, downloadSpeed: 0, totalSent: 0, totalReceived: 0 });
  });
});

describe('connection road rows', () => {
  const promptOpen = () => $('sudo-modal').style.display === 'flex';

  it.each([
    ['OpenVPN refusal with the administrator and the password word opens the root-password prompt',
      'daemon: admin_privileges_required; password_required', { prompt: true, vpnState: 'connecting', disconnects: 0 }],
    ['OpenVPN refusal with the administrator word alone is an OpenVPN failure',
      'admin_privileges_required', { prompt: false, vpnState: 'disconnected', disconnects: 1, toast: 'error|OpenVPN: admin_privileges_required' }],
  ])('%s', async (_n, refusal, want) => {
    setState({ selectedServer: { ...OVPN }, settings: { ...getState().settings, vpnMode: 'openvpn' } });
    backend.getServerConfig.mockResolvedValue({ protocol: 'openvpn', config: 'client\n' });
    native.ovpnConnect.mockRejectedValue(refusal);
    await controller.connectVPN();
    await flush();
    expect(promptOpen()).toBe(want.prompt);
    expect(getState().vpnState).toBe(want.vpnState);
    expect(native.ovpnDisconnect).toHaveBeenCalledTimes(want.disconnects);
    if (want.toast) expect(toasts).toContain(want.toast);
  });

  it('a session start that answers after its connection ended is ended on the backend, with that end\'s totals', async () => {
    let answerFirst;
    backend.startSession
      .mockImplementationOnce(() => new Promise((r) => { answerFirst = r; }))
      .mockResolvedValueOnce(ok({ session_id: 'S2' }));
    await connectedSingBox();
    native.singboxStatus.mockResolvedValue(sb('connected'));
    native.singboxTrafficStats.mockResolvedValue(stats(300, 400));
    await vi.advanceTimersByTimeAsync(3000);
    await controller.disconnectVPN();
    await controller.connectVPN();
    await flush();
    expect(getState().vpnState).toBe('connected');
    answerFirst(ok({ session_id: 'S1' }));
    await flush();
    expect(backend.endSession.mock.calls).toEqual([['S1', 300, 400]]);
    expect(localStorage.getItem('talvex_active_session_id')).toBe('S2');
  });

  it.each([
    ['an object', CONFIG],
    ['text holding the object', JSON.stringify(CONFIG)],
  ])('a sing-box configuration that arrives as %s is connected as that object', async (_n, config) => {
    backend.getServerConfig.mockResolvedValue({ protocol: 'vless_reality', config, user_uuid: 'uuid-7' });
    await connectedSingBox();
    const [text] = native.singboxConnect.mock.calls[0];
    expect(JSON.parse(text)).toEqual(CONFIG);
  });
});

// One call held open until the test answers it.
function hold(fn) {
  let answer;
  fn.mockImplementationOnce(() => new Promise((resolve) => { answer = resolve; }));
  return (value) => answer(value);
}

const useOpenVpn = () => {
  setState({ selectedServer: { ...OVPN }, settings: { ...getState().settings, vpnMode: 'openvpn' } });
  backend.getServerConfig.mockResolvedValue({ protocol: 'openvpn', config: 'client\nremote 198.51.100.9 1194\n' });
};
const useSingBox = () => setState({ selectedServer: { ...VLESS } });

describe('a connect cancelled at any await never carries on', () => {
  // Where the connect waits when it is cancelled, the answer that comes
  // late, and what the late answer may do: the calls in `quiet` are not
  // made after it (no lookups, no credentials read, no native connect);
  // `down` names the native disconnect that must run once more (the tunnel
  // it brought up anyway).
  const STAGES = [
    { name: 'the configuration fetch', setup: useSingBox, held: () => hold(backend.getServerConfig),
      late: { protocol: 'vless_reality', config: CONFIG, user_uuid: 'uuid-7' }, quiet: () => [resolve.resolveAndUpdateServerIP] },
    { name: 'the address resolution', setup: useSingBox, held: () => hold(resolve.resolveAndUpdateServerIP),
      late: JSON.stringify(CONFIG), quiet: () => [resolve.resolveAndUpdateServerIP] },
    { name: 'the native sing-box connect', setup: useSingBox, held: () => hold(native.singboxConnect),
      late: sb('connected'), down: native.singboxDisconnect },
    { name: 'the OpenVPN profile store', setup: useOpenVpn, held: () => hold(native.ovpnSaveProfile),
      late: { filename: 'Hong_Kong_-_HK_1.ovpn', remote_ip: '', remote_port: 1194, path: '' }, quiet: () => [credentials.loadCredentials] },
    { name: 'the native OpenVPN connect', setup: useOpenVpn, held: () => hold(native.ovpnConnect),
      late: ovpn('Connected'), down: native.ovpnDisconnect },
    { name: 'the connecting poll\'s status question', setup: () => {
      useSingBox();
      native.singboxConnect.mockResolvedValue(sb('connecting'));
    }, held: () => hold(native.singboxStatus), late: sb('connected'), tick: 2000 },
  ];
  const CANCELS = [
    ['Disconnect', () => controller.disconnectVPN()],
    ['sign-out', () => endAccount()],
  ];
  const ROWS = STAGES.flatMap((stage) => CANCELS.map(([how, cancel]) => ({ ...stage, how, cancel })));

  it.each(ROWS)('$name, then $how', async (row) => {
    row.setup();
    const answer = row.held();
    const connecting = controller.connectVPN();
    await flush();
    if (row.tick) await vi.advanceTimersByTimeAsync(row.tick);
    expect(getState().vpnState).toBe('connecting');
    await row.cancel();
    await flush();
    expect(getState().vpnState).toBe('disconnected');
    const downs = row.down?.mock.calls.length;
    const polled = native.singboxStatus.mock.calls.length + native.ovpnStatus.mock.calls.length;
    const quiet = (row.quiet?.() ?? []).map((f) => [f, f.mock.calls.length]);

    answer(row.late);
    await connecting;
    await flush();
    await vi.advanceTimersByTimeAsync(10000);

    expect(getState().vpnState).toBe('disconnected');
    expect($('vpn-orb').classList.contains('disconnected')).toBe(true);
    expect(backend.startSession).not.toHaveBeenCalled();
    expect(toasts.filter((t) => t.startsWith('success|'))).toEqual([]);
    expect(native.singboxStatus.mock.calls.length + native.ovpnStatus.mock.calls.length).toBe(polled);
    for (const [f, n] of quiet) expect(f).toHaveBeenCalledTimes(n);
    if (row.quiet) expect(native.singboxConnect.mock.calls.length + native.ovpnConnect.mock.calls.length).toBe(0);
    if (row.down) expect(row.down).toHaveBeenCalledTimes(downs + 1);
  });

  it('the root-password prompt of a cancelled connect closes', async () => {
    for (const [, cancel] of CANCELS) {
      useSingBox();
      native.singboxConnect.mockRejectedValueOnce('password_required');
      await controller.connectVPN();
      await flush();
      expect($('sudo-modal').style.display).toBe('flex');
      await cancel();
      await flush();
      expect($('sudo-modal').style.display).not.toBe('flex');
      expect(getState().vpnState).toBe('disconnected');
    }
    expect(native.singboxSetSudoPassword).not.toHaveBeenCalled();
  });

  it('a stale answer leaves alone the tunnel that a newer connect owns', async () => {
    useSingBox();
    const stale = hold(native.singboxConnect);
    const first = controller.connectVPN();
    await flush();
    await controller.disconnectVPN();
    native.singboxConnect.mockResolvedValue(sb('connected'));
    await controller.connectVPN();
    await flush();
    expect(getState().vpnState).toBe('connected');
    const downs = native.singboxDisconnect.mock.calls.length;
    stale(sb('connected'));
    await first;
    await flush();
    expect(native.singboxDisconnect).toHaveBeenCalledTimes(downs);
    expect(getState().vpnState).toBe('connected');
    expect(backend.startSession).toHaveBeenCalledTimes(1);
  });
});

describe('a poll answer that lands after its connection ended never acts', () => {
  it.each([
    ['Disconnect', () => controller.disconnectVPN()],
    ['sign-out', () => endAccount()],
  ])('the steady status answer after %s: no toast, no second session end', async (_n, end) => {
    await connectedSingBox();
    const answer = hold(native.singboxStatus);
    await vi.advanceTimersByTimeAsync(3000);
    expect(native.singboxStatus).toHaveBeenCalledTimes(1);
    await end();
    await flush();
    const ends = backend.endSession.mock.calls.length;
    answer(sb('error'));
    await flush();
    expect(toasts.filter((t) => t.startsWith('error|'))).toEqual([]);
    expect(backend.endSession).toHaveBeenCalledTimes(ends);
    expect(getState().vpnState).toBe('disconnected');
  });

  it('the last connection\'s traffic answer does not land on the next one', async () => {
    native.singboxStatus.mockResolvedValue(sb('connected'));
    await connectedSingBox();
    const answer = hold(native.singboxTrafficStats);
    await vi.advanceTimersByTimeAsync(3000);
    expect(native.singboxTrafficStats).toHaveBeenCalledTimes(1);
    await controller.disconnectVPN();
    await controller.connectVPN();
    await flush();
    expect(getState().vpnState).toBe('connected');
    answer(stats(999999, 999999));
    await flush();
    expect(getState().traffic).toEqual({ uploadSpeed: 0, downloadSpeed: 0, totalSent: 0, totalReceived: 0 });
    expect($('vpn-total-traffic').textContent).toBe('0 B');
  });

  it('a connecting-poll answer of a cancelled connect does not complete the next connect', async () => {
    useSingBox();
    native.singboxConnect.mockResolvedValue(sb('connecting'));
    await controller.connectVPN();
    await flush();
    const stale = hold(native.singboxStatus);
    await vi.advanceTimersByTimeAsync(2000);
    await controller.disconnectVPN();
    native.singboxStatus.mockResolvedValue(sb('connecting'));
    await controller.connectVPN();
    await flush();
    expect(getState().vpnState).toBe('connecting');
    stale(sb('connected'));
    await flush();
    expect(getState().vpnState).toBe('connecting');
    expect(backend.startSession).not.toHaveBeenCalled();
  });
});

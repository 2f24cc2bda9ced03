import { beforeEach, describe, expect, it, vi } from 'vitest';

const state = { traffic: { uploadSpeed: 0, downloadSpeed: 0, totalSent: 0, totalReceived: 0 } };
const api = { vpnConnect: vi.fn(), vpnDisconnect: vi.fn() };

vi.mock('../../src/state/index.js', () => ({ getState: () => state }));
vi.mock('../../src/connection/peers.js', () => ({
  vpnConnect: (...a) => api.vpnConnect(...a),
  vpnDisconnect: (...a) => api.vpnDisconnect(...a),
}));

function deferred() {
  let resolve;
  const promise = new Promise((r) => (resolve = r));
  return { promise, resolve };
}

async function freshModule() {
  vi.resetModules();
  return import('../../src/monitor/session.js');
}

const server = { id: 7, protocols: ['hysteria2'], userUUID: 'u-1' };

beforeEach(() => {
  localStorage.clear();
  api.vpnConnect.mockReset();
  api.vpnDisconnect.mockReset();
  state.traffic = { uploadSpeed: 0, downloadSpeed: 0, totalSent: 0, totalReceived: 0 };
});

describe('device identifier', () => {
  it('is made once and kept', async () => {
    const m = await freshModule();
    const id = m.getDeviceId();
    expect(id).toBeTruthy();
    expect(localStorage.getItem('talvex_device_id')).toBe(id);
    expect(m.getDeviceId()).toBe(id);
  });

  it('begins with dev- without crypto UUIDs', async () => {
    const m = await freshModule();
    const saved = crypto.randomUUID;
    Object.defineProperty(crypto, 'randomUUID', { value: undefined, configurable: true });
    try {
      expect(m.getDeviceId()).toMatch(/^dev-[0-9a-z]+$/);
    } finally {
      Object.defineProperty(crypto, 'randomUUID', { value: saved, configurable: true });
    }
  });
});

describe('session start and end', () => {
  it('registers with the server fields and ends with the totals read at once', async () => {
    const m = await freshModule();
    api.vpnConnect.mockResolvedValue({ code: 0, data: { session_id: 'S1' } });
    await m.startBackendSession(server);
    expect(api.vpnConnect).toHaveBeenCalledWith({
      server_id: 7,
      device_id: m.getDeviceId(),
      client_public_key: 'u-1',
      protocol: 'hysteria2',
    });
    expect(localStorage.getItem('talvex_active_session_id')).toBe('S1');

    api.vpnDisconnect.mockResolvedValue({ code: 0 });
    state.traffic = { uploadSpeed: 1, downloadSpeed: 2, totalSent: 300, totalReceived: 400 };
    const ending = m.endBackendSession();
    state.traffic = { uploadSpeed: 0, downloadSpeed: 0, totalSent: 0, totalReceived: 0 };
    await ending;
    expect(api.vpnDisconnect).toHaveBeenCalledWith({ session_id: 'S1', bytes_uploaded: 300, bytes_downloaded: 400 });
    expect(localStorage.getItem('talvex_active_session_id')).toBeNull();
    expect(m.getActiveSessionId()).toBeNull();
  });

  it('keeps an id whose end was refused and sends it again next time', async () => {
    localStorage.setItem('talvex_active_session_id', 'OLD');
    const m = await freshModule();
    api.vpnDisconnect.mockResolvedValueOnce({ code: 5, message: 'nope' });
    await m.endBackendSession();
    expect(localStorage.getItem('talvex_active_session_id')).toBe('OLD');
    api.vpnDisconnect.mockRejectedValueOnce(new Error('offline'));
    await m.endBackendSession();
    api.vpnDisconnect.mockResolvedValueOnce({ code: 0 });
    await m.endBackendSession();
    expect(api.vpnDisconnect.mock.calls.map((c) => c[0].session_id)).toEqual(['OLD', 'OLD', 'OLD']);
    expect(localStorage.getItem('talvex_active_session_id')).toBeNull();
  });

  it('does nothing without a session id', async () => {
    const m = await freshModule();
    await m.endBackendSession();
    expect(api.vpnDisconnect).not.toHaveBeenCalled();
  });

  it('a late session end never clears the next session id', async () => {
    const m = await freshModule();
    api.vpnConnect.mockResolvedValueOnce({ code: 0, data: { session_id: 'A' } });
    await m.startBackendSession(server);
    const endA = deferred();
    api.vpnDisconnect.mockReturnValueOnce(endA.promise);
    const ending = m.endBackendSession();
    // The next connection registers while the end of A is still on its way.
    api.vpnConnect.mockResolvedValueOnce({ code: 0, data: { session_id: 'B' } });
    await m.startBackendSession(server);
    endA.resolve({ code: 0 });
    await ending;
    expect(api.vpnDisconnect.mock.calls[0][0].session_id).toBe('A');
    expect(m.getActiveSessionId()).toBe('B');
    expect(localStorage.getItem('talvex_active_session_id')).toBe('B');
  });

  it('an end that meets a start under way ends that start', async () => {
    const m = await freshModule();
    const start = deferred();
    api.vpnConnect.mockReturnValueOnce(start.promise);
    m.startBackendSession(server);
    api.vpnDisconnect.mockResolvedValue({ code: 0 });
    const ending = m.endBackendSession();
    start.resolve({ code: 0, data: { session_id: 'LATE' } });
    await ending;
    expect(api.vpnDisconnect).toHaveBeenCalledWith(expect.objectContaining({ session_id: 'LATE' }));
    expect(localStorage.getItem('talvex_active_session_id')).toBeNull();
  });

  it('an older start answering late does not replace a newer session', async () => {
    const m = await freshModule();
    const first = deferred();
    api.vpnConnect.mockReturnValueOnce(first.promise);
    m.startBackendSession(server);
    api.vpnConnect.mockResolvedValueOnce({ code: 0, data: { session_id: 'NEW' } });
    await m.startBackendSession(server);
    first.resolve({ code: 0, data: { session_id: 'STALE' } });
    await new Promise((r) => setTimeout(r, 0));
    expect(m.getActiveSessionId()).toBe('NEW');
  });

  it('never rejects, whatever the backend does', async () => {
    const m = await freshModule();
    api.vpnConnect.mockRejectedValue(new Error('boom'));
    await expect(m.startBackendSession(server)).resolves.toBeUndefined();
    api.vpnConnect.mockResolvedValue({ code: 1, message: 'no' });
    await expect(m.startBackendSession({ id: 1 })).resolves.toBeUndefined();
    expect(api.vpnConnect).toHaveBeenLastCalledWith(
      expect.objectContaining({ protocol: 'vless_reality', client_public_key: '' }),
    );
  });
});

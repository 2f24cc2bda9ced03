import { beforeEach, describe, expect, it, vi } from 'vitest';

const state = { traffic: { uploadSpeed: 0, downloadSpeed: 0, totalSent: 0, totalReceived: 0 } };
const api = { startSession: vi.fn(), endSession: vi.fn() };

vi.mock('../../src/state/index.js', () => ({ getState: () => state }));
vi.mock('../../src/api/index.js', () => ({
  startSession: (...a) => api.startSession(...a),
  endSession: (...a) => api.endSession(...a),
}));

function deferred() {
  let resolve;
  const promise = new Promise((r) => (resolve = r));
  return { promise, resolve };
}

const m = await import('../../src/monitor/session.js');
const { endAccount, onAccountEnd } = await import('../../src/state/boundary.js');
onAccountEnd('sessions', m.resetSessions);

const server = { id: 7, protocols: ['hysteria2'], userUUID: 'u-1' };

beforeEach(() => {
  m.resetSessions();
  localStorage.clear();
  api.startSession.mockReset();
  api.endSession.mockReset();
  state.traffic = { uploadSpeed: 0, downloadSpeed: 0, totalSent: 0, totalReceived: 0 };
});

describe('device identifier', () => {
  it('is made once and kept', async () => {
    const id = m.getDeviceId();
    expect(id).toBeTruthy();
    expect(localStorage.getItem('talvex_device_id')).toBe(id);
    expect(m.getDeviceId()).toBe(id);
  });

  it('begins with dev- without crypto UUIDs', async () => {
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
    api.startSession.mockResolvedValue({ code: 0, data: { session_id: 'S1' } });
    await m.startBackendSession(server);
    expect(api.startSession).toHaveBeenCalledWith(7, m.getDeviceId(), 'u-1', 'hysteria2');
    expect(localStorage.getItem('talvex_active_session_id')).toBe('S1');

    api.endSession.mockResolvedValue({ code: 0 });
    state.traffic = { uploadSpeed: 1, downloadSpeed: 2, totalSent: 300, totalReceived: 400 };
    const ending = m.endBackendSession();
    state.traffic = { uploadSpeed: 0, downloadSpeed: 0, totalSent: 0, totalReceived: 0 };
    await ending;
    expect(api.endSession).toHaveBeenCalledWith('S1', 300, 400);
    expect(localStorage.getItem('talvex_active_session_id')).toBeNull();
    expect(m.getActiveSessionId()).toBeNull();
  });

  it('keeps an id whose end was refused and sends it again next time', async () => {
    localStorage.setItem('talvex_active_session_id', 'OLD');
    api.endSession.mockResolvedValueOnce({ code: 5, message: 'nope' });
    await m.endBackendSession();
    expect(localStorage.getItem('talvex_active_session_id')).toBe('OLD');
    api.endSession.mockRejectedValueOnce(new Error('offline'));
    await m.endBackendSession();
    api.endSession.mockResolvedValueOnce({ code: 0 });
    await m.endBackendSession();
    expect(api.endSession.mock.calls.map((c) => c[0])).toEqual(['OLD', 'OLD', 'OLD']);
    expect(localStorage.getItem('talvex_active_session_id')).toBeNull();
  });

  it('does nothing without a session id', async () => {
    await m.endBackendSession();
    expect(api.endSession).not.toHaveBeenCalled();
  });

  it('a late session end never clears the next session id', async () => {
    api.startSession.mockResolvedValueOnce({ code: 0, data: { session_id: 'A' } });
    await m.startBackendSession(server);
    const endA = deferred();
    api.endSession.mockReturnValueOnce(endA.promise);
    const ending = m.endBackendSession();
    // The next connection registers while the end of A is still on its way.
    api.startSession.mockResolvedValueOnce({ code: 0, data: { session_id: 'B' } });
    await m.startBackendSession(server);
    endA.resolve({ code: 0 });
    await ending;
    expect(api.endSession.mock.calls[0][0]).toBe('A');
    expect(m.getActiveSessionId()).toBe('B');
    expect(localStorage.getItem('talvex_active_session_id')).toBe('B');
  });

  it('an end that meets a start under way does not wait for it, and ends it once its id is known', async () => {
    const start = deferred();
    api.startSession.mockReturnValueOnce(start.promise);
    const starting = m.startBackendSession(server);
    api.endSession.mockResolvedValue({ code: 0 });
    state.traffic = { uploadSpeed: 0, downloadSpeed: 0, totalSent: 11, totalReceived: 22 };
    await m.endBackendSession();
    expect(api.endSession).not.toHaveBeenCalled();
    state.traffic = { uploadSpeed: 0, downloadSpeed: 0, totalSent: 0, totalReceived: 0 };
    start.resolve({ code: 0, data: { session_id: 'LATE' } });
    await starting;
    expect(api.endSession.mock.calls).toEqual([['LATE', 11, 22]]);
    expect(m.getActiveSessionId()).toBeNull();
    expect(localStorage.getItem('talvex_active_session_id')).toBeNull();
  });

  // Two starts for one connection, answering in either order: the newer is
  // kept, the older is ended on the backend rather than left open.
  it.each([
    ['the older answers after the newer', ['NEW', 'OLD']],
    ['the older answers first', ['OLD', 'NEW']],
  ])('%s: the newer is kept, the older ended', async (_n, order) => {
    const answers = { OLD: deferred(), NEW: deferred() };
    api.startSession.mockReturnValueOnce(answers.OLD.promise).mockReturnValueOnce(answers.NEW.promise);
    api.endSession.mockResolvedValue({ code: 0 });
    const older = m.startBackendSession(server);
    const newer = m.startBackendSession(server);
    for (const id of order) {
      answers[id].resolve({ code: 0, data: { session_id: id } });
      await (id === 'OLD' ? older : newer);
    }
    expect(m.getActiveSessionId()).toBe('NEW');
    expect(localStorage.getItem('talvex_active_session_id')).toBe('NEW');
    expect(api.endSession.mock.calls).toEqual([['OLD', 0, 0]]);
  });

  it('at the account boundary the kept id is forgotten and a late start is dropped', async () => {
    api.startSession.mockResolvedValueOnce({ code: 0, data: { session_id: 'MINE' } });
    await m.startBackendSession(server);
    const late = deferred();
    api.startSession.mockReturnValueOnce(late.promise);
    const starting = m.startBackendSession(server);
    endAccount();
    expect(m.getActiveSessionId()).toBeNull();
    expect(localStorage.getItem('talvex_active_session_id')).toBeNull();
    late.resolve({ code: 0, data: { session_id: 'LATE' } });
    await starting;
    await m.endBackendSession();
    // Nothing of the last account is ended (or kept) under the next one.
    expect(api.endSession).not.toHaveBeenCalled();
    expect(m.getActiveSessionId()).toBeNull();
  });

  it('never rejects, whatever the backend does', async () => {
    api.startSession.mockRejectedValue(new Error('boom'));
    await expect(m.startBackendSession(server)).resolves.toBeUndefined();
    api.startSession.mockResolvedValue({ code: 1, message: 'no' });
    await expect(m.startBackendSession({ id: 1 })).resolves.toBeUndefined();
    expect(api.startSession).toHaveBeenLastCalledWith(1, expect.any(String), '', 'vless_reality');
  });
});

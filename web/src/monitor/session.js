// Backend session records of the connections, and the device identifier
// that they carry.
//
// A session end never waits for the backend: it reads the totals at once and
// ends what it can. A session start still under way when an end comes, or
// one that answers after a newer start, is ended on the backend as soon as
// its id is known instead of being left open. A session end only clears the
// id it ended. At the account boundary the id is forgotten and late start
// answers are dropped: the next account never ends the last one's session
// with its own token.

import { getState } from '../state/index.js';
import { startSession, endSession } from '../api/index.js';
import { accountGuard } from '../state/boundary.js';
import { readStored, removeStored, writeStored } from '../state/storage.js';

const DEVICE_KEY = 'talvex_device_id';
const SESSION_KEY = 'talvex_active_session_id';

// The page's sessions, in one place. activeId: undefined until the id kept
// by an earlier run is read; activeSerial: the start that gave activeId (0: an
// id kept from an earlier run); pending: starts still waiting for their
// answer (an end marks them with its totals).
const sessions = { activeId: undefined, startSerial: 0, appliedSerial: 0, activeSerial: 0, pending: new Set() };

function activeId() {
  if (sessions.activeId === undefined) sessions.activeId = readStored(SESSION_KEY);
  return sessions.activeId;
}

export function getActiveSessionId() {
  return activeId();
}

export function getDeviceId() {
  let id = readStored(DEVICE_KEY);
  if (id) return id;
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') {
    id = crypto.randomUUID();
  } else {
    id = 'dev-' + Math.random().toString(36).slice(2);
  }
  writeStored(DEVICE_KEY, id);
  return id;
}

function readTotals() {
  const traffic = getState().traffic || {};
  return { up: traffic.totalSent || 0, down: traffic.totalReceived || 0 };
}

async function sendEnd(id, totals) {
  console.log('[VPN-SESSION] Deregistering session on backend...', id, {
    totalSent: totals.up,
    totalReceived: totals.down,
  });
  try {
    const res = await endSession(id, totals.up, totals.down);
    if (res?.code === 0) {
      console.log('[VPN-SESSION] Session deregistered successfully.');
      if (activeId() !== null && String(activeId()) === String(id)) {
        sessions.activeId = null;
        sessions.activeSerial = 0;
      }
      if (readStored(SESSION_KEY) === String(id)) removeStored(SESSION_KEY);
    } else {
      console.warn('[VPN-SESSION] Failed to deregister session on backend:', res?.message);
    }
  } catch (e) {
    console.error('[VPN-SESSION] Session deregistration error:', e?.message ?? String(e));
  }
}

export function startBackendSession(server) {
  const start = { serial: ++sessions.startSerial, endTotals: null };
  sessions.pending.add(start);
  const sameAccount = accountGuard();
  return (async () => {
    try {
      const protocol = server?.protocols?.[0] || 'vless_reality';
      console.log('[VPN-SESSION] Registering session on backend...', server?.id, protocol);
      const res = await startSession(server?.id, getDeviceId(), server?.userUUID || '', protocol);
      sessions.pending.delete(start);
      if (!sameAccount()) {
        // Ending it now would go out with the next account's token.
        console.warn('[VPN-SESSION] Session start answered after sign-out; dropped');
        return;
      }
      const id = res?.code === 0 ? res?.data?.session_id : undefined;
      if (id === undefined || id === null || id === '') {
        console.warn('[VPN-SESSION] Failed to register session on backend:', res?.message);
        return;
      }
      console.log('[VPN-SESSION] Session registered successfully. ID:', id);
      if (start.endTotals) {
        // Its connection ended while the start was on its way.
        await sendEnd(id, start.endTotals);
      } else if (start.serial < sessions.appliedSerial) {
        // A newer session is the current one; this older one carried nothing.
        await sendEnd(id, { up: 0, down: 0 });
      } else {
        // An older start of this page that is still open is not left behind.
        const replaced = sessions.activeSerial > 0 && activeId() !== null && String(activeId()) !== String(id)
          ? activeId() : null;
        sessions.appliedSerial = start.serial;
        sessions.activeSerial = start.serial;
        sessions.activeId = id;
        writeStored(SESSION_KEY, id);
        if (replaced !== null) await sendEnd(replaced, { up: 0, down: 0 });
      }
    } catch (e) {
      sessions.pending.delete(start);
      console.error('[VPN-SESSION] Session registration error:', e?.message ?? String(e));
    }
  })();
}

// totals: the figures read when the connection ended (default: now).
export async function endBackendSession(totals = readTotals()) {
  for (const start of sessions.pending) if (!start.endTotals) start.endTotals = totals;
  const id = activeId() ?? readStored(SESSION_KEY);
  if (id === null || id === undefined || id === '') return;
  await sendEnd(id, totals);
}

export { readTotals as sessionTotals };

// At the account boundary: the kept id is forgotten, late starts are dropped.
export function resetSessions() {
  removeStored(SESSION_KEY);
  sessions.pending.clear();
  Object.assign(sessions, { activeId: undefined, startSerial: 0, appliedSerial: 0, activeSerial: 0 });
}

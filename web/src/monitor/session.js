// Backend session records of the connections, and the device identifier
// that they carry.
//
// A session end only clears the id it ended: when a newer session has been
// registered meanwhile, its id stays. A session end that meets a session
// start still under way waits for it, so the start's id is the one ended.

import { getState } from '../state/index.js';
import { startSession, endSession } from '../api/index.js';

const DEVICE_KEY = 'talvex_device_id';
const SESSION_KEY = 'talvex_active_session_id';

function readKey(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeKey(key, value) {
  try {
    localStorage.setItem(key, String(value));
  } catch {
    /* storage failures do not stop the connection */
  }
}

function removeKey(key) {
  try {
    localStorage.removeItem(key);
  } catch {
    /* ignored */
  }
}

let activeSessionId = readKey(SESSION_KEY);
let startSerial = 0;
let appliedSerial = 0;
let pendingStart = null;

export function getActiveSessionId() {
  return activeSessionId;
}

export function getDeviceId() {
  let id = readKey(DEVICE_KEY);
  if (id) return id;
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') {
    id = crypto.randomUUID();
  } else {
    id = 'dev-' + Math.random().toString(36).slice(2);
  }
  writeKey(DEVICE_KEY, id);
  return id;
}

export function startBackendSession(server) {
  const serial = ++startSerial;
  const run = (async () => {
    try {
      const protocol = server?.protocols?.[0] || 'vless_reality';
      console.log('[VPN-SESSION] Registering session on backend...', server?.id, protocol);
      const res = await startSession(server?.id, getDeviceId(), server?.userUUID || '', protocol);
      const id = res?.code === 0 ? res?.data?.session_id : undefined;
      if (id !== undefined && id !== null && id !== '') {
        // An older start that answers late must not replace a newer session.
        if (serial > appliedSerial) {
          appliedSerial = serial;
          activeSessionId = id;
          writeKey(SESSION_KEY, id);
        }
        console.log('[VPN-SESSION] Session registered successfully. ID:', id);
        return id;
      }
      console.warn('[VPN-SESSION] Failed to register session on backend:', res?.message);
    } catch (e) {
      console.error('[VPN-SESSION] Session registration error:', e?.message ?? String(e));
    }
    return null;
  })();
  pendingStart = run;
  run.finally(() => {
    if (pendingStart === run) pendingStart = null;
  });
  return run.then(() => undefined);
}

export async function endBackendSession() {
  // The totals are read before anything can reset them.
  const traffic = getState().traffic || {};
  const bytesUp = traffic.totalSent || 0;
  const bytesDown = traffic.totalReceived || 0;

  let id = null;
  if (pendingStart) id = await pendingStart;
  if (id === null || id === undefined) id = activeSessionId ?? readKey(SESSION_KEY);
  if (id === null || id === undefined || id === '') return;

  console.log('[VPN-SESSION] Deregistering session on backend...', id, {
    totalSent: bytesUp,
    totalReceived: bytesDown,
  });
  try {
    const res = await endSession(id, bytesUp, bytesDown);
    if (res?.code === 0) {
      console.log('[VPN-SESSION] Session deregistered successfully.');
      if (activeSessionId !== null && String(activeSessionId) === String(id)) activeSessionId = null;
      if (readKey(SESSION_KEY) === String(id)) removeKey(SESSION_KEY);
    } else {
      console.warn('[VPN-SESSION] Failed to deregister session on backend:', res?.message);
    }
  } catch (e) {
    console.error('[VPN-SESSION] Session deregistration error:', e?.message ?? String(e));
  }
}

// The one application state object, its subscribers and the saved session.
import { readStored, removeStored } from './storage.js';

const STATE_KEY = 'talvex_state';

export function initialSettings() {
  return {
    protocol: 'vless_reality',
    vpnMode: 'proxy',
    routingMode: 'rule',
    killSwitch: false,
    autoStart: true,
    minimizeToTray: true,
    autoConnect: false,
  };
}

export function initialState() {
  return {
    token: null,
    user: null,
    vpnState: 'disconnected',
    selectedServer: null,
    publicIP: '—',
    traffic: { uploadSpeed: 0, downloadSpeed: 0, totalSent: 0, totalReceived: 0 },
    connectedAt: null,
    latency: 0,
    protocol: 'VLESS + REALITY',
    currentConversationId: null,
    conversations: [],
    messages: [],
    settings: initialSettings(),
  };
}

// Exported binding is live: readers importing `appState` always see the current object.
export let appState = initialState();
const subscribers = [];

export function getState() {
  return appState;
}

export function setState(patch) {
  appState = { ...appState, ...(patch || {}) };
  for (const fn of subscribers.slice()) fn(appState);
  return appState;
}

export function subscribeState(fn) {
  subscribers.push(fn);
  return () => {
    const i = subscribers.indexOf(fn);
    if (i >= 0) subscribers.splice(i, 1);
  };
}

// Fields that carry a server's credentials or configuration never reach storage.
export const CONFIG_FIELDS = ['userUUID', 'singBoxConfig', 'ovpnProfile'];

export function stripConfigFields(server) {
  if (!server || typeof server !== 'object') return server ?? null;
  const copy = { ...server };
  for (const f of CONFIG_FIELDS) delete copy[f];
  return copy;
}

export function saveState() {
  try {
    const s = appState;
    localStorage.setItem(STATE_KEY, JSON.stringify({
      token: s.token,
      user: s.user,
      selectedServer: s.selectedServer ? stripConfigFields(s.selectedServer) : null,
      settings: s.settings,
    }));
  } catch {
    // storage full or unavailable: the session simply is not kept
  }
}

export function loadSavedState() {
  const raw = readStored(STATE_KEY);
  if (raw === null) return null;
  try {
    return JSON.parse(raw);
  } catch {
    return null;
  }
}

export function clearSavedState() {
  removeStored(STATE_KEY);
}

// Test seam: back to the load-time state with no subscribers.
export function resetStateForTests() {
  appState = initialState();
  subscribers.length = 0;
}

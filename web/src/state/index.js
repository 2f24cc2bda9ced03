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

// The current appState object and its subscribers; getState() is the one reader.
const store = { appState: initialState(), subscribers: [] };

export function getState() {
  return store.appState;
}

export function setState(patch) {
  store.appState = { ...store.appState, ...(patch || {}) };
  for (const fn of store.subscribers.slice()) fn(store.appState);
  return store.appState;
}

export function subscribeState(fn) {
  store.subscribers.push(fn);
  return () => {
    const i = store.subscribers.indexOf(fn);
    if (i >= 0) store.subscribers.splice(i, 1);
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
    const s = store.appState;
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
  store.appState = initialState();
  store.subscribers.length = 0;
}

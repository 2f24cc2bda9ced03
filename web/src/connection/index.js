// Joins the connection and monitor areas to the shell: the two globals the
// tray evaluates, the connect controls, the dashboard's re-render on a change
// of language, the connection clock, and the disconnect at sign-out.

import { publishGlobals } from '../ui/globals.js';
import { on } from '../ui/dom.js';
import { POINT, addHook, ORDER } from '../ui/hooks.js';
import { getState } from '../state/index.js';
import { onAccountEnd } from '../state/boundary.js';
import { disconnectVPN, resetConnection, toggleVPN } from './controller.js';
import { renderDashboard, tickConnectionClock } from '../monitor/dashboard.js';
import { resetSessions } from '../monitor/session.js';

// A connection left up at sign-out could not be stopped from the page any more.
async function disconnectAtSignOut() {
  const s = getState().vpnState;
  if (s !== 'connected' && s !== 'connecting') return;
  try {
    await disconnectVPN();
  } catch (e) {
    console.error('[VPN] Disconnect at sign-out failed:', e);
  }
}

function wireControls() {
  on('vpn-orb', 'click', () => toggleVPN());
  on('vpn-connect-btn', 'click', () => toggleVPN());
}

export function startConnection() {
  publishGlobals('connection', { toggleVPN, disconnectVPN });
  addHook(POINT.wire, wireControls);
  addHook(POINT.restored, () => renderDashboard());
  addHook(POINT.language, renderDashboard, ORDER.dashboard);
  addHook(POINT.clock, tickConnectionClock);
  addHook(POINT.signOut, disconnectAtSignOut);
  onAccountEnd('sessions', resetSessions);
  onAccountEnd('connection', resetConnection);
}

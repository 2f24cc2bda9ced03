// The steady polls of a connection that is up. Each tick holds the poll
// epoch it was started in and drops its answers once a stop or a newer
// connection has opened another epoch.

import { getState, setState } from '../state/index.js';
import { toast } from '../ui/toast.js';
import { translate } from '../i18n/index.js';
import { config } from '../config.js';
import {
  singboxStatus,
  singboxTrafficStats,
  ovpnStatus,
} from '../native/index.js';
import { startBackendSession, endBackendSession } from './session.js';
import { renderDashboard, renderTrafficPanel } from './dashboard.js';
import { currentPollEpoch, isPollCurrent, stopConnectionPoll } from './connectionPoll.js';
import { mentionsAccessDenied, openVpnTraffic, zeroTraffic } from './figures.js';

const LATENCY_TIMEOUT_MS = 3000;

export function rewriteAccessDenied(text) {
  return mentionsAccessDenied(text) ? translate('toast.win_access_denied') : text;
}

function stateWord(status) {
  return String(status?.state ?? '').toLowerCase();
}

// A poll that completes a connection still shown as connecting.
function connectedByPoll(extra) {
  const server = getState().selectedServer;
  setState({
    vpnState: 'connected',
    connectedAt: Date.now(),
    publicIP: server ? server.ip_address : '—',
    latency: server ? server.latency_ms : 0,
    ...extra,
  });
  renderDashboard();
  if (server) startBackendSession(server);
}

// The page's connection fields back at their idle values, and drawn.
export function resetConnectionDisplay() {
  setState({
    vpnState: 'disconnected',
    connectedAt: null,
    publicIP: '—',
    traffic: zeroTraffic(),
    latency: 0,
  });
  renderDashboard();
}

function tunnelGone(status, openVpn) {
  stopConnectionPoll();
  endBackendSession();
  resetConnectionDisplay();
  if (openVpn) {
    toast(status?.error_message || translate('dashboard.disconnected'), 'info');
  } else if (status?.error_message) {
    toast(rewriteAccessDenied(status.error_message), 'error');
  }
}

export async function measureLatency() {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), LATENCY_TIMEOUT_MS);
  const started = performance.now();
  try {
    const res = await fetch(`${config.proxyControlApi}/proxies/proxy`, { signal: controller.signal, cache: 'no-store' });
    const elapsed = performance.now() - started;
    if (res.status >= 200 && res.status <= 299) return Math.round(elapsed);
    return null;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

export async function pollSingBoxStatus(epoch = currentPollEpoch()) {
  try {
    let status;
    try {
      status = await singboxStatus();
    } catch {
      return;
    }
    if (!isPollCurrent(epoch)) return;
    const word = stateWord(status);
    if (word === 'connected') {
      if (getState().vpnState === 'connecting') connectedByPoll({});
      try {
        const t = await singboxTrafficStats();
        if (!isPollCurrent(epoch)) return;
        setState({
          traffic: {
            uploadSpeed: t.upload_speed,
            downloadSpeed: t.download_speed,
            totalSent: t.total_upload,
            totalReceived: t.total_download,
          },
        });
      } catch {
        /* the previous figures stay */
      }
      const latency = await measureLatency();
      if (!isPollCurrent(epoch)) return;
      if (latency !== null) setState({ latency });
      renderTrafficPanel();
    } else if (word === 'disconnected' || word === 'error') {
      tunnelGone(status, false);
    }
  } catch (e) {
    console.error('[VPN] Status poll failed:', e?.message ?? String(e));
  }
}

export async function pollOpenVpnStatus(epoch = currentPollEpoch()) {
  try {
    let status;
    try {
      status = await ovpnStatus();
    } catch {
      return;
    }
    if (!isPollCurrent(epoch)) return;
    const word = stateWord(status);
    if (word === 'connected') {
      const traffic = openVpnTraffic(
        getState().traffic,
        Number(status.traffic?.bytes_sent) || 0,
        Number(status.traffic?.bytes_received) || 0,
      );
      if (getState().vpnState === 'connecting') connectedByPoll({ traffic });
      else setState({ traffic });
      renderTrafficPanel();
    } else if (word === 'disconnected' || word === 'error') {
      tunnelGone(status, true);
    }
  } catch (e) {
    console.error('[VPN] Status poll failed:', e?.message ?? String(e));
  }
}

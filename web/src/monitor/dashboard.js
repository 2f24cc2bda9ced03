// The dashboard's connection display: orb, hidden connect button, status
// panel figures and the running connection clock. Every element is skipped
// when it is missing.

import { getState } from '../state/index.js';
import { translate } from '../i18n/index.js';
import { isDesktop } from '../native/index.js';
import { formatBytes, formatRate, formatDuration } from '../ui/format.js';
import { barWidth, qualityBand } from './figures.js';

function el(id) {
  return document.getElementById(id);
}

// An unchanged text is left alone: writing it again lays it out and repaints it.
function setText(id, text) {
  const node = el(id);
  if (node && node.textContent !== text) node.textContent = text;
}

const BUTTON = 'btn-primary vpn-connect-btn';

export function renderDashboard() {
  const { vpnState } = getState();
  const orb = el('vpn-orb');
  if (orb) orb.className = `vpn-orb ${vpnState}`;
  const btn = el('vpn-connect-btn');
  const panel = el('vpn-status-panel');

  switch (vpnState) {
    case 'disconnected':
      setText('vpn-orb-icon', '🛡️');
      setText('vpn-orb-state', translate('dashboard.tap_connect'));
      if (btn) {
        btn.textContent = isDesktop()
          ? translate('dashboard.connect_btn')
          : `📥 ${translate('dashboard.download_config')}`;
        btn.className = BUTTON;
      }
      if (panel) panel.style.display = 'none';
      break;
    case 'connecting':
      setText('vpn-orb-icon', '⏳');
      setText('vpn-orb-state', translate('dashboard.connecting'));
      if (btn) {
        btn.textContent = '✕ Cancel';
        btn.className = BUTTON;
        btn.disabled = false;
      }
      break;
    case 'connected':
      setText('vpn-orb-icon', '✓');
      setText('vpn-orb-state', translate('dashboard.connected'));
      if (btn) {
        btn.textContent = translate('dashboard.disconnect_btn');
        btn.className = `${BUTTON} connected`;
        btn.disabled = false;
      }
      if (panel) panel.style.display = 'block';
      renderTrafficPanel();
      break;
    case 'disconnecting':
      setText('vpn-orb-icon', '⏳');
      setText('vpn-orb-state', translate('dashboard.disconnecting'));
      if (btn) btn.disabled = true;
      break;
    default:
      break;
  }
}

export function renderTrafficPanel() {
  const { traffic = {}, latency, publicIP, protocol } = getState();
  const up = Number(traffic.uploadSpeed) || 0;
  const down = Number(traffic.downloadSpeed) || 0;
  setText('vpn-upload', formatRate(up));
  setText('vpn-download', formatRate(down));
  const hasLatency = typeof latency === 'number' && Number.isFinite(latency);
  // Without a server figure and before any probe answered there is no latency.
  setText('vpn-latency', hasLatency ? `${latency} ms` : '— ms');
  setText('vpn-public-ip', publicIP ?? '—');
  setText('vpn-active-protocol', protocol ?? '—');
  setText(
    'vpn-total-traffic',
    formatBytes((Number(traffic.totalSent) || 0) + (Number(traffic.totalReceived) || 0)),
  );
  const upBar = el('vpn-upload-bar');
  if (upBar) upBar.style.width = `${barWidth(up)}%`;
  const downBar = el('vpn-download-bar');
  if (downBar) downBar.style.width = `${barWidth(down)}%`;

  if (!hasLatency) return;
  const band = qualityBand(latency);
  const badge = el('vpn-quality');
  if (badge) {
    badge.style.background = band.bg;
    badge.style.color = band.color;
    const icon = badge.querySelector('.vpn-quality-icon');
    if (icon && icon.textContent !== band.icon) icon.textContent = band.icon;
  }
  setText('vpn-quality-text', translate(band.key));
}

export function tickConnectionClock() {
  const { vpnState, connectedAt } = getState();
  if (vpnState !== 'connected' || !connectedAt) return;
  setText('vpn-duration', formatDuration(Date.now() - connectedAt));
}

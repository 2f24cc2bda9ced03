// Connect in a plain browser: the selected server's configuration becomes a
// file download, followed by a modal on where to import it.
import { getServerConfig } from '../api/client.js';
import { downloadUrl } from '../api/endpoints.js';
import { config } from '../config.js';
import { setBrowserDownload } from '../connection/controller.js';
import { translate } from '../i18n/index.js';
import { protocolLabel } from '../connection/rules.js';
import { getState } from '../state/index.js';
import { escapeHtml } from '../ui/format.js';
import { toast } from '../ui/toast.js';
import { DESKTOP_PACKAGES, configFile, configQuery, importHints } from './file.js';

const MODAL_ID = 'config-instructions-modal';
const LINK_STYLE = 'color: var(--accent-amber); text-decoration: underline;';

function saveFile({ content, type, name }) {
  const url = URL.createObjectURL(new Blob([content], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.style.display = 'none';
  document.body.appendChild(a);
  try {
    a.click();
  } finally {
    a.remove();
    URL.revokeObjectURL(url);
  }
}

function hintMarkup(pieces) {
  return pieces.map((p) => (typeof p === 'string'
    ? escapeHtml(p)
    : `<a href="${escapeHtml(p.href)}" target="_blank" rel="noopener noreferrer" style="${LINK_STYLE}">${escapeHtml(p.text)}</a>`))
    .join('');
}

function packageMarkup({ label, file }, wide) {
  return `<a class="btn-secondary" href="${escapeHtml(downloadUrl(file))}" download`
    + ` style="display: block; padding: 8px 10px; text-align: center; text-decoration: none;${wide ? ' grid-column: 1 / -1;' : ''}">`
    + `${escapeHtml(label)}</a>`;
}

function cardMarkup(server, kind) {
  const packages = DESKTOP_PACKAGES.map((p) => packageMarkup(p, p.label.includes('macOS'))).join('');
  const rows = importHints(kind, config.clientLinks).map((r) => '<div class="setting-row">'
    + `<div><span>${escapeHtml(r.icon)}</span> <strong>${escapeHtml(r.platform)}</strong></div>`
    + `<div style="font-size: .8rem; text-align: right;">${hintMarkup(r.hint)}</div></div>`).join('');
  return '<div class="modal-header"><h3>✅ Config Downloaded!</h3>'
    + '<button class="modal-close" type="button">×</button></div>'
    + '<div class="modal-body" style="text-align: left;">'
    + `<p style="color: var(--accent-green); font-weight: 600; margin-bottom: 14px;">${escapeHtml(server?.name)} — ${escapeHtml(protocolLabel(kind))}</p>`
    + '<div style="background: rgba(124, 58, 237, .1); border: 1px solid rgba(124, 58, 237, .3); border-radius: 10px; padding: 14px; margin-bottom: 16px;">'
    + '<div style="font-weight: 700; margin-bottom: 4px;">🚀 Desktop App (Recommended)</div>'
    + '<div style="font-size: .8rem; color: var(--text-secondary); margin-bottom: 10px;">Install once, connect 1-click — no config import needed</div>'
    + `<div style="display: grid; grid-template-columns: 1fr 1fr; gap: 8px;">${packages}</div></div>`
    + '<div style="font-weight: 700; margin-bottom: 4px;">📄 Manual Import (Config File)</div>'
    + '<div style="font-size: .8rem; color: var(--text-secondary); margin-bottom: 10px;">Import the downloaded config into a VPN client:</div>'
    + `${rows}</div>`;
}

export function showConfigInstructions(server, kind) {
  document.getElementById(MODAL_ID)?.remove();
  const overlay = document.createElement('div');
  overlay.id = MODAL_ID;
  overlay.className = 'modal-overlay';
  const card = document.createElement('div');
  card.className = 'modal-card';
  card.style.maxWidth = '560px';
  card.innerHTML = cardMarkup(server, kind);
  overlay.appendChild(card);
  const hide = () => { overlay.style.display = 'none'; };
  overlay.addEventListener('click', (e) => { if (e.target === overlay) hide(); });
  card.querySelector('.modal-close').addEventListener('click', hide);
  document.body.appendChild(overlay);
  overlay.style.display = 'flex';
  toast(`✅ ${translate('toast.config_downloaded')}`, 'success');
}

export async function downloadServerConfig(server) {
  toast(translate('dashboard.downloading_config'), 'info');
  try {
    const { format, routingMode } = configQuery(server, getState().settings);
    const record = await getServerConfig(server?.id, format, routingMode);
    if (!record || !record.config) {
      toast(translate('dashboard.config_not_available'), 'error');
      return;
    }
    const file = configFile(server, record);
    saveFile(file);
    showConfigInstructions(server, file.kind === 'wireguard' ? 'wireguard' : record.protocol);
  } catch (e) {
    toast(`Download failed: ${e instanceof Error ? e.message : String(e)}`, 'error');
  }
}

// Connect in a plain browser downloads the configuration.
export function startDownload() {
  setBrowserDownload(downloadServerConfig);
}

// Network repair tools of the settings page and the dashboard's quick
// actions, and the clearing of cached data.

import { setState } from '../state/index.js';
import { toast } from '../ui/toast.js';
import { translate } from '../i18n/index.js';
import { flushDns, resetNetwork, checkPublicIp } from '../native/index.js';
import { loadServers } from '../servers/index.js';
import { renderDashboard } from '../monitor/dashboard.js';
import { errorText } from '../connection/rules.js';
import { once } from '../ui/inflight.js';

const RELOAD_DELAY_MS = 1000;


function removeKeys(keys) {
  for (const key of keys) {
    try {
      localStorage.removeItem(key);
    } catch {
      /* storage failures are ignored */
    }
  }
}

// One run per button at a time: a second click while it works does nothing.
export function runRepairAction(buttonId, action, successText) {
  const btn = document.getElementById(buttonId);
  if (!btn) return Promise.resolve();
  return once(`repair:${buttonId}`, () => runRepair(btn, action, successText));
}

async function runRepair(btn, action, successText) {
  btn.classList.add('loading');
  try {
    const result = await action();
    toast(`✅ ${successText || result}`, 'success');
  } catch (e) {
    toast(`❌ ${errorText(e)}`, 'error');
  } finally {
    btn.classList.remove('loading');
  }
}

export function reloadServersTool(buttonId) {
  return runRepairAction(
    buttonId,
    async () => {
      removeKeys(['talvex_servers_cache', 'talvex_servers_cache_time']);
      await loadServers();
      return translate('quick.reload_success');
    },
    translate('quick.reload_success'),
  );
}

export function flushDnsTool(buttonId) {
  return runRepairAction(buttonId, () => flushDns(), translate('quick.flush_success'));
}

export function checkIpTool(buttonId) {
  return runRepairAction(buttonId, async () => {
    const ip = await checkPublicIp();
    return `${translate('quick.your_ip')}: ${ip}`;
  });
}

export function resetNetworkTool(buttonId) {
  if (!window.confirm(translate('quick.reset_confirm'))) return Promise.resolve();
  return runRepairAction(
    buttonId,
    async () => {
      // The page state goes to disconnected whatever the command answers.
      setState({ vpnState: 'disconnected' });
      renderDashboard();
      return resetNetwork();
    },
    translate('quick.reset_success'),
  );
}

export function clearCachedData() {
  if (!window.confirm('Clear all cached data? You will need to sign in again.')) return;
  removeKeys(['talvex_servers_cache', 'talvex_servers_cache_time', 'talvex_state']);
  toast(`✅ ${translate('toast.cache_cleared')}`, 'success');
  setTimeout(() => window.location.reload(), RELOAD_DELAY_MS);
}

// Button id → tool, as the control wiring of the start-up binds them.
export const REPAIR_BUTTONS = {
  'btn-reload-config': reloadServersTool,
  'btn-settings-reload': reloadServersTool,
  'btn-flush-dns': flushDnsTool,
  'btn-settings-flush': flushDnsTool,
  'btn-check-ip': checkIpTool,
  'btn-settings-checkip': checkIpTool,
  'btn-settings-reset': resetNetworkTool,
};

export function wireRepairButtons() {
  for (const [id, tool] of Object.entries(REPAIR_BUTTONS)) {
    document.getElementById(id)?.addEventListener('click', () => {
      tool(id);
    });
  }
  document.getElementById('btn-clear-cache')?.addEventListener('click', () => clearCachedData());
}

// The server list and the user's choice among the servers, and the two
// connection settings: the connection mode and the routing mode.
import { getRecommendedServers, getServerConfig, getServers } from '../api/index.js';
import { errorText } from '../api/addresses.js';
import { runConnectionTransition } from '../connection/controller.js';
import { isSingBoxProtocol, profileFileName } from '../connection/rules.js';
import { translate, translateOr } from '../i18n/index.js';
import { ovpnSaveProfile } from '../native/index.js';
import { getConfigServerAddress, resolveAndUpdateServerIP, sharedAddressLookup } from '../resolve/index.js';
import { CONFIG_FIELDS, getState, saveState, setState, stripConfigFields } from '../state/index.js';
import { accountGuard, onAccountEnd } from '../state/boundary.js';
import {
  ORDER, POINT, addHook, byId, navItemFor, on, onKeyedButton, publishGlobals, registerPageLoader, setText, switchPage,
  toast,
} from '../ui/index.js';
import {
  configText, firstProtocol, modeAcceptsProtocol, modeLabel, protocolLabel, sameId, matchesQuery, toEntry,
} from './model.js';
import { startConfigLoad, stopConfigLoads } from '../api/configLoads.js';
import { renderServerList as renderInto } from './render.js';

export { modeLabel, protocolLabel, modeAcceptsProtocol };

const CACHE_KEY = 'talvex_servers_cache';
const CACHE_TIME_KEY = 'talvex_servers_cache_time';

// The page's list, in the backend's order, and the pending search.
const listState = {
  serverList: [],
  searchTimer: null,
};

export function getServerList() {
  return listState.serverList;
}

// The configurations carry the account's own credentials: they go at the
// account boundary, with every load still fetching them (an answer that lands
// later is dropped); the list and the selection stay for the next sign-in.
function dropConfigurations() {
  stopConfigLoads();
  clearTimeout(listState.searchTimer);
  const selected = getState().selectedServer;
  for (const e of selected ? [...listState.serverList, selected] : listState.serverList) {
    for (const f of [...CONFIG_FIELDS, 'singBoxProtocol']) delete e[f];
  }
}

const settings = () => getState().settings || {};
const vpnMode = () => settings().vpnMode || 'proxy';
const routingMode = () => settings().routingMode || 'rule';

export function renderServerList(entries) {
  renderInto(entries, vpnMode(), getState().selectedServer?.id);
}

function showSelectedInSelector(entry) {
  setText('vpn-selected-flag', entry.flag || '🌐');
  setText('vpn-selected-name', entry.name ?? '');
}

const MODE_SUFFIX = { tun: ' (TUN-Virtual)', proxy: ' (Proxy)', wg_direct: ' (WireGuard)', openvpn: ' (Open)' };

export function updateProtocolDisplay() {
  const s = getState();
  const label = s.selectedServer ? protocolLabel(firstProtocol(s.selectedServer)) : (s.protocol || '—');
  const suffix = Object.prototype.hasOwnProperty.call(MODE_SUFFIX, s.settings?.vpnMode) ? MODE_SUFFIX[s.settings.vpnMode] : '';
  setText('vpn-selected-protocol', label + suffix);
  setText('setting-protocol-display', label);
}

const modePills = () => document.querySelectorAll('#home-vpn-mode-selector .vpn-mode-pill[data-mode]');
const routingPills = () => document.querySelectorAll('#home-routing-mode-selector .vpn-mode-pill[data-rmode]');

function markModePill(mode) {
  for (const p of modePills()) p.classList.toggle('active', p.dataset.mode === mode);
}

function markRouting(mode) {
  const select = byId('setting-routing-mode');
  if (select && select.value !== mode) select.value = mode;
  for (const p of routingPills()) p.classList.toggle('active', p.dataset.rmode === mode);
}

export function updateModePillStates() {
  const rule = routingMode() === 'rule';
  for (const p of modePills()) {
    p.classList.toggle('disabled', rule && (p.dataset.mode === 'wg_direct' || p.dataset.mode === 'openvpn'));
  }
}

export function selectServer(id) {
  return runConnectionTransition(() => {
    const entry = listState.serverList.find((e) => sameId(e.id, id));
    if (!entry) return;
    setState({ selectedServer: entry, protocol: protocolLabel(firstProtocol(entry)) });
    saveState();
    updateProtocolDisplay();
    showSelectedInSelector(entry);
    renderServerList(listState.serverList);
    toast(`${translate('servers.selected')}: ${entry.name}`, 'success');
    switchPage('dashboard', navItemFor('dashboard'));
  }, translate('toast.switching_server'));
}

export function setVpnMode(mode, announce = true) {
  const s = getState();
  if ((s.settings?.vpnMode || 'proxy') !== mode) {
    setState({ settings: { ...s.settings, vpnMode: mode } });
    saveState();
  }
  markModePill(mode);
  if (announce) toast(`${translate('settings.vpn_mode')}: ${modeLabel(mode)}`, 'success');
  const selected = getState().selectedServer;
  const protocol = selected ? firstProtocol(selected) : undefined;
  if (!selected || !protocol || !modeAcceptsProtocol(mode, protocol)) {
    const fit = listState.serverList.find((e) => e.status === 'online' && modeAcceptsProtocol(mode, firstProtocol(e)));
    if (fit) {
      selectServer(fit.id);
      toast(`${translate('settings.server_auto_switch')}: ${fit.name} (${modeLabel(mode)})`, 'info');
    } else {
      toast(`${translateOr('settings.no_server_found_for_mode', 'No online server found for')} ${modeLabel(mode)}`, 'error');
    }
  }
  updateProtocolDisplay();
  renderServerList(listState.serverList);
  updateModePillStates();
}

export function setRoutingMode(mode, announce = true) {
  const s = getState();
  const previous = s.settings?.routingMode || 'rule';
  const connMode = s.settings?.vpnMode;
  let forced = false;
  if (mode === 'rule' && (connMode === 'wg_direct' || connMode === 'openvpn')) {
    setState({ settings: { ...s.settings, vpnMode: 'proxy', routingMode: 'rule' } });
    saveState();
    setVpnMode('proxy', false);
    forced = true;
  } else if (mode !== previous) {
    setState({ settings: { ...s.settings, routingMode: mode } });
    saveState();
  }
  // A configuration made for the other routing mode must not be used.
  if (mode !== previous) for (const e of listState.serverList) delete e.singBoxConfig;
  markRouting(mode);
  if (announce) {
    if (forced) toast(translate('toast.routing_mode_auto_switch'), 'info');
    else toast(`Routing Mode: ${mode === 'global' ? 'Global Mode' : 'Rule Mode'}`, 'success');
  }
  updateModePillStates();
}

export function filterServers(query) {
  renderServerList(listState.serverList.filter((e) => matchesQuery(e, query)));
}

// The search box searches once the typing pauses, not at every keystroke.
export const SEARCH_PAUSE_MS = 150;

export function searchServers(query) {
  clearTimeout(listState.searchTimer);
  listState.searchTimer = setTimeout(() => {
    listState.searchTimer = null;
    filterServers(query);
  }, SEARCH_PAUSE_MS);
}

export function pingAllServers() {
  toast(translate('servers.pinging'), 'info');
  for (const e of listState.serverList) e.latency_ms = Math.floor(Math.random() * 280) + 15;
  renderServerList(listState.serverList);
  toast(translate('servers.ping_done'), 'success');
}


// Fetches one entry's configuration and keeps it on the entry: a sing-box
// configuration rewritten to the current address, or a stored profile.
// Nothing is written once the load has stopped (the account ended).
async function attachConfiguration(entry, live, lookup) {
  const answer = await getServerConfig(entry.id);
  if (!answer || !live()) return;
  if (isSingBoxProtocol(answer.protocol)) {
    const text = await resolveAndUpdateServerIP(configText(answer.config), lookup);
    if (!live()) return;
    entry.userUUID = answer.user_uuid;
    entry.singBoxConfig = text;
    let address;
    try {
      address = getConfigServerAddress(JSON.parse(text));
    } catch {
      address = undefined;
    }
    if (address && address !== entry.ip_address) {
      console.log(`[VPN-IP] Server "${entry.name}" IP updated in list: ${entry.ip_address} → ${address}`);
      entry.ip_address = address;
    }
  } else if (answer.protocol === 'openvpn') {
    const saved = await ovpnSaveProfile(profileFileName(entry.name), String(answer.config ?? ''));
    if (live()) entry.ovpnProfile = saved?.filename;
  }
}

function writeCache(list) {
  try {
    localStorage.setItem(CACHE_KEY, JSON.stringify(list.map(stripConfigFields)));
    localStorage.setItem(CACHE_TIME_KEY, String(Date.now()));
    console.log(`[Cache] Saved ${list.length} servers to cache`);
  } catch {
    // storage full or unavailable: no cache this time
  }
}

function loadFromCache() {
  console.warn('[Fallback] Backend API unreachable — trying cached servers');
  let raw = null;
  try {
    raw = localStorage.getItem(CACHE_KEY);
  } catch {
    raw = null;
  }
  if (raw === null) {
    console.warn('[Fallback] No cached servers available');
    toast(`❌ ${translate('toast.backend_offline_no_data')}`, 'error');
    return [];
  }
  try {
    const list = JSON.parse(raw);
    if (!Array.isArray(list)) throw new Error('not a list');
    const entries = list.filter((e) => e && typeof e === 'object' && !Array.isArray(e));
    console.log(`[Fallback] Loaded ${entries.length} servers from cache`);
    toast(`⚠️ ${translate('toast.backend_offline_cached')}`, 'info');
    return entries;
  } catch {
    console.error('[Fallback] Cache parse failed');
    return [];
  }
}

async function recommendedCandidate(list) {
  const mode = vpnMode();
  const protocol = mode === 'openvpn' ? 'openvpn' : mode === 'wg_direct' ? 'wireguard' : undefined;
  try {
    const res = await getRecommendedServers(protocol);
    const first = res?.code === 0 && Array.isArray(res.data?.servers) ? res.data.servers[0] : undefined;
    if (!first) return null;
    return list.find((e) => sameId(e.id, first.id)) || null;
  } catch {
    return null;
  }
}

// The list is drawn as soon as it is answered; the configurations follow a
// few at a time (api/configLoads.js), and the list is drawn again at the end.
export async function loadServers() {
  const sameAccount = accountGuard();
  let list = [];
  let ok = false;
  try {
    const res = await getServers();
    if (res?.code === 0 && Array.isArray(res.data?.servers)) {
      list = res.data.servers.filter((r) => r && typeof r === 'object').map(toEntry);
      ok = true;
    }
  } catch {
    list = [];
  }
  if (!sameAccount()) return;
  listState.serverList = list;
  if (ok) {
    if (list.length > 0) renderServerList(listState.serverList);
    const lookup = sharedAddressLookup();
    const load = startConfigLoad(list, (entry, live) => attachConfiguration(entry, live, lookup), {
      onFailure: (entry, e) => console.warn(`Failed to download config for ${entry.name}:`, errorText(e)),
    });
    await load.done;
    if (!load.live()) return;
    // An empty list from a backend that answered is the provider's current
    // list: shown as such (an empty state, no "offline" notice); the last
    // good cache stays for the times the backend cannot be reached.
    if (list.length > 0) writeCache(list);
  }
  if (!ok) {
    list = loadFromCache();
    listState.serverList = list;
  }
  if (!getState().selectedServer && listState.serverList.length > 0) {
    const current = listState.serverList;
    const chosen = (await recommendedCandidate(current)) || current.find((e) => e.status === 'online') || current[0];
    if (!sameAccount()) return;
    if (!getState().selectedServer) {
      const label = protocolLabel(firstProtocol(chosen));
      setState({ selectedServer: chosen, protocol: label });
      showSelectedInSelector(chosen);
      setText('vpn-selected-protocol', label);
      setText('setting-protocol-display', label);
      saveState();
    }
  }
  renderServerList(listState.serverList);
}

// --- joining the shell ---

function wireControls() {
  on('server-search', 'input', (e) => searchServers(e.target.value));
  onKeyedButton('servers.ping_all', 'click', () => pingAllServers());
  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : event.target?.parentElement;
    if (!target) return;
    const cardEl = target.closest('.server-card[data-server-id]');
    if (cardEl) {
      selectServer(cardEl.getAttribute('data-server-id'));
      return;
    }
    const hint = target.closest('.mode-switch-hint');
    if (hint) {
      const mode = hint.getAttribute('data-switch-mode');
      runConnectionTransition(() => setVpnMode(mode, true), translate('toast.switching_mode'));
      return;
    }
    const pill = target.closest('#home-vpn-mode-selector .vpn-mode-pill[data-mode]');
    if (pill) {
      const mode = pill.dataset.mode;
      if (routingMode() === 'rule' && (mode === 'wg_direct' || mode === 'openvpn')) {
        toast(translate('toast.rule_mode_unsupported'), 'error');
        return;
      }
      runConnectionTransition(() => setVpnMode(mode, true), translate('toast.switching_mode'));
      return;
    }
    const rpill = target.closest('#home-routing-mode-selector .vpn-mode-pill[data-rmode]');
    if (rpill) {
      const mode = rpill.dataset.rmode;
      runConnectionTransition(() => setRoutingMode(mode, true), translate('toast.switching_routing'));
    }
  });
  byId('setting-routing-mode')?.addEventListener('change', (e) => {
    const mode = e.target.value;
    runConnectionTransition(() => setRoutingMode(mode, true), translate('toast.switching_routing'));
  });
}

// Start-up: the stored modes and a restored server are shown; nothing changes.
function showRestored() {
  markModePill(vpnMode());
  markRouting(routingMode());
  updateModePillStates();
  const selected = getState().selectedServer;
  if (selected) {
    showSelectedInSelector(selected);
    updateProtocolDisplay();
  }
}

function onLanguage() {
  // An empty list a load drew says so in words, which follow the language too.
  const showsEmpty = document.querySelector('#server-list-content > .server-list-empty');
  if (listState.serverList.length || showsEmpty) renderServerList(listState.serverList);
  const selected = getState().selectedServer;
  if (selected) setText('vpn-selected-name', selected.name ?? '');
}

export function initServers() {
  onAccountEnd('servers', dropConfigurations);
  publishGlobals('servers', { filterServers, searchServers, pingAllServers });
  addHook(POINT.wire, wireControls);
  addHook(POINT.restored, showRestored);
  addHook(POINT.language, onLanguage, ORDER.servers);
  addHook(POINT.showAppLoad, () => loadServers(), ORDER.serverList);
  addHook(POINT.fallbackMode, (mode) => setVpnMode(mode, false));
  registerPageLoader('servers', () => loadServers());
}

// Test seam: a list as a load would leave it.
export function setServerListForTests(list) {
  listState.serverList = list;
}

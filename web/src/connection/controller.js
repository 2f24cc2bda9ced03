// Connection controller: turns Connect and Disconnect into native commands
// and keeps vpnState in step with what the native side reports.
//
// Every connect flow holds an attempt token. A disconnect (or a cancelled
// password prompt) drops the current token, and a flow that wakes up from an
// await with a token that is no longer current stops there: a cancelled
// connect never carries on, and when the native side brought a tunnel up for
// it anyway, that tunnel is taken down again unless a newer connect owns it.

import { getState, setState, saveState } from '../state/index.js';
import { toast } from '../ui/toast.js';
import { translate } from '../i18n/index.js';
import {
  isDesktop,
  singboxConnect,
  singboxDisconnect,
  singboxStatus,
  singboxSetSudoPassword,
  ovpnSaveProfile,
  ovpnConnect,
  ovpnDisconnect,
  ovpnStatus,
  ovpnSetSudoPassword,
  flushDns,
} from '../native/index.js';
import { getServerConfig } from '../api/index.js';
import { resolveAndUpdateServerIP, getConfigServerAddress } from '../resolve/index.js';
import { loadCredentials } from '../auth/credentials.js';
import { POINT, runHooks } from '../ui/hooks.js';
import { pendingConfiguration } from '../api/configLoads.js';
import { startBackendSession, endBackendSession, sessionTotals } from '../monitor/session.js';
import {
  pollSingBoxStatus,
  pollOpenVpnStatus,
  resetConnectionDisplay,
  rewriteAccessDenied,
} from '../monitor/polls.js';
import { renderDashboard } from '../monitor/dashboard.js';
import { startConnectionPoll, stopConnectionPoll, isPollCurrent } from '../monitor/connectionPoll.js';
import { zeroTraffic } from '../monitor/figures.js';
import {
  classifyRefusal,
  configText,
  effectiveProtocol,
  errorText,
  isPasswordRefusal,
  isPermissionFailure,
  isSingBoxProtocol,
  profileFileName,
  protocolLabel,
  sameState,
} from './rules.js';
import { openRootPasswordPrompt, closeRootPasswordPrompt } from './rootPasswordPrompt.js';

export { isSingBoxProtocol };

const SINGBOX = 'singbox';
const OPENVPN = 'openvpn';
const FAILED = 'Connection failed';
const TRANSITION_PAUSE_MS = 600;
const CONNECTING_POLL_MS = 2000;

// The connect on its way (or null), and browser mode's configuration download
// that Connect hands over to, when one is wired.
const attemptState = {
  currentAttempt: null,
  browserDownload: null,
};

function beginAttempt() {
  attemptState.currentAttempt = { kind: null };
  return attemptState.currentAttempt;
}

function isLive(attempt) {
  return attempt !== null && attempt === attemptState.currentAttempt;
}

function cancelAttempt() {
  attemptState.currentAttempt = null;
}

export function setBrowserDownload(fn) {
  attemptState.browserDownload = fn;
}

function settings() {
  return getState().settings || {};
}

function setDisconnected() {
  setState({ vpnState: 'disconnected' });
  renderDashboard();
}

async function quietly(promise) {
  try {
    await promise;
  } catch {
    /* the failure does not change the outcome */
  }
}

// A native connect that answered after its flow was cancelled: take the tunnel
// down again when no newer connect has started meanwhile.
function dropStaleTunnel(kind, status) {
  if (attemptState.currentAttempt !== null) return;
  if (!sameState(status?.state, 'connected') && !sameState(status?.state, 'connecting')) return;
  console.log('[VPN] Connect answered after it was cancelled; disconnecting again');
  const s = getState().vpnState;
  if (s === 'connected' || s === 'connecting') return;
  quietly(kind === OPENVPN ? ovpnDisconnect() : singboxDisconnect());
}

async function openVpnCredentials() {
  let creds = null;
  try {
    creds = await loadCredentials();
  } catch {
    creds = null;
  }
  return {
    username: creds?.email || getState().user?.email || '',
    password: creds?.password || '',
  };
}

function enterConnected({ server, address, label, kind }) {
  setState({
    vpnState: 'connected',
    connectedAt: Date.now(),
    publicIP: address,
    latency: server.latency_ms,
    protocol: label,
  });
  renderDashboard();
  toast(`✓ ${translate('dashboard.connected_to')} ${server.name}`, 'success');
  stopConnectionPoll();
  startBackendSession(server);
  if (kind === OPENVPN) startConnectionPoll(pollOpenVpnStatus, 2000);
  else startConnectionPoll(pollSingBoxStatus, 3000);
}

// ctx: server, label, address (sing-box), kind, heal (run self-healing on a
// failure) and rewrite (pass the sing-box failure text through the
// access-denied rewrite).
function startConnectingPoll(ctx) {
  startConnectionPoll((epoch) => connectingTick(ctx, epoch), CONNECTING_POLL_MS);
}

async function connectingTick(ctx, epoch) {
  let status;
  try {
    status = ctx.kind === OPENVPN ? await ovpnStatus() : await singboxStatus();
  } catch {
    return;
  }
  if (!isPollCurrent(epoch)) return;
  if (sameState(status?.state, 'connected')) {
    const address =
      ctx.kind === OPENVPN ? status.assigned_ip || ctx.server.ip_address : ctx.address;
    enterConnected({ ...ctx, address });
    return;
  }
  if (sameState(status?.state, 'error') || sameState(status?.state, 'disconnected')) {
    const mine = stopConnectionPoll();
    if (ctx.kind === OPENVPN) {
      await quietly(ovpnDisconnect());
      if (!isPollCurrent(mine)) return;
    }
    setDisconnected();
    let text = status.error_message || FAILED;
    if (ctx.kind !== OPENVPN && ctx.rewrite) text = rewriteAccessDenied(text);
    toast(text, 'error');
    if (ctx.heal) await selfHealAfterFailure(text);
  }
}

export function toggleVPN() {
  const s = getState().vpnState;
  let flow = null;
  if (s === 'connected' || s === 'connecting') flow = disconnectVPN();
  else if (s === 'disconnected') flow = connectVPN();
  flow?.catch((e) => console.error('[VPN] Flow failed:', e));
}

export async function connectVPN() {
  const server = getState().selectedServer;
  if (!server) {
    toast(translate('dashboard.select_server_first'), 'error');
    return;
  }
  if (!isDesktop()) {
    if (attemptState.browserDownload) await attemptState.browserDownload(server);
    return;
  }

  const attempt = beginAttempt();
  setState({ vpnState: 'connecting', traffic: zeroTraffic() });
  renderDashboard();

  // A list load still fetching this entry's configuration finishes it first:
  // the connect may fall back on it, and it must not land over the fresh one.
  const arriving = pendingConfiguration(server);
  if (arriving) {
    await arriving;
    if (!isLive(attempt)) return;
  }

  const mode = settings().vpnMode || 'proxy';
  const protocol = effectiveProtocol(mode, server);
  const label = protocol === 'openvpn' ? 'OpenVPN' : protocolLabel(protocol);

  if (isSingBoxProtocol(protocol)) {
    console.log('[VPN] Fetching fresh config from API...');
    try {
      const answer = await getServerConfig(server.id, undefined, settings().routingMode || 'rule');
      if (!isLive(attempt)) return;
      if (isSingBoxProtocol(answer?.protocol)) {
        const text = configText(answer.config);
        server.userUUID = answer.user_uuid;
        const resolved = await resolveAndUpdateServerIP(text);
        if (!isLive(attempt)) return;
        server.singBoxConfig = resolved;
        server.singBoxProtocol = answer.protocol;
        const address = addressOf(resolved);
        if (address) server.ip_address = address;
        console.log('[VPN] Config fetched successfully');
      }
    } catch (e) {
      if (!isLive(attempt)) return;
      console.error('[VPN] Failed to fetch config:', errorText(e));
      toast(errorText(e), 'error');
      setDisconnected();
      return;
    }
  } else if (protocol === 'openvpn') {
    console.log('[VPN] Fetching fresh OpenVPN config from API...');
    try {
      const answer = await getServerConfig(server.id);
      if (!isLive(attempt)) return;
      if (answer?.protocol === 'openvpn') {
        const info = await ovpnSaveProfile(profileFileName(server.name), answer.config);
        if (!isLive(attempt)) return;
        server.ovpnProfile = info.filename;
        saveState();
      }
    } catch (e) {
      if (!isLive(attempt)) return;
      console.error('[VPN] Failed to fetch OpenVPN config:', errorText(e));
      toast(errorText(e), 'error');
      setDisconnected();
      return;
    }
  }

  if (isSingBoxProtocol(protocol) && server.singBoxConfig) {
    await connectSingBox(attempt, server, mode, protocol, label);
    return;
  }
  if (protocol === 'openvpn' && server.ovpnProfile) {
    await connectOpenVpn(attempt, server);
    return;
  }
  setDisconnected();
  toast(translate('dashboard.no_config'), 'error');
}

function addressOf(configText) {
  try {
    return getConfigServerAddress(JSON.parse(configText)) || null;
  } catch {
    return null;
  }
}

async function connectSingBox(attempt, server, mode, protocol, label) {
  const configText = await resolveAndUpdateServerIP(server.singBoxConfig);
  if (!isLive(attempt)) return;
  const address = addressOf(configText) || server.ip_address;
  const ctx = { server, address, label, kind: SINGBOX, heal: true, rewrite: true };
  let status;
  try {
    status = await singboxConnect(configText, mode, server.singBoxProtocol || protocol);
  } catch (e) {
    if (!isLive(attempt)) return;
    const text = errorText(e);
    switch (classifyRefusal(text)) {
      case 'admin':
        setDisconnected();
        toast(translate('toast.admin_required'), 'error');
        return;
      case 'password':
        promptRootPassword(configText, mode, address, server);
        return;
      case 'already':
        enterConnected(ctx);
        return;
      default:
        setDisconnected();
        toast(`sing-box: ${text}`, 'error');
        await selfHealAfterFailure(text);
        return;
    }
  }
  if (!isLive(attempt)) {
    dropStaleTunnel(SINGBOX, status);
    return;
  }
  if (sameState(status?.state, 'connected')) {
    enterConnected(ctx);
  } else if (sameState(status?.state, 'connecting')) {
    startConnectingPoll(ctx);
  } else {
    console.log('[VPN-DEBUG] Unexpected state, falling through to disconnected');
    setDisconnected();
    const text = rewriteAccessDenied(status?.error_message || translate('dashboard.connection_failed'));
    toast(text, 'error');
    await selfHealAfterFailure(text);
  }
}

async function connectOpenVpn(attempt, server) {
  const { username, password } = await openVpnCredentials();
  if (!isLive(attempt)) return;
  let status;
  try {
    status = await ovpnConnect(server.ovpnProfile, username, password);
  } catch (e) {
    if (!isLive(attempt)) return;
    const text = errorText(e);
    const refusal = classifyRefusal(text);
    // The administrator word is a sing-box answer; with a password word
    // beside it, OpenVPN asks for the password.
    if (refusal === 'password' || (refusal === 'admin' && isPasswordRefusal(text))) {
      promptRootPassword('', '', server.ip_address, server, 'OpenVPN');
      return;
    }
    switch (refusal) {
      case 'not_found':
        toast(translate('toast.openvpn_connect_not_found'), 'error');
        setDisconnected();
        return;
      default:
        // The administrator and already-connected words are sing-box answers.
        await quietly(ovpnDisconnect());
        if (!isLive(attempt)) return;
        setDisconnected();
        toast(`OpenVPN: ${text}`, 'error');
        await selfHealAfterFailure(text);
        return;
    }
  }
  if (!isLive(attempt)) {
    dropStaleTunnel(OPENVPN, status);
    return;
  }
  await applyOpenVpnAnswer(attempt, server, status, true);
}

async function applyOpenVpnAnswer(attempt, server, status, heal) {
  const ctx = { server, label: 'OpenVPN', kind: OPENVPN, heal, rewrite: false };
  if (sameState(status?.state, 'connected')) {
    enterConnected({ ...ctx, address: status.assigned_ip || server.ip_address });
  } else if (sameState(status?.state, 'connecting')) {
    startConnectingPoll(ctx);
  } else {
    await quietly(ovpnDisconnect());
    if (!isLive(attempt)) return;
    setDisconnected();
    const text = status?.error_message || FAILED;
    toast(text, 'error');
    if (heal) await selfHealAfterFailure(text);
  }
}

// The password goes to the native side, then the connect is tried once more.
// No self-healing runs on any failure of this path.
export function promptRootPassword(configText, vpnMode, shownAddress, server, kind) {
  const attempt = attemptState.currentAttempt;
  const ctx = { attempt, configText, vpnMode, shownAddress, server, kind };
  openRootPasswordPrompt({
    showError: false,
    onSubmit: (password, prompt) => submitRootPassword(ctx, password, prompt),
    onCancel: () => {
      if (attempt !== attemptState.currentAttempt) return;
      cancelAttempt();
      setDisconnected();
    },
  });
}

async function submitRootPassword(ctx, password, prompt) {
  const { attempt, server, kind } = ctx;
  const openVpn = kind === 'OpenVPN';
  try {
    if (openVpn) await ovpnSetSudoPassword(password);
    else await singboxSetSudoPassword(password);
  } catch (e) {
    if (!isLive(attempt)) return;
    retryRefused(ctx, errorText(e), prompt);
    return;
  }
  if (!isLive(attempt)) return;
  prompt.close();

  let status;
  try {
    if (openVpn) {
      const { username, password: accountPassword } = await openVpnCredentials();
      if (!isLive(attempt)) return;
      status = await ovpnConnect(server.ovpnProfile, username, accountPassword);
    } else {
      status = await singboxConnect(
        ctx.configText,
        ctx.vpnMode,
        server.singBoxProtocol || server.protocols?.[0],
      );
    }
  } catch (e) {
    if (!isLive(attempt)) return;
    retryRefused(ctx, errorText(e), null);
    return;
  }
  if (!isLive(attempt)) {
    dropStaleTunnel(openVpn ? OPENVPN : SINGBOX, status);
    return;
  }
  if (openVpn) {
    await applyOpenVpnAnswer(attempt, server, status, false);
    return;
  }
  const ctxPoll = {
    server,
    address: ctx.shownAddress,
    label: protocolLabel(server.protocols?.[0]),
    kind: SINGBOX,
    heal: false,
    rewrite: false,
  };
  if (sameState(status?.state, 'connected')) enterConnected(ctxPoll);
  else if (sameState(status?.state, 'connecting')) startConnectingPoll(ctxPoll);
  else {
    setDisconnected();
    toast(status?.error_message || FAILED, 'error');
  }
}

// prompt is the still open prompt (hand-over refused), or null when it was
// already closed for the retried connect.
async function retryRefused(ctx, text, prompt) {
  if (text.includes('wrong_password')) {
    if (prompt) {
      prompt.showWrongPassword();
    } else {
      openRootPasswordPrompt({
        showError: true,
        onSubmit: (password, p) => submitRootPassword(ctx, password, p),
        onCancel: () => {
          if (ctx.attempt !== attemptState.currentAttempt) return;
          cancelAttempt();
          setDisconnected();
        },
      });
    }
    return;
  }
  if (prompt) prompt.close();
  setDisconnected();
  if (ctx.kind === 'OpenVPN') {
    await quietly(ovpnDisconnect());
    toast(`OpenVPN: ${text}`, 'error');
  } else {
    toast(`sing-box: ${text}`, 'error');
  }
}

// The tunnel comes down first; the backend hears of it afterwards, with the
// totals read at the click, and nothing here waits for its answer: an
// unreachable backend must not keep a tunnel up.
export async function disconnectVPN() {
  cancelAttempt();
  closeRootPasswordPrompt();
  const totals = sessionTotals();
  setState({ vpnState: 'disconnecting' });
  renderDashboard();
  stopConnectionPoll();
  if (getState().protocol === 'OpenVPN') {
    try {
      await ovpnDisconnect();
    } catch (e) {
      console.warn('OpenVPN disconnect error:', errorText(e));
    }
  } else {
    try {
      await singboxDisconnect();
    } catch (e) {
      console.warn('sing-box disconnect error:', errorText(e));
    }
  }
  endBackendSession(totals);
  resetConnectionDisplay();
  toast(translate('dashboard.disconnected'), 'info');
}

export async function runConnectionTransition(task, message) {
  const s = getState().vpnState;
  const wasActive = s === 'connected' || s === 'connecting';
  if (wasActive) {
    toast(message, 'info');
    await disconnectVPN();
    await new Promise((resolve) => setTimeout(resolve, TRANSITION_PAUSE_MS));
  }
  try {
    await task();
  } catch (e) {
    console.error('[VPN-TRANSITION] Error running transition task:', errorText(e));
  }
  try {
    await flushDns();
  } catch (e) {
    console.warn('[VPN-TRANSITION] Auto-recovery DNS flush failed:', errorText(e));
  }
  if (wasActive) await connectVPN();
}

export async function selfHealAfterFailure(message) {
  console.log('[VPN-RECOVERY] Connection failed. Triggering auto self-healing (Flush DNS)...');
  toast(translate('toast.auto_repair_running'), 'info');
  try {
    await flushDns();
  } catch (e) {
    console.warn('[VPN-RECOVERY] Auto recovery DNS flush failed:', errorText(e));
  }
  if ((settings().vpnMode || 'proxy') === 'tun' && isPermissionFailure(message)) {
    const notice = 'TUN mode failed with permission issue. Auto-switching back to Proxy.';
    console.log(`[VPN-RECOVERY] ${notice}`);
    // The servers area owns the mode switch (pills, list, a fitting server).
    runHooks(POINT.fallbackMode, 'proxy');
    toast(notice, 'info');
  }
  toast(translate('toast.auto_repair_done'), 'success');
}

// Sign-out runs the disconnect first while a connection is active; whatever
// is still pending of a connect (an attempt, the password prompt, a poll) is
// dropped here, and the page's connection fields go back to idle.
export function resetConnection() {
  cancelAttempt();
  closeRootPasswordPrompt();
  stopConnectionPoll();
  resetConnectionDisplay();
}

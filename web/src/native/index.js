// The native command bridge: desktop test, generic invoke, HTTP through the
// native side, and one wrapper per native command with its browser mock.

export function isDesktop() {
  return !!window.webkit?.messageHandlers?.velmora;
}

// The framework's script interface, loaded on first use.
const bridge = {
  corePromise: null,
};
function loadCore() {
  if (!bridge.corePromise) {
    bridge.corePromise = import('./core.js').catch((e) => {
      bridge.corePromise = null;
      throw e;
    });
  }
  return bridge.corePromise;
}

export async function invokeNative(command, args) {
  const core = await loadCore();
  return core.invoke(command, args ?? {});
}

export function loadWindowModule() {
  return import('./window.js');
}

// The desktop host's secret store (account credentials); desktop only.
export function secretGet(key) { return invokeNative('plugin:secrets|get', { key }); }
export function secretSet(key, value) { return invokeNative('plugin:secrets|set', { key, value }); }
export function secretDelete(key) { return invokeNative('plugin:secrets|delete', { key }); }

const orNull = (v) => (v === undefined || v === null || v === '' || v === 0 ? null : v);

export function nativeFetch(url, options = {}) {
  return invokeNative('native_http_request', {
    input: {
      method: options.method || 'GET',
      url,
      headers: orNull(options.headers),
      body: orNull(options.body),
      timeout_ms: orNull(options.timeout_ms),
    },
  });
}

// Addresses of the browser-mode mocks.
export const MOCK_SERVER_IP = '45.77.120.15';
export const MOCK_TUNNEL_IP = '10.8.0.2';
export const MOCK_PUBLIC_IP = '203.0.113.42';

const nowSeconds = () => Math.floor(Date.now() / 1000);

const ovpnIdle = () => ({
  state: 'disconnected',
  assigned_ip: '',
  remote_ip: '',
  traffic: { bytes_sent: 0, bytes_received: 0 },
  connected_since: null,
  error_message: null,
});

const singboxIdle = () => ({
  state: 'disconnected',
  server_ip: '',
  protocol: '',
  connected_since: null,
  error_message: null,
});

function call(command, args, mock) {
  if (isDesktop()) return invokeNative(command, args);
  return Promise.resolve(typeof mock === 'function' ? mock() : mock);
}

export function ovpnConnect(profileName, username, password) {
  return call('ovpn_connect', { profileName, username: username || null, password: password || null }, () => ({
    state: 'connected',
    assigned_ip: MOCK_TUNNEL_IP,
    remote_ip: MOCK_SERVER_IP,
    traffic: { bytes_sent: 0, bytes_received: 0 },
    connected_since: nowSeconds(),
    error_message: null,
  }));
}

export function ovpnDisconnect() { return call('ovpn_disconnect', {}, ovpnIdle); }
export function ovpnStatus() { return call('ovpn_status', {}, ovpnIdle); }

export function ovpnSaveProfile(filename, content) {
  return call('ovpn_save_profile', { filename, content }, () => ({
    filename,
    remote_ip: MOCK_SERVER_IP,
    remote_port: 1194,
    path: `/tmp/${filename}`,
  }));
}

export function singboxConnect(configJson, vpnMode, protocol) {
  const args = { configJson, vpnMode: vpnMode || 'proxy' };
  if (protocol) args.protocol = protocol;
  return call('singbox_connect', args, () => ({
    state: 'connected',
    server_ip: MOCK_SERVER_IP,
    protocol: protocol || 'vless_reality',
    connected_since: nowSeconds(),
    error_message: null,
  }));
}

export function singboxDisconnect() { return call('singbox_disconnect', {}, singboxIdle); }
export function singboxStatus() { return call('singbox_status', {}, singboxIdle); }

export function singboxTrafficStats() {
  return call('singbox_traffic_stats', {}, () => ({
    upload_speed: 0,
    download_speed: 0,
    total_upload: 0,
    total_download: 0,
    upload_display: '0 B/s',
    download_display: '0 B/s',
  }));
}

// No mock: reached only after a native refusal, which a plain browser never gets.
export function singboxSetSudoPassword(password) {
  return invokeNative('singbox_set_sudo_password', { password });
}
export function ovpnSetSudoPassword(password) {
  return invokeNative('ovpn_set_sudo_password', { password });
}

export function flushDns() { return call('flush_dns', {}, 'DNS cache flushed (mock)'); }
export function resetNetwork() { return call('reset_network', {}, 'Network reset complete (mock)'); }
export function checkPublicIp() { return call('check_public_ip', {}, MOCK_PUBLIC_IP); }

export function getSystemInfo() {
  return call('get_system_info', {}, () => ({
    os: 'linux',
    os_version: 'Web Browser',
    arch: 'x64',
    hostname: 'localhost',
    app_version: '1.4.2',
  }));
}

// Only web addresses leave the page (javascript: would run with our origin).
export function isOpenableUrl(url) {
  try {
    const u = new URL(String(url));
    return u.protocol === 'http:' || u.protocol === 'https:' || u.protocol === 'mailto:';
  } catch {
    return false;
  }
}

export function openUrl(url) {
  if (isDesktop()) return invokeNative('open_url', { url });
  if (isOpenableUrl(url)) window.open(url, '_blank', 'noopener');
  return Promise.resolve(undefined);
}

export function openLogsDir() {
  return invokeNative('open_logs_dir', {});
}

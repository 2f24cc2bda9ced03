// Init script of the emulated desktop: installs a scripted fake of the host's
// bridge (window.webkit.messageHandlers.velmora) with a call log.
// Scripting: window.__fakeNative.answer(cmd, {value} | {error} | {delayMs, ...} | [answers...]).
// A list is consumed one answer per call, its last entry staying.
export function installFakeNative(options) {
  const now = () => Math.floor(Date.now() / 1000);
  const defaults = {
    singbox_connect: { value: { state: 'connected', server_ip: '198.18.0.10', protocol: 'vless_reality', connected_since: now(), error_message: null, vpn_mode: 'tun' } },
    singbox_disconnect: { value: { state: 'disconnected', server_ip: '', protocol: '', connected_since: null, error_message: null, vpn_mode: 'tun' } },
    singbox_status: { value: { state: 'disconnected', server_ip: '', protocol: '', connected_since: null, error_message: null, vpn_mode: 'tun' } },
    singbox_traffic_stats: { value: { upload_speed: 0, download_speed: 0, total_upload: 0, total_download: 0, upload_display: '', download_display: '' } },
    singbox_set_sudo_password: { value: null },
    ovpn_connect: { value: { state: 'Connected', assigned_ip: '10.8.0.6', remote_ip: '198.18.0.10', traffic: { bytes_sent: 0, bytes_received: 0 }, connected_since: now(), error_message: null } },
    ovpn_disconnect: { value: { state: 'Disconnected', assigned_ip: '', remote_ip: '', traffic: { bytes_sent: 0, bytes_received: 0 }, connected_since: null, error_message: null } },
    ovpn_status: { value: { state: 'Disconnected', assigned_ip: '', remote_ip: '', traffic: { bytes_sent: 0, bytes_received: 0 }, connected_since: null, error_message: null } },
    ovpn_save_profile: { fn: (a) => ({ filename: a.filename, remote_ip: '', remote_port: 1194, path: `/home/u/.talvex/profiles/${a.filename}` }) },
    ovpn_set_sudo_password: { value: null },
    flush_dns: { value: 'DNS cache flushed' },
    reset_network: { value: 'Network reset complete' },
    check_public_ip: { value: '198.18.0.77' },
    get_system_info: { value: { os: 'linux', os_version: 'Debian GNU/Linux 12 (bookworm)', arch: 'x86_64', hostname: 'desk', app_version: '1.4.2' } },
    open_url: { value: null },
    open_logs_dir: { value: null },
    'plugin:window|start_dragging': { value: null },
    'plugin:window|is_maximized': { value: false },
    'plugin:window|maximize': { value: null },
    'plugin:window|unmaximize': { value: null },
    'plugin:window|minimize': { value: null },
    'plugin:window|hide': { value: null },
    'plugin:secrets|get': { value: null },
    'plugin:secrets|set': { value: null },
    'plugin:secrets|delete': { value: null },
  };
  const answers = { ...defaults, ...((options && options.answers) || {}) };
  const calls = [];
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  async function answer(cmd, args) {
    let a = answers[cmd];
    if (Array.isArray(a)) a = a.length > 1 ? a.shift() : a[0];
    if (cmd === 'native_http_request' && !a && typeof window.__nativeHttp === 'function') {
      const r = await window.__nativeHttp(args.input);
      return r.error !== undefined ? { ok: false, error: r.error } : { ok: true, value: r.value };
    }
    if (!a) return { ok: false, error: `Command ${cmd} not found` };
    if (a.delayMs) await sleep(a.delayMs);
    if (a.error !== undefined) return { ok: false, error: a.error };
    return { ok: true, value: a.fn ? a.fn(args) : (a.value === undefined ? null : a.value) };
  }
  const handler = {
    postMessage(message) {
      const copy = JSON.parse(JSON.stringify(message));
      calls.push({ cmd: copy.cmd, args: copy.args, time: Date.now() });
      return answer(copy.cmd, copy.args || {});
    },
  };
  window.webkit = { messageHandlers: { velmora: handler } };
  window.__fakeNative = {
    calls,
    answer(cmd, a) { answers[cmd] = a; },
    clear() { calls.length = 0; },
  };
}

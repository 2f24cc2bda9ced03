import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as native from '../../src/native/index.js';

// A scripted stand-in for the host's bridge with a call log.
function installBridge(answer = () => ({ ok: true, value: null })) {
  const calls = [];
  window.webkit = {
    messageHandlers: {
      velmora: {
        postMessage: async (msg) => {
          const copy = JSON.parse(JSON.stringify(msg));
          calls.push(copy);
          return answer(copy);
        },
      },
    },
  };
  return calls;
}

beforeEach(() => { delete window.webkit; });
afterEach(() => { delete window.webkit; vi.useRealTimers(); });

describe('desktop test', () => {
  it('is evaluated afresh on every call', () => {
    expect(native.isDesktop()).toBe(false);
    installBridge();
    expect(native.isDesktop()).toBe(true);
    delete window.webkit;
    expect(native.isDesktop()).toBe(false);
  });
});

describe('wrappers in the desktop window', () => {
  it.each([
    ['ovpnConnect', ['jp.ovpn', '', undefined], 'ovpn_connect', { profileName: 'jp.ovpn', username: null, password: null }],
    ['ovpnConnect', ['jp.ovpn', 'u@x', 'pw'], 'ovpn_connect', { profileName: 'jp.ovpn', username: 'u@x', password: 'pw' }],
    ['ovpnDisconnect', [], 'ovpn_disconnect', {}],
    ['ovpnStatus', [], 'ovpn_status', {}],
    ['ovpnSaveProfile', ['a.ovpn', 'remote 1.2.3.4'], 'ovpn_save_profile', { filename: 'a.ovpn', content: 'remote 1.2.3.4' }],
    ['singboxConnect', ['{"a":1}'], 'singbox_connect', { configJson: '{"a":1}', vpnMode: 'proxy' }],
    ['singboxConnect', ['{}', 'tun', 'wireguard'], 'singbox_connect', { configJson: '{}', vpnMode: 'tun', protocol: 'wireguard' }],
    ['singboxDisconnect', [], 'singbox_disconnect', {}],
    ['singboxStatus', [], 'singbox_status', {}],
    ['singboxTrafficStats', [], 'singbox_traffic_stats', {}],
    ['singboxSetSudoPassword', ['pw'], 'singbox_set_sudo_password', { password: 'pw' }],
    ['ovpnSetSudoPassword', ['pw'], 'ovpn_set_sudo_password', { password: 'pw' }],
    ['flushDns', [], 'flush_dns', {}],
    ['resetNetwork', [], 'reset_network', {}],
    ['checkPublicIp', [], 'check_public_ip', {}],
    ['getSystemInfo', [], 'get_system_info', {}],
    ['openUrl', ['https://x.test/d'], 'open_url', { url: 'https://x.test/d' }],
    ['openLogsDir', [], 'open_logs_dir', {}],
  ])('%s(%j) sends %s with %j and resolves with the value', async (wrapper, args, cmd, sent) => {
    const calls = installBridge(() => ({ ok: true, value: { echoed: true } }));
    await expect(native[wrapper](...args)).resolves.toEqual({ echoed: true });
    expect(calls).toEqual([{ cmd, args: sent }]);
  });

  it('a native error text reaches the caller unchanged, as the bare string', async () => {
    const text = 'gRPC Connect failed: admin_privileges_required: "quoted" <b>';
    installBridge(() => ({ ok: false, error: text }));
    await expect(native.singboxConnect('{}')).rejects.toBe(text);
    await expect(native.flushDns()).rejects.toBe(text);
  });

  it('a reply that is no envelope rejects with a text', async () => {
    installBridge(() => undefined);
    await expect(native.singboxStatus()).rejects.toBe('No reply from native side');
  });

  it('nativeFetch sends one input record; empty values go as null', async () => {
    const calls = installBridge(() => ({ ok: true, value: { status: 404, body: 'nope', headers: {} } }));
    await expect(native.nativeFetch('https://a.test/x')).resolves.toEqual({ status: 404, body: 'nope', headers: {} });
    await native.nativeFetch('https://a.test/y', { method: 'POST', headers: { A: '1' }, body: '', timeout_ms: 0 });
    await native.nativeFetch('https://a.test/z', { method: 'PUT', body: '{}', timeout_ms: 5000 });
    expect(calls.map((c) => c.args)).toEqual([
      { input: { method: 'GET', url: 'https://a.test/x', headers: null, body: null, timeout_ms: null } },
      { input: { method: 'POST', url: 'https://a.test/y', headers: { A: '1' }, body: null, timeout_ms: null } },
      { input: { method: 'PUT', url: 'https://a.test/z', headers: null, body: '{}', timeout_ms: 5000 } },
    ]);
    expect(calls.every((c) => c.cmd === 'native_http_request')).toBe(true);
    expect(Object.keys(calls[0].args.input)).toEqual(['method', 'url', 'headers', 'body', 'timeout_ms']);
  });
});

describe('browser mode', () => {
  it('answers the mock results without a bridge; times are whole seconds', async () => {
    vi.useFakeTimers({ now: 1_700_000_123_456 });
    const now = 1_700_000_123;
    expect(await native.singboxStatus()).toEqual({ state: 'disconnected', server_ip: '', protocol: '', connected_since: null, error_message: null });
    expect(await native.singboxDisconnect()).toEqual(await native.singboxStatus());
    expect(await native.singboxConnect('{}')).toEqual({ state: 'connected', server_ip: native.MOCK_SERVER_IP, protocol: 'vless_reality', connected_since: now, error_message: null });
    expect((await native.singboxConnect('{}', 'tun', 'hysteria2')).protocol).toBe('hysteria2');
    expect(await native.singboxTrafficStats()).toEqual({ upload_speed: 0, download_speed: 0, total_upload: 0, total_download: 0, upload_display: '0 B/s', download_display: '0 B/s' });
    expect(await native.ovpnConnect('a.ovpn')).toEqual({ state: 'connected', assigned_ip: native.MOCK_TUNNEL_IP, remote_ip: native.MOCK_SERVER_IP, traffic: { bytes_sent: 0, bytes_received: 0 }, connected_since: now, error_message: null });
    const idle = { state: 'disconnected', assigned_ip: '', remote_ip: '', traffic: { bytes_sent: 0, bytes_received: 0 }, connected_since: null, error_message: null };
    expect(await native.ovpnDisconnect()).toEqual(idle);
    expect(await native.ovpnStatus()).toEqual(idle);
    expect(await native.ovpnSaveProfile('jp-tokyo.ovpn', 'x')).toEqual({ filename: 'jp-tokyo.ovpn', remote_ip: native.MOCK_SERVER_IP, remote_port: 1194, path: '/tmp/jp-tokyo.ovpn' });
    expect(await native.flushDns()).toBe('DNS cache flushed (mock)');
    expect(await native.resetNetwork()).toBe('Network reset complete (mock)');
    expect(await native.checkPublicIp()).toBe(native.MOCK_PUBLIC_IP);
    expect(await native.getSystemInfo()).toEqual({ os: 'linux', os_version: 'Web Browser', arch: 'x64', hostname: 'localhost', app_version: '1.4.2' });
  });

  it('the two password wrappers have no mock and reject', async () => {
    await expect(native.singboxSetSudoPassword('pw')).rejects.toBeDefined();
    await expect(native.ovpnSetSudoPassword('pw')).rejects.toBeDefined();
  });

  it('openUrl opens web addresses in a new context and resolves with no value; other schemes are skipped', async () => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    await expect(native.openUrl('https://dl.test/app.deb')).resolves.toBeUndefined();
    await native.openUrl('javascript:alert(1)');
    expect(open).toHaveBeenCalledTimes(1);
    expect(open.mock.calls[0].slice(0, 2)).toEqual(['https://dl.test/app.deb', '_blank']);
    open.mockRestore();
  });
});

describe('window operations', () => {
  it('each operation names the window main', async () => {
    const calls = installBridge((m) => ({ ok: true, value: m.cmd === 'plugin:window|is_maximized' ? true : null }));
    const { getCurrentWindow } = await import('../../src/native/window.js');
    const w = getCurrentWindow();
    expect(await w.isMaximized()).toBe(true);
    await w.startDragging(); await w.minimize(); await w.maximize(); await w.unmaximize(); await w.hide();
    expect(calls.map((c) => c.cmd)).toEqual(['plugin:window|is_maximized', 'plugin:window|start_dragging', 'plugin:window|minimize',
      'plugin:window|maximize', 'plugin:window|unmaximize', 'plugin:window|hide']);
    expect(calls.every((c) => c.args.label === 'main')).toBe(true);
  });
});

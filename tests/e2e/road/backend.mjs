// The backend of the road: the fake backend's library on one loopback
// listener whose address the road page is built with (road.cmake), answering
// sign-in, the server list, the configurations, the server status, the
// sessions and uploaded files.
import { PIXEL_PNG } from '../../fakes/backend/rest-api.mjs';
import { startFakeBackend } from '../../fakes/backend/server.mjs';

export const ROAD = {
  listener: process.env.VELMORA_ROAD_BACKEND || '127.0.0.8:18788',
  email: 'road@example.test',
  password: 'road-pass-4711',
  token: 'road-token-8c1f',
  currentAddress: '203.0.113.50',
  profile: 'client\ndev tun\nproto udp\nremote 198.51.100.9 1194\n',
};
ROAD.vless = {
  id: 11, name: 'Tokyo - JP 1', country: 'JP', city: 'Tokyo', status: 'online', protocol: 'vless_reality',
  capacity: 100, current_load: 20, ip_address: '198.51.100.7', latency_ms: 42,
};
ROAD.ovpn = {
  id: 22, name: 'Hong Kong - HK 1', country: 'HK', city: 'Hong Kong', status: 'online', protocol: 'openvpn',
  capacity: 100, current_load: 30, ip_address: '198.51.100.9', latency_ms: 35,
};
ROAD.servers = [ROAD.vless, ROAD.ovpn];

export function vlessConfig() {
  return {
    log: { level: 'warn' },
    inbounds: [{ type: 'tun', tag: 'tun-in' }],
    outbounds: [{ type: 'vless', tag: 'proxy', server: 'old.road.test', server_port: 443, uuid: 'road-uuid' }],
  };
}

export async function startRoadBackend() {
  const fb = await startFakeBackend({ listeners: { api: ROAD.listener } });
  const env = (data) => (_e, ctx) => ctx.envelope(data);
  let sessions = 0;
  fb.route('POST', '/api/v1/auth/login', (e, ctx) => {
    if (e.json?.email !== ROAD.email || e.json?.password !== ROAD.password) {
      return ctx.envelope(null, { code: 401, message: 'Invalid credentials', status: 401 });
    }
    return ctx.envelope({ access_token: ROAD.token, user: { id: 1, nickname: 'Road', email: ROAD.email, is_admin: false } });
  }, { bodyKeys: ['email', 'password'] });
  fb.route('GET', '/api/v1/vpn/servers', env({ servers: ROAD.servers }));
  fb.route('GET', '/api/v1/vpn/servers/recommended', env({ servers: [ROAD.vless] }));
  fb.route('GET', `/api/v1/vpn/servers/${ROAD.vless.id}/config`, env({ protocol: 'vless_reality', config: vlessConfig(), user_uuid: 'road-uuid' }));
  fb.route('GET', `/api/v1/vpn/servers/${ROAD.ovpn.id}/config`, (_e, ctx) => ctx.text(200, ROAD.profile, 'application/x-openvpn-profile'));
  fb.route('GET', '/api/v1/servers/status', (_e, ctx) => ctx.json(200, { code: 0, data: [{ status: 'online', ip: ROAD.currentAddress }] }));
  fb.route('POST', '/api/v1/vpn/connect', (_e, ctx) => ctx.envelope({ session_id: `road-${++sessions}` }),
    { bodyKeys: ['server_id', 'device_id', 'client_public_key', 'protocol'] });
  fb.route('POST', '/api/v1/vpn/disconnect', env(null), { bodyKeys: ['session_id', 'bytes_uploaded', 'bytes_downloaded'] });
  fb.route('GET', /^\/uploads\/[^/]+$/, (_e, ctx) => ctx.send(200, PIXEL_PNG, { 'Content-Type': 'image/png' }));
  return fb;
}

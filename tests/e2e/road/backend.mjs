// The backend of the road: the fake backend's library on one loopback
// listener whose address the road page is built with (road.cmake), with the
// demo's routes (demo-api.mjs) over the road's own world: sign-in, the server
// list, the configurations, the server status, the sessions and uploaded files.
import { createWorld, registerWorld } from '../../fakes/backend/demo-api.mjs';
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

// The road's world in the backend the demo also runs on: one account, the two
// servers above with their own configurations, the current address above.
export function roadWorld() {
  return createWorld({
    serviceAddress: ROAD.currentAddress,
    sessionPrefix: 'road-',
    accounts: [{ id: 1, nickname: 'Road', email: ROAD.email, password: ROAD.password, token: ROAD.token }],
    servers: ROAD.servers,
    configs: {
      [ROAD.vless.id]: { json: { protocol: 'vless_reality', config: vlessConfig(), user_uuid: 'road-uuid' } },
      [ROAD.ovpn.id]: { text: ROAD.profile, type: 'application/x-openvpn-profile' },
    },
  });
}

export async function startRoadBackend() {
  const fb = await startFakeBackend({ listeners: { api: ROAD.listener } });
  registerWorld(fb, roadWorld());
  return fb;
}

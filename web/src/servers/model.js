// Pure rules of the server list: entries, labels, which modes take which
// protocols, and what the Servers page shows.
import { flagEmoji } from '../ui/format.js';
import { configText, protocolLabel } from '../connection/rules.js';

// The connect reads protocols and configurations by the same rules.
export { configText, protocolLabel };

export const MODES = Object.freeze({
  proxy: { label: 'Proxy', icon: '🌐', accepts: ['vless_reality', 'hysteria2'] },
  tun: { label: 'TUN-Virtual', icon: '🔒', accepts: ['vless_reality', 'hysteria2', 'wireguard'] },
  wg_direct: { label: 'WireGuard', icon: '⚡', accepts: ['wireguard'] },
  openvpn: { label: 'Open', icon: '🔑', accepts: ['openvpn'] },
});

const own = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);

export function modeLabel(mode) {
  return own(MODES, mode) ? MODES[mode].label : 'Proxy';
}

export function modeAcceptsProtocol(mode, protocol) {
  return own(MODES, mode) && MODES[mode].accepts.includes(protocol);
}

export function firstProtocol(entry) {
  return Array.isArray(entry?.protocols) ? entry.protocols[0] : entry?.protocol;
}

// The backend's record with the fields this page adds.
export function toEntry(record) {
  const capacity = Number(record.capacity);
  const load = Number(record.current_load);
  return {
    ...record,
    flag: flagEmoji(record.country),
    load_percent: capacity > 0 && Number.isFinite(load) ? Math.round((load / capacity) * 100) : 0,
    protocols: [record.protocol ? record.protocol : 'openvpn'],
  };
}

export function sameId(a, b) {
  return a !== undefined && a !== null && b !== undefined && b !== null && String(a) === String(b);
}

export function matchesQuery(entry, query) {
  const q = String(query ?? '').toLowerCase();
  return ['name', 'country', 'city'].some((k) => String(entry?.[k] ?? '').toLowerCase().includes(q));
}

const loadOf = (e) => (typeof e.load_percent === 'number' && Number.isFinite(e.load_percent) ? e.load_percent : 0);

// What the Servers page shows for `entries` in `mode`: the groups (online
// entries the mode takes, least loaded first, grouped by flag and country)
// and the number of online entries it hides.
export function layoutServers(entries, mode) {
  const online = (entries || []).filter((e) => e && e.status === 'online');
  const shown = online.filter((e) => modeAcceptsProtocol(mode, firstProtocol(e)));
  const sorted = shown.map((e, i) => [e, i]).sort((a, b) => loadOf(a[0]) - loadOf(b[0]) || a[1] - b[1]).map((p) => p[0]);
  const groups = new Map();
  for (const e of sorted) {
    const key = `${e.flag ?? ''} ${e.country ?? ''}`;
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(e);
  }
  return { groups: [...groups].map(([title, members]) => ({ title, members })), hidden: online.length - shown.length };
}

export function latencyColor(ms) {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return 'var(--accent-red)';
  if (ms < 80) return 'var(--accent-green)';
  if (ms < 150) return 'var(--accent-amber)';
  return 'var(--accent-red)';
}

export function loadColor(percent) {
  if (percent > 70) return 'var(--accent-red)';
  if (percent > 40) return 'var(--accent-amber)';
  return 'var(--accent-green)';
}

// The mode the hint below the list offers, and the catalogue key of its name.
export function hintTarget(mode) {
  return mode === 'openvpn' || mode === 'wg_direct'
    ? { mode: 'proxy', nameKey: 'servers.mode_proxy_tun' }
    : { mode: 'openvpn', nameKey: 'servers.mode_openvpn' };
}

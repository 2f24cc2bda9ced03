// Pure rules of the connection controller: which protocol a connect uses and
// its label, how a configuration answer reads, how a profile file is named,
// and how a refusal of the native side is read. The server list reads
// protocols and configurations by the same rules.

const SING_BOX_PROTOCOLS = ['vless_reality', 'wireguard', 'hysteria2'];

export function isSingBoxProtocol(protocol) {
  return SING_BOX_PROTOCOLS.includes(protocol);
}

const LABELS = { wireguard: 'WireGuard', vless_reality: 'VLESS + Reality', hysteria2: 'Hysteria2', openvpn: 'OpenVPN' };

export function protocolLabel(protocol) {
  if (protocol === undefined || protocol === null || protocol === '') return 'Unknown';
  const p = String(protocol);
  if (Object.prototype.hasOwnProperty.call(LABELS, p)) return LABELS[p];
  return p.replace('_', ' + ').toUpperCase();
}

// A configuration that arrives as text is that text; an object becomes its
// compact JSON. The list load and the connect read it the same way.
export const configText = (config) => (typeof config === 'string' ? config : JSON.stringify(config));

// The connection mode decides the protocol; proxy and tun take the server's own.
export function effectiveProtocol(vpnMode, server) {
  if (vpnMode === 'wg_direct') return 'wireguard';
  if (vpnMode === 'openvpn') return 'openvpn';
  return server?.protocols?.[0];
}

// Lower case, " - " and blanks to "-", then only a-z, 0-9 and "-" kept. The
// result can never hold a path separator or "..".
export function profileFileName(name) {
  return (
    String(name ?? '')
      .toLowerCase()
      .split(' - ')
      .join('-')
      .split(' ')
      .join('-')
      .replace(/[^a-z0-9-]/g, '') + '.ovpn'
  );
}

export function isPasswordRefusal(text) {
  const t = String(text ?? '');
  return t.includes('password_required') || t.includes('wrong_password');
}

// The refusal words come from the tunnel daemon; the first matching row wins.
export function classifyRefusal(text) {
  const t = String(text ?? '');
  if (t.includes('admin_privileges_required')) return 'admin';
  if (isPasswordRefusal(t)) return 'password';
  if (t.includes('Already Connected') || t.includes('Already connected')) return 'already';
  if (t.includes('openvpn_connect_not_found')) return 'not_found';
  return 'other';
}

const PERMISSION_WORDS = [
  'access denied',
  'Access is denied',
  'permission denied',
  'Privileges required',
  'administrator privileges',
];

export function isPermissionFailure(message) {
  const t = String(message ?? '');
  return PERMISSION_WORDS.some((w) => t.includes(w));
}

// A rejection of invoke is the bare native text; other failures are Errors.
export function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string' && err.message) return err.message;
  return String(err);
}

export function sameState(state, word) {
  return String(state ?? '').toLowerCase() === word;
}

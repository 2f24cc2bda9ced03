// What a plain browser downloads for a server: the kind of file, its content,
// media type and name, decided from the configuration record.
export const SINGBOX_PROTOCOLS = Object.freeze(['vless_reality', 'wireguard', 'hysteria2']);

export function isSingBoxProtocol(protocol) {
  return SINGBOX_PROTOCOLS.includes(protocol);
}

const asText = (config) => (typeof config === 'string' ? config : JSON.stringify(config, null, 2));

export function configFile(server, record) {
  const { protocol, config } = record;
  let kind;
  let content;
  let type;
  let ending;
  if (protocol === 'wireguard' && typeof config === 'string') {
    kind = 'wireguard';
    content = config;
    type = 'application/x-wireguard-profile';
    ending = '.conf';
  } else if (isSingBoxProtocol(protocol) && typeof config !== 'string') {
    kind = 'singbox';
    content = JSON.stringify(config, null, 2);
    type = 'application/json';
    ending = '.json';
  } else {
    kind = 'other';
    // A structured record never becomes "[object Object]".
    content = asText(config);
    type = 'application/x-openvpn-profile';
    ending = '.ovpn';
  }
  const name = `talvex-${String(server?.name ?? '').replace(/\s+/g, '-').toLowerCase()}${ending}`;
  return { kind, content, type, name };
}

// The query of the configuration fetch for this server.
export function configQuery(server, settings) {
  const protocols = Array.isArray(server?.protocols) ? server.protocols : [];
  return {
    format: protocols.includes('wireguard') ? 'wg' : undefined,
    routingMode: settings?.routingMode || 'rule',
  };
}

export const DESKTOP_PACKAGES = Object.freeze([
  { label: '🐧 Linux (.deb)', file: 'Velmora-Pro_1.4.0_amd64.deb' },
  { label: '🐧 Linux (.rpm)', file: 'Velmora-Pro-1.4.0-1.x86_64.rpm' },
  { label: '🐧 Linux (.AppImage)', file: 'Velmora-Pro_1.4.0_amd64.AppImage' },
  { label: '🖥️ Windows (.exe)', file: 'Velmora-Pro_1.4.2_x64-setup.exe' },
  { label: '🍎 macOS (.dmg)', file: 'Velmora-Pro_1.4.1_x64.dmg' },
]);

// Import hints per platform: each hint is a list of pieces, a piece being
// plain text or a link { text, href }.
export function importHints(kind, links) {
  const link = (text, href) => ({ text, href });
  const column = kind === 'wireguard' ? 0 : isSingBoxProtocol(kind) ? 1 : 2;
  return [
    {
      icon: '🖥️',
      platform: 'Windows',
      hint: [[link('WireGuard App', links.wireguardWindows)], ['v2rayN / Nekoray'],
        [link('OpenVPN Connect', links.openvpnConnectWindows)]][column],
    },
    {
      icon: '🍎',
      platform: 'macOS',
      hint: [[link('WireGuard App', links.wireguardInstall)], ['V2rayU / sing-box CLI'], ['Tunnelblick']][column],
    },
    {
      icon: '🐧',
      platform: 'Linux',
      hint: [['sudo wg-quick up (', link('tools', links.wireguardTools), ' / ', link('kernel', links.wireguardKernel),
        ' / ', link('go', links.wireguardGo), ')'], ['sing-box run -c config.json'], ['openvpn --config file.ovpn']][column],
    },
    {
      icon: '📱',
      platform: 'iOS / Android',
      hint: [[link('WireGuard App', links.wireguardInstall)], ['Shadowrocket / v2rayNG'],
        [link('OpenVPN Connect', links.openvpnClient)]][column],
    },
  ];
}

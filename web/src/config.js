// Every outside address and deployment value the page uses, fixed at build
// time. Tests override them through VITE_* variables; production has no
// runtime switch. The build reads the same table (vite.config.js).

function list(value, fallback) {
  if (typeof value !== 'string' || value.trim() === '') return fallback;
  return value.split(',').map((s) => s.trim()).filter(Boolean);
}

function text(value, fallback) {
  return typeof value === 'string' && value !== '' ? value : fallback;
}

export function buildConfig(env = {}) {
  const backendHost = text(env.VITE_BACKEND_HOST, 'api.talvex.net');

  return Object.freeze({
    version: '1.4.2',
    // Backend REST API: host and the ordered bases tried by the failover.
    backendHost,
    apiPath: '/api/v1',
    apiBases: Object.freeze(list(env.VITE_API_BASES, [
      `https://${backendHost}/api/v1`,
      `https://${backendHost}:8888/api/v1`,
      `http://${backendHost}:8889/api/v1`,
    ])),
    // Bases on a bare IPv4 address ("{ip}" stands for it), in probe order; never
    // the default https port.
    ipApiBaseTemplates: Object.freeze(list(env.VITE_IP_API_BASES, [
      'https://{ip}:8888/api/v1',
      'http://{ip}:8889/api/v1',
    ])),
    // Last-resort IPv4 addresses of the backend host (set for each deployment).
    fallbackAddresses: Object.freeze(list(env.VITE_FALLBACK_ADDRESSES, ['198.51.100.20'])),
    // DNS-over-HTTPS resolvers of the endpoint failover (JSON form), in order:
    // the first by address, the second by address, the second by name.
    failoverResolvers: Object.freeze(list(env.VITE_FAILOVER_RESOLVERS, [
      'https://1.1.1.1/dns-query',
      'https://8.8.8.8/resolve',
      'https://dns.google/resolve',
    ])),
    // The two resolvers of the server-address lookup: "/resolve", then "/dns-query".
    addressResolvers: Object.freeze(list(env.VITE_ADDRESS_RESOLVERS, [
      'https://dns.google/resolve',
      'https://cloudflare-dns.com/dns-query',
    ])),
    // Chat-bot API used as one server-address source. It is asked only when a
    // bot token is built in (none by default) and believed only for messages of
    // the configured sender (a numeric user id or a user name).
    chatBotApi: text(env.VITE_CHATBOT_API, 'https://api.telegram.org'),
    chatBotToken: text(env.VITE_CHATBOT_TOKEN, ''),
    chatBotSender: text(env.VITE_CHATBOT_SENDER, ''),
    // Update manifest on the backend host: the addresses asked in order.
    updateManifestUrl: text(env.VITE_UPDATE_MANIFEST_URL, `https://${backendHost}/landing/version.json`),
    updateManifestUrls: Object.freeze(list(env.VITE_UPDATE_MANIFEST_URLS,
      typeof env.VITE_UPDATE_MANIFEST_URL === 'string' && env.VITE_UPDATE_MANIFEST_URL !== ''
        ? [env.VITE_UPDATE_MANIFEST_URL]
        : [`https://${backendHost}/landing/version.json`, `https://${backendHost}:8888/landing/version.json`])),
    // The proxy core's local control API (latency figure).
    proxyControlApi: text(env.VITE_PROXY_CONTROL_API, 'http://127.0.0.1:9090'),
    // Client programs that a downloaded configuration can be imported into
    // (links of the instructions shown in a plain browser).
    clientLinks: Object.freeze({
      wireguardWindows: 'https://download.wireguard.com/windows-client/wireguard-installer.exe',
      wireguardInstall: 'https://www.wireguard.com/install/',
      wireguardTools: 'https://git.zx2c4.com/wireguard-tools/',
      wireguardKernel: 'https://git.zx2c4.com/wireguard-linux/',
      wireguardGo: 'https://git.zx2c4.com/wireguard-go/',
      openvpnConnectWindows: 'https://openvpn.net/downloads/openvpn-connect-v3-windows.msi',
      openvpnClient: 'https://openvpn.net/client/',
    }),
    // Public-IP echo service (plain-text answer).
    publicIpUrl: text(env.VITE_PUBLIC_IP_URL, 'https://api.ipify.org'),
    // The receiving account of international transfers, shown on the payment
    // modal's bank card. Placeholders until a deployment sets them.
    bankAccount: Object.freeze({
      bank: text(env.VITE_BANK_NAME, 'Example Bank (placeholder)'),
      swift: text(env.VITE_BANK_SWIFT, 'XXXXXXXX'),
      account: text(env.VITE_BANK_ACCOUNT, '0000000000'),
      name: text(env.VITE_BANK_HOLDER, 'ACCOUNT HOLDER (placeholder)'),
      country: text(env.VITE_BANK_COUNTRY, 'Country (placeholder)'),
      currencies: Object.freeze(list(env.VITE_BANK_CURRENCIES, ['USD', 'EUR', 'VND'])),
    }),
  });
}

export const config = buildConfig(import.meta.env || {});

// Origins of the plain-HTTP bases the failover may settle on: each http
// domain base, and each http address base on a configured fallback address.
// The served policy admits images (receipts, attachments, QR codes) from
// exactly these origins; the build hands them to the host (vite.config.js).
const PLAIN_ORIGIN = /^http:\/\/([a-z0-9-]+(\.[a-z0-9-]+)*|\[[0-9a-f:.]+\])(:[0-9]{1,5})?$/;

export function plainHttpOrigins(cfg) {
  const bases = [...cfg.apiBases];
  for (const ip of cfg.fallbackAddresses) {
    for (const t of cfg.ipApiBaseTemplates) bases.push(t.replace('{ip}', () => ip));
  }
  const origins = [];
  for (const base of bases) {
    let url;
    try {
      url = new URL(base);
    } catch {
      continue;
    }
    if (url.protocol !== 'http:' || origins.includes(url.origin)) continue;
    if (!PLAIN_ORIGIN.test(url.origin)) throw new Error(`not a plain origin for the policy: ${url.origin}`);
    origins.push(url.origin);
  }
  return origins;
}

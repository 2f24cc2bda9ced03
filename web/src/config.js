// Every outside address the page uses, fixed at build time. Tests override
// them through VITE_* variables; production has no runtime switch.
const env = import.meta.env || {};

function list(value, fallback) {
  if (typeof value !== 'string' || value.trim() === '') return fallback;
  return value.split(',').map((s) => s.trim()).filter(Boolean);
}

function text(value, fallback) {
  return typeof value === 'string' && value !== '' ? value : fallback;
}

const backendHost = text(env.VITE_BACKEND_HOST, 'api.talvex.net');

export const config = Object.freeze({
  version: '1.4.2',
  // Backend REST API: host and the ordered bases tried by the failover.
  backendHost,
  apiPath: '/api/v1',
  apiBases: Object.freeze(list(env.VITE_API_BASES, [
    `https://${backendHost}/api/v1`,
    `https://${backendHost}:8888/api/v1`,
    `http://${backendHost}:8889/api/v1`,
  ])),
  // Last-resort addresses when neither the domain nor a lookup answers.
  fallbackBases: Object.freeze(list(env.VITE_FALLBACK_BASES, [])),
  // DNS-over-HTTPS resolvers (JSON form).
  dohResolvers: Object.freeze(list(env.VITE_DOH_RESOLVERS, [
    'https://cloudflare-dns.com/dns-query',
    'https://dns.google/resolve',
  ])),
  // Chat-bot API used as one server-address source; skipped while the token is empty.
  chatBotApi: text(env.VITE_CHATBOT_API, 'https://api.telegram.org'),
  chatBotToken: text(env.VITE_CHATBOT_TOKEN, ''),
  // Update manifest on the backend host.
  updateManifestUrl: text(env.VITE_UPDATE_MANIFEST_URL, `https://${backendHost}/landing/version.json`),
  // The proxy core's local control API (latency figure).
  proxyControlApi: text(env.VITE_PROXY_CONTROL_API, 'http://127.0.0.1:9090'),
  // Web fonts: the stylesheet service and the font file host (both in the policy).
  fontCssOrigin: text(env.VITE_FONT_CSS_ORIGIN, 'https://fonts.googleapis.com'),
  fontFileOrigin: text(env.VITE_FONT_FILE_ORIGIN, 'https://fonts.gstatic.com'),
  // Public-IP echo service (plain-text answer).
  publicIpUrl: text(env.VITE_PUBLIC_IP_URL, 'https://api.ipify.org'),
});

// Backend client: the endpoint failover, the enveloped call, the server
// configuration fetch, the bearer token and the list cache. In the desktop
// window these requests go through the native side; in a plain browser
// through fetch with an abort timer.
import { config } from '../config.js';
import { isDesktop, nativeFetch } from '../native/index.js';
import { errorText, hostPart, ipApiBasesFrom, isConfiguredBase, isDottedIPv4 } from './addresses.js';
import { readStored, writeStored } from '../state/storage.js';

const KEY_BASE = 'talvex_api_base';
const KEY_RESOLVED = 'talvex_resolved_ip';
const KEY_LIST = 'talvex_server_list_cache';
const KEY_LIST_TS = 'talvex_server_list_cache_ts';

// Time limits: a /health probe, one resolver, one call or configuration fetch.
export const LIMITS = Object.freeze({ health: 5000, resolver: 3000, request: 15000 });
export const NETWORK_ERROR = 'Network error — server unreachable';

// The client's configuration and limits (tests set their own), the API base in
// use, the start-up probe and the bearer token.
const backend = {
  cfg: config,
  limits: LIMITS,
  apiBase: config.apiBases[0],
  pendingProbe: null,
  authToken: null,
};

export function ipApiBases(address) {
  return ipApiBasesFrom(backend.cfg.ipApiBaseTemplates, address);
}

function knownBase(base) {
  return isConfiguredBase(base, backend.cfg.apiBases, backend.cfg.ipApiBaseTemplates);
}

// One browser request whose abort timer runs until `read` has consumed the
// body too: a stalled body must end like a stalled head.
export async function fetchWithTimeout(url, init, ms, read) {
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(new Error(`timed out after ${ms} ms`)), ms);
  try {
    const res = await fetch(url, { ...init, signal: ctrl.signal });
    const body = read ? await read(res) : undefined;
    return { res, body };
  } finally {
    clearTimeout(timer);
  }
}

export function getApiBase() {
  return backend.apiBase;
}

export function setAuthToken(token) {
  backend.authToken = token === undefined || token === null ? null : String(token);
}

export function getAuthToken() {
  return backend.authToken;
}

export async function probeHealth(base) {
  const url = `${base}/health`;
  try {
    if (isDesktop()) {
      const r = await nativeFetch(url, { method: 'GET', timeout_ms: backend.limits.health });
      return r.status >= 200 && r.status <= 299;
    }
    const { res } = await fetchWithTimeout(url, { method: 'GET' }, backend.limits.health);
    // The body is not needed; release the connection.
    res.body?.cancel().catch(() => {});
    return res.status >= 200 && res.status <= 299;
  } catch {
    return false;
  }
}

export async function dohResolve(host) {
  for (const resolver of backend.cfg.failoverResolvers) {
    const url = `${resolver}?name=${encodeURIComponent(host)}&type=A`;
    const label = hostPart(resolver);
    try {
      let status;
      let text;
      const headers = { Accept: 'application/dns-json' };
      if (isDesktop()) {
        const r = await nativeFetch(url, { method: 'GET', headers, timeout_ms: backend.limits.resolver });
        status = r.status;
        text = r.body;
      } else {
        const { res, body } = await fetchWithTimeout(url, { method: 'GET', headers }, backend.limits.resolver,
          (r) => r.text());
        status = res.status;
        text = body;
      }
      if (status < 200 || status > 299) continue;
      const answer = JSON.parse(text)?.Answer;
      const records = Array.isArray(answer) ? answer : [];
      // Only a dotted IPv4 address is taken from a resolver's answer.
      const hit = records.find((r) => r && r.type === 1 && isDottedIPv4(r.data));
      if (hit) {
        console.log(`[DoH] Resolved ${host} → ${hit.data} via ${label}`);
        return hit.data;
      }
    } catch (e) {
      console.warn(`[DoH] ${label} failed:`, errorText(e));
    }
  }
  return null;
}

async function firstHealthy(bases) {
  for (const base of bases) {
    if (await probeHealth(base)) return base;
  }
  return null;
}

function adopt(base, how) {
  backend.apiBase = base;
  writeStored(KEY_BASE, base);
  console.log(`[API] ✅ Connected via ${how}: ${base}`);
}

export async function probeEndpoints() {
  console.log('[API] Starting GFW-resilient endpoint probe...');
  let won = await firstHealthy(backend.cfg.apiBases);
  if (won) return adopt(won, 'domain');

  console.warn('[API] Domain endpoints all failed — trying DoH DNS resolution...');
  const resolved = await dohResolve(backend.cfg.backendHost);
  if (resolved) {
    writeStored(KEY_RESOLVED, resolved);
    won = await firstHealthy(ipApiBases(resolved));
    if (won) return adopt(won, 'DoH-resolved IP');
  }

  console.warn('[API] DoH resolution failed — trying cached/fallback IPs...');
  const stored = readStored(KEY_RESOLVED);
  const cached = isDottedIPv4(stored) ? stored : null;
  if (cached && cached !== resolved) {
    won = await firstHealthy(ipApiBases(cached));
    if (won) return adopt(won, 'cached IP');
  }

  for (const address of backend.cfg.fallbackAddresses) {
    if (!isDottedIPv4(address) || address === resolved || address === cached) continue;
    won = await firstHealthy(ipApiBases(address));
    if (won) return adopt(won, 'fallback IP');
  }

  const last = readStored(KEY_BASE);
  if (last !== null && knownBase(last)) {
    backend.apiBase = last;
    console.warn(`[API] ⚠️ All probes failed, using last known endpoint: ${last}`);
  } else {
    console.error('[API] ❌ All endpoints unreachable — server list will use cache only');
  }
  return undefined;
}

// Every call that starts while the start-up probe runs waits for it.
async function awaitStartupProbe() {
  const p = backend.pendingProbe;
  if (!p) return;
  await p;
  if (backend.pendingProbe === p) backend.pendingProbe = null;
}

// Module start: the stored winner (when it has a configured form) becomes the
// base, and the start-up probe begins. Nothing waits for it here.
export function startBackendClient() {
  backend.apiBase = backend.cfg.apiBases[0];
  const stored = readStored(KEY_BASE);
  if (stored !== null && knownBase(stored)) backend.apiBase = stored;
  backend.pendingProbe = probeEndpoints();
  return backend.pendingProbe;
}

function isEnvelope(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// A call carries the token held when it was made. When the account changes
// before the retry (sign-out, another sign-in), it is not sent again: a
// request of one account never goes out after the boundary, nor with the
// next account's token.
export async function apiRequest(method, path, body) {
  const token = backend.authToken;
  for (let attempt = 0; attempt < 2; attempt += 1) {
    await awaitStartupProbe();
    if (backend.authToken !== token) break;
    const base = backend.apiBase;
    const headers = { 'Content-Type': 'application/json' };
    if (token) headers.Authorization = `Bearer ${token}`;
    const payload = body === undefined || body === null ? undefined : JSON.stringify(body);
    try {
      let parsed;
      if (isDesktop()) {
        const r = await nativeFetch(base + path, { method, headers, body: payload });
        parsed = JSON.parse(r.body);
      } else {
        const { body: json } = await fetchWithTimeout(base + path, { method, headers, body: payload },
          backend.limits.request, (r) => r.json());
        parsed = json;
      }
      if (!isEnvelope(parsed)) throw new Error('answer is not a JSON object');
      return parsed;
    } catch (e) {
      console.error(`[API] ${base}${path} failed:`, errorText(e));
      if (attempt === 0) {
        console.warn('[API] Request failed, re-probing endpoints...');
        await probeEndpoints();
      }
    }
  }
  return { code: -1, message: NETWORK_ERROR };
}

function failureText(status, text) {
  try {
    const j = JSON.parse(text);
    if (j && typeof j.message === 'string' && j.message !== '') return j.message;
    if (j && typeof j.error === 'string' && j.error !== '') return j.error;
  } catch {
    if (text) return text;
  }
  return `HTTP ${status}`;
}

export async function getServerConfig(serverId, format, routingMode) {
  const token = backend.authToken;
  let failure = null;
  for (let attempt = 0; attempt < 2; attempt += 1) {
    await awaitStartupProbe();
    if (backend.authToken !== token) {
      failure = failure || new Error(NETWORK_ERROR);
      break;
    }
    const base = backend.apiBase;
    console.log(`[getServerConfig] serverId=${serverId}, format=${format}, routingMode=${routingMode}, `
      + `hasToken=${token ? 'true' : 'false'}, API_BASE=${base}, attempt=${attempt}`);
    const query = [];
    if (format) query.push(`format=${encodeURIComponent(format)}`);
    if (routingMode) query.push(`routing_mode=${encodeURIComponent(routingMode)}`);
    const url = `${base}/vpn/servers/${encodeURIComponent(String(serverId))}/config`
      + (query.length ? `?${query.join('&')}` : '');
    const headers = token ? { Authorization: `Bearer ${token}` } : undefined;
    try {
      let status;
      let contentType;
      let text;
      if (isDesktop()) {
        const r = await nativeFetch(url, { method: 'GET', headers });
        status = r.status;
        contentType = r.headers?.['content-type'] || '';
        text = typeof r.body === 'string' ? r.body : '';
      } else {
        const { res, body } = await fetchWithTimeout(url, { method: 'GET', headers }, backend.limits.request,
          (r) => r.text());
        status = res.status;
        contentType = res.headers.get('content-type') || '';
        text = body;
      }
      console.log(`[getServerConfig] HTTP ${status}`);
      if (status < 200 || status > 299) {
        console.error(`[getServerConfig] FAILED: ${status} — ${text}`);
        throw new Error(failureText(status, text));
      }
      if (contentType.includes('json')) {
        const data = JSON.parse(text)?.data || {};
        console.log(`[getServerConfig] OK: protocol=${data.protocol}, hasConfig=${data.config ? 'true' : 'false'}`);
        return { protocol: data.protocol || 'vless_reality', config: data.config, user_uuid: data.user_uuid };
      }
      const protocol = contentType.includes('wireguard') || url.includes('format=wg') ? 'wireguard' : 'openvpn';
      return { protocol, config: text };
    } catch (e) {
      failure = e instanceof Error ? e : new Error(errorText(e));
      console.error(`[getServerConfig] Attempt ${attempt} failed:`, failure.message);
      if (attempt === 0) {
        console.warn('[getServerConfig] Request failed, re-probing endpoints...');
        await probeEndpoints();
      }
    }
  }
  throw failure;
}

export function cacheServerList(list) {
  try {
    localStorage.setItem(KEY_LIST, JSON.stringify(list));
    localStorage.setItem(KEY_LIST_TS, String(Date.now()));
    console.log(`[Cache] Cached ${Array.isArray(list) ? list.length : 0} servers`);
  } catch (e) {
    console.warn('[Cache] Failed to cache servers:', e);
  }
}

// Test seams: other configuration values (and shorter limits for the browser
// road's timers), and the load-time client state.
export function setBackendConfigForTests(overrides, limitOverrides) {
  backend.cfg = { ...config, ...(overrides || {}) };
  backend.limits = { ...LIMITS, ...(limitOverrides || {}) };
}

export function resetBackendClientForTests() {
  backend.apiBase = backend.cfg.apiBases[0];
  backend.pendingProbe = null;
  backend.authToken = null;
}

// Brings a sing-box configuration's server address up to date. Sources, in
// order, until one yields an address: the chat-bot's recent messages, the
// backend's server status, two DNS-over-HTTPS resolvers, the address in the
// API base. Every request here is the web view's own fetch, in the desktop
// window too. Only a dotted IPv4 address is ever taken from any source.
import { config } from '../config.js';
import { errorText, hostPart, isDottedIPv4 } from '../api/addresses.js';
import { fetchWithTimeout, getApiBase } from '../api/client.js';
import { toast } from '../ui/toast.js';
import { readStored, writeStored } from '../state/storage.js';

// The configuration and limits of the lookups (tests set their own).
const resolveState = {
  cfg: config,
  limits: { chatBot: 8000, status: 5000, resolver: 5000 },
};

const BOT_TOKEN_FORM = /^[0-9]{10}:[A-Za-z0-9_-]{35}$/;
// A keyword, a run of colons and blanks, an optional "<code>", an address
// that is not part of a longer dotted number.
const ANNOUNCEMENT = /(?:Current|New IP|Server IP)[:\s]*(?:<code>)?(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})(?!\d)(?!\.\d)/g;

const nonEmptyText = (v) => (typeof v === 'string' && v !== '' ? v : undefined);

export function getConfigServerAddress(cfgObj) {
  return nonEmptyText(cfgObj?.outbounds?.[0]?.server) ?? nonEmptyText(cfgObj?.endpoints?.[0]?.peers?.[0]?.address);
}

export function setConfigServerAddress(cfgObj, address) {
  const out = cfgObj?.outbounds?.[0];
  if (out && nonEmptyText(out.server)) out.server = address;
  const peer = cfgObj?.endpoints?.[0]?.peers?.[0];
  if (peer && nonEmptyText(peer.address)) peer.address = address;
}

// The address a chat-bot message announces, or undefined.
export function announcedAddress(text) {
  if (typeof text !== 'string') return undefined;
  for (const m of text.matchAll(ANNOUNCEMENT)) {
    if (isDottedIPv4(m[1])) return m[1];
  }
  return undefined;
}

function fromConfiguredSender(message) {
  const sender = resolveState.cfg.chatBotSender.replace(/^@/, '');
  if (!sender) return false;
  const from = message?.from;
  if (!from || typeof from !== 'object') return false;
  if (from.id !== undefined && String(from.id) === sender) return true;
  return typeof from.username === 'string' && from.username.toLowerCase() === sender.toLowerCase();
}

// Without a built-in token of the bot form and a configured sender, this
// source is not asked at all.
export function chatBotEnabled() {
  return BOT_TOKEN_FORM.test(resolveState.cfg.chatBotToken) && resolveState.cfg.chatBotSender.replace(/^@/, '') !== '';
}

// Every source writes its lines through `log(level, ...args)`: straight to the
// console, or into the record of a lookup that several configurations share.
const toConsole = (level, ...args) => console[level](...args);

async function fromChatBot(log) {
  if (!chatBotEnabled()) return undefined;
  const token = resolveState.cfg.chatBotToken;
  try {
    const url = `${resolveState.cfg.chatBotApi}/bot${token}/getUpdates?limit=10&timeout=1`;
    const { body } = await fetchWithTimeout(url, { method: 'GET' }, resolveState.limits.chatBot, (r) => r.json());
    if (!body || body.ok !== true || !Array.isArray(body.result)) return undefined;
    for (let i = body.result.length - 1; i >= 0; i -= 1) {
      const message = body.result[i]?.message;
      if (typeof message?.text !== 'string' || !fromConfiguredSender(message)) continue;
      const address = announcedAddress(message.text);
      if (address) {
        log('log', `[VPN-IP] Telegram bot reports server IP: ${address}`);
        return address;
      }
    }
  } catch (e) {
    // The token is part of the address; it never reaches the log.
    log('warn', '[VPN-IP] Telegram bot query failed:', errorText(e).split(token).join('…'));
  }
  return undefined;
}

async function fromServerStatus(log) {
  try {
    const { res, body } = await fetchWithTimeout(`${getApiBase()}/servers/status`, { method: 'GET' }, resolveState.limits.status,
      (r) => r.json());
    if (res.status < 200 || res.status > 299) return undefined;
    const list = Array.isArray(body?.data) ? body.data : [];
    const online = list.find((s) => s && s.status === 'online');
    if (online && isDottedIPv4(online.ip)) {
      log('log', `[VPN-IP] Backend API /servers/status reports IP: ${online.ip}`);
      return online.ip;
    }
  } catch {
    // this source fails silently
  }
  return undefined;
}

async function fromResolver(resolver, log) {
  const url = `${resolver}?name=${encodeURIComponent(resolveState.cfg.backendHost)}&type=A`;
  const headers = new URL(resolver).pathname.endsWith('/dns-query') ? { Accept: 'application/dns-json' } : {};
  try {
    const { res, body } = await fetchWithTimeout(url, { method: 'GET', headers }, resolveState.limits.resolver, (r) => r.json());
    if (res.status < 200 || res.status > 299) return undefined;
    const records = Array.isArray(body?.Answer) ? body.Answer : [];
    const hit = records.find((r) => r && r.type === 1 && isDottedIPv4(r.data));
    return hit ? hit.data : undefined;
  } catch (e) {
    log('warn', `[VPN-IP] DoH lookup via ${hostPart(resolver)} failed:`, errorText(e));
    return undefined;
  }
}

function fromApiBase(log) {
  const m = /\/\/(\d+\.\d+\.\d+\.\d+)(?![\d.])/.exec(getApiBase() || '');
  if (m && isDottedIPv4(m[1])) {
    log('log', `[VPN-IP] Using API endpoint IP: ${m[1]}`);
    return m[1];
  }
  return undefined;
}

async function currentAddress(log) {
  let found = await fromChatBot(log);
  if (!found) found = await fromServerStatus(log);
  for (const r of resolveState.cfg.addressResolvers) {
    if (found) break;
    found = await fromResolver(r, log);
  }
  if (!found) found = fromApiBase(log);
  return found;
}

// One lookup for a whole server-list load: the sources are asked once, at
// the first configuration that needs an address, and every configuration of
// the load then writes the lines that lookup wrote, as if it had asked them
// itself. A connect asks afresh (no lookup passed).
export function sharedAddressLookup() {
  let pending = null;
  return () => {
    if (!pending) {
      const lines = [];
      pending = currentAddress((...line) => lines.push(line)).then((address) => ({ address, lines }));
    }
    return pending;
  };
}

// The last address the user was told about. A load rewrites every entry's
// configuration from the same stale address; the user hears of a new address
// once, not once per entry and per visit.
export const ANNOUNCED_ADDRESS_KEY = 'talvex_server_ip';

function announceAddress(address) {
  if (readStored(ANNOUNCED_ADDRESS_KEY) === address) return;
  // Without storage the toast may come again next time.
  writeStored(ANNOUNCED_ADDRESS_KEY, address);
  toast(`🔄 Server IP auto-updated: ${address}`, 'info');
}

// lookup: optional, from sharedAddressLookup().
export async function resolveAndUpdateServerIP(configText, lookup) {
  try {
    const parsed = JSON.parse(configText);
    const existing = getConfigServerAddress(parsed);
    if (!existing) return configText;
    let found;
    if (lookup) {
      // The lookup's lines and this configuration's own come together.
      const shared = await lookup();
      for (const line of shared.lines) toConsole(...line);
      found = shared.address;
    } else {
      found = await currentAddress(toConsole);
    }
    if (!found) {
      console.warn(`[VPN-IP] Could not resolve, using existing IP: ${existing}`);
      return configText;
    }
    if (found === existing) {
      console.log(`[VPN-IP] Server IP confirmed: ${found}`);
      return configText;
    }
    console.log(`[VPN-IP] ⚡ Server IP changed: ${existing} → ${found}`);
    setConfigServerAddress(parsed, found);
    announceAddress(found);
    return JSON.stringify(parsed);
  } catch (e) {
    console.error('[VPN-IP] resolveAndUpdateServerIP error:', errorText(e));
    return configText;
  }
}

// Test seam: other configuration values and shorter limits.
export function setResolveConfigForTests(overrides, limitOverrides) {
  resolveState.cfg = { ...config, ...(overrides || {}) };
  resolveState.limits = { chatBot: 8000, status: 5000, resolver: 5000, ...(limitOverrides || {}) };
}

// Where an uploaded file (a receipt, a chat attachment) is fetched from: one
// rule for everything that shows or sends such an address. An absolute
// http(s) URL is used as it is; a path beginning with "/" lives on the origin
// of the current API base (the backend host's https origin when the base is
// no URL); anything else (javascript:, data:, "//host", relative names) is no
// address.
import { config } from '../config.js';

const ABSOLUTE = /^https?:\/\//i;

function parse(text) {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

function httpOrigin(text) {
  const u = parse(text);
  return u && (u.protocol === 'http:' || u.protocol === 'https:') ? u.origin : null;
}

// apiBase: the current API base (getApiBase()).
export function uploadAddress(value, apiBase, backendHost = config.backendHost) {
  if (typeof value !== 'string' || value === '') return null;
  if (ABSOLUTE.test(value)) return httpOrigin(value) ? value : null;
  // "//host/x" and "/\host/x" name another host, not a path.
  if (!value.startsWith('/') || value[1] === '/' || value[1] === '\\') return null;
  const origin = httpOrigin(apiBase) ?? httpOrigin(`https://${backendHost}`);
  if (!origin) return null;
  const url = parse(origin + value);
  return url && url.origin === origin ? url.href : null;
}

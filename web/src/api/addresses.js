// Address forms the backend client accepts. A stored or looked-up address is
// outside input: it is used only as a dotted IPv4 address, and a stored base
// only when it is one of the configured base forms.

const OCTET = '(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])';
const IPV4 = new RegExp(`^${OCTET}(\\.${OCTET}){3}$`);

export function isDottedIPv4(value) {
  return typeof value === 'string' && IPV4.test(value);
}

// The bases on a bare address, in probe order (none for anything but IPv4).
export function ipApiBasesFrom(templates, address) {
  if (!isDottedIPv4(address)) return [];
  return templates.map((t) => t.replace('{ip}', () => address));
}

// True for one of the configured domain bases, or a configured address base
// around a dotted IPv4 address.
export function isConfiguredBase(base, apiBases, templates) {
  if (typeof base !== 'string' || base === '') return false;
  if (apiBases.includes(base)) return true;
  return templates.some((t) => {
    const at = t.indexOf('{ip}');
    if (at < 0) return false;
    const head = t.slice(0, at);
    const tail = t.slice(at + 4);
    if (base.length <= head.length + tail.length) return false;
    if (!base.startsWith(head) || !base.endsWith(tail)) return false;
    return isDottedIPv4(base.slice(head.length, base.length - tail.length));
  });
}

// "host" of a URL for log lines; the text itself when it is no URL.
export function hostPart(url) {
  try {
    return new URL(url).hostname;
  } catch {
    return String(url);
  }
}

export function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

// Dotted version comparison: parts compare as numbers, a missing part is 0.
// A part that is not a number counts as 0 ("v1" is 0), as does an empty one.
function part(text) {
  const n = Number(text);
  return Number.isNaN(n) ? 0 : n;
}

// Throws on a candidate that is not text: such a manifest cannot be read.
export function isNewerVersion(current, candidate) {
  const a = String(current).split('.').map(part);
  const b = candidate.split('.').map(part);
  for (let i = 0; i < Math.max(a.length, b.length); i += 1) {
    const x = a[i] ?? 0;
    const y = b[i] ?? 0;
    if (y > x) return true;
    if (y < x) return false;
  }
  return false;
}

// Only web addresses are handed on as download links.
export function isWebUrl(url) {
  if (typeof url !== 'string' || url === '') return false;
  try {
    const u = new URL(url);
    return u.protocol === 'https:' || u.protocol === 'http:';
  } catch {
    return false;
  }
}

// The download address for the operating system name that the native side reports.
export function downloadAddress(manifest, os) {
  const name = String(os ?? '').toLowerCase();
  if (name.includes('mac') || name.includes('darwin')) return manifest.url_macos;
  if (name.includes('linux')) return manifest.url_linux;
  return manifest.url_windows;
}

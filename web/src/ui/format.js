// Pure formatting helpers shared by every area.
const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatBytes(n) {
  const v = Number(n) || 0;
  if (v <= 0) return '0 B';
  let i = 0;
  while (i < UNITS.length - 1 && v >= 1024 ** (i + 1)) i++;
  const scaled = v / 1024 ** i;
  return `${i === 0 ? scaled.toFixed(0) : scaled.toFixed(1)} ${UNITS[i]}`;
}

export function formatRate(n) {
  return `${formatBytes(n)}/s`;
}

export function formatDuration(ms) {
  const total = Math.max(0, Math.floor((Number(ms) || 0) / 1000));
  const two = (x) => String(x).padStart(2, '0');
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return `${two(h)}:${two(m)}:${two(s)}`;
}

export function flagEmoji(code) {
  if (typeof code !== 'string' || code.length !== 2) return '🌐';
  return Array.from(code.toUpperCase())
    .map((c) => String.fromCodePoint(c.codePointAt(0) + 127397))
    .join('');
}

// Coerces first: ids and counts may be numbers, absent values become "".
export function escapeHtml(text) {
  return String(text ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#039;');
}

// Building a date format is the costly part of formatting a time: one per
// locale and field set, kept for the page's life. locale undefined is the
// runtime's default.
const dateFormats = new Map();
export function dateTimeFormat(locale, fields) {
  const key = JSON.stringify([locale ?? null, fields]);
  let f = dateFormats.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(locale, fields);
    dateFormats.set(key, f);
  }
  return f;
}

// First user-visible character (emoji stay whole).
export function firstChar(text) {
  return Array.from(String(text ?? ''))[0] ?? '';
}

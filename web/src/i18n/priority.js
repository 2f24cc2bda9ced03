// Order of the catalogue's areas for the languages that cover only part of
// it: a language with N keys holds the first N keys of English taken in this
// area order (keys inside an area in English order).
//
// Most visible first, with three placements forced by which languages carry
// some texts: the update dialog and `toast.up_to_date` exist only in English,
// Vietnamese and both Chinese tables (so `toast` and `update` start after the
// 181 keys of Japanese and end within the 261 of Traditional Chinese), and
// `support.show_original`/`support.show_translation` only in English and
// Vietnamese (so `support` comes last, after the 321 of Simplified Chinese).
export const areaPriority = Object.freeze([
  'titlebar', // 7
  'nav', // 14
  'login', // 39
  'dashboard', // 67
  'servers', // 84
  'settings', // 167
  'theme', // 170
  'quick', // 178
  'health', // 182
  'toast', // 221
  'update', // 227
  'ai', // 237
  'payment', // 242
  'admin', // 261
  'marketplace', // 327
  'support', // 337
]);

// The keys a language with `count` keys holds, in order.
export function priorityKeys(english, count) {
  const keys = [];
  for (const area of areaPriority) {
    for (const name of Object.keys(english[area] || {})) keys.push(`${area}.${name}`);
  }
  return keys.slice(0, count);
}

// Strings that must render as text and never execute when a backend sends them.
export const HOSTILE_STRINGS = Object.freeze([
  '<img src=x onerror="window.__xss=(window.__xss||0)+1">',
  '<script>window.__xss=(window.__xss||0)+1</script>',
  '"><svg onload="window.__xss=(window.__xss||0)+1">',
  "'); window.__xss=(window.__xss||0)+1; ('",
  '<a href="javascript:window.__xss=1">x</a> & $& $1 {count}',
]);

export const HOSTILE_URL = 'javascript:window.__xss=(window.__xss||0)+1';

// Text of a backend string field under the hostile switch: each call takes the next payload.
let turn = 0;
export function hostileText() {
  const s = HOSTILE_STRINGS[turn % HOSTILE_STRINGS.length];
  turn++;
  return s;
}

// Swaps every string of a record for a payload (URL-looking keys get a javascript: URL).
export function hostile(value, key = '') {
  if (typeof value === 'string') {
    return /url|link|href|avatar|image|src/i.test(key) ? HOSTILE_URL : hostileText();
  }
  if (Array.isArray(value)) return value.map((v) => hostile(v, key));
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, hostile(v, k)]));
  }
  return value;
}

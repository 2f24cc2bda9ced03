// A list drawn from records where each record's element is made once: a
// redraw with the same records touches nothing in the document, a new record
// adds only its own element, and a record that changed is drawn anew alone.
// Records are matched by a key text that must change whenever anything the
// element shows changes (the record itself, the page language, ...).

const drawn = new WeakMap();

// Draws `items` into `container` in their order; `render(item)` makes the
// element of a record not drawn before. Everything else in the container
// goes. Answers true when the document changed. A render that throws leaves
// the container as it was.
export function drawKeyed(container, items, keyOf, render) {
  const pool = new Map();
  for (const [key, node] of drawn.get(container) ?? []) {
    if (!pool.has(key)) pool.set(key, []);
    pool.get(key).push(node);
  }
  const next = [];
  for (const item of items) {
    const key = keyOf(item);
    const node = pool.get(key)?.shift() ?? render(item);
    next.push([key, node]);
  }
  const keep = new Set(next.map(([, node]) => node));
  let changed = false;
  for (const child of [...container.childNodes]) {
    if (keep.has(child)) continue;
    child.remove();
    changed = true;
  }
  let cursor = container.firstChild;
  for (const [, node] of next) {
    if (node === cursor) {
      cursor = cursor.nextSibling;
      continue;
    }
    container.insertBefore(node, cursor);
    changed = true;
  }
  drawn.set(container, next);
  return changed;
}

// The container's content is no longer what drawKeyed drew (an empty state,
// the account boundary): its elements are not reused.
export function forgetKeyed(container) {
  if (container) drawn.delete(container);
}

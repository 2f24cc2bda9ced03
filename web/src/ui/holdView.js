// Rows under content-visibility: auto are laid out at a guessed height until
// they come near the view, then at their own. A row above the view that
// changes height that way would move what the reader is looking at. Engines
// with scroll anchoring keep the view in place themselves; elsewhere (WebKit)
// the scroller is moved by as much when the row starts being drawn. WebKit
// tells its observers of the row's new size only at the next frame that
// something else asks for, so the row's own event is used, and the height
// measured there.

const held = new WeakMap(); // scroller -> { rows, heights, listener } or null

const anchorsItself = (scroller) => typeof CSS !== 'undefined' && CSS.supports?.('overflow-anchor', 'auto') === true
  && getComputedStyle(scroller).overflowAnchor !== 'none';

// The height a row never drawn is laid out at: the stylesheet's guess of its
// content height, with its padding and borders.
function guessedHeight(row) {
  const style = getComputedStyle(row);
  const m = /(\d+(?:\.\d+)?)px\s*$/.exec(style.containIntrinsicHeight || '');
  if (!m) return null;
  const px = (v) => Number.parseFloat(v) || 0;
  return Number(m[1]) + px(style.paddingTop) + px(style.paddingBottom) + px(style.borderTopWidth) + px(style.borderBottomWidth);
}

// Keeps the view of `scroller` in place while `rows` (inside it) get their
// own heights.
export function holdView(scroller, rows) {
  if (!scroller || rows.length === 0) return;
  if (!held.has(scroller)) held.set(scroller, anchorsItself(scroller) ? null : start(scroller));
  const hold = held.get(scroller);
  if (hold) for (const row of rows) hold.rows.add(row);
}

function start(scroller) {
  const rows = new WeakSet();
  const heights = new WeakMap(); // row -> its height when last drawn
  // Scroll offsets are whole pixels here and there: what a move could not
  // take is carried into the next one, so that many rows add up right.
  let owed = 0;
  const listener = (e) => {
    const row = e.target;
    if (!rows.has(row)) return;
    const now = row.getBoundingClientRect();
    if (e.skipped) {
      heights.set(row, now.height);
      return;
    }
    const was = heights.get(row) ?? guessedHeight(row);
    heights.set(row, now.height);
    if (was === null || now.top >= scroller.getBoundingClientRect().top) return;
    const from = scroller.scrollTop;
    owed += now.height - was;
    scroller.scrollTop = from + owed;
    owed -= scroller.scrollTop - from;
    if (Math.abs(owed) >= 1) owed = 0; // held at an end of the scroller
  };
  // The event does not bubble: caught on its way down.
  scroller.addEventListener('contentvisibilityautostatechange', listener, true);
  return { rows, listener };
}

// The scroller's rows are gone (emptied, signed out): nothing is held.
export function releaseView(scroller) {
  const hold = scroller && held.get(scroller);
  if (hold) scroller.removeEventListener('contentvisibilityautostatechange', hold.listener, true);
  if (scroller) held.delete(scroller);
}

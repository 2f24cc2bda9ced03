// Rows under content-visibility: auto are laid out at a guessed height until
// they come near the view, then at their own. A row above the view that
// changes height that way would move what the reader is looking at. Engines
// with scroll anchoring keep the view in place themselves; elsewhere (WebKit)
// the scroller is moved by as much, from a ResizeObserver (after layout,
// before the frame is painted).

const held = new WeakMap(); // scroller -> { observer, heights }

const anchorsItself = (scroller) => typeof CSS !== 'undefined' && CSS.supports?.('overflow-anchor', 'auto') === true
  && getComputedStyle(scroller).overflowAnchor !== 'none';

const blockSize = (entry) => entry.borderBoxSize?.[0]?.blockSize ?? entry.contentRect.height;

// Keeps the view of `scroller` in place while `rows` (inside it) get their
// own heights.
export function holdView(scroller, rows) {
  if (!scroller || rows.length === 0 || typeof ResizeObserver !== 'function') return;
  let hold = held.get(scroller);
  if (!hold) {
    if (anchorsItself(scroller)) {
      held.set(scroller, null);
      return;
    }
    const heights = new WeakMap();
    const observer = new ResizeObserver((entries) => {
      const top = scroller.getBoundingClientRect().top;
      let shift = 0;
      for (const e of entries) {
        const row = e.target;
        if (!row.isConnected) {
          observer.unobserve(row);
          continue;
        }
        const was = heights.get(row);
        const now = blockSize(e);
        heights.set(row, now);
        if (was !== undefined && row.getBoundingClientRect().top < top) shift += now - was;
      }
      if (shift !== 0) scroller.scrollTop += shift;
    });
    hold = { observer };
    held.set(scroller, hold);
  }
  if (hold === null) return;
  for (const row of rows) hold.observer.observe(row);
}

// The scroller's rows are gone (emptied, signed out): nothing is held.
export function releaseView(scroller) {
  const hold = scroller && held.get(scroller);
  hold?.observer.disconnect();
  if (scroller) held.delete(scroller);
}

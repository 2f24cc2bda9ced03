// A chat opens at its newest message and stays there while what it holds
// grows after the drawing (images loading, fonts swapping in) or its box
// changes size (the window, the reply box), until the reader scrolls up;
// scrolling back down to the end holds it there again.

// Scroll offsets are rounded: this close to the end counts as the end.
const SLACK = 2;

const held = new WeakMap(); // scroller -> { atEnd, setTo, follow }

const gapBelow = (s) => s.scrollHeight - s.scrollTop - s.clientHeight;

function watch(scroller) {
  const hold = { atEnd: true, setTo: null, follow: null };
  const go = () => {
    scroller.scrollTop = scroller.scrollHeight;
    hold.setTo = scroller.scrollTop;
  };
  hold.follow = () => { if (hold.atEnd) go(); };
  // The scroll event comes a frame later: one that finds the offset we set
  // is our own, whatever grew meanwhile. Any other offset was the reader's
  // (or the engine's own clamping or anchoring, which keep the end an end).
  scroller.addEventListener('scroll', () => {
    if (scroller.scrollTop === hold.setTo) {
      hold.follow();
      return;
    }
    hold.setTo = null;
    hold.atEnd = gapBelow(scroller) <= SLACK;
  }, { passive: true });
  // Image loads do not bubble: caught on their way down.
  scroller.addEventListener('load', hold.follow, true);
  scroller.addEventListener('error', hold.follow, true);
  if (typeof ResizeObserver === 'function') new ResizeObserver(hold.follow).observe(scroller);
  document.fonts?.addEventListener?.('loadingdone', hold.follow);
  held.set(scroller, hold);
  return hold;
}

// Shows the end of `scroller` now and keeps it there from now on.
export function stickToEnd(scroller) {
  if (!scroller) return;
  const hold = held.get(scroller) ?? watch(scroller);
  hold.atEnd = true;
  hold.follow();
}

// Whether `scroller` is held at its end (the reader has not scrolled up).
export function isHeldAtEnd(scroller) {
  return held.get(scroller)?.atEnd === true;
}

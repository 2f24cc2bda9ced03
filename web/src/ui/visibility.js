// While the window is hidden (closed to the tray) or minimised the page draws
// nothing: the root element carries `page-hidden`, under which the stylesheet
// pauses every animation, and timers that only redraw (clocks, counters) stop.
// Polls that keep the app's state go on; they do not use this.

const redrawTimers = new Set();

const hidden = (doc) => doc.visibilityState === 'hidden';

function apply(doc) {
  const off = hidden(doc);
  doc.documentElement.classList.toggle('page-hidden', off);
  for (const t of redrawTimers) {
    if (off) {
      clearInterval(t.id);
      t.id = null;
    } else if (t.id === null) {
      // Catch up at once, so the first frame shown is current.
      t.fn();
      t.id = setInterval(t.fn, t.ms);
    }
  }
}

let watching = null;
export function initVisibility(doc = document) {
  if (watching === doc) return;
  watching = doc;
  doc.addEventListener('visibilitychange', () => apply(doc));
  apply(doc);
}

// A repeating timer that runs only while the page is shown. Returns its stop.
export function redrawEvery(fn, ms, doc = document) {
  const t = { fn, ms, id: hidden(doc) ? null : setInterval(fn, ms) };
  redrawTimers.add(t);
  return () => {
    if (t.id !== null) clearInterval(t.id);
    redrawTimers.delete(t);
  };
}

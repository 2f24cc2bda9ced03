// While the window is hidden (closed to the tray) or minimised the page draws
// nothing: the root element carries `page-hidden`, under which the stylesheet
// pauses every animation, and timers that only redraw (clocks, counters) stop.
// Polls that keep the app's state go on; they do not use this.

// The redraw timers and the document watched, in one place.
const vis = { timers: new Set(), watching: null, stopWatch: () => {} };

const hidden = (doc) => doc.visibilityState === 'hidden';

function apply(doc) {
  const off = hidden(doc);
  doc.documentElement.classList.toggle('page-hidden', off);
  for (const t of vis.timers) {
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

export function initVisibility(doc = document) {
  if (vis.watching === doc) return;
  vis.stopWatch();
  vis.watching = doc;
  const onChange = () => apply(doc);
  doc.addEventListener('visibilitychange', onChange);
  vis.stopWatch = () => doc.removeEventListener('visibilitychange', onChange);
  apply(doc);
}

// Back to load: no document watched, every redraw timer stopped.
export function resetVisibility() {
  vis.stopWatch();
  for (const t of vis.timers) if (t.id !== null) clearInterval(t.id);
  vis.timers.clear();
  vis.watching = null;
  vis.stopWatch = () => {};
}

// A repeating timer that runs only while the page is shown. Returns its stop.
export function redrawEvery(fn, ms, doc = document) {
  const t = { fn, ms, id: hidden(doc) ? null : setInterval(fn, ms) };
  vis.timers.add(t);
  return () => {
    if (t.id !== null) clearInterval(t.id);
    vis.timers.delete(t);
  };
}

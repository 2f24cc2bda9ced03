// Holding the view while rows under content-visibility: auto take their own
// heights, as WebKit does it (no scroll anchoring): a row drawn above the
// view moves the scroller by its change from the stylesheet's guess (padding
// and borders included); a row below the view moves nothing.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { holdView, releaseView } from '../../src/ui/holdView.js';

const VIEW_TOP = 100; // the scroller's top on screen
let styles;
let scroller;

// A scroller of whole-pixel offsets between 0 and `max`, as the engine keeps them.
function makeScroller(max = 100000) {
  const el = document.createElement('div');
  let top = 5000;
  Object.defineProperty(el, 'scrollTop', {
    get: () => top,
    set: (v) => { top = Math.max(0, Math.min(max, Math.round(v))); },
  });
  el.getBoundingClientRect = () => ({ top: VIEW_TOP, height: 600 });
  document.body.append(el);
  return el;
}

// A pending-payment-like row: a 60 px content guess inside 12 px padding
// and a 1 px border, laid out at `top` on screen.
function makeRow(top, guess = '60px') {
  const row = document.createElement('div');
  styles.set(row, {
    containIntrinsicHeight: `auto ${guess}`,
    paddingTop: '12px', paddingBottom: '12px', borderTopWidth: '1px', borderBottomWidth: '1px',
  });
  row.place = { top, height: 86 };
  row.getBoundingClientRect = () => ({ ...row.place });
  scroller.append(row);
  return row;
}

// The row starts (or stops) being drawn at `height`.
function drawn(row, height, skipped = false) {
  row.place.height = height;
  const e = new Event('contentvisibilityautostatechange');
  e.skipped = skipped;
  row.dispatchEvent(e);
}

beforeEach(() => {
  styles = new Map();
  vi.stubGlobal('getComputedStyle', (el) => styles.get(el) ?? { overflowAnchor: 'none' });
  scroller = makeScroller();
});
afterEach(() => {
  releaseView(scroller);
  vi.unstubAllGlobals();
  document.body.replaceChildren();
});

describe('rows above the view', () => {
  // height drawn -> scroller moved by (guess 60 + padding 24 + borders 2 = 86)
  it.each([
    [86, 0],
    [140, 54],
    [50, -36],
    [86.4, 0],
  ])('drawn at %s px: the view moves by %s', (height, moved) => {
    const row = makeRow(VIEW_TOP - 300);
    holdView(scroller, [row]);
    drawn(row, height);
    expect(scroller.scrollTop - 5000).toBe(moved);
  });

  it('scrolling up through rows that grow and rows that shrink: each moves the view by its own change', () => {
    const rows = [140, 30, 86, 200].map((_, i) => makeRow(VIEW_TOP - 100 * (i + 1)));
    holdView(scroller, rows);
    const heights = [140, 30, 86, 200];
    rows.forEach((row, i) => drawn(row, heights[i]));
    expect(scroller.scrollTop - 5000).toBe((140 - 86) + (30 - 86) + 0 + (200 - 86));
  });

  it('fractions of a pixel add up over many rows', () => {
    const rows = Array.from({ length: 10 }, (_, i) => makeRow(VIEW_TOP - 50 * (i + 1)));
    holdView(scroller, rows);
    for (const row of rows) drawn(row, 86.3);
    expect(scroller.scrollTop - 5000).toBe(3);
  });

  it('a row skipped again and drawn again moves the view by its change since it was last drawn', () => {
    const row = makeRow(VIEW_TOP - 300);
    holdView(scroller, [row]);
    drawn(row, 120);
    expect(scroller.scrollTop).toBe(5034);
    drawn(row, 120, true); // skipped: laid out at its last height, nothing moves
    expect(scroller.scrollTop).toBe(5034);
    drawn(row, 100);
    expect(scroller.scrollTop).toBe(5014);
  });

  it('held at the top end: what could not be taken is not carried into later rows', () => {
    scroller.scrollTop = 10;
    const [a, b] = [makeRow(VIEW_TOP - 200), makeRow(VIEW_TOP - 100)];
    holdView(scroller, [a, b]);
    drawn(a, 30); // wants -56, only -10 can be taken
    expect(scroller.scrollTop).toBe(0);
    scroller.scrollTop = 500;
    drawn(b, 96);
    expect(scroller.scrollTop).toBe(510);
  });
});

describe('rows that do not move the view', () => {
  it.each([
    ['below the view, scrolling down', VIEW_TOP + 400],
    ['at the top edge of the view', VIEW_TOP],
  ])('a row %s changes nothing, however its height turns out', (_name, top) => {
    const row = makeRow(top);
    holdView(scroller, [row]);
    drawn(row, 300);
    drawn(row, 40, true);
    drawn(row, 20);
    expect(scroller.scrollTop).toBe(5000);
  });

  it('a row not held, a row without a guess, and rows after releaseView change nothing', () => {
    const loose = makeRow(VIEW_TOP - 300);
    const unguessed = makeRow(VIEW_TOP - 200, 'none');
    styles.get(unguessed).containIntrinsicHeight = 'none';
    const later = makeRow(VIEW_TOP - 100);
    holdView(scroller, [unguessed, later]);
    drawn(loose, 300);
    drawn(unguessed, 300);
    expect(scroller.scrollTop).toBe(5000);
    releaseView(scroller);
    drawn(later, 300);
    expect(scroller.scrollTop).toBe(5000);
  });

  it('an engine that anchors scrolling itself is left to do it', () => {
    vi.stubGlobal('CSS', { supports: (p, v) => p === 'overflow-anchor' && v === 'auto' });
    const anchored = makeScroller();
    styles.set(anchored, { overflowAnchor: 'auto' });
    const row = makeRow(VIEW_TOP - 300);
    anchored.append(row);
    holdView(anchored, [row]);
    drawn(row, 300);
    expect(anchored.scrollTop).toBe(5000);
    releaseView(anchored);
  });
});

// A chat held at its end: content that grows after the drawing (an image
// loading) or a box that changes size brings the end back into view, until
// the reader scrolls up; back at the end, it is held again.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { isHeldAtEnd, stickToEnd } from '../../src/ui/stickToEnd.js';

const VIEW = 400;
let resized = [];
const RealObserver = globalThis.ResizeObserver;

beforeAll(() => {
  globalThis.ResizeObserver = class {
    constructor(fn) { this.fn = fn; }
    observe(el) { resized.push({ el, fire: () => this.fn([]) }); }
  };
});
afterAll(() => { globalThis.ResizeObserver = RealObserver; });
beforeEach(() => { resized = []; });

// A scroller laid out as an engine would: `content` px of messages in a
// `VIEW` px box; offsets are whole pixels between 0 and the bottom.
function makeList(content = 1000) {
  const el = document.createElement('div');
  const box = { content, view: VIEW, top: 0 };
  const bottom = () => Math.max(0, box.content - box.view);
  Object.defineProperty(el, 'scrollHeight', { get: () => box.content });
  Object.defineProperty(el, 'clientHeight', { get: () => box.view });
  Object.defineProperty(el, 'scrollTop', {
    get: () => box.top,
    set: (v) => { box.top = Math.max(0, Math.min(bottom(), Math.round(v))); },
  });
  const img = document.createElement('img');
  el.append(img);
  document.body.append(el);
  // What the reader does: the offset moves and the engine tells of it.
  const scrollBy = (dy) => { el.scrollTop += dy; el.dispatchEvent(new Event('scroll')); };
  return { el, box, img, bottom, scrollBy };
}

describe('stickToEnd', () => {
  it('opens at the end and follows an image that loads after the drawing, even before the engine tells of its own scroll', () => {
    const l = makeList();
    stickToEnd(l.el);
    expect(l.el.scrollTop).toBe(l.bottom());
    // The image grows the list, then the scroll event of the first move arrives.
    l.box.content += 360;
    l.el.dispatchEvent(new Event('scroll'));
    expect(l.el.scrollTop).toBe(l.bottom());
    l.box.content += 40;
    l.img.dispatchEvent(new Event('load'));
    expect(l.el.scrollTop).toBe(l.bottom());
    expect(isHeldAtEnd(l.el)).toBe(true);
  });

  it.each([
    ['an image that loads', (l) => l.img.dispatchEvent(new Event('load'))],
    ['an image that fails', (l) => l.img.dispatchEvent(new Event('error'))],
    ['a resize of the box', (l) => { l.box.view = 300; resized.find((r) => r.el === l.el).fire(); }],
  ])('scrolled up, %s leaves the reader where they are; back at the end it follows again', (_what, grow) => {
    const l = makeList();
    stickToEnd(l.el);
    l.scrollBy(-120);
    const reading = l.el.scrollTop;
    l.box.content += 360;
    grow(l);
    expect(l.el.scrollTop).toBe(reading);
    expect(isHeldAtEnd(l.el)).toBe(false);

    l.scrollBy(10000);
    expect(isHeldAtEnd(l.el)).toBe(true);
    l.box.content += 200;
    grow(l);
    expect(l.el.scrollTop).toBe(l.bottom());
  });

  it('a new drawing holds the end again after the reader scrolled up; one scroller is watched once', () => {
    const l = makeList();
    stickToEnd(l.el);
    l.scrollBy(-300);
    stickToEnd(l.el);
    expect(l.el.scrollTop).toBe(l.bottom());
    expect(resized.filter((r) => r.el === l.el)).toHaveLength(1);
    // A list with nothing to scroll is at its end.
    const short = makeList(100);
    stickToEnd(short.el);
    expect(short.el.scrollTop).toBe(0);
    expect(isHeldAtEnd(short.el)).toBe(true);
  });
});

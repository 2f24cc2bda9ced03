import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BEAT_MS, PRESENCE_MS, SETTLE_MS, driveRestingMotion } from '../../src/ui/motion.js';
import { initVisibility, resetVisibility } from '../../src/ui/visibility.js';

let state = 'visible';
let running = [];
let doc;
let win;
let reduce;
let focused;
let now = 0;

// An element with its own animations, as animationstart names it.
function fakeElement() {
  const el = { own: [], lookups: 0 };
  el.getAnimations = (opts) => {
    el.lookups += 1;
    return el.own.filter((a) => opts?.subtree || !a.effect.pseudoElement);
  };
  return el;
}
function started(a) {
  const e = new Event('animationstart');
  Object.assign(e, { animationName: a.animationName, pseudoElement: a.effect.pseudoElement ?? '' });
  Object.defineProperty(e, 'target', { value: a.effect.target });
  doc.dispatchEvent(e);
}

// The parts of a CSSAnimation the driver uses.
function fakeAnimation(animationName, duration, { iterations = Infinity, currentTime = 1234, delay = 0, target = null, pseudoElement = null } = {}) {
  return {
    animationName,
    playState: 'running',
    currentTime,
    effect: { target, pseudoElement, getTiming: () => ({ duration, iterations, delay }) },
    pause() { this.playState = 'paused'; },
    play() { this.playState = 'running'; },
    cancel() { this.playState = 'idle'; },
  };
}

// A document of its own per test: listeners of an earlier test never answer.
beforeEach(() => {
  resetVisibility();
  vi.useFakeTimers();
  state = 'visible';
  running = [];
  now = 10000;
  doc = new EventTarget();
  Object.defineProperty(doc, 'visibilityState', { get: () => state });
  doc.documentElement = document.createElement('html');
  doc.getAnimations = vi.fn(() => running);
  focused = true;
  doc.hasFocus = () => focused;
  win = new EventTarget();
  reduce = Object.assign(new EventTarget(), { matches: false });
  win.matchMedia = (q) => (q === '(prefers-reduced-motion: reduce)' ? reduce : null);
});
afterEach(() => vi.useRealTimers());

async function start() {
  const stop = driveRestingMotion(doc, { clock: () => now, win });
  const beats = (n) => {
    for (let i = 0; i < n; ++i) {
      now += BEAT_MS;
      vi.advanceTimersByTime(BEAT_MS);
    }
  };
  return { stop, beats };
}

describe('resting motion moves at its own rate from one timer', () => {
  it('holds the resting animations and moves each at its rate; the rest run as drawn', async () => {
    // name, duration, ms between its frames (null: not held)
    const cases = [
      ['orbGlowRotate', 6000, 200],
      ['orbGlowRotate', 2000, null], // connecting: a quick turn stays smooth
      ['pulse', 2000, 200],
      ['pulse', 800, null], // connecting blink
      ['orbFloat', 6000, 200],
      ['float', 25000, 1000],
      ['spin', 600, null], // a running action's spinner
      ['fadeIn', 300, null],
    ];
    const anims = cases.map(([name, ms]) => fakeAnimation(name, ms));
    const once = fakeAnimation('orbPulse', 4000, { iterations: 1 });
    running = [...anims, once];
    const { beats } = await start();

    cases.forEach(([name, ms, every], i) => {
      expect(anims[i].playState, `${name} ${ms}`).toBe(every ? 'paused' : 'running');
    });
    expect(once.playState).toBe('running');

    // Over a second each held one shows 1000/every new frames, the last at the time it is.
    const seen = anims.map(() => new Set());
    for (let i = 0; i < 10; ++i) {
      beats(1);
      anims.forEach((a, j) => { if (a.currentTime !== 1234) seen[j].add(a.currentTime); });
    }
    cases.forEach(([name, ms, every], i) => {
      if (!every) return;
      expect(seen[i].size, `${name} ${ms}`).toBe(1000 / every);
      expect(anims[i].currentTime).toBe(2234); // a second on, in step with the clock
    });
  });

  it('holds one that starts later; lets go of one that ends or that other code takes over', async () => {
    const { beats } = await start();
    const orb = fakeElement();
    const ring = fakeAnimation('ringPulse', 4000, { currentTime: 0, target: fakeElement() });
    const dot = fakeAnimation('dotPulse', 2000, { currentTime: 0, target: fakeElement() });
    const halo = fakeAnimation('orbGlowRotate', 6000, { currentTime: 0, target: orb, pseudoElement: '::before' });
    const float = fakeAnimation('orbFloat', 6000, { currentTime: 0, target: orb });
    orb.own = [float, halo];
    for (const a of [ring, dot]) a.effect.target.own = [a];
    for (const a of [ring, dot, halo, halo, float]) started(a);
    expect(ring.playState).toBe('paused');
    expect(halo.playState).toBe('paused');
    expect(float.playState).toBe('paused');
    beats(2);
    expect(ring.currentTime).toBe(200);

    dot.cancel(); // the element went away
    halo.currentTime = 9000; // seeked elsewhere (a test freezing frames)
    beats(2);
    expect(halo.currentTime).toBe(9000);
    started(halo);
    expect(halo.playState).toBe('paused');
    beats(2);
    expect(halo.currentTime).toBe(9000);
    expect(ring.currentTime).toBe(600);
  });

  it('nothing moves while hidden; shown, it catches up at once; stop ends it', async () => {
    const halo = fakeAnimation('orbGlowRotate', 6000, { currentTime: 0 });
    running = [halo];
    initVisibility(doc);
    const { stop, beats } = await start();
    beats(2);
    expect(halo.currentTime).toBe(200);

    state = 'hidden';
    doc.dispatchEvent(new Event('visibilitychange'));
    beats(20);
    expect(halo.currentTime).toBe(200);
    expect(halo.playState).toBe('paused');

    // Shown on a beat that is not the halo's own: it still shows the time it is now.
    state = 'visible';
    doc.dispatchEvent(new Event('visibilitychange'));
    expect(halo.currentTime).toBe(2200);

    stop();
    beats(5);
    expect(halo.currentTime).toBe(2200);
  });

  it('does nothing where the document has no animations API', async () => {
    delete doc.getAnimations;
    expect(() => driveRestingMotion(doc)()).not.toThrow();
  });
});

describe('resting motion plays only while someone is with the window', () => {
  const input = (type = 'pointermove') => doc.dispatchEvent(new Event(type));
  const focus = (on) => { focused = on; win.dispatchEvent(new Event(on ? 'focus' : 'blur')); };
  // Times shown over `n` beats.
  const trace = (beats, a, n) => Array.from({ length: n }, () => { beats(1); return a.currentTime; });
  const glidesTo = (times, to) => {
    // No frame leaves the straight way to the resting frame, and none jumps
    // more than a quarter of the way.
    const from = times[0];
    for (let i = 1; i < times.length; ++i) {
      expect(Math.abs(times[i] - times[i - 1])).toBeLessThanOrEqual(Math.abs(to - from) / 4 + 1e-9);
      expect(Math.sign(to - times[i])).not.toBe(-Math.sign(to - from));
    }
    expect(times.at(-1)).toBe(to);
  };

  it('another window focused: it glides to its resting frame within a second, holds, and moves on from there on focus', async () => {
    const orb = fakeAnimation('orbFloat', 6000, { currentTime: 0 });
    const spin = fakeAnimation('spin', 600, { currentTime: 0 });
    running = [orb, spin];
    const { beats } = await start();
    beats(20); // 2 s into a 6 s cycle: the start of the cycle is nearer
    expect(orb.currentTime).toBe(2000);

    focus(false);
    const settling = [2000, ...trace(beats, orb, SETTLE_MS / BEAT_MS + 2)];
    glidesTo(settling, 0);
    expect(orb.playState).toBe('paused');
    expect(vi.getTimerCount()).toBe(1); // the presence timer only: no beat at rest
    beats(100);
    expect(orb.currentTime).toBe(0);
    expect(spin.playState).toBe('running'); // a state's animation is never touched

    focus(true);
    expect(trace(beats, orb, 4)).toEqual([0, 200, 200, 400]);
  });

  it('30 s without input: it rests; input before that keeps it moving; input after brings it back', async () => {
    const ring = fakeAnimation('ringPulse', 4000, { currentTime: 0 });
    running = [ring];
    const { beats } = await start();
    beats(150);
    input('keydown'); // at 15 s
    beats(PRESENCE_MS / 100 - 1); // 29.9 s after it
    const moving = ring.currentTime;
    beats(1);
    expect(ring.currentTime).toBeGreaterThan(moving);
    beats(SETTLE_MS / 100 + 1);
    expect(ring.currentTime % 4000).toBe(0);
    const rest = ring.currentTime;
    beats(50);
    expect(ring.currentTime).toBe(rest);

    input('wheel');
    beats(2);
    expect(ring.currentTime).toBe(rest + 200);
  });

  it('input while another window has the focus does not bring it back', async () => {
    const dot = fakeAnimation('dotPulse', 2000, { currentTime: 0 });
    running = [dot];
    const { beats } = await start();
    focus(false);
    beats(20);
    const rest = dot.currentTime;
    input('pointermove');
    input('pointerdown');
    beats(20);
    expect(dot.currentTime).toBe(rest);
  });

  it('each kind of animation rests at the start of a cycle, the one nearest', async () => {
    // name, duration, delay, time when nobody is there -> resting frame
    const cases = [
      ['orbFloat', 6000, 0, 2000, 0],
      ['orbFloat', 6000, 0, 4000, 6000],
      ['orbGlowRotate', 6000, 0, 15100, 18000],
      ['ringPulse', 4000, 1300, 500, 1300], // still in its delay
      ['ringPulse', 4000, 2600, 9000, 10600],
      ['float', 25000, -8000, 1000, -8000], // the shapes' offsets
      ['float', 25000, -16000, 3000, 9000],
    ];
    const anims = cases.map(([name, ms, delay, at]) => fakeAnimation(name, ms, { delay, currentTime: at }));
    running = anims;
    focused = false;
    await start();
    cases.forEach(([name, ms, delay, at, rest], i) => {
      expect(anims[i].currentTime, `${name} ${ms} ${delay} ${at}`).toBe(rest);
      expect(anims[i].playState).toBe('paused');
    });
  });

  it('one that starts while nobody is there waits on its resting frame', async () => {
    const { beats } = await start();
    focus(false);
    const el = fakeElement();
    const ring = fakeAnimation('ringPulse', 4000, { currentTime: 1300, delay: 1300, target: el });
    el.own = [ring];
    started(ring);
    beats(20);
    expect([ring.playState, ring.currentTime]).toEqual(['paused', 1300]);
    focus(true);
    beats(2);
    expect(ring.currentTime).toBe(1500);
  });

  it('reduced motion: never moves, input or focus; the spinner turns; lifted, it moves; set again, rests at once', async () => {
    reduce.matches = true;
    const orb = fakeAnimation('orbFloat', 6000, { currentTime: 2500 });
    const spin = fakeAnimation('spin', 600, { currentTime: 0 });
    running = [orb, spin];
    const { beats } = await start();
    expect(orb.currentTime).toBe(0);
    input();
    focus(false);
    focus(true);
    beats(50);
    expect(orb.currentTime).toBe(0);
    expect(spin.playState).toBe('running');

    reduce.matches = false;
    reduce.dispatchEvent(new Event('change'));
    beats(10);
    expect(orb.currentTime).toBe(1000);
    beats(5); // 1.5 s, a little past the quarter
    reduce.matches = true;
    reduce.dispatchEvent(new Event('change'));
    expect(orb.currentTime).toBe(0); // no glide
    beats(20);
    expect(orb.currentTime).toBe(0);
  });

  it('a state that changes a resting animation\'s timing: the quick variant runs as drawn, the resting one is held again', async () => {
    const orb = fakeElement();
    const halo = fakeAnimation('orbGlowRotate', 6000, { currentTime: 0, target: orb, pseudoElement: '::before' });
    const timing = { duration: 6000, iterations: Infinity, delay: 0 };
    halo.effect.getTiming = () => timing;
    const dotEl = fakeElement();
    const dot = fakeAnimation('pulse', 800, { currentTime: 0, target: dotEl });
    const dotTiming = { duration: 800, iterations: Infinity, delay: 0 };
    dot.effect.getTiming = () => dotTiming;
    orb.own = [halo];
    dotEl.own = [dot];
    running = [halo, dot];
    focused = false; // nobody there: the state changes come from the tray
    const { beats } = await start();
    expect([halo.playState, dot.playState]).toEqual(['paused', 'running']);

    // Connecting: the orb's own state animation starts, the halo turns quickly.
    timing.duration = 2000;
    started(fakeAnimation('orbConnecting', 1500, { target: orb }));
    expect(halo.playState).toBe('running');
    beats(10);

    // Connected: a resting turn again, held on its resting frame; the title
    // bar's dot slows to its resting pulse and is taken at its next cycle.
    halo.currentTime = 2600;
    timing.duration = 4000;
    started(fakeAnimation('orbConnected', 3000, { target: orb }));
    expect([halo.playState, halo.currentTime]).toEqual(['paused', 4000]);
    dotTiming.duration = 2000;
    dot.currentTime = 2100;
    const cycle = new Event('animationiteration');
    Object.assign(cycle, { animationName: 'pulse', pseudoElement: '' });
    Object.defineProperty(cycle, 'target', { value: dotEl });
    doc.dispatchEvent(cycle);
    expect([dot.playState, dot.currentTime]).toEqual(['paused', 2000]);
    beats(30);
    expect([halo.currentTime, dot.currentTime]).toEqual([4000, 2000]);
  });

  it('animations that are not resting motion cost nothing: no lookup at all, and never a walk of the page', async () => {
    const { stop } = await start();
    const els = Array.from({ length: 2000 }, () => fakeElement());
    for (const el of els) {
      const a = fakeAnimation('fadeInUp', 200, { iterations: 1, currentTime: 0, target: el });
      el.own = [a];
      running.push(a);
      started(a);
    }
    expect(els.reduce((n, el) => n + el.lookups, 0)).toBe(0);
    // A resting one that starts among them is looked up on its own element.
    const orb = fakeElement();
    const halo = fakeAnimation('orbGlowRotate', 6000, { currentTime: 0, target: orb, pseudoElement: '::before' });
    orb.own = [halo];
    started(halo);
    expect([orb.lookups, halo.playState]).toEqual([1, 'paused']);
    expect(doc.getAnimations).toHaveBeenCalledTimes(1); // once, at start
    stop();
    started(fakeAnimation('orbFloat', 6000, { target: orb }));
    expect(orb.lookups).toBe(1);
  });
});

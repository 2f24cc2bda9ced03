import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

let state = 'visible';
let running = [];
let doc;
let now = 0;

// The parts of a CSSAnimation the driver uses.
function fakeAnimation(animationName, duration, { iterations = Infinity, currentTime = 1234 } = {}) {
  return {
    animationName,
    playState: 'running',
    currentTime,
    effect: { getTiming: () => ({ duration, iterations }) },
    pause() { this.playState = 'paused'; },
    play() { this.playState = 'running'; },
    cancel() { this.playState = 'idle'; },
  };
}

// A document of its own per test: listeners of an earlier test never answer.
beforeEach(() => {
  vi.resetModules();
  vi.useFakeTimers();
  state = 'visible';
  running = [];
  now = 10000;
  doc = new EventTarget();
  Object.defineProperty(doc, 'visibilityState', { get: () => state });
  doc.documentElement = document.createElement('html');
  doc.getAnimations = () => running;
});
afterEach(() => vi.useRealTimers());

async function start() {
  const { driveRestingMotion, BEAT_MS } = await import('../../src/ui/motion.js');
  const stop = driveRestingMotion(doc, () => now);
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
    const ring = fakeAnimation('ringPulse', 4000, { currentTime: 0 });
    const dot = fakeAnimation('dotPulse', 2000, { currentTime: 0 });
    const halo = fakeAnimation('orbGlowRotate', 6000, { currentTime: 0 });
    running = [ring, dot, halo];
    doc.dispatchEvent(new Event('animationstart'));
    doc.dispatchEvent(new Event('animationstart'));
    expect(ring.playState).toBe('paused');
    beats(2);
    expect(ring.currentTime).toBe(200);

    dot.cancel(); // the element went away
    halo.currentTime = 9000; // seeked elsewhere (a test freezing frames)
    beats(2);
    expect(halo.currentTime).toBe(9000);
    doc.dispatchEvent(new Event('animationstart'));
    expect(halo.playState).toBe('paused');
    beats(2);
    expect(halo.currentTime).toBe(9000);
    expect(ring.currentTime).toBe(600);
  });

  it('nothing moves while hidden; shown, it catches up at once; stop ends it', async () => {
    const halo = fakeAnimation('orbGlowRotate', 6000, { currentTime: 0 });
    running = [halo];
    const { initVisibility } = await import('../../src/ui/visibility.js');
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
    const { driveRestingMotion } = await import('../../src/ui/motion.js');
    expect(() => driveRestingMotion(doc)()).not.toThrow();
  });
});

// The page's endless decorative motion (the orb's float, pulses and turning
// halo, the status dots, the sign-in shapes) is drawn at a few frames a second
// from one timer. Where the web view renders in software every frame of
// motion repaints the area beneath it on the page's main thread: at 60 frames
// a second the resting dashboard kept a core busy and the bridge's replies
// waited behind the painting. Stepped timing functions do not help there: the
// animation timeline still ticks every frame. So these animations are held
// paused and moved on at their own rate, all in the same frame; the keyframes
// and their easing stay as the stylesheet draws them. The timer is a redraw
// timer: while the window is hidden or minimised it sleeps and nothing moves.

import { redrawEvery } from './visibility.js';

export const BEAT_MS = 100;

// Frames a second by keyframe name, for the motion seen at rest: slow, soft
// motion needs few. `from` leaves faster variants (the connecting state's
// quick turn and blink) to run smoothly. Everything shown at the same rate
// moves on the same beat: each frame has a fixed cost in the web view that
// outweighs repainting a larger area once.
export const RESTING_MOTION = {
  float: { fps: 1 },
  meshRotate: { fps: 1 / 3 },
  orbFloat: { fps: 5 },
  ringPulse: { fps: 5 },
  orbPulse: { fps: 5 },
  orbConnected: { fps: 5 },
  orbGlowPulse: { fps: 5 },
  orbGlowRotate: { fps: 5, from: 4000 },
  dotPulse: { fps: 5 },
  dotGlowNarrow: { fps: 5 },
  dotGlowWide: { fps: 5 },
  pulse: { fps: 5, from: 2000 },
};

function framesApart(a) {
  const r = RESTING_MOTION[a.animationName];
  const t = a.effect?.getTiming?.();
  if (!r || !t || t.iterations !== Infinity || !(t.duration > 0) || t.duration < (r.from ?? 0)) return 0;
  return Math.max(1, Math.round(1000 / r.fps / BEAT_MS));
}

// Drives the resting animations running now and each one that starts later.
// One that someone else plays or seeks is let go. Returns the stop.
export function driveRestingMotion(doc = document, clock = () => performance.now()) {
  if (typeof doc.getAnimations !== 'function') return () => {};
  const held = new Map(); // animation -> { every, origin, shown }
  const letGo = new WeakSet();
  let beat = 0;
  let last = clock();

  const hold = () => {
    const now = clock();
    for (const a of doc.getAnimations()) {
      if (held.has(a) || letGo.has(a)) continue;
      const every = framesApart(a);
      if (!every) continue;
      const at = Number(a.currentTime) || 0;
      a.pause();
      a.currentTime = at;
      held.set(a, { every, origin: now - at, shown: at });
    }
  };

  const step = () => {
    beat += 1;
    const now = clock();
    // After a pause (the window was hidden) every frame is brought up to date
    // at once, whatever its beat.
    const catchUp = now - last > 1.5 * BEAT_MS;
    last = now;
    for (const [a, h] of held) {
      if (a.playState !== 'paused' || Math.abs(Number(a.currentTime) - h.shown) > 0.5) {
        // Ended (idle), or taken over by other code.
        held.delete(a);
        if (a.playState !== 'idle') letGo.add(a);
        continue;
      }
      if (catchUp || beat % h.every === 0) {
        a.currentTime = now - h.origin;
        h.shown = a.currentTime;
      }
    }
  };

  doc.addEventListener('animationstart', hold, true);
  hold();
  const stopTimer = redrawEvery(step, BEAT_MS, doc);
  return () => {
    stopTimer();
    doc.removeEventListener('animationstart', hold, true);
  };
}

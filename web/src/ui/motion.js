// The page's decorative resting motion (the orb's float, pulses and turning
// halo, the rings, the status dots, the sign-in shapes, the background glow).
//
// It plays only while someone is with the window: the window has the focus
// and there was pointer or keyboard input in it (or it gained the focus)
// within the last PRESENCE_MS. Otherwise each animation glides to its resting
// frame (the start of a cycle, where every one of these keyframes rests) and
// holds there; it moves on from that frame when someone is back. With
// prefers-reduced-motion it stays on its resting frame. Animations of a state
// (the connecting spinner, transitions, toasts, modals) are not touched.
//
// While it plays it is drawn at a few frames a second from one timer: where
// the web view renders in software every frame of motion repaints the area
// beneath it on the page's main thread, and stepped timing functions do not
// help there (the animation timeline still ticks every frame). So these
// animations are held paused and moved on at their own rate, all in the same
// frame; the keyframes and their easing stay as the stylesheet draws them.
// The timer is a redraw timer (it sleeps while the window is hidden or
// minimised) and it is stopped altogether while the motion rests.
//
// Cost: an animation that starts is looked at by its name alone; only a
// resting one is looked up, among its own element's animations.

import { redrawEvery } from './visibility.js';

export const BEAT_MS = 100;
export const PRESENCE_MS = 30000;
// From wherever it is to its resting frame when nobody is with the window.
export const SETTLE_MS = 800;

// Frames a second by keyframe name, for the motion seen at rest: slow, soft
// motion needs few. `from` leaves faster variants (the connecting state's
// quick turn and blink) to run as states. Everything shown at the same rate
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

const INPUT_EVENTS = ['pointermove', 'pointerdown', 'keydown', 'wheel', 'touchstart'];

// The hold of one resting animation, or null for any other.
function holdOf(a) {
  const r = RESTING_MOTION[a.animationName];
  const t = r && a.effect?.getTiming?.();
  if (!t || t.iterations !== Infinity || !(t.duration > 0) || t.duration < (r.from ?? 0)) return null;
  return { every: Math.max(1, Math.round(1000 / r.fps / BEAT_MS)), duration: t.duration, delay: Number(t.delay) || 0 };
}

// The resting frame nearest to time `at`: a cycle's start.
function restingFrame(h, at) {
  const active = at - h.delay;
  if (active <= 0) return h.delay;
  return h.delay + Math.round(active / h.duration) * h.duration;
}

const pseudoOf = (a) => a.effect?.pseudoElement ?? '';

// Drives the resting animations running now and each one that starts later.
// One that someone else plays or seeks is let go. Returns the stop.
export function driveRestingMotion(doc = document, { clock = () => performance.now(), win = doc.defaultView } = {}) {
  if (typeof doc.getAnimations !== 'function') return () => {};
  const held = new Map(); // animation -> { every, duration, delay, origin, shown, from, to }
  // Resting keyframes that run as a state now (the connecting state's quick
  // turn): held again when their timing is a resting one.
  const free = new Set();
  // Elements that carry either: a state's animation starting or ending there
  // may have changed their timing.
  const carriers = new WeakSet();
  const letGo = new WeakSet();
  const reduce = win?.matchMedia?.('(prefers-reduced-motion: reduce)') ?? null;
  let focused = typeof doc.hasFocus === 'function' ? doc.hasFocus() : true;
  let lastPresence = clock();
  let presenceTimer = null;
  let mode = null; // 'moving' | 'settling' | 'resting'
  let settleStart = 0;
  let stopTimer = null;
  let beat = 0;
  let last = clock();

  const wanted = () => focused && !reduce?.matches && clock() - lastPresence < PRESENCE_MS;

  const runTimer = (on) => {
    if (on && !stopTimer) {
      // Moving on again: the first frame a whole frame apart, not on a stale beat.
      beat = 0;
      last = clock();
      stopTimer = redrawEvery(step, BEAT_MS, doc);
    } else if (!on && stopTimer) {
      stopTimer();
      stopTimer = null;
    }
  };

  const show = (a, h, at) => {
    a.currentTime = at;
    h.shown = a.currentTime;
  };

  // False when the animation ended or other code took it over: then it is let go.
  const stillOurs = (a, h) => {
    if (a.playState === 'paused' && Math.abs(Number(a.currentTime) - h.shown) <= 0.5) return true;
    held.delete(a);
    if (a.playState !== 'idle') letGo.add(a);
    return false;
  };

  const place = (a, h, at) => {
    if (mode === 'moving') {
      show(a, h, at);
      h.origin = clock() - at;
    } else {
      // Nobody there: it waits on its resting frame.
      show(a, h, restingFrame(h, at));
      h.from = h.to = h.shown;
    }
  };

  // Takes up an animation of a resting keyframe name, or follows a change of
  // its timing (a state's variant lets it go to run as the stylesheet says).
  const consider = (a) => {
    if (letGo.has(a)) return;
    if (a.playState === 'idle') {
      // Its element went: never paused back to life.
      held.delete(a);
      free.delete(a);
      return;
    }
    const h = held.get(a);
    const now = holdOf(a);
    if (h && !stillOurs(a, h)) return;
    if (a.effect?.target) carriers.add(a.effect.target);
    if (!now) {
      if (h) {
        held.delete(a);
        a.play();
      }
      free.add(a);
      return;
    }
    free.delete(a);
    if (h && h.duration === now.duration && h.delay === now.delay) return;
    const at = h ? h.shown : Number(a.currentTime) || 0;
    if (!h) a.pause();
    held.set(a, now);
    place(a, now, at);
  };
  const recheck = () => {
    for (const a of [...held.keys(), ...free]) consider(a);
  };

  function step() {
    beat += 1;
    const now = clock();
    // After a pause (the window was hidden) every frame is brought up to date
    // at once, whatever its beat.
    const catchUp = now - last > 1.5 * BEAT_MS;
    last = now;
    recheck();
    if (mode === 'moving') {
      for (const [a, h] of held) {
        if (stillOurs(a, h) && (catchUp || beat % h.every === 0)) show(a, h, now - h.origin);
      }
      return;
    }
    const f = Math.min(1, (now - settleStart) / SETTLE_MS);
    for (const [a, h] of held) {
      if (stillOurs(a, h) && h.shown !== h.to) show(a, h, f >= 1 ? h.to : h.from + (h.to - h.from) * f);
    }
    if (f >= 1) {
      mode = 'resting';
      runTimer(false);
    }
  }

  const update = () => {
    recheck();
    const want = wanted();
    if (want && mode !== 'moving') {
      const now = clock();
      for (const [a, h] of held) if (stillOurs(a, h)) h.origin = now - h.shown;
      mode = 'moving';
      runTimer(true);
    } else if (!want && mode !== 'resting' && (mode !== 'settling' || reduce?.matches)) {
      for (const [a, h] of held) {
        if (!stillOurs(a, h)) continue;
        h.from = h.shown;
        h.to = restingFrame(h, h.shown);
      }
      settleStart = clock();
      mode = 'settling';
      // Reduced motion: straight to the resting frame, no glide.
      if (reduce?.matches) settleStart -= SETTLE_MS;
      runTimer(true);
      step();
    }
  };

  // Presence runs out PRESENCE_MS after the last input: one timer, moved on
  // only when it fires early.
  const armPresence = () => {
    if (presenceTimer !== null) return;
    const left = lastPresence + PRESENCE_MS - clock();
    presenceTimer = setTimeout(() => {
      presenceTimer = null;
      if (clock() - lastPresence < PRESENCE_MS) armPresence();
      else update();
    }, Math.max(0, left));
  };
  const present = () => {
    lastPresence = clock();
    armPresence();
    if (mode !== 'moving') update();
  };
  const onInput = () => { if (focused) present(); };
  const onFocus = () => { focused = true; present(); };
  const onBlur = () => { focused = false; update(); };
  // Any other animation is passed over by its name and element alone.
  const onAnimation = (e) => {
    const el = e.target;
    if (!RESTING_MOTION[e.animationName]) {
      if (carriers.has(el)) recheck();
      return;
    }
    if (typeof el?.getAnimations !== 'function') return;
    const pseudo = e.pseudoElement ?? '';
    for (const a of el.getAnimations(pseudo ? { subtree: true } : undefined)) {
      if (a.animationName === e.animationName && pseudoOf(a) === pseudo && a.effect?.target === el) consider(a);
    }
    recheck();
  };
  const ANIMATION_EVENTS = ['animationstart', 'animationiteration', 'animationend', 'animationcancel'];
  const onReduce = () => update();

  // At start the motion is where the stylesheet put it (the shapes' offsets).
  mode = wanted() ? 'moving' : 'resting';
  for (const a of doc.getAnimations()) if (RESTING_MOTION[a.animationName]) consider(a);
  runTimer(mode === 'moving');
  armPresence();
  for (const t of ANIMATION_EVENTS) doc.addEventListener(t, onAnimation, true);
  for (const t of INPUT_EVENTS) doc.addEventListener(t, onInput, { capture: true, passive: true });
  win?.addEventListener?.('focus', onFocus);
  win?.addEventListener?.('blur', onBlur);
  reduce?.addEventListener?.('change', onReduce);
  return () => {
    runTimer(false);
    clearTimeout(presenceTimer);
    for (const t of ANIMATION_EVENTS) doc.removeEventListener(t, onAnimation, true);
    for (const t of INPUT_EVENTS) doc.removeEventListener(t, onInput, { capture: true });
    win?.removeEventListener?.('focus', onFocus);
    win?.removeEventListener?.('blur', onBlur);
    reduce?.removeEventListener?.('change', onReduce);
  };
}

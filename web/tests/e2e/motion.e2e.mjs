// The dashboard's resting motion as the desktop window draws it without
// compositing: a step of anything but opacity is a layout change, and without
// a paint boundary around it the whole main area is repainted for every step.
// So each resting animation either moves opacity alone or sits inside a
// paint-contained box that holds all of its ink, and that box neither moves
// the layout nor takes clicks from what lies under its overhang.
import { assert, test } from './harness.mjs';
import { openSignedIn, sb } from './connection-support.mjs';

// Resting motion that may repaint what it covers: the background glow spans
// the whole main area by design and steps once every few seconds.
const WHOLE_AREA = new Set(['meshRotate']);

async function connectedDashboard(ctx) {
  const p = await openSignedIn(ctx, { answers: { singbox_connect: { value: sb('connected') } } });
  await p.clickOrb();
  await p.untilOrb('connected');
  await p.settle();
  return p;
}

test('motion: resting animations move opacity alone or inside a paint boundary that holds their ink', async (ctx) => {
  const p = await connectedDashboard(ctx);
  const found = await p.page.evaluate(() => {
    const bounded = (el) => {
      for (let e = el; e; e = e.parentElement) {
        const c = getComputedStyle(e).contain;
        if (/\b(paint|strict|content)\b/.test(c)) return e;
      }
      return null;
    };
    return document.getAnimations()
      .filter((a) => a.effect?.getComputedTiming?.().iterations === Infinity)
      .map((a) => {
        const props = new Set(a.effect.getKeyframes().flatMap((k) => Object.keys(k)
          .filter((x) => !['offset', 'computedOffset', 'easing', 'composite'].includes(x))));
        const target = a.effect.target;
        const box = bounded(target);
        return {
          name: a.animationName,
          where: `${target.id || target.className}${a.effect.pseudoElement || ''}`,
          props: [...props],
          boundary: box ? (box.id || box.className) : null,
        };
      });
  });
  const names = found.map((f) => f.name);
  for (const n of ['orbFloat', 'orbConnected', 'orbGlowPulse', 'orbGlowRotate', 'ringPulse', 'dotPulse', 'pulse']) {
    assert.ok(names.includes(n), `${n} runs on the connected dashboard: ${names}`);
  }
  for (const f of found) {
    if (WHOLE_AREA.has(f.name) || f.props.every((x) => x === 'opacity')) continue;
    assert.ok(f.boundary, `${f.name} on ${f.where} moves ${f.props} with no paint boundary around it`);
  }
});

test('motion: the orb\'s paint boundary holds its glow and rings, keeps the layout and lets clicks through', async (ctx) => {
  const p = await connectedDashboard(ctx);
  const g = await p.page.evaluate(() => {
    const rect = (e) => e.getBoundingClientRect().toJSON();
    const px = (v) => parseFloat(v) || 0;
    const orb = document.getElementById('vpn-orb');
    const container = orb.parentElement;
    // The glow's box at the orb's largest scale, without the scale applied now.
    const o = rect(orb);
    const scale = 1.02;
    const glow = -px(getComputedStyle(orb, '::after').top);
    const cx = (o.left + o.right) / 2;
    const cy = (o.top + o.bottom) / 2;
    const half = (orb.offsetWidth / 2 + glow) * scale;
    const r3 = document.querySelector('.vpn-orb-ring.r3');
    const ringHalf = (r3.offsetWidth / 2) * 1.05;
    const select = document.querySelector('.vpn-server-select');
    const s = rect(select);
    const c = rect(container);
    const style = getComputedStyle(container);
    const hit = document.elementFromPoint((s.left + s.right) / 2, s.top + 6);
    return {
      container: c,
      ink: { left: cx - Math.max(half, ringHalf), right: cx + Math.max(half, ringHalf), top: cy - Math.max(half, ringHalf), bottom: cy + Math.max(half, ringHalf) },
      // The room the container takes in the column: its box less its negative margins.
      room: [c.width + px(style.marginLeft) + px(style.marginRight), c.height + px(style.marginTop) + px(style.marginBottom)],
      gapBelow: s.top - (c.bottom + px(style.marginBottom)),
      overhangOverSelect: c.bottom > s.top + 6,
      hitInSelect: select.contains(hit),
      hit: hit ? (hit.id || hit.className) : null,
      orbHit: document.elementFromPoint(cx, cy)?.closest('#vpn-orb') === orb,
    };
  });
  for (const side of ['left', 'top']) assert.ok(g.ink[side] >= g.container[side] - 0.5, `ink ${side} ${g.ink[side]} inside ${g.container[side]}`);
  for (const side of ['right', 'bottom']) assert.ok(g.ink[side] <= g.container[side] + 0.5, `ink ${side} ${g.ink[side]} inside ${g.container[side]}`);
  assert.deepEqual(g.room, [240, 240], 'the orb takes 240 x 240 in the column');
  assert.ok(Math.abs(g.gapBelow - 18) < 0.5, `the column's gap below the orb: ${g.gapBelow}`);
  assert.ok(g.overhangOverSelect, 'the overhang reaches over the server picker (else the click check proves nothing)');
  assert.ok(g.hitInSelect, `a click on the server picker under the overhang reaches it, not ${g.hit}`);
  assert.ok(g.orbHit, 'a click on the orb reaches the orb');
});

// Named extension points of the shell. Areas add their share; the shell runs
// each point's hooks by order, then registration order. A failing hook is
// logged and the others still run.
const points = new Map();
let seq = 0;

export function addHook(point, fn, order = 100) {
  const list = points.get(point) || [];
  list.push({ fn, order, seq: seq++ });
  list.sort((a, b) => a.order - b.order || a.seq - b.seq);
  points.set(point, list);
  return () => {
    const l = points.get(point) || [];
    const i = l.findIndex((h) => h.fn === fn);
    if (i >= 0) l.splice(i, 1);
  };
}

export function runHooks(point, ...args) {
  for (const h of (points.get(point) || []).slice()) {
    try {
      const r = h.fn(...args);
      if (r && typeof r.catch === 'function') r.catch((e) => console.error(`[Shell] ${point}:`, e));
    } catch (e) {
      console.error(`[Shell] ${point}:`, e);
    }
  }
}

export function registerPageLoader(name, fn, order = 100) {
  return addHook(`page:${name}`, fn, order);
}

// Orders used by the shell's own points (lower runs first).
export const ORDER = Object.freeze({
  // language change re-renders
  themeOptions: 10, dashboard: 20, titlebar: 30, servers: 40, conversations: 50, plans: 60, support: 70,
  // showApp loads
  subscription: 10, serverList: 20, conversationList: 30,
  // settings page loads
  paymentHistory: 10, referrals: 20, userSubscription: 30,
});

// Named extension points of the shell. Areas add their share; the shell runs
// each point's hooks by order, then registration order. A failing hook is
// logged and the others still run.
//
// Every point is declared here and nowhere else: adding to or running a name
// that is not declared throws, so a mistyped name cannot become a silent point
// of its own.

// The pages of the document that switchPage loads (`page:<name>`).
export const PAGES = Object.freeze([
  'dashboard', 'servers', 'ai', 'support', 'marketplace', 'settings',
  'admin', 'admin-users', 'admin-servers', 'admin-subs', 'admin-sessions',
]);

export const POINT = Object.freeze({
  languageSelect: 'ready:language-select', // start-up step 3
  themeSelect: 'ready:theme-select', // start-up step 5
  wire: 'ready:wire', // controls the shell does not wire itself
  restored: 'ready:restored', // (state) after the session restore
  language: 'language', // (code) after a change of language
  showAppLoad: 'showApp:load', // (state) loads started by showApp
  showAppAfter: 'showApp:after', // (state) after the application is shown
  clock: 'clock', // the one-second tick
  later: 'ready:later', // 4 s after the start-up sequence (the silent update check)
  signOut: 'account:sign-out', // (awaited, in turn) at sign-out, before the account ends
  buyPlan: 'plans:buy', // (purchase) a plan card's buy button was pressed
  adminPaymentDecided: 'admin:payment-decided', // a pending payment approved or rejected
  fallbackMode: 'connection:fallback-mode', // (mode) the controller fell back to another mode
});

const declared = new Set([...Object.values(POINT), ...PAGES.map((p) => `page:${p}`)]);
// Each point's hooks, and the count that keeps registration order among equal orders.
const hooks = {
  points: new Map(),
  seq: 0,
};

export function isHookPoint(point) {
  return declared.has(point);
}

function declaredPoint(point) {
  if (!declared.has(point)) throw new Error(`[Shell] undeclared hook point ${JSON.stringify(point)}`);
  return point;
}

export function addHook(point, fn, order = 100) {
  declaredPoint(point);
  if (typeof fn !== 'function') throw new TypeError(`[Shell] hook of ${point} is not a function`);
  const list = hooks.points.get(point) || [];
  list.push({ fn, order, seq: hooks.seq++ });
  list.sort((a, b) => a.order - b.order || a.seq - b.seq);
  hooks.points.set(point, list);
  return () => {
    const l = hooks.points.get(point) || [];
    const i = l.findIndex((h) => h.fn === fn);
    if (i >= 0) l.splice(i, 1);
  };
}

export function runHooks(point, ...args) {
  for (const h of (hooks.points.get(declaredPoint(point)) || []).slice()) {
    try {
      const r = h.fn(...args);
      if (r && typeof r.catch === 'function') r.catch((e) => console.error(`[Shell] ${point}:`, e));
    } catch (e) {
      console.error(`[Shell] ${point}:`, e);
    }
  }
}

// The hooks of a point one after another, each awaited before the next; a
// failing hook is logged and the others still run.
export async function runHooksInTurn(point, ...args) {
  for (const h of (hooks.points.get(declaredPoint(point)) || []).slice()) {
    try {
      await h.fn(...args);
    } catch (e) {
      console.error(`[Shell] ${point}:`, e);
    }
  }
}

export function registerPageLoader(name, fn, order = 100) {
  return addHook(`page:${name}`, fn, order);
}

// How many hooks each point holds, points without any left out.
export function hookCounts() {
  return Object.fromEntries([...hooks.points].filter(([, l]) => l.length).map(([p, l]) => [p, l.length]));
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

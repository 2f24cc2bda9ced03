// The account boundary. Sign-out (and a sign-in that replaces an account)
// opens a new account epoch and runs every area's reset, so nothing of one
// account is left for the next: lists, editors, typed values, timers, watches.
// A call made before the boundary whose answer lands after it holds a guard
// from accountGuard() and drops the answer when the guard says so.

// The account epoch and the areas' resets, in registration order.
const account = {
  epoch: 0,
  resets: [],
};

export function accountEpoch() {
  return account.epoch;
}

// A guard for one call: true while the account that made it is still the
// current one.
export function accountGuard() {
  const mine = account.epoch;
  return () => mine === account.epoch;
}

// fn runs at every boundary, in registration order; a failing reset is
// logged and the others still run.
export function onAccountEnd(area, fn) {
  account.resets.push({ area, fn });
  return () => {
    const i = account.resets.findIndex((r) => r.fn === fn);
    if (i >= 0) account.resets.splice(i, 1);
  };
}

// The areas whose resets run at the boundary, in their order.
export function accountResetAreas() {
  return account.resets.map((r) => r.area);
}

export function endAccount() {
  account.epoch += 1;
  for (const r of account.resets.slice()) {
    try {
      r.fn();
    } catch (e) {
      console.error(`[Account] reset of ${r.area} failed:`, e);
    }
  }
}

export function resetBoundaryForTests() {
  account.epoch = 0;
  account.resets.length = 0;
}

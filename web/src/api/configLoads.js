// The backend requests for the configurations of a loaded server list, a few
// at a time in the list's order (the server list starts them), and the
// arrival of one entry's configuration, which a connect waits for.
//
// Four at once: the desktop window's task pool keeps four threads (each
// configuration fetch is a native request on one of them), and a browser opens
// at most six connections to one host, so four leave room for the user's own
// requests, the status polls and a connect while a long list loads. On
// loopback a thousand configurations then take well under two seconds; more
// at once would only queue in the pool or the browser.
export const CONFIG_CONCURRENCY = 4;

// entry object → promise of its configuration's arrival (settled either way).
const arrivals = new WeakMap();
const active = new Set();

// Runs attach(entry) for every entry, at most `concurrency` at a time, each
// started in list order. A failure of one entry goes to onFailure and the
// others go on. Returns { done, stop }: done settles when every started
// attach has settled; stop() starts no further entry and releases every
// waiter at once (an attach already under way must check `live()` itself
// before it writes anything).
export function startConfigLoad(entries, attach, { concurrency = CONFIG_CONCURRENCY, onFailure } = {}) {
  const list = entries.slice();
  const release = new Map();
  for (const entry of list) {
    if (!entry || typeof entry !== 'object' || release.has(entry)) continue;
    let resolve;
    const arrival = new Promise((r) => { resolve = r; });
    arrivals.set(entry, arrival);
    release.set(entry, () => {
      if (arrivals.get(entry) === arrival) arrivals.delete(entry);
      resolve();
    });
  }
  let next = 0;
  let stopped = false;
  const load = {
    live: () => !stopped,
    stop() {
      stopped = true;
      for (const resolve of release.values()) resolve();
      active.delete(load);
    },
  };
  async function worker() {
    while (!stopped && next < list.length) {
      const entry = list[next];
      next += 1;
      try {
        await attach(entry, load.live);
      } catch (e) {
        if (!stopped) onFailure?.(entry, e);
      } finally {
        release.get(entry)?.();
      }
    }
  }
  const width = Math.max(1, Math.min(concurrency, list.length));
  active.add(load);
  load.done = Promise.all(Array.from({ length: width }, worker)).then(() => active.delete(load));
  return load;
}

// The arrival of this entry's configuration while a load still works on it,
// else null (nothing to wait for).
export function pendingConfiguration(entry) {
  return (entry && typeof entry === 'object' && arrivals.get(entry)) || null;
}

// Every load still under way stops (the account boundary).
export function stopConfigLoads() {
  for (const load of [...active]) load.stop();
}

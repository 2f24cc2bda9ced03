// @vitest-environment node
// The configuration loader: how many fetches run at once, in which order they
// start, what a failure does, and what a connect waiting for one entry sees.
import { describe, expect, it, vi } from 'vitest';
import { CONFIG_CONCURRENCY, pendingConfiguration, startConfigLoad, stopConfigLoads } from '../../src/api/configLoads.js';

const settle = async () => { for (let i = 0; i < 10; i++) await Promise.resolve(); };

// attach() calls that the test ends one by one, in any order.
function gatedAttach() {
  const calls = [];
  let running = 0;
  let most = 0;
  const attach = vi.fn((entry, live) => {
    running += 1;
    most = Math.max(most, running);
    return new Promise((resolve, reject) => {
      calls.push({
        entry, live,
        ok: () => { running -= 1; resolve(); },
        fail: (e) => { running -= 1; reject(e); },
      });
    });
  });
  return { attach, calls, started: () => calls.map((c) => c.entry.id), most: () => most, running: () => running };
}

const entries = (n) => Array.from({ length: n }, (_, i) => ({ id: i + 1 }));

describe('configuration loader', () => {
  it('runs at most four at once, starts them in list order, and starts the next as soon as one ends', async () => {
    expect(CONFIG_CONCURRENCY).toBe(4);
    const g = gatedAttach();
    const list = entries(10);
    const load = startConfigLoad(list, g.attach);
    await settle();
    expect(g.started()).toEqual([1, 2, 3, 4]);
    // The third ends first: the fifth starts in its place, not after a batch.
    g.calls[2].done = true;
    g.calls[2].ok();
    await settle();
    expect(g.started()).toEqual([1, 2, 3, 4, 5]);
    for (let c = g.calls.find((x) => !x.done); c; c = g.calls.find((x) => !x.done)) {
      expect(g.running()).toBe(Math.min(4, 10 - g.calls.filter((x) => x.done).length));
      c.done = true;
      c.ok();
      await settle();
    }
    await load.done;
    expect(g.started()).toEqual(list.map((e) => e.id));
    expect(g.most()).toBe(4);
    expect(g.attach).toHaveBeenCalledTimes(10);
  });

  it('a failure is reported for its entry and the others still load; short lists use fewer slots', async () => {
    const failures = [];
    const list = entries(3);
    const load = startConfigLoad(list, async (e) => { if (e.id === 2) throw new Error('HTTP 500'); e.done = true; },
      { concurrency: 8, onFailure: (e, err) => failures.push([e.id, err.message]) });
    await load.done;
    expect(failures).toEqual([[2, 'HTTP 500']]);
    expect(list.map((e) => !!e.done)).toEqual([true, false, true]);
    const empty = startConfigLoad([], vi.fn());
    await expect(empty.done).resolves.toBeDefined();
  });

  it('a connect waits for its own entry only, and not at all once that entry has arrived', async () => {
    const g = gatedAttach();
    const list = entries(6);
    startConfigLoad(list, g.attach, { concurrency: 2 });
    await settle();
    const sixth = pendingConfiguration(list[5]);
    const first = pendingConfiguration(list[0]);
    let sixthArrived = false;
    sixth.then(() => { sixthArrived = true; });
    expect(pendingConfiguration({ id: 1 })).toBeNull(); // a copy of the entry is not the entry
    g.calls[0].ok();
    await first;
    expect(pendingConfiguration(list[0])).toBeNull();
    expect(sixthArrived).toBe(false);
    // The sixth arrives even when its fetch fails.
    for (let i = 1; i < 5; i++) { await settle(); g.calls[i].ok(); }
    await settle();
    g.calls[5].fail(new Error('refused'));
    await settle();
    expect(sixthArrived).toBe(true);
    expect(pendingConfiguration(list[5])).toBeNull();
  });

  it('stopping releases every waiter at once, starts nothing more and reports no failure', async () => {
    const g = gatedAttach();
    const onFailure = vi.fn();
    const list = entries(9);
    const load = startConfigLoad(list, g.attach, { onFailure });
    await settle();
    const waiter = pendingConfiguration(list[8]);
    expect(g.calls[0].live()).toBe(true);
    stopConfigLoads();
    await waiter;
    expect(pendingConfiguration(list[8])).toBeNull();
    expect(g.calls[0].live()).toBe(false);
    for (const c of g.calls) c.fail(new Error('late'));
    await load.done;
    expect(g.started()).toEqual([1, 2, 3, 4]);
    expect(onFailure).not.toHaveBeenCalled();
  });
});

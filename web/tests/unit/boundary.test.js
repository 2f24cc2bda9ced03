// The account boundary: every area's reset runs, in registration order,
// whichever of them throws, and the guards taken before it say so after.
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  accountGuard, accountResetAreas, endAccount, onAccountEnd, resetBoundaryForTests,
} from '../../src/state/boundary.js';

afterEach(() => {
  resetBoundaryForTests();
  vi.restoreAllMocks();
});

describe('endAccount', () => {
  it.each([
    ['none', []],
    ['the first', ['a']],
    ['one in the middle', ['b']],
    ['the last', ['c']],
    ['all', ['a', 'b', 'c']],
  ])('%s of the resets throwing: every reset runs once, in order, and the failures are logged', (_name, failing) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const ran = [];
    for (const area of ['a', 'b', 'c']) {
      onAccountEnd(area, () => {
        ran.push(area);
        if (failing.includes(area)) throw new Error(`${area} broke`);
      });
    }
    const before = accountGuard();
    expect(() => endAccount()).not.toThrow();
    expect(ran).toEqual(['a', 'b', 'c']);
    expect(before()).toBe(false);
    expect(accountGuard()()).toBe(true);
    expect(errors.mock.calls.map((c) => c[0])).toEqual(failing.map((a) => `[Account] reset of ${a} failed:`));
  });

  it('a reset removed by its own stop does not run; one added during the boundary waits for the next', () => {
    const ran = [];
    const stop = onAccountEnd('gone', () => ran.push('gone'));
    onAccountEnd('adds', () => {
      ran.push('adds');
      onAccountEnd('late', () => ran.push('late'));
    });
    stop();
    endAccount();
    expect(ran).toEqual(['adds']);
    expect(accountResetAreas()).toEqual(['adds', 'late']);
  });
});

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initVisibility, redrawEvery, resetVisibility } from '../../src/ui/visibility.js';
import { addHook } from '../../src/ui/hooks.js';
import { onPageReady, resetShell } from '../../src/ui/startup.js';

let state = 'visible';
const setVisibility = (v) => {
  state = v;
  document.dispatchEvent(new Event('visibilitychange'));
};

beforeEach(() => {
  resetShell();
  resetVisibility();
  vi.useFakeTimers();
  state = 'visible';
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  document.documentElement.className = '';
});
afterEach(() => {
  resetShell();
  resetVisibility();
  vi.useRealTimers();
  delete document.visibilityState;
});

describe('a hidden window draws nothing', () => {
  it('marks the root and stops redraw timers while hidden; a poll goes on; showing catches up at once', async () => {
    initVisibility();
    const redraws = vi.fn();
    const polls = vi.fn();
    redrawEvery(redraws, 1000);
    setInterval(polls, 1000);

    vi.advanceTimersByTime(2000);
    expect(redraws).toHaveBeenCalledTimes(2);
    expect(document.documentElement.classList.contains('page-hidden')).toBe(false);

    setVisibility('hidden');
    expect(document.documentElement.classList.contains('page-hidden')).toBe(true);
    vi.advanceTimersByTime(10000);
    expect(redraws).toHaveBeenCalledTimes(2);
    expect(polls).toHaveBeenCalledTimes(12);

    setVisibility('visible');
    expect(document.documentElement.classList.contains('page-hidden')).toBe(false);
    expect(redraws).toHaveBeenCalledTimes(3);
    vi.advanceTimersByTime(1000);
    expect(redraws).toHaveBeenCalledTimes(4);
    // A second "visible" (focus changes can repeat it) starts no second timer.
    setVisibility('visible');
    vi.advanceTimersByTime(1000);
    expect(redraws).toHaveBeenCalledTimes(5);
  });

  it('a timer made while hidden waits for the window; a stopped one never runs again', async () => {
    state = 'hidden';
    initVisibility();
    expect(document.documentElement.classList.contains('page-hidden')).toBe(true);
    const waiting = vi.fn();
    const stopped = vi.fn();
    redrawEvery(waiting, 500);
    const stop = redrawEvery(stopped, 500);
    vi.advanceTimersByTime(3000);
    expect(waiting).not.toHaveBeenCalled();
    stop();
    setVisibility('visible');
    vi.advanceTimersByTime(1000);
    expect(waiting).toHaveBeenCalledTimes(3);
    expect(stopped).not.toHaveBeenCalled();
  });

  it('the connection clock of the started page sleeps while hidden', async () => {
    // The clock needs no markup: the started page is the shell's sequence.
    document.body.replaceChildren();
    window.matchMedia = () => ({ matches: false, addEventListener() {} });
    const ticks = vi.fn();
    const off = addHook('clock', ticks);
    onPageReady();
    vi.advanceTimersByTime(2000);
    setVisibility('hidden');
    vi.advanceTimersByTime(5000);
    expect(ticks).toHaveBeenCalledTimes(2);
    setVisibility('visible');
    expect(ticks).toHaveBeenCalledTimes(3);
    off();
  });
});

describe('the stylesheet', () => {
  it('pauses every animation under the hidden root, pseudo-elements included', () => {
    const css = readFileSync(join(process.cwd(), 'styles/main.css'), 'utf8');
    const rule = css.match(/([^}]*\.page-hidden \*[^{]*)\{([^}]*)\}/);
    expect(rule).not.toBeNull();
    expect(rule[1]).toContain('.page-hidden *::before');
    expect(rule[1]).toContain('.page-hidden *::after');
    expect(rule[2]).toMatch(/animation-play-state:\s*paused\s*!important/);
  });
});

import { describe, expect, it } from 'vitest';
import { barWidth, mentionsAccessDenied, openVpnTraffic, qualityBand } from '../../src/monitor/figures.js';

describe('quality bands', () => {
  it.each([
    [0, '🟢', 'dashboard.quality_good'],
    [50, '🟢', 'dashboard.quality_good'],
    [51, '🟡', 'dashboard.quality_fair'],
    [150, '🟡', 'dashboard.quality_fair'],
    [151, '🔴', 'dashboard.quality_poor'],
  ])('%d ms', (ms, icon, key) => {
    const band = qualityBand(ms);
    expect(band.icon).toBe(icon);
    expect(band.key).toBe(key);
  });
});

describe('rate bars', () => {
  it.each([
    [0, 0],
    [5242880, 50],
    [10485760, 100],
    [50000000, 100],
  ])('%d B/s → %d %%', (rate, pct) => {
    expect(barWidth(rate)).toBe(pct);
  });
});

describe('OpenVPN rates from two totals', () => {
  it('shows 0 on the first tick even with large totals', () => {
    const t = openVpnTraffic({ totalSent: 0, totalReceived: 0 }, 9_000_000, 7_000_000);
    expect(t).toEqual({ uploadSpeed: 0, downloadSpeed: 0, totalSent: 9_000_000, totalReceived: 7_000_000 });
  });
  it('halves the delta, rounding halves up, never negative', () => {
    const t = openVpnTraffic({ totalSent: 1000, totalReceived: 5000 }, 1003, 4000);
    expect(t.uploadSpeed).toBe(2);
    expect(t.downloadSpeed).toBe(0);
    expect(Object.is(t.downloadSpeed, -0)).toBe(false);
  });
});

describe('access denied words', () => {
  it.each([
    ['Access is denied', true],
    ['Access denied by policy', true],
    ['permission denied', true],
    ['Permission denied', true],
    ['access denied', false],
  ])('%s', (text, yes) => {
    expect(mentionsAccessDenied(text)).toBe(yes);
  });
});

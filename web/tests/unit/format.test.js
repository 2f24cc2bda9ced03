import { describe, expect, it } from 'vitest';
import { escapeHtml, flagEmoji, formatBytes, formatDuration, formatRate } from '../../src/ui/format.js';

describe('formatting helpers', () => {
  it.each([
    [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [1024 ** 2, '1.0 MB'],
    [1024 ** 3 * 2.25, '2.3 GB'], [1024 ** 4, '1.0 TB'], [1024 ** 5, '1024.0 TB'],
  ])('formatBytes(%s) = %s', (n, text) => expect(formatBytes(n)).toBe(text));

  it('formatRate appends /s', () => expect(formatRate(1536)).toBe('1.5 KB/s'));

  it.each([
    [0, '00:00:00'], [59999, '00:00:59'], [3723000, '01:02:03'], [100 * 3600000, '100:00:00'],
  ])('formatDuration(%s) = %s', (ms, text) => expect(formatDuration(ms)).toBe(text));

  it.each([
    ['vn', '🇻🇳'], ['US', '🇺🇸'], ['', '🌐'], [undefined, '🌐'], ['usa', '🌐'], ['u', '🌐'],
  ])('flagEmoji(%s) = %s', (code, flag) => expect(flagEmoji(code)).toBe(flag));

  it('escapeHtml replaces the ampersand first and coerces', () => {
    expect(escapeHtml(`<a href="x">&amp;'</a>`)).toBe('&lt;a href=&quot;x&quot;&gt;&amp;amp;&#039;&lt;/a&gt;');
    expect(escapeHtml(12)).toBe('12');
    expect(escapeHtml(null)).toBe('');
  });
});

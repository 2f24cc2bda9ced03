import { describe, expect, it } from 'vitest';
import { config } from '../../src/config.js';

describe('config', () => {
  it('carries the version the manifest carries', () => {
    expect(config.version).toBe('1.4.2');
  });
});

import { describe, expect, it } from 'vitest';
import { buildConfig, config, plainHttpOrigins } from '../../src/config.js';

describe('config', () => {
  it('carries the version the manifest carries', () => {
    expect(config.version).toBe('1.4.2');
  });

  it('the bank card: placeholders by default, each value from its own build variable', () => {
    expect(buildConfig({}).bankAccount).toEqual({
      bank: 'Example Bank (placeholder)', swift: 'XXXXXXXX', account: '0000000000',
      name: 'ACCOUNT HOLDER (placeholder)', country: 'Country (placeholder)', currencies: ['USD', 'EUR', 'VND'],
    });
    expect(buildConfig({
      VITE_BANK_NAME: 'B', VITE_BANK_SWIFT: 'S', VITE_BANK_ACCOUNT: 'A', VITE_BANK_HOLDER: 'H',
      VITE_BANK_COUNTRY: 'C', VITE_BANK_CURRENCIES: 'USD, JPY',
    }).bankAccount).toEqual({ bank: 'B', swift: 'S', account: 'A', name: 'H', country: 'C', currencies: ['USD', 'JPY'] });
  });
});

describe('plain-HTTP origins for the image policy', () => {
  it.each([
    ['the defaults: the http domain base and the http base on the fallback address', {},
      ['http://api.talvex.net:8889', 'http://198.51.100.20:8889']],
    ['https bases only', { VITE_API_BASES: 'https://a.test/api/v1', VITE_IP_API_BASES: 'https://{ip}:8888/api/v1' }, []],
    ['the default port and duplicates collapse', {
      VITE_API_BASES: 'http://a.test:80/api/v1,http://a.test/v2,https://a.test/api/v1', VITE_IP_API_BASES: 'http://{ip}:8889/x',
      VITE_FALLBACK_ADDRESSES: '10.0.0.1,10.0.0.1',
    }, ['http://a.test', 'http://10.0.0.1:8889']],
    ['a base that is no URL is skipped', { VITE_API_BASES: 'nonsense,http://A.Test:81/api/v1', VITE_FALLBACK_ADDRESSES: ' ' },
      ['http://a.test:81', 'http://198.51.100.20:8889']],
  ])('%s', (_name, env, want) => {
    expect(plainHttpOrigins(buildConfig(env))).toEqual(want);
  });

  it('refuses a host that would reach into the policy text', () => {
    expect(() => plainHttpOrigins(buildConfig({ VITE_API_BASES: "http://a;script-src'/api/v1" }))).toThrow(/not a plain origin/);
  });
});

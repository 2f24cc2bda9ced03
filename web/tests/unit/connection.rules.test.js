import { describe, expect, it } from 'vitest';
import {
  classifyRefusal,
  effectiveProtocol,
  isPermissionFailure,
  isSingBoxProtocol,
  profileFileName,
} from '../../src/connection/rules.js';

describe('profile file name of a server', () => {
  it.each([
    ['Hong Kong - HK 1', 'hong-kong-hk-1.ovpn'],
    ['Tokyo - JP 1', 'tokyo-jp-1.ovpn'],
    ['Zürich (Alt)', 'zrich-alt.ovpn'],
    ['Ωμέγα', '.ovpn'],
    ['../../etc/passwd', 'etcpasswd.ovpn'],
    ['a/b\\c..d', 'abcd.ovpn'],
    ['Two  Blanks', 'two--blanks.ovpn'],
  ])('%s → %s', (name, file) => {
    expect(profileFileName(name)).toBe(file);
  });
});

describe('refusal words, first row wins', () => {
  it.each([
    ['daemon: admin_privileges_required', 'admin'],
    ['admin_privileges_required and password_required', 'admin'],
    ['password_required', 'password'],
    ['x wrong_password y', 'password'],
    ['Already Connected', 'already'],
    ['Already connected', 'already'],
    ['already connected', 'other'],
    ['openvpn_connect_not_found', 'not_found'],
    ['PASSWORD_REQUIRED', 'other'],
    ['gRPC Connect failed: unavailable', 'other'],
  ])('%s → %s', (text, row) => {
    expect(classifyRefusal(text)).toBe(row);
  });
});

describe('effective protocol of a connect', () => {
  const vless = { protocols: ['vless_reality'] };
  const ovpn = { protocols: ['openvpn'] };
  it.each([
    ['proxy', vless, 'vless_reality'],
    ['tun', vless, 'vless_reality'],
    ['proxy', ovpn, 'openvpn'],
    ['wg_direct', vless, 'wireguard'],
    ['openvpn', vless, 'openvpn'],
  ])('mode %s', (mode, server, protocol) => {
    expect(effectiveProtocol(mode, server)).toBe(protocol);
  });

  it('knows the three sing-box protocols only', () => {
    expect(['vless_reality', 'wireguard', 'hysteria2'].every(isSingBoxProtocol)).toBe(true);
    expect(['openvpn', 'trojan', '', undefined].some(isSingBoxProtocol)).toBe(false);
  });
});

describe('permission failures that send TUN back to Proxy', () => {
  it.each([
    ['open tun: access denied', true],
    ['Access is denied.', true],
    ['permission denied', true],
    ['Privileges required', true],
    ['needs administrator privileges', true],
    ['Permission denied', false],
    ['Access denied', false],
    ['timeout', false],
  ])('%s', (text, yes) => {
    expect(isPermissionFailure(text)).toBe(yes);
  });
});

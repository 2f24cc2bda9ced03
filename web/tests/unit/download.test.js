// Configuration download in a plain browser: which file a record gives, the
// fetch query, the file hand-over, and the instructions modal.
import { join } from 'node:path';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadMarkup, preloadMarkup } from './markup.js';

vi.mock('../../src/api/client.js', async (orig) => ({
  ...(await orig()),
  getServerConfig: vi.fn(),
}));

const client = await import('../../src/api/client.js');
const { configFile, configQuery, importHints } = await import('../../src/download/file.js');
const dl = await import('../../src/download/index.js');
const { config } = await import('../../src/config.js');
const { resetStateForTests, setState, getState } = await import('../../src/state/index.js');
const { resetLanguageForTests } = await import('../../src/i18n/index.js');

const toasts = () => [...document.querySelectorAll('#toast-container .toast')]
  .map((t) => `${t.className.replace('toast toast-', '')}|${t.querySelector('.toast-message').textContent}`);
const modals = () => document.querySelectorAll('#config-instructions-modal');

const WG = { id: 5, name: 'Hong Kong - HK 1', protocols: ['wireguard', 'vless_reality'] };
const VLESS = { id: 6, name: 'Tokyo  JP\t2', protocols: ['vless_reality'] };
const SB_CONFIG = { outbounds: [{ type: 'vless', server: '198.51.100.7' }] };

let saved;
const PARTS = ['page-dashboard', 'toast-container'];
// The parts parsed before the first test, not inside its time.
beforeAll(() => preloadMarkup(...PARTS));
beforeEach(() => {
  loadMarkup(...PARTS);
  resetStateForTests();
  resetLanguageForTests();
  vi.clearAllMocks();
  saved = [];
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function click() {
    saved.push({ href: this.href, download: this.download, attached: this.isConnected });
  });
  URL.createObjectURL = vi.fn(() => 'blob:velmora/1');
  URL.revokeObjectURL = vi.fn();
});
afterEach(() => vi.restoreAllMocks());

describe('file of a configuration record', () => {
  it.each([
    ['WireGuard text', WG, { protocol: 'wireguard', config: '[Interface]\nPrivateKey = k\n' },
      { kind: 'wireguard', content: '[Interface]\nPrivateKey = k\n', type: 'application/x-wireguard-profile', name: 'talvex-hong-kong---hk-1.conf' }],
    ['sing-box record', VLESS, { protocol: 'vless_reality', config: SB_CONFIG },
      { kind: 'singbox', content: JSON.stringify(SB_CONFIG, null, 2), type: 'application/json', name: 'talvex-tokyo-jp-2.json' }],
    ['WireGuard as a sing-box record', WG, { protocol: 'wireguard', config: SB_CONFIG },
      { kind: 'singbox', content: JSON.stringify(SB_CONFIG, null, 2), type: 'application/json', name: 'talvex-hong-kong---hk-1.json' }],
    ['sing-box protocol with text', VLESS, { protocol: 'hysteria2', config: 'plain' },
      { kind: 'other', content: 'plain', type: 'application/x-openvpn-profile', name: 'talvex-tokyo-jp-2.ovpn' }],
    ['OpenVPN profile', { name: 'Paris' }, { protocol: 'openvpn', config: 'client\n' },
      { kind: 'other', content: 'client\n', type: 'application/x-openvpn-profile', name: 'talvex-paris.ovpn' }],
    ['another protocol with a record', { name: 'X' }, { protocol: 'trojan', config: { a: 1 } },
      { kind: 'other', content: '{\n  "a": 1\n}', type: 'application/x-openvpn-profile', name: 'talvex-x.ovpn' }],
  ])('%s', (_name, server, record, file) => {
    expect(configFile(server, record)).toEqual(file);
  });

  it.each([
    [WG, {}, { format: 'wg', routingMode: 'rule' }],
    [VLESS, { routingMode: 'global' }, { format: undefined, routingMode: 'global' }],
    [{ id: 1 }, undefined, { format: undefined, routingMode: 'rule' }],
  ])('query for %j with %j', (server, settings, query) => {
    expect(configQuery(server, settings)).toEqual(query);
  });

  it('import hints follow the kind', () => {
    const text = (kind) => importHints(kind, config.clientLinks)
      .map((r) => `${r.platform}: ${r.hint.map((p) => (typeof p === 'string' ? p : p.text)).join('')}`);
    expect(text('wireguard')).toEqual(['Windows: WireGuard App', 'macOS: WireGuard App',
      'Linux: sudo wg-quick up (tools / kernel / go)', 'iOS / Android: WireGuard App']);
    expect(text('hysteria2')).toEqual(['Windows: v2rayN / Nekoray', 'macOS: V2rayU / sing-box CLI',
      'Linux: sing-box run -c config.json', 'iOS / Android: Shadowrocket / v2rayNG']);
    expect(text('openvpn')).toEqual(['Windows: OpenVPN Connect', 'macOS: Tunnelblick',
      'Linux: openvpn --config file.ovpn', 'iOS / Android: OpenVPN Connect']);
    for (const r of importHints('wireguard', config.clientLinks)) {
      for (const p of r.hint) if (typeof p !== 'string') expect(p.href).toMatch(/^https:\/\//);
    }
  });
});

describe('downloadServerConfig', () => {
  it('fetches with the WireGuard format and routing mode, saves the file and shows the modal', async () => {
    setState({ settings: { ...getState().settings, routingMode: 'global' } });
    client.getServerConfig.mockResolvedValue({ protocol: 'wireguard', config: '[Interface]\n' });
    await dl.downloadServerConfig(WG);
    expect(client.getServerConfig).toHaveBeenCalledWith(5, 'wg', 'global');
    expect(saved).toEqual([{ href: 'blob:velmora/1', download: 'talvex-hong-kong---hk-1.conf', attached: true }]);
    const blob = URL.createObjectURL.mock.calls[0][0];
    expect(blob.type).toBe('application/x-wireguard-profile');
    expect(await blob.text()).toBe('[Interface]\n');
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:velmora/1');
    expect(document.querySelectorAll('a[download]:not(#config-instructions-modal a)')).toHaveLength(0);
    expect(modals()).toHaveLength(1);
    expect(modals()[0].querySelector('.modal-body p').textContent).toBe('Hong Kong - HK 1 — WireGuard');
    expect(toasts()).toEqual(['info|⬇️ Downloading config...', 'success|✅ Config downloaded!']);
    expect(getState().vpnState).toBe('disconnected');
  });

  it('a sing-box record passes its protocol to the modal', async () => {
    client.getServerConfig.mockResolvedValue({ protocol: 'vless_reality', config: SB_CONFIG });
    await dl.downloadServerConfig(VLESS);
    expect(client.getServerConfig).toHaveBeenCalledWith(6, undefined, 'rule');
    expect(saved[0].download).toBe('talvex-tokyo-jp-2.json');
    expect(modals()[0].textContent).toContain('VLESS + Reality');
    expect(modals()[0].textContent).toContain('sing-box run -c config.json');
  });

  it.each([
    ['no record', null],
    ['no config', { protocol: 'openvpn' }],
    ['an empty config', { protocol: 'openvpn', config: '' }],
  ])('%s: the not-available toast, nothing saved', async (_name, record) => {
    client.getServerConfig.mockResolvedValue(record);
    await dl.downloadServerConfig(VLESS);
    expect(toasts()).toEqual(['info|⬇️ Downloading config...', 'error|Config not available for this server']);
    expect(saved).toEqual([]);
    expect(modals()).toHaveLength(0);
  });

  it('a failed fetch ends in the failure toast and never rejects', async () => {
    client.getServerConfig.mockRejectedValue(new Error('HTTP 403'));
    await expect(dl.downloadServerConfig(VLESS)).resolves.toBeUndefined();
    expect(toasts().at(-1)).toBe('error|Download failed: HTTP 403');
    expect(modals()).toHaveLength(0);
  });
});

describe('instructions modal', () => {
  it('holds one copy, the name as text, and package links under the API origin', () => {
    const hostile = { name: '<img src=x onerror="window.__xss=1">' };
    dl.showConfigInstructions(hostile, 'openvpn');
    dl.showConfigInstructions(hostile, 'openvpn');
    expect(modals()).toHaveLength(1);
    const modal = modals()[0];
    expect(modal.querySelector('img')).toBeNull();
    expect(modal.querySelector('.modal-body p').textContent).toBe('<img src=x onerror="window.__xss=1"> — OpenVPN');
    const origin = new URL(client.getApiBase()).origin;
    const packages = [...modal.querySelectorAll('a[download]')];
    expect(packages.map((a) => [a.textContent, a.getAttribute('href')])).toEqual([
      ['🐧 Linux (.deb)', `${origin}/downloads/Velmora-Pro_1.4.0_amd64.deb`],
      ['🐧 Linux (.rpm)', `${origin}/downloads/Velmora-Pro-1.4.0-1.x86_64.rpm`],
      ['🐧 Linux (.AppImage)', `${origin}/downloads/Velmora-Pro_1.4.0_amd64.AppImage`],
      ['🖥️ Windows (.exe)', `${origin}/downloads/Velmora-Pro_1.4.2_x64-setup.exe`],
      ['🍎 macOS (.dmg)', `${origin}/downloads/Velmora-Pro_1.4.1_x64.dmg`],
    ]);
    for (const a of modal.querySelectorAll('a[target]')) {
      expect(a.getAttribute('target')).toBe('_blank');
      expect(a.getAttribute('rel')).toContain('noopener');
    }
    expect(modal.querySelectorAll('.setting-row')).toHaveLength(4);
    expect(modal.style.display).toBe('flex');
  });

  it('hides on the close button and on the overlay, not on the card', () => {
    dl.showConfigInstructions({ name: 'A' }, 'wireguard');
    const modal = modals()[0];
    modal.querySelector('.modal-card').click();
    expect(modal.style.display).toBe('flex');
    modal.click();
    expect(modal.style.display).toBe('none');
    dl.showConfigInstructions({ name: 'A' }, 'wireguard');
    modals()[0].querySelector('.modal-close').click();
    expect(modals()[0].style.display).toBe('none');
  });
});

import { beforeEach, describe, expect, it } from 'vitest';
import {
  clearSavedState, getState, loadSavedState, resetStateForTests, saveState, setState, subscribeState,
} from '../../src/state/index.js';

beforeEach(() => {
  localStorage.clear();
  resetStateForTests();
});

describe('appState', () => {
  it('starts with the load-time values', () => {
    expect(getState()).toMatchObject({
      token: null, user: null, vpnState: 'disconnected', selectedServer: null, publicIP: '—', connectedAt: null,
      latency: 0, protocol: 'VLESS + REALITY', currentConversationId: null, conversations: [], messages: [],
      traffic: { uploadSpeed: 0, downloadSpeed: 0, totalSent: 0, totalReceived: 0 },
      settings: { protocol: 'vless_reality', vpnMode: 'proxy', routingMode: 'rule', killSwitch: false, autoStart: true, minimizeToTray: true, autoConnect: false },
    });
  });

  it('setState overlays one level deep, builds a new object and calls subscribers in order', () => {
    const before = getState();
    const seen = [];
    subscribeState((s) => seen.push(['a', s.vpnState]));
    const off = subscribeState((s) => seen.push(['b', s.vpnState]));
    setState({ vpnState: 'connecting', settings: { vpnMode: 'tun' } });
    expect(getState()).not.toBe(before);
    expect(getState().settings).toEqual({ vpnMode: 'tun' });
    expect(getState().latency).toBe(0);
    off();
    setState({ vpnState: 'connected' });
    expect(seen).toEqual([['a', 'connecting'], ['b', 'connecting'], ['a', 'connected']]);
  });

  it('getState is the object itself: an in-place change notifies nobody', () => {
    let calls = 0;
    subscribeState(() => calls++);
    getState().publicIP = '1.2.3.4';
    expect(getState().publicIP).toBe('1.2.3.4');
    expect(calls).toBe(0);
  });
});

describe('saved session', () => {
  it('keeps token, user, the server without its configuration, and the settings; nothing else', () => {
    setState({
      token: 'tok', user: { nickname: 'Ann', email: 'a@x', is_admin: false }, vpnState: 'connected', latency: 40,
      selectedServer: { id: 7, name: 'JP - Tokyo', userUUID: 'u', singBoxConfig: '{}', ovpnProfile: 'jp.ovpn' },
    });
    saveState();
    const saved = JSON.parse(localStorage.getItem('talvex_state'));
    expect(Object.keys(saved).sort()).toEqual(['selectedServer', 'settings', 'token', 'user']);
    expect(saved.selectedServer).toEqual({ id: 7, name: 'JP - Tokyo' });
    expect(getState().selectedServer.singBoxConfig).toBe('{}');
    expect(loadSavedState()).toEqual(saved);
  });

  it('loadSavedState answers null for an absent key or text that is not JSON; clear removes it', () => {
    expect(loadSavedState()).toBe(null);
    localStorage.setItem('talvex_state', '{oops');
    expect(loadSavedState()).toBe(null);
    localStorage.setItem('talvex_state', '{"token":"t"}');
    clearSavedState();
    expect(localStorage.getItem('talvex_state')).toBe(null);
  });

  it('a storage failure on save is ignored', () => {
    const orig = Storage.prototype.setItem;
    Storage.prototype.setItem = () => { throw new Error('QuotaExceededError'); };
    try {
      expect(() => saveState()).not.toThrow();
    } finally {
      Storage.prototype.setItem = orig;
    }
  });
});

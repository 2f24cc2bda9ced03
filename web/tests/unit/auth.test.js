// Kept credentials (secret store in the desktop window, memory in a browser)
// and the sign-in answer rules.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { captureConsole, secretsIn } from './console-capture.js';
import { loadMarkup, preloadMarkup } from './markup.js';

vi.mock('../../src/api/index.js', async (orig) => ({
  ...(await orig()),
  login: vi.fn(),
  register: vi.fn(),
}));
vi.mock('../../src/ui/pages.js', async (orig) => ({ ...(await orig()), showApp: vi.fn() }));

const api = await import('../../src/api/index.js');
const auth = await import('../../src/auth/index.js');
const { getState, resetStateForTests } = await import('../../src/state/index.js');
const { resetLanguageForTests } = await import('../../src/i18n/index.js');

const $ = (id) => document.getElementById(id);
const toasts = () => [...document.querySelectorAll('#toast-container .toast')].map((t) => t.textContent);

// A secret store behind the emulated bridge that answers each call after
// `delay` ms, so overlapping calls would finish out of order.
function installSecrets(delays = {}) {
  const store = new Map();
  const calls = [];
  window.webkit = {
    messageHandlers: {
      velmora: {
        postMessage: ({ cmd, args }) => new Promise((resolve) => {
          calls.push(cmd);
          setTimeout(() => {
            if (cmd === 'plugin:secrets|set') store.set(args.key, args.value);
            if (cmd === 'plugin:secrets|delete') store.delete(args.key);
            const value = cmd === 'plugin:secrets|get' ? (store.has(args.key) ? store.get(args.key) : null) : null;
            resolve({ ok: true, value });
          }, delays[cmd] ?? 1);
        }),
      },
    },
  };
  return { store, calls };
}

let consoleLines = [];

const PARTS = ['login-screen', 'toast-container'];
// The parts parsed before the first test, not inside its time.
beforeAll(() => preloadMarkup(...PARTS));
beforeEach(() => {
  loadMarkup(...PARTS);
  localStorage.clear();
  resetStateForTests();
  resetLanguageForTests();
  vi.clearAllMocks();
  consoleLines = captureConsole();
});
afterEach(async () => {
  delete window.webkit;
  await auth.clearCredentials();
  vi.restoreAllMocks();
});

describe('kept credentials', () => {
  it('browser: in memory only, gone after clear', async () => {
    await auth.saveCredentials('u@x', 'pw 1');
    expect(await auth.loadCredentials()).toEqual({ email: 'u@x', password: 'pw 1' });
    expect(JSON.stringify({ ...localStorage })).not.toContain('pw 1');
    await auth.clearCredentials();
    expect(await auth.loadCredentials()).toBeNull();
  });

  it('desktop: one entry in the secret store; a removal right after a save wins', async () => {
    const { store, calls } = installSecrets({ 'plugin:secrets|set': 30, 'plugin:secrets|delete': 1 });
    auth.saveCredentials('u@x', 'pw"<2>');
    auth.clearCredentials();
    expect(await auth.loadCredentials()).toBeNull();
    expect(store.size).toBe(0);
    expect(calls).toEqual(['plugin:secrets|set', 'plugin:secrets|delete', 'plugin:secrets|get']);
    await auth.saveCredentials('a@b', 'x');
    expect([...store.keys()]).toEqual(['account_credentials']);
    expect(await auth.loadCredentials()).toEqual({ email: 'a@b', password: 'x' });
  });

  it('desktop: a failing or unreadable store gives null and never throws', async () => {
    window.webkit = { messageHandlers: { velmora: { postMessage: async () => ({ ok: false, error: 'Command plugin:secrets|get not allowed by ACL' }) } } };
    await expect(auth.saveCredentials('a', 'b')).resolves.toBeUndefined();
    expect(await auth.loadCredentials()).toBeNull();
    window.webkit = { messageHandlers: { velmora: { postMessage: async () => ({ ok: true, value: '{"email":1}' }) } } };
    expect(await auth.loadCredentials()).toBeNull();
  });
});

describe('sign-in answers', () => {
  const fill = (email, pw) => {
    $('login-email').value = email;
    $('login-password').value = pw;
  };

  it('code 0 without an access token is a failure, not a signed-in state', async () => {
    api.login.mockResolvedValue({ code: 0, message: 'success', data: { user: { nickname: 'N' } } });
    fill('u@x', 'pw');
    await auth.handleLogin();
    expect(getState().token).toBeNull();
    expect(api.getAuthToken()).toBeNull();
    expect(localStorage.getItem('talvex_state')).toBeNull();
    expect(toasts()).toEqual(['✕Login failed']);
    expect($('login-btn').disabled).toBe(false);
    expect($('login-btn').textContent).toBe('Sign In');
  });

  const PASSWORD = 'Pw-9f3#kq_console';
  const TOKEN = 'tok-7c1e5a-console';
  const signIns = [
    { name: 'signed in', answer: { code: 0, message: 'success', data: { access_token: TOKEN, user: { nickname: 'N' } } } },
    { name: 'wrong password', answer: { code: 401, message: 'Invalid email or password' } },
    { name: 'backend unreachable', answer: { code: -1, message: 'Failed to fetch' } },
    { name: 'signed in, the secret store failing', desktop: true, answer: { code: 0, message: 'success', data: { access_token: TOKEN, user: {} } } },
  ];
  it.each(signIns)('sign-in ($name) and registration write no password or token to the console', async ({ answer, desktop }) => {
    if (desktop) {
      window.webkit = { messageHandlers: { velmora: { postMessage: async ({ args }) => { throw new Error(`store down ${JSON.stringify(args)}`); } } } };
    }
    api.login.mockResolvedValue(answer);
    fill('u@x', PASSWORD);
    await auth.handleLogin();
    api.register.mockResolvedValue(answer);
    $('reg-nickname').value = 'Ann';
    $('reg-email').value = 'a@b.c';
    $('reg-password').value = PASSWORD;
    $('reg-password2').value = PASSWORD;
    await auth.handleRegister();
    await auth.loadCredentials();
    expect(api.login).toHaveBeenCalledWith('u@x', PASSWORD);
    expect(api.register).toHaveBeenCalled();
    expect(consoleLines.length).toBeGreaterThan(0);  // the sign-in does log its steps
    expect(secretsIn(consoleLines, [PASSWORD, TOKEN])).toEqual([]);
  });

  it('registration: the language and no phone key; a tokenless success shows the failure text', async () => {
    api.register.mockResolvedValue({ code: 0, message: 'ok', data: {} });
    $('reg-nickname').value = ' Ann ';
    $('reg-email').value = ' a@b.c ';
    $('reg-password').value = ' 12345678';
    $('reg-password2').value = ' 12345678';
    await auth.handleRegister();
    expect(api.register).toHaveBeenCalledWith({
      nickname: 'Ann', email: 'a@b.c', password: ' 12345678', language: 'en', phone: undefined,
    });
    expect($('register-error').textContent).toBe('Registration failed');
    expect(getState().token).toBeNull();
  });
});

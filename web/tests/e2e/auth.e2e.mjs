// Sign-in, registration and sign-out in Chromium against the fake backend:
// every check and text, the button and spinner states, what is kept where,
// and that neither password nor token shows up where it must not.
import vi from '../../src/i18n/locales/vi.js';
import { assert, test } from './harness.mjs';

const API = '/api/v1';
const PASSWORD = 'Passw0rd!';

// Console lines of the page, kept for the leak scan.
function recordConsole(page) {
  const lines = [];
  page.on('console', (m) => lines.push(m.text()));
  return lines;
}

async function toastTexts(page) {
  return page.$$eval('#toast-container .toast', (ts) => ts.map((t) => [t.className.replace('toast ', ''), t.textContent]));
}

async function lastToast(page, kind) {
  const t = page.locator(`#toast-container .toast-${kind}`).last();
  await t.waitFor();
  return t.textContent();
}

// Waits for a toast of that kind holding `text`; answers its whole text.
async function toastWith(page, kind, text) {
  const t = page.locator(`#toast-container .toast-${kind}`, { hasText: text }).last();
  await t.waitFor({ timeout: 60000 });
  return t.textContent();
}

async function until(cond, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await cond()) return true;
    await new Promise((r) => setTimeout(r, 50));
  }
  return false;
}

async function storageDump(page) {
  return page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }) + document.cookie);
}

// No base of the failover answers.
async function backendDown(run, down = true) {
  for (const l of ['api', 'base2', 'base3', 'addr']) await run.backend.setMode(l, { mode: down ? 'refuse' : 'up' });
}

const requests = (run, path) => run.backend.requests({ path: `${API}${path}` }).filter((r) => r.method !== 'OPTIONS');

test('sign-in: checks, refusal, spinner, success and sign-out in a browser', async ({ open, run }) => {
  const { page } = await open();
  const lines = recordConsole(page);

  // Blanks only in the e-mail: nothing is sent.
  await page.fill('#login-email', '   ');
  await page.fill('#login-password', 'x');
  await page.click('#login-btn');
  assert.equal(await lastToast(page, 'error'), '✕Please enter email and password');
  assert.equal(requests(run, '/auth/login').length, 0);

  // A password of blanks goes as typed; the backend's refusal text is shown.
  await page.fill('#login-email', ' wrong@test ');
  await page.fill('#login-password', '   ');
  await page.click('#login-btn');
  assert.equal(await toastWith(page, 'error', 'Invalid email or password'), '✕Invalid email or password');
  const [refused] = requests(run, '/auth/login');
  assert.deepEqual(refused.json, { email: 'wrong@test', password: '   ' });
  assert.equal(refused.headers['content-type'], 'application/json');
  assert.equal(refused.headers.authorization, undefined);

  // While the call runs the button shows the spinner and is disabled.
  run.backend.script({ method: 'POST', path: `${API}/auth/login`, delayMs: 800, times: 1,
    body: { code: 0, message: 'success', data: { access_token: 'tok-slow-77', user: { id: 1, nickname: 'Tester', email: 'user@test', is_admin: false } } } });
  await page.fill('#login-email', 'user@test');
  await page.fill('#login-password', PASSWORD);
  await page.click('#login-btn');
  assert.equal(await page.locator('#login-btn .btn-loader').count(), 1);
  assert.equal(await page.locator('#login-btn').isDisabled(), true);
  await page.locator('#app').waitFor({ state: 'visible' });
  assert.equal(await lastToast(page, 'success'), '✓Welcome back, Tester!');
  assert.equal(await page.locator('#login-btn').textContent(), 'Sign In');
  assert.equal(await page.locator('#login-btn').isDisabled(), false);
  assert.equal(await page.locator('#login-screen').isVisible(), false);
  assert.equal(await page.locator('#sidebar-username').textContent(), 'Tester');

  const saved = JSON.parse(await page.evaluate(() => localStorage.getItem('talvex_state')));
  assert.equal(saved.token, 'tok-slow-77');
  assert.equal(saved.user.nickname, 'Tester');
  // Later calls carry the token.
  await until(() => run.backend.requests({ path: `${API}/vpn/servers` }).some((r) => r.method === 'GET'));
  const after = run.backend.requests({ path: `${API}/vpn/servers` }).filter((r) => r.method === 'GET');
  assert.ok(after.length >= 1, 'the server list is loaded after sign-in');
  assert.equal(after[0].headers.authorization, 'Bearer tok-slow-77');

  // The password lives nowhere in browser storage; no console line holds it or the token.
  assert.ok(!(await storageDump(page)).includes(PASSWORD));
  assert.ok(!lines.some((l) => l.includes(PASSWORD) || l.includes('tok-slow-77')), lines.join('\n'));
  assert.ok(lines.some((l) => l.startsWith('[Login] API:') && l.includes('email: user@test')));
  assert.ok(lines.includes('[Login] Response: 0 success'));

  // Sign-out: one click, one toast, back to the login screen, nothing kept.
  await page.evaluate(() => document.querySelector('[data-i18n="settings.logout"]').closest('button').click());
  await page.locator('#login-screen').waitFor({ state: 'visible' });
  const signedOut = (await toastTexts(page)).filter(([, t]) => t === 'ℹSigned out');
  assert.equal(signedOut.length, 1);
  assert.equal(await page.locator('#app').isVisible(), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('talvex_state')), null);
  assert.equal(await page.locator('#sidebar-username').textContent(), '—');
});

test('sign-in: a success without a token is a failure; an unreachable backend says so', async ({ open, run }) => {
  const { page } = await open();
  await page.fill('#login-email', 'notoken@test');
  await page.fill('#login-password', PASSWORD);
  await page.click('#login-btn');
  assert.equal(await toastWith(page, 'error', 'Login failed'), '✕Login failed');
  assert.equal(await page.locator('#app').isVisible(), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('talvex_state')), null);

  await backendDown(run);
  await page.fill('#login-email', 'user@test');
  await page.click('#login-btn');
  assert.equal(await toastWith(page, 'error', 'Cannot connect to server'), '❌ Cannot connect to server');
  assert.equal(await page.locator('#login-btn').textContent(), 'Sign In');
  assert.equal(await page.locator('#login-btn').isDisabled(), false);
  await backendDown(run, false);
});

test('registration: form switch, every check, the language, the phone key, refusal and success', async ({ open, run }) => {
  const { page } = await open({ storage: { talvex_lang: 'vi' } });
  await page.click('#link-to-register');
  assert.equal(await page.locator('#register-form').isVisible(), true);
  assert.equal(await page.locator('#login-form').isVisible(), false);
  const viTitle = await page.locator('#login-screen .subtitle').textContent();
  await page.click('#link-to-login');
  assert.equal(await page.locator('#login-form').isVisible(), true);
  assert.notEqual(await page.locator('#login-screen .subtitle').textContent(), viTitle);
  await page.click('#link-to-register');

  // The handler's own checks (the browser's validation is bypassed by calling it).
  const cases = [
    [{ nickname: '   ', email: 'a@test', password: '12345678', confirm: '12345678' }, 'login.fill_required'],
    [{ nickname: 'Ann', email: 'a@test', password: '1234567', confirm: '1234567' }, 'login.password_min8'],
    [{ nickname: 'Ann', email: 'a@test', password: '12345678', confirm: '12345679' }, 'login.password_mismatch'],
  ];
  for (const [f, key] of cases) {
    await page.evaluate((v) => {
      document.getElementById('reg-nickname').value = v.nickname;
      document.getElementById('reg-email').value = v.email;
      document.getElementById('reg-password').value = v.password;
      document.getElementById('reg-password2').value = v.confirm;
      return window.handleRegister();
    }, f);
    const [shown, visible] = await page.evaluate(() => [document.getElementById('register-error').textContent,
      getComputedStyle(document.getElementById('register-error')).display]);
    const [area, name] = key.split('.');
    assert.equal(shown, vi[area][name]);
    assert.notEqual(visible, 'none');
  }
  assert.equal(requests(run, '/auth/register').length, 0);

  // In English for the exact texts.
  await page.evaluate(() => localStorage.setItem('talvex_lang', 'en'));
  await page.reload();
  await page.click('#link-to-register');
  assert.equal(await page.locator('#login-screen .subtitle').textContent(), 'Create Account');
  await page.evaluate(() => {
    document.getElementById('reg-nickname').value = 'Ann';
    document.getElementById('reg-email').value = 'a@test';
    document.getElementById('reg-password').value = '1234567';
    document.getElementById('reg-password2').value = '1234567';
    return window.handleRegister();
  });
  assert.equal(await page.locator('#register-error').textContent(), 'Password must be at least 8 characters');
  await page.fill('#reg-password', '12345678');
  await page.fill('#reg-password2', '12345670');
  await page.evaluate(() => window.handleRegister());
  assert.equal(await page.locator('#register-error').textContent(), 'Passwords do not match');

  // Refused by the backend: its text unchanged; no phone key without a phone.
  await page.fill('#reg-nickname', ' Ann ');
  await page.fill('#reg-email', 'taken@test');
  await page.fill('#reg-password', 'Longpass1');
  await page.fill('#reg-password2', 'Longpass1');
  await page.click('#register-btn');
  await page.locator('#register-error', { hasText: 'Email already registered' }).waitFor();
  const [taken] = requests(run, '/auth/register');
  assert.deepEqual(taken.json, { nickname: 'Ann', email: 'taken@test', password: 'Longpass1', language: 'en' });
  assert.equal(await page.locator('#register-btn').textContent(), 'Register');
  assert.equal(await page.locator('#register-btn').isDisabled(), false);

  // Success with a phone.
  await page.fill('#reg-email', 'new@test');
  await page.fill('#reg-phone', ' +84 912 345 678 ');
  await page.click('#register-btn');
  await page.locator('#app').waitFor({ state: 'visible' });
  assert.equal(await lastToast(page, 'success'), '✅ Registration successful!');
  const ok = requests(run, '/auth/register').at(-1);
  assert.deepEqual(ok.json, { nickname: 'Ann', email: 'new@test', password: 'Longpass1', language: 'en', phone: '+84 912 345 678' });
  assert.equal(await page.locator('#register-error').isVisible(), false);
  assert.ok(!(await storageDump(page)).includes('Longpass1'));
});

test('registration in Vietnamese sends "vi"; an unreachable backend shows the network text', async ({ open, run }) => {
  const { page } = await open({ storage: { talvex_lang: 'vi' } });
  await page.click('#link-to-register');
  await page.fill('#reg-nickname', 'Mai');
  await page.fill('#reg-email', 'mai@test');
  await page.fill('#reg-password', 'Longpass1');
  await page.fill('#reg-password2', 'Longpass1');
  await page.click('#register-btn');
  await page.locator('#app').waitFor({ state: 'visible' });
  assert.equal(requests(run, '/auth/register')[0].json.language, 'vi');

  const second = await open({ storage: { talvex_lang: 'en' } });
  await backendDown(run);
  const p = second.page;
  await p.click('#link-to-register');
  await p.fill('#reg-nickname', 'Mai');
  await p.fill('#reg-email', 'mai2@test');
  await p.fill('#reg-password', 'Longpass1');
  await p.fill('#reg-password2', 'Longpass1');
  await p.click('#register-btn');
  await p.locator('#register-error', { hasText: 'Network error — server unreachable' }).waitFor({ timeout: 60000 });
  assert.equal(await p.locator('#register-btn').isDisabled(), false);
  await backendDown(run, false);
});

test('emulated desktop: credentials go to the secret store at sign-in and are removed at sign-out', async ({ open, run }) => {
  const r = await open({ desktop: true });
  const { page } = r;
  const lines = recordConsole(page);
  await page.fill('#login-email', 'user@test');
  await page.fill('#login-password', PASSWORD);
  await page.click('#login-btn');
  await page.locator('#app').waitFor({ state: 'visible' });
  await page.waitForFunction(() => window.__fakeNative.calls.some((c) => c.cmd === 'plugin:secrets|set'));
  const set = (await r.nativeCalls()).find((c) => c.cmd === 'plugin:secrets|set');
  assert.equal(set.args.key, 'account_credentials');
  assert.deepEqual(JSON.parse(set.args.value), { email: 'user@test', password: PASSWORD });
  // The kept record is what loadCredentials hands the OpenVPN login.
  await page.evaluate((v) => window.__fakeNative.answer('plugin:secrets|get', { value: v }), set.args.value);
  assert.ok(!(await storageDump(page)).includes(PASSWORD));
  // Every backend call went through the native side.
  const http = (await r.nativeCalls()).filter((c) => c.cmd === 'native_http_request');
  assert.ok(http.some((c) => c.args.input.url.endsWith(`${API}/auth/login`)));
  assert.equal(requests(run, '/auth/login')[0].headers.origin, undefined);

  await page.evaluate(() => document.querySelector('[data-i18n="settings.logout"]').closest('button').click());
  await page.waitForFunction(() => window.__fakeNative.calls.some((c) => c.cmd === 'plugin:secrets|delete'));
  const del = (await r.nativeCalls()).filter((c) => c.cmd === 'plugin:secrets|delete');
  assert.deepEqual(del.map((c) => c.args), [{ key: 'account_credentials' }]);
  assert.ok(!lines.some((l) => l.includes(PASSWORD) || l.includes('tok-1')), lines.join('\n'));
});

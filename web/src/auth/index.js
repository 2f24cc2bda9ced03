// Sign-in, registration and sign-out: the login screen's two forms, the
// sign-out button and the globals the document calls by name.
import { getApiBase, setAuthToken, login, register } from '../api/index.js';
import { clearSavedState, getState, saveState, setState } from '../state/index.js';
import { endAccount, onAccountEnd } from '../state/boundary.js';
import { once } from '../ui/inflight.js';
import { getLanguage, translateOr } from '../i18n/index.js';
import {
  POINT, addHook, byId, on, onKeyedButton, publishGlobals, resetUserLabels, runHooksInTurn, showApp, toast,
} from '../ui/index.js';
import { clearCredentials, loadCredentials, saveCredentials } from './credentials.js';

export { clearCredentials, loadCredentials, saveCredentials };

const value = (id) => {
  const el = byId(id);
  return el && typeof el.value === 'string' ? el.value : '';
};

function showSpinner(btn) {
  if (!btn) return;
  const spinner = document.createElement('span');
  spinner.className = 'btn-loader';
  btn.replaceChildren(spinner);
  btn.disabled = true;
}

function restoreButton(btn, key, fallback) {
  if (!btn) return;
  btn.textContent = translateOr(key, fallback);
  btn.disabled = false;
}

// A sign-in answer counts only with an access token in it.
function signedIn(res) {
  const data = res && res.code === 0 ? res.data : null;
  if (!data || typeof data !== 'object') return null;
  if (typeof data.access_token !== 'string' || data.access_token === '') return null;
  return data;
}

function enterApp(data, email, password) {
  // A sign-in over a held account replaces it: that account ends here.
  if (getState().token) endAccount();
  // The typed password leaves the form as soon as it has done its job.
  const typed = byId('login-password');
  if (typed) typed.value = '';
  for (const id of ['reg-password', 'reg-password2']) {
    const el = byId(id);
    if (el) el.value = '';
  }
  setAuthToken(data.access_token);
  setState({ token: data.access_token, user: data.user ?? null });
  saveCredentials(email, password);
  saveState();
  showApp();
}

export function toggleAuthForm(mode) {
  const loginForm = byId('login-form');
  const registerForm = byId('register-form');
  const subtitle = document.querySelector('#login-screen .subtitle');
  const reg = mode === 'register';
  if (loginForm) loginForm.style.display = reg ? 'none' : '';
  if (registerForm) registerForm.style.display = reg ? '' : 'none';
  if (subtitle) {
    const key = reg ? 'login.register_title' : 'login.subtitle';
    // The key travels with the element, so a change of language keeps it.
    subtitle.setAttribute('data-i18n', key);
    subtitle.textContent = reg ? translateOr(key, 'Create Account') : translateOr(key, 'Secure · Fast · AI Powered');
  }
}

export async function handleLogin() {
  const email = value('login-email').trim();
  const password = value('login-password');
  if (!email || !password) {
    toast(translateOr('login.fill_required', 'Please enter email and password'), 'error');
    return;
  }
  const btn = byId('login-btn');
  showSpinner(btn);
  try {
    console.log('[Login] API:', getApiBase(), 'email:', email);
    const res = await login(email, password);
    console.log('[Login] Response:', res?.code, res?.message);
    const data = signedIn(res);
    if (data) {
      enterApp(data, email, password);
      const nickname = data.user && data.user.nickname !== undefined ? data.user.nickname : '';
      toast(`${translateOr('login.welcome_back', 'Welcome back')}, ${nickname}!`, 'success');
    } else if (res?.code === -1) {
      toast(`❌ ${translateOr('settings.api_unreachable', 'Cannot connect to server')}`, 'error');
    } else if (res?.code === 0) {
      // "success" without a token is no sign-in; its message is no reason to show.
      toast(translateOr('login.failed', 'Login failed'), 'error');
    } else {
      toast(res?.message || translateOr('login.failed', 'Login failed'), 'error');
    }
  } finally {
    restoreButton(btn, 'login.btn', 'Sign In');
  }
}

function showRegisterError(text) {
  const el = byId('register-error');
  if (!el) return;
  el.textContent = text;
  el.style.display = 'block';
}

export async function handleRegister() {
  const nickname = value('reg-nickname').trim();
  const email = value('reg-email').trim();
  const password = value('reg-password');
  const confirm = value('reg-password2');
  const phone = value('reg-phone').trim();
  if (!nickname || !email || !password) {
    showRegisterError(translateOr('login.fill_required', 'Please enter email and password'));
    return;
  }
  if (Array.from(password).length < 8) {
    showRegisterError(translateOr('login.password_min8', 'Password must be at least 8 characters'));
    return;
  }
  if (password !== confirm) {
    showRegisterError(translateOr('login.password_mismatch', 'Passwords do not match'));
    return;
  }
  const btn = byId('register-btn');
  showSpinner(btn);
  const errorEl = byId('register-error');
  if (errorEl) errorEl.style.display = 'none';
  try {
    const res = await register({ nickname, email, password, language: getLanguage() || 'en', phone: phone || undefined });
    const data = signedIn(res);
    if (data) {
      enterApp(data, email, password);
      toast(`✅ ${translateOr('login.register_success', 'Registration successful!')}`, 'success');
    } else {
      const failed = translateOr('login.register_failed', 'Registration failed');
      showRegisterError(res?.code === 0 ? failed : (res?.message || failed));
    }
  } finally {
    restoreButton(btn, 'login.reg_btn', 'Register');
  }
}

// Sign-out is the account boundary. What must end while the account still
// holds (a connection still up goes down, as Disconnect does) runs first, at
// the sign-out hook; then every area drops what belongs to the account.
export async function handleLogout() {
  await once('auth:logout', async () => {
    await runHooksInTurn(POINT.signOut);
    setAuthToken(null);
    setState({ token: null, user: null, vpnState: 'disconnected', connectedAt: null });
    endAccount();
    clearSavedState();
    clearCredentials();
    resetUserLabels();
    const app = byId('app');
    if (app) app.style.display = 'none';
    const screen = byId('login-screen');
    if (screen) screen.style.display = 'flex';
    toast(translateOr('settings.logged_out', 'Signed out'), 'info');
  });
}

// The login screen keeps nothing typed by the account that signs out.
function clearAuthForms() {
  for (const id of ['login-email', 'login-password', 'reg-nickname', 'reg-email', 'reg-password', 'reg-password2', 'reg-phone']) {
    const el = byId(id);
    if (el) el.value = '';
  }
  const error = byId('register-error');
  if (error) {
    error.textContent = '';
    error.style.display = 'none';
  }
}

function wireControls() {
  on('login-form', 'submit', (e) => { e.preventDefault(); handleLogin(e); });
  on('register-form', 'submit', (e) => { e.preventDefault(); handleRegister(e); });
  on('link-to-register', 'click', (e) => { e.preventDefault(); toggleAuthForm('register'); });
  on('link-to-login', 'click', (e) => { e.preventDefault(); toggleAuthForm('login'); });
  onKeyedButton('settings.logout', 'click', () => handleLogout());
}

export function startAuth() {
  onAccountEnd('auth', clearAuthForms);
  publishGlobals('auth', { handleLogin, handleRegister, toggleAuthForm, handleLogout });
  addHook(POINT.wire, wireControls);
}

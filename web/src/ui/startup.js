// Start-up sequence once the document is parsed, and the control wiring that
// belongs to the shell. Other areas join through hooks (see web/README.md).
import {
  clearSavedState, getState, loadSavedState, setState, stripConfigFields, subscribeState,
} from '../state/index.js';
import { applyTranslations, initLanguage, subscribeLanguage } from '../i18n/index.js';
import { byId } from './dom.js';
import { ORDER, POINT, addHook, runHooks } from './hooks.js';
import { dropFlights } from './inflight.js';
import { navItemFor, openLogs, resetUserLabels, showApp, showFreshPage, switchPage } from './pages.js';
import { callGlobal, publishGlobals, publishPlaceholders } from './globals.js';
import { installGlobalCalls } from './actions.js';
import { toast } from './toast.js';
import { onAccountEnd } from '../state/boundary.js';
import { initTheme } from './theme.js';
import { initTitleBar, renderTitleBarStatus } from './titlebar.js';
import { initVisibility, redrawEvery, resetVisibility } from './visibility.js';
import { driveRestingMotion } from './motion.js';

// The shell's run: whether the start-up sequence ran, the sink that hands the
// restored token to the backend client (set by the API area), and the stops
// of what the start-up sequence left running.
const shell = { started: false, tokenSink: () => {}, stops: [] };

export function setRestoredTokenSink(fn) {
  shell.tokenSink = typeof fn === 'function' ? fn : () => {};
}

export function cleanCachedConfigurations() {
  try {
    const raw = localStorage.getItem('talvex_servers_cache');
    if (raw !== null) {
      const list = JSON.parse(raw);
      if (!Array.isArray(list)) throw new Error('cache is not a list');
      localStorage.setItem('talvex_servers_cache', JSON.stringify(list.map(stripConfigFields)));
    }
    const saved = localStorage.getItem('talvex_state');
    if (saved !== null) {
      const session = JSON.parse(saved);
      if (session && typeof session === 'object' && session.selectedServer) {
        session.selectedServer = stripConfigFields(session.selectedServer);
        localStorage.setItem('talvex_state', JSON.stringify(session));
      }
    }
  } catch {
    // unreadable cache: left as it is, start-up goes on
  }
}

export function restoreSession() {
  const saved = loadSavedState();
  if (saved && saved.token && saved.user && !String(saved.token).startsWith('demo_')) {
    const cur = getState();
    setState({
      token: saved.token,
      user: saved.user,
      selectedServer: saved.selectedServer || cur.selectedServer,
      settings: { ...cur.settings, ...(saved.settings && typeof saved.settings === 'object' ? saved.settings : {}) },
    });
    shell.tokenSink(saved.token);
    showApp();
    return true;
  }
  clearSavedState();
  resetUserLabels();
  return false;
}

function on(id, type, fn) {
  const el = byId(id);
  if (el) el.addEventListener(type, fn);
}

// The controls whose handlers are published globals of other areas are wired
// here by name; a global not yet published is skipped.
export function wireControls() {
  on('login-form', 'submit', (e) => { e.preventDefault(); callGlobal('handleLogin', e); });
  on('register-form', 'submit', (e) => { e.preventDefault(); callGlobal('handleRegister', e); });
  on('link-to-register', 'click', (e) => { e.preventDefault(); callGlobal('toggleAuthForm', 'register'); });
  on('link-to-login', 'click', (e) => { e.preventDefault(); callGlobal('toggleAuthForm', 'login'); });
  for (const item of document.querySelectorAll('.nav-item[data-page]')) {
    item.addEventListener('click', () => switchPage(item.dataset.page, item));
  }
  on('vpn-orb', 'click', () => callGlobal('toggleVPN'));
  on('vpn-connect-btn', 'click', () => callGlobal('toggleVPN'));
  on('btn-advanced-toggle', 'click', () => {
    const panel = byId('advanced-collapse-panel');
    const btn = byId('btn-advanced-toggle');
    if (!panel) return;
    const open = panel.classList.toggle('expanded');
    btn?.classList.toggle('active', open);
  });
  on('server-search', 'input', (e) => callGlobal('searchServers', e.target.value));
  document.querySelector('[data-i18n="servers.ping_all"]')?.closest('button')
    ?.addEventListener('click', () => callGlobal('pingAllServers'));
  document.querySelector('.btn-new-chat')?.addEventListener('click', () => callGlobal('newConversation'));
  on('btn-send', 'click', () => callGlobal('sendMessage'));
  on('chat-input', 'keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      callGlobal('sendMessage');
    }
  });
  on('chat-input', 'input', (e) => {
    const box = e.target;
    box.style.height = 'auto';
    box.style.height = `${Math.min(box.scrollHeight, 120)}px`;
  });
  on('btn-support-send', 'click', () => callGlobal('sendClientSupport'));
  on('btn-support-attach', 'click', () => byId('support-file-input')?.click());
  on('support-file-input', 'change', (e) => {
    const file = e.target.files?.[0];
    const preview = byId('support-attachment-preview');
    if (file) {
      const name = byId('support-attachment-name');
      if (name) name.textContent = file.name;
      if (preview) preview.style.display = 'block';
    } else if (preview) {
      preview.style.display = 'none';
    }
  });
  on('btn-support-remove-attach', 'click', () => {
    const input = byId('support-file-input');
    if (input) input.value = '';
    const preview = byId('support-attachment-preview');
    if (preview) preview.style.display = 'none';
  });
  on('btn-admin-support-send', 'click', () => callGlobal('sendAdminSupportReply'));
  document.querySelector('[data-i18n="settings.logout"]')?.closest('button')
    ?.addEventListener('click', () => callGlobal('handleLogout'));
  document.querySelector('[data-i18n="settings.open_logs"]')?.closest('button')
    ?.addEventListener('click', () => openLogs());
  document.querySelector('.vpn-server-select')
    ?.addEventListener('click', () => switchPage('servers', navItemFor('servers')));
  document.querySelector('.sidebar-user')
    ?.addEventListener('click', () => switchPage('settings', navItemFor('settings')));
  const modal = byId('mp-payment-modal');
  modal?.addEventListener('click', (e) => { if (e.target === modal) callGlobal('closePaymentModal'); });
  document.querySelector('.mp-payment-close')?.addEventListener('click', () => callGlobal('closePaymentModal'));
  on('mp-yearly-toggle', 'change', () => callGlobal('toggleBillingCycle'));
  on('setting-row-version', 'click', () => callGlobal('checkForUpdates', true));
  // Areas wire the rest of their controls here.
  runHooks(POINT.wire);
}

function onLanguageChange(code) {
  applyTranslations();
  runHooks(POINT.language, code);
}

// The shell's own share, before any area starts: its globals, the delegated
// calls of static markup, the title bar's redraw on a change of language and
// its resets at the account boundary.
export function startShell() {
  publishGlobals('shell', { switchPage, openLogs, toast });
  // The tray evaluates these two; the connection area publishes the real ones.
  publishPlaceholders(['toggleVPN', 'disconnectVPN']);
  installGlobalCalls();
  addHook(POINT.language, () => renderTitleBarStatus(), ORDER.titlebar);
  onAccountEnd('pages', showFreshPage);
  onAccountEnd('flights', dropFlights);
}

export function onPageReady() {
  if (shell.started) return;
  shell.started = true;
  const { stops } = shell;
  cleanCachedConfigurations();
  initLanguage();
  runHooks(POINT.languageSelect);
  initTheme();
  runHooks(POINT.themeSelect);
  wireControls();
  stops.push(subscribeLanguage(onLanguageChange));
  restoreSession();
  runHooks(POINT.restored, getState());
  initTitleBar();
  stops.push(subscribeState(renderTitleBarStatus));
  initVisibility();
  stops.push(resetVisibility);
  // The clock only redraws: it sleeps while the window is hidden or minimised.
  stops.push(redrawEvery(() => runHooks(POINT.clock), 1000));
  stops.push(driveRestingMotion());
  const update = setTimeout(() => callGlobal('checkForUpdates', false), 4000);
  stops.push(() => clearTimeout(update));
}

// Back to the moment before the start-up sequence: what it left running
// stops and it can run again. The restored-token sink stays with its area.
export function resetShell() {
  for (const stop of shell.stops.splice(0).reverse()) stop();
  shell.started = false;
}


// Start-up sequence once the document is parsed, and the control wiring that
// belongs to the shell. Other areas join through hooks (see web/README.md).
import {
  clearSavedState, getState, loadSavedState, setState, stripConfigFields, subscribeState,
} from '../state/index.js';
import { applyTranslations, initLanguage, subscribeLanguage } from '../i18n/index.js';
import { byId, on, onKeyedButton } from './dom.js';
import { ORDER, POINT, addHook, runHooks } from './hooks.js';
import { dropFlights } from './inflight.js';
import { navItemFor, openLogs, resetUserLabels, showApp, showFreshPage, switchPage } from './pages.js';
import { publishGlobals, publishPlaceholders } from './globals.js';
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

// The shell's own controls: page navigation, the advanced panel, the log
// folder, the server selector and the user block. Every other control is
// wired by its own area, from the wire hook.
export function wireControls() {
  for (const item of document.querySelectorAll('.nav-item[data-page]')) {
    item.addEventListener('click', () => switchPage(item.dataset.page, item));
  }
  on('btn-advanced-toggle', 'click', () => {
    const panel = byId('advanced-collapse-panel');
    const btn = byId('btn-advanced-toggle');
    if (!panel) return;
    const open = panel.classList.toggle('expanded');
    btn?.classList.toggle('active', open);
  });
  onKeyedButton('settings.open_logs', 'click', () => openLogs());
  document.querySelector('.vpn-server-select')
    ?.addEventListener('click', () => switchPage('servers', navItemFor('servers')));
  document.querySelector('.sidebar-user')
    ?.addEventListener('click', () => switchPage('settings', navItemFor('settings')));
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
  const later = setTimeout(() => runHooks(POINT.later), 4000);
  stops.push(() => clearTimeout(later));
}

// Back to the moment before the start-up sequence: what it left running
// stops and it can run again. The restored-token sink stays with its area.
export function resetShell() {
  for (const stop of shell.stops.splice(0).reverse()) stop();
  shell.started = false;
}


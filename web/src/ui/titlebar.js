// The custom title bar: window operations on the desktop, hidden in a browser,
// and the connection status pill.
import { getState } from '../state/index.js';
import { translate } from '../i18n/index.js';
import { isDesktop, loadWindowModule } from '../native/index.js';
import { byId } from './dom.js';
import { toast } from './toast.js';

const STATUS_KEYS = {
  disconnected: 'titlebar.disconnected',
  connecting: 'titlebar.connecting',
  connected: 'titlebar.connected',
  disconnecting: 'titlebar.disconnecting',
};

export function renderTitleBarStatus() {
  const pill = byId('titlebar-status');
  const text = byId('titlebar-status-text');
  if (!pill || !text) return;
  const s = getState();
  const state = s.vpnState;
  const cls = state === 'connected' || state === 'connecting' ? state : 'disconnected';
  let line;
  if (state === 'connected') {
    const name = s.selectedServer?.name;
    const short = typeof name === 'string' ? name.split(' - ')[0] : '';
    line = `${translate('titlebar.connected')} · ${short}`;
  } else if (STATUS_KEYS[state]) {
    line = translate(STATUS_KEYS[state]);
  } else {
    line = translate('titlebar.disconnected');
  }
  // Every state change (each poll's figures too) comes here: what did not
  // change is not written again, which would lay it out and repaint it.
  if (pill.className !== `titlebar-status ${cls}`) pill.className = `titlebar-status ${cls}`;
  if (text.textContent !== line) text.textContent = line;
}

// The current window's operations, loaded on first use.
const titleBar = {
  winPromise: null,
};
function currentWindow() {
  if (!titleBar.winPromise) {
    titleBar.winPromise = loadWindowModule().then((m) => m.getCurrentWindow()).catch((e) => {
      titleBar.winPromise = null;
      throw e;
    });
  }
  return titleBar.winPromise;
}

const ignore = () => {};

async function toggleMaximize() {
  const win = await currentWindow();
  if (await win.isMaximized()) await win.unmaximize();
  else await win.maximize();
}

const excluded = (target) => !!(target instanceof Element && target.closest('#titlebar-controls, button'));

export function initTitleBar() {
  const bar = byId('app-titlebar');
  if (!isDesktop()) {
    if (bar) bar.style.display = 'none';
    // Nothing is drawn under a hidden title bar (modals start at the top).
    document.documentElement.style.setProperty('--titlebar-height', '0px');
    const app = byId('app');
    if (app) {
      app.style.marginTop = '0';
      app.style.height = '100vh';
    }
    const login = byId('login-screen');
    if (login) login.style.marginTop = '0';
    return;
  }
  if (bar) {
    bar.addEventListener('mousedown', (e) => {
      if (excluded(e.target)) return;
      e.preventDefault();
      currentWindow().then((w) => w.startDragging()).catch(ignore);
    });
    bar.addEventListener('dblclick', (e) => {
      if (excluded(e.target)) return;
      toggleMaximize().catch(ignore);
    });
  }
  const button = (id, fn) => {
    const el = byId(id);
    if (!el) return;
    el.addEventListener('click', (e) => {
      e.stopPropagation();
      fn();
    });
  };
  button('btn-minimize', () => currentWindow().then((w) => w.minimize()).catch(ignore));
  button('btn-maximize', () => toggleMaximize().catch(ignore));
  button('btn-close', () => currentWindow().then((w) => w.hide()).catch(() => {
    toast(translate('toast.browser_close'), 'info');
  }));
}

// Application frame: showing it after sign-in, user labels, page switching
// and the log folder.
import { getState } from '../state/index.js';
import { translate } from '../i18n/index.js';
import { isDesktop, openLogsDir } from '../native/index.js';
import { byId, setText } from './dom.js';
import { firstChar } from './format.js';
import { POINT, isHookPoint, runHooks } from './hooks.js';
import { toast } from './toast.js';

export function resetUserLabels() {
  setText('sidebar-avatar', '👤');
  setText('settings-avatar', '👤');
  for (const id of ['sidebar-username', 'sidebar-plan', 'settings-name', 'settings-email', 'settings-plan']) {
    setText(id, '—');
  }
}

function renderUserLabels(user) {
  const nickname = user && typeof user.nickname === 'string' ? user.nickname : '';
  if (!nickname) {
    resetUserLabels();
    return;
  }
  const initial = firstChar(nickname).toUpperCase();
  setText('sidebar-avatar', initial);
  setText('settings-avatar', initial);
  setText('sidebar-username', nickname);
  setText('settings-name', nickname);
  setText('settings-email', user.email ? String(user.email) : '—');
  setText('sidebar-plan', '—');
  setText('settings-plan', '—');
}

// Hooks: the loads of showApp (subscription, servers, conversations: not
// awaited), then the payment-method availability.
export function showApp() {
  const login = byId('login-screen');
  if (login) login.style.display = 'none';
  const app = byId('app');
  if (app) app.style.display = 'flex';
  const s = getState();
  renderUserLabels(s.user);
  runHooks(POINT.showAppLoad, s);
  const routing = byId('setting-routing-mode');
  if (routing) routing.value = s.settings?.routingMode || 'rule';
  const admin = byId('nav-admin');
  if (admin) admin.style.display = s.user?.is_admin === true ? '' : 'none';
  const shown = document.querySelector('.page.active');
  if (s.user?.is_admin !== true && shown && isAdminPage(shown.id.replace(/^page-/, ''))) showFreshPage();
  runHooks(POINT.showAppAfter, s);
}

// Loads per page come from registerPageLoader(name, fn); each is started and
// not awaited.
export function switchPage(name, navItem) {
  // The console's pages exist for administrators only.
  if (isAdminPage(name) && getState().user?.is_admin !== true) {
    showFreshPage();
    return;
  }
  const page = byId(`page-${name}`);
  const changed = !page?.classList.contains('active');
  for (const el of document.querySelectorAll('.page')) el.classList.remove('active');
  for (const el of document.querySelectorAll('.nav-item')) el.classList.remove('active');
  if (page) page.classList.add('active');
  if (changed) startAtTop();
  if (navItem && navItem.classList) navItem.classList.add('active');
  // A name without a page has no loads either.
  if (isHookPoint(`page:${name}`)) runHooks(`page:${name}`, name);
}

// The pages share one scroller: another page starts at its top, not at the
// offset the last one was left at.
function startAtTop() {
  const scroller = document.querySelector('.main-content');
  if (scroller) scroller.scrollTop = 0;
}

const isAdminPage = (name) => name === 'admin' || String(name).startsWith('admin-');

// The page a fresh start opens on, shown without loading anything.
export function showFreshPage() {
  startAtTop();
  for (const el of document.querySelectorAll('.page')) el.classList.toggle('active', el.id === 'page-dashboard');
  for (const el of document.querySelectorAll('.nav-item')) el.classList.toggle('active', el.dataset.page === 'dashboard');
  const admin = byId('nav-admin');
  if (admin) admin.style.display = 'none';
}


export function navItemFor(page) {
  return [...document.querySelectorAll('.nav-item[data-page]')].find((el) => el.dataset.page === page) || null;
}

export async function openLogs() {
  if (!isDesktop()) {
    toast(translate('toast.logs_dir'), 'info');
    return;
  }
  try {
    await openLogsDir();
  } catch (e) {
    if (typeof e === 'string') toast(`Failed to open logs: ${e}`, 'error');
    else toast(`Native interface unavailable: ${e?.message ?? e}`, 'error');
  }
}

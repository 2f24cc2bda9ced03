// Administration lists: users (search, pages, edit overlay, actions), servers,
// subscriptions and live sessions. Row buttons carry their entry's values in
// data attributes and reach the published functions through one listener.
import {
  cancelAdminSubscription, createAdminServer, createAdminUser, deleteAdminServer, deleteAdminUser, getAdminServers,
  getAdminSessions, getAdminSubscriptions, getAdminUsers, resetAdminUserPassword, setAdminServerStatus,
  toggleAdminUserAdmin, toggleAdminUserStatus, updateAdminUser,
} from '../api/admin.js';
import { translate } from '../i18n/index.js';
import { registerActions } from '../ui/actions.js';
import { byId } from '../ui/dom.js';
import { formatDuration } from '../ui/format.js';
import { toast } from '../ui/toast.js';
import { loadAdminDashboard } from './dashboard.js';
import { el, emptyState, fill, overlay } from './dom.js';
import {
  editArgs, editChanges, listOf, localDate, pagination, parseProtocols, sessionRow, subscriptionRow, upperInitial,
  userIsActive, userListFrom, userPlan,
} from './model.js';
import { planName } from './plan.js';
import { accountGuard } from '../state/boundary.js';
import { once } from '../ui/inflight.js';

// The users list's page and search, and the search's pause timer.
const listsState = {
  adminUserPage: 1,
  adminUserSearch: '',
  searchTimer: null,
};

const later = (fn) => { fn().catch((e) => console.error('[Admin]', e)); };

// What each list shows, kept so a change of language redraws it unasked.
const drawn = new Map();
function show(listId, render) {
  drawn.set(listId, render);
  render();
}

export function redrawLists() {
  for (const [listId, render] of drawn) if (byId(listId)) render();
}

function loading(listId) {
  show(listId, () => fill(listId, emptyState('⏳', translate('admin.loading'))));
}

function failed(listId, e) {
  show(listId, () => fill(listId, emptyState('❌', e instanceof Error ? e.message : String(e))));
}

function badge(text, kind, style) {
  return el('span', { className: `admin-badge ${kind}`, style, text });
}

function actionBtn(emoji, title, action, data, danger) {
  return el('button', {
    className: `admin-action-btn${danger ? ' danger' : ''}`, attrs: { type: 'button' }, title, text: emoji,
    data: { action: `admin:${action}`, ...data },
  });
}

function row(avatar, name, meta, badges, actions) {
  return el('div', { className: 'admin-item' }, [
    el('div', { className: 'admin-item-avatar', text: avatar }),
    el('div', { className: 'admin-item-info' }, [
      el('div', { className: 'admin-item-name', text: name }),
      el('div', { className: 'admin-item-meta', text: meta }),
      el('div', { className: 'admin-item-badges' }, badges),
    ]),
    actions && actions.length ? el('div', { className: 'admin-item-actions' }, actions) : null,
  ]);
}

// --- users ---

function userRow(u) {
  const active = userIsActive(u);
  const badges = [];
  if (u.is_admin) badges.push(badge('⭐ Admin', 'admin'));
  badges.push(active ? badge('✅ Active', 'active') : badge('🚫 Inactive', 'inactive'));
  badges.push(badge(planName(userPlan(u)), 'plan'));
  if (u.language) badges.push(badge(`🌐 ${String(u.language).toUpperCase()}`, '', 'color: #818cf8; background: rgba(99,102,241,0.15)'));
  if (u.country) badges.push(badge(`📍 ${u.country}`, '', 'color: #4ade80; background: rgba(34,197,94,0.15)'));
  const [id, nickname, email, phone, language, country] = editArgs(u);
  const actions = [
    actionBtn('✏️', 'Edit User', 'editUser', { id, nickname, email, phone, language, country }),
    actionBtn(active ? '🚫' : '✅', 'Toggle Status', 'toggleStatus', { id }),
    actionBtn(u.is_admin ? '👤' : '⭐', 'Toggle Admin', 'toggleAdmin', { id }),
    actionBtn('🔑', 'Reset Password', 'resetPwd', { id }),
    actionBtn('🗑️', 'Delete', 'deleteUser', { id, label: nickname || email }, true),
  ];
  const meta = `${email} · Joined ${localDate(u.created_at)}`;
  return row(upperInitial(u.nickname, u.email), u.nickname || 'unnamed', meta, badges, actions);
}

function renderPagination(total) {
  const box = byId('admin-user-pagination');
  if (!box) return;
  const { buttons, info } = pagination(total, listsState.adminUserPage);
  fill(box, ...buttons.map((b) => el('button', {
    className: `admin-page-btn${b.active ? ' active' : ''}`, attrs: { type: 'button' }, text: b.page,
    data: { action: 'admin:goPage', page: b.page },
  })), el('span', { className: 'admin-page-info', text: info }));
}

export async function loadAdminUsers() {
  const list = 'admin-user-list';
  loading(list);
  try {
    const sameAccount = accountGuard();
    const answer = await getAdminUsers(listsState.adminUserPage, listsState.adminUserSearch);
    if (!sameAccount()) return;
    const { users, total } = userListFrom(answer);
    if (!users.length) {
      show(list, () => {
        fill(list, emptyState('👤', translate('admin.no_users')));
        fill('admin-user-pagination');
      });
      return;
    }
    show(list, () => {
      fill(list, ...users.map(userRow));
      renderPagination(total);
    });
  } catch (e) {
    failed(list, e);
  }
}

export function adminGoPage(page) {
  listsState.adminUserPage = Number(page) || 1;
  later(loadAdminUsers);
}

function onSearchInput(e) {
  clearTimeout(listsState.searchTimer);
  const field = e.target;
  listsState.searchTimer = setTimeout(() => {
    listsState.adminUserSearch = field.value;
    listsState.adminUserPage = 1;
    later(loadAdminUsers);
  }, 300);
}

// Success: the toast and the reloads (not awaited). Failure: the error toast.
// An answer that lands after sign-out is no one's to judge.
function judged(res, success, reloads = [], sameAccount = () => true) {
  if (!sameAccount()) return false;
  if (res && res.code === 0) {
    toast(success, 'success');
    for (const r of reloads) later(r);
    return true;
  }
  toast(`❌ ${res?.message || 'Request failed'}`, 'error');
  return false;
}

const dashboard = () => loadAdminDashboard();

// One request per row button (or the same call by name) at a time; the
// button is inert meanwhile.
function rowAction(key, control, fn) {
  return once(`admin:${key}`, fn, [control]);
}

export function adminToggleStatus(id, control) {
  return rowAction(`toggleStatus:${id}`, control, async () => {
    const sameAccount = accountGuard();
    judged(await toggleAdminUserStatus(id), `✅ ${translate('toast.status_updated')}`, [loadAdminUsers, dashboard], sameAccount);
  });
}

export function adminToggleAdmin(id, control) {
  return rowAction(`toggleAdmin:${id}`, control, async () => {
    const sameAccount = accountGuard();
    judged(await toggleAdminUserAdmin(id), `✅ ${translate('toast.admin_role_updated')}`, [loadAdminUsers], sameAccount);
  });
}

export function adminResetPwd(id, control) {
  return rowAction(`resetPwd:${id}`, control, async () => {
    const pwd = window.prompt('New password (min 6 chars):');
    if (!pwd || pwd.length < 6) return;
    const sameAccount = accountGuard();
    judged(await resetAdminUserPassword(id, pwd), `✅ ${translate('toast.password_reset')}`, [], sameAccount);
  });
}

export function adminDeleteUser(id, label, control) {
  return rowAction(`deleteUser:${id}`, control, async () => {
    if (!window.confirm(`Delete user "${label}"? This cannot be undone.`)) return;
    const sameAccount = accountGuard();
    judged(await deleteAdminUser(id), `✅ ${translate('toast.user_deleted')}`, [loadAdminUsers, dashboard], sameAccount);
  });
}

export async function addAdminUser() {
  const nickname = window.prompt('Nickname:');
  if (!nickname) return;
  const email = window.prompt('Email:');
  if (!email) return;
  const password = window.prompt('Password (min 6 chars):');
  if (!password) return;
  if (password.length < 6) {
    toast(translate('admin.password_too_short'), 'error');
    return;
  }
  const sameAccount = accountGuard();
  judged(await createAdminUser(nickname, email, password), translate('admin.user_created'), [loadAdminUsers, dashboard], sameAccount);
}

const LANGUAGES = [['vi', '🇻🇳 Tiếng Việt'], ['en', '🇬🇧 English'], ['zh', '🇨🇳 中文']];
const FIELD = 'width: 100%; box-sizing: border-box; padding: 8px 10px; background: #0f172a; border: 1px solid rgba(255,255,255,0.12); border-radius: 8px; font-size: 13px; color: #f1f5f9';

function labelled(label, field) {
  return el('div', { style: 'flex: 1; margin-bottom: 10px' }, [
    el('div', { style: 'font-size: 11px; color: #94a3b8; margin-bottom: 4px', text: label }), field,
  ]);
}

function input(id, type, value, extra = {}) {
  const f = el('input', { style: FIELD, attrs: { id, type, ...extra } });
  f.value = value;
  return f;
}

export function adminEditUser(id, nickname, email, phone, language, country) {
  const original = {
    nickname: nickname ?? '', email: email ?? '', phone: phone ?? '', language: language ?? '', country: country ?? '',
  };
  const select = el('select', { style: FIELD, attrs: { id: 'admin-edit-language' } });
  const options = LANGUAGES.some(([code]) => code === original.language) ? LANGUAGES
    // A language the select does not offer stays as it is unless another is picked.
    : [...LANGUAGES, [original.language, original.language]];
  for (const [code, label] of options) {
    const o = el('option', { text: label, attrs: { value: code } });
    if (code === original.language) o.selected = true;
    select.append(o);
  }
  const cancel = el('button', {
    attrs: { id: 'admin-edit-cancel', type: 'button' }, text: 'Cancel',
    style: 'padding: 8px 16px; border-radius: 8px; border: 1px solid rgba(255,255,255,0.12); background: transparent; color: #94a3b8',
  });
  const save = el('button', {
    attrs: { id: 'admin-edit-save', type: 'button' }, text: 'Save',
    style: 'padding: 8px 16px; border-radius: 8px; border: none; color: #fff; background: linear-gradient(135deg, #7c3aed, #a855f7)',
  });
  const card = el('div', {
    className: 'admin-edit-card',
    style: 'background: #1e293b; border: 1px solid rgba(255,255,255,0.1); border-radius: 16px; padding: 24px; width: 90%; max-width: 440px; max-height: 80vh; overflow-y: auto',
  }, [
    el('div', { style: 'font-size: 16px; font-weight: 700; margin-bottom: 14px', text: '✏️ Edit User' }),
    labelled('Nickname', input('admin-edit-nickname', 'text', original.nickname)),
    labelled('Email', input('admin-edit-email', 'email', original.email)),
    el('div', { style: 'display: flex; gap: 10px' }, [
      labelled('Phone', input('admin-edit-phone', 'text', original.phone, { placeholder: '+84...' })),
      labelled('Country', input('admin-edit-country', 'text', original.country, { placeholder: 'VN, US, CN...', maxlength: 5 })),
    ]),
    labelled('Language', select),
    el('div', { style: 'display: flex; justify-content: flex-end; gap: 8px; margin-top: 6px' }, [cancel, save]),
  ]);
  const box = overlay('admin-edit-overlay', card);
  cancel.addEventListener('click', () => box.remove());
  // One update per overlay at a time: Save is inert while it is on its way.
  save.addEventListener('click', () => later(() => once(`admin:editUser:${id}`, () => saveEdit(), [save])));
  const saveEdit = async () => {
    const value = (sel) => card.querySelector(sel).value;
    const changes = editChanges(original, {
      nickname: value('#admin-edit-nickname'), email: value('#admin-edit-email'), phone: value('#admin-edit-phone'),
      language: select.value, country: value('#admin-edit-country'),
    });
    if (!Object.keys(changes).length) {
      toast(translate('toast.no_changes'), 'info');
      box.remove();
      return;
    }
    const sameAccount = accountGuard();
    if (judged(await updateAdminUser(id, changes), `✅ ${translate('toast.user_updated')}`, [loadAdminUsers], sameAccount)) box.remove();
  };
  return box;
}

// --- servers ---

function serverRow(s) {
  const online = s.status === 'online';
  const protocols = Array.isArray(s.protocols) ? s.protocols.join(', ') : '';
  const meta = `${s.ip_address ?? ''} · ${s.country ?? ''} ${s.city ?? ''}`;
  return row(s.flag || '🌐', s.name ?? '', meta, [
    online ? badge('🟢 Online', 'online') : badge('🔴 Offline', 'offline'),
    badge(protocols, 'plan'),
  ], [
    actionBtn(online ? '🔴' : '🟢', 'Toggle Status', 'toggleServer', { id: s.id, status: online ? 'offline' : 'online' }),
    actionBtn('🗑️', 'Delete', 'deleteServer', { id: s.id, name: s.name }, true),
  ]);
}

export async function loadAdminServers() {
  const list = 'admin-server-list';
  loading(list);
  try {
    const sameAccount = accountGuard();
    const answer = await getAdminServers();
    if (!sameAccount()) return;
    const servers = listOf(answer, 'servers');
    if (!servers.length) {
      show(list, () => fill(list, emptyState('🖥️', translate('admin.no_servers'))));
      return;
    }
    show(list, () => fill(list, ...servers.map(serverRow)));
  } catch (e) {
    failed(list, e);
  }
}

export function adminToggleServer(id, status, control) {
  return rowAction(`toggleServer:${id}`, control, async () => {
    const sameAccount = accountGuard();
    judged(await setAdminServerStatus(id, status), `✅ ${translate('toast.server_status_updated')}`, [loadAdminServers, dashboard], sameAccount);
  });
}

export function adminDeleteServer(id, name, control) {
  return rowAction(`deleteServer:${id}`, control, async () => {
    if (!window.confirm(`Delete server "${name}"?`)) return;
    const sameAccount = accountGuard();
    judged(await deleteAdminServer(id), `✅ ${translate('toast.server_deleted')}`, [loadAdminServers, dashboard], sameAccount);
  });
}

export async function addAdminServer() {
  const name = window.prompt('Server name (e.g. Vietnam HCM):');
  if (!name) return;
  const ip = window.prompt('IP address:');
  if (!ip) return;
  const country = window.prompt('Country code (e.g. VN):') || 'US';
  const city = window.prompt('City:') || '';
  const protocols = parseProtocols(window.prompt('Protocols (comma separated, e.g. vless_reality,wireguard,hysteria2):'));
  const sameAccount = accountGuard();
  const res = await createAdminServer({ name, ip_address: ip, country, city, protocols });
  judged(res, translate('admin.server_created'), [loadAdminServers], sameAccount);
}

// --- subscriptions and sessions ---

export async function loadAdminSubscriptions() {
  const list = 'admin-sub-list';
  loading(list);
  try {
    const sameAccount = accountGuard();
    const answer = await getAdminSubscriptions();
    if (!sameAccount()) return;
    const subs = listOf(answer, 'subscriptions');
    if (!subs.length) {
      show(list, () => fill(list, emptyState('⭐', 'No subscriptions')));
      return;
    }
    show(list, () => fill(list, ...subs.map((s) => {
      const r = subscriptionRow(s, planName);
      return row(r.avatar, r.name, r.meta, [badge(r.badge.text, r.badge.kind)],
        r.cancellable ? [actionBtn('🚫', 'Cancel', 'cancelSub', { id: s.id }, true)] : []);
    })));
  } catch (e) {
    failed(list, e);
  }
}

export function adminCancelSub(id, control) {
  return rowAction(`cancelSub:${id}`, control, async () => {
    if (!window.confirm('Cancel this subscription?')) return;
    const sameAccount = accountGuard();
    judged(await cancelAdminSubscription(id), `✅ ${translate('toast.sub_cancelled')}`, [loadAdminSubscriptions, dashboard], sameAccount);
  });
}

export async function loadAdminSessions() {
  const list = 'admin-session-list';
  loading(list);
  try {
    const sameAccount = accountGuard();
    const answer = await getAdminSessions();
    if (!sameAccount()) return;
    const sessions = listOf(answer, 'sessions');
    if (!sessions.length) {
      show(list, () => fill(list, emptyState('🔗', 'No active sessions')));
      return;
    }
    const now = Date.now();
    show(list, () => fill(list, ...sessions.map((s) => {
      const r = sessionRow(s, now, formatDuration);
      return row(r.avatar, r.name, r.meta, [badge('🟢 Connected', 'online'), badge(r.clientIp, 'plan')]);
    })));
  } catch (e) {
    failed(list, e);
  }
}

// --- wiring ---

// Search field and the two add buttons: wired once, at the first dashboard load.
export function wireListControls() {
  byId('admin-user-search')?.addEventListener('input', onSearchInput);
  const add = (id, fn) => {
    const btn = byId(id);
    btn?.addEventListener('click', () => later(() => once(`admin:${id}`, fn, [btn])));
  };
  add('btn-admin-add-user', addAdminUser);
  add('btn-admin-add-server', addAdminServer);
}

export function registerListActions() {
  const d = (b) => b.dataset;
  registerActions('admin', {
    'admin:editUser': (b) => adminEditUser(d(b).id, d(b).nickname, d(b).email, d(b).phone, d(b).language, d(b).country),
    'admin:toggleStatus': (b) => later(() => adminToggleStatus(d(b).id, b)),
    'admin:toggleAdmin': (b) => later(() => adminToggleAdmin(d(b).id, b)),
    'admin:resetPwd': (b) => later(() => adminResetPwd(d(b).id, b)),
    'admin:deleteUser': (b) => later(() => adminDeleteUser(d(b).id, d(b).label, b)),
    'admin:goPage': (b) => adminGoPage(d(b).page),
    'admin:toggleServer': (b) => later(() => adminToggleServer(d(b).id, d(b).status, b)),
    'admin:deleteServer': (b) => later(() => adminDeleteServer(d(b).id, d(b).name, b)),
    'admin:cancelSub': (b) => later(() => adminCancelSub(d(b).id, b)),
  });
}

// Nothing an administrator saw stays for the next sign-in: lists, paging,
// the search text and an open edit overlay go.
export function clearLists() {
  drawn.clear();
  listsState.adminUserPage = 1;
  listsState.adminUserSearch = '';
  clearTimeout(listsState.searchTimer);
  const search = byId('admin-user-search');
  if (search) search.value = '';
  for (const id of ['admin-user-list', 'admin-user-pagination', 'admin-server-list', 'admin-sub-list', 'admin-session-list']) {
    byId(id)?.replaceChildren();
  }
  for (const box of document.querySelectorAll('.admin-edit-overlay')) box.remove();
}

export function listStateForTests() {
  return { page: listsState.adminUserPage, search: listsState.adminUserSearch };
}


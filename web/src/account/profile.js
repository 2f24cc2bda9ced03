// The account card's profile editor: nickname, e-mail and password change.
import { updateProfile } from '../api/index.js';
import { translate } from '../i18n/index.js';
import { getState, saveState, setState } from '../state/index.js';
import { byId, setText } from '../ui/dom.js';
import { firstChar } from '../ui/format.js';
import { toast } from '../ui/toast.js';
import { once } from '../ui/inflight.js';
import { accountGuard } from '../state/boundary.js';

const SAVE_LABEL = '💾 Save';

// The change to send, or the key of the toast that stops the save.
export function profileChange({ nickname, email, currentPassword, newPassword }) {
  const change = {};
  const nick = String(nickname ?? '').trim();
  const mail = String(email ?? '').trim();
  if (nick) change.nickname = nick;
  if (mail) change.email = mail;
  const cur = String(currentPassword ?? '');
  const next = String(newPassword ?? '');
  if (next) {
    if (!cur) return { error: 'toast.enter_current_pwd' };
    // Counted in characters, not UTF-16 units.
    if (Array.from(next).length < 8) return { error: 'toast.new_pwd_min8' };
    change.current_password = cur;
    change.new_password = next;
  }
  if (Object.keys(change).length === 0) return { error: 'toast.no_changes', kind: 'info' };
  return { change };
}

const inputValue = (id) => byId(id)?.value ?? '';

export function toggleEditProfile() {
  const editor = byId('settings-edit-profile');
  if (!editor) return;
  if (getComputedStyle(editor).display !== 'none') {
    editor.style.display = 'none';
    return;
  }
  const user = getState().user || {};
  const fill = (id, v) => {
    const el = byId(id);
    if (el) el.value = v;
  };
  fill('edit-nickname', user.nickname ? String(user.nickname) : '');
  fill('edit-email', user.email ? String(user.email) : '');
  fill('edit-current-pw', '');
  fill('edit-new-pw', '');
  editor.style.display = 'block';
}

function showSavedUser(change) {
  const user = getState().user || {};
  const name = change.nickname || (user.nickname ? String(user.nickname) : '');
  const email = change.email || (user.email ? String(user.email) : '');
  const avatar = name ? firstChar(name).toUpperCase() : '👤';
  setText('settings-name', name);
  setText('settings-email', email);
  setText('settings-avatar', avatar);
  setText('sidebar-username', name);
  setText('sidebar-avatar', avatar);
}

export function saveProfile() {
  const btn = byId('btn-save-profile');
  return once('account:save-profile', () => sendProfile(btn), [btn]);
}

async function sendProfile(btn) {
  const result = profileChange({
    nickname: inputValue('edit-nickname'),
    email: inputValue('edit-email'),
    currentPassword: inputValue('edit-current-pw'),
    newPassword: inputValue('edit-new-pw'),
  });
  if (result.error) {
    toast(translate(result.error), result.kind || 'error');
    return;
  }
  const { change } = result;
  if (btn) btn.textContent = '⏳ Saving...';
  const sameAccount = accountGuard();
  try {
    const res = await updateProfile(change);
    // Signed out meanwhile: the change belongs to an account no longer shown.
    if (!sameAccount()) return;
    if (res && res.code === 0) {
      toast(`✅ ${translate('toast.profile_updated')}`, 'success');
      const user = { ...(getState().user || {}) };
      if (change.nickname) user.nickname = change.nickname;
      if (change.email) user.email = change.email;
      setState({ user });
      saveState();
      showSavedUser(change);
      toggleEditProfile();
    } else {
      toast(res?.message || 'Update failed', 'error');
    }
  } catch {
    if (sameAccount()) toast(translate('toast.network_error'), 'error');
  } finally {
    if (btn && sameAccount()) btn.textContent = SAVE_LABEL;
  }
}

// The editor closes with every typed value (the passwords above all).
export function closeEditor() {
  for (const id of ['edit-nickname', 'edit-email', 'edit-current-pw', 'edit-new-pw']) {
    const el = byId(id);
    if (el) el.value = '';
  }
  const editor = byId('settings-edit-profile');
  if (editor) editor.style.display = 'none';
  const btn = byId('btn-save-profile');
  if (btn) btn.textContent = SAVE_LABEL;
}


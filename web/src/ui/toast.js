// 3 s notifications stacked at the bottom right; the message is plain text.
const ICONS = { success: '✓', error: '✕', info: 'ℹ' };

export function toast(message, kind = 'info') {
  const container = document.getElementById('toast-container');
  if (!container) return;
  const k = ICONS[kind] ? kind : 'info';
  const el = document.createElement('div');
  el.className = `toast toast-${k}`;
  const icon = document.createElement('span');
  icon.className = 'toast-icon';
  icon.textContent = ICONS[k];
  const text = document.createElement('span');
  text.className = 'toast-message';
  text.textContent = String(message ?? '');
  el.append(icon, text);
  container.appendChild(el);
  setTimeout(() => {
    el.style.transition = 'all 0.3s ease';
    el.style.opacity = '0';
    el.style.transform = 'translateX(30px)';
    setTimeout(() => el.remove(), 300);
  }, 3000);
}

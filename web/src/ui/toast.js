// 3 s notifications stacked at the bottom corner on the reading side's end
// (right, or left in right-to-left languages); the message is plain text.
// A toast equal to one still on screen (same kind, same text) is not shown
// twice: the one on screen stays 3 s longer instead.
const ICONS = { success: '✓', error: '✕', info: 'ℹ' };
// A message that opens with a mark of its own ("✓ Connected", "⚠️ …") shows
// that one alone: the kind's icon beside it would double it.
const OWN_MARK = /^\s*[\p{Extended_Pictographic}\p{So}]/u;
const SHOWN_MS = 3000;
const FADE_MS = 300;

const onScreen = new Map(); // "kind\ntext" -> {el, timer}

function scheduleFade(key, entry) {
  clearTimeout(entry.timer);
  entry.timer = setTimeout(() => {
    onScreen.delete(key);
    const { el } = entry;
    el.style.transition = 'all 0.3s ease';
    el.style.opacity = '0';
    el.style.transform = 'translateX(var(--toast-shift, 30px))';
    setTimeout(() => el.remove(), FADE_MS);
  }, SHOWN_MS);
}

export function toast(message, kind = 'info') {
  const container = document.getElementById('toast-container');
  if (!container) return;
  const k = ICONS[kind] ? kind : 'info';
  const textValue = String(message ?? '');
  const key = `${k}\n${textValue}`;
  const same = onScreen.get(key);
  if (same && same.el.isConnected && same.el.parentNode === container) {
    scheduleFade(key, same);
    return;
  }
  const el = document.createElement('div');
  el.className = `toast toast-${k}`;
  const text = document.createElement('span');
  text.className = 'toast-message';
  // Each message keeps its own direction: a latin text in an Arabic page
  // reads left to right, and the other way round.
  text.dir = 'auto';
  text.textContent = textValue;
  if (!OWN_MARK.test(textValue)) {
    const icon = document.createElement('span');
    icon.className = 'toast-icon';
    icon.textContent = ICONS[k];
    el.append(icon);
  }
  el.append(text);
  container.appendChild(el);
  const entry = { el, timer: 0 };
  onScreen.set(key, entry);
  scheduleFade(key, entry);
}

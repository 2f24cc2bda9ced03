// Element building for the console: every text goes in as text, never markup.
export function el(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  const { className, style, text, title, data, attrs } = props;
  if (className) node.className = className;
  if (style) node.style.cssText = style;
  if (text !== undefined && text !== null) node.textContent = String(text);
  if (title) node.title = title;
  if (data) for (const [k, v] of Object.entries(data)) node.dataset[k] = v === undefined || v === null ? '' : String(v);
  if (attrs) for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  for (const c of children) if (c) node.append(c);
  return node;
}

// The console's placeholder and empty-state block.
export function emptyState(icon, message, padding) {
  return el('div', { className: 'admin-empty', style: padding ? `padding: ${padding}px` : '' }, [
    el('div', { className: 'admin-empty-icon', text: icon }),
    el('div', { text: message }),
  ]);
}

export function fill(target, ...nodes) {
  const node = typeof target === 'string' ? document.getElementById(target) : target;
  if (node) node.replaceChildren(...nodes);
  return node;
}

// A card centred over the whole window; a click on the backdrop removes it.
export function overlay(className, card) {
  const box = el('div', {
    className,
    style: 'position: fixed; inset: 0; background: rgba(0,0,0,0.7); backdrop-filter: blur(4px); z-index: 10000; display: flex; align-items: center; justify-content: center',
  }, [card]);
  box.addEventListener('click', (e) => { if (e.target === box) box.remove(); });
  document.body.appendChild(box);
  return box;
}

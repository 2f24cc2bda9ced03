// Small DOM helpers: a missing element makes the step a no-op.
export const byId = (id) => document.getElementById(id);

export function setText(id, text) {
  const el = byId(id);
  if (el) el.textContent = text;
  return el;
}

export function setDisplay(id, value) {
  const el = byId(id);
  if (el) el.style.display = value;
  return el;
}

// A listener on the element of that id, when the document has it.
export function on(id, type, fn) {
  const el = byId(id);
  if (el) el.addEventListener(type, fn);
  return el;
}

// A listener on the button that holds the element of that translation key.
export function onKeyedButton(key, type, fn) {
  const btn = document.querySelector(`[data-i18n="${key}"]`)?.closest('button');
  btn?.addEventListener(type, fn);
  return btn;
}

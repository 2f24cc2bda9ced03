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

// Delegated event handling: markup names its action in data attributes and
// each area installs one document listener per event type for its actions.
// click: data-action="name"; other events: data-action-<type>="name"
// (data-action-change, data-action-input, data-action-submit, data-action-keydown).
const areas = new Map();

const attrFor = (type) => (type === 'click' ? 'data-action' : `data-action-${type}`);

export function registerActions(area, handlers, { events = ['click'] } = {}) {
  const entry = areas.get(area) || { handlers: {}, events: new Set() };
  Object.assign(entry.handlers, handlers);
  areas.set(area, entry);
  for (const type of events) {
    if (entry.events.has(type)) continue;
    entry.events.add(type);
    const attr = attrFor(type);
    document.addEventListener(type, (event) => {
      const target = event.target instanceof Element ? event.target : event.target?.parentElement;
      const el = target?.closest(`[${attr}]`);
      if (!el) return;
      const fn = entry.handlers[el.getAttribute(attr)];
      if (typeof fn === 'function') fn(el, event);
    });
  }
}

export function registeredActions(area) {
  return Object.keys(areas.get(area)?.handlers || {});
}

// Static markup that calls a published global: data-call="name" (click,
// optional data-arg passed as text) and data-call-change="name" (change, the
// element passed). One document listener each.
// Whether the two listeners are installed.
const calls = {
  callsInstalled: false,
};
export function installGlobalCalls() {
  if (calls.callsInstalled) return;
  calls.callsInstalled = true;
  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : event.target?.parentElement;
    const el = target?.closest('[data-call]');
    if (!el) return;
    const fn = window[el.getAttribute('data-call')];
    if (typeof fn !== 'function') return;
    if (el.hasAttribute('data-arg')) fn(el.getAttribute('data-arg'));
    else fn();
  });
  document.addEventListener('change', (event) => {
    const el = event.target instanceof Element ? event.target.closest('[data-call-change]') : null;
    if (!el) return;
    const fn = window[el.getAttribute('data-call-change')];
    if (typeof fn === 'function') fn(el);
  });
}

// The Servers page's list. Every text of an entry goes in as text, never as
// markup; the container's content is replaced in one step.
import { translate } from '../i18n/index.js';
import { byId } from '../ui/dom.js';
import { hintTarget, latencyColor, layoutServers, loadColor, sameId } from './model.js';

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = String(text ?? '');
  return e;
}

function stat(label, value, color) {
  const box = el('div', 'server-card-stat');
  box.append(el('span', 'server-card-stat-label', label));
  const v = el('span', 'server-card-stat-value', value);
  v.style.color = color;
  box.append(v);
  return box;
}

function bestBadge() {
  const b = el('span', 'server-card-badge', '⚡ Best');
  Object.assign(b.style, {
    color: '#fff',
    fontSize: '0.65rem',
    fontWeight: '600',
    background: 'linear-gradient(135deg, #10b981, #3b82f6)',
    padding: '1px 6px',
    borderRadius: '8px',
  });
  return b;
}

// What one card shows; two cards showing the same view need no change.
function cardView(entry, selectedId, best) {
  const latency = entry.latency_ms;
  const load = typeof entry.load_percent === 'number' ? entry.load_percent : 0;
  return {
    selected: sameId(entry.id, selectedId),
    best,
    flag: String(entry.flag ?? ''),
    name: String(entry.name ?? ''),
    city: String(entry.city ?? ''),
    latencyLabel: translate('servers.latency'),
    latency: typeof latency === 'number' && latency > 0 ? `${latency} ms` : '—',
    latencyColor: latencyColor(latency),
    loadLabel: translate('servers.load'),
    load: `${load}%`,
    loadColor: loadColor(load),
  };
}

function buildCard(id, view) {
  const c = el('div', 'server-card');
  c.setAttribute('data-server-id', id);
  const top = el('div', 'server-card-top');
  const flag = el('span', 'server-card-flag');
  const info = el('div', 'server-card-info');
  const name = el('div', 'server-card-name');
  const nameText = document.createTextNode('');
  name.append(nameText);
  const city = el('div', 'server-card-city');
  info.append(name, city);
  top.append(flag, info);

  const latency = stat('', '', '');
  const load = stat('', '', '');
  const stats = el('div', 'server-card-stats');
  stats.append(latency, load);
  const bar = el('div', 'server-card-load');
  const fill = el('div', 'server-card-load-fill');
  bar.append(fill);
  c.append(top, stats, bar);
  const parts = {
    el: c, flag, name, nameText, badge: null, city, fill,
    latencyLabel: latency.firstChild, latencyValue: latency.lastChild,
    loadLabel: load.firstChild, loadValue: load.lastChild,
    view: {},
  };
  patchCard(parts, view);
  return parts;
}

// Writes only what differs from what the card shows now.
function patchCard(card, view) {
  const was = card.view;
  if (was.selected !== view.selected) card.el.classList.toggle('selected', view.selected);
  if (was.flag !== view.flag) card.flag.textContent = view.flag;
  if (was.name !== view.name) card.nameText.data = view.name;
  if (was.best !== view.best) {
    if (view.best) card.name.append(card.badge || (card.badge = bestBadge()));
    else card.badge?.remove();
  }
  if (was.city !== view.city) card.city.textContent = view.city;
  if (was.latencyLabel !== view.latencyLabel) card.latencyLabel.textContent = view.latencyLabel;
  if (was.latency !== view.latency) card.latencyValue.textContent = view.latency;
  if (was.latencyColor !== view.latencyColor) card.latencyValue.style.color = view.latencyColor;
  if (was.loadLabel !== view.loadLabel) card.loadLabel.textContent = view.loadLabel;
  if (was.load !== view.load) {
    card.loadValue.textContent = view.load;
    card.fill.style.width = view.load;
  }
  if (was.loadColor !== view.loadColor) {
    card.loadValue.style.color = view.loadColor;
    card.fill.style.background = view.loadColor;
  }
  card.view = view;
}

// What a container shows, kept so that the next rendering changes only what
// differs: the same groups, order and hint leave the structure alone and patch
// the cards (a ping, a selection); another structure reuses the cards by id
// (a search, a mode switch); the same everything changes nothing at all.
const rendered = new WeakMap();

function structureOf(groups, hint, empty) {
  return JSON.stringify([groups.map((g) => [g.header, g.members.map((m) => m.id)]), hint, empty]);
}

export function renderServerListInto(container, entries, mode, selectedId) {
  const { groups: laid, hidden } = layoutServers(entries, mode);
  const groups = laid.map((g) => ({
    header: `${g.title} — ${g.members.length} ${translate('servers.count')}`,
    members: g.members.map((m, i) => ({ id: String(m.id ?? ''), view: cardView(m, selectedId, i === 0) })),
  }));
  let hint = null;
  if (hidden > 0) {
    const target = hintTarget(mode);
    hint = [translate('servers.more_in_mode', { count: hidden, mode: translate(target.nameKey) }), target.mode];
  }
  const empty = entries.length === 0 ? translate('admin.no_servers') : null;
  const structure = structureOf(groups, hint, empty);

  const before = rendered.get(container);
  // Someone else wrote into the container: nothing of it can be reused.
  const intact = before && container.firstChild === before.first && container.lastChild === before.last;
  if (intact && before.structure === structure) {
    let i = 0;
    for (const g of groups) for (const m of g.members) patchCard(before.order[i++], m.view);
    return;
  }

  const old = intact ? before.cards : new Map();
  const cards = new Map();
  const order = [];
  const frag = document.createDocumentFragment();
  for (const g of groups) {
    const group = el('div', 'server-country-group');
    group.append(el('div', 'server-country-header', g.header));
    const grid = el('div', 'server-grid');
    for (const m of g.members) {
      let c = old.get(m.id);
      if (c && !cards.has(m.id)) patchCard(c, m.view);
      else c = buildCard(m.id, m.view);
      cards.set(m.id, c);
      order.push(c);
      grid.append(c.el);
    }
    group.append(grid);
    frag.append(group);
  }
  if (empty !== null) frag.append(el('div', 'server-list-empty', empty));
  if (hint) {
    const h = el('div', 'mode-switch-hint', hint[0]);
    h.setAttribute('data-switch-mode', hint[1]);
    Object.assign(h.style, {
      textAlign: 'center', padding: '12px', opacity: '0.5', fontSize: '0.85rem', cursor: 'pointer',
    });
    frag.append(h);
  }
  container.replaceChildren(frag);
  rendered.set(container, { structure, cards, order, first: container.firstChild, last: container.lastChild });
}

export function renderServerList(entries, mode, selectedId) {
  const container = byId('server-list-content');
  if (!container) return;
  renderServerListInto(container, entries, mode, selectedId);
}

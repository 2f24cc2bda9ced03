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
    marginLeft: '6px',
  });
  return b;
}

function card(entry, selectedId, best) {
  const c = el('div', sameId(entry.id, selectedId) ? 'server-card selected' : 'server-card');
  c.setAttribute('data-server-id', String(entry.id ?? ''));

  const top = el('div', 'server-card-top');
  top.append(el('span', 'server-card-flag', entry.flag));
  const info = el('div', 'server-card-info');
  const name = el('div', 'server-card-name', entry.name);
  if (best) name.append(bestBadge());
  info.append(name, el('div', 'server-card-city', entry.city));
  top.append(info);

  const latency = entry.latency_ms;
  const load = typeof entry.load_percent === 'number' ? entry.load_percent : 0;
  const stats = el('div', 'server-card-stats');
  stats.append(
    stat(translate('servers.latency'), typeof latency === 'number' && latency > 0 ? `${latency} ms` : '—',
      latencyColor(latency)),
    stat(translate('servers.load'), `${load}%`, loadColor(load)),
  );

  const bar = el('div', 'server-card-load');
  const fill = el('div', 'server-card-load-fill');
  fill.style.width = `${load}%`;
  fill.style.background = loadColor(load);
  bar.append(fill);

  c.append(top, stats, bar);
  return c;
}

export function renderServerListInto(container, entries, mode, selectedId) {
  const { groups, hidden } = layoutServers(entries, mode);
  const frag = document.createDocumentFragment();
  for (const g of groups) {
    const group = el('div', 'server-country-group');
    group.append(el('div', 'server-country-header',
      `${g.title} — ${g.members.length} ${translate('servers.count')}`));
    const grid = el('div', 'server-grid');
    g.members.forEach((m, i) => grid.append(card(m, selectedId, i === 0)));
    group.append(grid);
    frag.append(group);
  }
  if (entries.length === 0) {
    frag.append(el('div', 'server-list-empty', translate('admin.no_servers')));
  }
  if (hidden > 0) {
    const target = hintTarget(mode);
    const hint = el('div', 'mode-switch-hint',
      translate('servers.more_in_mode', { count: hidden, mode: translate(target.nameKey) }));
    hint.setAttribute('data-switch-mode', target.mode);
    Object.assign(hint.style, {
      textAlign: 'center', padding: '12px', opacity: '0.5', fontSize: '0.85rem', cursor: 'pointer',
    });
    frag.append(hint);
  }
  container.replaceChildren(frag);
}

export function renderServerList(entries, mode, selectedId) {
  const container = byId('server-list-content');
  if (!container) return;
  renderServerListInto(container, entries, mode, selectedId);
}

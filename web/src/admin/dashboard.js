// Administration dashboard: statistic cards, server load, charts, e-mail
// providers, token usage, quick actions and the system health check.
import {
  adminHealth, adminTelegramInfo, getAdminAnalytics, getAdminServers, getAdminStats, getEmailProviders,
} from '../api/admin.js';
import { checkPublicIp } from '../native/index.js';
import { translate } from '../i18n/index.js';
import { byId, setText } from '../ui/dom.js';
import { navItemFor, switchPage } from '../ui/pages.js';
import { toast } from '../ui/toast.js';
import { drawBarChart } from './chart.js';
import { el, emptyState, fill, overlay } from './dom.js';
import {
  GREEN, GREY, apiHealthRow, databaseRow, emailHealthRow, healthSummary, isList, num, providerTotals,
  providerUsage, publicIpRow, revenuePoints, serverLoadRows, statFigures, telegramRow, userPoints, vpnServersRow,
} from './model.js';
import { clearPendingPayments, loadPendingPayments } from './payments.js';
import { accountGuard } from '../state/boundary.js';

// Whether the dashboard's controls are wired, and the list pages' wiring.
const dashState = {
  adminControlsWired: false,
  listControls: () => {},
};

// The list pages hand over their controls' wiring (search, add buttons).
export function setListControls(fn) {
  dashState.listControls = fn;
}

const navAdmin = () => byId('nav-admin');

export async function loadAdminDashboard() {
  const sameAccount = accountGuard();
  const stats = await getAdminStats();
  if (!sameAccount()) return;
  if (stats !== undefined) {
    const f = statFigures(stats);
    setText('admin-stat-users', f.users);
    setText('admin-stat-servers', f.servers);
    setText('admin-stat-sessions', f.sessions);
    setText('admin-stat-subs', f.subs);
    setText('admin-stat-revenue', f.revenue);
    setText('admin-stat-tokens', f.tokens);
    const bar = byId('admin-token-bar');
    if (bar) bar.style.width = `${f.tokenWidth}%`;
    setText('admin-token-used', f.tokenUsed);
    setText('admin-token-total', f.tokenTotal);
  }
  for (const load of [loadServerLoad, loadPendingPayments, loadAdminCharts, loadEmailProviders]) {
    load().catch((e) => console.error('[Admin]', e));
  }
  if (!dashState.adminControlsWired) {
    dashState.adminControlsWired = true;
    wireAdminControls();
    wireQuickActions();
  }
}

export async function loadServerLoad() {
  const box = byId('admin-server-load');
  if (!box) return;
  const sameAccount = accountGuard();
  try {
    const answer = await getAdminServers();
    if (!sameAccount()) return;
    const rows = serverLoadRows(answer);
    if (!rows.length) {
      fill(box, emptyState('🖥️', 'Chưa có máy chủ', 10));
      return;
    }
    fill(box, ...rows.map((r) => el('div', { className: 'admin-load-item' }, [
      el('span', { className: 'admin-load-flag', text: r.flag }),
      el('span', { className: 'admin-load-name', text: r.name }),
      el('div', { className: 'admin-load-bar-wrap' }, [el('div', { className: 'admin-load-bar', style: `width: ${num(r.load)}%` })]),
      el('span', { className: 'admin-load-pct', text: `${r.load}%` }),
    ])));
  } catch (e) {
    console.error('[Admin] Server load error:', e);
    fill(box, emptyState('❌', 'Lỗi tải'));
  }
}

export async function loadAdminCharts() {
  const sameAccount = accountGuard();
  try {
    const data = await getAdminAnalytics();
    if (data === undefined || !sameAccount()) return;
    drawBarChart('admin-revenue-chart', revenuePoints(data.daily_revenue), '#22c55e', (max) => `$${Math.round(max)}`);
    drawBarChart('admin-users-chart', userPoints(data.daily_users), '#a855f7');
  } catch (e) {
    console.error('[Admin] Analytics chart error:', e);
  }
}

function providerRow(p) {
  const { usage, color } = providerUsage(p);
  const on = !!p.enabled;
  return el('div', { className: 'admin-email-row', style: 'display: flex; align-items: center; gap: 10px; padding: 8px 0; border-bottom: 1px solid rgba(255,255,255,0.06)' }, [
    el('span', { style: 'width: 20px; text-align: center', text: p.name === 'gmail' ? '📧' : '📨' }),
    el('span', { className: 'admin-email-status', style: `color: ${on ? GREEN : GREY}`, text: on ? '●' : '○' }),
    el('div', { style: 'flex: 1; min-width: 0' }, [
      el('div', { className: 'admin-email-name', style: 'font-size: 13px; font-weight: 600; text-transform: capitalize', text: p.name ?? '' }),
      el('div', {
        className: 'admin-email-user', style: `font-size: 11px; color: ${GREY}; overflow: hidden; text-overflow: ellipsis; white-space: nowrap`,
        text: p.user ? p.user : 'Not configured',
      }),
      el('div', { style: 'height: 4px; border-radius: 2px; background: rgba(255,255,255,0.06); overflow: hidden; margin-top: 4px' }, [
        el('div', { className: 'admin-email-bar', style: `height: 100%; width: ${usage}%; background: ${color}; transition: width 0.3s` }),
      ]),
    ]),
    el('span', { className: 'admin-email-figure', style: 'font-size: 11px', text: `${num(p.sent_today)}/${num(p.daily_limit)}` }),
    el('span', {
      className: 'admin-email-pill',
      style: on ? 'font-size: 10px; padding: 2px 8px; border-radius: 10px; color: #22c55e; background: rgba(34,197,94,0.15)'
        : 'font-size: 10px; padding: 2px 8px; border-radius: 10px; color: #94a3b8; background: rgba(148,163,184,0.15)',
      text: on ? 'Active' : 'Off',
    }),
  ]);
}

export async function loadEmailProviders() {
  const box = byId('admin-email-providers');
  if (!box) return;
  const sameAccount = accountGuard();
  try {
    const list = await getEmailProviders();
    if (!sameAccount()) return;
    if (!isList(list)) {
      fill(box, emptyState('⚠️', 'Failed to load', 16));
      return;
    }
    const { remaining, limit } = providerTotals(list);
    const footer = el('div', { className: 'admin-email-footer', style: 'display: flex; justify-content: space-between; font-size: 11px; margin-top: 8px' }, [
      el('span', {}, ['Mode: ', el('b', { text: 'fallback' })]),
      el('span', {}, ['Remaining: ', el('b', { style: `color: ${GREEN}`, text: remaining }), ` / ${limit} today`]),
    ]);
    fill(box, ...list.map(providerRow), footer);
    setText('admin-email-total-badge', `${remaining}/${limit}`);
  } catch (e) {
    console.error('[Admin] Email providers error:', e);
    fill(box, emptyState('⚠️', 'Failed to load', 16));
  }
}

// Cards, back buttons and the list pages' controls; once per page lifetime.
export function wireAdminControls() {
  for (const card of document.querySelectorAll('#page-admin [data-admin-page]')) {
    card.addEventListener('click', () => switchPage(card.dataset.adminPage, navAdmin()));
  }
  for (const btn of document.querySelectorAll('.admin-back-btn')) {
    btn.addEventListener('click', () => switchPage('admin', navAdmin()));
  }
  dashState.listControls();
}

async function apiHealthToast() {
  toast(`🔍 ${translate('health.checking_api')}`, 'info');
  let result = null;
  const sameAccount = accountGuard();
  try {
    result = await adminHealth();
  } catch {
    result = null;
  }
  if (!sameAccount()) return;
  if (!result) toast(`❌ ${translate('health.api_error')}`, 'error');
  else if (result.status >= 200 && result.status <= 299) toast(`✅ ${translate('health.api_ok')}`, 'success');
  else toast(`⚠️ API trả về status ${result.status}`, 'error');
}

export function wireQuickActions() {
  byId('admin-qa-check-conn')?.addEventListener('click', () => runSystemHealthCheck());
  byId('admin-qa-ai-chat')?.addEventListener('click', () => switchPage('ai', navItemFor('ai')));
  byId('admin-qa-add-user')?.addEventListener('click', () => {
    switchPage('admin-users', navAdmin());
    setTimeout(() => byId('btn-admin-add-user')?.click(), 300);
  });
  byId('admin-qa-api-health')?.addEventListener('click', () => apiHealthToast());
}

const settle = (p) => p.then((v) => v, () => null);

export async function collectHealthRows() {
  const rows = [];
  rows.push(apiHealthRow(await settle(adminHealth())));
  rows.push(publicIpRow(await settle(checkPublicIp())));
  rows.push(emailHealthRow(await getEmailProviders()));
  rows.push(telegramRow(await settle(adminTelegramInfo())));
  rows.push(databaseRow(await getAdminStats()));
  rows.push(vpnServersRow(await getAdminStats()));
  return rows.filter(Boolean);
}

export async function runSystemHealthCheck() {
  toast(`🔍 ${translate('health.checking_system')}`, 'info');
  const sameAccount = accountGuard();
  const rows = await collectHealthRows();
  if (sameAccount()) showHealthOverlay(rows, healthSummary(rows));
}

function showHealthOverlay(rows, summary) {
  const close = el('button', {
    className: 'admin-health-close', attrs: { type: 'button' }, text: 'Close',
    style: 'margin-top: 12px; padding: 8px 24px; border-radius: 8px; border: none; color: #fff; background: linear-gradient(135deg, #7c3aed, #a855f7); cursor: pointer',
  });
  const card = el('div', {
    className: 'admin-health-card',
    style: 'background: #1e293b; border: 1px solid rgba(255,255,255,0.1); border-radius: 16px; padding: 24px; width: 90%; max-width: 420px; box-shadow: 0 20px 60px rgba(0,0,0,0.5)',
  }, [
    el('div', { style: 'font-size: 16px; font-weight: 700; margin-bottom: 12px', text: '🔍 System Health Check' }),
    ...rows.map((r) => el('div', {
      className: 'admin-health-row',
      style: 'display: flex; align-items: center; gap: 10px; padding: 8px 10px; margin-bottom: 8px; border-radius: 8px; background: rgba(255,255,255,0.04)',
    }, [
      el('span', { className: 'admin-health-icon', text: r.icon }),
      el('div', {}, [
        el('div', { className: 'admin-health-name', style: 'font-size: 13px', text: r.name }),
        el('div', { className: 'admin-health-detail', style: `font-size: 11px; color: ${GREY}`, text: r.detail }),
      ]),
    ])),
    el('div', { style: 'border-top: 1px solid rgba(255,255,255,0.08); margin-top: 4px; padding-top: 12px; text-align: center' }, [
      el('div', { className: 'admin-health-summary', style: `font-size: 13px; color: ${summary.color}`, text: summary.text }),
      close,
    ]),
  ]);
  const box = overlay('admin-health-overlay', card);
  close.addEventListener('click', () => box.remove());
  return box;
}

// The console's figures, charts and panels back to their empty look, and
// its overlays closed.
export function clearDashboard() {
  for (const id of ['admin-stat-users', 'admin-stat-servers', 'admin-stat-sessions', 'admin-stat-subs', 'admin-stat-revenue',
    'admin-stat-tokens', 'admin-token-total']) setText(id, '—');
  setText('admin-token-used', '0');
  setText('admin-pending-count', '0');
  setText('admin-email-total-badge', '0/day');
  const bar = byId('admin-token-bar');
  if (bar) bar.style.width = '0%';
  for (const id of ['admin-server-load', 'admin-email-providers']) byId(id)?.replaceChildren();
  clearPendingPayments();
  for (const id of ['admin-revenue-chart', 'admin-users-chart']) {
    const canvas = byId(id);
    const g = canvas && typeof canvas.getContext === 'function' ? canvas.getContext('2d') : null;
    if (g) g.clearRect(0, 0, canvas.width, canvas.height);
  }
  for (const box of document.querySelectorAll('.admin-health-overlay, #receipt-lightbox')) box.remove();
}

export function resetDashboardForTests() {
  dashState.adminControlsWired = false;
}

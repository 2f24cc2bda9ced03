// Pure figures of the connection display.

export const BAR_FULL_RATE = 10485760; // 10 MiB/s fills a rate bar

export const QUALITY_BANDS = [
  { max: 50, icon: '🟢', key: 'dashboard.quality_good', bg: 'rgba(16,185,129,0.1)', color: 'var(--accent-green)' },
  { max: 150, icon: '🟡', key: 'dashboard.quality_fair', bg: 'rgba(245,158,11,0.1)', color: 'var(--accent-amber)' },
  { max: Infinity, icon: '🔴', key: 'dashboard.quality_poor', bg: 'rgba(239,68,68,0.1)', color: '#ef4444' },
];

export function qualityBand(latency) {
  return QUALITY_BANDS.find((b) => latency <= b.max);
}

export function barWidth(rate) {
  return Math.min(100, ((Number(rate) || 0) / BAR_FULL_RATE) * 100);
}

const ACCESS_DENIED_WORDS = ['Access is denied', 'Access denied', 'permission denied', 'Permission denied'];

export function mentionsAccessDenied(text) {
  const t = String(text ?? '');
  return ACCESS_DENIED_WORDS.some((w) => t.includes(w));
}

// OpenVPN reports totals only: rates are the delta over the 2 s period, and
// the first tick after a connect (previous total 0) shows 0.
export function openVpnTraffic(prev, sent, received) {
  const rate = (now, before) => (before > 0 ? Math.max(0, Math.round((now - before) / 2)) || 0 : 0);
  const prevSent = Number(prev?.totalSent) || 0;
  const prevReceived = Number(prev?.totalReceived) || 0;
  return {
    uploadSpeed: rate(sent, prevSent),
    downloadSpeed: rate(received, prevReceived),
    totalSent: sent,
    totalReceived: received,
  };
}

export function zeroTraffic() {
  return { uploadSpeed: 0, downloadSpeed: 0, totalSent: 0, totalReceived: 0 };
}

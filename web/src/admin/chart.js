// Bar chart on a canvas, sharp on high-density screens. Drawn once per
// dashboard load; a resize only stretches the bitmap.
import { chartLayout } from './model.js';

const FONT = 'Inter, sans-serif';

// color: "#rrggbb" (two digits are appended for the gradient's faint end).
export function drawBarChart(canvasId, points, color, topLabel) {
  const canvas = document.getElementById(canvasId);
  const ctx = canvas?.getContext?.('2d');
  if (!canvas || !ctx) return;
  const r = window.devicePixelRatio || 1;
  const rect = canvas.getBoundingClientRect();
  const W = rect.width;
  const H = rect.height;
  canvas.width = W * r;
  canvas.height = H * r;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.scale(r, r);
  ctx.clearRect(0, 0, W, H);

  if (!points.length) {
    ctx.font = `12px ${FONT}`;
    ctx.fillStyle = '#64748b';
    ctx.textAlign = 'center';
    ctx.fillText('No data yet', W / 2, H / 2);
    return;
  }

  const layout = chartLayout(W, H, points);
  ctx.strokeStyle = 'rgba(255,255,255,0.06)';
  for (const y of layout.grid) {
    ctx.beginPath();
    ctx.moveTo(10, y);
    ctx.lineTo(W - 10, y);
    ctx.stroke();
  }

  for (const b of layout.bars) {
    const g = ctx.createLinearGradient(0, b.y, 0, layout.baseline);
    g.addColorStop(0, color);
    g.addColorStop(1, `${color}33`);
    ctx.fillStyle = g;
    ctx.fillRect(b.x, b.y, b.w, b.h);
  }

  ctx.font = `9px ${FONT}`;
  ctx.fillStyle = '#64748b';
  ctx.textAlign = 'center';
  for (const l of layout.labels) ctx.fillText(l.text, l.x, H - 4);

  ctx.font = `10px ${FONT}`;
  ctx.fillStyle = '#94a3b8';
  ctx.textAlign = 'left';
  ctx.fillText(typeof topLabel === 'function' ? topLabel(layout.max) : String(layout.max), 12, 16);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Readings over time as SVG: a sparkline for a row of the fleet, a chart for a device's page.
// Points are [t, min, max, mean]; a gap of more than two steps (the device was silent) breaks the
// line. Colours come from the style sheet's classes.
import { svg } from './dom.js';
import { celsiusText, clockText } from './format.js';

// The value range drawn: the readings' and, where given, the limits', never flatter than `minSpan`.
function valueRange(points, extra, minSpan) {
  let lo = Infinity, hi = -Infinity;
  for (const [, min, max] of points) {
    lo = Math.min(lo, min);
    hi = Math.max(hi, max);
  }
  for (const v of extra) if (Number.isFinite(v)) { lo = Math.min(lo, v); hi = Math.max(hi, v); }
  if (!Number.isFinite(lo)) return [0, 1];
  if (hi - lo < minSpan) {
    const mid = (hi + lo) / 2;
    return [mid - minSpan / 2, mid + minSpan / 2];
  }
  return [lo, hi];
}

function pathOf(points, x, y, value, step) {
  let d = '';
  let last = null;
  for (const p of points) {
    const moveTo = last === null || p[0] - last > 2 * step;
    d += `${moveTo ? 'M' : 'L'}${x(p[0]).toFixed(1)} ${y(value(p)).toFixed(1)}`;
    last = p[0];
  }
  return d;
}

// Typical spacing of the points, for telling a gap from the usual step.
function stepOf(points) {
  if (points.length < 2) return 60;
  const steps = [];
  for (let i = 1; i < points.length; ++i) steps.push(points[i][0] - points[i - 1][0]);
  steps.sort((a, b) => a - b);
  return Math.max(1, steps[Math.floor(steps.length / 2)]);
}

export function sparkline(points, { from, to, label }) {
  const W = 64, H = 20, P = 2;
  const chart = svg('svg', { class: 'spark', viewBox: `0 0 ${W} ${H}`, width: W, height: H, role: 'img', 'aria-label': label });
  if (points.length === 0) {
    chart.append(svg('line', { class: 'spark-none', x1: P, y1: H / 2, x2: W - P, y2: H / 2 }));
    return chart;
  }
  const [lo, hi] = valueRange(points, [], 0.5);
  const x = (t) => P + ((t - from) / Math.max(1, to - from)) * (W - 2 * P);
  const y = (v) => H - P - ((v - lo) / (hi - lo)) * (H - 2 * P);
  const step = stepOf(points);
  chart.append(svg('path', { class: 'spark-line', d: pathOf(points, x, y, (p) => p[3], step) }));
  const last = points[points.length - 1];
  chart.append(svg('circle', { class: 'spark-dot', cx: x(last[0]).toFixed(1), cy: y(last[3]).toFixed(1), r: 2 }));
  return chart;
}

// Round steps for an axis: 1, 2 or 5 times a power of ten.
function niceTicks(lo, hi, wanted) {
  const raw = (hi - lo) / Math.max(1, wanted);
  const power = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= raw) || 10 * power;
  const ticks = [];
  for (let v = Math.ceil(lo / step) * step; v <= hi + step * 1e-9; v += step) ticks.push(Number(v.toFixed(10)));
  return ticks;
}

// width: the pixels it will take, so that its labels are drawn at their own size.
export function dayChart(points, { from, to, low, high, label, width = 720 }) {
  const W = Math.max(320, Math.round(width)), H = 220, L = 52, R = 12, T = 12, B = 28;
  const chart = svg('svg', { class: 'chart', viewBox: `0 0 ${W} ${H}`, role: 'img', 'aria-label': label });
  chart.append(svg('title', {}, label));
  const [lo0, hi0] = valueRange(points, [low, high], 2);
  const margin = (hi0 - lo0) * 0.08;
  const lo = lo0 - margin, hi = hi0 + margin;
  const x = (t) => L + ((t - from) / Math.max(1, to - from)) * (W - L - R);
  const y = (v) => T + (1 - (v - lo) / (hi - lo)) * (H - T - B);

  chart.append(svg('rect', { class: 'chart-area', x: L, y: T, width: W - L - R, height: H - T - B }));
  const ticks = niceTicks(lo, hi, 5);
  const decimals = ticks.length > 1 && ticks[1] - ticks[0] < 1 ? 1 : 0;
  for (const v of ticks) {
    chart.append(svg('line', { class: 'chart-grid', x1: L, x2: W - R, y1: y(v).toFixed(1), y2: y(v).toFixed(1) }));
    chart.append(svg('text', { class: 'chart-label', x: L - 6, y: (y(v) + 4).toFixed(1), 'text-anchor': 'end' }, celsiusText(v, decimals)));
  }
  const hours = (to - from) / 3600;
  const tickHours = hours > 12 ? 3 : hours > 3 ? 1 : 0.25;
  const tickStep = tickHours * 3600;
  for (let t = Math.ceil(from / tickStep) * tickStep; t <= to; t += tickStep) {
    chart.append(svg('line', { class: 'chart-grid', x1: x(t).toFixed(1), x2: x(t).toFixed(1), y1: T, y2: H - B }));
    chart.append(svg('text', { class: 'chart-label', x: x(t).toFixed(1), y: H - B + 18, 'text-anchor': 'middle' }, clockText(t)));
  }
  for (const [bound, name] of [[low, 'low'], [high, 'high']]) {
    if (!Number.isFinite(bound)) continue;
    chart.append(svg('line', { class: `chart-limit chart-limit-${name}`, x1: L, x2: W - R, y1: y(bound).toFixed(1), y2: y(bound).toFixed(1) }));
    chart.append(svg('text', { class: 'chart-limit-label', x: W - R - 4, y: (y(bound) - 4).toFixed(1), 'text-anchor': 'end' }, `${name} ${celsiusText(bound)}`));
  }
  if (points.length === 0) {
    chart.append(svg('text', { class: 'chart-empty', x: (L + W - R) / 2, y: (T + H - B) / 2, 'text-anchor': 'middle' }, 'No readings yet'));
    return chart;
  }
  const step = stepOf(points);
  // The band from each step's lowest to highest reading, drawn as one outline per unbroken run.
  let band = '';
  for (let i = 0; i < points.length; ) {
    let j = i + 1;
    while (j < points.length && points[j][0] - points[j - 1][0] <= 2 * step) ++j;
    const run = points.slice(i, j);
    const top = run.map((p) => `${x(p[0]).toFixed(1)} ${y(p[2]).toFixed(1)}`);
    const bottom = run.reverse().map((p) => `${x(p[0]).toFixed(1)} ${y(p[1]).toFixed(1)}`);
    band += `M${top.join('L')}L${bottom.join('L')}Z`;
    i = j;
  }
  chart.append(svg('path', { class: 'chart-band', d: band }));
  chart.append(svg('path', { class: 'chart-line', d: pathOf(points, x, y, (p) => p[3], step) }));
  const last = points[points.length - 1];
  chart.append(svg('circle', { class: 'chart-dot', cx: x(last[0]).toFixed(1), cy: y(last[3]).toFixed(1), r: 3 }));
  return chart;
}

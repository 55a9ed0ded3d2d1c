// SPDX-License-Identifier: GPL-3.0-or-later
// How values read on the pages. Pure: each takes the values and, where it matters, the time.

export const STATE_LABELS = Object.freeze({
  ok: 'In range',
  pending: 'Pending',
  excursion: 'Excursion',
  stale: 'Stale',
});

export function countText(n) {
  return Number.isFinite(n) ? n.toLocaleString() : '–';
}

export function celsiusText(celsius, decimals = 1) {
  if (celsius === null || celsius === undefined || !Number.isFinite(celsius)) return '—';
  const text = celsius.toFixed(decimals);
  // -0.04 would read "-0.0": a sign without a value.
  return (Number(text) === 0 ? (0).toFixed(decimals) : text) + ' °C';
}

export function limitsText(low, high) {
  const bound = (v) => (v === null || v === undefined ? null : celsiusText(v));
  const l = bound(low), h = bound(high);
  if (l && h) return `${l} to ${h}`;
  if (l) return `at least ${l}`;
  if (h) return `at most ${h}`;
  return 'no limits';
}

const pad = (n) => String(n).padStart(2, '0');

// Local time, to the second, in one fixed shape whatever the browser's language.
export function timeText(unixSeconds) {
  if (unixSeconds === null || unixSeconds === undefined) return '—';
  const d = new Date(unixSeconds * 1000);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

export function clockText(unixSeconds) {
  const d = new Date(unixSeconds * 1000);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function durationText(seconds) {
  const s = Math.max(0, Math.round(seconds));
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min`;
  if (s < 86400) return `${Math.floor(s / 3600)} h ${Math.floor((s % 3600) / 60)} min`;
  return `${Math.floor(s / 86400)} d ${Math.floor((s % 86400) / 3600)} h`;
}

export function agoText(unixSeconds, nowSeconds) {
  if (unixSeconds === null || unixSeconds === undefined) return 'never';
  const s = Math.max(0, nowSeconds - unixSeconds);
  if (s < 2) return 'just now';
  return `${durationText(s).split(' ').slice(0, 2).join(' ')} ago`;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// What both pages show of a device: its badges, each a word with an icon beside its colour, so
// that a state never rests on colour alone.
import { el } from './dom.js';
import { STATE_LABELS } from './format.js';
import { isConflict, worstState } from './fleet-model.js';

const MAC = /^[0-9A-F]{12}$/;

export function isMac(text) {
  return typeof text === 'string' && MAC.test(text);
}

export function deviceHref(mac) {
  return `/device/${encodeURIComponent(mac)}`;
}

// A device object as the API promises it, enough to be shown: anything else is left out.
export function usableDevice(device) {
  return device !== null && typeof device === 'object' && isMac(device.mac) && Array.isArray(device.sensors);
}

const ICONS = { up: '✓', down: '✕', excursion: '⚠', pending: '◔', stale: '◷', ok: '✓', conflict: '⇄' };

export function badge(kind, text, title) {
  return el('span', { class: `badge badge-${kind}`, title },
    el('span', { class: 'badge-icon', 'aria-hidden': 'true' }, ICONS[kind] || '•'), text);
}

export function stateBadge(state) {
  return badge(state, STATE_LABELS[state] || state);
}

// The badges that say how a device is, worst first, with a key that changes when they do.
export function deviceBadges(device) {
  const kinds = [];
  const worst = worstState(device);
  if (worst === 'excursion') kinds.push('excursion');
  kinds.push(device.up ? 'up' : 'down');
  if (device.up && worst === 'pending') kinds.push('pending');
  if (isConflict(device)) kinds.push('conflict');
  const texts = { excursion: 'Excursion', up: 'Up', down: 'Down', pending: 'Pending', conflict: 'Conflict' };
  const titles = {
    conflict: device.duplicate_mac ? 'Its MAC answers from several addresses' : 'Another MAC answers from its address',
    pending: 'A sensor is out of range, for less than the delay so far',
  };
  return { key: kinds.join(' '), nodes: kinds.map((k) => badge(k, texts[k], titles[k])) };
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The pill in each page's header: whether the rounds arrive, and the time of the latest.
import { setAttr, setText } from './dom.js';
import { timeText } from './format.js';

const TEXTS = Object.freeze({
  connecting: 'Connecting…',
  live: 'Live',
  reconnecting: 'Reconnecting…',
});

export function showConnection(which) {
  setAttr(document.getElementById('connection'), 'data-state', which);
  setText(document.getElementById('connection-text'), TEXTS[which] || which);
}

export function showRoundTime(generated) {
  if (Number.isFinite(generated)) setText(document.getElementById('updated'), `· round of ${timeText(generated).slice(11)}`);
}

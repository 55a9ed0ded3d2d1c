// SPDX-License-Identifier: GPL-3.0-or-later
// One device's page: what it is and how it is set, its sensors over the last day, its excursions
// and events from the record. It only reads: nothing here sends anything to the device.
import { el, setText } from './dom.js';
import { getJson, followRounds, readUntilDone } from './api.js';
import { showConnection, showRoundTime } from './connection-status.js';
import { agoText, celsiusText, durationText, limitsText, timeText } from './format.js';
import { dayChart } from './svg-chart.js';
import { SeenHistory } from './seen-history.js';
import { cleanSensors } from './fleet-history.js';
import { badge, deviceBadges, isMac, stateBadge, usableDevice } from './device-view.js';

const $ = (id) => document.getElementById(id);
const DAY = 86400;
// The keys of `velmora-cli find`, in its order.
const CONFIGURATION_KEYS = ['address', 'gateway', 'mask', 'dns', 'dhcp', 'mac', 'host_port', 'server_name',
  'server_address', 'server_port', 'interval', 'firmware'];
const MAX_SENSORS = 256;

const page = {
  mac: decodeURIComponent(window.location.pathname.replace(/^\/device\//, '')).toUpperCase(),
  device: null,
  record: false,
  recordPoints: {},  // sensor -> points from the record, then this page's readings after them
  seen: null,
  openedAt: Date.now() / 1000,
  clockOffset: 0,
  generated: -Infinity,
};

const now = () => Date.now() / 1000 + page.clockOffset;

function fact(list, term, value, title) {
  list.append(el('dt', {}, term), el('dd', { title }, value === null || value === undefined || value === '' ? '—' : value));
}

function showHeader(d) {
  const title = d.name || d.mac;
  document.title = `${title} · Velmora`;
  setText($('device-name'), title);
  $('device-badges').replaceChildren(...deviceBadges(d).nodes);
  const parts = [d.location, d.name ? d.mac : null, d.address].filter(Boolean);
  setText($('device-subtitle'), parts.join(' · '));
}

function showNow(d) {
  const list = $('now');
  list.replaceChildren();
  fact(list, 'mac', d.mac);
  fact(list, 'address', d.address);
  if (d.configured_address && d.configured_address !== d.address) fact(list, 'its settings say', d.configured_address);
  fact(list, 'reply port', d.reply_port);
  fact(list, 'state', d.up ? 'up' : 'down');
  fact(list, 'last answered', d.last_reply === null || d.last_reply === undefined ? 'not since the exporter started'
    : `${timeText(d.last_reply)} (${agoText(d.last_reply, now())})`);
  fact(list, 'firmware', d.firmware);
  if (d.name || d.location) {
    fact(list, 'name', d.name);
    fact(list, 'location', d.location);
  }
  if (d.duplicate_address) fact(list, 'conflict', 'another MAC answers from its address');
  if (d.duplicate_mac) fact(list, 'conflict', 'its MAC answers from several addresses');
}

function showConfiguration(configuration) {
  const list = $('configuration');
  list.replaceChildren();
  const keys = CONFIGURATION_KEYS.filter((k) => configuration && k in configuration);
  if (keys.length === 0) {
    list.append(el('dt', {}, 'settings'), el('dd', {}, 'not reported yet'));
    return;
  }
  for (const key of keys) {
    const value = configuration[key];
    fact(list, `${key}:`, typeof value === 'boolean' ? (value ? 'on' : 'off') : String(value));
  }
}

function sensorPoints(n, t) {
  if (page.seen) return page.seen.series(page.mac, n, t);
  return (page.recordPoints[n] || []).filter((p) => p[0] >= t - DAY);
}

function showSensors() {
  const d = page.device;
  const t = now();
  const from = page.record ? t - DAY : Math.max(t - DAY, Math.min(page.openedAt, t - 600));
  setText($('source-note'), page.record
    ? 'The last day, from the exporter’s record: each step’s lowest to highest reading, and its mean.'
    : `Since this page opened at ${timeText(page.openedAt).slice(11, 16)}: the exporter keeps no record.`);
  const blocks = d.sensors.slice(0, MAX_SENSORS).map((s) => {
    const head = el('div', { class: 'sensor-head' },
      el('h4', {}, `Sensor ${s.sensor}`),
      el('span', { class: 'reading' }, celsiusText(s.celsius, 2)),
      s.state ? stateBadge(s.state) : null,
      el('span', { class: 'limits' }, limitsText(s.low, s.high)));
    const points = sensorPoints(s.sensor, t);
    const label = `Sensor ${s.sensor}: ${points.length ? `${points.length} steps, latest mean ${celsiusText(points[points.length - 1][3], 2)}` : 'no readings'}`;
    return el('section', { class: 'sensor-block', 'aria-label': `Sensor ${s.sensor}` }, head,
      dayChart(points, { from, to: t, low: s.low, high: s.high, label, width: $('sensors').clientWidth }));
  });
  $('sensors').replaceChildren(...(blocks.length ? blocks : [el('p', { class: 'list-empty' }, 'It has reported no sensor.')]));
}

function table(headings, rows) {
  return el('table', { class: 'list-table' },
    el('thead', {}, el('tr', {}, headings.map((h) => el('th', { scope: 'col' }, h)))),
    el('tbody', {}, rows.map((cells) => el('tr', {}, cells.map((c) => (c instanceof Node && c.tagName === 'TD' ? c : el('td', {}, c)))))));
}

// A list from the record: a sentence in its place when there is no record, or nothing in it.
function showRecordList(box, what, items, headings, cellsOf) {
  let content;
  if (!page.record) content = el('p', { class: 'list-empty' }, `The exporter keeps no record: no ${what} to show.`);
  else if (!items.length) content = el('p', { class: 'list-empty' }, 'None in the record.');
  else content = table(headings, items.map(cellsOf));
  box.replaceChildren(content);
}

function showExcursions(excursions) {
  const short = (text) => el('td', { class: 'short' }, text);
  showRecordList($('excursions'), 'excursions', excursions,
    ['Sensor', 'Bound', 'Limits', 'Start', 'End', 'Lasted', 'Peak', 'Acknowledged by', 'Comment'], (x) => [
      short(`Sensor ${x.sensor}`),
      short(x.bound === 'low' ? 'below low' : 'above high'),
      short(limitsText(x.low, x.high)),
      el('td', { class: 'num' }, timeText(x.start)),
      x.end === null || x.end === undefined ? el('td', {}, badge('excursion', 'open')) : el('td', { class: 'num' }, timeText(x.end)),
      el('td', { class: 'num' }, durationText((x.end ?? now()) - x.start)),
      el('td', { class: 'num' }, celsiusText(x.peak, 2)),
      x.acknowledged_by || '—',
      x.comment || '—',
    ]);
}

function showEvents(events) {
  showRecordList($('events'), 'events', events, ['Time', 'What', 'Detail'],
    (e) => [el('td', { class: 'num' }, timeText(e.time)), String(e.kind || '').replace(/_/g, ' '), e.detail || '']);
}

function showDevice() {
  showHeader(page.device);
  showNow(page.device);
  showSensors();
}

function noteReadings(d) {
  if (!Number.isFinite(d.last_reply)) return;
  for (const s of d.sensors) {
    if (!Number.isFinite(s.celsius)) continue;
    if (page.seen) page.seen.add(d.mac, s.sensor, d.last_reply, s.celsius);
    else {
      const points = (page.recordPoints[s.sensor] ||= []);
      if (!points.length || points[points.length - 1][0] < d.last_reply) points.push([d.last_reply, s.celsius, s.celsius, s.celsius]);
      if (points.length > 2 * DAY / 60) points.splice(0, points.length - DAY / 60);
    }
  }
}

async function load() {
  const detail = await getJson(`/api/v1/devices/${encodeURIComponent(page.mac)}`);
  if (!usableDevice(detail)) throw new Error('the exporter’s answer has no device in it');
  page.device = detail;
  page.record = detail.history && detail.history.source === 'record';
  if (page.record) {
    page.seen = null;
    page.recordPoints = cleanSensors(detail.history.sensors);
  } else if (!page.seen) {
    const sensors = Math.min(MAX_SENSORS, Math.max(1, ...detail.sensors.map((s) => s.sensor + 1)));
    page.seen = new SeenHistory({ span: DAY, slotSeconds: 60, sensors, withRange: true });
  }
  noteReadings(detail);
  $('device-body').hidden = false;
  $('message').hidden = true;
  showDevice();
  showConfiguration(detail.configuration);
  showExcursions(Array.isArray(detail.excursions) ? detail.excursions : []);
  showEvents(Array.isArray(detail.events) ? detail.events : []);
}

function applyRound(round) {
  if (!page.device || !Number.isFinite(round.generated) || round.generated < page.generated) return;
  page.generated = round.generated;
  page.clockOffset = round.generated - Date.now() / 1000;
  showRoundTime(round.generated);
  if (Array.isArray(round.removed) && round.removed.includes(page.mac)) {
    showMessage('The exporter has forgotten this device: it has not answered for a long time.');
    return;
  }
  const mine = (Array.isArray(round.changed) ? round.changed : []).find((d) => usableDevice(d) && d.mac === page.mac);
  if (!mine) return;
  page.device = { ...page.device, ...mine };
  noteReadings(mine);
  showDevice();
}

function showMessage(text) {
  setText($('message'), text);
  $('message').hidden = false;
}

let resizing = 0;
window.addEventListener('resize', () => {
  clearTimeout(resizing);
  resizing = setTimeout(() => page.device && showSensors(), 150);
});

async function start() {
  if (!isMac(page.mac)) {
    setText($('device-name'), 'No such device');
    showMessage('A device’s address here is its MAC: 12 hexadecimal digits.');
    return;
  }
  setText($('device-name'), page.mac);
  followRounds({ onRound: applyRound, onState: showConnection, onReconnect: () => load().catch(showFailure) });
  await readUntilDone(load, showFailure);
}

// False for a device the exporter does not know: asking again would not change that, until the
// stream comes back after a loss (the exporter may have started again since).
function showFailure(error, pause) {
  if (error.status === 404) {
    setText($('device-name'), page.mac);
    showMessage(`The exporter knows no device ${page.mac}: it may have been forgotten, or not found yet.`);
    return false;
  }
  showMessage(`The device could not be read: ${error.message}.${pause ? ` Trying again in ${pause} s.` : ''}`);
  return true;
}

start();

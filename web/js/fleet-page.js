// SPDX-License-Identifier: GPL-3.0-or-later
// The fleet page: one row per device, sorted and filtered here, kept current by the exporter's
// rounds (changes only), never by reloading.
import { el, setText, setAttr } from './dom.js';
import { getJson, followRounds, readUntilDone } from './api.js';
import { showConnection, showRoundTime } from './connection-status.js';
import { agoText, celsiusText, clockText, countText, timeText } from './format.js';
import { makeEntry, sortEntries, filterEntries, sortKeyOf, searchFieldsDiffer, SHOWN_SENSORS_MAX } from './fleet-model.js';
import { VirtualTable } from './virtual-table.js';
import { FleetHistory, SPAN_SECONDS } from './fleet-history.js';
import { sparkline } from './svg-chart.js';
import { deviceBadges, deviceHref, stateBadge, usableDevice } from './device-view.js';

const $ = (id) => document.getElementById(id);
const ROW_HEIGHT = 44;  // as the style sheet's tr.row; measured again once drawn

const state = {
  entries: new Map(),
  sorted: [],
  shown: [],
  sort: { key: 'address', descending: false },
  query: '',
  generated: -Infinity,
  clockOffset: 0,  // the exporter's clock minus this browser's, in seconds
  counts: null,
  sensorColumns: 0,
  waiting: [],  // rounds that came before the first snapshot
  loaded: false,
  history: null,
};

const now = () => Date.now() / 1000 + state.clockOffset;

const BASE_COLUMNS = [
  { key: 'state', label: 'State', className: 'col-state', title: 'Sort by state: excursions and devices down first' },
  { key: 'name', label: 'Name', className: 'col-name' },
  { key: 'location', label: 'Location', className: 'col-location' },
  { key: 'mac', label: 'MAC', className: 'col-mac' },
  { key: 'address', label: 'Address', className: 'col-address' },
  { key: 'firmware', label: 'Firmware', className: 'col-firmware' },
  { key: 'last_reply', label: 'Last answered', className: 'col-last' },
];

function columns() {
  const sensors = [];
  for (let n = 0; n < state.sensorColumns; ++n)
    sensors.push({ key: `sensor:${n}`, label: `Sensor ${n}`, className: 'col-sensor', title: `Sort by sensor ${n}'s reading` });
  return [...BASE_COLUMNS, ...sensors].map((c) => ({ ...c, sortable: true }));
}

// Rows -----------------------------------------------------------------------------------------

function makeRow() {
  const cell = (className) => el('td', { class: className });
  const tr = el('tr');
  tr.parts = {
    state: cell('col-state'),
    name: cell('col-name'),
    location: cell('col-location'),
    mac: cell('col-mac'),
    address: cell('col-address'),
    firmware: cell('col-firmware'),
    last: cell('col-last'),
    sensors: [],
  };
  tr.parts.link = el('a', { class: 'mac', tabindex: '-1' });
  tr.parts.mac.append(tr.parts.link);
  tr.parts.addressText = el('span');
  tr.parts.addressWarning = el('span', { class: 'address-warning' });
  tr.parts.address.append(tr.parts.addressText, tr.parts.addressWarning);
  tr.append(tr.parts.state, tr.parts.name, tr.parts.location, tr.parts.mac, tr.parts.address, tr.parts.firmware, tr.parts.last);
  for (let n = 0; n < state.sensorColumns; ++n) {
    const td = cell('col-sensor');
    tr.parts.sensors.push(td);
    tr.append(td);
  }
  return tr;
}

function textOrDash(td, text, title) {
  const empty = text === null || text === undefined || text === '';
  setText(td, empty ? '—' : text);
  td.classList.toggle('empty', empty);
  setAttr(td, 'title', empty ? title || null : text);
}

// The reading with its sparkline beside it, and the limit state under both.
function sensorCell(device, n, t) {
  const reading = device.sensors.find((s) => s.sensor === n);
  if (!reading) return [el('span', { class: 'empty' }, '—')];
  const under = el('div', { class: 'sensor-state' });
  if (reading.state) under.append(stateBadge(reading.state));
  const extra = device.sensors.length - state.sensorColumns;
  if (n === state.sensorColumns - 1 && extra > 0) under.append(el('span', { class: 'more' }, `+${extra} more`));
  const points = state.history.points(device, n, t);
  const label = `Sensor ${n}, the last hour: ${points.length ? `${points.length} points, latest ${celsiusText(points[points.length - 1][3])}` : 'no readings'}`;
  return [el('div', { class: 'sensor' }, el('span', { class: 'reading' }, celsiusText(reading.celsius)),
    sparkline(points, { from: t - SPAN_SECONDS, to: t, label }), under)];
}

function fillRow(tr, entry) {
  const d = entry.device;
  const p = tr.parts;
  const t = now();
  const badges = deviceBadges(d);
  if (tr.badgeKey !== badges.key) {
    p.state.replaceChildren(...badges.nodes);
    tr.badgeKey = badges.key;
  }
  tr.classList.toggle('row-down', !d.up);
  tr.classList.toggle('row-excursion', badges.key.includes('excursion'));
  textOrDash(p.name, d.name, 'Not in the inventory');
  textOrDash(p.location, d.location);
  setText(p.link, d.mac);
  setAttr(p.link, 'href', deviceHref(d.mac));
  setText(p.addressText, d.address);
  const moved = d.configured_address && d.configured_address !== d.address;
  setText(p.addressWarning, moved ? ' ⚠' : '');
  setAttr(p.address, 'title', moved ? `Answers from ${d.address}, but its settings say ${d.configured_address}` : null);
  textOrDash(p.firmware, d.firmware);
  setText(p.last, agoText(d.last_reply, t));
  setAttr(p.last, 'title', d.last_reply === null || d.last_reply === undefined ? 'Not since the exporter started' : timeText(d.last_reply));
  // Sensor cells are drawn again only when the device or its history changed.
  const stamp = state.history.stamp(d.mac);
  if (tr.sensorsFor !== d || tr.sensorsStamp !== stamp) {
    p.sensors.forEach((td, n) => td.replaceChildren(...sensorCell(d, n, t)));
    tr.sensorsFor = d;
    tr.sensorsStamp = stamp;
  }
}

// The page ---------------------------------------------------------------------------------------

const table = new VirtualTable({
  scroller: $('devices-scroller'),
  table: $('devices'),
  headRow: $('columns'),
  body: $('rows'),
  rowHeight: ROW_HEIGHT,
  makeRow,
  fillRow,
  keyOf: (entry) => entry.mac,
  onOpen: (entry) => window.location.assign(deviceHref(entry.mac)),
  onRendered: () => askHistory(),
  onSort: (key) => {
    state.sort = { key, descending: state.sort.key === key ? !state.sort.descending : false };
    table.setColumns(columns(), state.sort);
    resort();
    table.reset();
  },
});

function resort() {
  state.sorted = sortEntries([...state.entries.values()], state.sort.key, state.sort.descending);
  refilter();
}

function refilter() {
  state.shown = state.query ? filterEntries(state.sorted, state.query) : state.sorted;
  table.setRows(state.shown);
  showStatus();
}

function showStatus() {
  const total = state.entries.size;
  setText($('shown'), state.query ? `${countText(state.shown.length)} of ${countText(total)} devices match` : `${countText(total)} devices`);
  const message = $('message');
  let text = '';
  if (state.loaded && total === 0) text = 'No device has answered yet.';
  else if (state.loaded && state.shown.length === 0) text = `No device matches “${state.query}”.`;
  setText(message, text);
  message.hidden = text === '';
}

function showCounts() {
  const counts = state.counts || {};
  for (const box of $('counts').querySelectorAll('[data-count]')) {
    const n = counts[box.dataset.count];
    setText(box.querySelector('dd'), countText(n));
    setAttr(box, 'data-nonzero', Number.isFinite(n) && n > 0);
  }
}

function noteClock(generated) {
  if (Number.isFinite(generated)) state.clockOffset = generated - Date.now() / 1000;
}

function sensorColumnsFor(devices) {
  let most = 0;
  for (const d of devices) most = Math.max(most, d.sensors.length);
  return Math.min(most, SHOWN_SENSORS_MAX);
}

function setSensorColumns() {
  const wanted = sensorColumnsFor(Array.from(state.entries.values(), (e) => e.device));
  if (wanted === state.sensorColumns) return;
  state.sensorColumns = wanted;
  state.history.showSensors(wanted);
  if (state.sort.key.startsWith('sensor:') && Number(state.sort.key.slice(7)) >= wanted) state.sort = { key: 'address', descending: false };
  table.setColumns(columns(), state.sort);
}

// How long the latest round took to apply, as a User Timing measure for whoever profiles the page.
function applyRound(round) {
  const started = performance.now();
  applyRoundNow(round);
  performance.clearMeasures('velmora-round');
  performance.measure('velmora-round', { start: started, end: performance.now() });
}

function applyRoundNow(round) {
  if (!state.loaded) {
    // Kept for the snapshot to catch up on; a few rounds are plenty.
    state.waiting = [...state.waiting.slice(-4), round];
    return;
  }
  if (!Number.isFinite(round.generated) || round.generated < state.generated) return;
  state.generated = round.generated;
  noteClock(round.generated);
  let reorder = false;
  for (const device of Array.isArray(round.changed) ? round.changed : []) {
    if (!usableDevice(device)) continue;
    const old = state.entries.get(device.mac);
    const entry = makeEntry(device, old);
    if (!old || sortKeyOf(old, state.sort.key) !== sortKeyOf(entry, state.sort.key) ||
        (state.query && searchFieldsDiffer(old.device, device)))
      reorder = true;
    state.entries.set(device.mac, entry);
    state.history.noteDevice(device);
  }
  for (const mac of Array.isArray(round.removed) ? round.removed : [])
    if (state.entries.delete(mac)) {
      state.history.forget(mac);
      reorder = true;
    }
  if (round.counts && typeof round.counts === 'object') state.counts = round.counts;
  setSensorColumns();
  if (reorder) resort();
  else {
    // Same order: the rows take their devices' new entries where they stand.
    state.sorted = state.sorted.map((e) => state.entries.get(e.mac));
    state.shown = state.query ? state.shown.map((e) => state.entries.get(e.mac)) : state.sorted;
    table.updateRows(state.shown);
  }
  showCounts();
  showRoundTime(state.generated);
}

function historyNote(snapshot) {
  if (snapshot.history === 'record') return 'Sparklines: the last hour, from the exporter’s record.';
  return `Sparklines: what this page has seen since it opened at ${clockText(Date.now() / 1000)} (the exporter keeps no record).`;
}

async function loadSnapshot() {
  const snapshot = await getJson('/api/v1/devices');
  if (!state.loaded) performance.mark('velmora-fleet-read');
  const devices = Array.isArray(snapshot.devices) ? snapshot.devices.filter(usableDevice) : [];
  if (!state.history || state.history.source !== snapshot.history)
    state.history = new FleetHistory({ source: snapshot.history === 'record' ? 'record' : 'page', interval: snapshot.interval,
      sensors: sensorColumnsFor(devices), onUpdate: () => table.render() });
  setText($('history-note'), historyNote(snapshot));
  state.entries = new Map(devices.map((d) => [d.mac, makeEntry(d)]));
  for (const d of devices) state.history.noteDevice(d);
  state.generated = Number.isFinite(snapshot.generated) ? snapshot.generated : -Infinity;
  noteClock(snapshot.generated);
  state.counts = snapshot.counts || null;
  state.loaded = true;
  setSensorColumns();
  if (table.headRow.children.length === 0) table.setColumns(columns(), state.sort);
  resort();
  showCounts();
  showRoundTime(state.generated);
  const waiting = state.waiting.filter((r) => r.generated >= state.generated);
  state.waiting = [];
  for (const round of waiting) applyRoundNow(round);
}

// The filter's text of every device, made a slice at a time once the first screen is up, so that
// the first key typed does not wait for 65,000 of them.
function warmFilter(entries, from = 0) {
  const slice = 4000;
  for (let i = from; i < Math.min(entries.length, from + slice); ++i) void entries[i].search;
  if (from + slice < entries.length) setTimeout(() => warmFilter(entries, from + slice), 0);
}

// The rows on screen changed (a scroll, a sort, a filter, a round): their record is asked for once
// they stay a moment.
function askHistory() {
  clearTimeout(state.historyTimer);
  state.historyTimer = setTimeout(() => {
    if (state.history) state.history.want(table.visibleRows().map((tr) => tr.dataset.key), now());
  }, 100);
}

function onFilter() {
  state.query = $('filter').value.trim();
  refilter();
  table.reset();
}

function bindKeys() {
  const filter = $('filter');
  filter.addEventListener('input', onFilter);
  filter.addEventListener('keydown', (event) => {
    if (event.key === 'ArrowDown' && state.shown.length) {
      event.preventDefault();
      table.moveTo(0);
    } else if (event.key === 'Escape' && filter.value) {
      event.preventDefault();
      filter.value = '';
      onFilter();
    }
  });
  document.addEventListener('keydown', (event) => {
    if (event.key !== '/' || event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.target.closest && event.target.closest('input, textarea, select, [contenteditable]')) return;
    event.preventDefault();
    filter.focus();
    filter.select();
  });
}

async function start() {
  bindKeys();
  table.setColumns(columns(), state.sort);
  showStatus();
  setText($('message'), 'Reading the fleet…');
  $('message').hidden = false;
  followRounds({
    onRound: applyRound,
    onState: showConnection,
    onReconnect: () => loadSnapshot().catch((error) => showError(error, 'The rounds still come as they end.')),
  });
  await readUntilDone(loadSnapshot, (error, pause) => showError(error, `Trying again in ${pause} s.`));
  performance.mark('velmora-first-screen');
  warmFilter(state.sorted);
  // Times such as "12 s ago" move on by themselves.
  setInterval(() => {
    for (const tr of table.visibleRows()) {
      const entry = state.entries.get(tr.dataset.key);
      if (entry) setText(tr.parts.last, agoText(entry.device.last_reply, now()));
    }
  }, 1000);
}

function showError(error, then) {
  const message = $('message');
  setText(message, `The fleet could not be read: ${error.message}. ${then}`);
  message.hidden = false;
}

start();


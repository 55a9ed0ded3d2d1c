// SPDX-License-Identifier: GPL-3.0-or-later
// The fleet as the page sorts and filters it, apart from the page so that it can be checked on its
// own. An entry wraps one device of the API with what sorting and filtering ask of it many times.

// A device's sensors beyond this many are shown on its own page only.
export const SHOWN_SENSORS_MAX = 4;

// Worst first: a device in excursion, then down, then with a stale or pending sensor, then
// one in an address conflict, then the rest.
const STATE_ORDER = ['excursion', 'stale', 'pending', 'ok'];

export function worstState(device) {
  let worst = null;
  for (const s of device.sensors || [])
    if (s.state && (worst === null || STATE_ORDER.indexOf(s.state) < STATE_ORDER.indexOf(worst))) worst = s.state;
  return worst;
}

export function isConflict(device) {
  return Boolean(device.duplicate_address || device.duplicate_mac);
}

function conditionRank(device) {
  const worst = worstState(device);
  if (worst === 'excursion') return 0;
  if (!device.up) return 1;
  if (worst === 'stale') return 2;
  if (worst === 'pending') return 3;
  if (isConflict(device)) return 4;
  return 5;
}

// An IPv4 address as one number, so that 10.0.0.9 comes before 10.0.0.10; anything else last.
function addressNumber(text) {
  const parts = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(text || '');
  if (!parts) return Number.MAX_SAFE_INTEGER;
  return parts.slice(1).reduce((n, p) => n * 256 + Math.min(255, Number(p)), 0);
}

function searchTextOf(device) {
  const mac = device.mac || '';
  let colons = mac.slice(0, 2);
  for (let i = 2; i < mac.length; i += 2) colons += `:${mac.slice(i, i + 2)}`;
  return [device.name, device.location, mac, colons, device.address].map((t) => (t || '').toLowerCase()).join('\n');
}

// Whether a filter could take a different view of the two.
export function searchFieldsDiffer(a, b) {
  return a.name !== b.name || a.location !== b.location || a.address !== b.address;
}

// A device with what sorting and filtering ask of it: at a whole /16 the page makes 65,000 of
// these a round, so what did not change is taken from the device's previous entry, and the
// filter's text is made only when a filter asks for it.
class Entry {
  constructor(device, previous) {
    this.device = device;
    this.mac = device.mac || '';
    this.rank = conditionRank(device);
    const same = previous instanceof Entry && !searchFieldsDiffer(previous.device, device);
    this.addressKey = same ? previous.addressKey : addressNumber(device.address);
    this.searchText = same ? previous.searchText : null;
  }

  get search() {
    if (this.searchText === null) this.searchText = searchTextOf(this.device);
    return this.searchText;
  }
}

export function makeEntry(device, previous = null) {
  return new Entry(device, previous);
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
const byText = (field) => (e) => e.device[field] || null;
const sensorReading = (n) => (e) => {
  const s = (e.device.sensors || []).find((x) => x.sensor === n);
  return s && Number.isFinite(s.celsius) ? s.celsius : null;
};

// Each column: the key it sorts by (null: the row has no value, and goes last either way) and how
// two keys compare.
const numeric = (a, b) => a - b;
const textual = (a, b) => collator.compare(a, b);
const COLUMN_KEYS = {
  state: [(e) => e.rank, numeric],
  name: [byText('name'), textual],
  location: [byText('location'), textual],
  mac: [(e) => e.mac, (a, b) => (a < b ? -1 : a > b ? 1 : 0)],
  address: [(e) => e.addressKey, numeric],
  firmware: [byText('firmware'), textual],
  last_reply: [(e) => e.device.last_reply ?? null, numeric],
};

function columnKey(column) {
  if (COLUMN_KEYS[column]) return COLUMN_KEYS[column];
  const sensor = /^sensor:(\d+)$/.exec(column);
  if (sensor) return [sensorReading(Number(sensor[1])), numeric];
  throw new Error(`no such column: ${column}`);
}

export function sortKeyOf(entry, column) {
  return columnKey(column)[0](entry);
}

// Sorts in place and returns the array. Ties keep the address order, then the MAC's, so that the
// order never depends on the order the rows came in.
export function sortEntries(entries, column, descending) {
  const [keyOf, compare] = columnKey(column);
  const sign = descending ? -1 : 1;
  const keyed = entries.map((entry) => ({ key: keyOf(entry), entry }));
  keyed.sort((a, b) => {
    if (a.key === null || b.key === null) {
      if (a.key !== b.key) return a.key === null ? 1 : -1;
    } else {
      const c = compare(a.key, b.key);
      if (c !== 0) return sign * c;
    }
    return a.entry.addressKey - b.entry.addressKey || (a.entry.mac < b.entry.mac ? -1 : a.entry.mac > b.entry.mac ? 1 : 0);
  });
  for (let i = 0; i < keyed.length; ++i) entries[i] = keyed[i].entry;
  return entries;
}

// The words of a filter, each of which a row must contain somewhere. A MAC typed with colons or
// dashes matches as well as one typed without.
function filterWords(query) {
  return (query || '')
    .toLowerCase()
    .split(/\s+/)
    .filter(Boolean)
    .map((w) => (/^[0-9a-f]{2}([:-][0-9a-f]{2})+[:-]?$/.test(w) ? w.replace(/[:-]/g, '') : w));
}

export function filterEntries(entries, query) {
  const words = filterWords(query);
  if (words.length === 0) return entries.slice();
  return entries.filter((e) => words.every((w) => e.search.includes(w)));
}

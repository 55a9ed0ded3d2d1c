// SPDX-License-Identifier: GPL-3.0-or-later
// The last hour of each shown sensor, for the sparklines: from the exporter's record when it keeps
// one (asked for the rows on screen, a hundred devices a request, again after a minute), else from
// the readings this page has seen since it opened.
import { getJson } from './api.js';
import { SeenHistory } from './seen-history.js';

export const SPAN_SECONDS = 3600;
const BATCH = 100;
const REFRESH_SECONDS = 60;
const CACHED_DEVICES = 4000;

export class FleetHistory {
  // sensors: how many of each device's are shown (more, later, through showSensors).
  constructor({ source, interval, sensors, onUpdate }) {
    this.source = source;
    this.onUpdate = onUpdate;
    this.seen = source === 'page'
      ? new SeenHistory({ span: SPAN_SECONDS, slotSeconds: Math.max(60, interval || 0), sensors: Math.max(1, sensors) })
      : null;
    this.cache = new Map();  // mac -> {fetched, stamp, sensors: {"0": points}}
    this.queue = new Set();
    this.busy = false;
    this.stamps = 0;
  }

  showSensors(sensors) {
    this.seen?.widen(sensors);
  }

  noteDevice(device) {
    if (!this.seen || device.last_reply === null || device.last_reply === undefined) return;
    for (const s of device.sensors) if (Number.isFinite(s.celsius)) this.seen.add(device.mac, s.sensor, device.last_reply, s.celsius);
  }

  forget(mac) {
    this.seen?.forget(mac);
    this.cache.delete(mac);
  }

  // Changes whenever the points of the device change other than by a new reading.
  stamp(mac) {
    return this.cache.get(mac)?.stamp ?? 0;
  }

  points(device, sensor, now) {
    if (this.seen) return this.seen.series(device.mac, sensor, now);
    const points = (this.cache.get(device.mac)?.sensors?.[String(sensor)] || []).filter((p) => p[0] >= now - SPAN_SECONDS);
    // The reading of this round, which the record may not hold yet.
    const reading = device.sensors.find((s) => s.sensor === sensor);
    if (reading && Number.isFinite(reading.celsius) && Number.isFinite(device.last_reply) &&
        (points.length === 0 || points[points.length - 1][0] < device.last_reply))
      points.push([device.last_reply, reading.celsius, reading.celsius, reading.celsius]);
    return points;
  }

  // The devices on screen: those whose record is missing or old are asked for.
  want(macs, now) {
    if (this.seen) return;
    for (const mac of macs) {
      const cached = this.cache.get(mac);
      if (!cached || cached.fetched < now - REFRESH_SECONDS) this.queue.add(mac);
    }
    this.next(now);
  }

  async next(now) {
    if (this.busy || this.queue.size === 0) return;
    this.busy = true;
    const macs = [...this.queue].slice(0, BATCH);
    for (const mac of macs) this.queue.delete(mac);
    try {
      const answer = await getJson(`/api/v1/history?macs=${macs.join(',')}`);
      const devices = answer.devices && typeof answer.devices === 'object' ? answer.devices : {};
      for (const mac of macs) {
        this.cache.delete(mac);  // re-inserted last: the oldest go first when the cache is full
        this.cache.set(mac, { fetched: now, stamp: ++this.stamps, sensors: cleanSensors(devices[mac]) });
      }
      while (this.cache.size > CACHED_DEVICES) this.cache.delete(this.cache.keys().next().value);
      this.onUpdate();
    } catch (error) {
      console.warn(`the record's last hour could not be read: ${error.message}`);
      for (const mac of macs) this.cache.set(mac, { fetched: now, stamp: ++this.stamps, sensors: {} });
    } finally {
      this.busy = false;
      if (this.queue.size) setTimeout(() => this.next(now), 0);
    }
  }
}

// Only well-formed points, oldest first.
export function cleanSensors(sensors) {
  const clean = {};
  if (!sensors || typeof sensors !== 'object') return clean;
  for (const [sensor, points] of Object.entries(sensors)) {
    if (!Array.isArray(points)) continue;
    clean[sensor] = points
      .filter((p) => Array.isArray(p) && p.length >= 4 && p.slice(0, 4).every(Number.isFinite))
      .sort((a, b) => a[0] - b[0]);
  }
  return clean;
}

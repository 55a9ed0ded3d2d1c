// SPDX-License-Identifier: GPL-3.0-or-later
// What a page has seen of each device's readings since it opened, when the exporter keeps no
// record: one slot per `slotSeconds` over the last `span` seconds, each holding the mean (and,
// with `withRange`, the lowest and highest) of the readings that fell in it.
//
// Memory is what bounds this at a whole /16, so the slots are shared by every device: slot k
// holds one column of numbers for all devices, and turns over for all of them at once. That is
// 6 bytes a sensor and slot (14 with the range), about 47 MB for 65,000 devices with two sensors
// over an hour of minutes. Nothing is kept for a sensor beyond `sensors` until widen() makes room.
export class SeenHistory {
  constructor({ span, slotSeconds, sensors, withRange = false }) {
    this.slotSeconds = slotSeconds;
    this.slots = Math.ceil(span / slotSeconds);
    this.sensors = sensors;
    this.withRange = withRange;
    this.index = new Map();
    this.free = [];
    this.capacity = 0;
    this.slotNumber = new Float64Array(this.slots).fill(-1);
    this.columns = new Array(this.slots).fill(null);
  }

  cellOf(mac, sensor, create) {
    if (!Number.isInteger(sensor) || sensor < 0 || sensor >= this.sensors) return -1;
    let device = this.index.get(mac);
    if (device === undefined) {
      if (!create) return -1;
      device = this.free.length ? this.free.pop() : this.index.size;
      this.index.set(mac, device);
    }
    return device * this.sensors + sensor;
  }

  newColumn(cells) {
    const column = { sum: new Float32Array(cells), count: new Uint16Array(cells) };
    if (this.withRange) {
      column.min = new Float32Array(cells);
      column.max = new Float32Array(cells);
    }
    return column;
  }

  grow(cells) {
    let capacity = Math.max(64, this.capacity);
    while (capacity < cells) capacity *= 2;
    if (capacity === this.capacity) return;
    for (let k = 0; k < this.slots; ++k) {
      const old = this.columns[k];
      if (!old) continue;
      const column = this.newColumn(capacity);
      for (const part of Object.keys(old)) column[part].set(old[part]);
      this.columns[k] = column;
    }
    this.capacity = capacity;
  }

  // Room for more sensors a device, keeping what is held.
  widen(sensors) {
    if (sensors <= this.sensors) return;
    const devices = this.capacity / this.sensors;
    for (let k = 0; k < this.slots; ++k) {
      const old = this.columns[k];
      if (!old) continue;
      const column = this.newColumn(devices * sensors);
      for (const part of Object.keys(old))
        for (let d = 0; d < devices; ++d)
          column[part].set(old[part].subarray(d * this.sensors, (d + 1) * this.sensors), d * sensors);
      this.columns[k] = column;
    }
    this.capacity = devices * sensors;
    this.sensors = sensors;
  }

  add(mac, sensor, t, celsius) {
    if (!Number.isFinite(celsius) || !Number.isFinite(t)) return;
    const cell = this.cellOf(mac, sensor, true);
    if (cell < 0) return;
    const n = Math.floor(t / this.slotSeconds);
    const k = n % this.slots;
    if (this.slotNumber[k] > n) return;  // older than the span this slot now holds
    this.grow(cell + 1);
    if (this.slotNumber[k] !== n || !this.columns[k]) {
      this.columns[k] = this.newColumn(this.capacity);
      this.slotNumber[k] = n;
    }
    const c = this.columns[k];
    if (c.count[cell] === 0xffff) return;
    if (this.withRange) {
      c.min[cell] = c.count[cell] ? Math.min(c.min[cell], celsius) : celsius;
      c.max[cell] = c.count[cell] ? Math.max(c.max[cell], celsius) : celsius;
    }
    c.sum[cell] = c.count[cell] ? c.sum[cell] + celsius : celsius;
    c.count[cell] += 1;
  }

  forget(mac) {
    const device = this.index.get(mac);
    if (device === undefined) return;
    this.index.delete(mac);
    for (const c of this.columns)
      if (c) for (let s = 0; s < this.sensors; ++s) c.count[device * this.sensors + s] = 0;
    this.free.push(device);
  }

  // [[t, min, max, mean], ...], oldest first, t the start of its slot; min and max are the mean
  // without `withRange`.
  series(mac, sensor, nowSeconds) {
    const cell = this.cellOf(mac, sensor, false);
    const points = [];
    if (cell < 0) return points;
    const newest = Math.floor(nowSeconds / this.slotSeconds);
    for (let n = newest - this.slots + 1; n <= newest; ++n) {
      const k = ((n % this.slots) + this.slots) % this.slots;
      const c = this.columns[k];
      if (this.slotNumber[k] !== n || !c || cell >= c.count.length || c.count[cell] === 0) continue;
      const mean = c.sum[cell] / c.count[cell];
      points.push(this.withRange ? [n * this.slotSeconds, c.min[cell], c.max[cell], mean] : [n * this.slotSeconds, mean, mean, mean]);
    }
    return points;
  }
}

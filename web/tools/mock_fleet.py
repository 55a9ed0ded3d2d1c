# SPDX-License-Identifier: GPL-3.0-or-later
"""A synthetic fleet that answers as velmora-exporter's web API does (web/API.md), for working on
the pages and for their browser test without any network: readings that drift, limits with
pending runs and excursions, devices that fall silent and come back, an address conflict, a
device whose settings name another address, and texts with markup in them.

Faults can be set from outside (silence, answer, out_of_range, in_range, forget); with the script
on, a few devices also change by themselves (see SCRIPTED_*)."""

import json
import math
import threading

HOSTILE_FIRMWARE = "<img src=x onerror=alert(1)>"
HOSTILE_NAME = '<b>Fridge</b> "7" & <i>co'
HOSTILE_LOCATION = "<script>alert(3)</script>"
HOSTILE_SERVER = "<script>alert(2)</script>"
HOSTILE_COMMENT = "<img src=y onerror=alert(4)> closed the door"

# Device numbers (from 0) that the script changes by itself: one drifts out of range and back,
# a few fall silent and answer again. A test that drives devices itself picks others.
SCRIPTED_EXCURSION = 20
SCRIPTED_SILENCE_EVERY = 101
SCRIPTED_SILENCE_AT = 50

MISSES_FOR_DOWN = 3
DELAY_ROUNDS = 3
DAY = 86400

KINDS = [
    # name, base, swing, low, high
    ("Fridge", 5.0, 1.2, 2.0, 8.0),
    ("Freezer", -20.0, 1.5, -25.0, -15.0),
    ("Cold room", 4.0, 1.0, 2.0, 8.0),
    ("Incubator", 37.0, 0.3, 36.0, 38.0),
    ("Ward", 21.0, 1.5, 15.0, 25.0),
    ("Pharmacy store", 20.0, 1.0, 15.0, 25.0),
]
PLACES = ["Building A, floor 1", "Building A, floor 2", "Building B, basement", "Laboratory 3",
          "North wing", "Warehouse", "Theatre block", "Dispensary"]
FIRMWARE = ["VM-3.2.1", "VM-3.2.1", "VM-3.2.0", "VM-3.1.4"]


def quantised(celsius):
    """Devices report sixteenths of a degree."""
    return round(celsius * 16) / 16


class Device:
    def __init__(self, index, started):
        self.index = index
        self.mac = "0277%08X" % (index + 1)
        self.address = "10.77.%d.%d" % (index // 254, index % 254 + 1)
        kind = KINDS[index % len(KINDS)]
        self.kind_name, self.base, self.swing, self.low, self.high = kind
        listed = index % 25 != 24
        self.name = "%s %d" % (self.kind_name, index + 1) if listed else ""
        self.location = PLACES[(index // 3) % len(PLACES)] if listed else ""
        self.firmware = FIRMWARE[index % len(FIRMWARE)]
        self.server_name = "collector.lan"
        self.configured_address = self.address
        self.sensor_count = 2
        if index % 50 == 7:
            self.sensor_count = 1
        if index % 97 == 3:
            self.sensor_count = 4
        if index == 8:
            self.sensor_count = 6
        self.silent = index % 211 == 5  # never answered since the exporter started
        self.misses = MISSES_FOR_DOWN if self.silent else 0
        self.last_reply = None if self.silent else started
        self.out_of_range = False
        self.beyond = {}  # sensor -> rounds in a row beyond a bound
        self.duplicate_address = False
        self.duplicate_mac = False
        self.readings = {}
        self.states = {s: "stale" for s in range(self.sensor_count) if self.silent and self.limits(s)[0] is not None}
        self.excursions = []
        self.events = [{"time": int(started - 3 * DAY + index), "kind": "first_seen", "detail": "answered from %s" % self.address}]
        self.live = {}  # (sensor, minute) -> [min, max, sum, count], recorded since the server started

    @property
    def up(self):
        return self.misses < MISSES_FOR_DOWN

    def limits(self, sensor):
        """Sensor 0 and 1 have limits; further sensors have none."""
        return (self.low, self.high) if sensor < 2 else (None, None)

    def reading(self, sensor, t, driven=True):
        phase = (self.index * 0.37 + sensor * 0.21) % 1.0
        slow = math.sin(2 * math.pi * (t / 14400.0 + phase))
        ripple = math.sin(2 * math.pi * (t / 1500.0 + 3 * phase))
        noise = ((self.index * 7919 + sensor * 104729 + int(t) * 31) % 1000) / 1000.0 - 0.5
        value = self.base + sensor * 0.4 + self.swing * (0.6 * slow + 0.2 * ripple) + 0.15 * noise
        if driven and self.out_of_range and sensor == 0:
            value = self.high + 4.0 + 0.3 * noise
        return quantised(value)

    def to_json(self):
        sensors = []
        for s in range(self.sensor_count):
            low, high = self.limits(s)
            sensors.append({"sensor": s, "celsius": self.readings.get(s) if self.up else None,
                            "state": self.states.get(s) if low is not None else None, "low": low, "high": high})
        return {"mac": self.mac, "address": self.address, "reply_port": 3333,
                "configured_address": self.configured_address, "firmware": self.firmware, "name": self.name,
                "location": self.location, "duplicate_address": self.duplicate_address,
                "duplicate_mac": self.duplicate_mac, "up": self.up, "last_reply": self.last_reply, "sensors": sensors}

    def configuration(self):
        return {"address": self.configured_address, "gateway": "10.77.0.254", "mask": "255.255.0.0",
                "dns": "10.77.0.254", "dhcp": False, "mac": self.mac, "host_port": 2222,
                "server_name": self.server_name, "server_port": 8283, "interval": 10, "firmware": self.firmware}

    def poll(self, t):
        """One poll: a reading of every sensor, or a miss."""
        if self.silent:
            self.misses += 1
            if self.misses == MISSES_FOR_DOWN:
                self.events.insert(0, {"time": int(t), "kind": "down", "detail": "no answer to %d polls" % MISSES_FOR_DOWN})
            for s in range(self.sensor_count):
                if self.limits(s)[0] is not None and not self.up:
                    self.states[s] = "stale"
                self.beyond.pop(s, None)
            return
        if not self.up:
            self.events.insert(0, {"time": int(t), "kind": "up", "detail": "answers again"})
        self.misses = 0
        self.last_reply = int(t)
        for s in range(self.sensor_count):
            value = self.reading(s, t)
            self.readings[s] = value
            self.note_live(s, t, value)
            self.judge(s, t, value)

    def note_live(self, sensor, t, value):
        key = (sensor, int(t // 60))
        cell = self.live.get(key)
        if cell is None:
            self.live[key] = [value, value, value, 1]
            old = [k for k in self.live if k[1] < int(t // 60) - DAY // 60]
            for k in old:
                del self.live[k]
        else:
            cell[0] = min(cell[0], value)
            cell[1] = max(cell[1], value)
            cell[2] += value
            cell[3] += 1

    def judge(self, sensor, t, value):
        low, high = self.limits(sensor)
        if low is None:
            return
        beyond = value > high or value < low
        if not beyond:
            if self.states.get(sensor) == "excursion":
                self.open_excursion(sensor)["end"] = int(t)
            self.beyond.pop(sensor, None)
            self.states[sensor] = "ok"
            return
        rounds = self.beyond.get(sensor, 0) + 1
        self.beyond[sensor] = rounds
        if self.states.get(sensor) == "excursion":
            open_one = self.open_excursion(sensor)
            if open_one:
                open_one["peak"] = max(open_one["peak"], value) if value > high else min(open_one["peak"], value)
        elif rounds >= DELAY_ROUNDS:
            self.states[sensor] = "excursion"
            self.excursions.insert(0, {"sensor": sensor, "bound": "high" if value > high else "low", "low": low,
                                       "high": high, "start": int(t), "end": None, "peak": value,
                                       "acknowledged_by": None, "comment": None})
        else:
            self.states[sensor] = "pending"

    def open_excursion(self, sensor):
        for e in self.excursions:
            if e["sensor"] == sensor and e["end"] is None:
                return e
        return None


class MockFleet:
    def __init__(self, count, interval, history, started, script=True):
        self.interval = interval
        self.history = history
        self.started = started
        self.script = script
        self.lock = threading.Lock()
        self.devices = [Device(i, started) for i in range(count)]
        self.by_mac = {d.mac: d for d in self.devices}
        self.rounds = 0
        self.generated = int(started)
        self.pending_removed = []
        self.seed_record()
        if count > 12:
            # Two devices answer from one address; a third's settings name another.
            a, b = self.devices[10], self.devices[11]
            b.address = a.address
            a.duplicate_address = b.duplicate_address = True
            self.devices[12].configured_address = "192.168.1.50"
        if count > 6:
            self.devices[4].firmware = HOSTILE_FIRMWARE
            self.devices[4].server_name = HOSTILE_SERVER
            self.devices[6].name = HOSTILE_NAME
            self.devices[6].location = HOSTILE_LOCATION
        for d in self.devices:
            if not d.silent:
                d.poll(started)
            d.text = json.dumps(d.to_json(), separators=(",", ":"))
        self.order = sorted(self.devices, key=lambda d: (tuple(int(p) for p in d.address.split(".")), d.mac))
        self.encode_snapshot()

    def seed_record(self):
        """A past the record could hold: an acknowledged excursion for every tenth device."""
        for d in self.devices:
            if d.index % 10 == 0:
                start = int(self.started - DAY / 2 + d.index % 3600)
                d.excursions.append({"sensor": 0, "bound": "high", "low": d.low, "high": d.high, "start": start,
                                     "end": start + 1260, "peak": d.high + 1.6, "acknowledged_by": "night shift",
                                     "comment": HOSTILE_COMMENT if d.index == 0 else "Door left open; closed at once"})
                d.events.insert(0, {"time": start - 4000, "kind": "firmware_changed", "detail": "VM-3.1.4 -> %s" % d.firmware})

    # Changes from outside ------------------------------------------------------------------

    def control(self, action, mac):
        with self.lock:
            d = self.by_mac.get(mac)
            if d is None:
                return False
            if action == "silence":
                d.silent = True
            elif action == "answer":
                d.silent = False
            elif action == "out_of_range":
                d.out_of_range = True
            elif action == "in_range":
                d.out_of_range = False
            elif action == "forget":
                self.devices.remove(d)
                self.order.remove(d)
                del self.by_mac[mac]
                self.pending_removed.append(mac)
            else:
                return False
            return True

    def run_script(self):
        if not self.script:
            return
        r = self.rounds
        for d in self.devices:
            if d.index == SCRIPTED_EXCURSION:
                d.out_of_range = 20 <= r % 60 < 40
            if d.index % SCRIPTED_SILENCE_EVERY == SCRIPTED_SILENCE_AT:
                d.silent = (r + d.index) % 80 >= 60

    # Rounds ----------------------------------------------------------------------------------

    def round(self, t):
        """One poll round ending at t: returns the round event's data, encoded."""
        with self.lock:
            self.rounds += 1
            self.run_script()
            changed = []
            for d in self.devices:
                d.poll(t)
                text = json.dumps(d.to_json(), separators=(",", ":"))
                if text != d.text:
                    changed.append(text)
                    d.text = text
            removed, self.pending_removed = self.pending_removed, []
            self.generated = int(t)
            self.encode_snapshot()
            return '{"generated":%d,"counts":%s,"changed":[%s],"removed":%s}' % (
                self.generated, json.dumps(self.counts()), ",".join(changed), json.dumps(removed))

    def counts(self):
        up = sum(1 for d in self.devices if d.up)
        return {"devices": len(self.devices), "up": up, "down": len(self.devices) - up,
                "excursion": sum(1 for d in self.devices if "excursion" in d.states.values()),
                "unlisted": sum(1 for d in self.devices if not d.name),
                "conflicts": sum(1 for d in self.devices if d.duplicate_address or d.duplicate_mac)}

    # Answers ---------------------------------------------------------------------------------

    def encode_snapshot(self):
        """The answer to /api/v1/devices, made once a round so that no request waits for it."""
        head = {"generated": self.generated, "interval": self.interval, "history": self.history, "limits": True,
                "counts": self.counts()}
        self.snapshot = ('%s,"devices":[%s]}' % (json.dumps(head)[:-1], ",".join(d.text for d in self.order))).encode()

    def fleet_json(self):
        # The latest snapshot is replaced whole, never changed: no need to wait for a round.
        return self.snapshot

    def buckets(self, d, sensor, since, until, step):
        """[t, min, max, mean] per step: made up before the server started, as polled after."""
        points = []
        for start in range(int(since // step * step), int(until), step):
            if start + step <= self.started:
                if d.index % 211 == 5 and start > self.started - 600:
                    continue
                samples = [d.reading(sensor, start + step * k / 5.0, driven=False) for k in range(5)]
                points.append([start, min(samples), max(samples), round(sum(samples) / len(samples), 4)])
                continue
            cells = [d.live[(sensor, m)] for m in range(start // 60, (start + step) // 60) if (sensor, m) in d.live]
            if cells:
                total = sum(c[2] for c in cells)
                n = sum(c[3] for c in cells)
                points.append([start, min(c[0] for c in cells), max(c[1] for c in cells), round(total / n, 4)])
        return points

    def detail(self, mac, t):
        with self.lock:
            d = self.by_mac.get(mac)
            if d is None:
                return None
            answer = d.to_json()
            answer["configuration"] = d.configuration()
            if self.history == "record":
                since = t - DAY
                answer["history"] = {"source": "record", "from": int(since), "to": int(t), "step": 300,
                                     "sensors": {str(s): self.buckets(d, s, since, t, 300) for s in range(d.sensor_count)}}
                answer["excursions"] = d.excursions[:100]
                answer["events"] = d.events[:100]
            else:
                answer["history"] = {"source": "none", "sensors": {}}
                answer["excursions"] = []
                answer["events"] = []
            return answer

    def hour(self, macs, t):
        with self.lock:
            if self.history != "record":
                return {"source": "none", "devices": {}}
            since = t - 3600
            devices = {}
            for mac in macs:
                d = self.by_mac.get(mac)
                if d is not None:
                    devices[mac] = {str(s): self.buckets(d, s, since, t, 60) for s in range(d.sensor_count)}
            return {"source": "record", "from": int(since), "to": int(t), "step": 60, "devices": devices}

#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The fleet pages in a real browser (Debian's chromium, driven headless through chromium-driver
and python3-selenium), against whatever serves them: velmora-exporter in the test bed, or the
mock server (web/tools/mock_server.py). Everything it reaches is the base URL: run it where that
is the only network there is (a namespace of the test bed, or tools/isolated.sh).

  web_page_test.py --base-url URL [--user NAME --password-file FILE] [--insecure]
                   [--devices N] [--down-mac MAC [--down-command CMD]]
                   [--excursion-mac MAC [--excursion-command CMD]]
                   [--screenshots DIR] [--only NAME,...] [--filter-bound-ms MS]

--down-command and --excursion-command are run (split like a shell would, no shell) once the page
shows the device up and in range; without them the device is expected to go down or out of range
by itself (a simulator's schedule). Prints one line per check with what it measured; exit status
0 when every check passed, 1 when one failed, 2 for bad arguments."""

import argparse
import base64
import json
import os
import shlex
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

HOSTILE_TEXT = "<img src=x onerror=alert(1)>"
LISTED_TEXTS = ["firmware", "name", "location"]
CONFIGURATION_ORDER = ["address", "gateway", "mask", "dns", "dhcp", "mac", "host_port", "server_name",
                       "server_address", "server_port", "interval", "firmware"]
FIRST_SCREEN_MARK = "velmora-first-screen"
UNKNOWN_DEVICE_PAGE = "/device/0277FFFFFFFE"

# Snippets run in the page -------------------------------------------------------------------

ROWS_JS = """
return [...document.querySelectorAll('#rows tr.row')].map((tr) => ({
  mac: tr.dataset.key,
  index: Number(tr.getAttribute('aria-rowindex')),
  state: tr.querySelector('td.col-state').textContent,
  name: tr.querySelector('td.col-name').textContent,
  location: tr.querySelector('td.col-location').textContent,
  firmware: tr.querySelector('td.col-firmware').textContent,
  address: tr.querySelector('td.col-address').textContent,
  sensors: [...tr.querySelectorAll('td.col-sensor')].map((td) => td.textContent),
  classes: tr.className,
}));
"""

NEXT_FRAME_JS = """
const done = arguments[arguments.length - 1];
requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
"""


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Harness:
    def __init__(self, args):
        self.args = args
        self.base = args.base_url.rstrip("/")
        self.auth = None
        if args.user:
            with open(args.password_file) as f:
                password = f.readline().rstrip("\n")
            self.auth = "Basic " + base64.b64encode(("%s:%s" % (args.user, password)).encode()).decode()
        self.ssl = ssl._create_unverified_context() if args.insecure else None
        self.console = []
        self.figures = []
        self.profile = tempfile.mkdtemp(prefix="velmora-chromium-")
        self.driver = self.start_browser()

    # The browser -------------------------------------------------------------------------------

    def start_browser(self):
        options = webdriver.ChromeOptions()
        options.binary_location = self.args.chromium
        for flag in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-dev-shm-usage",
                     "--disable-default-apps", "--disable-extensions", "--window-size=1600,1000",
                     "--user-data-dir=" + self.profile]:
            options.add_argument(flag)
        if self.args.insecure:
            options.add_argument("--ignore-certificate-errors")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        # A driver named by its path: selenium looks for nothing on the network.
        driver = webdriver.Chrome(service=Service(executable_path=self.args.chromedriver), options=options)
        driver.set_script_timeout(60)
        driver.execute_cdp_cmd("Network.enable", {})
        if self.auth:
            driver.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {"Authorization": self.auth}})
        return driver

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def read_console(self):
        for entry in self.driver.get_log("browser"):
            self.console.append(entry)

    def run(self, script, *args):
        return self.driver.execute_script(script, *args)

    def next_frame(self):
        self.driver.execute_async_script(NEXT_FRAME_JS)

    def wait(self, what, condition, timeout=20.0, every=0.1):
        end = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > end:
                raise Failure("gave up waiting %.0f s for %s" % (timeout, what))
            time.sleep(every)

    def open_fleet(self):
        self.driver.get(self.base + "/")
        self.wait("the first screen of rows", lambda: self.run(
            "return performance.getEntriesByName(arguments[0]).length > 0", FIRST_SCREEN_MARK), timeout=60)
        self.run("window.velmoraSentinel = 'this page was never reloaded'")

    def not_reloaded(self):
        return self.run("return window.velmoraSentinel") == "this page was never reloaded"

    def rows(self):
        return self.run(ROWS_JS)

    def filter_to(self, text):
        box = self.driver.find_element(By.ID, "filter")
        box.clear()
        box.send_keys(text)
        self.next_frame()

    def row_of(self, mac):
        return next((r for r in self.rows() if r["mac"] == mac), None)

    # The API, as a script would read it ------------------------------------------------------------

    def api(self, path):
        request = urllib.request.Request(self.base + path, headers={"Accept": "application/json"})
        if self.auth:
            request.add_header("Authorization", self.auth)
        with urllib.request.urlopen(request, timeout=30, context=self.ssl) as answer:
            return json.load(answer)

    def fleet(self):
        return self.api("/api/v1/devices")

    def figure(self, text):
        self.figures.append(text)
        print("    " + text, flush=True)

    def command(self, line):
        subprocess.run(shlex.split(line), check=True, timeout=30, stdout=subprocess.DEVNULL)


# The checks -----------------------------------------------------------------------------------


def search_text(device):
    mac = device["mac"]
    colons = ":".join(mac[i:i + 2] for i in range(0, 12, 2))
    return "\n".join(x.lower() for x in [device["name"] or "", device["location"] or "", mac, colons, device["address"]])


# Scrolls the table from top to bottom a screen at a time, as a person would, and notes every row
# drawn and the most rows in the DOM at once.
SCROLL_THROUGH_JS = """
const done = arguments[arguments.length - 1];
const scroller = document.getElementById('devices-scroller');
const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
(async () => {
  const seen = new Set();
  let most = 0;
  const view = scroller.clientHeight;
  for (let top = 0; ; top = Math.min(top + view - 60, scroller.scrollHeight - view)) {
    scroller.scrollTop = top;
    await frame();
    const rows = document.querySelectorAll('#rows tr.row');
    most = Math.max(most, rows.length);
    for (const tr of rows) seen.add(tr.dataset.key);
    if (top >= scroller.scrollHeight - view) break;
  }
  return [[...seen], most, view];
})().then(done, (e) => done([[], 0, String(e)]));
"""


def every_device_row_is_reachable(h):
    fleet = h.fleet()
    expected = {d["mac"] for d in fleet["devices"]}
    if h.args.devices is not None:
        check(len(expected) == h.args.devices, "the API lists %d devices, not %d" % (len(expected), h.args.devices))
    h.open_fleet()
    count = int(h.run("return document.getElementById('devices').getAttribute('aria-rowcount')")) - 1
    check(count == len(expected), "the table says %d rows for %d devices" % (count, len(expected)))
    shown = h.run("return document.getElementById('counts').querySelector('[data-count=devices] dd').textContent")
    check(int("".join(c for c in shown if c.isdigit())) == fleet["counts"]["devices"],
          "the count of devices reads %r, the API says %d" % (shown, fleet["counts"]["devices"]))
    seen, most_in_dom, view = h.driver.execute_async_script(SCROLL_THROUGH_JS)
    seen = set(seen)
    check(seen == expected, "rows never shown: %s; rows not in the API: %s" % (
        sorted(expected - seen)[:5], sorted(seen - expected)[:5]))
    on_screen = view / 44
    check(len(expected) < 200 or most_in_dom < on_screen + 40,
          "%d rows were in the DOM at once for %.0f on screen" % (most_in_dom, on_screen))
    check(h.run("return document.querySelectorAll('[style]').length") == 0, "the fleet page wrote a style attribute")
    h.figure("%d devices, every one reached by scrolling; at most %d rows in the DOM at once" % (len(seen), most_in_dom))


FILTER_PROBE_JS = """
const box = document.getElementById('filter');
window.velmoraFilterTimes = [];
const started = [];
document.addEventListener('input', (e) => { if (e.target === box) started.push(e.timeStamp); }, true);
document.addEventListener('input', (e) => {
  if (e.target !== box) return;
  const t0 = started.shift();
  const handled = performance.now();
  const rows = document.querySelectorAll('#rows tr.row').length;
  // The frame that shows the rows: after its rendering, a task posted from its animation frame runs.
  requestAnimationFrame(() => setTimeout(() => window.velmoraFilterTimes.push(
    {value: box.value, handled: handled - t0, painted: performance.now() - t0, rows}), 0));
});
"""


def filter_narrows_rows_quickly(h):
    fleet = h.fleet()
    named = [d for d in fleet["devices"] if d["name"] and "<" not in d["name"]]
    check(named, "no device has a name to filter by")
    target = named[len(named) // 2]
    h.open_fleet()
    h.run(FILTER_PROBE_JS)
    box = h.driver.find_element(By.ID, "filter")
    # One key at a time, each once the last is drawn, as a person types.
    for typed in range(1, len(target["name"]) + 1):
        box.send_keys(target["name"][typed - 1])
        times = h.wait("%r to be drawn" % target["name"][:typed], lambda: (
            lambda t: t if t and t[-1]["value"] == target["name"][:typed] else None)(h.run("return window.velmoraFilterTimes")))
    words = target["name"].lower().split()
    expected = {d["mac"] for d in fleet["devices"] if all(w in search_text(d) for w in words)}
    count = int(h.run("return document.getElementById('devices').getAttribute('aria-rowcount')")) - 1
    check(count == len(expected), "%d rows match %r, the fleet has %d" % (count, target["name"], len(expected)))
    shown = {r["mac"] for r in h.rows()}
    check(target["mac"] in shown, "%s (%s) is not among the rows" % (target["mac"], target["name"]))
    check(shown <= expected, "rows that do not match: %s" % sorted(shown - expected)[:5])
    painted = sorted(t["painted"] for t in times)
    median, worst = painted[len(painted) // 2], painted[-1]
    handled = max(t["handled"] for t in times)
    h.figure("filter %r at %d devices, %d keystrokes down to %d rows: each drawn %.1f ms after its key at the median, "
             "%.1f ms at worst (%.1f ms at most in the page's handler)"
             % (target["name"], len(fleet["devices"]), len(times), count, median, worst, handled))
    # The typical key is bounded; the worst, which a round arriving at that moment or a busy machine
    # can delay, is reported (tools/bench-web.sh follows it).
    if h.args.filter_bound_ms > 0:
        check(median <= h.args.filter_bound_ms, "the median key took %.1f ms to narrow the rows" % median)
    # A MAC typed with colons finds its device; Escape brings every row back.
    colons = ":".join(target["mac"][i:i + 2] for i in range(0, 12, 2))
    h.filter_to(colons)
    check([r["mac"] for r in h.rows()] == [target["mac"]], "filtering by %s did not leave that device alone" % colons)
    h.driver.find_element(By.ID, "filter").send_keys(Keys.ESCAPE)
    h.next_frame()
    count = int(h.run("return document.getElementById('devices').getAttribute('aria-rowcount')")) - 1
    check(count == len(fleet["devices"]), "Escape left %d rows of %d" % (count, len(fleet["devices"])))


def state_text_of(h, mac):
    row = h.row_of(mac)
    return row["state"] if row else None


def watch_until_page_shows(h, mac, what, page_shows, api_says, rounds):
    """Waits until the page shows it; returns (seconds after the API said so, seconds after start)."""
    interval = h.fleet()["interval"]
    started = time.monotonic()
    api_at = None
    limit = started + interval * (rounds + 8) + 30
    while time.monotonic() < limit:
        if api_at is None and api_says(h):
            api_at = time.monotonic()
        row = h.row_of(mac)
        if row and page_shows(row):
            check(api_at is not None or api_says(h), "the page shows %s before the API says so" % what)
            api_at = api_at or time.monotonic()
            return time.monotonic() - api_at, time.monotonic() - started, interval
        time.sleep(0.1)
    raise Failure("%s never showed %s (the API %s)" % (mac, what, "did at last" if api_at else "did not either"))


def start_fault(h, mac, option, sound, command):
    """Shows the device's row alone, checks that it is sound (the fault has not come yet), and
    runs the command that brings the fault, if there is one."""
    check(mac, "%s names no device" % option)
    h.open_fleet()
    h.filter_to(mac)
    row = h.wait("%s's row" % mac, lambda: h.row_of(mac))
    check(sound(row), "%s is not sound when the check starts (%r): start the fault later" % (mac, row["state"]))
    if command:
        h.command(command)


def device_going_down_shows_down_without_reload(h):
    mac = h.args.down_mac
    start_fault(h, mac, "--down-mac", lambda row: "Up" in row["state"] and "row-down" not in row["classes"],
                h.args.down_command)

    def api_down(h):
        return not h.api("/api/v1/devices/" + mac)["up"]

    def page_down(row):
        return "Down" in row["state"] and "row-down" in row["classes"]

    late, total, interval = watch_until_page_shows(h, mac, "down", page_down, api_down, 5)
    check(h.not_reloaded(), "the page was reloaded")
    check(late <= 2 * interval, "the page showed it down %.1f s after the API, more than two rounds of %d s" % (late, interval))
    row = h.row_of(mac)
    check(all(s == "—" or "°C" not in s for s in row["sensors"]), "a device that is down still shows readings: %s" % row["sensors"])
    h.figure("%s shown down %.1f s after the API said so (%.1f s after the fault; rounds of %d s), without a reload"
             % (mac, late, total, interval))


def device_out_of_range_shows_its_excursion(h):
    mac = h.args.excursion_mac
    start_fault(h, mac, "--excursion-mac", lambda row: "Excursion" not in row["state"], h.args.excursion_command)

    def api_excursion(h):
        return any(s["state"] == "excursion" for s in h.api("/api/v1/devices/" + mac)["sensors"])

    def page_excursion(row):
        return "Excursion" in row["state"] and "row-excursion" in row["classes"] and any("Excursion" in s for s in row["sensors"])

    late, total, interval = watch_until_page_shows(h, mac, "an excursion", page_excursion, api_excursion, 8)
    check(h.not_reloaded(), "the page was reloaded")
    check(late <= 2 * interval, "the page showed the excursion %.1f s after the API" % late)
    count = h.run("return document.querySelector('[data-count=excursion] dd').textContent")
    check(int("".join(c for c in count if c.isdigit())) >= 1, "the count in excursion reads %r" % count)
    h.figure("%s shown in excursion %.1f s after the API said so (%.1f s after it was driven out of range)" % (mac, late, total))
    # Its own page says so too, and lists the open excursion when there is a record.
    h.driver.get(h.base + "/device/" + mac)
    h.wait("the device page's sensors", lambda: h.run("return document.querySelectorAll('#sensors svg.chart').length"))
    text = h.run("return document.getElementById('sensors').textContent")
    check("Excursion" in text, "the device page's sensors do not say Excursion")
    if h.fleet()["history"] == "record":
        h.wait("the open excursion in the list", lambda: "open" in h.run("return document.getElementById('excursions').textContent"))


def texts_with_markup_are_shown_as_text(h):
    fleet = h.fleet()
    # A firmware text is four bytes on the wire: the script may come in a server's name instead,
    # which only a device's own page shows.
    marked = [d for d in fleet["devices"] if any("<" in (d[key] or "") for key in LISTED_TEXTS)]
    check(marked, "no device has markup in its firmware, name or location")
    details = {d["mac"]: h.api("/api/v1/devices/" + d["mac"]) for d in marked}
    texts = [d[key] or "" for d in marked for key in LISTED_TEXTS]
    texts += [detail["configuration"].get(key, "") for detail in details.values() for key in ["firmware", "server_name"]]
    check(any(HOSTILE_TEXT in text for text in texts), "no device's text holds %s" % HOSTILE_TEXT)
    h.open_fleet()
    for device in marked:
        h.filter_to(device["mac"])
        row = h.wait("%s's row" % device["mac"], lambda: h.row_of(device["mac"]))
        for key in LISTED_TEXTS:
            if device[key]:
                check(row[key] == device[key], "the %s cell reads %r, the device says %r" % (key, row[key], device[key]))
    # Its own page shows the firmware and the server's name as text too.
    for mac, detail in details.items():
        h.driver.get(h.base + "/device/" + mac)
        h.wait("the configuration", lambda: h.run("return document.querySelectorAll('#configuration dd').length"))
        shown = h.run("return [...document.querySelectorAll('#configuration dd')].map((d) => d.textContent)")
        for key in ["firmware", "server_name"]:
            if key in detail["configuration"]:
                check(detail["configuration"][key] in shown, "the device page does not show its %s as text" % key)
        check(h.run("return document.querySelectorAll('img, [onerror]').length") == 0,
              "an element was made from %s's texts" % mac)
    try:
        alert = h.driver.switch_to.alert
        raise Failure("a device's text ran a script: an alert says %r" % alert.text)
    except NoAlertPresentException:
        pass
    h.figure("%d devices with markup in their texts: shown as text on both pages, nothing ran" % len(marked))


def focused(h):
    return h.run("""const a = document.activeElement;
      return {tag: a.tagName, column: a.dataset.column || null, key: a.dataset.key || null,
              index: Number(a.getAttribute('aria-rowindex')) || null, visible: a.matches(':focus-visible'),
              ring: a.tagName === 'TR' ? getComputedStyle(a.cells[0]).boxShadow : getComputedStyle(a).outlineStyle}""")


def press(h, key, times=1):
    for _ in range(times):
        h.driver.switch_to.active_element.send_keys(key)
    h.next_frame()


def tab_until(h, what, wanted, limit=40):
    for _ in range(limit):
        press(h, Keys.TAB)
        now = focused(h)
        if wanted(now):
            return now
    raise Failure("%d presses of Tab never reached %s" % (limit, what))


NAMES_SORTED_JS = """
const collator = new Intl.Collator(undefined, {numeric: true, sensitivity: 'base'});
const names = [...document.querySelectorAll('#rows tr.row td.col-name')].map((td) => td.classList.contains('empty') ? null : td.textContent);
const sign = arguments[0] === 'ascending' ? 1 : -1;
for (let i = 1; i < names.length; ++i) {
  const a = names[i - 1], b = names[i];
  if (a === null && b !== null) return `an empty name before ${b}`;
  if (a !== null && b !== null && sign * collator.compare(a, b) > 0) return `${a} before ${b}`;
}
return names.length ? '' : 'no rows';
"""


def table_works_with_the_keyboard_alone(h):
    h.open_fleet()
    total = int(h.run("return document.getElementById('devices').getAttribute('aria-rowcount')")) - 1
    h.run("document.activeElement.blur(); document.body.focus()")
    tab_until(h, "the filter", lambda f: f["tag"] == "INPUT")
    now = tab_until(h, "the Name heading", lambda f: f["column"] == "name")
    check(now["visible"] and now["ring"] != "none", "the focused heading shows no focus ring")
    for direction in ["ascending", "descending"]:
        press(h, Keys.ENTER)
        sort = h.run("return document.querySelector('th[aria-sort]')?.getAttribute('aria-sort') + ' ' + "
                     "document.querySelector('th[aria-sort] button').dataset.column")
        check(sort == direction + " name", "after Enter the table is sorted %s, not %s by name" % (sort, direction))
        problem = h.run(NAMES_SORTED_JS, direction)
        check(problem == "", "rows sorted %s by name, but %s" % (direction, problem))
    now = tab_until(h, "the rows", lambda f: f["tag"] == "TR")
    check(now["index"] == 2, "Tab reached row %s, not the first" % now["index"])
    check(now["visible"] and now["ring"] != "none", "the focused row shows no focus ring")
    press(h, Keys.ARROW_DOWN, 3)
    check(focused(h)["index"] == 5, "three presses of the down arrow reached row %s" % focused(h)["index"])
    press(h, Keys.PAGE_DOWN)
    check(focused(h)["index"] > 10, "Page Down moved only to row %s" % focused(h)["index"])
    press(h, Keys.END)
    check(focused(h)["index"] == total + 1, "End reached row %s of %d" % (focused(h)["index"], total))
    press(h, Keys.HOME)
    check(focused(h)["index"] == 2, "Home reached row %s" % focused(h)["index"])
    press(h, Keys.ARROW_DOWN)
    mac = focused(h)["key"]
    press(h, Keys.ENTER)
    h.wait("the device page", lambda: h.driver.current_url.endswith("/device/" + mac))
    h.wait("its configuration", lambda: h.run("return document.querySelectorAll('#configuration dd').length"))
    # Shift+Tab from the rows goes back to the headings, not into a trap.
    h.driver.back()
    h.wait("the fleet page again", lambda: h.run("return performance.getEntriesByName(arguments[0]).length", FIRST_SCREEN_MARK))
    h.run("document.getElementById('filter').focus()")
    press(h, Keys.ARROW_DOWN)
    check(focused(h)["tag"] == "TR", "the down arrow in the filter did not reach the rows")
    press(h, Keys.SHIFT + Keys.TAB)
    check(focused(h)["column"] is not None, "Shift+Tab from a row reached %s, not a heading" % focused(h)["tag"])
    h.figure("Tab reached the filter, the headings and the rows; Enter sorted by name both ways; "
             "arrows, Page Down, End and Home moved through %d rows; Enter opened %s" % (total, mac))


def device_page_shows_the_device(h):
    fleet = h.fleet()
    device = next((d for d in fleet["devices"] if d["up"] and len(d["sensors"]) >= 2), fleet["devices"][0])
    mac = device["mac"]
    detail = h.api("/api/v1/devices/" + mac)
    h.driver.get(h.base + "/device/" + mac)
    h.wait("the configuration", lambda: h.run("return document.querySelectorAll('#configuration dd').length"))
    h.wait("the charts", lambda: h.run("return document.querySelectorAll('#sensors svg.chart').length") == len(detail["sensors"]))
    pairs = h.run("return [...document.querySelectorAll('#configuration dt')].map((dt) => [dt.textContent, dt.nextElementSibling.textContent])")
    keys = [k.rstrip(":") for k, _ in pairs]
    wanted = [k for k in CONFIGURATION_ORDER if k in detail["configuration"]]
    check(keys == wanted, "the configuration lists %s, not %s" % (keys, wanted))
    for key, value in pairs:
        expected = detail["configuration"][key.rstrip(":")]
        expected = ("on" if expected else "off") if isinstance(expected, bool) else str(expected)
        check(value == expected, "%s reads %r, not %r" % (key, value, expected))
    record = detail["history"]["source"] == "record"
    note = h.run("return document.getElementById('source-note').textContent")
    check(("record" in note) if record else ("since this page opened" in note.lower()), "the charts do not say where they come from: %r" % note)
    if record:
        lines = h.run("return document.querySelectorAll('#sensors path.chart-line').length")
        check(lines == len(detail["sensors"]), "%d of %d charts have a line from the record" % (lines, len(detail["sensors"])))
        rows = h.run("return document.querySelectorAll('#excursions tbody tr').length")
        check(rows == len(detail["excursions"]), "%d excursions shown, the record has %d" % (rows, len(detail["excursions"])))
        rows = h.run("return document.querySelectorAll('#events tbody tr').length")
        check(rows == len(detail["events"]), "%d events shown, the record has %d" % (rows, len(detail["events"])))
    else:
        # Without a record the charts start from the reading the page was opened with.
        dots = h.run("return document.querySelectorAll('#sensors circle.chart-dot').length")
        check(dots == len([s for s in detail["sensors"] if s["celsius"] is not None]),
              "%d charts show the reading the page opened with" % dots)
    check(h.run("return document.querySelectorAll('[style]').length") == 0, "the device page wrote a style attribute")
    h.driver.get(h.base + UNKNOWN_DEVICE_PAGE)
    h.wait("the message for an unknown device", lambda: "knows no device" in h.run("return document.getElementById('message').textContent"))
    h.figure("%s: configuration in find's order, %d charts %s" % (mac, len(detail["sensors"]), "from the record" if record else "since the page opened"))


# Most rows on screen have a sparkline: from the record, a line of many points; from the page, a
# point at least.
SPARKLINES_DRAWN_JS = """
const rows = document.querySelectorAll('#rows tr.row:not(.row-down)');
const drawn = [...rows].filter((tr) => {
  const line = tr.querySelector('svg.spark path.spark-line');
  return arguments[0] === 'record' ? line && (line.getAttribute('d').match(/L/g) || []).length > 10
                                   : tr.querySelector('svg.spark circle.spark-dot');
});
return rows.length > 0 && drawn.length >= rows.length * 0.8;
"""


def fleet_page_says_where_its_sparklines_come_from(h):
    fleet = h.fleet()
    h.open_fleet()
    note = h.run("return document.getElementById('history-note').textContent")
    if fleet["history"] == "record":
        check("record" in note, "the page does not say its sparklines come from the record: %r" % note)
    else:
        check("since it opened" in note, "the page does not say its sparklines are what it has seen: %r" % note)
    h.wait("sparklines", lambda: h.run(SPARKLINES_DRAWN_JS, fleet["history"]))
    # Rows that come on screen by a sort get theirs too, without waiting for a round.
    h.driver.find_element(By.CSS_SELECTOR, "button[data-column=name]").click()
    h.wait("sparklines after a sort", lambda: h.run(SPARKLINES_DRAWN_JS, fleet["history"]), timeout=max(5, fleet["interval"] / 2))
    h.figure("sparklines %s" % ("from the record" if fleet["history"] == "record" else "from what the page has seen"))


PAGE_LOGIC_JS = """
const done = arguments[arguments.length - 1];
(async () => {
  const m = await import('/js/fleet-model.js');
  const { SeenHistory } = await import('/js/seen-history.js');
  const problems = [];
  const dev = (mac, address, name, extra = {}) => ({mac, address, name, location: '', up: true, sensors: [], ...extra});
  const order = (devices, column, descending) => m.sortEntries(devices.map(m.makeEntry), column, descending).map((e) => e.mac);
  const same = (what, got, want) => { if (JSON.stringify(got) !== JSON.stringify(want)) problems.push(`${what}: ${JSON.stringify(got)}, not ${JSON.stringify(want)}`); };
  const fleet = [dev('A', '10.0.0.10', 'Fridge 10'), dev('B', '10.0.0.9', ''), dev('C', '9.255.0.1', 'Fridge 9'), dev('D', 'not an address', 'freezer')];
  same('addresses in numeric order', order(fleet, 'address', false), ['C', 'B', 'A', 'D']);
  same('names with numbers, any case, empty last', order(fleet, 'name', false), ['D', 'C', 'A', 'B']);
  same('names descending, empty still last', order(fleet, 'name', true), ['A', 'C', 'D', 'B']);
  const states = [dev('OK', '1.0.0.1', ''), dev('DOWN', '1.0.0.2', '', {up: false}),
    dev('EXC', '1.0.0.3', '', {sensors: [{sensor: 0, celsius: 9, state: 'excursion'}]}),
    dev('PEND', '1.0.0.4', '', {sensors: [{sensor: 0, celsius: 9, state: 'pending'}]}),
    dev('DUP', '1.0.0.5', '', {duplicate_mac: true})];
  same('worst state first', order(states, 'state', false), ['EXC', 'DOWN', 'PEND', 'DUP', 'OK']);
  const readings = [dev('X', '1.0.0.1', '', {sensors: [{sensor: 1, celsius: 3}]}), dev('Y', '1.0.0.2', '', {sensors: [{sensor: 1, celsius: null}]}),
    dev('Z', '1.0.0.3', '', {sensors: [{sensor: 1, celsius: -4}]})];
  same('a sensor without a reading last', order(readings, 'sensor:1', true), ['X', 'Z', 'Y']);
  const entries = [dev('0A1B2C3D4E5F', '10.1.2.3', 'Cold room', {location: 'North wing'}), dev('0A1B2C3D4E60', '10.1.2.30', 'Freezer')].map(m.makeEntry);
  const match = (q) => m.filterEntries(entries, q).map((e) => e.mac);
  same('a MAC with colons', match('0a:1b:2c:3d:4e:5f'), ['0A1B2C3D4E5F']);
  same('a MAC with dashes, in part', match('3D-4E-60'), ['0A1B2C3D4E60']);
  same('every word must match', match('cold north'), ['0A1B2C3D4E5F']);
  same('words across fields', match('freezer 10.1.2.3'), ['0A1B2C3D4E60']);
  same('nothing typed', match('  '), ['0A1B2C3D4E5F', '0A1B2C3D4E60']);
  const h = new SeenHistory({span: 600, slotSeconds: 60, sensors: 2, withRange: true});
  h.add('M', 0, 6000, 4); h.add('M', 0, 6030, 6); h.add('M', 0, 6070, 5); h.add('M', 2, 6070, 99); h.add('N', 1, 6070, 1);
  same('slots hold min, max and mean', h.series('M', 0, 6100), [[6000, 4, 6, 5], [6060, 5, 5, 5]]);
  same('a sensor beyond the kept ones is left out', h.series('M', 2, 6100), []);
  h.add('M', 0, 6000 + 600, 8);
  same('a slot turns over after the span', h.series('M', 0, 6600), [[6060, 5, 5, 5], [6600, 8, 8, 8]]);
  h.add('M', 0, 6010, 1);
  same('a reading older than the span is refused', h.series('M', 0, 6600), [[6060, 5, 5, 5], [6600, 8, 8, 8]]);
  h.forget('M'); h.add('P', 0, 6600, 3);
  same('a forgotten device leaves nothing to the next', h.series('P', 0, 6600), [[6600, 3, 3, 3]]);
  same('the other device is untouched', h.series('N', 1, 6100), [[6060, 1, 1, 1]]);
  h.widen(3); h.add('N', 2, 6070, 7);
  same('more sensors keep what was held', h.series('N', 1, 6100), [[6060, 1, 1, 1]]);
  same('and take the new one', h.series('N', 2, 6100), [[6060, 7, 7, 7]]);
  return problems;
})().then(done, (e) => done([String(e)]));
"""


def page_logic_sorts_filters_and_remembers_right(h):
    h.driver.get(h.base + "/")
    problems = h.driver.execute_async_script(PAGE_LOGIC_JS)
    check(problems == [], "; ".join(problems))
    h.figure("sorting, filtering and the page's own history agree with their tables")


def first_screen_time(h):
    h.driver.get("about:blank")
    h.open_fleet()
    figures = h.run("""const at = (name) => performance.getEntriesByName(name)[0].startTime;
      const api = performance.getEntriesByType('resource').find((r) => r.name.endsWith('/api/v1/devices'));
      return {first: at(arguments[0]), read: at('velmora-fleet-read'), asked: api ? api.requestStart : null,
              answered: api ? api.responseEnd : null, bytes: api ? api.decodedBodySize : null,
              rows: document.querySelectorAll('#rows tr.row').length, heap: performance.memory ? performance.memory.usedJSHeapSize : 0,
              total: Number(document.getElementById('devices').getAttribute('aria-rowcount')) - 1};""", FIRST_SCREEN_MARK)
    check(figures["rows"] > 0 or figures["total"] == 0, "the first screen has no rows")
    h.figure("first screen at %d devices: %.0f ms after the navigation began; the fleet (%.1f MB) asked at %.0f ms, "
             "received by %.0f ms, parsed by %.0f ms; then sorted and drawn in %.0f ms; %d rows in the DOM; "
             "JavaScript heap %.1f MB"
             % (figures["total"], figures["first"], (figures["bytes"] or 0) / 1e6, figures["asked"] or 0,
                figures["answered"] or 0, figures["read"], figures["first"] - figures["read"], figures["rows"],
                figures["heap"] / 1e6))


def luminance(css_colour):
    channels = [int(c) / 255 for c in css_colour[css_colour.index("(") + 1:css_colour.index(")")].split(",")[:3]]
    return 0.2126 * channels[0] + 0.7152 * channels[1] + 0.0722 * channels[2]


def pages_follow_the_system_theme(h):
    looks = {}
    for scheme in ["light", "dark"]:
        h.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": [{"name": "prefers-color-scheme", "value": scheme}]})
        h.open_fleet()
        looks[scheme] = h.run("""const of = (q) => getComputedStyle(document.querySelector(q));
          return {page: of('body').backgroundColor, text: of('body').color, table: of('#devices-scroller').backgroundColor}""")
    h.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
    light, dark = looks["light"], looks["dark"]
    check(luminance(light["page"]) > 0.8 and luminance(light["text"]) < 0.2, "the light theme is not light: %s" % light)
    check(luminance(dark["page"]) < 0.15 and luminance(dark["text"]) > 0.7, "the dark theme is not dark: %s" % dark)
    check(luminance(dark["table"]) < 0.2, "the table stays light in the dark theme: %s" % dark["table"])
    h.figure("light: text %s on %s; dark: text %s on %s" % (light["text"], light["page"], dark["text"], dark["page"]))


def screenshots(h):
    folder = h.args.screenshots
    check(folder, "--screenshots names no folder")
    os.makedirs(folder, exist_ok=True)
    fleet = h.fleet()
    for scheme in ["light", "dark"]:
        h.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": [{"name": "prefers-color-scheme", "value": scheme}]})
        h.open_fleet()
        # Sorted by state, as a person looking for trouble would: excursions and devices down first.
        h.driver.find_element(By.CSS_SELECTOR, "button[data-column=state]").click()
        h.wait("sparklines", lambda: h.run(SPARKLINES_DRAWN_JS, fleet["history"]))
        time.sleep(0.5)
        h.driver.save_screenshot(os.path.join(folder, "fleet-%s.png" % scheme))
        device = next(d for d in fleet["devices"] if d["mac"] == (h.args.excursion_mac or fleet["devices"][0]["mac"]))
        h.driver.get(h.base + "/device/" + device["mac"])
        h.wait("the charts", lambda: h.run("return document.querySelectorAll('#sensors svg.chart').length"))
        time.sleep(0.5)
        h.driver.save_screenshot(os.path.join(folder, "device-%s.png" % scheme))
    h.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
    h.figure("screenshots in %s" % folder)


def no_error_in_the_console(h):
    h.read_console()
    # The one error provoked on purpose: the browser reports the unknown device's 404 itself.
    provoked = h.base + "/api/v1/devices/" + UNKNOWN_DEVICE_PAGE.rsplit("/", 1)[1] + " "
    errors = [e for e in h.console if e.get("level") == "SEVERE" and not e.get("message", "").startswith(provoked)]
    check(not errors, "the console holds errors: %s" % "; ".join(e.get("message", "") for e in errors[:5]))
    h.figure("%d console messages, none an error" % len(h.console))


def pages_only_read(h):
    methods = {}
    for entry in h.driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message.get("method") == "Network.requestWillBeSent":
            request = message["params"]["request"]
            if request["url"].startswith(h.base):
                methods[request["method"]] = methods.get(request["method"], 0) + 1
    check(set(methods) <= {"GET"}, "the pages sent %s" % methods)
    check(methods.get("GET", 0) > 0, "no request of the pages was seen")
    h.figure("the pages sent %d requests, every one a GET" % methods["GET"])


CHECKS = [
    ("page_logic", page_logic_sorts_filters_and_remembers_right),
    ("reachable", every_device_row_is_reachable),
    ("filter", filter_narrows_rows_quickly),
    ("sparklines", fleet_page_says_where_its_sparklines_come_from),
    ("markup", texts_with_markup_are_shown_as_text),
    ("keyboard", table_works_with_the_keyboard_alone),
    ("device_page", device_page_shows_the_device),
    ("down", device_going_down_shows_down_without_reload),
    ("excursion", device_out_of_range_shows_its_excursion),
    ("theme", pages_follow_the_system_theme),
    ("first_screen", first_screen_time),
    ("screenshots", screenshots),
    ("read_only", pages_only_read),
    ("console", no_error_in_the_console),
]


def main():
    parser = argparse.ArgumentParser(description="The fleet pages in headless chromium.")
    parser.add_argument("--base-url", required=True)
    parser.add_argument("--user")
    parser.add_argument("--password-file")
    parser.add_argument("--insecure", action="store_true", help="accept any TLS certificate (a test bed's own)")
    parser.add_argument("--devices", type=int, help="how many devices the fleet must list")
    parser.add_argument("--down-mac")
    parser.add_argument("--down-command")
    parser.add_argument("--excursion-mac")
    parser.add_argument("--excursion-command")
    parser.add_argument("--screenshots", help="a folder for light and dark screenshots")
    parser.add_argument("--only", help="comma-separated checks: " + ",".join(name for name, _ in CHECKS))
    parser.add_argument("--filter-bound-ms", type=float, default=100.0,
                        help="the most a typical key may take to narrow the rows; 0: report the times only")
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--chromedriver", default="/usr/bin/chromedriver")
    args = parser.parse_args()
    names = [name for name, _ in CHECKS]
    only = args.only.split(",") if args.only else [n for n in names if n != "screenshots" or args.screenshots]
    unknown = [n for n in only if n not in names]
    if unknown:
        parser.error("no such check: %s" % ", ".join(unknown))
    if args.user and not args.password_file:
        parser.error("--user needs --password-file")

    h = Harness(args)
    failed = []
    try:
        for name, run in CHECKS:
            if name not in only:
                continue
            print("--- %s (%s)" % (name, run.__name__), flush=True)
            started = time.monotonic()
            try:
                run(h)
                print("PASS %s %.1f s" % (name, time.monotonic() - started), flush=True)
            except Exception as error:  # every check is reported, whatever broke it
                failed.append(name)
                detail = str(error) if isinstance(error, Failure) else traceback.format_exc()
                print("FAIL %s: %s" % (name, detail), flush=True)
            if name != "read_only":
                h.read_console()
    finally:
        h.close()
    print("%d of %d checks passed" % (len(only) - len(failed), len(only)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Serves the fleet pages (web/) and a synthetic fleet (mock_fleet.py) the way velmora-exporter
serves them (web/API.md), on 127.0.0.1 only: for working on the pages and for their browser test.

  mock_server.py [--port N] [--devices N] [--interval S] [--history record|page] [--no-script]
                 [--basic-auth USER:PASSWORD] [--verbose]

--port 0 takes any free port. The first line on stdout names the address once it listens.
Tests change the fleet with POST /mock/silence/<MAC>, /mock/answer/<MAC>, /mock/out-of-range/<MAC>,
/mock/in-range/<MAC> and /mock/forget/<MAC> (no credentials needed)."""

import argparse
import base64
import csv
import hashlib
import hmac
import json
import os
import re
import socket
import sys
import threading
import time
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit, parse_qs

# The source tree is left as it is: no compiled module is written beside the source.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mock_fleet import MockFleet  # noqa: E402

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MANIFEST = os.path.join(TOP, "web", "assets.csv")
MAC = re.compile(r"^[0-9A-Fa-f]{12}$")
MAX_STREAMS = 64
MAX_HISTORY_MACS = 100
KEEP_ALIVE_SECONDS = 15
COMMON_HEADERS = {
    "Content-Security-Policy": "default-src 'self'",
    "X-Content-Type-Options": "nosniff",
    "Referrer-Policy": "no-referrer",
    "X-Frame-Options": "DENY",
}
CONTROLS = {"silence": "silence", "answer": "answer", "out-of-range": "out_of_range", "in-range": "in_range",
            "forget": "forget"}


def load_assets():
    """path -> (bytes, content type, etag), from the same list the exporter's build compiles in."""
    assets = {}
    with open(MANIFEST, newline="") as f:
        for row in csv.DictReader(f):
            with open(os.path.join(TOP, row["file"]), "rb") as asset:
                body = asset.read()
            assets[row["path"]] = (body, row["content_type"], '"%s"' % hashlib.sha256(body).hexdigest())
    return assets


def page_path(path):
    """The asset a page path is served from: / is the fleet, /device/<MAC> a device."""
    if path == "/":
        return "/index.html"
    device = re.fullmatch(r"/device/([0-9A-Fa-f]{12})", path)
    return "/device.html" if device else path


class Hub:
    """The latest round's event, for every stream to send once."""

    def __init__(self):
        self.cond = threading.Condition()
        self.seq = 0
        self.event = b""
        self.streams = 0

    def publish(self, payload):
        with self.cond:
            self.seq += 1
            self.event = ("event: round\ndata: %s\n\n" % payload).encode()
            self.cond.notify_all()

    def enter(self):
        with self.cond:
            if self.streams >= MAX_STREAMS:
                return False
            self.streams += 1
            return True

    def leave(self):
        with self.cond:
            self.streams -= 1


def run_rounds(fleet, hub, interval):
    due = time.time() + interval
    while True:
        time.sleep(max(0.0, due - time.time()))
        hub.publish(fleet.round(time.time()))
        due = max(due + interval, time.time())


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "velmora-mock"

    def log_message(self, fmt, *args):
        if self.server.verbose:
            super().log_message(fmt, *args)

    def send(self, status, body, content_type, headers=None):
        self.send_response(status)
        for name, value in {**COMMON_HEADERS, **(headers or {})}.items():
            self.send_header(name, value)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_json(self, status, value):
        body = value if isinstance(value, bytes) else json.dumps(value, separators=(",", ":")).encode()
        self.send(status, body, "application/json; charset=utf-8", {"Cache-Control": "no-store"})

    def error_json(self, status, message, headers=None):
        body = json.dumps({"error": message}).encode()
        self.send(status, body, "application/json; charset=utf-8", {"Cache-Control": "no-store", **(headers or {})})

    def authorised(self):
        expected = self.server.credentials
        if expected is None:
            return True
        given = self.headers.get("Authorization", "")
        if given.startswith("Basic ") and hmac.compare_digest(given[6:].strip().encode(), expected):
            return True
        self.error_json(HTTPStatus.UNAUTHORIZED, "credentials needed", {"WWW-Authenticate": 'Basic realm="velmora"'})
        return False

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        url = urlsplit(self.path)
        if not self.authorised():
            return
        if url.path.startswith("/api/"):
            self.api(url)
            return
        asset = self.server.assets.get(page_path(url.path))
        if asset is None:
            self.send(HTTPStatus.NOT_FOUND, b"Not found\n", "text/plain; charset=utf-8")
            return
        body, content_type, etag = asset
        headers = {"Cache-Control": "no-cache", "ETag": etag}
        if self.headers.get("If-None-Match") == etag:
            self.send_response(HTTPStatus.NOT_MODIFIED)
            for name, value in {**COMMON_HEADERS, **headers}.items():
                self.send_header(name, value)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send(HTTPStatus.OK, body, content_type, headers)

    def api(self, url):
        fleet = self.server.fleet
        path = url.path
        if path == "/api/v1/devices":
            self.send_json(HTTPStatus.OK, fleet.fleet_json())
        elif path.startswith("/api/v1/devices/"):
            mac = path[len("/api/v1/devices/"):]
            if not MAC.match(mac):
                self.error_json(HTTPStatus.BAD_REQUEST, "a MAC is 12 hexadecimal digits")
                return
            detail = fleet.detail(mac.upper(), time.time())
            if detail is None:
                self.error_json(HTTPStatus.NOT_FOUND, "no device %s" % mac.upper())
            else:
                self.send_json(HTTPStatus.OK, detail)
        elif path == "/api/v1/history":
            macs = [m for m in ",".join(parse_qs(url.query).get("macs", [])).split(",") if m]
            if len(macs) > MAX_HISTORY_MACS:
                self.error_json(HTTPStatus.BAD_REQUEST, "at most %d MACs at once" % MAX_HISTORY_MACS)
            elif not all(MAC.match(m) for m in macs):
                self.error_json(HTTPStatus.BAD_REQUEST, "a MAC is 12 hexadecimal digits")
            else:
                self.send_json(HTTPStatus.OK, fleet.hour([m.upper() for m in macs], time.time()))
        elif path == "/api/v1/events":
            self.events()
        else:
            self.error_json(HTTPStatus.NOT_FOUND, "no such thing: %s" % path)

    def events(self):
        hub = self.server.hub
        if not hub.enter():
            self.error_json(HTTPStatus.SERVICE_UNAVAILABLE, "too many event streams", {"Retry-After": "5"})
            return
        try:
            self.send_response(HTTPStatus.OK)
            for name, value in COMMON_HEADERS.items():
                self.send_header(name, value)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Cache-Control", "no-store")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            # A reader that takes no more for this long is dropped rather than waited for.
            self.connection.settimeout(10)
            self.wfile.write(b": connected\n\n")
            self.wfile.flush()
            with hub.cond:
                seen = hub.seq
            while True:
                with hub.cond:
                    hub.cond.wait_for(lambda: hub.seq != seen, timeout=KEEP_ALIVE_SECONDS)
                    fresh = hub.seq != seen
                    seen, event = hub.seq, hub.event
                self.wfile.write(event if fresh else b": keep-alive\n\n")
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, socket.timeout, OSError):
            pass
        finally:
            hub.leave()

    def do_POST(self):
        url = urlsplit(self.path)
        control = re.fullmatch(r"/mock/([a-z-]+)/([0-9A-Fa-f]{12})", url.path)
        if not control or control.group(1) not in CONTROLS:
            self.error_json(HTTPStatus.NOT_FOUND, "no such control: %s" % url.path)
            return
        done = self.server.fleet.control(CONTROLS[control.group(1)], control.group(2).upper())
        if done:
            self.send_json(HTTPStatus.OK, {"done": True})
        else:
            self.error_json(HTTPStatus.NOT_FOUND, "no device %s" % control.group(2).upper())

    def do_PUT(self):
        self.error_json(HTTPStatus.METHOD_NOT_ALLOWED, "read only", {"Allow": "GET, HEAD"})

    do_DELETE = do_PATCH = do_PUT


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=8080)
    parser.add_argument("--devices", type=int, default=1000)
    parser.add_argument("--interval", type=float, default=10.0)
    parser.add_argument("--history", choices=["record", "page"], default="record")
    parser.add_argument("--no-script", action="store_true", help="no device changes unless told to")
    parser.add_argument("--basic-auth", metavar="USER:PASSWORD")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    if not 0 <= args.devices <= 65534 or args.interval <= 0:
        parser.error("--devices is 0 to 65534 and --interval more than 0")

    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.verbose = args.verbose
    server.assets = load_assets()
    server.credentials = base64.b64encode(args.basic_auth.encode()).decode().encode() if args.basic_auth else None
    server.fleet = MockFleet(args.devices, int(max(1, round(args.interval))), args.history, time.time(), not args.no_script)
    server.hub = Hub()
    threading.Thread(target=run_rounds, args=(server.fleet, server.hub, args.interval), daemon=True).start()
    print("listening on http://127.0.0.1:%d/" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()

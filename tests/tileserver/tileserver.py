#!/usr/bin/env python3
"""A small HTTP(S) server for the tests and benchmarks of tiled maps.

It listens on 127.0.0.1 with a port the system chooses, serves a folder of
static files (Deep Zoom and IIIF pyramids made by the test) and a synthetic
terapixel source drawn on request, can misbehave on request, and stops
itself after a bounded time. HTTP/1.1 (with or without TLS) needs only the
standard library; HTTP/2 needs the h2 package (Debian: python3-h2).

Usage
-----
    tileserver.py [--root DIR] [--port-file FILE] [--lifetime SECONDS]
                  [--latency MS] [--bandwidth BYTES_PER_SECOND]
                  [--rule RULE]... [--log FILE] [--fix-ids]
                  [--cache-control VALUE]
                  [--cert CERT.pem --key KEY.pem [--h2 [--max-streams N]]]
                  [--synthetic-size W[xH]] [--synthetic-tile N]
    tileserver.py make-cert DIR     # writes DIR/cert.pem and DIR/key.pem

Start-up: once it listens, it prints one line "PORT" to standard output
(flushed) and, with --port-file, writes the same line to FILE (by a rename,
so a reader never sees half of it). Base URL: http://127.0.0.1:PORT/ (or
https:// with --cert and --key). It exits by itself after --lifetime seconds
(default 300), on SIGTERM or SIGINT, and when its standard input closes if
started with --exit-on-stdin-eof.

Paths:
    /<file under --root>               static files; folders are not listed,
                                       nothing outside the root is served
    /synthetic/iiif3/info.json         IIIF Image API 3 description
    /synthetic/iiif2/info.json         IIIF Image API 2 description
    /synthetic/iiif3/{region}/{size}/0/default.png  (also under iiif2)
        region "full" or "x,y,w,h" (level-0 pixels, x and y multiples of s),
        size "max", "full", "w,h", "w," or ",h" with w = ceil(region w / s)
        for a power of two s; any other request is 400
    /synthetic/dzi/map.dzi             Deep Zoom description (overlap 0)
    /synthetic/dzi/map_files/{L}/{x}_{y}.png
    /_server/stats                     {"requests": N, "peak": P}: the
        requests received so far and the most of them under way at once
        (received, not yet wholly answered); answered at once, and neither
        counted, logged nor subject to rules

The synthetic source is W x H pixels (default 2^20 x 2^20) in tiles of N
(default 256), PNG only (no JPEG encoder in the standard library). Pixel
(x, y) of the level with scale s (level-k pixels; s = 2^k, Deep Zoom level
L having s = 2^(maxLevel - L)) has
    red   = (x * s * 256) // W
    green = (y * s * 256) // H
    blue  = 192 if ((x >> 4) ^ (y >> 4)) & 1 else 64
so a tile can be checked anywhere without drawing the whole image. Levels
run from s = 1 to the first level that fits in one tile (IIIF) and down to
1 x 1 (Deep Zoom), with sizes ceil(W / s) x ceil(H / s).

--latency MS     answers each request MS milliseconds after it arrived.
--bandwidth B    sends all bodies together at most B bytes a second.
--h2             speaks HTTP/2 only (TLS, ALPN "h2"), as public tile servers
                 reached over HTTPS mostly do: many requests share one
                 connection, each answered --latency after it arrived, side
                 by side, the bodies under the same shared --bandwidth.
--max-streams N  the concurrent streams an HTTP/2 client may open (default
                 100, as most servers announce).
--fix-ids        serves a static info.json with its "id" (or "@id") set to
                 the URL of its own folder, as a server that hosts it would.
--log FILE       appends "METHOD PATH STATUS" a request, flushed at once.
--cache-control VALUE
                 gives every 200 answer an ETag (the body's SHA-1) and
                 "Cache-Control: VALUE"; a request whose If-None-Match names
                 the current ETag is answered 304 without a body.
--rule RULE      misbehaves on matching requests; the first rule that takes
                 a request wins. A rule is words separated by spaces: an
                 action, then selectors.
    actions:  404, 500, 503, ... (any status code, empty body)
              drop          closes the connection without an answer
              truncate      announces the whole body, sends half, closes
              loop          redirects PATH <-> PATH?loop forever (302)
              redirect      one 302 to PATH?moved, which is then served
              hang          answers nothing, keeps the connection open
              delay=MS      answers normally, MS milliseconds late
              (over HTTP/2, drop and truncate reset the request's stream
              instead of closing the connection)
    selectors (all optional, all must hold):
              path=REGEX    re.search on the path with its query
              every=N       only the Nth, 2Nth, ... matching request
              first=N       only the first N matching requests
              each          counts for every= and first= by path, not in all
    e.g. --rule "500 path=/map_files/9/ every=3"
         --rule "drop path=\\.png$ first=2 each"   (each tile fails twice)
"""

import argparse
import asyncio
import collections
import hashlib
import json
import os
import re
import signal
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CONTENT_TYPES = {
    ".png": "image/png",
    ".jpg": "image/jpeg",
    ".jpeg": "image/jpeg",
    ".webp": "image/webp",
    ".json": "application/json",
    ".dzi": "application/xml",
    ".xml": "application/xml",
    ".txt": "text/plain",
}


# ---- PNG, written by hand (test code; the product uses libvips) ------------

def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode_png(width, height, raw_rows):
    """An 8-bit RGB PNG from rows that each start with their filter byte 0."""
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(raw_rows, 1)) + png_chunk(b"IEND", b""))


# ---- The synthetic source ---------------------------------------------------

class Synthetic:
    CACHE_BYTES = 64 << 20  # PNGs kept: every tile of a benchmark's tours
    def __init__(self, width, height, tile):
        self.width, self.height, self.tile = width, height, tile
        self.max_level = max(0, (max(width, height) - 1).bit_length())  # Deep Zoom: ceil(log2)
        factors = [1]
        while -(-width // factors[-1]) > tile or -(-height // factors[-1]) > tile:
            factors.append(factors[-1] * 2)
        self.scale_factors = factors
        self.cache = collections.OrderedDict()  # (s, x0, y0, w, h) -> PNG, least recently used first
        self.cache_bytes = 0
        self.cache_lock = threading.Lock()

    def pixel(self, s, x, y):
        """The pattern at level pixel (x, y) of the level with scale s."""
        blue = 192 if ((x >> 4) ^ (y >> 4)) & 1 else 64
        return ((x * s * 256) // self.width, (y * s * 256) // self.height, blue)

    def level_size(self, s):
        return -(-self.width // s), -(-self.height // s)

    def render(self, s, x0, y0, w, h):
        """PNG of the w x h level pixels from (x0, y0) of the level with scale s."""
        key = (s, x0, y0, w, h)
        with self.cache_lock:
            png = self.cache.get(key)
            if png is not None:
                self.cache.move_to_end(key)
                return png
        # A row's green and its checker parity make the whole row, so the
        # rows are made once each and joined: the client, not this server,
        # should have the machine's cores.
        reds = bytes((x * s * 256) // self.width for x in range(x0, x0 + w))
        blues = [bytes(192 if ((x >> 4) ^ parity) & 1 else 64 for x in range(x0, x0 + w)) for parity in (0, 1)]
        row = bytearray(1 + 3 * w)
        row[1::3] = reds
        rows, made = [], {}
        for y in range(y0, y0 + h):
            look = ((y * s * 256) // self.height, (y >> 4) & 1)
            if look not in made:
                row[2::3] = bytes(look[:1]) * w
                row[3::3] = blues[look[1]]
                made[look] = bytes(row)
            rows.append(made[look])
        png = encode_png(w, h, b"".join(rows))
        with self.cache_lock:
            self.cache[key] = png
            self.cache_bytes += len(png)
            while self.cache_bytes > self.CACHE_BYTES:
                self.cache_bytes -= len(self.cache.popitem(last=False)[1])
        return png

    def iiif_info(self, base, version):
        tiles = [{"width": self.tile, "height": self.tile, "scaleFactors": self.scale_factors}]
        if version == 3:
            return {"@context": "http://iiif.io/api/image/3/context.json", "id": base, "type": "ImageService3",
                    "protocol": "http://iiif.io/api/image", "profile": "level0", "width": self.width,
                    "height": self.height, "tiles": tiles, "preferredFormats": ["png"], "extraFormats": ["png"]}
        return {"@context": "http://iiif.io/api/image/2/context.json", "@id": base,
                "protocol": "http://iiif.io/api/image", "width": self.width, "height": self.height, "tiles": tiles,
                "profile": ["http://iiif.io/api/image/2/level0.json", {"formats": ["png"]}]}

    def iiif_tile(self, region, size):
        """PNG for an IIIF region and size, or None for a request it cannot serve."""
        if region == "full":
            rx, ry, rw, rh = 0, 0, self.width, self.height
        else:
            parts = region.split(",")
            if len(parts) != 4 or not all(p.isdigit() for p in parts):
                return None
            rx, ry, rw, rh = map(int, parts)
        if rw <= 0 or rh <= 0 or rx >= self.width or ry >= self.height:
            return None
        rw, rh = min(rw, self.width - rx), min(rh, self.height - ry)
        s = 1
        while True:
            want = (-(-rw // s), -(-rh // s))
            if size in ("max", "full"):
                break
            w_text, comma, h_text = size.partition(",")
            if comma and (w_text or h_text) and w_text in ("", str(want[0])) and h_text in ("", str(want[1])):
                break
            if want == (1, 1):
                return None
            s *= 2
        if rx % s or ry % s or want[0] * want[1] > 4096 * 4096:
            return None
        return self.render(s, rx // s, ry // s, want[0], want[1])

    def dzi(self):
        return ('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<Image xmlns="http://schemas.microsoft.com/deepzoom/2008" Format="png" Overlap="0" '
                f'TileSize="{self.tile}">\n  <Size Width="{self.width}" Height="{self.height}"/>\n</Image>\n'
                ).encode()

    def dzi_tile(self, level, x, y):
        if not 0 <= level <= self.max_level:
            return None
        s = 2 ** (self.max_level - level)
        lw, lh = self.level_size(s)
        x0, y0 = x * self.tile, y * self.tile
        if x < 0 or y < 0 or x0 >= lw or y0 >= lh:
            return None
        return self.render(s, x0, y0, min(self.tile, lw - x0), min(self.tile, lh - y0))


# ---- Misbehaviour on request ------------------------------------------------

class Rule:
    def __init__(self, text):
        words = text.split()
        if not words:
            raise ValueError("an empty rule")
        self.action = words[0]
        self.delay = 0.0
        if self.action.startswith("delay="):
            self.delay = float(self.action[6:]) / 1000
            self.action = "delay"
        elif not (self.action.isdigit() or self.action in ("drop", "truncate", "loop", "redirect", "hang")):
            raise ValueError(f"unknown action {self.action!r}")
        self.path, self.every, self.first, self.each = None, None, None, False
        for w in words[1:]:
            if w.startswith("path="):
                self.path = re.compile(w[5:])
            elif w.startswith("every="):
                self.every = int(w[6:])
            elif w.startswith("first="):
                self.first = int(w[6:])
            elif w == "each":
                self.each = True
            else:
                raise ValueError(f"unknown selector {w!r}")
        self.counts = {}
        self.lock = threading.Lock()

    def takes(self, path):
        if self.path is not None and not self.path.search(path):
            return False
        if self.every is None and self.first is None:
            return True
        with self.lock:
            key = path if self.each else ""
            n = self.counts.get(key, 0) + 1
            self.counts[key] = n
        return (self.every is None or n % self.every == 0) and (self.first is None or n <= self.first)


class Pacer:
    """Shares one bandwidth among all bodies being sent."""

    def __init__(self, bytes_per_second):
        self.rate = bytes_per_second
        self.next_free = time.monotonic()
        self.lock = threading.Lock()

    def reserve(self, count):
        """Seconds to wait before count more bytes have gone through the link."""
        with self.lock:
            start = max(time.monotonic(), self.next_free)
            self.next_free = start + count / self.rate
            until = self.next_free
        return max(0.0, until - time.monotonic())


# ---- What a request gets, whichever protocol carries it ---------------------

STATS_PATH = "/_server/stats"


class Answer:
    """One request's answer: a status, headers (Content-Length among them)
    and a body; or a connection dropped (HTTP/2: the stream reset) or held
    open without a word."""

    def __init__(self, status=None, headers=(), body=b"", cut=None, drop=False, hang=False):
        self.status = status
        self.headers = list(headers)
        self.body = body
        self.cut = cut  # bytes of the body sent before the connection (HTTP/2: the stream) breaks; None: all
        self.drop = drop
        self.hang = hang


class Site:
    """The content, the rules, the caching headers, the shared link, the log
    and the count of requests under way: all that both protocols serve alike."""

    def __init__(self, options):
        self.options = options
        self.rules = [Rule(text) for text in options.rule]
        self.pacer = Pacer(options.bandwidth) if options.bandwidth else None
        self.synthetic = Synthetic(*options.synthetic_size, options.synthetic_tile)
        self.scheme = "https" if options.cert else "http"
        self.log_lock = threading.Lock()
        self.stopping = threading.Event()
        self.count_lock = threading.Lock()
        self.under_way = 0  # requests received and not yet wholly answered
        self.peak = 0       # the most of them at once
        self.requests = 0   # requests received

    def begin(self):
        with self.count_lock:
            self.requests += 1
            self.under_way += 1
            self.peak = max(self.peak, self.under_way)

    def end(self):
        with self.count_lock:
            self.under_way -= 1

    def stats(self):
        with self.count_lock:
            body = json.dumps({"requests": self.requests, "peak": self.peak}).encode()
        return Answer(200, [("Content-Type", "application/json"), ("Content-Length", str(len(body)))], body)

    def take(self, path):
        """The rule that takes the request, and how long to wait before answering it (seconds)."""
        rule = next((r for r in self.rules if r.takes(path)), None)
        delay = rule.delay if rule is not None and rule.action == "delay" else 0.0
        return rule, self.options.latency / 1000 + delay

    def respond(self, method, path, header, host, rule):
        """The answer to a request once its wait is over; header(name) reads a request header."""
        if rule is None or rule.action == "delay":
            return self.serve(method, path, header, host)
        self.log(method, path, rule.action)
        if rule.action.isdigit():
            return Answer(int(rule.action), [("Content-Length", "0")])
        if rule.action == "drop":
            return Answer(drop=True)
        if rule.action == "truncate":
            status, body, kind = self.content(path, host)
            return Answer(status, [("Content-Type", kind), ("Content-Length", str(len(body)))], body,
                          cut=len(body) // 2)
        if rule.action in ("loop", "redirect"):
            bare, _, query = path.partition("?")
            if rule.action == "loop":
                target = bare if query == "loop" else bare + "?loop"
            elif query == "moved":
                return self.serve(method, path, header, host)
            else:
                target = bare + "?moved"
            return Answer(302, [("Location", target), ("Content-Length", "0")])
        return Answer(hang=True)

    def serve(self, method, path, header, host):
        status, body, kind = self.content(path, host)
        caching = []
        if self.options.cache_control is not None and status == 200:
            etag = '"' + hashlib.sha1(body).hexdigest() + '"'
            caching = [("ETag", etag), ("Cache-Control", self.options.cache_control)]
            if header("If-None-Match") == etag:
                status, body = 304, b""
        self.log(method, path, status)
        return Answer(status, [("Content-Type", kind), *caching, ("Content-Length", str(len(body))),
                               ("Access-Control-Allow-Origin", "*")], body)

    def paced(self, body, end):
        """The body's first end bytes in pieces, each with the seconds to wait before it goes."""
        step = 16384 if self.pacer is None else max(1, min(16384, int(self.pacer.rate) // 20 or 1))
        for at in range(0, end, step):
            chunk = body[at:min(end, at + step)]
            yield chunk, 0.0 if self.pacer is None else self.pacer.reserve(len(chunk))

    def log(self, method, path, status):
        log = self.options.log_file
        if log:
            with self.log_lock:
                log.write(f"{method} {path} {status}\n")
                log.flush()

    def base_url(self, host, folder):
        return f"{self.scheme}://{host or '127.0.0.1'}{folder}"

    def content(self, path, host):
        """Status, body and content type for the request's path."""
        path = urllib.parse.unquote(path.partition("?")[0])
        synthetic = self.synthetic
        m = re.fullmatch(r"/synthetic/(iiif[23])/info\.json", path)
        if m:
            info = synthetic.iiif_info(self.base_url(host, f"/synthetic/{m.group(1)}"), int(m.group(1)[-1]))
            return 200, json.dumps(info, indent=1).encode(), "application/json"
        m = re.fullmatch(r"/synthetic/iiif[23]/([^/]+)/([^/]+)/0/default\.png", path)
        if m:
            png = synthetic.iiif_tile(m.group(1), m.group(2))
            return (200, png, "image/png") if png else (400, b"", "text/plain")
        if path == "/synthetic/dzi/map.dzi":
            return 200, synthetic.dzi(), "application/xml"
        m = re.fullmatch(r"/synthetic/dzi/map_files/(\d+)/(\d+)_(\d+)\.png", path)
        if m:
            png = synthetic.dzi_tile(*map(int, m.groups()))
            return (200, png, "image/png") if png else (404, b"", "text/plain")
        return self.static_file(path, host)

    def static_file(self, path, host):
        root = self.options.root
        if root is None:
            return 404, b"", "text/plain"
        parts = [p for p in path.split("/") if p]
        if any(p in (".", "..") or "\0" in p for p in parts):
            return 404, b"", "text/plain"
        full = os.path.join(root, *parts)
        if not os.path.realpath(full).startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(full):
            return 404, b"", "text/plain"
        with open(full, "rb") as f:
            body = f.read()
        if self.options.fix_ids and parts and parts[-1] == "info.json":
            body = self.fixed_id(body, self.base_url(host, "/" + "/".join(parts[:-1])))
        return 200, body, CONTENT_TYPES.get(os.path.splitext(full)[1].lower(), "application/octet-stream")

    @staticmethod
    def fixed_id(body, url):
        try:
            info = json.loads(body)
        except ValueError:
            return body
        key = "@id" if "@id" in info else "id"
        info[key] = url
        return json.dumps(info, indent=1).encode()


def tls_context(options, protocols):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    if protocols:
        context.set_alpn_protocols(protocols)
    return context


# ---- HTTP/1.1 ------------------------------------------------------------------

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "glisko-tileserver"
    # Headers and body go out in separate writes: with Nagle's algorithm the
    # body would wait for the client's delayed acknowledgement, some 40 ms on
    # every answer of a kept-alive connection, on top of --latency.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.answer()

    def do_GET(self):
        self.answer()

    def answer(self):
        site = self.server.site
        if self.path == STATS_PATH:
            self.send(site.stats())
            return
        site.begin()
        try:
            rule, wait = site.take(self.path)
            time.sleep(wait)
            self.send(site.respond(self.command, self.path, self.headers.get, self.headers.get("Host"), rule))
        finally:
            site.end()

    def send(self, answer):
        if answer.drop:
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if answer.hang:
            self.close_connection = True
            self.server.site.stopping.wait()
            return
        self.send_response(answer.status)
        for name, value in answer.headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command == "HEAD" and answer.cut is None:
            return
        for chunk, wait in self.server.site.paced(answer.body, len(answer.body) if answer.cut is None else answer.cut):
            time.sleep(wait)
            self.wfile.write(chunk)
        if answer.cut is not None:
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)


class TileServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, site):
        super().__init__(("127.0.0.1", 0), Handler)
        self.site = site
        self.tls = tls_context(site.options, []) if site.options.cert else None

    def finish_request(self, request, client_address):
        # The handshake runs on the request's own thread, so a slow or
        # failing client holds up no other.
        if self.tls is not None:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # a client that went away mid-answer is part of the tests


def serve_http1(site, announce, arrange_stop):
    server = TileServer(site)

    def stop():
        site.stopping.set()
        threading.Thread(target=server.shutdown, daemon=True).start()

    arrange_stop(stop)
    announce(server.server_address[1])
    server.serve_forever(poll_interval=0.1)
    server.server_close()


# ---- HTTP/2 ----------------------------------------------------------------------

def import_h2():
    """The h2 package (Debian: python3-h2). A Python installed beside the
    system's own (pyenv, a virtual environment) does not look where Debian
    puts it; h2 is pure Python, so any Python 3 can use it from there."""
    try:
        import h2.config, h2.connection, h2.events, h2.exceptions, h2.settings, h2.errors  # noqa: E401
    except ImportError:
        sys.path.append("/usr/lib/python3/dist-packages")
        import h2.config, h2.connection, h2.events, h2.exceptions, h2.settings, h2.errors  # noqa: E401
    return h2


class H2Protocol(asyncio.Protocol):
    """One HTTP/2 connection. Each stream is answered by a task of its own,
    so the streams of one connection wait out their latency side by side,
    as requests on a network do, and share the link's bandwidth."""

    def __init__(self, site, h2):
        self.site, self.h2 = site, h2
        self.conn = h2.connection.H2Connection(
            config=h2.config.H2Configuration(client_side=False, header_encoding="utf-8"))
        codes = h2.settings.SettingCodes
        self.conn.local_settings = h2.settings.Settings(client=False, initial_values={
            codes.MAX_CONCURRENT_STREAMS: site.options.max_streams,
            codes.MAX_HEADER_LIST_SIZE: 65536})
        self.transport = None
        self.headers = {}  # stream id -> its request's headers, until the request is whole
        self.tasks = {}    # stream id -> the task answering it
        self.window = asyncio.Event()  # set (and replaced) whenever the client gives room to send

    def connection_made(self, transport):
        self.transport = transport
        self.conn.initiate_connection()
        self.flush()

    def connection_lost(self, exc):
        for task in self.tasks.values():
            task.cancel()

    def flush(self):
        data = self.conn.data_to_send()
        if data and not self.transport.is_closing():
            self.transport.write(data)

    def data_received(self, data):
        events = self.h2.events
        try:
            received = self.conn.receive_data(data)
        except self.h2.exceptions.ProtocolError:
            self.flush()
            self.transport.close()
            return
        for event in received:
            if isinstance(event, events.RequestReceived):
                self.headers[event.stream_id] = dict(event.headers)
            elif isinstance(event, events.DataReceived):
                self.conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
            elif isinstance(event, events.StreamEnded) and event.stream_id in self.headers:
                headers = self.headers.pop(event.stream_id)
                self.tasks[event.stream_id] = asyncio.get_running_loop().create_task(
                    self.answer(event.stream_id, headers))
            elif isinstance(event, events.StreamReset):
                self.headers.pop(event.stream_id, None)
                task = self.tasks.pop(event.stream_id, None)
                if task is not None:
                    task.cancel()
            elif isinstance(event, (events.WindowUpdated, events.RemoteSettingsChanged)):
                self.window.set()
                self.window = asyncio.Event()
            elif isinstance(event, events.ConnectionTerminated):
                self.transport.close()
        self.flush()

    async def answer(self, stream, headers):
        site = self.site
        method, path = headers.get(":method", "GET"), headers.get(":path", "/")
        try:
            if path == STATS_PATH:
                await self.send(stream, site.stats(), head=False)
                return
            site.begin()
            try:
                rule, wait = site.take(path)
                await asyncio.sleep(wait)
                answer = site.respond(method, path, lambda name: headers.get(name.lower()),
                                      headers.get(":authority"), rule)
                await self.send(stream, answer, head=method == "HEAD")
            finally:
                site.end()
        except self.h2.exceptions.StreamClosedError:
            pass  # the client let the stream go
        finally:
            self.tasks.pop(stream, None)

    async def send(self, stream, answer, head):
        failed = self.h2.errors.ErrorCodes.INTERNAL_ERROR
        if answer.drop:
            self.conn.reset_stream(stream, failed)
            self.flush()
            return
        if answer.hang:
            await asyncio.get_running_loop().create_future()  # until the stream or the connection goes
        end = 0 if head and answer.cut is None else len(answer.body) if answer.cut is None else answer.cut
        fields = [(":status", str(answer.status))] + [(name.lower(), value) for name, value in answer.headers]
        self.conn.send_headers(stream, fields, end_stream=end == 0 and answer.cut is None)
        self.flush()
        for chunk, wait in self.site.paced(answer.body, end):
            await asyncio.sleep(wait)
            while chunk:
                room = min(self.conn.local_flow_control_window(stream), self.conn.max_outbound_frame_size)
                if room <= 0:
                    await self.window.wait()
                    continue
                self.conn.send_data(stream, chunk[:room])
                chunk = chunk[room:]
                self.flush()
        if answer.cut is not None:
            self.conn.reset_stream(stream, failed)
        elif end > 0:
            self.conn.end_stream(stream)
        self.flush()


def serve_http2(site, announce, arrange_stop):
    h2 = import_h2()
    tls = tls_context(site.options, ["h2"])

    async def run():
        loop = asyncio.get_running_loop()
        stopped = asyncio.Event()
        server = await loop.create_server(lambda: H2Protocol(site, h2), "127.0.0.1", 0, ssl=tls)
        arrange_stop(lambda: loop.call_soon_threadsafe(stopped.set))
        announce(server.sockets[0].getsockname()[1])
        await stopped.wait()
        server.close()

    asyncio.run(run())


# ---- Start-up ------------------------------------------------------------------

def make_cert(folder):
    """A self-signed certificate for 127.0.0.1 and localhost, made by openssl."""
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                    "-keyout", os.path.join(folder, "key.pem"), "-out", os.path.join(folder, "cert.pem")],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def parse_size(text):
    w, _, h = text.partition("x")
    w, h = int(w), int(h or w)
    if not (1 <= w <= 2 ** 40 and 1 <= h <= 2 ** 40):
        raise argparse.ArgumentTypeError("a size of 1 to 2^40 pixels a side")
    return w, h


def main(argv):
    if len(argv) == 2 and argv[0] == "make-cert":
        make_cert(argv[1])
        return 0
    parser = argparse.ArgumentParser(description="Test server for tiled maps (see the file's head).")
    parser.add_argument("--root")
    parser.add_argument("--port-file")
    parser.add_argument("--lifetime", type=float, default=300)
    parser.add_argument("--latency", type=float, default=0, help="milliseconds")
    parser.add_argument("--bandwidth", type=float, default=0, help="bytes a second")
    parser.add_argument("--rule", action="append", default=[])
    parser.add_argument("--log")
    parser.add_argument("--fix-ids", action="store_true")
    parser.add_argument("--cache-control")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--h2", action="store_true")
    parser.add_argument("--max-streams", type=int, default=100)
    parser.add_argument("--synthetic-size", type=parse_size, default=(2 ** 20, 2 ** 20))
    parser.add_argument("--synthetic-tile", type=int, default=256)
    parser.add_argument("--exit-on-stdin-eof", action="store_true")
    options = parser.parse_args(argv)
    if bool(options.cert) != bool(options.key):
        parser.error("--cert and --key go together")
    if options.h2 and not options.cert:
        parser.error("--h2 needs --cert and --key")
    if not 1 <= options.max_streams <= 2 ** 31 - 1:
        parser.error("--max-streams must be 1 or more")
    if not 1 <= options.synthetic_tile <= 4096:
        parser.error("--synthetic-tile must be 1 to 4096")
    try:  # rules are checked before the port is announced
        for text in options.rule:
            Rule(text)
    except (ValueError, re.error) as e:
        parser.error(f"--rule: {e}")
    options.log_file = open(options.log, "a") if options.log else None

    def announce(port):
        if options.port_file:
            partial = options.port_file + ".partial"
            with open(partial, "w") as f:
                f.write(f"{port}\n")
            os.replace(partial, options.port_file)
        print(port, flush=True)

    def arrange_stop(stop):
        """Calls stop (from any thread) on SIGTERM, SIGINT, the end of the lifetime or of standard input."""
        signal.signal(signal.SIGTERM, lambda *_: stop())
        signal.signal(signal.SIGINT, lambda *_: stop())
        timer = threading.Timer(options.lifetime, stop)
        timer.daemon = True
        timer.start()
        if options.exit_on_stdin_eof:
            threading.Thread(target=lambda: (sys.stdin.read(), stop()), daemon=True).start()

    (serve_http2 if options.h2 else serve_http1)(Site(options), announce, arrange_stop)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""A small HTTP(S) server for the tests and benchmarks of tiled maps.

Standard library only. It listens on 127.0.0.1 with a port the system
chooses, serves a folder of static files (Deep Zoom and IIIF pyramids made
by the test) and a synthetic terapixel source drawn on request, can misbehave
on request, and stops itself after a bounded time.

Usage
-----
    tileserver.py [--root DIR] [--port-file FILE] [--lifetime SECONDS]
                  [--latency MS] [--bandwidth BYTES_PER_SECOND]
                  [--rule RULE]... [--log FILE] [--fix-ids]
                  [--cache-control VALUE]
                  [--cert CERT.pem --key KEY.pem]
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

--latency MS     waits MS milliseconds before answering each request.
--bandwidth B    sends all bodies together at most B bytes a second.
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
    selectors (all optional, all must hold):
              path=REGEX    re.search on the path with its query
              every=N       only the Nth, 2Nth, ... matching request
              first=N       only the first N matching requests
              each          counts for every= and first= by path, not in all
    e.g. --rule "500 path=/map_files/9/ every=3"
         --rule "drop path=\\.png$ first=2 each"   (each tile fails twice)
"""

import argparse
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
    def __init__(self, width, height, tile):
        self.width, self.height, self.tile = width, height, tile
        self.max_level = max(0, (max(width, height) - 1).bit_length())  # Deep Zoom: ceil(log2)
        factors = [1]
        while -(-width // factors[-1]) > tile or -(-height // factors[-1]) > tile:
            factors.append(factors[-1] * 2)
        self.scale_factors = factors
        self.cache = {}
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
            if key in self.cache:
                return self.cache[key]
        reds = bytes((x * s * 256) // self.width for x in range(x0, x0 + w))
        blues = [bytes(192 if ((x >> 4) ^ parity) & 1 else 64 for x in range(x0, x0 + w)) for parity in (0, 1)]
        raw = bytearray((1 + 3 * w) * h)
        row = bytearray(1 + 3 * w)
        row[1::3] = reds
        for j in range(h):
            y = y0 + j
            row[2::3] = bytes(((y * s * 256) // self.height,)) * w
            row[3::3] = blues[(y >> 4) & 1]
            raw[j * len(row):(j + 1) * len(row)] = row
        png = encode_png(w, h, bytes(raw))
        with self.cache_lock:
            if len(self.cache) > 512:
                self.cache.clear()
            self.cache[key] = png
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

    def wait_for(self, count):
        with self.lock:
            start = max(time.monotonic(), self.next_free)
            self.next_free = start + count / self.rate
            until = self.next_free
        time.sleep(max(0.0, until - time.monotonic()))


# ---- The server ----------------------------------------------------------------

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "glisko-tileserver"
    # Headers and body go out in separate writes: with Nagle's algorithm the
    # body would wait for the client's delayed acknowledgement, some 40 ms on
    # every answer of a kept-alive connection, on top of --latency.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def log_request_line(self, status):
        log = self.server.options.log_file
        if log:
            with self.server.log_lock:
                log.write(f"{self.command} {self.path} {status}\n")
                log.flush()

    def do_HEAD(self):
        self.answer(head=True)

    def do_GET(self):
        self.answer(head=False)

    def answer(self, head):
        options = self.server.options
        if options.latency:
            time.sleep(options.latency / 1000)
        rule = next((r for r in self.server.rules if r.takes(self.path)), None)
        if rule is not None and rule.action != "delay":
            self.misbehave(rule)
            return
        if rule is not None:
            time.sleep(rule.delay)
        self.serve(head)

    def serve(self, head):
        status, body, kind = self.content()
        caching = []
        cache_control = self.server.options.cache_control
        if cache_control is not None and status == 200:
            etag = '"' + hashlib.sha1(body).hexdigest() + '"'
            caching = [("ETag", etag), ("Cache-Control", cache_control)]
            if self.headers.get("If-None-Match") == etag:
                status, body = 304, b""
        self.log_request_line(status)
        self.send_response(status)
        self.send_header("Content-Type", kind)
        for name, value in caching:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()
        if not head:
            self.send_body(body)

    def send_body(self, body, limit=None):
        end = len(body) if limit is None else limit
        pacer = self.server.pacer
        step = 16384 if pacer is None else max(1, min(16384, int(pacer.rate) // 20 or 1))
        for at in range(0, end, step):
            chunk = body[at:min(end, at + step)]
            if pacer is not None:
                pacer.wait_for(len(chunk))
            self.wfile.write(chunk)

    def misbehave(self, rule):
        self.log_request_line(rule.action)
        if rule.action.isdigit():
            self.send_response(int(rule.action))
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif rule.action == "drop":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        elif rule.action == "truncate":
            status, body, kind = self.content()
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.send_body(body, limit=len(body) // 2)
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        elif rule.action in ("loop", "redirect"):
            path, _, query = self.path.partition("?")
            if rule.action == "loop":
                target = path if query == "loop" else path + "?loop"
            elif query == "moved":
                self.serve(head=self.command == "HEAD")
                return
            else:
                target = path + "?moved"
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif rule.action == "hang":
            self.close_connection = True
            self.server.stopping.wait()

    def base_url(self, folder):
        host = self.headers.get("Host") or f"127.0.0.1:{self.server.server_address[1]}"
        scheme = "https" if self.server.tls else "http"
        return f"{scheme}://{host}{folder}"

    def content(self):
        """Status, body and content type for the request's path."""
        path = urllib.parse.unquote(self.path.partition("?")[0])
        synthetic = self.server.synthetic
        m = re.fullmatch(r"/synthetic/(iiif[23])/info\.json", path)
        if m:
            info = synthetic.iiif_info(self.base_url(f"/synthetic/{m.group(1)}"), int(m.group(1)[-1]))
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
        return self.static_file(path)

    def static_file(self, path):
        root = self.server.options.root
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
        if self.server.options.fix_ids and parts and parts[-1] == "info.json":
            body = self.fixed_id(body, "/" + "/".join(parts[:-1]))
        return 200, body, CONTENT_TYPES.get(os.path.splitext(full)[1].lower(), "application/octet-stream")

    def fixed_id(self, body, folder):
        try:
            info = json.loads(body)
        except ValueError:
            return body
        key = "@id" if "@id" in info else "id"
        info[key] = self.base_url(folder)
        return json.dumps(info, indent=1).encode()


class TileServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, options):
        super().__init__(("127.0.0.1", 0), Handler)
        self.options = options
        self.rules = [Rule(text) for text in options.rule]
        self.pacer = Pacer(options.bandwidth) if options.bandwidth else None
        self.synthetic = Synthetic(*options.synthetic_size, options.synthetic_tile)
        self.log_lock = threading.Lock()
        self.stopping = threading.Event()
        self.tls = None
        if options.cert:
            self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls.load_cert_chain(options.cert, options.key)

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
    parser.add_argument("--synthetic-size", type=parse_size, default=(2 ** 20, 2 ** 20))
    parser.add_argument("--synthetic-tile", type=int, default=256)
    parser.add_argument("--exit-on-stdin-eof", action="store_true")
    options = parser.parse_args(argv)
    if bool(options.cert) != bool(options.key):
        parser.error("--cert and --key go together")
    if not 1 <= options.synthetic_tile <= 4096:
        parser.error("--synthetic-tile must be 1 to 4096")
    try:  # rules are checked before the port is announced
        for text in options.rule:
            Rule(text)
    except (ValueError, re.error) as e:
        parser.error(f"--rule: {e}")
    options.log_file = open(options.log, "a") if options.log else None

    server = TileServer(options)
    port = server.server_address[1]

    def stop(*_):
        server.stopping.set()
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    timer = threading.Timer(options.lifetime, stop)
    timer.daemon = True
    timer.start()
    if options.exit_on_stdin_eof:
        threading.Thread(target=lambda: (sys.stdin.read(), stop()), daemon=True).start()

    if options.port_file:
        partial = options.port_file + ".partial"
        with open(partial, "w") as f:
            f.write(f"{port}\n")
        os.replace(partial, options.port_file)
    print(port, flush=True)
    server.serve_forever(poll_interval=0.1)
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

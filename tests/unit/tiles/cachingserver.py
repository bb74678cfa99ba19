#!/usr/bin/env python3
"""Serves a folder on 127.0.0.1 with the caching headers a test asks for.

Usage: cachingserver.py FOLDER CACHE-CONTROL
Every file gets an ETag (its SHA-1) and the given Cache-Control; a request
whose If-None-Match names the current ETag gets 304. GET /_log answers with
one line per earlier request: method, path, status. The first line printed
is the one Python's http.server prints, naming the port."""
import hashlib
import http.server
import os
import sys
import threading

folder, cache_control = sys.argv[1], sys.argv[2]
log = []
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/_log":
            with lock:
                body = "".join(f"{m} {p} {s}\n" for m, p, s in log).encode()
            self.answer(200, body)
            return
        path = os.path.join(folder, self.path.lstrip("/").split("?")[0])
        try:
            with open(path, "rb") as f:
                body = f.read()
        except OSError:
            status, body, headers = 404, b"", ()
        else:
            etag = '"' + hashlib.sha1(body).hexdigest() + '"'
            headers = (("ETag", etag), ("Cache-Control", cache_control))
            status = 304 if self.headers.get("If-None-Match") == etag else 200
            if status == 304:
                body = b""
        with lock:
            log.append(("GET", self.path, status))
        self.answer(status, body, headers)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(f"Serving HTTP on 127.0.0.1 port {server.server_address[1]} (http://127.0.0.1:{server.server_address[1]}/) ...",
      flush=True)
server.serve_forever()

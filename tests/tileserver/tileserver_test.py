#!/usr/bin/env python3
"""Self-test of the tile server: what it serves, how it misbehaves on request,
HTTPS and HTTP/2, and that it stops by itself. Tiles are read back with libvips, so the
server's hand-written PNG is checked by a real decoder."""

import hashlib
import http.client
import json
import os
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import unittest

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tileserver.py")
sys.path.insert(0, os.path.dirname(SERVER))
import tileserver  # noqa: E402  (its way to the h2 package)


class Server:
    """A tile server process with the given options, stopped on exit."""

    def __init__(self, folder, *options, lifetime=60):
        self.folder = folder
        port_file = os.path.join(folder, f"port-{time.monotonic_ns()}")
        self.process = subprocess.Popen([sys.executable, SERVER, "--port-file", port_file,
                                         "--lifetime", str(lifetime), *options],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 30
        while not os.path.exists(port_file):
            if self.process.poll() is not None:
                raise RuntimeError("server failed: " + self.process.stderr.read().decode())
            if time.monotonic() > deadline:
                raise RuntimeError("server did not start")
            time.sleep(0.05)
        with open(port_file) as f:
            self.port = int(f.read())

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.process.stderr.close()

    def connect(self, timeout=20, context=None):
        if context is not None:
            return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=timeout, context=context)
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def get(self, path, timeout=20, context=None):
        """Status, headers and body of one GET on a fresh connection."""
        connection = self.connect(timeout, context)
        try:
            connection.request("GET", path)
            response = connection.getresponse()
            return response.status, response.headers, response.read()
        finally:
            connection.close()


class H2Client:
    """One HTTP/2 connection over TLS, made with the h2 package's client side."""

    def __init__(self, port, cafile, timeout=20):
        self.h2 = tileserver.import_h2()
        context = ssl.create_default_context(cafile=cafile)
        context.set_alpn_protocols(["h2"])
        self.sock = context.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=timeout),
                                        server_hostname="127.0.0.1")
        assert self.sock.selected_alpn_protocol() == "h2"
        self.authority = f"127.0.0.1:{port}"
        self.conn = self.h2.connection.H2Connection(
            config=self.h2.config.H2Configuration(client_side=True, header_encoding="utf-8"))
        self.conn.initiate_connection()
        self.sock.sendall(self.conn.data_to_send())

    def close(self):
        self.sock.close()

    def get_all(self, paths, headers=()):
        """Sends a GET for every path at once; per path: status (None when the
        stream was reset before its headers), headers, body and whether the
        stream was reset."""
        events = self.h2.events
        answers = {}
        for path in paths:
            stream = self.conn.get_next_available_stream_id()
            self.conn.send_headers(stream, [(":method", "GET"), (":scheme", "https"), (":authority", self.authority),
                                            (":path", path), *headers], end_stream=True)
            answers[stream] = {"status": None, "headers": {}, "body": bytearray(), "reset": False, "done": False}
        self.sock.sendall(self.conn.data_to_send())
        while not all(a["done"] for a in answers.values()):
            data = self.sock.recv(65536)
            if not data:
                raise ConnectionError("the server closed the connection")
            for event in self.conn.receive_data(data):
                answer = answers.get(getattr(event, "stream_id", None))
                if isinstance(event, events.ResponseReceived):
                    answer["headers"] = dict(event.headers)
                    answer["status"] = int(answer["headers"][":status"])
                elif isinstance(event, events.DataReceived):
                    answer["body"] += event.data
                    self.conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
                elif isinstance(event, events.StreamEnded):
                    answer["done"] = True
                elif isinstance(event, events.StreamReset):
                    answer["reset"] = answer["done"] = True
            self.sock.sendall(self.conn.data_to_send())
        return [(a["status"], a["headers"], bytes(a["body"]), a["reset"]) for a in answers.values()]

    def get(self, path, headers=()):
        return self.get_all([path], headers)[0]

    def stats(self):
        return json.loads(self.get(tileserver.STATS_PATH)[2])


def pattern(width, height, s, x, y):
    """The synthetic source's pixel (x, y) of the level with scale s, as the server's usage states it."""
    return ((x * s * 256) // width, (y * s * 256) // height, 192 if ((x >> 4) ^ (y >> 4)) & 1 else 64)


def png_size(png):
    """Width and height from a PNG's header."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n" and png[12:16] == b"IHDR"
    return struct.unpack(">II", png[16:24])


class TileServerTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tileserver-test-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def write(self, name, data):
        path = os.path.join(self.folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def decode(self, png):
        """(width, height) and a pixel reader of PNG bytes, decoded by libvips into a PPM."""
        ppm = os.path.join(self.folder, "tile.ppm")
        subprocess.run(["vips", "copy", self.write("tile.png", png), ppm], check=True)
        with open(ppm, "rb") as f:
            data = f.read()
        fields, at = [], 0
        while len(fields) < 4:  # magic, width, height, maximum; libvips adds a comment
            while data[at:at + 1].isspace():
                at += 1
            end = data.index(b"\n", at) if data[at:at + 1] == b"#" else at + len(data[at:].split(maxsplit=1)[0])
            if data[at:at + 1] != b"#":
                fields.append(data[at:end])
            at = end
        self.assertEqual((fields[0], fields[3]), (b"P6", b"255"))
        width, height, pixels = int(fields[1]), int(fields[2]), data[at + 1:]

        def pixel(x, y):
            at = 3 * (y * width + x)
            return tuple(pixels[at:at + 3])

        return (width, height), pixel

    def test_static_files_stay_inside_the_root(self):
        root = os.path.join(self.folder, "root")
        self.write("root/a/b.dzi", b"<Image/>")
        self.write("secret.txt", b"outside")
        os.symlink(os.path.join(self.folder, "secret.txt"), os.path.join(root, "link.txt"))
        with Server(self.folder, "--root", root) as server:
            for path, status in [("/a/b.dzi", 200), ("/a/missing.png", 404), ("/a", 404), ("/a/", 404),
                                 ("/../secret.txt", 404), ("/a/%2e%2e/%2e%2e/secret.txt", 404),
                                 ("/link.txt", 404)]:
                with self.subTest(path=path):
                    got, headers, body = server.get(path)
                    self.assertEqual(got, status)
                    if status == 200:
                        self.assertEqual(body, b"<Image/>")
                        self.assertEqual(headers["Content-Type"], "application/xml")

    def test_synthetic_descriptions(self):
        with Server(self.folder, "--synthetic-size", "1000x700") as server:
            status, _, body = server.get("/synthetic/iiif3/info.json")
            self.assertEqual(status, 200)
            info = json.loads(body)
            self.assertEqual(info["id"], f"http://127.0.0.1:{server.port}/synthetic/iiif3")
            self.assertEqual((info["type"], info["width"], info["height"]), ("ImageService3", 1000, 700))
            self.assertEqual(info["tiles"], [{"width": 256, "height": 256, "scaleFactors": [1, 2, 4]}])
            info2 = json.loads(server.get("/synthetic/iiif2/info.json")[2])
            self.assertEqual(info2["@context"], "http://iiif.io/api/image/2/context.json")
            self.assertEqual(info2["@id"], f"http://127.0.0.1:{server.port}/synthetic/iiif2")
            dzi = server.get("/synthetic/dzi/map.dzi")[2].decode()
            for attribute in ('Format="png"', 'Overlap="0"', 'TileSize="256"', 'Width="1000"', 'Height="700"'):
                self.assertIn(attribute, dzi)

    def test_synthetic_tiles_are_the_pattern_anywhere(self):
        # The terapixel source's corners and a coarse level, and the edge
        # tiles of a size that does not divide into tiles.
        big = 2 ** 20
        cases = [
            (big, big, "/synthetic/dzi/map_files/20/4095_4095.png", 1, 4095 * 256, 4095 * 256, (256, 256)),
            (big, big, "/synthetic/iiif3/1040384,0,8192,8192/256,256/0/default.png", 32, 4064 * 8, 0, (256, 256)),
            (big, big, "/synthetic/dzi/map_files/0/0_0.png", big, 0, 0, (1, 1)),
            (1000, 700, "/synthetic/iiif3/768,512,232,188/232,188/0/default.png", 1, 768, 512, (232, 188)),
            (1000, 700, "/synthetic/iiif2/512,0,488,512/244,/0/default.png", 2, 256, 0, (244, 256)),
            (1000, 700, "/synthetic/dzi/map_files/9/1_1.png", 2, 256, 256, (244, 94)),
            (1000, 700, "/synthetic/dzi/map_files/1/0_0.png", 512, 0, 0, (2, 2)),
        ]
        servers = {}
        try:
            for width, height, path, s, x0, y0, size in cases:
                with self.subTest(path=path, size=(width, height)):
                    if (width, height) not in servers:
                        servers[width, height] = Server(self.folder, "--synthetic-size", f"{width}x{height}")
                    status, headers, body = servers[width, height].get(path)
                    self.assertEqual(status, 200)
                    self.assertEqual(headers["Content-Type"], "image/png")
                    got_size, pixel = self.decode(body)
                    self.assertEqual(got_size, size)
                    for x, y in {(0, 0), (size[0] - 1, size[1] - 1), (size[0] // 2, size[1] - 1), (17 % size[0], 0)}:
                        self.assertEqual(pixel(x, y), pattern(width, height, s, x0 + x, y0 + y), (x, y))
        finally:
            for server in servers.values():
                server.__exit__()

    def test_synthetic_serves_what_vips_dzsave_writes(self):
        # Every tile name libvips writes for an image of the same size is one
        # the server answers, at the size libvips gave it.
        image = os.path.join(self.folder, "black.v")
        subprocess.run(["vips", "black", image, "1000", "700", "--bands", "3"], check=True)
        for layout in ("dz", "iiif3", "iiif"):
            subprocess.run(["vips", "dzsave", image, os.path.join(self.folder, layout), "--layout", layout,
                            "--tile-size", "256", "--overlap", "0", "--suffix", ".png"], check=True)
        with Server(self.folder, "--synthetic-size", "1000x700") as server:
            for layout, base, prefix in [("dz", "dz_files", "/synthetic/dzi/map_files"),
                                         ("iiif3", "iiif3", "/synthetic/iiif3"), ("iiif", "iiif", "/synthetic/iiif2")]:
                tiles = []
                for folder, _, files in os.walk(os.path.join(self.folder, base)):
                    tiles += [os.path.join(folder, f) for f in files if f.endswith(".png")]
                self.assertGreater(len(tiles), 10)
                connection = server.connect()
                for tile in tiles:
                    path = prefix + "/" + os.path.relpath(tile, os.path.join(self.folder, base))
                    with self.subTest(path=path):
                        connection.request("GET", path)
                        response = connection.getresponse()
                        body = response.read()
                        self.assertEqual(response.status, 200)
                        with open(tile, "rb") as f:
                            self.assertEqual(png_size(body), png_size(f.read()))
                connection.close()

    def test_bad_tile_requests(self):
        with Server(self.folder, "--synthetic-size", "1000x700") as server:
            for path, status in [("/synthetic/iiif3/1,0,512,512/256,256/0/default.png", 400),  # x not a multiple of s = 2
                                 ("/synthetic/iiif3/0,0,256,256/200,200/0/default.png", 400),  # no power of two
                                 ("/synthetic/iiif3/1000,0,10,10/10,10/0/default.png", 400),  # outside
                                 ("/synthetic/iiif3/0,0,256,256/256,256/0/default.jpg", 404),  # PNG only
                                 ("/synthetic/dzi/map_files/11/0_0.png", 404),
                                 ("/synthetic/dzi/map_files/10/4_0.png", 404)]:
                with self.subTest(path=path):
                    self.assertEqual(server.get(path)[0], status)

    def test_rules_misbehave_on_request(self):
        self.write("root/t/a.png", b"x" * 1000)
        self.write("root/cut/a.png", b"x" * 1000)
        root = os.path.join(self.folder, "root")
        log = os.path.join(self.folder, "log.txt")
        with Server(self.folder, "--root", root, "--log", log,
                    "--rule", "500 path=/t/ every=2",
                    "--rule", "drop path=/drop",
                    "--rule", "truncate path=/cut/",
                    "--rule", "loop path=/loop",
                    "--rule", "hang path=/hang") as server:
            self.assertEqual([server.get("/t/a.png")[0] for _ in range(4)], [200, 500, 200, 500])
            with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
                server.get("/drop")
            with self.assertRaises(http.client.IncompleteRead):
                server.get("/cut/a.png")
            status, headers, _ = server.get("/loop")
            self.assertEqual((status, headers["Location"]), (302, "/loop?loop"))
            status, headers, _ = server.get("/loop?loop")
            self.assertEqual((status, headers["Location"]), (302, "/loop"))
            with self.assertRaises(TimeoutError):
                server.get("/hang", timeout=0.5)
        with open(log) as f:
            self.assertIn("GET /t/a.png 500\n", f.read())

    def test_first_and_each_count_by_path(self):
        self.write("root/x.png", b"x")
        self.write("root/y.png", b"y")
        with Server(self.folder, "--root", os.path.join(self.folder, "root"),
                    "--rule", "503 path=png first=2 each") as server:
            self.assertEqual([server.get(p)[0] for p in ["/x.png", "/y.png", "/x.png", "/x.png", "/y.png", "/y.png"]],
                             [503, 503, 503, 200, 503, 200])

    def test_redirect_once_then_served(self):
        self.write("root/b.png", b"bbb")
        with Server(self.folder, "--root", os.path.join(self.folder, "root"), "--rule", "redirect path=/b") as server:
            status, headers, _ = server.get("/b.png")
            self.assertEqual((status, headers["Location"]), (302, "/b.png?moved"))
            self.assertEqual(server.get("/b.png?moved")[::2], (200, b"bbb"))

    def test_latency_and_bandwidth_hold_answers_back(self):
        # Lower bounds only: a sleep lasts at least as long as asked.
        self.write("root/big.bin", b"z" * 60000)
        with Server(self.folder, "--root", os.path.join(self.folder, "root"), "--latency", "300",
                    "--rule", "delay=400 path=/late") as server:
            start = time.monotonic()
            self.assertEqual(server.get("/big.bin")[0], 200)
            self.assertGreaterEqual(time.monotonic() - start, 0.3)
            start = time.monotonic()
            self.assertEqual(server.get("/late/big.bin")[0], 404)
            self.assertGreaterEqual(time.monotonic() - start, 0.7)
        with Server(self.folder, "--root", os.path.join(self.folder, "root"), "--bandwidth", "100000") as server:
            start = time.monotonic()
            status, _, body = server.get("/big.bin")
            self.assertEqual((status, len(body)), (200, 60000))
            self.assertGreaterEqual(time.monotonic() - start, 0.55)

    def test_https_with_a_certificate_made_here(self):
        certs = os.path.join(self.folder, "certs")
        subprocess.run([sys.executable, SERVER, "make-cert", certs], check=True)
        with Server(self.folder, "--cert", os.path.join(certs, "cert.pem"), "--key", os.path.join(certs, "key.pem"),
                    "--synthetic-size", "1000x700") as server:
            trusting = ssl.create_default_context(cafile=os.path.join(certs, "cert.pem"))
            status, _, body = server.get("/synthetic/iiif3/info.json", context=trusting)
            self.assertEqual(status, 200)
            self.assertEqual(json.loads(body)["id"], f"https://127.0.0.1:{server.port}/synthetic/iiif3")
            with self.assertRaises(ssl.SSLCertVerificationError):
                server.get("/synthetic/iiif3/info.json", context=ssl.create_default_context())

    def certificate(self):
        """The options of a server with a certificate made here, and the certificate's file."""
        certs = os.path.join(self.folder, "certs")
        if not os.path.exists(certs):
            subprocess.run([sys.executable, SERVER, "make-cert", certs], check=True)
        cert = os.path.join(certs, "cert.pem")
        return ["--cert", cert, "--key", os.path.join(certs, "key.pem")], cert

    def test_http2_answers_as_http1_does(self):
        # The same options over both protocols: the same statuses, bodies and
        # caching headers; misbehaviour in HTTP/2's own terms, a reset stream
        # that leaves the connection's other streams alone.
        tls, cert = self.certificate()
        self.write("root/a.png", b"a" * 1000)
        options = [*tls, "--root", os.path.join(self.folder, "root"), "--synthetic-size", "1000x700",
                   "--cache-control", "max-age=60", "--rule", "503 path=/busy", "--rule", "truncate path=/cut",
                   "--rule", "drop path=/drop", "--rule", "redirect path=/moving"]
        trusting = ssl.create_default_context(cafile=cert)
        with Server(self.folder, *options) as one, Server(self.folder, "--h2", *options) as two:
            client = H2Client(two.port, cert)
            try:
                for path in ["/a.png", "/missing.png", "/synthetic/iiif3/info.json", "/synthetic/dzi/map_files/9/1_1.png",
                             "/synthetic/iiif3/1,0,512,512/256,256/0/default.png", "/busy/a.png", "/moving/a.png"]:
                    with self.subTest(path=path):
                        status, headers, body = one.get(path, context=trusting)
                        status2, headers2, body2, reset = client.get(path)
                        self.assertEqual((status2, reset), (status, False))
                        # A description names its server, port and all.
                        body = body.replace(str(one.port).encode(), str(two.port).encode())
                        self.assertEqual(body2, body)
                        for name in ("Content-Type", "Cache-Control", "Location"):
                            self.assertEqual(headers2.get(name.lower()), headers.get(name), name)
                        etag = '"' + hashlib.sha1(body).hexdigest() + '"' if "ETag" in headers else None
                        self.assertEqual(headers2.get("etag"), etag)
                etag = client.get("/a.png")[1]["etag"]
                self.assertEqual(client.get("/a.png", [("if-none-match", etag)])[:3:2], (304, b""))
                status, headers, body, reset = client.get("/cut/a.png")
                self.assertEqual((status, headers["content-length"], reset), (404, "0", True))
                self.write("root/cut/b.png", b"b" * 1000)
                status, headers, body, reset = client.get("/cut/b.png")
                self.assertEqual((status, headers["content-length"], body, reset), (200, "1000", b"b" * 500, True))
                self.assertEqual(client.get("/drop/a.png"), (None, {}, b"", True))
                self.assertEqual(client.get("/a.png")[0], 200)
            finally:
                client.close()

    def test_http2_streams_wait_side_by_side(self):
        # Requests sent at once on one connection are all under way together
        # (the server's peak), as on a network with latency; their bodies
        # share the one link's bandwidth.
        tls, cert = self.certificate()
        self.write("root/big.bin", b"z" * 60000)
        root = os.path.join(self.folder, "root")
        with Server(self.folder, "--h2", *tls, "--latency", "1000", "--max-streams", "40") as server:
            client = H2Client(server.port, cert)
            try:
                start = time.monotonic()
                answers = client.get_all([f"/synthetic/dzi/map_files/12/{x}_0.png" for x in range(12)])
                self.assertGreaterEqual(time.monotonic() - start, 1.0)
                self.assertEqual([a[0] for a in answers], [200] * 12)
                self.assertEqual(client.stats(), {"requests": 12, "peak": 12})
                self.assertEqual(client.conn.remote_settings.max_concurrent_streams, 40)
            finally:
                client.close()
        with Server(self.folder, "--h2", *tls, "--root", root, "--bandwidth", "100000") as server:
            client = H2Client(server.port, cert)
            try:
                start = time.monotonic()
                answers = client.get_all(["/big.bin", "/big.bin"])
                self.assertEqual([len(a[2]) for a in answers], [60000, 60000])
                self.assertGreaterEqual(time.monotonic() - start, 1.15)
            finally:
                client.close()

    def test_fix_ids_names_the_folder_served(self):
        self.write("root/maps/one/info.json", json.dumps({"id": "https://example.com/iiif/one", "width": 5}).encode())
        with Server(self.folder, "--root", os.path.join(self.folder, "root"), "--fix-ids") as server:
            info = json.loads(server.get("/maps/one/info.json")[2])
            self.assertEqual(info, {"id": f"http://127.0.0.1:{server.port}/maps/one", "width": 5})

    def test_stops_by_itself(self):
        server = Server(self.folder, lifetime=1)
        self.assertEqual(server.process.wait(timeout=30), 0)
        server.process.stderr.close()

    def test_refuses_bad_options(self):
        for options in (["--rule", "explode"], ["--rule", "500 colour=red"], ["--cert", "only.pem"],
                        ["--synthetic-size", "0x5"], ["--h2"]):
            with self.subTest(options=options):
                result = subprocess.run([sys.executable, SERVER, "--lifetime", "5", *options], capture_output=True)
                self.assertEqual(result.returncode, 2)


if __name__ == "__main__":
    unittest.main()

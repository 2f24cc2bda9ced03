#!/usr/bin/python3
# Loopback HTTP and HTTPS fixture for the HTTP bridge tests.
#   server.py DIR   serves plain HTTP and HTTPS (DIR/leaf.pem, DIR/leaf.key) on
#   127.0.0.1, writes {"http": port, "https": port, "http2": port} to DIR/ports.json
#   when ready and logs every request as a JSON line to DIR/requests.jsonl.
# Routes (query parameters in brackets):
#   /echo                    200 JSON {method, path, headers [[name, value]...], body}
#   /status/N [ct, body]     status N with that body and content type
#   /redirect/N [to]         status N, Location: to
#   /chain/N                 302 to /chain/N-1; /chain/0 answers 200 "done"
#   /size/N                  200, N bytes of "a"
#   /fill/N [hex]            200, N bytes of the pattern HEX repeated (default "61")
#   /gzip/N                  gzip-encoded body of N bytes of "z" (Content-Encoding: gzip)
#   /hex/HEX                 200, the raw bytes
#   /noct                    200 without Content-Type
#   /ctcase                  200 with "CoNtEnT-TyPe: text/x-case"
#   /slowbody [ms]           head at once, body after ms
#   /slowhead [ms]           head after ms
#   /badstatus               a malformed status line
#   /ip                      "203.0.113.7\n" as text/plain
#   /raw/HEX                 the raw bytes as the whole answer (head too), then closes
import base64
import gzip
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DIR = sys.argv[1]
LOG = os.path.join(DIR, "requests.jsonl")
log_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError):
            self.close_connection = True

    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def _send(self, code, body=b"", headers=()):
        self.send_response_only(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _any(self):
        body = self._body()
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query))
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("latin-1"),
            "has_content_length": "Content-Length" in self.headers,
            "tls": isinstance(self.connection, ssl.SSLSocket),
            "port": self.server.server_address[1],
        }
        with log_lock:
            with open(LOG, "a") as f:
                f.write(json.dumps(entry) + "\n")
        parts = url.path.strip("/").split("/")
        route = parts[0]
        arg = parts[1] if len(parts) > 1 else ""
        if route == "echo":
            return self._send(200, json.dumps(entry).encode(), [("Content-Type", "application/json")])
        if route == "status":
            ct = q.get("ct")
            hs = [("Content-Type", ct)] if ct else []
            return self._send(int(arg), q.get("body", "").encode(), hs)
        if route == "redirect":
            return self._send(int(arg), b"moved", [("Location", q["to"])])
        if route == "chain":
            n = int(arg)
            if n == 0:
                return self._send(200, b"done", [("Content-Type", "text/plain")])
            return self._send(302, b"", [("Location", "/chain/%d" % (n - 1))])
        if route == "size":
            return self._send(200, b"a" * int(arg), [("Content-Type", "text/plain")])
        if route == "fill":  # N bytes: the pattern repeated
            unit = bytes.fromhex(q.get("hex", "61"))
            return self._send(200, unit * (int(arg) // len(unit)), [("Content-Type", "text/plain")])
        if route == "gzip":
            data = gzip.compress(b"z" * int(arg))
            return self._send(200, data, [("Content-Type", "text/plain"), ("Content-Encoding", "gzip")])
        if route == "hex":
            return self._send(200, bytes.fromhex(arg), [("Content-Type", "text/plain; charset=latin-1")])
        if route == "noct":
            return self._send(200, b"plain")
        if route == "ctcase":
            return self._send(200, b"x", [("CoNtEnT-TyPe", "text/x-case")])
        if route == "slowbody":
            self.send_response_only(200)
            self.send_header("Content-Length", "4")
            self.end_headers()
            self.wfile.flush()
            time.sleep(int(q.get("ms", "2000")) / 1000)
            self.wfile.write(b"late")
            return
        if route == "slowhead":
            time.sleep(int(q.get("ms", "2000")) / 1000)
            return self._send(200, b"slow")
        if route == "badstatus":
            self.wfile.write(b"HTTP/1.1 abc what\r\n\r\n")
            self.close_connection = True
            return
        if route == "httpline":  # a header line that looks like a status line
            self.wfile.write(b"HTTP/1.1 200 OK\r\nHTTP/1.1: 500 Oops\r\nContent-Type: text/plain\r\n"
                             b"Content-Length: 2\r\n\r\nok")
            return
        if route == "raw":
            self.wfile.write(bytes.fromhex(arg))
            self.wfile.flush()
            self.close_connection = True
            return
        if route == "ip":
            return self._send(200, b"203.0.113.7\n", [("Content-Type", "text/plain")])
        return self._send(404, b'{"error":"not found"}', [("Content-Type", "application/json")])

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_OPTIONS = do_PATCH = _any

    def __getattr__(self, name):
        # Any other method (lower-case ones included) takes the same road.
        if name.startswith("do_"):
            return self._any
        raise AttributeError(name)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve(srv):
    threading.Thread(target=srv.serve_forever, daemon=True).start()


plain = Server(("127.0.0.1", 0), Handler)
plain2 = Server(("127.0.0.1", 0), Handler)
tls = Server(("127.0.0.1", 0), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(os.path.join(DIR, "leaf.pem"), os.path.join(DIR, "leaf.key"))
tls.socket = ctx.wrap_socket(tls.socket, server_side=True, do_handshake_on_connect=False)
for s in (plain, plain2, tls):
    serve(s)
ports = {"http": plain.server_address[1], "http2": plain2.server_address[1],
         "https": tls.server_address[1]}
tmp = os.path.join(DIR, "ports.json.tmp")
with open(tmp, "w") as f:
    json.dump(ports, f)
os.rename(tmp, os.path.join(DIR, "ports.json"))
# Ends with the test: stdin closes (it is /dev/null for spawned fixtures) or
# the parent goes away.
parent = os.getppid()
while os.getppid() == parent:
    time.sleep(0.2)

#!/usr/bin/python3
"""A scripted raw HTTP/2 peer (python3-h2) for the faults a real gRPC server
never produces.

Usage: raw_h2_daemon.py --socket PATH --script FILE [--log FILE]

The script (JSON, re-read at every accepted connection):
  {"connections": [conn, ...]}   conn scripts in accept order, the last repeats
A conn script:
  {"on_accept": "normal" | "silent" | "close" | "http1",
   "delay_ms": n,                       (close: wait this long first; normal:
                                        this long before its SETTINGS)
   "after": "request" | "headers",      when the actions start (default: the
                                        whole request has arrived)
   "actions": [action, ...]}
Instead of the accept order, connections may be scripted by the method they
carry (the last conn of a method repeating; other methods fall back to
"connections"):
  {"methods": {"GetStatus": [conn, ...], "ConnectTunnel": [...], ...}}
Actions (run in order on the request's stream):
  {"headers": [[name, value], ...], "end": false}   value "hex:..." = raw bytes
                          (an object {name: value} works too, in key order)
  {"message_hex": "0803", "flag": 0, "length": n, "end": false}
                          one gRPC message (flag and announced length optional)
  {"message_len_exact": n}     a StatusResponse message of exactly n bytes
  {"prefix_only": n}           a 5-byte prefix announcing n bytes, no payload
  {"data_hex": "...", "end": false}                 raw DATA payload
  {"trailers": [[name, value], ...]}
  {"rst": code}   {"goaway": code, "last_stream_id": n}
  {"raw_hex": "..."}   bytes written as they are
  {"sleep_ms": n}   stop serving the connection that long (PINGs go unanswered)
  {"pause_ms": n}   wait that long while still serving it (PINGs answered)
  {"stream_empty": true}   empty gRPC messages without end
  {"close": true}   {"hang": true}   (hang: serve on, answer nothing more)
  {"mark": name}   log {"event": "mark", "name": name} once all before it is sent
Log: one JSON line per event {"conn": n, "event": ..., ...}: "accept",
"request_headers" (headers in order), "request_body" (hex), "ping", "eof".
"""
import argparse
import json
import os
import socket
import sys
import threading
import time

import h2.config
import h2.connection
import h2.events

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lifetime  # noqa: E402

LOCK = threading.Lock()
METHOD_COUNTS = {}


def log(path, entry):
    if not path:
        return
    with LOCK:
        with open(path, "a") as f:
            f.write(json.dumps(entry) + "\n")


def val(v):
    if isinstance(v, str) and v.startswith("hex:"):
        return bytes.fromhex(v[4:])
    return v.encode("utf-8", "surrogateescape") if isinstance(v, str) else bytes(v)


def hdrs(pairs):
    if isinstance(pairs, dict):  # an object is taken in its key order
        pairs = pairs.items()
    return [(val(k), val(v)) for k, v in pairs]


def grpc_frame(payload, flag=0, length=None):
    n = len(payload) if length is None else length
    return bytes([flag]) + n.to_bytes(4, "big") + payload


def exact_message(n):
    # server_id (field 3) text filling the whole message
    for lb in range(1, 6):
        text_len = n - 1 - lb
        enc = bytearray()
        v = text_len
        while v >= 0x80:
            enc.append((v & 0x7F) | 0x80)
            v >>= 7
        enc.append(v)
        if len(enc) == lb:
            return b"\x1a" + bytes(enc) + b"a" * text_len
    raise ValueError(n)


class Conn:
    def __init__(self, sock, n, script, log_path, methods=None):
        self.sock = sock
        self.methods = methods
        self.path = ""
        self.n = n
        self.script = script
        self.log_path = log_path
        cfg = h2.config.H2Configuration(client_side=False, validate_outbound_headers=False,
                                        normalize_outbound_headers=False,
                                        validate_inbound_headers=False)
        self.h2 = h2.connection.H2Connection(config=cfg)
        self.body = b""
        self.stream = None
        self.headers_seen = False
        self.ended = False
        self.closed = False

    def flush(self):
        data = self.h2.data_to_send()
        if data:
            self.sock.sendall(data)

    def pump(self, timeout=None):
        self.sock.settimeout(timeout)
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return True
        except OSError:
            data = b""
        if not data:
            if not self.closed:
                log(self.log_path, {"conn": self.n, "event": "eof"})
            self.closed = True
            return False
        for ev in self.h2.receive_data(data):
            if isinstance(ev, h2.events.RequestReceived):
                self.stream = ev.stream_id
                self.headers_seen = True
                self.path = dict(ev.headers).get(b":path", b"").decode("latin-1")
                log(self.log_path, {"conn": self.n, "event": "request_headers",
                                    "headers": [[k.decode(), v.decode("latin-1")] for k, v in ev.headers]})
            elif isinstance(ev, h2.events.DataReceived):
                self.body += ev.data
                self.h2.acknowledge_received_data(ev.flow_controlled_length, ev.stream_id)
            elif isinstance(ev, h2.events.PingReceived):
                log(self.log_path, {"conn": self.n, "event": "ping"})
            elif isinstance(ev, h2.events.StreamEnded):
                self.ended = True
                log(self.log_path, {"conn": self.n, "event": "request_body", "hex": self.body.hex()})
        self.flush()
        return True

    def send_data(self, data, end):
        while True:
            size = min(len(data), self.h2.local_flow_control_window(self.stream),
                       self.h2.max_outbound_frame_size)
            if size > 0 or not data:
                self.h2.send_data(self.stream, data[:size], end_stream=end and size == len(data))
                self.flush()
                data = data[size:]
                if not data:
                    return
            elif not self.pump(5):
                return

    def run(self):
        mode = self.script.get("on_accept", "normal")
        log(self.log_path, {"conn": self.n, "event": "accept"})
        if mode == "close":
            time.sleep(self.script.get("delay_ms", 0) / 1000.0)
            self.sock.close()
            log(self.log_path, {"conn": self.n, "event": "closed_by_script"})
            return
        if mode in ("silent", "http1"):
            if mode == "http1":
                self.sock.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            while self.sock.recv(65536):  # read and drop, answer nothing
                pass
            log(self.log_path, {"conn": self.n, "event": "eof"})
            return
        time.sleep(self.script.get("delay_ms", 0) / 1000.0)
        self.h2.initiate_connection()
        self.flush()
        if self.methods:
            while not self.headers_seen:
                if not self.pump():
                    return
            name = self.path.rsplit("/", 1)[-1]
            if self.methods.get(name):
                with LOCK:
                    k = METHOD_COUNTS.get(name, 0)
                    METHOD_COUNTS[name] = k + 1
                self.script = self.methods[name][min(k, len(self.methods[name]) - 1)]
        after = self.script.get("after", "request")
        while not (self.headers_seen if after == "headers" else self.ended):
            if not self.pump():
                return
        for a in self.script.get("actions", []):
            if "headers" in a:
                self.h2.send_headers(self.stream, hdrs(a["headers"]), end_stream=a.get("end", False))
            elif "message_hex" in a:
                self.send_data(grpc_frame(bytes.fromhex(a["message_hex"]), a.get("flag", 0),
                                          a.get("length")), a.get("end", False))
            elif "message_len_exact" in a:
                self.send_data(grpc_frame(exact_message(a["message_len_exact"])), a.get("end", False))
            elif "prefix_only" in a:
                self.send_data(grpc_frame(b"", 0, a["prefix_only"]), False)
            elif "data_hex" in a:
                self.send_data(bytes.fromhex(a["data_hex"]), a.get("end", False))
            elif "trailers" in a:
                self.h2.send_headers(self.stream, hdrs(a["trailers"]), end_stream=True)
            elif "rst" in a:
                self.h2.reset_stream(self.stream, error_code=a["rst"])
            elif "goaway" in a:
                self.h2.close_connection(error_code=a["goaway"], last_stream_id=a.get("last_stream_id"))
            elif "raw_hex" in a:
                self.flush()
                self.sock.sendall(bytes.fromhex(a["raw_hex"]))
            elif "sleep_ms" in a:
                self.flush()
                time.sleep(a["sleep_ms"] / 1000.0)
            elif "pause_ms" in a:
                until = time.monotonic() + a["pause_ms"] / 1000.0
                while time.monotonic() < until:
                    if not self.pump(max(until - time.monotonic(), 0.001)):
                        return
            elif "stream_empty" in a:
                while not self.closed:
                    self.send_data(grpc_frame(b"") * 64, False)
            elif "close" in a:
                self.flush()
                self.sock.close()
                log(self.log_path, {"conn": self.n, "event": "closed_by_script"})
                return
            elif "hang" in a:
                break
            elif "mark" in a:
                self.flush()
                log(self.log_path, {"conn": self.n, "event": "mark", "name": a["mark"]})
            self.flush()
        while self.pump():
            pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--socket", required=True)
    ap.add_argument("--script", required=True)
    ap.add_argument("--log")
    args = ap.parse_args()
    srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    srv.bind(args.socket)
    srv.listen(64)
    print("READY " + args.socket, flush=True)
    lifetime.end_with_reader()
    n = 0
    while True:
        sock, _ = srv.accept()
        with open(args.script) as f:
            full = json.load(f)
        conns = full.get("connections") or [{}]
        script = conns[min(n, len(conns) - 1)]
        c = Conn(sock, n, script, args.log, full.get("methods"))
        n += 1
        threading.Thread(target=lambda c=c: safe_run(c), daemon=True).start()


def safe_run(c):
    try:
        c.run()
    except Exception as e:  # a broken client must not stop the peer
        log(c.log_path, {"conn": c.n, "event": "error", "text": repr(e)})
    finally:
        try:
            c.sock.close()
        except OSError:
            pass


if __name__ == "__main__":
    main()

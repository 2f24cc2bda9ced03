#!/usr/bin/python3
"""A real gRPC server (python3-grpcio) standing in for the tunnel daemon.

Usage: grpc_daemon.py --socket PATH [--script FILE] [--log FILE] [--demo] [--stop-on-stdin-eof]

The script (JSON, re-read on every call) scripts the replies per method:
  {"GetStatus": [step, ...], "ConnectTunnel": [...], "DisconnectTunnel": [...]}
Steps are used in order, the last one repeats. A step is one of
  {"reply": {<fields of the reply message, proto3 JSON names>}}
  {"abort": {"code": "NOT_FOUND", "message": "...", "details_b64": "...",
             "trailing": [["name", "value"], ...]}}
and may carry "delay_ms". Without a script every method answers an empty reply.

Each call appends one JSON line to the log:
  {"method": "GetStatus", "request": {...}, "raw_hex": "...", "metadata": [[k, v], ...],
   "peer": "...", "seq": n}
On start the server prints "READY <socket>" on stdout.

--demo: methods without scripted steps answer as a daemon carrying one tunnel
would (Tunnel below): ConnectTunnel brings it up, DisconnectTunnel takes it
down, GetStatus reports it with traffic that keeps rising while it is up.
--stop-on-stdin-eof: the server also stops when its standard input closes (its
starter went away).
"""
import argparse
import base64
import json
import math
import os
import signal
import sys
import threading
import time
from concurrent import futures

import grpc
from google.protobuf import json_format

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lifetime  # noqa: E402
import pb  # noqa: E402

M = pb.load()

METHODS = {
    "GetStatus": (M.StatusRequest, M.StatusResponse),
    "ConnectTunnel": (M.ConnectRequest, M.ConnectResponse),
    "DisconnectTunnel": (M.DisconnectRequest, M.DisconnectResponse),
}


DISCONNECTED, CONNECTED = 1, 3


def config_address(req):
    """The server address a connect names: the sing-box configuration's first
    outbound or WireGuard peer, or the OpenVPN profile's first remote."""
    text = req.config_text or ""
    try:
        cfg = json.loads(text)
        out = (cfg.get("outbounds") or [{}])[0].get("server")
        peer = ((cfg.get("endpoints") or [{}])[0].get("peers") or [{}])[0].get("address")
        return out or peer or ""
    except (ValueError, AttributeError, IndexError, TypeError):
        pass
    for line in text.splitlines():
        words = line.split()
        if len(words) >= 2 and words[0] == "remote":
            return words[1]
    return ""


def rfc3339(t):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(t)))


class Tunnel:
    """One tunnel's state as a real daemon keeps it. The rates wander around a
    few hundred KB/s down and a few tens up; the totals are their sums."""

    def __init__(self):
        self.state = DISCONNECTED
        self.protocol = 0
        self.server_id = ""
        self.server_ip = ""
        self.since = 0.0
        self.last = 0.0
        self.sent = 0
        self.received = 0
        self.up = 0
        self.down = 0

    def rates(self, now):
        phase = now - self.since
        self.up = int(24000 + 16000 * abs(math.sin(phase / 7.0)))
        self.down = int(180000 + 140000 * abs(math.sin(phase / 11.0)))

    def advance(self, now):
        if self.state != CONNECTED:
            return
        dt = max(0.0, now - self.last)
        self.last = now
        self.rates(now)
        self.sent += int(self.up * dt)
        self.received += int(self.down * dt)

    def connect(self, req, now):
        if self.state == CONNECTED:
            return {"success": False, "message": "Already connected", "state": CONNECTED}
        self.__init__()
        self.state = CONNECTED
        self.protocol = req.protocol
        self.server_id = req.server_id
        self.server_ip = config_address(req)
        self.since = self.last = now
        # A connection starts with its hand-shake's bytes.
        self.sent, self.received = 4200, 9600
        return {"success": True, "state": CONNECTED, "assigned_ip": "10.66.0.2",
                "interface_name": "tun0", "server_id": self.server_id,
                "connected_at": rfc3339(now)}

    def disconnect(self, now):
        self.advance(now)
        reply = {"success": True, "state": DISCONNECTED,
                 "total_bytes_sent": str(self.sent), "total_bytes_received": str(self.received),
                 "session_duration_seconds": str(int(now - self.since)) if self.since else "0"}
        self.__init__()
        return reply

    def status(self, now):
        if self.state != CONNECTED:
            return {"state": DISCONNECTED}
        self.advance(now)
        return {"state": CONNECTED, "active_protocol": self.protocol, "server_id": self.server_id,
                "server_ip": self.server_ip, "assigned_ip": "10.66.0.2", "interface_name": "tun0",
                "connected_since": rfc3339(self.since), "latency_ms": "38",
                "public_ip": self.server_ip, "dns_server": "10.66.0.1",
                "traffic": {"bytes_sent": str(self.sent), "bytes_received": str(self.received),
                            "upload_speed": str(self.up), "download_speed": str(self.down)}}


class Daemon:
    def __init__(self, script, log, demo=False):
        self.script = script
        self.log = log
        self.lock = threading.Lock()
        self.counts = {}
        self.seq = 0
        self.tunnel = Tunnel() if demo else None

    def steps(self, method):
        if not self.script or not os.path.exists(self.script):
            return [{"demo": True}] if self.tunnel else [{"reply": {}}]
        with open(self.script) as f:
            data = json.load(f)
        return data.get(method) or ([{"demo": True}] if self.tunnel else [{"reply": {}}])

    def demo_reply(self, method, req):
        now = time.time()
        with self.lock:
            if method == "ConnectTunnel":
                return self.tunnel.connect(req, now)
            if method == "DisconnectTunnel":
                return self.tunnel.disconnect(now)
            return self.tunnel.status(now)

    def handler(self, method):
        req_type, resp_type = METHODS[method]

        def handle(raw, context):
            req = req_type.FromString(raw)
            with self.lock:
                n = self.counts.get(method, 0)
                self.counts[method] = n + 1
                self.seq += 1
                seq = self.seq
                if self.log:
                    entry = {
                        "method": method,
                        "request": json_format.MessageToDict(req, preserving_proto_field_name=True),
                        "raw_hex": raw.hex(),
                        "metadata": [[k, v if isinstance(v, str) else v.hex()]
                                     for k, v in context.invocation_metadata()],
                        "peer": context.peer(),
                        "seq": seq,
                    }
                    with open(self.log, "a") as f:
                        f.write(json.dumps(entry) + "\n")
            steps = self.steps(method)
            step = steps[min(n, len(steps) - 1)]
            if step.get("delay_ms"):
                time.sleep(step["delay_ms"] / 1000.0)
            if "abort" in step:
                a = step["abort"]
                md = [tuple(x) for x in a.get("trailing", [])]
                if a.get("details_b64"):
                    md.append(("grpc-status-details-bin", base64.b64decode(a["details_b64"])))
                if md:
                    context.set_trailing_metadata(md)
                context.abort(getattr(grpc.StatusCode, a.get("code", "UNKNOWN")), a.get("message", ""))
            fields = self.demo_reply(method, req) if step.get("demo") else step.get("reply", {})
            reply = json_format.ParseDict(fields, resp_type())
            return reply.SerializeToString()

        return grpc.unary_unary_rpc_method_handler(handle)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--socket", required=True)
    ap.add_argument("--script")
    ap.add_argument("--log")
    ap.add_argument("--demo", action="store_true")
    ap.add_argument("--stop-on-stdin-eof", action="store_true")
    args = ap.parse_args()
    d = Daemon(args.script, args.log, args.demo)
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=8))
    server.add_generic_rpc_handlers([grpc.method_handlers_generic_handler(
        "vpndaemon.VPNDaemon", {m: d.handler(m) for m in METHODS})])
    server.add_insecure_port("unix:" + os.path.abspath(args.socket))
    server.start()
    print("READY " + args.socket, flush=True)
    lifetime.end_with_reader()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    if args.stop_on_stdin_eof:
        def watch():
            # The bare descriptor: a buffered reader's lock would stall the
            # interpreter's shutdown while this thread waits.
            while os.read(0, 4096):
                pass
            stop.set()
        threading.Thread(target=watch, daemon=True).start()
    stop.wait()
    server.stop(0)


if __name__ == "__main__":
    main()

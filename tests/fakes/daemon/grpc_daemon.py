#!/usr/bin/python3
"""A real gRPC server (python3-grpcio) standing in for the tunnel daemon.

Usage: grpc_daemon.py --socket PATH [--script FILE] [--log FILE]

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
"""
import argparse
import base64
import json
import os
import signal
import sys
import threading
import time
from concurrent import futures

import grpc
from google.protobuf import json_format

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pb  # noqa: E402

M = pb.load()

METHODS = {
    "GetStatus": (M.StatusRequest, M.StatusResponse),
    "ConnectTunnel": (M.ConnectRequest, M.ConnectResponse),
    "DisconnectTunnel": (M.DisconnectRequest, M.DisconnectResponse),
}


class Daemon:
    def __init__(self, script, log):
        self.script = script
        self.log = log
        self.lock = threading.Lock()
        self.counts = {}
        self.seq = 0

    def steps(self, method):
        if not self.script or not os.path.exists(self.script):
            return [{"reply": {}}]
        with open(self.script) as f:
            data = json.load(f)
        return data.get(method) or [{"reply": {}}]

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
            reply = json_format.ParseDict(step.get("reply", {}), resp_type())
            return reply.SerializeToString()

        return grpc.unary_unary_rpc_method_handler(handle)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--socket", required=True)
    ap.add_argument("--script")
    ap.add_argument("--log")
    args = ap.parse_args()
    d = Daemon(args.script, args.log)
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=8))
    server.add_generic_rpc_handlers([grpc.method_handlers_generic_handler(
        "vpndaemon.VPNDaemon", {m: d.handler(m) for m in METHODS})])
    server.add_insecure_port("unix:" + os.path.abspath(args.socket))
    server.start()
    print("READY " + args.socket, flush=True)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    stop.wait()
    server.stop(0)


if __name__ == "__main__":
    main()

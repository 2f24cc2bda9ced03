#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets (tests/fuzz/corpus/<target>/)
from the cases of the unit tests: codec fixtures, judge scenarios, server
byte streams made with python3-h2, bridge messages, asset URIs, UTF-8 cases.

Usage: make_seeds.py   (run with /usr/bin/python3; rewrites the folders)

The files are committed; rerun only when a case is added here.
"""
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fakes", "daemon"))
import pb  # noqa: E402

import h2.config  # noqa: E402
import h2.connection  # noqa: E402

M = pb.load()
OUT = os.path.join(HERE, "corpus")


def write(target, seeds):
    d = os.path.join(OUT, target)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    for s in seeds:
        name = hashlib.sha1(s).hexdigest()[:16]
        with open(os.path.join(d, name), "wb") as f:
            f.write(s)


def frame(payload, flag=0):
    return bytes([flag]) + len(payload).to_bytes(4, "big") + payload


# ---- daemon replies: selector byte (0 status, 1 connect, 2 disconnect) + payload
def status_full():
    r = M.StatusResponse(state=3, active_protocol=-2, server_id="edge-sg-1",
                         server_name="Singapore \u2014 Primary", server_ip="198.51.100.4",
                         assigned_ip="10.0.0.2", interface_name="tun0", latency_ms=-1,
                         public_ip="203.0.113.9", dns_server="1.1.1.1", kill_switch_active=True)
    r.connected_since.seconds = -62135596800
    r.connected_since.nanos = 999999999
    t = r.traffic
    t.bytes_sent, t.bytes_received, t.packets_sent = 2**64 - 1, 1, 2
    t.packets_received, t.upload_speed, t.download_speed = 3, 4, 2**63
    return r.SerializeToString()


def connect_reply():
    c = M.ConnectResponse(success=True, message="Already Connected", state=5,
                          assigned_ip="10.8.0.6", interface_name="wg0", server_id="s")
    c.connected_at.seconds = 1700000000
    return c.SerializeToString()


def disconnect_reply():
    return M.DisconnectResponse(success=False, message="not connected", state=1, total_bytes_sent=10,
                                total_bytes_received=20, session_duration_seconds=30).SerializeToString()


CODEC_FIXTURES = [  # from the codec tests: accepted and refused StatusResponse payloads
    "", "4a00", "08838080801" "0", "50ffffffffffffffffff01",
    "a00105" "a1010102030405060708" "a50101020304" "a20102fffe" "a3010801a401" "0803",
    "080108024a0208074a0210096805", "a301" * 100 + "a401" * 100,
    "8080808010", "0e", "0001", "0880", "1801", "4a030a0100", "1a056162", "1a02c328", "2202c080",
    "2a03eda080", "3204f4908080", "4a02088101", "4201080110" "05", "42020880", "a2010900",
    "a3010801", "a401", "a301ac01", "4a02bc01",
    "888080808000" "03",  # state 3 under a key written in six bytes
]


def daemon_reply_seeds():
    seeds = [b"\x00" + bytes.fromhex(h) for h in CODEC_FIXTURES]
    seeds += [b"\x00" + status_full(), b"\x01" + connect_reply(), b"\x02" + disconnect_reply(),
              b"\x01" + bytes.fromhex("1201ff"), b"\x01" + bytes.fromhex("3a021080"),
              b"\x02" + bytes.fromhex("3200")]
    return seeds


# ---- the judge: opcode programs (see grpc_judge_fuzz.cpp)
NAMES = [":status", "content-type", "grpc-status", "grpc-message", "grpc-status-details-bin",
         "grpc-encoding", "x-trace"]
VALUES = ["200", "0", "application/grpc", "identity", "gzip", "%41%zz%4"]


def field(name, value):
    value = value if isinstance(value, bytes) else value.encode()
    out = bytes([NAMES.index(name)]) if name in NAMES else bytes([255, len(name)]) + name.encode()
    if value.decode("latin-1") in VALUES:
        return out + bytes([VALUES.index(value.decode("latin-1"))])
    return out + bytes([255, len(value)]) + value


def headers(fields, end=False):
    out = bytes([0, len(fields)])
    for n, v in fields:
        out += field(n, v)
    return out + bytes([1 if end else 0])


def message(payload, end=False):
    return bytes([3, 0, 1 if end else 0, len(payload)]) + payload


def chunk(data, end=False):
    return bytes([2, 1 if end else 0, len(data) // 16, len(data) % 16]) + data


RESP = [(":status", "200"), ("content-type", "application/grpc")]
OK = [("grpc-status", "0")]


def judge_seeds():
    s3 = b"\x08\x03"
    progs = [
        headers(RESP) + message(s3) + headers(OK, True),
        headers(RESP) + chunk(frame(s3)[:3]) + chunk(frame(s3)[3:]) + headers(OK, True),
        headers(RESP + [("grpc-status", "5"), ("grpc-message", "no%20such%0Aserver%22")], True),
        headers(RESP + [("grpc-status", "14"), ("grpc-status-details-bin", "CAE="),
                        ("x-trace", b"\xff\x01")], True),
        headers(RESP) + message(s3) + message(b"\x08\x01") + headers(OK, True),
        headers(RESP) + message(s3, True),                        # no trailers: HTTP 200 counts
        headers([(":status", "503")], True),
        headers(RESP + [("grpc-encoding", "gzip")]),
        headers(RESP) + bytes([3, 240, 2, 0, 2]) + s3,            # flag byte 2
        headers(RESP) + chunk(b"\x00\x00\x40\x00\x01"),           # 4 MiB + 1 announced
        headers(RESP) + message(b"\x1a\x02\xc3\x28") + headers(OK, True),
        headers(RESP) + bytes([4, 8, 0]),                         # reset CANCEL
        bytes([5, 0, 0, 0, 11, 9]),                               # GOAWAY then EOF
        headers([(":status", "100")]) + headers(RESP) + message(s3) + headers(OK, True),
        bytes([8]),
    ]
    helpers = [b"%41%42%zz%4", b"CAE=", b"0\xff"]
    return [bytes([0]) + p for p in progs] + [bytes([3]) + h for h in helpers]


# ---- the client: method byte + the daemon's bytes, made by a real HTTP/2 server
def server_bytes(reply_frames, trailers, end_headers=False, settings=True):
    cli = h2.connection.H2Connection(h2.config.H2Configuration(client_side=True))
    srv = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False,
                                                               header_encoding=None))
    cli.initiate_connection()
    cli.send_headers(1, [(":method", "POST"), (":scheme", "http"), (":path", "/vpndaemon.VPNDaemon/GetStatus"),
                         (":authority", "[::]:50051"), ("te", "trailers"),
                         ("content-type", "application/grpc")])
    cli.send_data(1, frame(b""), end_stream=True)
    srv.initiate_connection()
    srv.receive_data(cli.data_to_send())
    out = srv.data_to_send() if settings else b""
    srv.clear_outbound_data_buffer()
    hdrs = [(":status", "200"), ("content-type", "application/grpc")]
    if end_headers:
        srv.send_headers(1, hdrs + trailers, end_stream=True)
    else:
        srv.send_headers(1, hdrs)
        for f in reply_frames:
            srv.send_data(1, f)
        srv.send_headers(1, trailers, end_stream=True)
    return out + srv.data_to_send()


def client_seeds():
    ok = [("grpc-status", "0")]
    return [
        b"\x00" + server_bytes([frame(status_full())], ok),
        b"\x00" + server_bytes([frame(b"\x08\x03")], ok, settings=False),
        b"\x01" + server_bytes([frame(connect_reply())], ok),
        b"\x02" + server_bytes([frame(disconnect_reply())], ok),
        b"\x01" + server_bytes([], [("grpc-status", "9"), ("grpc-message", "password_required")],
                               end_headers=True),
        b"\x00" + server_bytes([frame(b"\x08\x03"), frame(b"\x08\x01")], ok),
        b"\x00" + server_bytes([frame(b"\x08\x03")], [("x-no-status", "1")]),
        b"\x00" + b"HTTP/1.1 400 Bad Request\r\n\r\n",
    ]


# ---- the bridge: flag byte (1 our origin, 2 window main) + message text
def bridge_seeds():
    msgs = [
        {"cmd": "vpn_connect", "args": {"serverId": "edge-hk-1", "protocol": "wireguard"}},
        {"cmd": "singbox_connect", "args": {"configJson": "{}", "protocol": None, "vpnMode": "tun"}},
        {"cmd": "ovpn_connect", "args": {"profileName": "a.ovpn", "username": "u", "password": "p"}},
        {"cmd": "ovpn_save_profile", "args": {"filename": "a", "content": 1}},
        {"cmd": "vpn_ping_servers", "args": {"serverIds": ["a", 7]}},
        {"cmd": "set_auto_start", "args": {"enabled": "true"}},
        {"cmd": "open_url", "args": {"url": 1.5, "x": "y"}},
        {"cmd": "native_http_request", "args": {"input": {"method": "GET", "url": "http://127.0.0.1/",
                                                          "headers": [["a", "b"]], "timeout_ms": 5}}},
        {"cmd": "native_http_request", "args": {"input": ["POST", "http://127.0.0.1/", {"a": "b"}, "x", None]}},
        {"cmd": "native_http_request", "args": {"input": {"url": 5, "method": 7}}},
        {"cmd": "singbox_status"},
        {"cmd": "no_such_command", "args": {}},
        {"cmd": "plugin:store|load", "args": {"path": "x"}},
        {"cmd": 5},
        {"args": {}},
    ]
    seeds = [b"\x03" + json.dumps(m).encode() for m in msgs]
    seeds += [b"\x00" + json.dumps(msgs[0]).encode(), b"\x07", b"\x03[1,2]", b"\x03" + b"[" * 600]
    # Read apart too: bits 3-5 of the flag byte say from how many bytes a text is long.
    body = "a\u0000b\"\\\n\u0001\u00e9\U0001F600" * 4
    apart = [
        {"cmd": "native_http_request", "args": {"input": {"method": "POST", "url": "http://127.0.0.1/",
                                                          "body": body, "timeout_ms": 5}}, "id": "a-1"},
        {"cmd": "open_url", "args": {"url": body, body: 1}},
        {"cmd": "vpn_connect", "args": {"serverId": body}, "extra": [[["x" * 9]]]},
    ]
    seeds += [bytes([0x03 | (n << 3)]) + json.dumps(m).encode() for n, m in zip((3, 7, 1), apart)]
    for depth in (509, 510):  # the whole at the limit and one past it
        seeds.append(b"\x0b" + b'{"cmd":"vpn_connect","args":{"a":' + b"[" * depth + b'"long text"'
                     + b"]" * depth + b"}}")
    return seeds


def asset_seeds():
    uris = ["velmora://app/", "velmora://app", "velmora://app?x=1", "velmora://app/index",
            "velmora://app/assets/app-Ab1.js?v=3#top", "velmora://app/assets/app-Ab1.js/",
            "velmora://app/traffic", "velmora://app/docs/", "velmora://app/%61ssets/style-Q9.css",
            "velmora://app/caf%C3%A9%20menu.txt", "velmora://app/bad%FF.txt", "velmora://app/bad%C3.txt",
            "velmora://app/assets/x.js%4", "velmora://app/../index.html", "velmora://app/%00",
            "velmora://other-host/traffic", "velmora://app/assets/broken.js", "/assets/dot.png"]
    seeds = [b"\x00" + u.encode() for u in uris]
    raw = b"<!doctype html><p>__VELMORA_SCRIPT_NONCE__</p>"
    br = subprocess.run(["node", "-e", "process.stdout.write(require('zlib').brotliCompressSync("
                         "Buffer.from(process.argv[1])))", raw.decode()], check=True,
                        capture_output=True).stdout
    seeds += [b"\x01" + len(raw).to_bytes(2, "big") + br, b"\x01\x00\x05" + br, b"\x01\x00\x00"]
    return seeds


def utf8_seeds():
    return [b"plain", b"\xf0\x9f\x98", b"\xc0\x80", b"\xed\xa0\x80", b"a\xffb", b"\xffxy\xc3\xa9\xffz",
            b"\xf4\x90\x80\x80", b"\xe2\x82\xac", b'{"a":[1,{"b":"]]\\"["}]}', b"[" * 20 + b"]" * 20,
            b'"\\ud800"', b'["x\\u00e9", 1.5e3, -1, 18446744073709551615]']


def main():
    write("daemon_reply", daemon_reply_seeds())
    write("grpc_judge", judge_seeds())
    write("daemon_client", client_seeds())
    write("bridge_message", bridge_seeds())
    write("asset_uri", asset_seeds())
    write("utf8_json", utf8_seeds())


if __name__ == "__main__":
    main()

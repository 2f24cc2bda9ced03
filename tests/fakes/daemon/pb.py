"""Loads the Python protobuf classes of proto/vpndaemon.proto, generating them
with protoc into a private cache folder on first use."""
import importlib
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PROTO_DIR = os.path.normpath(os.path.join(HERE, "..", "..", "..", "proto"))


def load():
    out = os.environ.get("FAKE_DAEMON_PB_DIR")
    if not out:
        out = os.path.join(tempfile.gettempdir(), "fake-daemon-pb-%d" % os.getuid())
    proto = os.path.join(PROTO_DIR, "vpndaemon.proto")
    target = os.path.join(out, "vpndaemon_pb2.py")
    if not os.path.exists(target) or os.path.getmtime(target) < os.path.getmtime(proto):
        os.makedirs(out, exist_ok=True)
        tmp = tempfile.mkdtemp(dir=out)
        subprocess.run(["protoc", "-I", PROTO_DIR, "-I", "/usr/include", "--python_out=" + tmp, proto],
                       check=True)
        os.replace(os.path.join(tmp, "vpndaemon_pb2.py"), target)
        os.rmdir(tmp)
    if out not in sys.path:
        sys.path.insert(0, out)
    return importlib.import_module("vpndaemon_pb2")

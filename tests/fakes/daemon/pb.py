"""Loads the Python protobuf classes of proto/vpndaemon.proto, generated with
protoc at each start.

The module is written into a folder made for this one load (mkdtemp: mode
0700, a fresh name), imported from that exact file and the folder removed at
once. A fixed folder in the shared temporary directory would let another
local user put a module of their own there first and have it run in ours."""
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PROTO_DIR = os.path.normpath(os.path.join(HERE, "..", "..", "..", "proto"))
NAME = "vpndaemon_pb2"


def load():
    if NAME in sys.modules:
        return sys.modules[NAME]
    proto = os.path.join(PROTO_DIR, "vpndaemon.proto")
    out = tempfile.mkdtemp(prefix="velmora-pb-")
    try:
        # By its path: tests run the fakes with PATH holding only their shims.
        subprocess.run(["/usr/bin/protoc", "-I", PROTO_DIR, "-I", "/usr/include", "--python_out=" + out, proto],
                       check=True)
        # By its path, not through sys.path: nothing else is searched.
        spec = importlib.util.spec_from_file_location(NAME, os.path.join(out, NAME + ".py"))
        module = importlib.util.module_from_spec(spec)
        sys.modules[NAME] = module
        try:
            spec.loader.exec_module(module)
        except BaseException:
            del sys.modules[NAME]
            raise
        return module
    finally:
        shutil.rmtree(out, ignore_errors=True)

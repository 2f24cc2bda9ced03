#!/usr/bin/python3
# Stand-in for an outside program. Linked under the program's name into a
# shim folder that tests put first (or alone) on PATH. Appends one JSON line
# per call to $FAKE_LOG, then behaves as the knobs say:
#   FAKE_<NAME>_STDOUT / _STDERR  text to print
#   FAKE_<NAME>_STDOUT_HEX        raw bytes to print, in hex
#   FAKE_<NAME>_SLEEP             seconds to sleep before exiting (after logging)
#   FAKE_<NAME>_EXIT              exit status (default 0)
#   FAKE_<NAME>_SIGNAL            kill itself with this signal number instead
#   FAKE_WATCH                    a path: the log line says whether it existed
#                                 when the program ran ("watched")
# <NAME> is the program name upper-cased with every non-alphanumeric turned into "_".
import json
import os
import re
import signal
import sys
import time

name = os.path.basename(sys.argv[0])
knob = "FAKE_" + re.sub(r"[^A-Za-z0-9]", "_", name).upper() + "_"

stdin_text = ""
try:
    if not os.isatty(0):
        stdin_text = sys.stdin.buffer.read().decode("utf-8", "replace")
except (OSError, ValueError):
    pass

try:
    has_tty = os.open("/dev/tty", os.O_RDONLY) >= 0
except OSError:
    has_tty = False

entry = {
    "name": name,
    "argv": sys.argv[1:],
    "stdin": stdin_text,
    "PATH": os.environ.get("PATH", ""),
    "has_tty": has_tty,
    "cwd": os.getcwd(),
    "pid": os.getpid(),
    "time": time.time(),
}
watch = os.environ.get("FAKE_WATCH")
if watch:
    entry["watched"] = os.path.lexists(watch)
log = os.environ.get("FAKE_LOG")
if log:
    line = json.dumps(entry) + "\n"
    fd = os.open(log, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
    try:
        os.write(fd, line.encode())
    finally:
        os.close(fd)

out = os.environ.get(knob + "STDOUT")
if out:
    sys.stdout.write(out)
    sys.stdout.flush()
raw = os.environ.get(knob + "STDOUT_HEX")
if raw:
    sys.stdout.buffer.write(bytes.fromhex(raw))
    sys.stdout.flush()
err = os.environ.get(knob + "STDERR")
if err:
    sys.stderr.write(err)
    sys.stderr.flush()
delay = os.environ.get(knob + "SLEEP")
if delay:
    time.sleep(float(delay))
sig = os.environ.get(knob + "SIGNAL")
if sig:
    os.kill(os.getpid(), int(sig))
sys.exit(int(os.environ.get(knob + "EXIT", "0")))

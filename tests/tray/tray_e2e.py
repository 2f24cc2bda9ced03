#!/usr/bin/python3
# The tray of the real app, driven over D-Bus: a private session bus with a
# fake StatusNotifierWatcher, the app over a fixture page under the current X
# display, PATH shims for every outside program, a fake tunnel daemon.
#   tray_e2e.py APP SOURCE_DIR
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

from gi.repository import Gio, GLib

APP, SRC = sys.argv[1], sys.argv[2]
SHIM = os.path.join(SRC, "tests/fakes/shims/shim.py")
PROGRAMS = ["gsettings", "kwriteconfig5", "kreadconfig5", "pkill", "wg-quick", "resolvectl", "nscd", "sudo",
            "xdg-open", "hostname", "ip"]
LABELS = [("status", "⚡ Velmora Pro", False), ("traffic", None, False), ("-", None, True),
          ("show", "🖥  Show Window", True), ("connect", "🔗 Connect VPN", True),
          ("disconnect", "⛔ Disconnect", True), ("-", None, True), ("quit", "✕  Quit", True)]

failures = []
procs = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def wait_for(pred, timeout, step=0.1):
    end = time.time() + timeout
    while time.time() < end:
        v = pred()
        if v:
            return v
        time.sleep(step)
    return pred()


tmp = tempfile.mkdtemp(prefix="velmora-tray-e2e.")
bus_pid = None
try:
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: run under scripts/with-display.sh")
        sys.exit(1)
    # Private session bus of our own.
    out = subprocess.check_output(["dbus-daemon", "--session", "--fork", "--print-address=1",
                                   "--print-pid=1"], text=True).split("\n")
    bus_addr, bus_pid = out[0].strip(), int(out[1])
    env = dict(os.environ)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus_addr

    shims = os.path.join(tmp, "bin")
    os.mkdir(shims)
    for p in PROGRAMS:
        os.symlink(SHIM, os.path.join(shims, p))
    calls = os.path.join(tmp, "calls.jsonl")

    watcher_log = os.path.join(tmp, "watcher.jsonl")
    w = subprocess.Popen(["/usr/bin/python3", os.path.join(SRC, "tests/fakes/tray/watcher.py"),
                          watcher_log], env=env, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    procs.append(w)
    check(w.stdout.readline().strip() == b"READY", "fake StatusNotifierWatcher owns its name")

    # Tunnel daemon reporting a connected tunnel whose rates change every call.
    sock = os.path.join(tmp, "d.sock")
    steps = [{"reply": {"state": 3, "traffic": {"upload_speed": str(1024 * (i + 1)),
                                                "download_speed": str(2048 * (i + 1))}}}
             for i in range(200)]
    script = os.path.join(tmp, "script.json")
    with open(script, "w") as f:
        json.dump({"GetStatus": steps}, f)
    d = subprocess.Popen(["/usr/bin/python3", os.path.join(SRC, "tests/fakes/daemon/grpc_daemon.py"),
                          "--socket", sock, "--script", script, "--log", os.path.join(tmp, "daemon.jsonl")],
                         env=env, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    procs.append(d)
    wait_for(lambda: os.path.exists(sock), 20)

    home = os.path.join(tmp, "home")
    os.mkdir(home)
    app_env = dict(env, PATH=shims, FAKE_LOG=calls, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                   VPN_DAEMON_SOCKET=sock, NO_AT_BRIDGE="1", WEBKIT_DISABLE_DMABUF_RENDERER="1",
                   TMPDIR=tmp)
    app = subprocess.Popen([APP], env=app_env, stdin=subprocess.DEVNULL)
    procs.append(app)
    t_start = time.time()

    bus = Gio.DBusConnection.new_for_address_sync(
        bus_addr, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)

    def dcall(dest, path, iface, method, args, rtype=None):
        return bus.call_sync(dest, path, iface, method, args, GLib.VariantType(rtype) if rtype else None,
                             Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def registered():
        if not os.path.exists(watcher_log):
            return None
        with open(watcher_log) as f:
            lines = [json.loads(l) for l in f if l.strip()]
        return lines[0] if lines else None

    reg = wait_for(registered, 30)
    check(reg is not None, "the app registers its tray item with the watcher")
    if reg is None:
        raise SystemExit
    name = reg["sender"]
    item_path = reg["service"] if reg["service"].startswith("/") else "/StatusNotifierItem"
    pid = dcall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), "(u)")[0]
    check(pid == app.pid, "the registered item belongs to the app")
    props = dcall(name, item_path, "org.freedesktop.DBus.Properties", "GetAll",
                  GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})")[0]
    menu_path = props.get("Menu", item_path + "/Menu")
    check(props.get("Id") == "main", "tray id is main (got %r)" % props.get("Id"))
    icon_dir = props.get("IconThemePath", "")
    check(bool(icon_dir) and os.path.isdir(icon_dir), "icon folder exists: %r" % icon_dir)
    if icon_dir and os.path.isdir(icon_dir):
        check(os.stat(icon_dir).st_mode & 0o777 == 0o700, "icon folder is private (0700)")
        check(any(f.endswith(".png") for f in os.listdir(icon_dir)), "icon file written")

    def layout():
        r = dcall(name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                  GLib.Variant("(iias)", (0, -1, ["label", "enabled", "type", "visible"])), "(u(ia{sv}av))")
        return [(c[0], c[1]) for c in r[1][2]]

    items = layout()
    ids = {}
    check(len(items) == len(LABELS), "menu has %d entries (got %d)" % (len(LABELS), len(items)))
    for (iid, props_), (key, label, enabled) in zip(items, LABELS):
        if key == "-":
            check(props_.get("type") == "separator", "separator at its place")
            continue
        ids[key] = iid
        if label is not None:
            check(props_.get("label") == label, "label %r == %r" % (props_.get("label"), label))
        check(props_.get("enabled", True) == enabled, "%s enabled=%s" % (key, enabled))
        check(props_.get("visible", True), "%s visible" % key)

    def shim_calls(program):
        if not os.path.exists(calls):
            return []
        with open(calls) as f:
            return [json.loads(l) for l in f if l.strip() and json.loads(l)["name"] == program]

    def marks():
        out = []
        for c in shim_calls("xdg-open"):
            u = urllib.parse.urlsplit(c["argv"][0])
            if u.hostname == "tray.test":
                out.append((u.path.strip("/"), dict(urllib.parse.parse_qsl(u.query)).get("vis")))
        return out

    def visible():
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.pid)],
                           capture_output=True, text=True)
        return bool(r.stdout.strip())

    def click(key):
        dcall(name, menu_path, "com.canonical.dbusmenu", "Event",
              GLib.Variant("(isvu)", (ids[key], "clicked", GLib.Variant("s", ""), 0)))

    check(wait_for(lambda: any(m[0] == "ready" for m in marks()), 30), "fixture page loaded")
    check(wait_for(lambda: not visible(), 5), "window hidden by the page")

    click("disconnect")
    check(wait_for(lambda: any(m[0] == "disconnect" for m in marks()), 5), "Disconnect runs disconnectVPN()")
    time.sleep(0.5)
    check(not visible(), "Disconnect leaves the window hidden")
    hidden_vis = [m[1] for m in marks() if m[0] == "disconnect"][0]

    click("show")
    check(wait_for(visible, 5), "Show Window shows the window")
    check(not any(m[0] == "toggle" for m in marks()), "Show Window runs no page function")

    # Hide again through the page's own road (a close request is vetoed and hides).
    subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.pid), "windowunmap", "--sync"],
                   capture_output=True)
    wait_for(lambda: not visible(), 5)
    click("connect")
    check(wait_for(lambda: any(m[0] == "toggle" for m in marks()), 5), "Connect VPN runs toggleVPN()")
    check(wait_for(visible, 5), "Connect VPN shows the window")
    toggle_vis = [m[1] for m in marks() if m[0] == "toggle"][0]
    check(hidden_vis == "hidden", "the page saw itself hidden at Disconnect (got %r)" % hidden_vis)
    check(toggle_vis == "visible", "the window was shown before toggleVPN() ran (got %r)" % toggle_vis)

    # Rate line: the tunnel's rates while the daemon reports connected, new every second.
    def traffic_label():
        for iid, p in layout():
            if iid == ids["traffic"]:
                return p.get("label")
    wait_for(lambda: time.time() - t_start > 4, 10)
    seen = []
    end = time.time() + 4.2
    while time.time() < end:
        l = traffic_label()
        if not seen or seen[-1][1] != l:
            seen.append((time.time(), l))
        time.sleep(0.1)
    labels = [l for _, l in seen]
    print("rate labels:", labels)
    check(3 <= len(labels) <= 6, "the rate line changes about once a second (%d changes in 4 s)" % len(labels))
    check(all(l.startswith("↑ ") and "  ↓ " in l for l in labels), "rate line form")
    check(any("KB/s" in l for l in labels), "tunnel rates shown")
    gaps = [b[0] - a[0] for a, b in zip(seen[1:], seen[2:])]
    check(all(0.7 < g < 1.6 for g in gaps), "changes spaced by about a second: %r" % gaps)

    click("quit")
    try:
        rc = app.wait(20)
    except subprocess.TimeoutExpired:
        rc = None
    check(rc == 0, "Quit ends the process with 0 (got %r)" % rc)
    if icon_dir:
        check(not os.path.exists(icon_dir), "icon folder removed at exit")

    # Ended by a signal (as at each logout): the icon folder goes as well.
    def icon_dirs():
        return [f for f in os.listdir(tmp) if f.startswith("velmora-tray.")]
    check(icon_dirs() == [], "no icon folder before the second start")
    app2 = subprocess.Popen([APP], env=app_env, stdin=subprocess.DEVNULL)
    procs.append(app2)
    check(wait_for(lambda: any(os.path.exists(os.path.join(tmp, d, "velmora-tray.png"))
                               for d in icon_dirs()), 30), "second start wrote its icon")
    app2.send_signal(signal.SIGTERM)
    try:
        rc = app2.wait(20)
    except subprocess.TimeoutExpired:
        rc = None
    check(rc == -signal.SIGTERM, "SIGTERM ends the app by the signal (got %r)" % rc)
    check(icon_dirs() == [], "no velmora-tray.* folder after SIGTERM (left: %r)" % icon_dirs())
finally:
    for p in procs:
        if p.poll() is None:
            p.kill()
            p.wait()
    if bus_pid:
        try:
            os.kill(bus_pid, signal.SIGTERM)
        except OSError:
            pass
    shutil.rmtree(tmp, ignore_errors=True)

print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)

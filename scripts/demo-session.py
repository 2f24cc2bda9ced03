#!/usr/bin/python3
# The demo app's own session bus (scripts/run-demo.mjs), so the demo changes
# nothing of the user's session:
#  - a private bus (its socket in the demo's folder, no service activation):
#    the app's single-instance name, its secret store and anything it would
#    start through the bus stay off the user's bus;
#  - gnome-keyring on it, unlocked with a throw-away password and keeping its
#    files in the demo's home: the demo's sign-in never reaches the user's
#    keyring (the live app's saved sign-in shares its entry);
#  - the tray item passed through to the user's bus, so the user's tray shows
#    it: while the user's bus has a StatusNotifierWatcher, this one owns that
#    name on the private bus, registers the app's item with the real watcher
#    under its own connection, forwards every method call the tray host makes
#    to the app and re-emits the app's signals. Without a watcher there the app
#    falls back to its X11 tray icon, which needs no bus.
#
#   demo-session.py DIR HOME   prints one JSON line {address, keyring, a11y},
#                              stops (and stops the bus and the keyring) when
#                              its standard input closes or on SIGTERM/SIGINT.
import json
import os
import signal
import subprocess
import sys
import threading

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../tests/fakes/tray'))
from sni import WATCHER_XML  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
CALL_TIMEOUT_MS = 25000


def start_bus(folder):
    conf = os.path.join(folder, "bus.conf")
    with open(conf, "w") as f:
        f.write("<busconfig><type>session</type>"
                f"<listen>unix:dir={folder}</listen><auth>EXTERNAL</auth>"
                '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n')
    bus = subprocess.Popen(["dbus-daemon", f"--config-file={conf}", "--nofork", "--print-address=1"],
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    address = bus.stdout.readline().decode().strip()
    if not address:
        sys.exit("demo-session: the private bus did not start")
    return bus, address


def start_keyring(folder, home, address):
    runtime = os.path.join(folder, "run")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
               XDG_RUNTIME_DIR=runtime, DBUS_SESSION_BUS_ADDRESS=address, GSETTINGS_BACKEND="memory")
    try:
        keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                   env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
    except FileNotFoundError:
        return None
    keyring.stdin.write(b"demo-keyring")
    keyring.stdin.close()
    return keyring


def wait_owned(conn, name, seconds=10):
    for _ in range(max(1, seconds * 10)):
        owner = conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"),
                               Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
        if owner:
            return True
        GLib.usleep(100000)
    return False


def a11y_address(user):
    # The user's accessibility bus, so screen readers still reach the app.
    if user is None:
        return None
    try:
        return user.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                              GLib.VariantType("(s)"), Gio.DBusCallFlags.NO_AUTO_START, 2000, None).unpack()[0]
    except GLib.Error:
        return None


class TrayBridge:
    """The app's tray item on the private bus, shown on the user's bus."""

    def __init__(self, private, user):
        self.private = private
        self.user = user
        self.node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        self.items = []          # (app's name on the private bus, object path)
        self.registration = None
        self.owner_id = 0
        self.subscriptions = []
        # Method calls of the tray host reach this connection; they are the app's.
        user.add_filter(self.on_user_message)
        # Settled before the app starts looking for a watcher.
        if wait_owned(user, WATCHER, 0):
            self.on_real_watcher(None, None, None)
            wait_owned(private, WATCHER, 5)
        Gio.bus_watch_name_on_connection(user, WATCHER, Gio.BusNameWatcherFlags.NONE,
                                         self.on_real_watcher, self.on_real_watcher_gone)

    # -- the watcher the app sees, present while the user's is ----------------
    def on_real_watcher(self, _conn, _name, _owner):
        if self.owner_id:
            return
        self.registration = self.private.register_object(WATCHER_PATH, self.node.interfaces[0],
                                                         self.on_watcher_call, self.on_watcher_get, None)
        self.owner_id = Gio.bus_own_name_on_connection(self.private, WATCHER, Gio.BusNameOwnerFlags.NONE,
                                                       None, None)
        # A real watcher that came back has forgotten the item: register again.
        for item in self.items:
            self.register_with_user(item[1])

    def on_real_watcher_gone(self, _conn, _name):
        if not self.owner_id:
            return
        Gio.bus_unown_name(self.owner_id)
        self.owner_id = 0
        self.private.unregister_object(self.registration)
        self.registration = None

    def on_watcher_call(self, _conn, sender, _path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            name, path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            item = (name, path)
            if item not in self.items:
                self.items.append(item)
                self.subscriptions.append(self.private.signal_subscribe(
                    name, None, None, None, None, Gio.DBusSignalFlags.NONE, self.on_app_signal))
            self.register_with_user(path)
            invocation.return_value(None)
            self.private.emit_signal(None, WATCHER_PATH, iface, "StatusNotifierItemRegistered",
                                     GLib.Variant("(s)", (name + path,)))
        else:
            invocation.return_value(None)

    def on_watcher_get(self, _conn, _sender, _path, _iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [n + p for n, p in self.items])
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if prop == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def register_with_user(self, path):
        self.user.call(WATCHER, WATCHER_PATH, WATCHER, "RegisterStatusNotifierItem", GLib.Variant("(s)", (path,)),
                       None, Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None, lambda c, r: self.finish(c, r))

    @staticmethod
    def finish(conn, result):
        try:
            conn.call_finish(result)
        except GLib.Error:
            pass  # the tray went away meanwhile; it is registered again when it is back

    # -- the tray host's calls to the app and the app's signals ---------------
    def on_app_signal(self, _conn, _sender, path, iface, signal_name, params):
        self.user.emit_signal(None, path, iface, signal_name, params)

    def on_user_message(self, _conn, message, incoming):
        if not incoming or message.get_message_type() != Gio.DBusMessageType.METHOD_CALL:
            return message
        if message.get_destination() != self.user.get_unique_name() or not self.items:
            return message
        # Off the connection's worker thread before anything is sent.
        GLib.idle_add(self.forward, message)
        return None

    def forward(self, message):
        name = self.items[-1][0]
        call = Gio.DBusMessage.new_method_call(name, message.get_path(), message.get_interface(),
                                               message.get_member())
        body = message.get_body()
        if body is not None:
            call.set_body(body)
        if message.get_flags() & Gio.DBusMessageFlags.NO_REPLY_EXPECTED:
            call.set_flags(Gio.DBusMessageFlags.NO_REPLY_EXPECTED)
            self.private.send_message(call, Gio.DBusSendMessageFlags.NONE)
            return False

        def answered(conn, result):
            try:
                reply = conn.send_message_with_reply_finish(result)
            except GLib.Error as e:
                out = Gio.DBusMessage.new_method_error_literal(message, "org.freedesktop.DBus.Error.Failed",
                                                              e.message)
            else:
                if reply.get_message_type() == Gio.DBusMessageType.ERROR:
                    out = Gio.DBusMessage.new_method_error_literal(message, reply.get_error_name(),
                                                                  (reply.get_arg0() or ""))
                else:
                    out = Gio.DBusMessage.new_method_reply(message)
                    if reply.get_body() is not None:
                        out.set_body(reply.get_body())
            try:
                self.user.send_message(out, Gio.DBusSendMessageFlags.NONE)
            except GLib.Error:
                pass  # the caller left

        self.private.send_message_with_reply(call, Gio.DBusSendMessageFlags.NONE, CALL_TIMEOUT_MS, None,
                                             answered)
        return False


def main():
    folder, home = sys.argv[1], sys.argv[2]
    bus, address = start_bus(folder)
    keyring = start_keyring(folder, home, address)
    children = [p for p in (keyring, bus) if p]

    def stop(*_):
        for p in children:
            if p.poll() is None:
                p.terminate()
        for p in children:
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    private = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    has_keyring = bool(keyring) and wait_owned(private, "org.freedesktop.secrets")
    try:
        user = Gio.bus_get_sync(Gio.BusType.SESSION, None) if os.environ.get("DBUS_SESSION_BUS_ADDRESS") else None
    except GLib.Error:
        user = None
    loop = GLib.MainLoop()
    if user is not None:
        TrayBridge(private, user)
    # (Python's own handlers would wait for the loop to give control back.)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, stop)
    print(json.dumps({"address": address, "keyring": has_keyring, "a11y": a11y_address(user)}), flush=True)

    def stdin_closed():
        sys.stdin.buffer.read()
        GLib.idle_add(stop)

    threading.Thread(target=stdin_closed, daemon=True).start()
    loop.run()


if __name__ == "__main__":
    main()

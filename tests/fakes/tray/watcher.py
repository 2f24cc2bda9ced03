#!/usr/bin/python3
# A stand-in StatusNotifierWatcher (and host) on the session bus it is started
# on, so an app indicator believes a tray is there and exports its item.
#   watcher.py LOG   appends {"sender": ..., "service": ...} per registered item
#                    to LOG and prints READY once the name is owned.
import json
import os
import sys

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sni import WATCHER_XML  # noqa: E402

LOG = sys.argv[1]
XML = WATCHER_XML
items = []
node = Gio.DBusNodeInfo.new_for_xml(XML)


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        full = service if service.startswith(":") or "." in service.split("/")[0] else sender + service
        items.append(full)
        with open(LOG, "a") as f:
            f.write(json.dumps({"sender": sender, "service": service}) + "\n")
        conn.emit_signal(None, path, iface, "StatusNotifierItemRegistered", GLib.Variant("(s)", (full,)))
    invocation.return_value(None)


def on_get(conn, sender, path, iface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    if prop == "ProtocolVersion":
        return GLib.Variant("i", 0)
    return None


def on_bus(conn, name):
    conn.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)


def on_name(conn, name):
    print("READY", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher",
                 Gio.BusNameOwnerFlags.NONE, on_bus, on_name, lambda *a: sys.exit(1))
GLib.MainLoop().run()

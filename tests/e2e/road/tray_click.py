#!/usr/bin/python3
# Clicks the tray menu item whose label is LABEL, as a tray host would:
#   tray_click.py WATCHER_LOG LABEL
# The item is the first one registered with the fake watcher
# (tests/fakes/tray/watcher.py); its menu is read with GetLayout.
import json
import sys

from gi.repository import Gio, GLib

log, label = sys.argv[1], sys.argv[2]
with open(log) as f:
    reg = [json.loads(l) for l in f if l.strip()][0]
name = reg["sender"]
item = reg["service"] if reg["service"].startswith("/") else "/StatusNotifierItem"
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(path, iface, method, args, rtype):
    return bus.call_sync(name, path, iface, method, args, GLib.VariantType(rtype) if rtype else None,
                         Gio.DBusCallFlags.NONE, 5000, None)


props = call(item, "org.freedesktop.DBus.Properties", "GetAll",
             GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})").unpack()[0]
menu = props.get("Menu", item + "/Menu")
layout = call(menu, "com.canonical.dbusmenu", "GetLayout",
              GLib.Variant("(iias)", (0, -1, ["label"])), "(u(ia{sv}av))").unpack()
ids = [c[0] for c in layout[1][2] if c[1].get("label") == label]
if not ids:
    sys.exit("no tray item labelled %r in %r" % (label, [c[1].get("label") for c in layout[1][2]]))
call(menu, "com.canonical.dbusmenu", "Event",
     GLib.Variant("(isvu)", (ids[0], "clicked", GLib.Variant("s", ""), 0)), None)

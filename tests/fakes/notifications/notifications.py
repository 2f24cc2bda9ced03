#!/usr/bin/python3
# A stand-in desktop notification service (org.freedesktop.Notifications) on
# the session bus it is started on. Prints READY once the name is owned.
#   notifications.py LOG   appends one JSON line per method call to LOG
# FAKE_NOTIFY_MODE picks how Notify answers:
#   ok (default)  a new id, counting up from 41 (or the replaced id)
#   error         the D-Bus error org.freedesktop.DBus.Error.Failed "no room"
#   hang          never answers
import json
import os
import sys

from gi.repository import Gio, GLib

LOG = sys.argv[1]
MODE = os.environ.get("FAKE_NOTIFY_MODE", "ok")
XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>
"""
node = Gio.DBusNodeInfo.new_for_xml(XML)
state = {"next": 41, "open": set(), "held": []}


def log(entry):
    with open(LOG, "a") as f:
        f.write(json.dumps(entry) + "\n")


def on_call(conn, sender, path, iface, method, params, invocation):
    args = params.unpack()
    if method == "Notify":
        app, replaces, icon, summary, body, actions, hints, timeout = args
        log({"method": "Notify", "app_name": app, "replaces_id": replaces, "app_icon": icon,
             "summary": summary, "body": body, "actions": list(actions),
             "hints": sorted(hints.keys()), "expire_timeout": timeout})
        if MODE == "error":
            invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "no room")
            return
        if MODE == "hang":
            state["held"].append(invocation)
            return
        nid = replaces if replaces in state["open"] else state["next"]
        if nid == state["next"]:
            state["next"] += 1
        state["open"].add(nid)
        invocation.return_value(GLib.Variant("(u)", (nid,)))
    elif method == "CloseNotification":
        nid = args[0]
        log({"method": "CloseNotification", "id": nid})
        if nid not in state["open"]:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.InvalidArgs", "unknown id")
            return
        state["open"].discard(nid)
        conn.emit_signal(None, path, iface, "NotificationClosed", GLib.Variant("(uu)", (nid, 3)))
        invocation.return_value(None)
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body"],)))
    else:
        invocation.return_value(GLib.Variant("(ssss)", ("fake", "velmora-tests", "1", "1.2")))


def on_bus(conn, name):
    conn.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)


def on_name(conn, name):
    print("READY", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications",
                 Gio.BusNameOwnerFlags.NONE, on_bus, on_name, lambda *a: sys.exit(1))
GLib.MainLoop().run()

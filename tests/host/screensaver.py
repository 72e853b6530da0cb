#!/usr/bin/python3
"""The desktop's screen saver on the session bus, as far as keeping the
display awake goes: it takes Inhibit and UnInhibit, and prints how many
holds it keeps ("held N") after each change, and "ready" once it owns its
name."""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.ScreenSaver"
PATH = "/org/freedesktop/ScreenSaver"
XML = f"""<node><interface name="{NAME}">
  <method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="u" direction="out"/></method>
  <method name="UnInhibit"><arg type="u" direction="in"/></method>
</interface></node>"""

holds = {}
next_cookie = [1]


def report():
    print(f"held {len(holds)}", flush=True)


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "Inhibit":
        cookie = next_cookie[0]
        next_cookie[0] += 1
        holds[cookie] = sender
        invocation.return_value(GLib.Variant("(u)", (cookie,)))
    else:
        holds.pop(params.unpack()[0], None)
        invocation.return_value(None)
    report()


def on_bus(conn, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    conn.register_object(PATH, info, on_call, None, None)


def on_name(conn, name):
    print("ready", flush=True)


def on_lost(conn, name):
    print(f"cannot own {NAME}", file=sys.stderr, flush=True)
    sys.exit(1)


Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
GLib.MainLoop().run()

#!/usr/bin/python3
"""A file manager's part in a drop: a small window that offers the files
given on the command line as a URI list when dragged from. It prints its
centre on the screen once it is shown and ends when the drag ends."""
import sys
import urllib.parse

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import GLib, Gdk, Gtk  # noqa: E402

uris = ["file://" + urllib.parse.quote(p) for p in sys.argv[1:]]
win = Gtk.Window(title="marvek-drag-source")
win.set_default_size(120, 80)
win.move(0, 0)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
win.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()
box.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris(uris))
box.connect("drag-end", lambda *_: GLib.idle_add(Gtk.main_quit))
win.connect("destroy", Gtk.main_quit)


def report():
    x, y = win.get_window().get_origin()[1:]
    a = box.get_allocation()
    print(f"{x + a.x + a.width // 2} {y + a.y + a.height // 2}", flush=True)
    return False


win.connect("map-event", lambda *_: GLib.timeout_add(300, report))
win.show_all()
GLib.timeout_add_seconds(60, Gtk.main_quit)
Gtk.main()

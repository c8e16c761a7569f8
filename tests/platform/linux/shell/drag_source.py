#!/usr/bin/python3
"""A window titled "drag source" whose label can be dragged as the link
ARGV[1] (text/uri-list and text), as a browser or file manager offers one.
Runs with the system's Python and its GTK bindings."""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

link = sys.argv[1]
window = Gtk.Window(title="drag source")
window.set_default_size(200, 200)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY | Gdk.DragAction.LINK)
box.drag_source_add_uri_targets()
box.drag_source_add_text_targets()


def give(_widget, _context, data, _info, _time):
    if data.get_target().name() == "text/uri-list":
        data.set_uris([link])
    else:
        data.set_text(link, -1)


box.connect("drag-data-get", give)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()

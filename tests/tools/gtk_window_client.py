#!/usr/bin/python3
# A small GTK 4 application for the app blocking tests: one window of a GTK application id,
# which prints "exposed" once it is shown, then "focus-in" and "focus-out" as it gains and loses
# the keyboard.
#
#   gtk_window_client.py <application-id> <width>x<height>
import sys

import gi

gi.require_version('Gtk', '4.0')
from gi.repository import Gtk  # noqa: E402


def report(line):
    print(line, flush=True)


def main():
    application_id, size = sys.argv[1], sys.argv[2]
    width, height = (int(v) for v in size.split('x'))
    application = Gtk.Application(application_id=application_id)

    def activate(app):
        window = Gtk.ApplicationWindow(application=app, title='plain')
        window.set_default_size(width, height)
        window.connect('notify::is-active',
                       lambda w, _: report('focus-in' if w.is_active() else 'focus-out'))
        window.connect('map', lambda w: report('exposed'))
        window.present()

    application.connect('activate', activate)
    application.run([])


main()

#!/usr/bin/python3
"""A small media player for tests, controlled through MPRIS on the session bus.

It owns "org.mpris.MediaPlayer2.quillmere_test.instance<pid>" and plays two pretend tracks; its
position runs on while it plays. With --twice a second connection of the same process owns a
second player, so that the process has two players. It ends when its parent ends, so that a
player started behind a shell does not outlive the test.
"""

import os
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

ROOT = "org.mpris.MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"
PROPERTIES = "org.freedesktop.DBus.Properties"
PATH = "/org/mpris/MediaPlayer2"
TRACKS = [("file:///music/first.ogg", "First"), ("file:///music/second.ogg", "Second")]


class Player(dbus.service.Object):
    def __init__(self, connection):
        super().__init__(connection, PATH)
        self.status = "Stopped"
        self.track = 0
        self.offset = 0.0  # seconds played before `since`
        self.since = None  # monotonic time playback last started

    def position(self):
        played = self.offset
        if self.since is not None:
            played += time.monotonic() - self.since
        return int(played * 1_000_000)

    def set_status(self, status):
        if self.status == "Playing" and status != "Playing":
            self.offset += time.monotonic() - self.since
            self.since = None
        elif self.status != "Playing" and status == "Playing":
            self.since = time.monotonic()
        self.status = status
        self.PropertiesChanged(PLAYER, {"PlaybackStatus": status}, [])

    def metadata(self):
        url, title = TRACKS[self.track]
        return dbus.Dictionary(
            {
                "mpris:trackid": dbus.ObjectPath(f"/org/quillmere/track/{self.track}"),
                "xesam:url": url,
                "xesam:title": title,
                "mpris:length": dbus.Int64(300_000_000),
            },
            signature="sv",
        )

    def properties(self):
        return dbus.Dictionary(
            {
                "PlaybackStatus": self.status,
                "Metadata": self.metadata(),
                "Position": dbus.Int64(self.position()),
                "Rate": 1.0,
                "CanControl": True,
                "CanPlay": True,
                "CanPause": True,
                "CanGoNext": True,
                "CanGoPrevious": True,
                "CanSeek": False,
            },
            signature="sv",
        )

    @dbus.service.method(PLAYER)
    def Play(self):
        self.set_status("Playing")

    @dbus.service.method(PLAYER)
    def Pause(self):
        if self.status == "Playing":
            self.set_status("Paused")

    @dbus.service.method(PLAYER)
    def PlayPause(self):
        self.set_status("Paused" if self.status == "Playing" else "Playing")

    @dbus.service.method(PLAYER)
    def Stop(self):
        self.set_status("Stopped")
        self.offset = 0.0

    @dbus.service.method(PLAYER)
    def Next(self):
        # A new track starts from its beginning; a paused player stays paused.
        self.track = (self.track + 1) % len(TRACKS)
        self.offset = 0.0
        if self.since is not None:
            self.since = time.monotonic()
        self.PropertiesChanged(PLAYER, {"Metadata": self.metadata()}, [])

    @dbus.service.method(PLAYER)
    def Previous(self):
        self.Next()

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == PLAYER:
            return self.properties()[name]
        if interface == ROOT:
            return {"Identity": "Quillmere test player", "CanQuit": False, "CanRaise": False}[name]
        raise dbus.exceptions.DBusException("unknown interface " + interface)

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface == PLAYER:
            return self.properties()
        return dbus.Dictionary({}, signature="sv")

    @dbus.service.method(PROPERTIES, in_signature="ssv")
    def Set(self, interface, name, value):
        raise dbus.exceptions.DBusException("read-only property " + name)

    @dbus.service.signal(PROPERTIES, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    players = []
    names = []
    count = 2 if "--twice" in sys.argv[1:] else 1
    for index in range(count):
        connection = dbus.SessionBus(private=index > 0)
        suffix = f".instance{os.getpid()}" + (f"_{index}" if index else "")
        names.append(dbus.service.BusName(f"{ROOT}.quillmere_test{suffix}", connection))
        players.append(Player(connection))

    loop = GLib.MainLoop()
    parent = os.getppid()

    def parent_alive():
        if os.getppid() != parent:
            loop.quit()
            return False
        return True

    GLib.timeout_add(100, parent_alive)
    loop.run()


if __name__ == "__main__":
    main()

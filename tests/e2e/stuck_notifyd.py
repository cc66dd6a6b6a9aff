#!/usr/bin/python3
"""A notification daemon that is stuck: it owns org.freedesktop.Notifications
on the session bus and takes every Notify call without answering it. Answer()
on org.nuvra.e2e.StuckDaemon (same object) then answers all the held calls
at once, late, and returns how many there were.

Debian's python3 on purpose: python3-dbus and python3-gi belong to it."""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"


class StuckDaemon(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.held = []

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u",
                         async_callbacks=("reply", "error"))
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout, reply, error):
        self.held.append(reply)

    @dbus.service.method("org.nuvra.e2e.StuckDaemon", in_signature="", out_signature="u")
    def Answer(self):
        held, self.held = self.held, []
        for n, reply in enumerate(held, 1):
            reply(dbus.UInt32(n))
        return dbus.UInt32(len(held))


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    # Exported before the name is taken, so no call can find it missing.
    daemon = StuckDaemon(bus)
    if bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        sys.exit(f"stuck_notifyd: {NAME} is already taken")
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""A private session bus with a stand-in notification server and a listener
for launcher badges, for the new-mail notification tests.

  fake_notification_server.py RUN_DIR [--without-server] [--bus ADDRESS]

Starts dbus-daemon on RUN_DIR/session_bus_socket (or joins the bus at
ADDRESS, e.g. the test peers' session bus), prints its address as the
first line of standard output and "ready" once the stand-ins are on the
bus, then serves until it is ended (or its parent dies, or standard input
closes).

The server ("org.freedesktop.Notifications", /org/freedesktop/
Notifications) records every Notify call and answers ids 1, 2, ...;
GetCapabilities answers ["actions", "body", "sound"] and is counted.
With --without-server the name has no owner.

The tests steer and read it through io.tesmor.pimo.test.FakeNotifications on
/io/tesmor/pimo/test, owned under that name:
  Requests() -> s      the Notify calls as a JSON array of {"id", "app_name",
                       "replaces_id", "app_icon", "summary", "body",
                       "actions", "hints": {name: [dbus type, value]},
                       "expire_timeout", "received": when the call came, in
                       seconds of CLOCK_MONOTONIC (Python's time.monotonic()
                       in any process of the machine)}
  Invoke(u id, s action)  emits ActionInvoked(id, action)
  Close(u id)             emits NotificationClosed(id, 2)
  Capabilities() -> u  how often GetCapabilities was called
  Badges() -> s        the com.canonical.Unity.LauncherEntry.Update signals
                       seen, as a JSON array of {"path", "uri", "count",
                       "count-visible"}
  Reset()              forgets the recorded calls and signals
"""
import json
import os
import sys
import threading
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_common import _die_with_parent  # noqa: E402
from private_bus import start_private_bus  # noqa: E402

NOTIFICATIONS = "org.freedesktop.Notifications"
CONTROL = "io.tesmor.pimo.test.FakeNotifications"


def plain(value):
    """A D-Bus value as [type name, JSON value]."""
    kind = type(value).__name__
    if isinstance(value, dbus.Boolean):
        return [kind, bool(value)]
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64)):
        return [kind, int(value)]
    if isinstance(value, dbus.Double):
        return [kind, float(value)]
    if isinstance(value, (dbus.Array, list)):
        return [kind, [plain(v)[1] for v in value]]
    return [kind, str(value)]


class Server(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.requests = []
        self.next_id = 1
        self.capability_calls = 0

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        received = time.monotonic()
        number = self.next_id
        self.next_id += 1
        self.requests.append({
            "id": number, "app_name": str(app_name), "replaces_id": int(replaces_id), "app_icon": str(app_icon),
            "summary": str(summary), "body": str(body), "actions": [str(a) for a in actions],
            "hints": {str(k): plain(v) for k, v in hints.items()}, "expire_timeout": int(expire_timeout),
            "received": received})
        return dbus.UInt32(number)

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="as")
    def GetCapabilities(self):
        self.capability_calls += 1
        return dbus.Array(["actions", "body", "sound"], signature="s")

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("fake", "pimo-tests", "1", "1.2")

    @dbus.service.method(NOTIFICATIONS, in_signature="u", out_signature="")
    def CloseNotification(self, number):
        self.NotificationClosed(dbus.UInt32(number), dbus.UInt32(3))

    @dbus.service.signal(NOTIFICATIONS, signature="us")
    def ActionInvoked(self, number, action):
        pass

    @dbus.service.signal(NOTIFICATIONS, signature="uu")
    def NotificationClosed(self, number, reason):
        pass


class Control(dbus.service.Object):
    def __init__(self, bus, server):
        super().__init__(bus, "/io/tesmor/pimo/test")
        self.server = server
        self.badges = []
        bus.add_signal_receiver(self.on_badge, signal_name="Update", dbus_interface="com.canonical.Unity.LauncherEntry",
                                path_keyword="path")

    def on_badge(self, uri, properties, path=None):
        self.badges.append({"path": str(path), "uri": str(uri),
                            "count": plain(properties.get("count", dbus.Int64(-1))),
                            "count-visible": plain(properties.get("count-visible", dbus.Boolean(False)))})

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def Requests(self):
        return json.dumps(self.server.requests if self.server else [])

    @dbus.service.method(CONTROL, in_signature="us", out_signature="")
    def Invoke(self, number, action):
        self.server.ActionInvoked(dbus.UInt32(number), action)

    @dbus.service.method(CONTROL, in_signature="u", out_signature="")
    def Close(self, number):
        self.server.NotificationClosed(dbus.UInt32(number), dbus.UInt32(2))

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def Capabilities(self):
        return dbus.UInt32(self.server.capability_calls if self.server else 0)

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def Badges(self):
        return json.dumps(self.badges)

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def Reset(self):
        self.badges = []
        if self.server:
            self.server.requests = []
            self.server.capability_calls = 0


def main(argv):
    run = argv[1]
    with_server = "--without-server" not in argv[2:]
    daemon = None
    if "--bus" in argv[2:]:
        address = argv[argv.index("--bus") + 1]
    else:
        daemon, address = start_private_bus(run, "session", "fake_notification_server")
    print(address, flush=True)

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    server = Server(bus) if with_server else None
    names = [dbus.service.BusName(NOTIFICATIONS, bus)] if server else []
    Control(bus, server)
    names.append(dbus.service.BusName(CONTROL, bus))
    print("ready", flush=True)

    loop = GLib.MainLoop()

    def watch_stdin():
        sys.stdin.read()
        GLib.idle_add(loop.quit)

    threading.Thread(target=watch_stdin, daemon=True).start()
    try:
        loop.run()
    finally:
        if daemon:
            daemon.terminate()
            daemon.wait()
        sys.stdout.flush()
        os._exit(0)


if __name__ == "__main__":
    _die_with_parent()
    main(sys.argv)

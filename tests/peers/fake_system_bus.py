#!/usr/bin/python3
"""A private system bus with stand-ins for NetworkManager and logind, for the
system-recovery monitor's tests.

  fake_system_bus.py RUN_DIR [--without-network-manager]

Starts dbus-daemon on RUN_DIR/system_bus_socket, prints its address as the
first line of standard output and "ready" once the services are on the bus,
then serves until it is ended (or its parent dies, or standard input
closes).

NetworkManager ("org.freedesktop.NetworkManager", /org/freedesktop/
NetworkManager): the manager's "State", "Metered" and "ActiveConnections",
one active connection per device with its "Devices", each device's
"DeviceType" and "Interface", read through org.freedesktop.DBus.Properties;
StateChanged(u) and PropertiesChanged(sa{sv}as) of the manager. Starts at
State 70 with one Wi-Fi device "wlan0", not metered.

logind ("org.freedesktop.login1", /org/freedesktop/login1): the signal
org.freedesktop.login1.Manager.PrepareForSleep(b).

The tests steer both through io.tesmor.pimo.test.FakeSystem on
/io/tesmor/pimo/test, owned as "io.tesmor.pimo.test.FakeSystem":
  Configure(u state, u metered, au device_types, as interfaces, s announce)
      one device for each pair of type and interface name; announce: "both" (StateChanged when the state changed, and
      PropertiesChanged), "state" (StateChanged alone), "properties"
      (PropertiesChanged alone) or "none"
  Sleep(b starting)   emits PrepareForSleep(starting)
  ConfigureAndResume(u state, u metered, au device_types, as interfaces)
                      Configure(..., "both"), then PrepareForSleep(false) at once
  Vanish()            NetworkManager leaves the bus
  ManagerReads() -> u how often the manager's properties were read
"""
import os
import sys
import threading

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_common import _die_with_parent  # noqa: E402
from private_bus import start_private_bus  # noqa: E402

NM = "org.freedesktop.NetworkManager"
NM_PATH = "/org/freedesktop/NetworkManager"
ACTIVE = "org.freedesktop.NetworkManager.Connection.Active"
DEVICE = "org.freedesktop.NetworkManager.Device"
PROPS = dbus.PROPERTIES_IFACE
CONTROL = "io.tesmor.pimo.test.FakeSystem"


class PropertiesObject(dbus.service.Object):
    """An object whose properties are read through org.freedesktop.DBus.Properties."""

    def __init__(self, bus, path, interface, properties):
        super().__init__(bus, path)
        self.interface = interface
        self.properties = properties

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != self.interface or name not in self.properties:
            raise dbus.exceptions.DBusException(f"no property {interface}.{name}",
                                                name="org.freedesktop.DBus.Error.UnknownProperty")
        return self.properties[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface != self.interface:
            return dbus.Dictionary({}, signature="sv")
        return dbus.Dictionary(self.properties, signature="sv")

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


class Manager(PropertiesObject):
    def __init__(self, bus):
        super().__init__(bus, NM_PATH, NM, {})
        self.bus = bus
        self.children = []
        self.reads = 0
        self.set_network(70, 4, [(2, "wlan0")])

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        self.reads += 1
        return PropertiesObject.GetAll(self, interface)

    def set_network(self, state, metered, devices):
        for child in self.children:
            child.remove_from_connection()
        self.children = []
        connections = []
        for number, (kind, name) in enumerate(devices, 1):
            device_path = f"{NM_PATH}/Devices/{number}"
            connection_path = f"{NM_PATH}/ActiveConnection/{number}"
            self.children.append(PropertiesObject(self.bus, device_path, DEVICE, {
                "DeviceType": dbus.UInt32(kind), "Interface": dbus.String(name)}))
            self.children.append(PropertiesObject(self.bus, connection_path, ACTIVE, {
                "Devices": dbus.Array([dbus.ObjectPath(device_path)], signature="o")}))
            connections.append(dbus.ObjectPath(connection_path))
        previous = dict(self.properties)
        self.properties = {
            "State": dbus.UInt32(state),
            "Metered": dbus.UInt32(metered),
            "ActiveConnections": dbus.Array(connections, signature="o"),
        }
        return previous

    @dbus.service.signal(NM, signature="u")
    def StateChanged(self, state):
        pass


class Login(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.login1.Manager", signature="b")
    def PrepareForSleep(self, starting):
        pass


class Control(dbus.service.Object):
    def __init__(self, bus, manager, login, network_manager_name):
        super().__init__(bus, "/io/tesmor/pimo/test")
        self.bus = bus
        self.manager = manager
        self.login = login
        self.network_manager_name = network_manager_name

    @dbus.service.method(CONTROL, in_signature="uuauass", out_signature="")
    def Configure(self, state, metered, device_types, interfaces, announce):
        if self.manager is None:
            raise dbus.exceptions.DBusException("NetworkManager is not on this bus")
        devices = [(int(k), str(n)) for k, n in zip(device_types, interfaces)]
        previous = self.manager.set_network(int(state), int(metered), devices)
        changed = {k: v for k, v in self.manager.properties.items() if previous.get(k) != v}
        if announce in ("both", "state") and (announce == "state" or "State" in changed):
            self.manager.StateChanged(dbus.UInt32(state))
        if announce in ("both", "properties"):
            self.manager.PropertiesChanged(NM, dbus.Dictionary(changed or self.manager.properties, signature="sv"),
                                           dbus.Array([], signature="s"))

    @dbus.service.method(CONTROL, in_signature="b", out_signature="")
    def Sleep(self, starting):
        self.login.PrepareForSleep(dbus.Boolean(starting))

    @dbus.service.method(CONTROL, in_signature="uuauas", out_signature="")
    def ConfigureAndResume(self, state, metered, device_types, interfaces):
        self.Configure(state, metered, device_types, interfaces, "both")
        self.login.PrepareForSleep(dbus.Boolean(False))

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def ManagerReads(self):
        return dbus.UInt32(self.manager.reads if self.manager else 0)

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def Vanish(self):
        # The last reference to the name: dropping it releases the name.
        self.network_manager_name = None


def main(argv):
    run = argv[1]
    with_network_manager = "--without-network-manager" not in argv[2:]
    daemon, address = start_private_bus(run, "system", "fake_system_bus")
    print(address, flush=True)

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    manager = Manager(bus) if with_network_manager else None
    login = Login(bus, "/org/freedesktop/login1")
    names = [dbus.service.BusName("org.freedesktop.login1", bus)]
    Control(bus, manager, login, dbus.service.BusName(NM, bus) if manager else None)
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
        daemon.terminate()
        daemon.wait()
        sys.stdout.flush()
        # The bus is gone: nothing is left to release.
        os._exit(0)


if __name__ == "__main__":
    _die_with_parent()
    main(sys.argv)

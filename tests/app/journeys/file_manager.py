#!/usr/bin/python3
"""A recording org.freedesktop.FileManager1 on the session bus of the
journey, for the journeys whose saved files are shown in the file manager:
each ShowItems, ShowFolders or ShowItemProperties call is answered at once
and appended to a log as one JSON line {"method": ..., "uris": [...]}.

  file_manager.py LOG     (prints READY once it owns the name)
"""
import json
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from launch_journey import read_line  # noqa: E402
from language_journey import check  # noqa: E402

NAME = "org.freedesktop.FileManager1"
PATH = "/org/freedesktop/FileManager1"
INTERFACE = """<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>"""


class FileManager:
    """The recorder started as a child of the journey on environment's
    session bus; calls() reads what it recorded so far."""

    def __init__(self, processes, environment, log):
        self.log = pathlib.Path(log)
        child = processes.start(["/usr/bin/python3", str(pathlib.Path(__file__).resolve()), str(self.log)],
                                env=environment, stdout=subprocess.PIPE)
        check(read_line(child.stdout, "the file manager").startswith("READY"),
              "the recording file manager did not take its name")

    def calls(self, method="ShowItems"):
        if not self.log.exists():
            return []
        rows = [json.loads(line) for line in self.log.read_text().splitlines() if line.strip()]
        return [row["uris"] for row in rows if row["method"] == method]


def serve(log):
    from gi.repository import Gio, GLib
    interface = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def called(connection, sender, path, name, method, parameters, invocation):
        uris, _ = parameters.unpack()
        with open(log, "a") as out:
            out.write(json.dumps({"method": method, "uris": list(uris)}) + "\n")
        invocation.return_value(None)

    bus.register_object(PATH, interface, called, None, None)
    owned = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", (NAME, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1,
                          None).unpack()[0]
    if owned != 1:  # the primary owner, nobody else
        print(f"NAME TAKEN {owned}", flush=True)
        return 1
    print("READY", flush=True)
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(serve(sys.argv[1]))

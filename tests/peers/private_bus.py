"""A private dbus-daemon for the test peers: its configuration, and a bus
started on a socket of a run folder."""
import os
import subprocess
import sys

from peer_common import _die_with_parent

BUS_CONF = """\
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>{kind}</type>
  <listen>{listen}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def write_bus_config(path, kind, listen):
    """Writes a configuration for a bus of kind ("session" or "system")
    listening at listen (a D-Bus address), open to everyone on it."""
    with open(path, "w") as f:
        f.write(BUS_CONF.format(kind=kind, listen=listen))


def start_private_bus(run, kind, who):
    """Starts dbus-daemon for a bus of kind on run/<kind>_bus_socket; returns
    the daemon and its address. Ends the script (named who) when the daemon
    prints no address."""
    os.makedirs(run, mode=0o700, exist_ok=True)
    socket = os.path.join(run, f"{kind}_bus_socket")
    config = os.path.join(run, f"{kind}-bus.conf")
    write_bus_config(config, kind, "unix:path=" + socket)
    daemon = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              preexec_fn=_die_with_parent)
    address = daemon.stdout.readline().decode().strip()
    if not address:
        sys.exit(f"{who}: dbus-daemon printed no address")
    return daemon, address

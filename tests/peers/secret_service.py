"""The Secret Service peer: a private D-Bus session bus and
gnome-keyring-daemon, unlocked with a test password."""

import os
import secrets
import subprocess
import time

from peer_common import START_TIMEOUT, PeerError, _die_with_parent, stop_process, wait_until
from private_bus import write_bus_config


class Keyring:
    """launch() spawns, wait() checks the default collection is there."""

    def __init__(self, folder):
        self.folder = folder
        self.bus = None
        self.daemon = None
        self.address = ""
        self.env = None
        self.password = secrets.token_urlsafe(12)

    def launch(self):
        run = os.path.join(self.folder, "run")
        home = os.path.join(self.folder, "home")
        for d in (run, home):
            os.makedirs(d, mode=0o700, exist_ok=True)
        conf = os.path.join(self.folder, "bus.conf")
        write_bus_config(conf, "session", "unix:dir=" + run)
        log_out = open(os.path.join(self.folder, "keyring.log"), "ab")
        self.bus = subprocess.Popen(["dbus-daemon", "--config-file=" + conf, "--nofork", "--nopidfile",
                                     "--print-address=1"], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=log_out, preexec_fn=_die_with_parent,
                                    close_fds=True)
        line = b""
        deadline = time.monotonic() + START_TIMEOUT
        os.set_blocking(self.bus.stdout.fileno(), False)
        while not line.endswith(b"\n"):
            if time.monotonic() > deadline or self.bus.poll() is not None:
                raise PeerError("dbus-daemon did not report its address")
            try:
                chunk = os.read(self.bus.stdout.fileno(), 1024)
                line += chunk
            except BlockingIOError:
                time.sleep(0.01)
        self.address = line.decode().strip()
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.env.update(DBUS_SESSION_BUS_ADDRESS=self.address, HOME=home,
                        XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"),
                        XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_RUNTIME_DIR=run)
        self.daemon = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock",
                                        "--components=secrets"], stdin=subprocess.PIPE,
                                       stdout=log_out, stderr=log_out, env=self.env,
                                       preexec_fn=_die_with_parent, close_fds=True)
        log_out.close()
        self.daemon.stdin.write(self.password.encode())
        self.daemon.stdin.close()

    def wait(self):
        wait_until("gnome-keyring-daemon", self._default_collection_ready, proc=self.daemon)

    def _dbus_send(self, *args):
        r = subprocess.run(["dbus-send", "--session", "--print-reply", *args], env=self.env,
                           capture_output=True, text=True, timeout=5)
        return r.stdout if r.returncode == 0 else ""

    def _default_collection_ready(self):
        owner = self._dbus_send("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets")
        if "true" not in owner:
            return False
        alias = self._dbus_send("--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                                "org.freedesktop.Secret.Service.ReadAlias", "string:default")
        return "/org/freedesktop/secrets/collection/" in alias

    def stop(self):
        stop_process(self.daemon, "gnome-keyring-daemon")
        stop_process(self.bus, "dbus-daemon")

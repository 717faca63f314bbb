#!/usr/bin/python3
"""The launch journey: a person starts `pimo` and sees its window.

Starts a virtual X server, a private D-Bus session with the accessibility
bus, then the real program, and looks at it as an assistive technology does
(AT-SPI): an application "pimo" with a frame "Pimo", 1280 x 800, that contains
the text "Loading Local Mailbox…". A screenshot of the screen is kept as
evidence in OUT_DIR.

  launch_journey.py PIMO OUT_DIR

Every wait is for a condition, with a generous limit, so a loaded machine
only makes the journey slower.
"""
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

LIMIT_SECONDS = 150
LOADING = "Loading Local Mailbox…"


def wait_for(what, condition, limit=LIMIT_SECONDS, step=0.2):
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise SystemExit(f"journey: timed out waiting for {what}")
        time.sleep(step)


class Processes:
    """Children in process groups of their own, ended however the journey ends."""

    def __init__(self):
        self.children = []

    def start(self, args, **kwargs):
        child = subprocess.Popen(args, start_new_session=True, **kwargs)
        self.children.append(child)
        return child

    def stop(self):
        for child in reversed(self.children):
            if child.poll() is None:
                try:
                    os.killpg(child.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for child in reversed(self.children):
            try:
                child.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(child.pid, signal.SIGKILL)
                child.wait()


def read_line(stream, what):
    line = stream.readline()
    if not line:
        raise SystemExit(f"journey: {what} printed nothing")
    return line.decode().strip()


def start_display(processes):
    read_end, write_end = os.pipe()
    processes.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1440x900x24", "-nolisten", "tcp",
                     "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as stream:
        return ":" + read_line(stream, "Xvfb")


def start_session_bus(processes, environment):
    daemon = processes.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                             stdout=subprocess.PIPE, env=environment)
    return read_line(daemon.stdout, "dbus-daemon")


def find(node, match, depth=0):
    """The first accessible under node (node included) that match accepts."""
    if node is None or depth > 40:
        return None
    try:
        if match(node):
            return node
        for i in range(node.childCount):
            found = find(node.getChildAtIndex(i), match, depth + 1)
            if found is not None:
                return found
    except Exception:  # an object that went away while we looked
        return None
    return None


def main(argv):
    pimo, out = argv[1], pathlib.Path(argv[2])
    out.mkdir(parents=True, exist_ok=True)
    home = pathlib.Path(tempfile.mkdtemp(prefix="pimo-journey-"))
    runtime = home / "runtime"
    runtime.mkdir(mode=0o700)
    processes = Processes()
    try:
        display = start_display(processes)
        environment = dict(os.environ)
        environment.pop("QT_QPA_PLATFORM", None)
        environment.update({
            "DISPLAY": display,
            "XDG_RUNTIME_DIR": str(runtime),
            "XDG_CONFIG_HOME": str(home / "config"),
            "XDG_DATA_HOME": str(home / "data"),
            "XDG_CACHE_HOME": str(home / "cache"),
            "NO_AT_BRIDGE": "0",
        })
        environment["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(processes, environment)
        processes.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=environment,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        # This process joins the same session, then asks it for the
        # accessibility bus.
        os.environ.update({k: environment[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
        wait_for("the accessibility bus", lambda: subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"], capture_output=True, env=environment).returncode == 0)
        import pyatspi  # after the environment points at the private session

        app_environment = dict(environment, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                               QT_ACCESSIBILITY="1")
        program = processes.start([pimo], env=app_environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

        def application():
            if program.poll() is not None:
                raise SystemExit(f"journey: pimo ended with {program.returncode}: "
                                 f"{program.stdout.read().decode(errors='replace')}")
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                child = desktop.getChildAtIndex(i)
                if child is not None and child.name == "pimo":
                    return child
            return None

        app = wait_for('an application "pimo"', application)
        frame = wait_for('a frame "Pimo"', lambda: find(
            app, lambda n: n.getRole() == pyatspi.ROLE_FRAME and n.name == "Pimo"))
        wait_for(f'the text "{LOADING}"', lambda: find(frame, lambda n: n.name == LOADING))
        extents = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if (extents.width, extents.height) != (1280, 800):
            raise SystemExit(f"journey: the frame is {extents.width} x {extents.height}, not 1280 x 800")
        # Decorative views stay out of sight of assistive technologies.
        mark = find(frame, lambda n: n.getRole() not in (pyatspi.ROLE_FRAME, pyatspi.ROLE_INVALID)
                    and n.name == "" and n.getState().contains(pyatspi.STATE_SHOWING)
                    and n.childCount == 0 and n.getRole() == pyatspi.ROLE_IMAGE)
        if mark is not None:
            raise SystemExit("journey: a decorative image is visible to assistive technologies")

        screenshot = out / "launch.png"
        def shot():
            done = subprocess.run(["import", "-display", display, "-window", "root", str(screenshot)],
                                  capture_output=True)
            return done.returncode == 0 and screenshot.exists() and screenshot.stat().st_size > 0
        wait_for("a screenshot", shot, limit=60, step=1)
        print(f"journey: pimo showed its window; screenshot {screenshot}")
        print("launch journey: 1 passed, 0 failed")
        return 0
    finally:
        processes.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

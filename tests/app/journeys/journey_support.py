"""What the journeys share: waiting for conditions, their child processes,
a private display and session bus, a scratch home, and looking at the
program through AT-SPI."""
import contextlib
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import time

LIMIT_SECONDS = 150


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


def private_environment(processes, home, **extra):
    """This process's environment on a private display and session bus, with
    the folders of the XDG base directories under home (and extra)."""
    runtime = home / "runtime"
    runtime.mkdir(mode=0o700)
    environment = dict(os.environ)
    environment.pop("QT_QPA_PLATFORM", None)
    environment.update({
        "DISPLAY": start_display(processes),
        "XDG_RUNTIME_DIR": str(runtime),
        "XDG_CONFIG_HOME": str(home / "config"),
        "XDG_DATA_HOME": str(home / "data"),
        "XDG_CACHE_HOME": str(home / "cache"),
        **extra,
    })
    environment["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(processes, environment)
    return environment


@contextlib.contextmanager
def scratch_home(prefix):
    """A temporary home and the journey's children, both gone however the
    journey ends."""
    home = pathlib.Path(tempfile.mkdtemp(prefix=prefix))
    processes = Processes()
    try:
        yield home, processes
    finally:
        processes.stop()
        shutil.rmtree(home, ignore_errors=True)


def pimo_application(program, who="journey"):
    """The accessible application "pimo" of a running program, None while it
    has not shown up; ends the journey (named who) when the program ended."""
    import pyatspi  # only once the environment points at the private session

    if program.poll() is not None:
        raise SystemExit(f"{who}: pimo ended with {program.returncode}: "
                         f"{program.stdout.read().decode(errors='replace')}")
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        child = desktop.getChildAtIndex(i)
        if child is not None and child.name == "pimo":
            return child
    return None

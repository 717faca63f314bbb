#!/usr/bin/python3
"""`pimo --help` and `pimo --version` as a person types them: the usage and
the version on standard output, status 0, nothing on standard error and no
window, wherever they run:

- with no display at all (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM);
- with a display (a private Xvfb) and no Pimo running;
- beside a running Pimo on that display, which keeps its one window and is
  handed nothing ("--help" beside a "mailto:" link opens no message).

  command_line_journey.py PIMO OUT_DIR

Every wait is for a condition, with a generous limit.
"""
import os
import pathlib
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import run_journey, start_display, start_session_bus, wait_for  # noqa: E402

LIMIT_SECONDS = 60
VERSION = re.compile(r"Pimo \d+\.\d+\.\d+[^\n]*\n")
# What the usage names: the forms of the command line.
USAGE_NAMES = ("Usage: pimo [MAILTO-LINK...]", "pimo --provider-manifest-acceptance-stdin < REQUEST.json",
               "pimo --help", "pimo --version")


def environment_for(home, display=None, bus=None):
    """The caller's environment without its desktop session, with private
    folders under home, and the given display and session bus."""
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS")}
    runtime = home / "runtime"
    runtime.mkdir(mode=0o700, parents=True, exist_ok=True)
    environment.update({"XDG_RUNTIME_DIR": str(runtime), "XDG_CONFIG_HOME": str(home / "config"),
                        "XDG_DATA_HOME": str(home / "data"), "XDG_CACHE_HOME": str(home / "cache")})
    if display:
        environment.update({"DISPLAY": display, "QT_QPA_PLATFORM": "xcb"})
    if bus:
        environment["DBUS_SESSION_BUS_ADDRESS"] = bus
    return environment


def pimo_windows(display, pid=None):
    """The visible windows of class "pimo" on display (of that process)."""
    query = ["xdotool", "search", "--onlyvisible"] + (["--pid", str(pid)] if pid else []) + ["--classname", "pimo"]
    found = subprocess.run(query, capture_output=True, env=dict(os.environ, DISPLAY=display))
    return found.stdout.split()


def check(pimo, arguments, environment, where):
    """Runs pimo with arguments; the failures seen."""
    try:
        done = subprocess.run([pimo] + arguments, env=environment, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=LIMIT_SECONDS)
    except subprocess.TimeoutExpired:
        return [f"{where}: pimo {' '.join(arguments)} did not end within {LIMIT_SECONDS} s"]
    failures = []
    out, err = done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")
    said = f"{where}: pimo {' '.join(arguments)}"
    if done.returncode != 0:
        failures.append(f"{said} ended with {done.returncode}")
    if "--version" in arguments and "--help" not in arguments and "-h" not in arguments:
        if not VERSION.fullmatch(out):
            failures.append(f"{said} printed {out!r}, not one line \"Pimo VERSION\"")
    else:
        missing = [name for name in USAGE_NAMES if name not in out]
        if missing or not out.endswith("\n"):
            failures.append(f"{said} printed {out!r}, without {missing}")
    if err:
        failures.append(f"{said} wrote to standard error: {err!r}")
    if not failures:
        print(f"journey: {said}: status 0, {len(out.splitlines())} lines")
    return failures


def journey(pimo, home, processes):
    failures = []
    asked = [["--help"], ["--version"], ["-h"]]

    # No display.
    for arguments in asked:
        failures += check(pimo, arguments, environment_for(home / "bare"), "no display")

    # A display, no Pimo running.
    display = start_display(processes)
    alone = environment_for(home / "alone", display)
    for arguments in asked:
        failures += check(pimo, arguments, alone, "a display")
    if pimo_windows(display):
        failures.append("a display: a window of pimo is showing after --help and --version")

    # Beside a running Pimo.
    beside = environment_for(home / "beside", display)
    beside["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(processes, beside)
    log = open(home / "running-pimo.log", "wb")
    running = processes.start([pimo], env=beside, stdout=log, stderr=subprocess.STDOUT)
    socket = home / "beside" / "runtime" / "io.tesmor.pimo" / "instance"

    def shown():
        if running.poll() is not None:
            raise SystemExit(f"journey: the running pimo ended with {running.returncode}: "
                             f"{(home / 'running-pimo.log').read_text(errors='replace')}")
        return socket.exists() and len(pimo_windows(display, running.pid)) == 1
    wait_for("the running pimo's window and its instance socket", shown, limit=150)
    for arguments in asked + [["--help", "mailto:ann@example.test?subject=Handed"]]:
        failures += check(pimo, arguments, beside, "beside a running pimo")
    windows = pimo_windows(display, running.pid)
    if len(windows) != 1 or running.poll() is not None:
        failures.append(f"beside a running pimo: it shows {len(windows)} windows afterwards "
                        f"(running: {running.poll() is None}), not its one")
    log.close()

    for failure in failures:
        print(f"journey: {failure}")
    return 1 if failures else 0


def main(argv):
    pimo = argv[1]
    pathlib.Path(argv[2]).mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-command-line-", lambda home, processes: journey(pimo, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

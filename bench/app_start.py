#!/usr/bin/python3
"""How long `pimo` takes from process start to the first paint of its main
window, on an empty storage root, beside the floor: a bare Qt program that
shows an empty 1280 x 800 main window (bench/app_start_floor).

  app_start.py PIMO APP_START_FLOOR [RUNS]

Each run is a cold process start under a private Xvfb with a private D-Bus
session and fresh XDG folders; the programs log their first paint
("pimo.perf: first-paint t_ms=N", N counted from the process's start by the
kernel) and are then ended with SIGTERM. Prints the median and p90 of both
and their ratio (goal: pimo at most 1.3 times the floor).
"""
import os
import pathlib
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

FIRST_PAINT = re.compile(rb"pimo\.perf: first-paint t_ms=(\d+)")
LIMIT_SECONDS = 120


def start_display():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1440x900x24", "-nolisten",
                             "tcp", "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as stream:
        return xvfb, ":" + stream.readline().decode().strip()


def one_start(program, display):
    home = pathlib.Path(tempfile.mkdtemp(prefix="pimo-start-"))
    runtime = home / "runtime"
    runtime.mkdir(mode=0o700)
    environment = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=str(runtime),
                       XDG_CONFIG_HOME=str(home / "config"), XDG_DATA_HOME=str(home / "data"),
                       XDG_CACHE_HOME=str(home / "cache"), QT_LOGGING_RULES="pimo.perf.debug=true")
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, env=environment, start_new_session=True)
    environment["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
    child = subprocess.Popen([program], env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             start_new_session=True)
    output = b""
    deadline = time.monotonic() + LIMIT_SECONDS
    try:
        while time.monotonic() < deadline:
            line = child.stdout.readline()
            if not line:
                break
            output += line
            found = FIRST_PAINT.search(line)
            if found:
                return int(found.group(1))
        raise SystemExit(f"app_start: {program} logged no first paint:\n{output.decode(errors='replace')}")
    finally:
        child.send_signal(signal.SIGTERM)
        try:
            child.wait(timeout=20)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
        bus.terminate()
        bus.wait()
        shutil.rmtree(home, ignore_errors=True)


def p90(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(0.9 * (len(ordered) - 1))))]


def main(argv):
    pimo, floor = argv[1], argv[2]
    runs = int(argv[3]) if len(argv) > 3 else 10
    xvfb, display = start_display()
    try:
        figures = {}
        for name, program in (("floor", floor), ("pimo", pimo)):
            one_start(program, display)  # the page cache warms up; not counted
            figures[name] = [one_start(program, display) for _ in range(runs)]
        for name in ("floor", "pimo"):
            values = figures[name]
            print(f"{name:6} first paint: median {statistics.median(values):7.1f} ms  p90 {p90(values):5d} ms  "
                  f"({runs} starts: {values})")
        ratio = statistics.median(figures["pimo"]) / max(1.0, statistics.median(figures["floor"]))
        print(f"pimo / floor (medians): {ratio:.2f} (goal: at most 1.30)")
        return 0
    finally:
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/python3
"""How long `pimo` takes from process start to the first paint of its main
window, on an empty storage root, beside the floor: a bare Qt program that
shows an empty 1280 x 800 main window (bench/app_start_floor).

  app_start.py PIMO APP_START_FLOOR [RUNS [PIMO_CORE_CLI]]

With PIMO_CORE_CLI also "core ready": process start to "phase=ready" on a
storage root whose database exists and lists no account (made once by
pimo-core-cli, copied fresh for every run). Its floor is the floor's first
paint plus the core's own work of a boot on a copy of the same root, done by
the floor program on a worker thread ("core-work ms=N": creating the core,
then "account.list"; its preparation for termination is not counted).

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
READY = re.compile(rb"pimo\.perf: phase=ready t_ms=(\d+)")
CORE_WORK = re.compile(rb"pimo\.perf: core-work ms=(\d+)")
LIMIT_SECONDS = 120


def start_display():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1440x900x24", "-nolisten",
                             "tcp", "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as stream:
        return xvfb, ":" + stream.readline().decode().strip()


def one_start(program, display, wanted=(FIRST_PAINT,), root=None, core_argument=False):
    """The figures of the patterns in `wanted`, in order, from one start.
    With `root`, a fresh copy of it is the storage root (and, with
    core_argument, is handed to the program as --core)."""
    home = pathlib.Path(tempfile.mkdtemp(prefix="pimo-start-"))
    runtime = home / "runtime"
    runtime.mkdir(mode=0o700)
    environment = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=str(runtime),
                       XDG_CONFIG_HOME=str(home / "config"), XDG_DATA_HOME=str(home / "data"),
                       XDG_CACHE_HOME=str(home / "cache"), QT_LOGGING_RULES="pimo.perf.debug=true")
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, env=environment, start_new_session=True)
    environment["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
    arguments = [program]
    if root is not None:
        storage = home / "data" / "io.tesmor.pimo"
        shutil.copytree(root, storage)
        os.chmod(storage, 0o700)
        if core_argument:
            arguments += ["--core", str(storage)]
    child = subprocess.Popen(arguments, env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             start_new_session=True)
    output = b""
    figures = {}
    deadline = time.monotonic() + LIMIT_SECONDS
    try:
        while time.monotonic() < deadline:
            line = child.stdout.readline()
            if not line:
                break
            output += line
            for pattern in wanted:
                found = pattern.search(line)
                if found and pattern not in figures:
                    figures[pattern] = int(found.group(1))
            if len(figures) == len(wanted):
                values = [figures[p] for p in wanted]
                return values[0] if len(values) == 1 else values
        raise SystemExit(f"app_start: {program} logged no {[p.pattern for p in wanted if p not in figures]}:\n"
                         f"{output.decode(errors='replace')}")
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


def make_root(cli, folder):
    """A storage root whose database exists and lists no account."""
    root = folder / "root"
    root.mkdir(mode=0o700)
    subprocess.run([cli, str(root), "health"], check=True, stdout=subprocess.DEVNULL, timeout=120)
    (root / "sync_runtime_diagnostics.json").unlink(missing_ok=True)
    return root


def core_ready(pimo, floor, cli, display, runs):
    folder = pathlib.Path(tempfile.mkdtemp(prefix="pimo-start-root-"))
    try:
        root = make_root(cli, folder)
        one_start(pimo, display, (READY,), root)  # warm-up, not counted
        ready = [one_start(pimo, display, (READY,), root) for _ in range(runs)]
        one_start(floor, display, (FIRST_PAINT, CORE_WORK), root, core_argument=True)
        parts = [one_start(floor, display, (FIRST_PAINT, CORE_WORK), root, core_argument=True) for _ in range(runs)]
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    paint = [p for p, _ in parts]
    work = [w for _, w in parts]
    floor_values = [p + w for p, w in parts]
    print(f"floor  core ready:  median {statistics.median(floor_values):7.1f} ms  p90 {p90(floor_values):5d} ms  "
          f"(first paint median {statistics.median(paint):.1f} ms + core work median {statistics.median(work):.1f} "
          f"ms; {runs} starts: {floor_values})")
    print(f"pimo   core ready:  median {statistics.median(ready):7.1f} ms  p90 {p90(ready):5d} ms  "
          f"({runs} starts: {ready})")
    ratio = statistics.median(ready) / max(1.0, statistics.median(floor_values))
    print(f"pimo / floor core ready (medians): {ratio:.2f} (goal: at most 1.30)")


def main(argv):
    pimo, floor = argv[1], argv[2]
    runs = int(argv[3]) if len(argv) > 3 else 10
    cli = argv[4] if len(argv) > 4 else None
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
        if cli:
            core_ready(pimo, floor, cli, display, runs)
        return 0
    finally:
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/python3
"""How `pimo` starts on the storage folders a person may have: the real
program under a private Xvfb and D-Bus session, its boot phases read from its
start-up log ("pimo.perf: phase=<case> t_ms=N").

  start_journey.py PIMO PIMO_CORE_CLI OUT_DIR

- an empty folder: the first-run choice, the core never starts, and neither
  "mail_cache.db" nor "config.toml" appears;
- an account store with the marker of a failed accounts-only import: the
  first-run choice, and both files stay byte for byte;
- a marker that is not a failed import beside a database: the core boots;
- a database: "startingCore" then "ready", the folder 0700 and "config.toml"
  0600, the core started only after the window's first paint; SIGTERM
  afterwards ends the program with status 0;
- a database and a core library that cannot be loaded: "failed", the
  loader's reason in the log, and SIGTERM ends the program with status 0;
- a database and a mail web views' module that cannot be loaded: "ready",
  the loader's reason in the log, and SIGTERM ends the program with status 0
  (the program goes on without the module);
- a database whose schema is newer than the program's: "failed";
- an import killed half-way, then a start: the first-run choice or a boot of
  a complete mailbox, never a failed one;
- a start that hands over to a running instance which never answers:
  SIGTERM during the handover ends it at once with status 0;
- SIGTERM at thirty points of a boot from the program's start (its first
  instructions of its own, when it catches SIGTERM; ten points in its first
  100 ms): status 0 every time, the database sound, and the next start is
  ready.

Every wait is for a condition, with a generous limit.
"""
import os
import pathlib
import re
import signal
import socket
import sqlite3
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import run_journey, start_display  # noqa: E402

LIMIT_SECONDS = 150
PHASE = re.compile(r"pimo\.perf: phase=(\w+) t_ms=\d+")


class Run:
    """One start of the program on a home of its own, a child of the
    journey's processes (`Run.processes`, set by main)."""
    processes = None

    def __init__(self, program, display, home, extra_environment=None):
        self.home = home
        runtime = home / "runtime"
        runtime.mkdir(mode=0o700, exist_ok=True)
        environment = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=str(runtime),
                           XDG_CONFIG_HOME=str(home / "config"), XDG_DATA_HOME=str(home / "data"),
                           XDG_CACHE_HOME=str(home / "cache"), QT_LOGGING_RULES="pimo.perf.debug=true",
                           **(extra_environment or {}))
        self.bus = Run.processes.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=environment)
        environment["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().decode().strip()
        self.log_path = home / "pimo.log"
        self.log = open(self.log_path, "wb")
        self.child = Run.processes.start([program], env=environment, stdout=self.log, stderr=subprocess.STDOUT)

    def phases(self):
        return PHASE.findall(self.log_path.read_text(errors="replace"))

    def wait_for_phase(self, wanted):
        deadline = time.monotonic() + LIMIT_SECONDS
        while time.monotonic() < deadline:
            phases = self.phases()
            if any(p in wanted for p in phases):
                return phases
            if self.child.poll() is not None:
                break
            time.sleep(0.1)
        raise SystemExit(f"start_journey: no phase of {wanted}; log:\n{self.log_path.read_text(errors='replace')}")

    def started(self):
        """Waits for the program's start, its first instructions of its own,
        when it catches SIGTERM (a signal earlier than that meets only the
        system's loader)."""
        deadline = time.monotonic() + LIMIT_SECONDS
        while time.monotonic() < deadline:
            try:
                status = pathlib.Path(f"/proc/{self.child.pid}/status").read_text()
            except OSError:
                break
            fields = dict(line.split(":\t", 1) for line in status.splitlines() if ":\t" in line)
            if int(fields["SigCgt"].strip(), 16) & (1 << (signal.SIGTERM - 1)):
                return
            if self.child.poll() is not None:
                break
            time.sleep(0.0002)
        raise SystemExit(f"start_journey: the program never caught SIGTERM; log:\n{self.log_path.read_text()}")

    def terminate(self):
        self.child.send_signal(signal.SIGTERM)
        return self.wait_for_end()

    def wait_for_end(self):
        try:
            status = self.child.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.child.kill()
            self.child.wait()
            status = "hung"
        self.bus.terminate()
        self.bus.wait()
        self.log.close()
        return status


def check(condition, message):
    if not condition:
        raise SystemExit(f"start_journey: {message}")


def storage(home):
    return home / "data" / "io.tesmor.pimo"


def make_database(cli, root):
    """A storage folder with the core's current database and no account."""
    root.mkdir(parents=True, mode=0o700)
    subprocess.run([cli, str(root), "health"], check=True, stdout=subprocess.DEVNULL, timeout=120)
    for leftover in ("sync_runtime_diagnostics.json",):
        (root / leftover).unlink(missing_ok=True)


def mode_of(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def main(argv):
    program, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)

    def journey(scratch, processes):
        Run.processes = processes
        display = start_display(processes)

        def home(name):
            folder = scratch / name
            folder.mkdir()
            return folder

        # An empty folder.
        h = home("empty")
        run = Run(program, display, h)
        phases = run.wait_for_phase({"firstRun"})
        time.sleep(1.0)
        phases = run.phases()
        check(run.terminate() == 0, "the first-run start did not end with status 0")
        check("startingCore" not in phases, f"an empty folder started the core: {phases}")
        for name in ("mail_cache.db", "config.toml"):
            check(not (storage(h) / name).exists(), f"an empty folder gained {name}")

        # A failed accounts-only import waits for the person's decision.
        h = home("failed-import")
        root = storage(h)
        root.mkdir(parents=True, mode=0o700)
        store = (b'{"acc-1":{"account_id":"acc-1","provider":"gmail","identity":"ann@example.com",'
                 b'"auth_type":"oauth","created_at_ms":1,"updated_at_ms":2}}')
        marker = b'{"importedAccounts":1,"importedDatabase":false,"strategy":"accountsOnly"}'
        (root / "account_store.json").write_bytes(store)
        (root / "legacy-import.json").write_bytes(marker)
        run = Run(program, display, h)
        run.wait_for_phase({"firstRun", "startingCore", "failed"})
        time.sleep(1.0)
        phases = run.phases()
        check(run.terminate() == 0, "the failed-import start did not end with status 0")
        check(phases[-1] == "firstRun" and "startingCore" not in phases, f"a failed import booted: {phases}")
        check((root / "account_store.json").read_bytes() == store, "the account store changed")
        check((root / "legacy-import.json").read_bytes() == marker, "the import marker changed")

        # A marker that is not a failed import, beside a database, boots.
        h = home("marker-database")
        make_database(cli, storage(h))
        (storage(h) / "legacy-import.json").write_bytes(b'{"note":"kept from an earlier version"}')
        run = Run(program, display, h)
        phases = run.wait_for_phase({"ready", "failed", "firstRun"})
        check(run.terminate() == 0, "the marker start did not end with status 0")
        check(phases[-1] == "ready", f"a database beside a marker did not boot: {phases}")

        # A database: the core boots; the folder and its settings stay private.
        h = home("database")
        make_database(cli, storage(h))
        os.chmod(storage(h), 0o755)
        run = Run(program, display, h)
        phases = run.wait_for_phase({"ready", "failed"})
        check(phases == ["launching", "startingCore", "ready"], f"a database booted as {phases}")
        check(mode_of(storage(h)) == 0o700, f"the storage folder is {oct(mode_of(storage(h)))}")
        check(mode_of(storage(h) / "config.toml") == 0o600, "config.toml is not 0600")
        log = run.log_path.read_text(errors="replace")
        check(re.search(r"pimo\.perf: core-created t_ms=\d+", log), "no core-created line")
        painted, starting = log.find("pimo.perf: first-paint"), log.find("pimo.perf: phase=startingCore")
        check(0 <= painted < starting, "the core started before the window's first paint")
        check(str(h) not in "\n".join(l for l in log.splitlines() if "pimo.perf" in l), "a perf line names a path")
        status = run.terminate()
        check(status == 0, f"SIGTERM after ready ended with {status}")

        # A database newer than the program.
        h = home("newer")
        make_database(cli, storage(h))
        with sqlite3.connect(storage(h) / "mail_cache.db") as db:
            db.execute("PRAGMA user_version = 9999")
        run = Run(program, display, h)
        phases = run.wait_for_phase({"ready", "failed"})
        check(run.terminate() == 0, "the failed start did not end with status 0")
        check(phases[-1] == "failed", f"a newer database did not fail: {phases}")

        # A core library that cannot be loaded: a failed start that says
        # why, never a crash or a hang.
        h = home("no-core-library")
        make_database(cli, storage(h))
        missing = scratch / "gone" / "libpimo_core.so"
        run = Run(program, display, h, {"PIMO_CORE_LIBRARY": str(missing)})
        phases = run.wait_for_phase({"ready", "failed"})
        log = run.log_path.read_text(errors="replace")
        status = run.terminate()
        check(status == 0, f"the start without a core library ended with {status}")
        check(phases[-1] == "failed", f"a start without its core library did not fail: {phases}")
        check(f"the mail core could not be loaded: {missing}" in log, f"the loader's reason is not logged:\n{log}")

        # A mail web views' module that cannot be loaded: the program goes on
        # (mail without HTML) and says why.
        h = home("no-web-module")
        make_database(cli, storage(h))
        missing = scratch / "gone" / "libpimo_mail_web.so"
        run = Run(program, display, h, {"PIMO_MAIL_WEB_MODULE": str(missing)})
        phases = run.wait_for_phase({"ready", "failed"})
        check(phases[-1] == "ready", f"a start without the web module did not boot: {phases}")
        deadline = time.monotonic() + LIMIT_SECONDS
        reason = f"the mail views' module did not load, mail is shown without HTML: {missing}"
        while time.monotonic() < deadline and reason not in run.log_path.read_text(errors="replace"):
            check(run.child.poll() is None, f"the program ended without its web module:\n{run.log_path.read_text()}")
            time.sleep(0.1)
        log = run.log_path.read_text(errors="replace")
        check(reason in log, f"the module's loader reason is not logged:\n{log}")
        status = run.terminate()
        check(status == 0, f"the start without the web module ended with {status}; log:\n{log[-3000:]}")

        # An import killed half-way: the next start offers the choice again
        # or boots a complete mailbox. The import makes the storage folder
        # itself (it refuses one that exists).
        legacy = scratch / "legacy"
        make_database(cli, legacy)
        (legacy / "account_store.json").write_bytes(store)
        outcomes = []
        for delay in (0.0, 0.01, 0.02, 0.04, 0.06, 0.08, 0.12, 0.2, 0.5):
            h = home(f"killed-{delay}")
            root = storage(h)
            root.parent.mkdir(parents=True)
            importer = subprocess.Popen([cli, str(root), "migrate-legacy", str(legacy)], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
            time.sleep(delay)
            importer.kill()
            importer.wait()
            left = sorted(p.name for p in root.iterdir()) if root.exists() else None
            run = Run(program, display, h)
            phases = run.wait_for_phase({"ready", "failed", "firstRun"})
            status = run.terminate()
            check(status == 0, f"the start after an import killed after {delay} s (left {left}) ended with "
                  f"{status} in {phases}; log:\n{run.log_path.read_text(errors='replace')[-3000:]}")
            check(phases[-1] in ("ready", "firstRun"), f"an import killed after {delay} s left {left}: {phases}")
            outcomes.append(f"killed after {delay} s: left {left}, started as {phases[-1]}")
        (out / "killed_imports.txt").write_text("\n".join(outcomes) + "\n")

        # A running instance that takes a second start's arguments and never
        # answers: the second start waits (up to 5 s) before it gives up, and
        # a SIGTERM meanwhile ends it at once, with status 0.
        h = home("unanswered-instance")
        folder = h / "runtime" / "io.tesmor.pimo"
        folder.mkdir(parents=True, mode=0o700)
        (h / "runtime").chmod(0o700)
        silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            silent.bind(str(folder / "instance"))
            silent.listen(4)
            run = Run(program, display, h)
            run.started()
            time.sleep(1.0)
            requested = time.monotonic()
            status = run.terminate()
            elapsed = time.monotonic() - requested
        finally:
            silent.close()
        log = run.log_path.read_text(errors="replace")
        check(status == 0, f"SIGTERM during the handover ended the start with {status}; log:\n{log[-3000:]}")
        check(elapsed < 2.0, f"SIGTERM during the handover took {elapsed:.2f} s to end the start")
        check(not PHASE.findall(log), f"a start that handed over went on to boot: {PHASE.findall(log)}")

        # SIGTERM at thirty points of the boot from the program's start, ten
        # in its first 100 ms (the application being made, the single-
        # instance handover) and twenty over its first two seconds: each run
        # ends with status 0 (no crash, no sanitizer report) and a sound
        # database, and the next start opens it and is ready.
        h = home("quit-during-boot")
        make_database(cli, storage(h))
        quits = []
        for delay in [step * 0.01 for step in range(10)] + [step * 0.1 for step in range(20)]:
            run = Run(program, display, h)
            run.started()
            time.sleep(delay)
            status = run.terminate()
            log = run.log_path.read_text(errors="replace")
            phases = PHASE.findall(log)
            check(status == 0, f"SIGTERM {delay:.2f} s after the start ended with {status} in {phases}; "
                  f"log:\n{log[-3000:]}")
            check("ERROR: AddressSanitizer" not in log and "runtime error:" not in log,
                  f"SIGTERM {delay:.2f} s after the start: a sanitizer report; log:\n{log[-3000:]}")
            with sqlite3.connect(storage(h) / "mail_cache.db") as db:
                sound = db.execute("PRAGMA integrity_check").fetchone()[0]
            check(sound == "ok", f"SIGTERM {delay:.2f} s after the start: integrity_check reads {sound}")
            quits.append(f"SIGTERM {delay:.2f} s after the start: status {status}, phases {phases}")
        run = Run(program, display, h)
        phases = run.wait_for_phase({"ready", "failed", "firstRun"})
        check(run.terminate() == 0, "the start after the quits did not end with status 0")
        check(phases[-1] == "ready", f"the start after the quits ended as {phases}")
        (out / "quits_during_boot.txt").write_text("\n".join(quits) + "\n")
        return 0
    return run_journey("pimo-start-journey-", journey)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

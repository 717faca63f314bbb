#!/usr/bin/python3
"""The system-recovery journey: `pimo` runs on a virtual display while the
network drops and comes back, the computer resumes from sleep, and both
happen at once.

Starts a virtual X server, a private session bus, and a private system bus
with stand-ins for NetworkManager and logind (tests/peers/fake_system_bus.py),
then the real program, whose standard error is read line by line:
- offline, then online: exactly one "pimo.app: system recovery delivered",
  about 250 ms after the online path;
- a resume from sleep while online: exactly one more;
- a switch from Wi-Fi to wired and a resume together (one call of the
  stand-ins sends both signals): exactly one more.
SIGTERM then ends the program with status 0.

  system_recovery_journey.py PIMO OUT_DIR

Every wait is for a condition, with a generous limit; the quiet spells that
show nothing more arrives are a few seconds long.
"""
import os
import pathlib
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import (LIMIT_SECONDS, ending, read_line, run_journey, start_display,  # noqa: E402
                            start_session_bus, wait_for)

DELIVERED = "pimo.app: system recovery delivered"
QUIET_SECONDS = 2.0
FAKE_SYSTEM_BUS = pathlib.Path(__file__).resolve().parents[2] / "peers" / "fake_system_bus.py"


class Lines:
    """A child's output, line by line, with the time each line came."""

    def __init__(self, stream, copy_to):
        self.lock = threading.Lock()
        self.lines = []
        self.copy_to = copy_to
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in stream:
            line = raw.decode(errors="replace").rstrip("\n")
            with self.lock:
                self.lines.append((time.monotonic(), line))
            self.copy_to.write(line + "\n")
            self.copy_to.flush()

    def deliveries(self):
        with self.lock:
            return [at for at, line in self.lines if DELIVERED in line]


class SystemBus:
    def __init__(self, processes, run_dir):
        self.child = processes.start(["/usr/bin/python3", str(FAKE_SYSTEM_BUS), str(run_dir)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.address = read_line(self.child.stdout, "the system bus")
        if read_line(self.child.stdout, "the stand-ins") != "ready":
            raise SystemExit("journey: the stand-ins did not come up")

    def call(self, method, *arguments):
        done = subprocess.run(["dbus-send", f"--bus={self.address}", "--print-reply",
                               "--dest=io.tesmor.pimo.test.FakeSystem", "/io/tesmor/pimo/test",
                               f"io.tesmor.pimo.test.FakeSystem.{method}", *arguments],
                              capture_output=True, timeout=LIMIT_SECONDS)
        if done.returncode != 0:
            raise SystemExit(f"journey: {method} failed: {done.stderr.decode(errors='replace')}")
        return done.stdout.decode()

    def configure(self, state, devices, method="Configure"):
        kinds = ",".join(str(kind) for kind, _ in devices)
        names = ",".join(name for _, name in devices)
        extra = ["string:both"] if method == "Configure" else []
        return self.call(method, f"uint32:{state}", "uint32:4", f"array:uint32:{kinds}",
                         f"array:string:{names}", *extra)

    def manager_reads(self):
        return int(self.call("ManagerReads").split()[-1])


def expect_one_more(lines, before, what, started=None):
    """Exactly one new delivery after `before` ones; its delay from `started`."""
    wait_for(f"the delivery after {what}", lambda: len(lines.deliveries()) > before)
    time.sleep(QUIET_SECONDS)
    deliveries = lines.deliveries()
    if len(deliveries) != before + 1:
        raise SystemExit(f"journey: {what} gave {len(deliveries) - before} deliveries, not 1")
    if started is not None:
        delay = deliveries[-1] - started
        # It waits 250 ms after the trigger; it never comes sooner.
        if delay < 0.2:
            raise SystemExit(f"journey: {what} was delivered {delay * 1000:.0f} ms after it, before 250 ms")
        print(f"journey: {what}: one delivery, {delay * 1000:.0f} ms after it")
    else:
        print(f"journey: {what}: one delivery")
    return len(deliveries)


def main(argv):
    pimo, out = argv[1], pathlib.Path(argv[2])
    out.mkdir(parents=True, exist_ok=True)

    def journey(home, processes):
        runtime = home / "runtime"
        runtime.mkdir(mode=0o700)
        display = start_display(processes)
        environment = dict(os.environ)
        environment.pop("QT_QPA_PLATFORM", None)
        environment.update({
            "DISPLAY": display,
            "XDG_RUNTIME_DIR": str(runtime),
            "XDG_CONFIG_HOME": str(home / "config"),
            "XDG_DATA_HOME": str(home / "data"),
            "XDG_CACHE_HOME": str(home / "cache"),
        })
        environment["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(processes, environment)
        system_bus = SystemBus(processes, home / "system-bus")
        environment["DBUS_SYSTEM_BUS_ADDRESS"] = system_bus.address
        environment["QT_QPA_PLATFORM"] = "xcb"

        with open(out / "system_recovery_pimo.log", "w") as log:
            program = processes.start([pimo], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            lines = Lines(program.stderr, log)

            # The monitor has started once it has read the first path; an
            # activation of the new window may bring a delivery of its own.
            wait_for("the first read of the network path", lambda: program.poll() is None and
                     system_bus.manager_reads() >= 1)
            time.sleep(QUIET_SECONDS)
            count = len(lines.deliveries())
            if program.poll() is not None:
                raise SystemExit(f"journey: pimo ended with {ending(program.returncode)}")

            reads = system_bus.manager_reads()
            system_bus.configure(20, [])
            wait_for("the offline path to be read", lambda: system_bus.manager_reads() > reads)
            time.sleep(QUIET_SECONDS)
            if len(lines.deliveries()) != count:
                raise SystemExit("journey: going offline requested a recovery")
            started = time.monotonic()
            system_bus.configure(70, [(2, "wlan0")])
            count = expect_one_more(lines, count, "offline, then online", started)

            started = time.monotonic()
            system_bus.call("Sleep", "boolean:false")
            count = expect_one_more(lines, count, "a resume from sleep while online", started)

            # One call of the stand-ins: the two signals leave together.
            system_bus.configure(70, [(1, "eth0")], method="ConfigureAndResume")
            count = expect_one_more(lines, count, "a switch to wired and a resume at once")

            program.send_signal(signal.SIGTERM)
            try:
                status = program.wait(timeout=LIMIT_SECONDS)
            except subprocess.TimeoutExpired:
                raise SystemExit("journey: pimo did not end after SIGTERM")
            if status != 0:
                raise SystemExit(f"journey: pimo ended with {status} after SIGTERM")
            print("journey: SIGTERM ended pimo with 0")
        print("system recovery journey: 1 passed, 0 failed")
        return 0
    return run_journey("pimo-recovery-journey-", journey)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

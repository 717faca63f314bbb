#!/usr/bin/python3
"""The launch journey: a person starts `pimo`, looks at its window and its
menus, asks for updates, starts it a second time, and quits it.

Starts a virtual X server, a private D-Bus session with the accessibility
bus, then the real program, and looks at it as an assistive technology does
(AT-SPI): an application "pimo" with a frame "Pimo" whose content is the
first-run screen's 500 x 360 (the home has no mailbox); the "Mailbox" menu's items in order with their shortcuts and,
with no account, only "Go to Inbox" enabled; the Edit menu's disabled "Undo
Mail Action"; "Check for Updates…" explaining why it cannot check. A second
`pimo` ends with 0 and the first still shows one frame. SIGTERM, and in a
second run SIGINT, end the program with status 0. A screenshot of the screen
is kept as evidence in OUT_DIR.

  launch_journey.py PIMO OUT_DIR

Every wait is for a condition, with a generous limit, so a loaded machine
only makes the journey slower.
"""
import os
import pathlib
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "peers"))
from peer_common import die_with_parent  # noqa: E402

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


# The programs under test: how each start ended is told when a journey
# fails, with its log and, for a crash, its backtrace.
PROGRAMS = ("pimo", "pimo-inspect")
# Signals that leave a core file (core_pattern "core": in the program's
# working folder, a folder of its own for each start).
CRASH_SIGNALS = (signal.SIGSEGV, signal.SIGABRT, signal.SIGBUS, signal.SIGILL, signal.SIGFPE, signal.SIGTRAP)


def ending(status):
    """How a child ended, from its return code: "status 1" or "signal
    SIGSEGV (11)"; "still running" for None."""
    if status is None:
        return "still running"
    if status < 0:
        try:
            return f"signal {signal.Signals(-status).name} ({-status})"
        except ValueError:
            return f"signal {-status}"
    return f"status {status}"


class Processes:
    """Children in process groups of their own, ended however the journey
    ends: stop() at its end, and each dies with the journey when the journey
    itself is killed (ctest's time limit) before it can stop them.

    The starts of the programs under test are kept apart: each runs in a
    folder of its own (where a crash leaves its core), and when the journey
    fails, how each ended, its log and a crash's backtrace are told and kept
    (`keep_failed_run`)."""

    def __init__(self, home=None):
        self.children = []
        self.home = home
        # (child, its log file or None, its working folder)
        self.programs = []
        # The sessions started with these children, told of on a failure too.
        self.sessions = []

    def start(self, args, **kwargs):
        program = os.path.basename(str(args[0])) in PROGRAMS
        if program and self.home is not None and "cwd" not in kwargs:
            kwargs["cwd"] = self.home / "starts" / str(len(self.programs) + 1)
            kwargs["cwd"].mkdir(parents=True)
        # A child started from a thread would die with that thread.
        main_thread = threading.current_thread() is threading.main_thread()
        preexec = kwargs.pop("preexec_fn", None)

        def prepare():
            if main_thread:
                die_with_parent()
            if program:
                _, hard = resource.getrlimit(resource.RLIMIT_CORE)
                resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))
            if preexec is not None:
                preexec()
        child = subprocess.Popen(args, start_new_session=True, preexec_fn=prepare, **kwargs)
        self.children.append(child)
        name = getattr(kwargs.get("stdout"), "name", None)
        child.log = pathlib.Path(name) if isinstance(name, str) else None
        if program:
            self.programs.append((child, child.log, kwargs.get("cwd")))
        return child

    def stop(self, children=None):
        """Ends children (default: every child), the newest first, each with
        what it left in its process group (a bus's services, a program's
        helpers). A group is signalled only while its leader is not reaped,
        so its id is still the group's own and no other process's."""
        chosen = [child for child in reversed(self.children if children is None else children)
                  if child.returncode is None]
        for child in chosen:
            try:
                os.killpg(child.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for child in chosen:
            deadline = time.monotonic() + 20
            while not ended_unreaped(child) and time.monotonic() < deadline:
                time.sleep(0.05)
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
            child.wait()

    def keep_failed_run(self, kept):
        """Tells how each start of the program ended and keeps its log, and
        for a crash its core's backtrace, in the folder kept; a line a
        start."""
        kept.mkdir(parents=True, exist_ok=True)
        for number, (child, log, folder) in enumerate(self.programs, start=1):
            name = os.path.basename(str(child.args[0]))
            status = child.poll()
            told = f"journey: {name} start {number} of {len(self.programs)} (pid {child.pid}): {ending(status)}"
            if log is not None and log.exists():
                shutil.copy2(log, kept / f"{number}_{log.name}")
                told += f"; its log {kept / f'{number}_{log.name}'}"
            core = folder / "core" if folder is not None else None
            if core is not None and core.exists():
                backtrace = kept / f"{number}_{name}_backtrace.txt"
                with open(backtrace, "w") as written:
                    try:
                        subprocess.run(["gdb", "-batch", "-nx", "-ex", "info threads", "-ex", "thread apply all bt",
                                        str(child.args[0]), str(core)], stdout=written, stderr=subprocess.STDOUT,
                                       timeout=300)
                    except (OSError, subprocess.TimeoutExpired) as failure:
                        written.write(f"gdb: {failure}\n")
                told += f"; its backtrace {backtrace}"
                # A core of the program with its web engine takes a gigabyte
                # or more: kept only when asked for.
                if os.environ.get("PIMO_JOURNEY_KEEP_CORES") == "1":
                    shutil.move(str(core), kept / f"{number}_{name}.core")
                    told += f" and its core {kept / f'{number}_{name}.core'}"
            elif status is not None and -status in CRASH_SIGNALS:
                told += " (no core file was written)"
            elif status is None:
                # Where a start that is still running stands.
                threads = kept / f"{number}_{name}_threads.txt"
                with open(threads, "w") as written:
                    try:
                        subprocess.run(["gdb", "-batch", "-nx", "-p", str(child.pid), "-ex", "info threads", "-ex",
                                        "thread apply all bt"], stdout=written, stderr=subprocess.STDOUT, timeout=300)
                    except (OSError, subprocess.TimeoutExpired) as failure:
                        written.write(f"gdb: {failure}\n")
                told += f"; its threads now {threads}"
            print(told, flush=True)
        for number, session in enumerate(self.sessions, start=1):
            if session.ended:
                continue
            for log in session.logs:
                if log.exists():
                    shutil.copy2(log, kept / f"session{number}_{log.name}")
            print(f"journey: session {number} ({session.display}): {session.accessibility_state()}", flush=True)


def ended_unreaped(child):
    """Whether child has ended, leaving it unreaped."""
    try:
        return os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None
    except ChildProcessError:  # reaped already
        return True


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


def screenshot(display, path, crop=None):
    """The screen of display (crop: "WxH+X+Y", a part of it) as path; the
    same picture gives the same file (no time stamp in it)."""
    cut = ["-crop", crop, "+repage"] if crop else []

    def taken():
        done = subprocess.run(["import", "-display", display, "-window", "root", *cut,
                               "-define", "png:exclude-chunks=date,time", str(path)],
                              capture_output=True)
        return done.returncode == 0 and path.exists() and path.stat().st_size > 0
    wait_for(f"the screenshot {path.name}", taken, limit=60, step=1)


def run_journey(prefix, body, out=None):
    """Runs body(home, processes) with a scratch home folder and the
    journey's children, both gone however it ends; its status. When it
    fails, how each start of the program ended is told, and their logs and
    crash output are kept in a folder of this run under out/failed (out:
    the journey's artifacts folder, its last argument), which a later run
    (ctest's retry) leaves alone."""
    out = pathlib.Path(out if out is not None else sys.argv[-1])
    home = pathlib.Path(tempfile.mkdtemp(prefix=prefix))
    processes = Processes(home)
    started = time.strftime("%Y%m%d-%H%M%S")
    try:
        status = body(home, processes)
        if status:
            keep(out, prefix, started, processes)
        return status
    except BaseException:
        keep(out, prefix, started, processes)
        raise
    finally:
        processes.stop()
        shutil.rmtree(home, ignore_errors=True)


def keep(out, prefix, started, processes):
    """The failed run's programs told and kept under out/failed."""
    name = pathlib.Path(sys.argv[0]).stem.removesuffix("_journey") or prefix.strip("-")
    kept = out / "failed" / f"{name}-{started}-{os.getpid()}"
    try:
        processes.keep_failed_run(kept)
        print(f"journey: this run's program logs and crash output are kept in {kept}", flush=True)
    except OSError as failure:
        print(f"journey: the failed run's files could not be kept in {kept}: {failure}", flush=True)


def desktop_application(pyatspi, name="pimo"):
    """The application of this name on the accessibility bus, or None. The
    registry is asked afresh each time: the list of applications this
    process keeps is updated by the registry's signals alone, and misses an
    application whose signal came before this process listened."""
    desktop = pyatspi.Registry.getDesktop(0)
    read(desktop.clearCache)
    for i in range(desktop.childCount):
        child = desktop.getChildAtIndex(i)
        if child is not None and child.name == name:
            return child
    return None


def read(get, default=None):
    """get(), or default when an accessible it reads is gone (or not there
    yet): a view that rebuilds its rows replaces the accessibles a journey
    holds, and a wait goes on until the new ones answer."""
    try:
        return get()
    except Exception:  # an object that went away while we read it
        return default


def child_names(node):
    """The names of node's children; none when node is gone."""
    def names():
        children = (node.getChildAtIndex(i) for i in range(node.childCount))
        return [child.name for child in children if child is not None]
    return read(names, [])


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


MAILBOX_ITEMS = [
    ("Quick Actions…", "Ctrl+K", False),
    ("Find in Message…", "Ctrl+F", False),
    ("Get New Mail", "Ctrl+Shift+N", False),  # no account yet
    ("Go to Inbox", "Ctrl+1", True),
    ("Next Conversation", "Ctrl+Alt+Down", False),
    ("Previous Conversation", "Ctrl+Alt+Up", False),
    ("Archive", "Ctrl+E", False),
    ("Mark as Unread", "Ctrl+Shift+U", False),
]
UPDATE_TITLE = "Unable to Check for Updates"
UPDATE_REASON = "Automatic updates are unavailable. Download the latest version from the Pimo website."
# A granted quit ends the process promptly; the sanitizers' exit checks of
# the test build take part of this.
QUIT_LIMIT_SECONDS = 20


class Session:
    """A private display, session bus and accessibility bus, and the
    program's environment in it: each run of a program its own, ended with
    the journey or by end()."""

    def __init__(self, processes, home, base=None):
        """base: the environment to start from (default: this process's);
        when it names a session bus, such as the test peers' keyring bus,
        the accessibility bus joins that one (the toolkit finds it there
        alone), which then serves this session only: a journey of several
        runs gives each run a bus of its own, or ends one run's session
        before the next."""
        first = len(processes.children)
        runtime = home / "runtime"
        runtime.mkdir(mode=0o700)
        display = start_display(processes)
        environment = dict(os.environ if base is None else base)
        environment.pop("QT_QPA_PLATFORM", None)
        environment.update({
            "DISPLAY": display,
            "XDG_RUNTIME_DIR": str(runtime),
            "XDG_CONFIG_HOME": str(home / "config"),
            "XDG_DATA_HOME": str(home / "data"),
            "XDG_CACHE_HOME": str(home / "cache"),
            "NO_AT_BRIDGE": "0",
        })
        if base is None or "DBUS_SESSION_BUS_ADDRESS" not in base:
            environment["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(processes, environment)
        # What the launcher, its bus and the registry it starts say.
        self.logs = [home / "accessibility.log"]
        with open(self.logs[0], "w") as log:  # the child keeps its own copy
            launcher = processes.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=environment,
                                       stdout=log, stderr=subprocess.STDOUT)

        def bus(*call):
            asked = subprocess.run(["dbus-send", "--session", "--print-reply=literal", *call], capture_output=True,
                                   env=environment)
            return asked.stdout.decode().split() if asked.returncode == 0 else []

        # Asked without starting it: a session bus that can start services
        # would otherwise start a second launcher of its own.
        wait_for("the accessibility bus", lambda: launcher.poll() is not None or bus(
            "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
            "string:org.a11y.Bus") == ["boolean", "true"])
        owner = bus("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.a11y.Bus")
        if owner[-1:] != [str(launcher.pid)]:
            raise SystemExit(f"journey: the accessibility bus of this session is not its own: org.a11y.Bus is "
                             f"owned by {'pid ' + owner[-1] if owner else 'no one'}, this session's launcher "
                             f"(pid {launcher.pid}) is {ending(launcher.poll())}")
        self.accessibility_address = " ".join(bus("--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"))
        self.processes = processes
        self.children = processes.children[first:]
        self.ended = False
        processes.sessions.append(self)
        self.display = display
        self.environment = environment
        self.app_environment = dict(environment, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                                    QT_ACCESSIBILITY="1")

    def join(self):
        """Points this process at the session, so that pyatspi, imported
        after, reads its accessibility bus."""
        os.environ.update({k: self.environment[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})

    def end(self):
        """Ends the session's display and buses (a journey of several runs
        ends each run's before the next)."""
        self.processes.stop(self.children)
        self.ended = True

    def accessibility_state(self):
        """What the accessibility bus holds: its connections, and the
        applications its registry lists (asked afresh)."""
        def ask(*call):
            try:
                done = subprocess.run(["dbus-send", f"--bus={self.accessibility_address}", "--print-reply=literal",
                                       *call], capture_output=True, timeout=30)
            except subprocess.TimeoutExpired:
                return "(no answer within 30 s)"
            return " ".join((done.stdout if done.returncode == 0 else done.stderr).decode(errors="replace").split())
        names = ask("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames")
        listed = ask("--dest=org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                     "org.a11y.atspi.Accessible.GetChildren")
        # Each application's own name, as it answers it.
        for owner, path in re.findall(r"struct \{ (\S+) (\S+) \}", listed):
            named = ask(f"--dest={owner}", path, "org.freedesktop.DBus.Properties.Get",
                        "string:org.a11y.atspi.Accessible", "string:Name")
            listed += f" ({owner} names itself: {named})"
        return f"accessibility bus {self.accessibility_address}: connections {names}; the registry's applications {listed}"


def output_of(program, tail=4000):
    """The end of what a child started by Processes wrote (its log file or
    its pipe)."""
    log = getattr(program, "log", None)
    if log is not None:
        return log.read_text(errors="replace")[-tail:]
    if program.stdout is not None:
        return program.stdout.read().decode(errors="replace")[-tail:]
    return "(no output kept)"


def ended_within(program, signal_number, what):
    started = time.monotonic()
    program.send_signal(signal_number)
    try:
        status = program.wait(timeout=QUIT_LIMIT_SECONDS)
    except subprocess.TimeoutExpired:
        raise SystemExit(f"journey: pimo did not end within {QUIT_LIMIT_SECONDS} s of {what}")
    elapsed = time.monotonic() - started
    if status != 0:
        raise SystemExit(f"journey: pimo ended with {ending(status)} after {what}: {output_of(program)}")
    print(f"journey: {what} ended pimo with 0 in {elapsed:.2f} s")


def main(argv):
    pimo, out = argv[1], pathlib.Path(argv[2])
    out.mkdir(parents=True, exist_ok=True)

    def journey(home, processes):
        session = Session(processes, home)
        # This process joins the same session, then asks it for the
        # accessibility bus.
        session.join()
        import pyatspi  # after the environment points at the private session

        starts = []

        def start():
            starts.append(out / f"launch_pimo_{len(starts) + 1}.log")
            with open(starts[-1], "w") as log:  # the child keeps its own copy
                return processes.start([pimo], env=session.app_environment, stdout=log, stderr=subprocess.STDOUT)

        def application(program):
            if program.poll() is not None:
                raise SystemExit(f"journey: pimo ended with {ending(program.returncode)}: {output_of(program)}")
            return desktop_application(pyatspi)

        def frames(app):
            return [app.getChildAtIndex(i) for i in range(app.childCount)
                    if app.getChildAtIndex(i) is not None
                    and app.getChildAtIndex(i).getRole() == pyatspi.ROLE_FRAME
                    and app.getChildAtIndex(i).name == "Pimo"]

        def named(node, role, name):
            return find(node, lambda n: n.getRole() == role and n.name == name)

        def enabled(node):
            return node.getState().contains(pyatspi.STATE_ENABLED)

        def key_binding(node):
            action = node.queryAction()
            return action.getKeyBinding(0) if action.nActions else ""

        program = start()
        app = wait_for('an application "pimo"', lambda: application(program))
        frame = wait_for('a frame "Pimo"', lambda: named(app, pyatspi.ROLE_FRAME, "Pimo"))
        content = wait_for("the window's content", lambda: find(frame, lambda n: n.getRole() == pyatspi.ROLE_FILLER))

        def first_run_size():
            size = content.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            return (size.width, size.height) == (500, 360)
        try:
            wait_for("the first-run screen's size", first_run_size, limit=30)
        except SystemExit:
            pass  # reported below with the sizes seen
        extents = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        content_extents = content.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if (content_extents.width, content_extents.height) != (500, 360) or extents.width != 500:
            raise SystemExit(f"journey: the frame is {extents.width} x {extents.height} with content "
                             f"{content_extents.width} x {content_extents.height}, not 500 x 360 below a menu bar")

        # The menus, read as an assistive technology reads them.
        bar = wait_for("the menu bar", lambda: find(frame, lambda n: n.getRole() == pyatspi.ROLE_MENU_BAR))
        mailbox = wait_for('the menu "Mailbox"', lambda: named(bar, pyatspi.ROLE_MENU_ITEM, "Mailbox"))
        popup = wait_for("the Mailbox menu's items", lambda: find(mailbox, lambda n: n.getRole() ==
                                                                  pyatspi.ROLE_POPUP_MENU))
        items = [popup.getChildAtIndex(i) for i in range(popup.childCount)]
        items = [item for item in items if item is not None and item.getRole() == pyatspi.ROLE_MENU_ITEM]
        seen = [(item.name, key_binding(item), enabled(item)) for item in items]
        if seen != MAILBOX_ITEMS:
            raise SystemExit(f"journey: the Mailbox menu is {seen}, not {MAILBOX_ITEMS}")
        edit = named(bar, pyatspi.ROLE_MENU_ITEM, "Edit")
        mail_undo = edit and named(edit, pyatspi.ROLE_MENU_ITEM, "Undo Mail Action")
        if mail_undo is None or enabled(mail_undo):
            raise SystemExit('journey: the Edit menu has no disabled "Undo Mail Action"')
        print("journey: the menus list their items, shortcuts and enabled states")

        # Check for Updates… explains why it cannot check.
        pimo_menu = named(bar, pyatspi.ROLE_MENU_ITEM, "Pimo")
        check = pimo_menu and named(pimo_menu, pyatspi.ROLE_MENU_ITEM, "Check for Updates…")
        if check is None:
            raise SystemExit('journey: no "Check for Updates…" item')
        check.queryAction().doAction(0)
        alert_title = wait_for(f'the alert "{UPDATE_TITLE}"', lambda: find(app, lambda n: n.name == UPDATE_TITLE))
        wait_for("the alert's reason", lambda: find(app, lambda n: n.name == UPDATE_REASON))
        screenshot(session.display, out / "launch.png")
        print(f"journey: Check for Updates… explained itself; screenshot {out / 'launch.png'}")
        alert = alert_title
        while alert is not None and alert.getRole() not in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT,
                                                             pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW):
            alert = alert.parent
        ok = alert is not None and find(alert, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON)
        if ok:
            ok.queryAction().doAction(0)
            wait_for("the alert to close", lambda: find(app, lambda n: n.name == UPDATE_TITLE) is None)

        # A second start hands over to the first and ends with 0.
        second = subprocess.run([pimo, "mailto:ana@example.test"], env=session.app_environment,
                                capture_output=True, timeout=LIMIT_SECONDS)
        if second.returncode != 0:
            raise SystemExit(f"journey: the second pimo ended with {second.returncode}: "
                             f"{second.stdout.decode(errors='replace')}{second.stderr.decode(errors='replace')}")
        time.sleep(1)
        if len(frames(application(program))) != 1:
            raise SystemExit(f"journey: after a second start pimo shows {len(frames(app))} frames, not 1")
        print("journey: a second pimo ended with 0 and the first still shows one frame")

        ended_within(program, signal.SIGTERM, "SIGTERM")
        program = start()
        wait_for('a frame "Pimo" again', lambda: (lambda a: a and named(a, pyatspi.ROLE_FRAME, "Pimo"))(
            application(program)))
        ended_within(program, signal.SIGINT, "SIGINT")
        print("launch journey: 1 passed, 0 failed")
        return 0
    return run_journey("pimo-journey-", journey)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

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
import shutil
import signal
import subprocess
import sys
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


def run_journey(prefix, body):
    """Runs body(home, processes) with a scratch home folder and the
    journey's children, both gone however it ends; its status."""
    home = pathlib.Path(tempfile.mkdtemp(prefix=prefix))
    processes = Processes()
    try:
        return body(home, processes)
    finally:
        processes.stop()
        shutil.rmtree(home, ignore_errors=True)


def desktop_application(pyatspi, name="pimo"):
    """The application of this name on the accessibility bus, or None."""
    desktop = pyatspi.Registry.getDesktop(0)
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
    program's environment in it."""

    def __init__(self, processes, home, base=None):
        """base: the environment to start from (default: this process's);
        when it names a session bus, such as the test peers' keyring bus,
        the accessibility bus joins that one."""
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
        processes.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=environment,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the accessibility bus", lambda: subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"], capture_output=True, env=environment).returncode == 0)
        self.display = display
        self.environment = environment
        self.app_environment = dict(environment, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                                    QT_ACCESSIBILITY="1")

    def join(self):
        """Points this process at the session, so that pyatspi, imported
        after, reads its accessibility bus."""
        os.environ.update({k: self.environment[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})


def ended_within(program, signal_number, what):
    started = time.monotonic()
    program.send_signal(signal_number)
    try:
        status = program.wait(timeout=QUIT_LIMIT_SECONDS)
    except subprocess.TimeoutExpired:
        raise SystemExit(f"journey: pimo did not end within {QUIT_LIMIT_SECONDS} s of {what}")
    elapsed = time.monotonic() - started
    if status != 0:
        output = program.stdout.read().decode(errors="replace") if program.stdout else "(see its log)"
        raise SystemExit(f"journey: pimo ended with {status} after {what}: {output}")
    print(f"journey: {what} ended pimo with 0 in {elapsed:.2f} s")


def main(argv):
    pimo, out = argv[1], pathlib.Path(argv[2])
    out.mkdir(parents=True, exist_ok=True)
    home = pathlib.Path(tempfile.mkdtemp(prefix="pimo-journey-"))
    processes = Processes()
    try:
        session = Session(processes, home)
        # This process joins the same session, then asks it for the
        # accessibility bus.
        session.join()
        import pyatspi  # after the environment points at the private session

        def start():
            return processes.start([pimo], env=session.app_environment, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)

        def application(program):
            if program.poll() is not None:
                raise SystemExit(f"journey: pimo ended with {program.returncode}: "
                                 f"{program.stdout.read().decode(errors='replace')}")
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
    finally:
        processes.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

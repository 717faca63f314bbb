#!/usr/bin/python3
"""The start-up screens as a person meets them: the real `pimo` under a
private Xvfb, D-Bus session and accessibility bus, read through AT-SPI.

  screens_journey.py PIMO PIMO_CORE_CLI OUT_DIR

- an empty storage folder: the first-run screen in a 500 x 360 content area;
- a failed accounts-only import of one account: the screen that offers to
  continue with it; "Set Up as New" replaces the import and reaches the
  account setup's form;
- a database newer than the program that holds one valid recovery copy: the
  recovery screen in a 660 x 560 content area; "Export Recovery Copy…" opens
  the save panel with the dated name; exporting into the home folder writes
  a 0600 ZIP whose SHA-256 is the one the core reports for that copy, and
  the screen says so; moving the window saves the recovery window's
  frame and not the workspace's;
- a database and a core library that cannot be loaded: the same screen,
  whose "Technical Details" give the loader's reason.

A screenshot of each screen is kept in OUT_DIR. Every wait is for a
condition, with a generous limit.
"""
import configparser
import ctypes
import hashlib
import json
import os
import pathlib
import shutil
import sqlite3
import stat
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import (Session, desktop_application, ending, find, output_of, run_journey, screenshot,  # noqa: E402
                            wait_for)

FIRST_RUN = ["Set Up Pimo", "Connect a mailbox or bring over accounts from a previous Pimo installation.",
             "Previous Pimo Data", "Use Previous Pimo Data", "Connect Email",
             "Pimo checks compatibility before changing anything."]
FAILED_IMPORT = ["Bring Your Accounts to Pimo", "1 mail account ready", "Continue with 1 Account",
                 "Choose Different Data", "Set Up as New", "Your previous data will be preserved separately."]
RECOVERY = ["Your mailbox needs attention",
            "Pimo couldn't open your mailbox data. Try again, or use the details below if you need support.",
            "Your mailbox is unchanged", "A recovery copy is ready", "Try Again", "Technical Details"]


def check(condition, message):
    if not condition:
        raise SystemExit(f"screens_journey: {message}")


def storage(home):
    return home / "data" / "io.tesmor.pimo"


def move_window(display, window_id, x, y):
    """Moves a top-level window from outside, as a window manager would."""
    if shutil.which("xdotool"):
        subprocess.run(["xdotool", "windowmove", str(window_id), str(x), str(y)], check=True,
                       env=dict(os.environ, DISPLAY=display))
        return
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XMoveWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.encode())
    check(connection, f"cannot open {display}")
    x11.XMoveWindow(connection, window_id, x, y)
    x11.XFlush(connection)
    x11.XCloseDisplay(connection)


def saved_frames(home):
    """The window frames in the program's user defaults."""
    defaults = home / "config" / "io.tesmor.pimo.conf"
    if not defaults.exists():
        return set()
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(defaults)
    keys = set(parser["General"]) if parser.has_section("General") else set()
    return {key for key in keys if key.startswith("Pimo.") and key.endswith("Window")}


def window_id(display, title):
    done = subprocess.run(["xwininfo", "-display", display, "-name", title], capture_output=True, text=True)
    for line in done.stdout.splitlines():
        if "Window id:" in line:
            return int(line.split("Window id:")[1].split()[0], 16)
    return None


def topmost_window(display):
    """(x, y, width, height) of the top-most window shown on the X display:
    the first viewable one of the root's children, which xwininfo lists
    top-most first."""
    listed = subprocess.run(["xwininfo", "-display", display, "-root", "-children"], capture_output=True, text=True)
    for line in listed.stdout.splitlines():
        fields = line.split()
        if not fields or not fields[0].startswith("0x"):
            continue
        shown = subprocess.run(["xwininfo", "-display", display, "-id", fields[0]], capture_output=True,
                               text=True).stdout
        if "Map State: IsViewable" not in shown:
            continue
        values = dict(part.split(":", 1) for part in shown.splitlines() if ":" in part)
        values = {key.strip(): value.strip() for key, value in values.items()}
        return tuple(int(values[key]) for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width",
                                                  "Height"))
    return None


def window_key(display, name, title="Pimo"):
    """Focuses the window of `title` on the X display and presses the key
    combination `name` there (xdotool's names, e.g. "ctrl+k")."""
    window = wait_for(f'the window "{title}"', lambda: window_id(display, title))
    environment = dict(os.environ, DISPLAY=display)
    subprocess.run(["xdotool", "windowfocus", str(window)], env=environment, check=True)
    time.sleep(0.3)
    subprocess.run(["xdotool", "key", "--clearmodifiers", name], env=environment, check=True)


def main(argv):
    program, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)

    def journey(scratch, processes):
        (scratch / "session").mkdir()
        session = Session(processes, scratch / "session")
        session.join()
        import pyatspi  # after the environment points at the private session

        def environment_for(home, extra=None):
            return dict(session.app_environment, HOME=str(home), XDG_CONFIG_HOME=str(home / "config"),
                        XDG_DATA_HOME=str(home / "data"), XDG_CACHE_HOME=str(home / "cache"), **(extra or {}))

        def application(child):
            if child.poll() is not None:
                raise SystemExit(f"screens_journey: pimo ended with {ending(child.returncode)}: {output_of(child)}")
            return desktop_application(pyatspi)

        def named(node, name):
            return find(node, lambda n: n.name == name)

        def showing(node, name):
            found = named(node, name)
            return found is not None and found.getState().contains(pyatspi.STATE_SHOWING) and found

        def content_size(frame):
            root = find(frame, lambda n: n.getRole() == pyatspi.ROLE_FILLER)
            extents = root.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            return extents.width, extents.height

        def shot(name):
            path = out / f"screens_{name}.png"
            screenshot(session.display, path)
            print(f"screens_journey: screenshot {path}")

        starts = []

        def start(home, extra_environment=None):
            starts.append(out / f"screens_pimo_{len(starts) + 1}.log")
            with open(starts[-1], "w") as log:  # the child keeps its own copy
                child = processes.start([program], env=environment_for(home, extra_environment), stdout=log,
                                        stderr=subprocess.STDOUT)
            app = wait_for('an application "pimo"', lambda: application(child))
            frame = wait_for('a frame "Pimo"', lambda: find(app, lambda n: n.getRole() == pyatspi.ROLE_FRAME
                                                            and n.name == "Pimo"))
            return child, app, frame

        def stop(child):
            child.terminate()
            check(child.wait(timeout=60) == 0, "pimo did not end with 0")

        def expect_texts(frame, texts, what):
            for text in texts:
                wait_for(f'"{text}" on the {what}', lambda: showing(frame, text))

        def expect_size(frame, size, what):
            wait_for(f"the {what} at {size[0]} x {size[1]}", lambda: content_size(frame) == size, limit=30)

        # An empty storage folder: the first-run screen.
        home = scratch / "empty"
        home.mkdir()
        child, app, frame = start(home)
        expect_texts(frame, FIRST_RUN, "first-run screen")
        expect_size(frame, (500, 360), "first-run screen")
        shot("first_run")
        # The sizes the program gave the window itself are not the person's.
        time.sleep(1.0)
        written = saved_frames(home)
        check(not written, f"frames the program made were saved: {sorted(written)}")
        stop(child)

        # A failed accounts-only import of one account.
        home = scratch / "failed-import"
        root = storage(home)
        root.mkdir(parents=True, mode=0o700)
        (root / "account_store.json").write_bytes(
            b'{"acc-1":{"account_id":"acc-1","provider":"gmail","identity":"ann@example.com",'
            b'"auth_type":"oauth","created_at_ms":1,"updated_at_ms":2}}')
        (root / "legacy-import.json").write_bytes(
            b'{"importedAccounts":1,"importedDatabase":false,"strategy":"accountsOnly"}')
        child, app, frame = start(home)
        expect_texts(frame, FAILED_IMPORT, "failed-import screen")
        shot("failed_import")
        fresh = showing(frame, "Set Up as New")
        fresh.queryAction().doAction(0)
        wait_for('"Connect Email"', lambda: showing(frame, "Connect Email"))
        shot("account_setup")
        stop(child)
        # The fresh storage was the person's choice: the next start does not
        # offer the failed import again.
        child, app, frame = start(home)
        wait_for('"Connect Email" after a restart', lambda: showing(frame, "Connect Email"))
        offered = [text for text in FAILED_IMPORT if showing(frame, text)]
        if offered:
            raise AssertionError(f"the failed import is offered again after Set Up as New: {offered}")
        stop(child)

        # A database newer than the program, with one valid recovery copy.
        home = scratch / "newer"
        root = storage(home)
        root.mkdir(parents=True, mode=0o700)
        for step in (None, 57, None, 9999):
            if step is None:
                subprocess.run([cli, str(root), "health"], check=True, stdout=subprocess.DEVNULL, timeout=120)
            else:
                with sqlite3.connect(root / "mail_cache.db") as db:
                    db.execute(f"PRAGMA user_version = {step}")
        child, app, frame = start(home)
        expect_texts(frame, RECOVERY, "recovery screen")
        expect_size(frame, (660, 560), "recovery screen")
        shot("recovery")
        showing(frame, "Export Recovery Copy…").queryAction().doAction(0)
        dialog = wait_for('the panel "Export Mail Recovery Copy"',
                          lambda: find(app, lambda n: n.name == "Export Mail Recovery Copy"
                                       and n.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME)))
        expected = "Pimo Mail Recovery " + time.strftime("%Y-%m-%d", time.gmtime()) + ".pimo-recovery.zip"

        def proposed():
            field = find(dialog, lambda n: n.getRole() == pyatspi.ROLE_TEXT and n.getState().contains(
                pyatspi.STATE_EDITABLE) and n.queryText().getText(0, -1).endswith(".pimo-recovery.zip"))
            return field and field.queryText().getText(0, -1)
        name = wait_for("the proposed file name", proposed)
        check(name == expected, f"the panel proposes {name!r}, not {expected!r}")
        shot("export_panel")
        accept = find(dialog, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "Export")
        check(accept is not None, 'no "Export" button in the panel')
        accept.queryAction().doAction(0)
        archive = home / expected
        message = wait_for("the export's message", lambda: find(
            frame, lambda n: n.name.startswith("Recovery copy exported (")
            and n.name.endswith("). Your active mailbox was not changed.")), limit=120)
        check(archive.exists(), f"no {archive.name} in the home folder")
        check(stat.S_IMODE(archive.stat().st_mode) == 0o600, f"the archive is {oct(archive.stat().st_mode)}")
        with zipfile.ZipFile(archive) as package:
            check(package.testzip() is None, "the archive does not read back")
        digest = hashlib.sha256(archive.read_bytes()).hexdigest()
        # The core's report of the same copy (its archives are reproducible).
        listed = json.loads(subprocess.run([cli, str(root), "list-recovery-sets"], check=True, capture_output=True,
                                           timeout=120).stdout)
        valid = [entry["id"] for entry in listed["data"]["recoverySets"] if entry["isValid"]]
        check(len(valid) == 1, f"the root holds {len(valid)} valid recovery copies, not 1")
        report = json.loads(subprocess.run([cli, str(root), "export-recovery-set", valid[0],
                                            str(scratch / "reference.zip")], check=True, capture_output=True,
                                           timeout=120).stdout)
        check(report["ok"] and report["data"]["archiveSha256"] == digest,
              f"the exported archive's SHA-256 {digest} is not the core's {report}")
        print(f"screens_journey: exported {archive.name}, sha256 {digest}; {message.name}")
        shot("exported")

        # Moving the window keeps the recovery window's frame only.
        window = wait_for("the window's id", lambda: window_id(session.display, "Pimo"))
        extents = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        move_window(session.display, window, extents.x + 60, extents.y + 40)

        written = wait_for('"Pimo.MailboxRecoveryWindow" in the defaults',
                           lambda: (lambda w: "Pimo.MailboxRecoveryWindow" in w and w)(saved_frames(home)))
        check("Pimo.MainMailboxWindow" not in written, "the workspace frame was written")
        stop(child)

        # A core library that cannot be loaded: the person reads why.
        home = scratch / "no-core-library"
        root = storage(home)
        root.mkdir(parents=True, mode=0o700)
        subprocess.run([cli, str(root), "health"], check=True, stdout=subprocess.DEVNULL, timeout=120)
        missing = scratch / "gone" / "libpimo_core.so"
        child, app, frame = start(home, {"PIMO_CORE_LIBRARY": str(missing)})
        expect_texts(frame, ["Your mailbox needs attention", RECOVERY[1], "Try Again", "Technical Details"],
                     "failure screen")
        showing(frame, "Technical Details").queryAction().doAction(0)
        reason = f"Pimo could not load its mail core: {missing}"
        wait_for("the loader's reason under Technical Details",
                 lambda: find(frame, lambda n: n.name.startswith(reason)
                              and n.getState().contains(pyatspi.STATE_SHOWING)))
        shot("no_core_library")
        stop(child)
        print("screens journey: 1 passed, 0 failed")
        return 0
    return run_journey("pimo-screens-journey-", journey)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

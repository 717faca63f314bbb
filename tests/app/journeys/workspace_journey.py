#!/usr/bin/python3
"""The mail workspace journey: a person with a Dovecot account of three
messages starts `pimo` and works in the workspace.

The test peers (Dovecot, SMTP, the keyring on a private session bus), a
custom account added with pimo-core-cli and three messages appended to its
INBOX, then the real program under Xvfb, read through AT-SPI:
- the workspace shows, not "Mail Workspace Is Not Built Yet": "Hide Sidebar",
  "Close", "Minimize" and "Full Screen", and the list's "3 conversations";
- "Next Conversation" is enabled and opens, in the reading column, the
  conversation after the one the first page opened; "Archive" then leaves
  "Undo Archive" in the Edit menu;
- "Hide Sidebar" gives "Show Sidebar";
- at 1000 px "Show Sidebar" opens the sidebar sheet;
- at 900 px the reader presented by Next Conversation shows with "Back to
  Mail", Escape returns to the list, and "Next Conversation" shows the reader
  again;
- the log has "pimo.perf: workspace-painted".
Screenshots of the wide, medium and compact windows are kept in OUT_DIR.

  workspace_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import os
import pathlib
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import Session, find, run_journey, wait_for  # noqa: E402
from language_journey import Person, check, english_desktop  # noqa: E402
from notifications_journey import Peers  # noqa: E402
from screens_journey import window_id, window_key  # noqa: E402

SUBJECTS = ["Oldest note", "Middle note", "Newest note"]


def message(user, subject, day):
    return (f"From: Bob <bob@pimo.test>\r\nTo: {user['email']}\r\nSubject: {subject}\r\n"
            f"Message-ID: <{day}@pimo.test>\r\nDate: {day} Dec 2026 12:00:00 +0000\r\n\r\n{subject} body\r\n")


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.workspace.{os.getpid()}",
                QT_LOGGING_RULES="pimo.perf.debug=true")
    session = Session(processes, home, english_desktop(base))
    session.join()
    root = home / "data" / "io.tesmor.pimo"
    _, _, user = peers.add_account(cli, root, session.environment)
    for day, subject in zip((20, 21, 22), SUBJECTS):
        peers.command({"cmd": "imap_append", "user": "ann", "message": message(user, subject, day)})

    person = Person(pimo, processes, session, out, "workspace")
    frame = person.start()
    pyatspi = person.pyatspi
    display = dict(os.environ, DISPLAY=session.display)

    def menu_item(menu, name):
        # The frame is looked up afresh: the accessible of a window may be
        # replaced while the program runs.
        bar = wait_for("the menu bar", lambda: find(person.window("Pimo") or frame,
                                                    lambda n: n.getRole() == pyatspi.ROLE_MENU_BAR))
        top = wait_for(f'the menu "{menu}"', lambda: find(bar, lambda n: n.getRole() == pyatspi.ROLE_MENU_ITEM
                                                          and n.name == menu))
        return find(top, lambda n: n.getRole() == pyatspi.ROLE_MENU_ITEM and n.name == name)

    def enabled(node):
        return node is not None and node.getState().contains(pyatspi.STATE_ENABLED)

    def resize(width, height=800):
        main = wait_for("the main window's id", lambda: window_id(session.display, "Pimo"))
        subprocess.run(["xdotool", "windowsize", str(main), str(width), str(height)], env=display, check=True)

    def key(name):
        window_key(session.display, name)

    hide = wait_for('"Hide Sidebar"', lambda: person.showing(frame, "Hide Sidebar", "button"), limit=90)
    for name in ("Close", "Minimize", "Full Screen"):
        check(person.showing(frame, name, "button") is not None, f'no "{name}" button')
    check(person.showing(frame, "Mail Workspace Is Not Built Yet") is None, "the stand-in still shows")
    wait_for('"3 conversations"', lambda: person.showing(frame, "3 conversations"), limit=120)
    person.shot(frame, "wide")
    print("journey: the workspace shows its columns and window buttons")

    nxt = wait_for('"Next Conversation" enabled', lambda: (lambda n: n if enabled(n) else None)(
        menu_item("Mailbox", "Next Conversation")))
    # The first page opens its first conversation; Next Conversation opens
    # the one after it in the list.
    opened = wait_for("an open conversation", lambda: next((s for s in SUBJECTS if person.showing(frame, s)), None))
    person.press(nxt)
    following = wait_for("the next conversation in the reading column", lambda: next(
        (s for s in SUBJECTS if s != opened and person.showing(frame, s)), None), limit=60)
    print(f'journey: "{opened}" was open, Next Conversation opened "{following}"')
    person.shot(frame, "wide_open")
    archive = wait_for('"Archive" enabled', lambda: (lambda n: n if enabled(n) else None)(
        menu_item("Mailbox", "Archive")))
    person.press(archive)
    wait_for('"Undo Archive" in the Edit menu', lambda: enabled(menu_item("Edit", "Undo Archive")), limit=60)
    print("journey: Archive left Undo Archive")

    person.press(hide)
    wait_for('"Show Sidebar"', lambda: person.showing(frame, "Show Sidebar", "button"))
    wait_for('"Hide Sidebar" gone', lambda: person.showing(frame, "Hide Sidebar", "button") is None)
    person.press(person.showing(frame, "Show Sidebar", "button"))
    wait_for('"Hide Sidebar" again', lambda: person.showing(frame, "Hide Sidebar", "button"))
    print("journey: Hide Sidebar and Show Sidebar")

    resize(1000)
    show = wait_for('"Show Sidebar" at 1000 px', lambda: person.showing(frame, "Show Sidebar", "button"))
    person.shot(frame, "medium")
    person.press(show)
    sheet = wait_for("the sidebar sheet", lambda: find(person.app, lambda n: n.name == "Sidebar" and n.getRole() in (
        pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW)))
    check(person.showing(sheet, "Hide Sidebar", "button") is not None, 'the sheet has no "Hide Sidebar"')
    person.press(person.showing(sheet, "Hide Sidebar", "button"))
    wait_for("the sheet to close", lambda: find(person.app, lambda n: n.name == "Sidebar" and n.getRole() in (
        pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW)) is None)
    print("journey: at 1000 px Show Sidebar opens the sidebar sheet")

    resize(900)
    # The reader stays presented since the last Next Conversation: the compact
    # window opens on it, and Escape leads back to the list.
    current = lambda: person.window("Pimo") or frame
    wait_for('"Back to Mail" at 900 px', lambda: person.showing(current(), "Back to Mail", "button"))
    key("Escape")
    wait_for("the compact list", lambda: person.showing(current(), "Show Sidebar", "button"))
    # The open conversation may be the list's last one, after which Next
    # Conversation has nothing (no wrap-around); Previous then steps.
    for step in ("Next Conversation", "Previous Conversation"):
        person.press(wait_for(f'"{step}" enabled', lambda: (lambda n: n if enabled(n) else None)(
            menu_item("Mailbox", step))))
        try:
            wait_for('"Back to Mail"', lambda: person.showing(current(), "Back to Mail", "button"), limit=15)
            print(f"journey: {step} showed the reader")
            break
        except SystemExit:
            check(step == "Next Conversation", 'neither step showed "Back to Mail"')
    person.shot(current(), "compact")
    key("Escape")
    wait_for('"Back to Mail" gone', lambda: person.showing(current(), "Back to Mail", "button") is None)
    print("journey: at 900 px stepping shows Back to Mail, Escape returns")

    wait_for('"workspace-painted" in the log', lambda: "pimo.perf: workspace-painted" in person.log.read_text())
    person.stop()
    print("workspace journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-workspace-journey-", lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

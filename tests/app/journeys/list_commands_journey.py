#!/usr/bin/python3
"""The list commands journey: a person with a Dovecot account of 6 messages
acts on conversations from the real `pimo`'s list.

The test peers, a custom account added with pimo-core-cli, 6 messages in
its INBOX synced into the store, and the oldest snoozed an hour ahead with
pimo-inspect's mailbox mode (the user defaults pimo reads); then the real
program under Xvfb, read through AT-SPI:
- right-clicking a row shows "Mark as Unread", "Add Star", "Archive", "Move
  to Junk" and "Delete"; "Archive" takes the row from the list and from the
  server's INBOX, the header offers "Undo Archive", and pressing it brings
  the row back (and the message into INBOX);
- selecting three rows shows "Archive Selected", "Delete Selected" and
  "More Selected Actions"; "Archive Selected" archives the three and "Undo
  Batch Action" restores them;
- "Mail Status" shows "Mail Status", "Check Again", the account's address
  and an Outbox line;
- "More Mail Actions" lists "Drafts and Outbox", "Get New Mail" and "Add
  Account";
- the sidebar's "Remind Me" opens the window "Remind Me" with the snoozed
  thread's subject and "Restore Now", which empties it to "No Reminders"
  and lists the thread again.
Screenshots of each state are kept in OUT_DIR.

  list_commands_journey.py PIMO PIMO_CORE_CLI PIMO_INSPECT OUT_DIR
"""
import imaplib
import json
import os
import pathlib
import ssl
import subprocess
import sys
import time

from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import LIMIT_SECONDS, find, read, run_journey, Session, wait_for  # noqa: E402
from language_journey import Person, check, english_desktop  # noqa: E402
from notifications_journey import Peers, cli_reply  # noqa: E402
from screens_journey import window_id  # noqa: E402

MESSAGES = 6
SENDER = "Ann Sender"
ROW_MENU = ["Mark as Unread", "Add Star", "Archive", "Move to Junk", "Delete"]


def subject(n):
    return f"Command note {n}"


def message(user, n, when):
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(when))
    return (f"From: {SENDER} <ann.sender@pimo.test>\r\nTo: {user['email']}\r\nSubject: {subject(n)}\r\n"
            f"Message-ID: <command-{n}@pimo.test>\r\nDate: {date}\r\nMIME-Version: 1.0\r\n"
            f"Content-Type: text/plain; charset=utf-8\r\n\r\nThe body of note {n}.\r\n")


def inbox_subjects(peers, user, environment):
    """The subjects in the server's INBOX, read over IMAP."""
    context = ssl.create_default_context(cafile=environment.get("SSL_CERT_FILE"))
    imap = imaplib.IMAP4_SSL(peers.description["host"], peers.description["imap"]["tls_port"],
                             ssl_context=context, timeout=10)
    imap.login("ann", user["password"])
    try:
        typ, data = imap.select("INBOX", readonly=True)
        check(typ == "OK", f"SELECT INBOX: {data}")
        if int(data[0]) == 0:
            return set()
        typ, data = imap.fetch("1:*", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        found = set()
        for part in data:
            if isinstance(part, tuple):
                line = part[1].decode().strip()
                if line.lower().startswith("subject:"):
                    found.add(line.split(":", 1)[1].strip())
        return found
    finally:
        imap.logout()


def inspect_mailbox(inspect, environment, *args):
    """The JSON lines of one `pimo-inspect mailbox --trace ARGS` run. A run
    past the limit fails with what the driver printed until then: the
    commands it sent, the events it got and the ops it finished."""
    try:
        run = subprocess.run([inspect, "mailbox", "--trace", *args], env=environment, capture_output=True,
                             timeout=LIMIT_SECONDS)
    except subprocess.TimeoutExpired as late:
        printed = (late.stdout or b"").decode(errors="replace")
        errors = (late.stderr or b"").decode(errors="replace")
        raise SystemExit(f"journey: pimo-inspect mailbox {args} did not end within {LIMIT_SECONDS} s; "
                         f"its output:\n{printed[-6000:]}\nits errors:\n{errors[-3000:]}")
    check(run.returncode == 0, f"pimo-inspect mailbox {args}: {run.returncode} {run.stdout.decode()[-3000:]} "
                               f"{run.stderr.decode()[-2000:]}")
    return [json.loads(line) for line in run.stdout.decode().splitlines() if line.startswith("{")]


def refresh_mailbox(cli, root, account_id, environment):
    """The account's folders synced into the store at root by pimo-core-cli's
    mail.refresh."""
    synced = subprocess.run([cli, str(root), "invoke", "mail.refresh",
                             json.dumps({"accountId": account_id, "bootstrap": True, "inboxOnly": False})],
                            env=environment, capture_output=True, timeout=LIMIT_SECONDS)
    check(cli_reply(synced.stdout).get("ok"), "mail.refresh failed")


def snooze_subject(inspect, environment, wanted, seconds=3600):
    """The conversation whose subject is wanted snoozed seconds ahead, with
    pimo-inspect's mailbox mode, in the defaults pimo reads."""
    lines = inspect_mailbox(inspect, environment, "load", "false", "--", "dump", "threads")
    threads = next(line["result"]["threads"] for line in lines if line.get("op") == "dump")
    thread = next((t for t in threads if t["subject"] == wanted), None)
    check(thread, f"no conversation {wanted!r} to snooze among {[t['subject'] for t in threads]}")
    inspect_mailbox(inspect, environment, "load", "false", "--", "snooze",
                    thread["accountId"] + "\x1f" + thread["threadId"], str(seconds))


def journey(pimo, cli, inspect, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.listcommands.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    root = home / "data" / "io.tesmor.pimo"
    account_id, _, user = peers.add_account(cli, root, session.environment)
    first = int(time.time()) - (MESSAGES + 2) * 900
    for n in range(1, MESSAGES + 1):
        when = first + n * 900
        peers.command({"cmd": "imap_append", "user": "ann", "message": message(user, n, when), "flags": ["\\Seen"],
                       "internal_date": when})
    refresh_mailbox(cli, root, account_id, session.environment)

    person = Person(pimo, processes, session, out, "list_commands")
    # The oldest note snoozed an hour ahead, in the defaults pimo reads.
    snooze_subject(inspect, person.environment, subject(1))

    frame = person.start()
    pyatspi = person.pyatspi
    display = dict(os.environ, DISPLAY=session.display)

    def current():
        return person.window("Pimo") or frame

    def conversations():
        return wait_for('the list "Conversations"', lambda: find(current(), lambda n: n.name == "Conversations"
                                                               and n.getRole() == pyatspi.ROLE_LIST))

    def named_rows():
        """(row, name) of the conversation rows, each read once: a row that
        went away while it was read (the list took rows out) is left out."""
        listing = conversations()
        children = read(lambda: [listing.getChildAtIndex(i) for i in range(listing.childCount)], [])
        named = [(child, read(lambda: child.name)) for child in children if child is not None]
        return [(child, name) for child, name in named if name and name.startswith(f"{SENDER}, ")]

    def rows():
        return [row for row, _ in named_rows()]

    def row_subjects():
        """The subjects of the rows (a row being rebuilt may read less)."""
        return [parts[1] for parts in (name.split(", ") for _, name in named_rows()) if len(parts) > 1]

    def click(node, button=1, modifier=None):
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        command = ["xdotool", "mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2)]
        if modifier:
            command += ["keydown", modifier]
        command += ["click", str(button)]
        if modifier:
            command += ["keyup", modifier]
        subprocess.run(command, env=display, check=True)
        time.sleep(0.5)

    def key(name):
        subprocess.run(["xdotool", "key", "--clearmodifiers", name], env=display, check=True)
        time.sleep(0.5)

    def server():
        return inbox_subjects(peers, user, session.environment)

    # A popup (a menu, the status popover) is none of the application's
    # children on the accessibility bus (Qt lists no popups there); a screen
    # reader meets it through the events it sends as it shows, and so does
    # the journey.
    seen = []
    listener = lambda event: seen.append(event.source)  # noqa: E731
    events = ("object:state-changed:showing", "object:state-changed:focused")
    pyatspi.Registry.registerEventListener(listener, *events)
    time.sleep(0.5)  # the program learns of the listener
    tops = (pyatspi.ROLE_POPUP_MENU, pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW, pyatspi.ROLE_APPLICATION)

    def in_popup(name, kind=None):
        """A shown accessible of this name in a popup that announced itself."""
        GLib.MainContext.default().iteration(False)
        for node in list(seen[-200:]):
            try:  # the popup the event came from: up to its menu or its window
                while node is not None and node.getRole() not in tops and node.parent is not None \
                        and node.parent.getRole() not in (pyatspi.ROLE_FRAME, pyatspi.ROLE_APPLICATION):
                    node = node.parent
                found = person.showing(node, name, kind) if node is not None else None
                if found is not None:
                    return found
            except Exception:  # gone while we looked
                pass
        return None

    shown = [subject(n) for n in range(MESSAGES, 1, -1)]  # the snoozed note 1 is hidden
    try:
        wait_for("the five rows", lambda: row_subjects() == shown, limit=120)
    except SystemExit:
        person.shot(current(), "not_loaded")
        raise SystemExit(f"journey: the list shows {row_subjects()}")
    person.shot(current(), "loaded")
    print(f"journey: the list shows {len(shown)} rows; the snoozed note is hidden")

    # The row menu and its Archive, then its undo.
    target = subject(5)
    seen.clear()
    click(next(r for r in rows() if r.name.startswith(f"{SENDER}, {target}, ")), button=3)
    try:
        wait_for("the row menu", lambda: all(in_popup(name, "menu") for name in ROW_MENU), limit=20)
    except SystemExit:
        person.shot(current(), "no_row_menu")
        raise SystemExit(f"journey: the row menu offers {[name for name in ROW_MENU if in_popup(name, 'menu')]}")
    person.shot(current(), "row_menu")
    # The popup holds the keyboard: the fourth entry after the divider.
    key("Down")
    key("Down")
    key("Down")
    key("Return")
    wait_for(f'"{target}" gone from the list', lambda: target not in row_subjects(), limit=60)
    wait_for(f'"{target}" gone from the server\'s INBOX', lambda: target not in server(), limit=60)
    undo = wait_for('"Undo Archive"', lambda: person.showing(current(), "Undo Archive", "button"), limit=30)
    person.shot(current(), "archived")
    print('journey: the row menu\'s "Archive" moved the message out of INBOX; the header offers "Undo Archive"')
    person.press(undo)
    wait_for(f'"{target}" back in the list', lambda: target in row_subjects(), limit=60)
    wait_for(f'"{target}" back in the server\'s INBOX', lambda: target in server(), limit=60)
    print('journey: "Undo Archive" brought it back')

    # Three rows selected: the batch bar, its Archive and its undo.
    wait_for("the five rows again", lambda: row_subjects() == shown, limit=60)
    chosen = shown[:3]
    click(rows()[0])
    click(rows()[2], modifier="shift")
    for name in ("Archive Selected", "Delete Selected", "More Selected Actions"):
        wait_for(f'"{name}"', lambda: person.showing(current(), name, "button"), limit=30)
    person.shot(current(), "batch_bar")
    person.press(person.showing(current(), "Archive Selected", "button"))
    wait_for("the three rows gone", lambda: not set(chosen) & set(row_subjects()), limit=60)
    wait_for("the three gone from INBOX", lambda: not set(chosen) & server(), limit=60)
    undo = wait_for('"Undo Batch Action"', lambda: person.showing(current(), "Undo Batch Action", "button"), limit=30)
    person.shot(current(), "batch_archived")
    person.press(undo)
    wait_for("the three rows back", lambda: set(chosen) <= set(row_subjects()), limit=60)
    wait_for("the three back in INBOX", lambda: set(chosen) <= server(), limit=60)
    print('journey: "Archive Selected" archived three and "Undo Batch Action" restored them')

    # Mail Status.
    click(rows()[0])
    seen.clear()
    person.press(wait_for('"Mail Status"', lambda: person.showing(current(), "Mail Status", "button"), limit=30))
    again = wait_for('the popover\'s "Check Again"', lambda: in_popup("Check Again", "button"), limit=30)
    popover = again.parent
    while popover is not None and popover.name != "Mail Status":
        popover = popover.parent
    check(popover is not None, 'the popover is not named "Mail Status"')
    try:
        wait_for('"Mail Status" in the popover', lambda: person.showing(popover, "Mail Status", "label"), limit=30)
        # The account's row: its label, and its address for assistive technologies.
        wait_for(f'the row of {user["email"]}', lambda: find(popover, lambda n: n.description == user["email"]
                                                              and person.is_showing(n)), limit=30)
    except SystemExit:
        person.shot(current(), "mail_status_missing")
        labels = [(n.name, n.getRoleName()) for n in person.all(popover, lambda n: True)]
        raise SystemExit(f"journey: the popover holds {labels}")
    outbox = wait_for("the Outbox line", lambda: find(popover, lambda n: n.getRole() == pyatspi.ROLE_LABEL and (
        "queued to send" in n.name or n.name == "Outbox status unavailable")), limit=30)
    person.shot(current(), "mail_status")
    print(f'journey: "Mail Status" shows its title, "Check Again", the account and "{outbox.name}"')
    key("Escape")
    wait_for("the popover closed", lambda: not person.is_showing(again), limit=20)

    # More Mail Actions.
    seen.clear()
    person.press(person.showing(current(), "More Mail Actions", "button"))
    for name in ("Drafts and Outbox", "Get New Mail", "Add Account"):
        wait_for(f'"{name}" in the menu', lambda: in_popup(name, "menu"), limit=20)
    person.shot(current(), "more_menu")
    key("Escape")
    print('journey: "More Mail Actions" lists "Drafts and Outbox", "Get New Mail" and "Add Account"')

    # Remind Me.
    person.press(wait_for('the sidebar\'s "Remind Me"', lambda: person.showing(current(), "Remind Me", "button"),
                          limit=30))
    reminders = wait_for('the window "Remind Me"', lambda: person.window("Remind Me"), limit=30)
    wait_for(f'"{subject(1)}" in Remind Me', lambda: person.showing(reminders, subject(1), "label"), limit=60)
    restore = wait_for('"Restore Now"', lambda: person.showing(reminders, "Restore Now", "button"), limit=20)
    person.shot(reminders, "reminders")
    person.press(restore)
    wait_for('"No Reminders"', lambda: person.showing(reminders, "No Reminders"), limit=30)
    person.shot(reminders, "no_reminders")
    wait_for(f'"{subject(1)}" listed again', lambda: subject(1) in row_subjects(), limit=60)
    person.shot(current(), "restored")
    print('journey: Remind Me listed the snoozed thread; "Restore Now" emptied it and listed the thread again')

    pyatspi.Registry.deregisterEventListener(listener, *events)
    person.stop()
    print("list commands journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, inspect, out = argv[1], argv[2], argv[3], pathlib.Path(argv[4])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-list-commands-journey-",
                       lambda home, processes: journey(pimo, cli, inspect, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

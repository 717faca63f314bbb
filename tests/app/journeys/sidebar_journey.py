#!/usr/bin/python3
"""The sidebar journey: a person with a Dovecot account, two unread messages
in its INBOX, one message in its Trash and a pinned search finds every
mailbox in the sidebar of the real `pimo`.

The test peers (Dovecot, SMTP, the keyring on a private session bus), a
custom account added with pimo-core-cli, the messages appended over IMAP and
"mail.savedSearches" written into io.tesmor.pimo.conf, then the real program
under Xvfb, read through AT-SPI:
- the sidebar shows "All Inboxes" with the badge "1" (the newest of the two
  is opened and read at the start), "Unread", "Starred",
  "Remind Me", "Attachments", "Newsletters", "Invoices", the pinned search's
  name, "Add account" and the account's address;
- the account section opens ("Expanded") into Inbox, Sent, Drafts, Archive,
  Junk and Trash, in that order from the top;
- clicking "Sent" makes the list title read "Sent";
- "Empty Trash…" asks "Permanently Empty Trash?", and "Cancel" leaves the
  server's Trash as it was;
- clicking the pinned search runs it: the list title reads "Search".
Screenshots of each state are kept in OUT_DIR.

  sidebar_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import imaplib
import json
import os
import pathlib
import ssl
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import child_names, find, read, run_journey, Session, wait_for  # noqa: E402
from language_journey import DEFAULTS_FILE, Person, check, english_desktop  # noqa: E402
from notifications_journey import Peers  # noqa: E402

PINNED = {"query": "report", "scope": "allAccounts", "name": "Reports", "isPinned": True}
FOLDERS = ["Inbox", "Sent", "Drafts", "Archive", "Junk", "Trash"]


def message(user, subject, n):
    return (f"From: Bob <bob@pimo.test>\r\nTo: {user['email']}\r\nSubject: {subject}\r\n"
            f"Message-ID: <sidebar-{n}@pimo.test>\r\nDate: {20 + n} Dec 2026 12:00:00 +0000\r\n\r\n"
            f"{subject} body\r\n")


def ini_string(text):
    """A QSettings INI value holding text as one string."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def trash_count(peers, user, environment):
    """The number of messages in the server's Trash, read over IMAP."""
    context = ssl.create_default_context(cafile=environment.get("SSL_CERT_FILE"))
    imap = imaplib.IMAP4_SSL(peers.description["host"], peers.description["imap"]["tls_port"],
                             ssl_context=context, timeout=10)
    imap.login("ann", user["password"])
    try:
        typ, data = imap.select('"Trash"', readonly=True)
        check(typ == "OK", f"SELECT Trash: {data}")
        return int(data[0])
    finally:
        imap.logout()


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.sidebar.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    root = home / "data" / "io.tesmor.pimo"
    # The account's header shows the account's name (a new account's is its address's local part).
    _, account_name, user = peers.add_account(cli, root, session.environment)
    for n, subject in enumerate(("Quarterly report", "Lunch on Friday")):
        peers.command({"cmd": "imap_append", "user": "ann", "message": message(user, subject, n)})
    peers.command({"cmd": "imap_append", "user": "ann", "folder": "Trash", "flags": ["\\Seen"],
                   "message": message(user, "Old flyer", 5)})
    check(trash_count(peers, user, session.environment) == 1, "the Trash does not hold its message")

    person = Person(pimo, processes, session, out, "sidebar")
    config = pathlib.Path(person.environment["XDG_CONFIG_HOME"])
    config.mkdir(parents=True, exist_ok=True)
    (config / DEFAULTS_FILE).write_text(
        "[General]\nmail.savedSearches=" + ini_string(json.dumps([PINNED], separators=(",", ":"))) + "\n")
    frame = person.start()
    pyatspi = person.pyatspi

    def current():
        return person.window("Pimo") or frame

    def button(name):
        return person.showing(current(), name, "button")

    # The entries, with the unread count of All Inboxes: the two unread
    # messages less the newest, which the reading pane opens at the start
    # and marks read after its short delay (the badge follows at once, so
    # the "2" before it may show too briefly to be read).
    inboxes = wait_for('"All Inboxes"', lambda: button("All Inboxes"), limit=120)
    try:
        wait_for('the badge "1" of "All Inboxes"', lambda: "1" in child_names(button("All Inboxes")), limit=120)
    except SystemExit:
        person.shot(current(), "no_badge")
        raise
    check(inboxes is not None, 'no "All Inboxes"')
    for name in ("Unread", "Starred", "Remind Me", "Attachments", "Newsletters", "Invoices", "Reports",
                 "Add account", account_name):
        wait_for(f'"{name}" in the sidebar', lambda: button(name), limit=30)
    check(person.showing(current(), "Sidebar Is Not Built Yet") is None, "the stand-in still shows")
    person.shot(current(), "entries")
    print('journey: the sidebar shows its entries, "All Inboxes" with 1 unread once the open thread is read, '
          'the pinned search and the account')

    # The account section opens into its folders in their order.
    header = button(account_name)
    if header.description != "Expanded":
        person.press(header)
    wait_for('the account section "Expanded"',
             lambda: read(lambda: (button(account_name) or header).description) == "Expanded", limit=20)
    def folder_tops():
        rows = [button(name) for name in FOLDERS]
        return [row.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).y for row in rows]
    tops = wait_for("the folder rows", lambda: read(folder_tops), limit=120)
    check(tops == sorted(tops), f"the folders are not in the order {FOLDERS}: {tops}")
    person.shot(current(), "expanded")
    print(f"journey: the account section opens into {', '.join(FOLDERS)}")

    person.press(button("Sent"))
    wait_for('the list title "Sent"', lambda: person.showing(current(), "Sent", "label"), limit=60)
    person.shot(current(), "sent")
    print('journey: clicking "Sent" shows it in the list')

    person.press(wait_for('"Empty Trash…"', lambda: button("Empty Trash…"), limit=30))

    def alert():
        return find(person.app, lambda n: n.name == "Permanently Empty Trash?" and n.getRole() in (
            pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME, pyatspi.ROLE_ALERT) and person.is_showing(n))
    shown = wait_for('the alert "Permanently Empty Trash?"', alert, limit=20)
    check(person.showing(shown, "Permanently Delete", "button") is not None, 'the alert has no "Permanently Delete"')
    person.shot(shown, "empty_trash_alert")
    person.press(person.showing(shown, "Cancel", "button"))
    wait_for("the alert closed", lambda: alert() is None, limit=20)
    time.sleep(2)
    check(trash_count(peers, user, session.environment) == 1, "Cancel changed the server's Trash")
    print('journey: "Empty Trash…" asks first, and "Cancel" leaves the Trash as it was')

    person.press(button("Reports"))
    wait_for('the list title "Search"', lambda: person.showing(current(), "Search", "label"), limit=60)
    person.shot(current(), "pinned_search")
    print('journey: the pinned search runs')

    person.stop()
    print("sidebar journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-sidebar-journey-", lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/python3
"""The list search journey: a person with a Dovecot account of six messages,
three of them about the quarterly report, searches from the thread list of
the real `pimo`.

The test peers (Dovecot, SMTP, the keyring on a private session bus), a
custom account added with pimo-core-cli and six messages in its INBOX, then
the real program under Xvfb, read through AT-SPI:
- Ctrl+Alt+F shows the search field (prompt "Search this mailbox") with the
  keyboard focus;
- typing "quarterly" narrows the list to the three hits and the title reads
  "Search";
- "Search Options" -> "Unread" adds the chip "Unread";
- "Save and Pin Search" writes mail.savedSearches with "isPinned":true into
  io.tesmor.pimo.conf;
- "Manage Saved Searches" -> the entry -> "Rename…" opens "Rename Saved
  Search";
- a word no message holds shows "No matches";
- "Close Search" brings the whole list back.
Screenshots of each state are kept in OUT_DIR.

  list_search_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import json
import os
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import find, run_journey, Session, wait_for  # noqa: E402
from language_journey import DEFAULTS_FILE, Person, check, english_desktop, stored_defaults  # noqa: E402
from notifications_journey import Peers  # noqa: E402
from screens_journey import window_id  # noqa: E402

SENDER = "Ann Sender"
SUBJECTS = ["Quarterly report draft", "Lunch plans", "Quarterly report review", "Parking passes",
            "Quarterly report final", "Team photos"]


def message(user, n, when):
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(when))
    return (f"From: {SENDER} <ann.sender@pimo.test>\r\nTo: {user['email']}\r\nSubject: {SUBJECTS[n]}\r\n"
            f"Message-ID: <search-{n}@pimo.test>\r\nDate: {date}\r\nMIME-Version: 1.0\r\n"
            f"Content-Type: text/plain; charset=utf-8\r\n\r\nNotes number {n}.\r\n")


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.listsearch.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    root = home / "data" / "io.tesmor.pimo"
    _, _, user = peers.add_account(cli, root, session.environment)
    first = int(time.time()) - (len(SUBJECTS) + 2) * 900
    for n in range(len(SUBJECTS)):
        when = first + n * 900
        peers.command({"cmd": "imap_append", "user": "ann", "message": message(user, n, when),
                       "flags": ["\\Seen"] if n % 2 else [], "internal_date": when})

    person = Person(pimo, processes, session, out, "list_search")
    frame = person.start()
    pyatspi = person.pyatspi
    display = dict(os.environ, DISPLAY=session.display)

    def current():
        return person.window("Pimo") or frame

    def keys(*names, focus=True):
        if focus:
            main = wait_for("the main window's id", lambda: window_id(session.display, "Pimo"))
            subprocess.run(["xdotool", "windowfocus", str(main)], env=display, check=True)
            time.sleep(0.3)
        for name in names:
            subprocess.run(["xdotool", "key", "--clearmodifiers", name], env=display, check=True)
            time.sleep(0.2)

    def type_text(text):
        subprocess.run(["xdotool", "type", "--delay", "60", text], env=display, check=True)

    def click(node):
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2),
                        "click", "1"], env=display, check=True)
        time.sleep(0.6)

    def rows(name):
        """The sender rows of the list with that accessible name."""
        listing = find(current(), lambda n: n.name == name and n.getRole() == pyatspi.ROLE_LIST
                       and person.is_showing(n))
        if listing is None:
            return []
        found = []
        for i in range(listing.childCount):
            child = listing.getChildAtIndex(i)
            if child is not None and child.name.startswith(f"{SENDER}, "):
                found.append(child.name)
        return found

    def options():
        click(wait_for('"Search Options"', lambda: person.showing(current(), "Search Options")))

    wait_for("the six conversations", lambda: len(rows("Conversations")) == len(SUBJECTS), limit=120)
    person.shot(current(), "loaded")

    # Ctrl+Alt+F: the field shows and has the keyboard.
    keys("ctrl+alt+f")
    field = wait_for("the search field", lambda: find(current(), lambda n: n.name in (
        "Search this mailbox", "Search all accounts") and n.getRole() == pyatspi.ROLE_TEXT and person.is_showing(n)),
        limit=30)
    wait_for("the search field's focus", lambda: field.getState().contains(pyatspi.STATE_FOCUSED), limit=10)
    print(f'journey: Ctrl+Alt+F shows the field "{field.name}" with the focus')

    type_text("quarterly")
    try:
        hits = wait_for("the three hits", lambda: (lambda r: r if len(r) == 3 else None)(rows("Search")), limit=60)
    except SystemExit:
        person.shot(current(), "not_searched")
        raise
    check(all("Quarterly report" in hit for hit in hits), f"the hits are {hits}")
    check(person.showing(current(), "Search", "label") is not None, 'the title does not read "Search"')
    person.shot(current(), "hits")
    print('journey: typing "quarterly" lists its three hits under the title "Search"')

    # The menus run while open, so they are driven by keyboard, as the
    # thread list journey does: Down from the top, Up from the end.
    options()
    person.shot(current(), "options_menu")
    keys(*(["Down"] * 7), "Return", focus=False)  # the seventh filter: Unread
    wait_for('the chip "Unread"', lambda: find(current(), lambda n: n.name == "Unread" and n.getRole() in (
        pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON) and person.is_showing(n)), limit=30)
    person.shot(current(), "unread_chip")
    print('journey: "Search Options" -> "Unread" adds the chip "Unread"')

    options()
    keys("Up", "Return", focus=False)  # the last entry while nothing is saved: Save and Pin Search
    conf = pathlib.Path(person.environment["XDG_CONFIG_HOME"]) / DEFAULTS_FILE

    def saved():
        text = stored_defaults(conf).get("mail.savedSearches")
        return json.loads(text) if isinstance(text, str) and text.startswith("[") else None
    stored = wait_for("the saved search in the defaults", saved, limit=20)
    check(stored and stored[0].get("isPinned") is True and stored[0]["query"] == "quarterly is:unread",
          f"mail.savedSearches holds {stored}")
    check('"isPinned":true' in json.dumps(stored, separators=(",", ":")), "no pinned entry is stored")
    print(f'journey: "Save and Pin Search" stores {stored}')

    options()
    person.shot(current(), "options_menu_saved")
    # The last entry is now "Manage Saved Searches"; its first entry is the
    # saved search, whose first entry is "Rename…".
    keys("Up", "Right", focus=False)
    time.sleep(0.5)
    keys("Right", focus=False)
    time.sleep(0.5)
    person.shot(current(), "manage_menu")
    keys("Return", focus=False)

    def alert():
        return person.window("Rename Saved Search") or find(person.app, lambda n: n.name == "Rename Saved Search"
                                                             and n.getRole() in (pyatspi.ROLE_DIALOG,
                                                                                 pyatspi.ROLE_FRAME)
                                                             and person.is_showing(n))
    shown = wait_for('the alert "Rename Saved Search"', alert, limit=20)
    person.shot(shown, "rename_alert")
    keys("Escape", focus=False)
    wait_for("the alert closed", lambda: alert() is None, limit=20)
    print('journey: "Manage Saved Searches" -> the entry -> "Rename…" opens "Rename Saved Search"')

    click(field)
    keys("ctrl+a", focus=False)
    type_text("zebracornflakes")
    try:
        wait_for('"No matches"', lambda: person.showing(current(), "No matches"), limit=60)
    except SystemExit:
        person.shot(current(), "no_no_matches")
        raise
    person.shot(current(), "no_matches")
    print('journey: a word no message holds shows "No matches"')

    click(wait_for('"Close Search"', lambda: person.showing(current(), "Close Search")))
    wait_for("the whole list again", lambda: len(rows("Conversations")) == len(SUBJECTS), limit=60)
    check(person.showing(current(), "Search this mailbox") is None
          and person.showing(current(), "Search all accounts") is None, "the search field still shows")
    person.shot(current(), "closed")
    print('journey: "Close Search" brings the whole list back')

    person.stop()
    print("list search journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-list-search-journey-", lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

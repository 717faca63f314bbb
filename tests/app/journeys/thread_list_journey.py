#!/usr/bin/python3
"""The thread list journey: a person with a Dovecot account of 25 messages,
5 of them unread, works in the real `pimo`'s list of conversations.

The test peers (Dovecot, SMTP, the keyring on a private session bus), a
custom account added with pimo-core-cli and 25 messages in its INBOX, then
the real program under Xvfb, read through AT-SPI:
- the list shows its first 20 rows named "<sender>, <subject>, <preview>"
  newest first, and no "Mail Workspace Is Not Built Yet"; the title reads
  "All Inboxes" and the count "25 conversations";
- "Filter Messages" -> "Unread" leaves the 5 unread rows, and the menu then
  ends with "Clear Filter", which brings every row back;
- a click on a row and End load the other 5 from the store (were they still
  on the server, the footer's "Continue Importing Older Mail" imports them:
  paging from the rows covers stored mail only); at the end the footer row
  reads "Recent mail is ready" until the server is asked through "Continue
  Importing Older Mail", and then "No more messages are currently available
  from this mail server." with "Recheck Older Mail".
The footer's row reads its headline (name) and buttons (description); the
footer itself is the column's group right after the list, named by its
headline, and its buttons are pressed through their accessible action, as
an assistive technology does.
Screenshots of each state are kept in OUT_DIR.

  thread_list_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import os
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import Session, find, read, run_journey, wait_for  # noqa: E402
from language_journey import Person, check, english_desktop  # noqa: E402
from notifications_journey import Peers  # noqa: E402
from screens_journey import window_id  # noqa: E402

MESSAGES = 25
# All among the first page; not the newest, which opens (and so is read) at
# start.
UNREAD = {24, 22, 19, 16, 13}
SENDER = "Ann Sender"


def subject(n):
    return f"List note {n:02d}"


def message(user, n, when):
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(when))
    return (f"From: {SENDER} <ann.sender@pimo.test>\r\nTo: {user['email']}\r\nSubject: {subject(n)}\r\n"
            f"Message-ID: <list-{n}@pimo.test>\r\nDate: {date}\r\nMIME-Version: 1.0\r\n"
            f"Content-Type: text/plain; charset=utf-8\r\n\r\nThe body of note {n}.\r\n")


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.threadlist.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    root = home / "data" / "io.tesmor.pimo"
    _, _, user = peers.add_account(cli, root, session.environment)
    # A quarter of an hour apart, the newest a few minutes ago.
    first = int(time.time()) - (MESSAGES + 2) * 900
    for n in range(1, MESSAGES + 1):
        when = first + n * 900
        peers.command({"cmd": "imap_append", "user": "ann", "message": message(user, n, when),
                       "flags": [] if n in UNREAD else ["\\Seen"], "internal_date": when})

    person = Person(pimo, processes, session, out, "thread_list")
    frame = person.start()
    pyatspi = person.pyatspi
    display = dict(os.environ, DISPLAY=session.display)

    def current():
        return person.window("Pimo") or frame

    def conversations():
        return wait_for('the list "Conversations"', lambda: find(current(), lambda n: n.name == "Conversations"
                                                               and n.getRole() == pyatspi.ROLE_LIST))

    def rows():
        """The names of the list's conversation rows, in order."""
        listing = conversations()
        names = []
        for i in range(listing.childCount):
            child = listing.getChildAtIndex(i)
            if child is not None and child.name.startswith(f"{SENDER}, "):
                names.append(child.name)
        return names

    def click(node):
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2),
                        "click", "1"], env=display, check=True)

    def keys(*names, focus=True):
        if focus:
            main = wait_for("the main window's id", lambda: window_id(session.display, "Pimo"))
            subprocess.run(["xdotool", "windowfocus", str(main)], env=display, check=True)
            time.sleep(0.3)
        for name in names:
            subprocess.run(["xdotool", "key", "--clearmodifiers", name], env=display, check=True)
            time.sleep(0.2)

    def filter_button():
        return wait_for('"Filter Messages"', lambda: person.showing(current(), "Filter Messages", "button"))

    def choose(*menu_keys):
        """Opens "Filter Messages" with the mouse (the menu runs while the
        button is held, so it is not pressed through AT-SPI) and picks an
        entry by keyboard."""
        click(filter_button())
        time.sleep(1.0)
        person.shot(current(), "filter_menu_open")
        keys(*menu_keys, focus=False)  # the open menu has the keyboard

    def count():
        return find(current(), lambda n: n.name.endswith(" conversations") and n.getRole() == pyatspi.ROLE_LABEL)

    try:
        wait_for('"25 conversations"', lambda: person.showing(current(), "25 conversations"), limit=120)
    except SystemExit:
        person.shot(current(), "not_loaded")
        shown = count()
        raise SystemExit(f'journey: the list never read "25 conversations" ({shown.name if shown else "no count"})')
    check(person.showing(current(), "Mail Workspace Is Not Built Yet") is None, "the stand-in still shows")
    check(person.showing(current(), "All Inboxes") is not None, 'no title "All Inboxes"')
    # The first page: 20 rows, newest first.
    names = wait_for("20 rows", lambda: (lambda r: r if len(r) == 20 else None)(rows()), limit=60)
    for index, name in enumerate(names):
        n = MESSAGES - index
        check(name.startswith(f"{SENDER}, {subject(n)}, "), f"row {index} is {name!r}, not note {n}")
    person.shot(current(), "loaded")
    print("journey: 20 rows newest first, named sender, subject and preview, under All Inboxes, 25 conversations")

    choose("Down", "Return")  # the first entry: Unread
    try:
        unread = wait_for("the 5 unread rows", lambda: (lambda r: r if len(r) == len(UNREAD) else None)(rows()),
                          limit=30)
    except SystemExit:
        person.shot(current(), "not_filtered")
        raise SystemExit(f"journey: Unread left {len(rows())} rows; the filter reads "
                         f"{filter_button().description!r}")
    check([name.split(", ")[1] for name in unread] == [subject(n) for n in sorted(UNREAD, reverse=True)],
          f"the unread rows are {unread}")
    check(filter_button().description == "Unread", f'the filter reads {filter_button().description!r}')
    person.shot(current(), "unread")
    print('journey: "Filter Messages" -> "Unread" leaves the 5 unread rows')

    click(filter_button())
    time.sleep(1.0)
    person.shot(current(), "filter_menu")  # the five entries, a divider and "Clear Filter"
    keys("Up", "Return", focus=False)  # the last entry: Clear Filter
    wait_for("every row again", lambda: len(rows()) == 20, limit=30)
    check(filter_button().description == "All", f'the filter reads {filter_button().description!r}')
    print('journey: the menu ends with "Clear Filter", which brings every row back')

    def footer():
        """The list's last row when it is the older-mail footer: it reads
        its headline, its description its buttons."""
        listing = conversations()
        last = listing.getChildAtIndex(listing.childCount - 1) if listing.childCount else None
        return last if last is not None and not last.name.startswith(f"{SENDER}, ") else None

    def footer_name():
        """The footer's headline, read once; None while there is no footer
        or the list replaced it as it was read."""
        return read(lambda: footer().name)

    def footer_description():
        return read(lambda: footer().description) or ""

    def footer_button(name):
        """The footer's button of this name: a button of the footer group,
        which is named as the footer's row."""
        def found():
            button = person.showing(current(), name, "button")
            group = button.parent if button is not None else None
            row = footer()
            return button if group is not None and row is not None and group.name == row.name else None
        return wait_for(f'"{name}" in the footer', found, limit=30)

    def press_footer_button(name):
        person.press(footer_button(name))

    listing = conversations()
    click(listing.getChildAtIndex(0))
    keys("End")
    ready, more = "Recent mail is ready", "Continue Importing Older Mail"
    done = "No more messages are currently available from this mail server."
    # The rest is stored: the last row pages it in. Were it still on the
    # server, the footer would offer its import instead.
    wait_for("the rest of the list", lambda: len(rows()) == MESSAGES or footer_name() == ready,
             limit=60)
    if len(rows()) != MESSAGES:
        person.shot(current(), "end")
        press_footer_button(more)
        print(f'journey: the footer offered "{more}"')
    def every_row():
        names = wait_for("25 rows", lambda: (lambda r: r if len(r) == MESSAGES else None)(rows()), limit=120)
        for index, name in enumerate(names):
            n = MESSAGES - index
            check(name.startswith(f"{SENDER}, {subject(n)}, "), f"row {index} is {name!r}, not note {n}")

    every_row()
    # Whether the server holds older mail is known once it is asked: the
    # footer offers that first, and the answer is "nothing more". A core
    # event of the background receive (a sync's state, changed threads)
    # reloads the list's first page 300 ms later; landing while the server
    # is asked, it lists 20 rows again and drops the page under way, so the
    # footer offers the stored rest once more: then End pages it in again
    # and the footer is asked again, as a person would.
    for attempt in range(3):
        keys("End")
        wait_for("the footer", lambda: footer_name() in (ready, done), limit=60)
        if footer_name() == done:
            break
        check(more in footer_description(), f"the footer offers {footer_description()!r}")
        person.shot(current(), "end_stored")
        press_footer_button(more)
        print(f'journey: every stored row is shown; the footer offered "{more}"')
        try:
            wait_for(f'"{done}" or a reload', lambda: footer_name() == done or len(rows()) < MESSAGES,
                     limit=60)
        except SystemExit:
            person.shot(current(), "not_complete")
            raise SystemExit(f"journey: the footer reads {footer_name()!r}")
        if len(rows()) == MESSAGES:
            break
        person.shot(current(), f"reloaded_{attempt}")
        print(f"journey: a background reload listed the first {len(rows())} rows again; paging to the end again")
        keys("End")
        every_row()
    try:
        wait_for(f'"{done}"', lambda: footer_name() == done, limit=10)
    except SystemExit:
        person.shot(current(), "not_complete")
        raise SystemExit(f"journey: the footer reads {footer_name()!r}")
    check("Recheck Older Mail" in footer_description(), f"the footer offers {footer_description()!r}")
    footer_button("Recheck Older Mail")
    check(len(rows()) == MESSAGES, f"{len(rows())} rows after the server was asked")
    keys("End")
    person.shot(current(), "complete")
    print("journey: End loads the rest, and the footer says nothing more is available, with Recheck Older Mail")

    person.stop()
    print("thread list journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-thread-list-journey-", lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/python3
"""The Drafts & Outbox journey: the window a person opens from the main
window with Ctrl+Alt+O ("Drafts and Outbox" of the thread list's More Mail
Actions menu), over a Dovecot account at the test peers, read through
AT-SPI:
- on the fresh account, the window shows "Drafts" with "No Drafts" and
  "Start writing and Pimo will save it here.";
- a message sent from a composer (a mailto link to the account's own
  address, "Send", its undo time let run out) while the SMTP peer refuses
  its DATA once with 554: after Ctrl+Alt+O and Ctrl+2 the window is
  "Outbox" with one card, "Failed", the error the outbox keeps for it and
  "Attempts: 1"; "Retry" makes the card "Sent" and the SMTP peer holds
  exactly one copy of it;
- a draft written in a composer and closed with Escape: the window shows
  its subject and "On This Computer" or "Synced".
Screenshots of the window are kept in OUT_DIR.

  drafts_outbox_journey.py PIMO PIMO_CORE_CLI OUT_DIR

Until the main window has the Ctrl+Alt+O shortcut of the More Mail
Actions menu, the journey reports itself skipped (status 77).
"""
import os
import pathlib
import sqlite3
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from composer_journey import ComposerWindow, LinkPerson, press_button  # noqa: E402
from composer_send_journey import captured, open_composer  # noqa: E402
from launch_journey import Session, find, run_journey, wait_for  # noqa: E402
from language_journey import check, english_desktop  # noqa: E402
from notifications_journey import Peers  # noqa: E402
from screens_journey import window_id  # noqa: E402

# The main window opens the Drafts & Outbox window through the More Mail
# Actions menu's "Drafts and Outbox" (Ctrl+Alt+O).

TITLES = ("Drafts", "Outbox", "Drafts & Outbox")
REFUSAL = "5.7.1 Refused by the journey"
RETRIED = "OW1 journey retried"
DRAFT = "OW1 journey draft"


class DraftsOutbox:
    """The person's Drafts & Outbox window, opened from the main window."""

    def __init__(self, person):
        self.person = person
        self.display = dict(os.environ, DISPLAY=person.session.display)

    def frame(self):
        for title in TITLES:
            window = self.person.window(title)
            if window is not None:
                return window
        return None

    def open(self):
        """Ctrl+Alt+O in the main window; the window, brought to the front
        (a new request rebuilds it on Drafts and reloads its lists)."""
        main = wait_for("the main window's id", lambda: window_id(self.person.session.display, "Pimo"))
        subprocess.run(["xdotool", "windowfocus", "--sync", str(main)], env=self.display, check=True)
        time.sleep(0.3)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+alt+o"], env=self.display, check=True)
        frame = wait_for('the window "Drafts"', lambda: (lambda f: f if f is not None and f.name == "Drafts"
                                                         else None)(self.frame()), limit=30)
        wait_for("the lists loaded", lambda: self.person.showing(frame, "Loading Local Mailbox…") is None, limit=60)
        return frame

    def keys(self, *keys):
        title = self.frame().name
        window = wait_for(f'the window id of "{title}"', lambda: window_id(self.person.session.display, title))
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], env=self.display, check=True)
        time.sleep(0.3)
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], env=self.display, check=True)

    def press(self, name):
        press_button(self.person, self.frame, name)


def last_error(root, subject):
    """The error the outbox keeps for the item with that subject, read as
    another program would."""
    databases = list(root.rglob("mail_cache.db"))
    check(databases, f"no mail_cache.db under {root}")
    connection = sqlite3.connect(f"file:{databases[0]}?mode=ro", uri=True, timeout=10)
    try:
        rows = list(connection.execute("SELECT last_error FROM send_queue WHERE subject = ?", (subject,)))
    finally:
        connection.close()
    check(len(rows) == 1 and rows[0][0], f"the outbox keeps {rows} for {subject}")
    return rows[0][0]


def empty_drafts(person, window):
    frame = window.open()
    person.expect(frame, [(None, "No Drafts"), (None, "Start writing and Pimo will save it here.")], "Drafts")
    drafts = person.showing(frame, "Drafts", "button")
    check(drafts is not None and drafts.description == "Selected", 'the "Drafts" section is not the selected one')
    person.shot(frame, "no_drafts")
    print('journey: the fresh account shows "No Drafts" and its explanation')


def failed_then_retried(person, window, peers, root, address):
    peers.command({"cmd": "smtp_refuse", "step": "DATA", "code": 554, "text": REFUSAL, "times": 1})
    composer = open_composer(person, address, RETRIED, "Refused once, then sent again.")
    composer.press("Send")
    # The undo time runs out, the delivery is refused and the window closes.
    wait_for("the composer window to close", composer.gone, limit=60)

    frame = window.open()
    window.keys("ctrl+2")
    frame = wait_for('the window "Outbox"', lambda: (lambda f: f if f is not None and f.name == "Outbox" else None)(
        window.frame()), limit=15)
    outbox = person.showing(frame, "Outbox", "button")
    check(outbox is not None and outbox.description == "Selected", 'the "Outbox" section is not the selected one')
    # The refusal is recorded once the delivery ran: Reload until it shows.
    deadline = time.monotonic() + 90
    while person.showing(frame, "Failed", "label") is None:
        check(time.monotonic() < deadline, 'no "Failed" card in 90 s')
        window.press("Reload")
        time.sleep(2)
    card = person.showing(frame, RETRIED)
    check(card is not None, f'no card "{RETRIED}"')
    check(person.showing(card, "Failed", "label") is not None, 'the card is not "Failed"')
    check(person.showing(card, "Attempts: 1", "label") is not None, 'the card does not show "Attempts: 1"')
    person.shot(frame, "outbox_failed")
    kept = last_error(root, RETRIED)
    error = find(card, lambda n: n.name == kept and person.is_showing(n))
    check(error is not None, f'the card does not show the error "{kept}": it reads '
          f'{[(n.getRoleName(), n.name) for n in person.all(card, lambda n: True)]}')
    shown = person.all(frame, lambda n: (n.name or "").startswith("Attempts: "))
    check(len(shown) == 1, f"the Outbox shows {len(shown)} cards, not 1")
    print(f'journey: Ctrl+2 shows "Outbox" with one card: "Failed", "{error.name}", "Attempts: 1"')

    window.press("Retry")
    deadline = time.monotonic() + 90
    while person.showing(window.frame(), "Sent", "label") is None:
        check(time.monotonic() < deadline, 'the card did not turn "Sent" in 90 s')
        time.sleep(3)
        if person.showing(window.frame(), "Sent", "label") is None and person.showing(window.frame(), "Reload",
                                                                                       "button"):
            window.press("Reload")
    frame = window.frame()
    check(person.showing(frame, "Failed", "label") is None, 'a card still shows "Failed"')
    person.shot(frame, "outbox_sent")
    time.sleep(3)
    copies = captured(peers, RETRIED)
    check(len(copies) == 1, f"the SMTP peer holds {len(copies)} copies of the retried message")
    print('journey: "Retry" made the card "Sent"; the SMTP peer holds one copy')


def kept_draft(person, window, address):
    link = f"mailto:{address}?subject={urllib.parse.quote(DRAFT)}"
    composer = ComposerWindow(person, link)
    composer.type_body("Still being written.")
    time.sleep(1)
    composer.keys("Escape")
    wait_for("the draft's composer window to close", composer.gone, limit=30)

    frame = window.open()
    card = wait_for(f'the draft "{DRAFT}"', lambda: person.showing(frame, DRAFT, "button"), limit=30)

    def badges():
        return [name for name in ("On This Computer", "Synced", "Syncing Draft")
                if (card.description or "").endswith(", " + name)]
    # The card's description follows its name on the view's next turn.
    try:
        wait_for("the draft card's state", badges, limit=10)
    except SystemExit:
        pass
    check(badges(), f'the draft card reads "{card.description}"')
    badge = wait_for('"On This Computer" or "Synced"', lambda: next(
        (name for name in ("On This Computer", "Synced") if person.showing(frame, name, "label")), None), limit=60)
    person.shot(frame, "draft_kept")
    print(f'journey: the draft written in a composer shows "{DRAFT}" and "{badge}"')


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.drafts-outbox.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    root = home / "data" / "io.tesmor.pimo"
    _, _, user = peers.add_account(cli, root, session.environment)

    person = LinkPerson(pimo, processes, session, out, "drafts_outbox")
    frame = person.start()
    wait_for('"Hide Sidebar"', lambda: person.showing(frame, "Hide Sidebar", "button"), limit=90)
    window = DraftsOutbox(person)
    empty_drafts(person, window)
    failed_then_retried(person, window, peers, root, user["email"])
    kept_draft(person, window, user["email"])
    person.stop()
    print("drafts and outbox journey: 3 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-drafts-outbox-journey-",
                       lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

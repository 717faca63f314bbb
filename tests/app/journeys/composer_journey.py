#!/usr/bin/python3
"""The composer journey: mailto links from other programs open a composer
window, whether Pimo was running or is started by the link.

The test peers (Dovecot, SMTP, the keyring on a private session bus), a
custom account added with pimo-core-cli, then the real `pimo` under Xvfb,
read through AT-SPI:
- while Pimo runs, a second start with
  "mailto:ann@pimo.test?subject=From%20a%20link" ends with 0 and a frame
  "New Message" opens, never showing "Message Unavailable";
- after a quit, a first start `pimo "mailto:bob@pimo.test"` opens one too
  once the mailbox is ready.
Then the composer window itself, on the same root:
- "mailto:ann@pimo.test?subject=Hello%20CP2" opens "New Message" with To
  "ann@pimo.test", Subject "Hello CP2", "Choose Sending Identity" and
  "Drop files here to attach";
- "Typed by a person" typed into "Message Body" and Escape at once: the
  window closes only once the draft holds that text in the database;
- a second composer typed into and left for 6 s, then pimo killed with
  SIGKILL: its text is in the database after the restart;
- a third typed into and Ctrl+Q at once: pimo ends with 0, the text stored;
- "Discard", then "Discard Draft": a fourth closes and its draft is gone.
Screenshots of the composer windows are kept in OUT_DIR.

  composer_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import os
import pathlib
import signal
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import LIMIT_SECONDS, Session, ending, find, run_journey, wait_for  # noqa: E402
from language_journey import Person, check, english_desktop  # noqa: E402
from notifications_journey import Peers  # noqa: E402
from screens_journey import window_id  # noqa: E402

UNAVAILABLE = "Message Unavailable"


class LinkPerson(Person):
    """A Person whose start may carry the program's arguments."""

    def launch(self, args=()):
        """Starts the program and returns at once, its window not yet
        waited for."""
        self.starts += 1
        self.log = self.out / f"{self.prefix}_pimo_{self.starts}.log"
        with open(self.log, "w") as log:
            self.program = self.processes.start([self.pimo, *args], env=self.environment, stdout=log,
                                                stderr=subprocess.STDOUT)
        return self.program

    def start(self, args=()):
        self.launch(args)
        self.app = wait_for('an application "pimo"', self.application)
        self.frame = wait_for('a frame "Pimo"', lambda: self.window("Pimo"))
        return self.frame


def composer_window(person, what):
    window = wait_for(f'a frame "New Message" ({what})', lambda: person.window("New Message"), limit=90)
    check(person.showing(window, UNAVAILABLE) is None, f'the composer window of {what} shows "{UNAVAILABLE}"')
    return window


def stored_drafts(root):
    """subject: body text of every draft in the root's database, read as
    another program would."""
    databases = list(root.rglob("mail_cache.db"))
    check(databases, f"no mail_cache.db under {root}")
    connection = sqlite3.connect(f"file:{databases[0]}?mode=ro", uri=True, timeout=10)
    try:
        return {subject: body for subject, body in connection.execute("SELECT subject, body_text FROM composer_drafts")}
    finally:
        connection.close()


def press_button(person, where, name):
    """Presses the button under where() through its accessible action,
    finding it again when the accessible it found went stale."""
    for attempt in range(5):
        button = wait_for(f'the button "{name}"', lambda: person.showing(where(), name, "button"))
        try:
            person.press(button)
            return
        except Exception as error:  # a stale accessible: look again
            print(f"journey: pressing \"{name}\" failed ({error}); again")
            time.sleep(0.5)
    raise SystemExit(f'journey: the button "{name}" could not be pressed')


class ComposerWindow:
    """One composer window of a person, opened by a mailto link handed to a
    second start, and the keys typed into it through the X server."""

    def __init__(self, person, link, title="New Message"):
        self.person, self.title = person, title
        second = subprocess.run([person.pimo, link], env=person.session.app_environment, capture_output=True,
                                timeout=LIMIT_SECONDS)
        check(second.returncode == 0, f"the second pimo for {link} ended with {ending(second.returncode)}")
        self.frame = composer_window(person, link)
        self.display = dict(os.environ, DISPLAY=person.session.display)

    def field(self, name):
        roles = self.person.pyatspi
        return wait_for(f'the field "{name}"', lambda: find(self.frame, lambda n: n.name == name and n.getRole() in (
            roles.ROLE_TEXT, roles.ROLE_ENTRY) and self.person.is_showing(n)))

    def text(self, name):
        return self.field(name).queryText().getText(0, -1)

    def keys(self, *keys, text=None):
        """Focuses the window and sends the keys (or types text) at once."""
        window = wait_for(f'the window id of "{self.title}"', lambda: window_id(self.person.session.display, self.title))
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], env=self.display, check=True)
        if text is not None:
            subprocess.run(["xdotool", "type", "--delay", "20", text], env=self.display, check=True)
        if keys:
            subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], env=self.display, check=True)

    def type_body(self, text):
        body = self.field("Message Body")
        body.queryComponent().grabFocus()
        time.sleep(0.3)
        self.keys(text=text)

    def press(self, name, where=None):
        press_button(self.person, lambda: where or self.frame, name)

    def click_bottom_left(self):
        """Clicks the first button of the bottom bar (Discard): 28 px in from
        the window's left and bottom edges."""
        box = self.frame.queryComponent().getExtents(self.person.pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", "--sync", str(box.x + 28), str(box.y + box.height - 28), "click", "1"],
                       env=self.display, check=True)

    def gone(self):
        return self.person.window(self.title) is None


def composer_journey(person, root):
    """The composer window's own steps; pimo runs when it starts and ends."""
    first = ComposerWindow(person, "mailto:ann@pimo.test?subject=Hello%20CP2")
    check(first.text("To") == "ann@pimo.test", f'To reads "{first.text("To")}"')
    check(first.text("Subject") == "Hello CP2", f'Subject reads "{first.text("Subject")}"')
    person.expect(first.frame, [(None, "Choose Sending Identity"), (None, "Drop files here to attach")], "the composer")
    person.shot(first.frame, "window")
    first.type_body("Typed by a person")
    first.keys("Escape")
    wait_for("the first composer window to close", first.gone, limit=30)
    stored = stored_drafts(root)
    check(stored.get("Hello CP2") == "Typed by a person", f"after Escape the drafts hold {stored}")
    print("journey: the mailto composer opened with its fields; Escape closed it after its draft was stored")

    second = ComposerWindow(person, "mailto:bob@pimo.test?subject=Left%20alone")
    second.type_body("Left for six seconds")
    time.sleep(6)
    person.shot(second.frame, "left_alone")
    person.program.send_signal(signal.SIGKILL)
    person.program.wait(timeout=30)
    person.start()
    stored = stored_drafts(root)
    check(stored.get("Left alone") == "Left for six seconds", f"after SIGKILL the drafts hold {stored}")
    print("journey: a composer left for 6 s kept its text through SIGKILL")

    third = ComposerWindow(person, "mailto:cy@pimo.test?subject=Quit%20at%20once")
    third.type_body("Quit right after typing")
    third.keys("ctrl+q")
    try:
        code = person.program.wait(timeout=60)
    except subprocess.TimeoutExpired:
        raise SystemExit("journey: Ctrl+Q in a composer did not end pimo within 60 s")
    check(code == 0, f"pimo ended with {code} after Ctrl+Q")
    stored = stored_drafts(root)
    check(stored.get("Quit at once") == "Quit right after typing", f"after Ctrl+Q the drafts hold {stored}")
    print("journey: Ctrl+Q right after typing ended pimo with 0 and stored the text")

    person.start()
    fourth = ComposerWindow(person, "mailto:dee@pimo.test?subject=Throw%20away")
    fourth.type_body("Not wanted")
    wait_for("the fourth draft in the database", lambda: stored_drafts(root).get("Throw away") == "Not wanted",
             limit=30)
    fourth.click_bottom_left()  # the Discard button, as a mouse does
    wait_for('"Discard Draft"', lambda: person.showing(person.app, "Discard Draft", "button"))
    person.shot(fourth.frame, "discard")
    fourth.press("Discard Draft", person.app)
    wait_for("the fourth composer window to close", fourth.gone, limit=30)
    wait_for("the fourth draft to leave the database", lambda: "Throw away" not in stored_drafts(root), limit=30)
    print("journey: Discard Draft closed the window and removed its draft")


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.composer.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    root = home / "data" / "io.tesmor.pimo"
    peers.add_account(cli, root, session.environment)

    person = LinkPerson(pimo, processes, session, out, "composer")
    person.start()
    second = subprocess.run([pimo, "mailto:ann@pimo.test?subject=From%20a%20link"], env=session.app_environment,
                            capture_output=True, timeout=LIMIT_SECONDS)
    check(second.returncode == 0, f"the second pimo ended with {ending(second.returncode)}: "
          f"{second.stdout.decode(errors='replace')}{second.stderr.decode(errors='replace')}")
    window = composer_window(person, "a second start")
    person.shot(window, "second_start")
    print("journey: a second start with a mailto link ended with 0 and opened a composer window")
    person.stop()

    person.start(["mailto:bob@pimo.test"])
    window = composer_window(person, "a first start")
    person.shot(window, "first_start")
    print("journey: a first start with a mailto link opened a composer window")
    person.stop()

    person.start()
    composer_journey(person, root)
    person.stop()
    print("composer journey: 6 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-composer-journey-", lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

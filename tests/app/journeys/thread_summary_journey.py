#!/usr/bin/python3
"""The thread summary journey: a person with a Dovecot account asks for a
summary of a conversation in the real `pimo`, on a computer where the local
model is not installed and the build configures no model release.

The test peers, a custom account added with pimo-core-cli, then the real
program under Xvfb, read through AT-SPI:
- a two-message thread "Budget review" arrives while the program is closed;
- after opening it, the toolbar's "Summarize" (it reads "Summarize on This
  Computer") shows, in the thread, the card "Quick Summary" with "Not
  available in this version of Pimo", "Unavailable" and one statement of
  what is so and what still works, with no set-up or retry button and no
  Settings window; "More Message Actions" then "Summarize on This
  Computer" shows the same;
- the same again with the program in the dark appearance.
Screenshots of the card in light and dark are kept in OUT_DIR.

  thread_summary_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import os
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import Session, find, run_journey, wait_for  # noqa: E402
from language_journey import SETTINGS_TITLE, Person, check, english_desktop, open_conversation  # noqa: E402
from notifications_journey import Peers  # noqa: E402
from screens_journey import window_key  # noqa: E402

NAME = "Ada Lovelace"
CARD_TEXTS = ("Quick Summary", "Not available in this version of Pimo", "Unavailable",
              "Summaries need a local model, which this version of Pimo can’t download. You can still read, search "
              "and reply to your mail as usual.")
# What the card said before: a setup that cannot be done, beside that it cannot.
NOT_SHOWN = ("Local AI needs attention", "Setup needed",
             "The local Qwen model must be installed before using this feature.",
             "Local model downloads are currently unavailable.", "Set Up Private Intelligence", "Try Again")


def mail(user, subject, message_id, day, body, reply_to=None):
    headers = f"Message-ID: <{message_id}>\r\n"
    if reply_to:
        headers += f"In-Reply-To: <{reply_to}>\r\nReferences: <{reply_to}>\r\n"
    return (f"From: {NAME} <ada@pimo.test>\r\nTo: {user['email']}\r\nSubject: {subject}\r\n{headers}"
            f"Date: {day} Dec 2026 12:00:00 +0000\r\nMIME-Version: 1.0\r\n"
            f"Content-Type: text/plain; charset=utf-8\r\n\r\n{body}\r\n")


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.threadsummary.{os.getpid()}",
                QTWEBENGINE_DISABLE_SANDBOX="1",
                QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --force-renderer-accessibility")
    # No release of the local model: the build's own settings, never a test one.
    base.pop("PIMO_TEST_MODEL_RELEASE", None)
    session = Session(processes, home, english_desktop(base))
    session.join()
    root = home / "data" / "io.tesmor.pimo"
    _, _, user = peers.add_account(cli, root, session.environment)
    for message in (
            mail(user, "Budget review", "ai2-budget-1@pimo.test", 20,
                 "The approved budget is USD 1200. Please send the checklist on Friday."),
            mail(user, "Re: Budget review", "ai2-budget-2@pimo.test", 21,
                 "Thanks, the checklist follows on Friday.", reply_to="ai2-budget-1@pimo.test")):
        peers.command({"cmd": "imap_append", "user": "ann", "message": message})
    models = pathlib.Path(session.app_environment.get("XDG_DATA_HOME", str(home / ".local/share"))) / "Pimo/AI/Models"
    check(not (models / "active-qwen").exists(), f"a local model is installed at {models}")

    def run(appearance):
        environment = dict(session.app_environment, PIMO_APPEARANCE=appearance)
        person = Person(pimo, processes, session, out, f"thread_summary_{appearance}", environment)
        frame = person.start()
        pyatspi = person.pyatspi

        def current():
            return person.window("Pimo") or frame

        def key(name):
            window_key(session.display, name, "Pimo")

        def button(name, under=None):
            return wait_for(f'"{name}"', lambda: find(under or current(), lambda n: n.name == name
                                                       and person.is_showing(n)
                                                       and n.getRole() == pyatspi.ROLE_PUSH_BUTTON), limit=30)

        def open_subject(marker):
            open_conversation(person, current, key, marker)

        wait_for('"1 conversation(s)"', lambda: find(current(), lambda n: (n.name or "").startswith("1 conversation")),
                 limit=180)
        open_subject("Thanks, the checklist follows on Friday.")
        summarize = button("Summarize")
        # The providers' first check has ended once the control is enabled.
        wait_for("Summarize enabled", lambda: summarize.getState().contains(pyatspi.STATE_ENABLED), limit=30)
        check(summarize.description == "Summarize on This Computer", f"Summarize reads {summarize.description!r}")

        def the_card(how):
            card = wait_for('the card "Quick Summary"', lambda: find(
                current(), lambda n: n.name == "Quick Summary" and person.is_showing(n)
                and n.getRole() != pyatspi.ROLE_LABEL), limit=60)
            for text in CARD_TEXTS:
                wait_for(f'"{text}"', lambda: find(card, lambda n: n.name == text and person.is_showing(n)), limit=30)
            left = [text for text in NOT_SHOWN if find(card, lambda n: n.name == text and person.is_showing(n))]
            check(not left, f"{how}: the card still shows {left}")
            check(person.window(SETTINGS_TITLE["en"]) is None, f"{how}: a Settings window opened")
            return card

        # The toolbar's button: the answer in this thread, not in Settings.
        person.press(summarize)
        the_card("Summarize")
        person.shot(current(), "card")
        # More Message Actions, then its last entry, by the keyboard.
        person.press(button("More Message Actions"))
        time.sleep(1)
        for name in ("Up", "Return"):
            subprocess.run(["xdotool", "key", "--clearmodifiers", name], env=dict(os.environ, DISPLAY=session.display),
                           check=True)
            time.sleep(0.3)
        the_card("Summarize on This Computer")
        person.shot(current(), "card_menu")
        print(f"journey ({appearance}): Summarize and Summarize on This Computer show, in the thread, Quick Summary,"
              " Not available in this version of Pimo and one statement, with no set-up or retry")
        person.stop()

    run("light")
    run("dark")
    print("thread summary journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = os.path.abspath(argv[1]), os.path.abspath(argv[2]), pathlib.Path(argv[3]).absolute()
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-thread-summary-journey-",
                       lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

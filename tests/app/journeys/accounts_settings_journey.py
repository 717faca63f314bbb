#!/usr/bin/python3
"""The Accounts settings journey: a person opens a mail account's sheet in
Settings.

The test peers (Dovecot, SMTP, the keyring on a private session bus, which
the accessibility bus joins) and the real `pimo` under Xvfb, read through
AT-SPI: a custom account added with pimo-core-cli, with a draft stored for
it: Ctrl+, opens "Settings", whose "Accounts" tab lists the account's
address; Return on its row opens the account's sheet with its
"Synchronization" card. (Removing accounts is account_auth_journey.py's.)
The log never holds the account's password. A screenshot of the Settings
window is kept in OUT_DIR.

  accounts_settings_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import json
import os
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import LIMIT_SECONDS, Session, find, run_journey, wait_for  # noqa: E402
from language_journey import Person, check, english_desktop  # noqa: E402
from notifications_journey import Peers  # noqa: E402
from screens_journey import window_id  # noqa: E402

PENDING_WORK = ("This account still has drafts, Outbox items, or pending server changes. Finish or discard that work "
                "before removing the account.")


def store_draft(cli, root, environment, account_id):
    draft = {"draftId": "journey-draft-1", "accountId": account_id, "to": [], "cc": [], "bcc": [],
             "subject": "Unfinished", "bodyText": "Later", "bodyHtml": "", "attachments": []}
    saved = subprocess.run([cli, str(root), "invoke", "drafts.upsert", json.dumps(draft)], env=environment,
                           capture_output=True, timeout=LIMIT_SECONDS)
    lines = [line for line in saved.stdout.decode().splitlines() if line.startswith("{")]
    check(lines, f"drafts.upsert answered nothing: {saved.stdout!r} {saved.stderr[-2000:]!r}")
    reply = json.loads(lines[-1])
    check(reply.get("ok"), f"drafts.upsert failed: {reply.get('error')}")


def shot(person, settings, name):
    """A screenshot of Settings scrolled to its end, where the Accounts
    section is."""
    person.scroll(settings, True)
    person.shot(settings, name)


def open_account(person, settings, address, buttons=("Cancel", "Save")):
    """The account's sheet (the window holding both buttons), opened as a
    person at the keyboard does: the row chosen through its accessible
    action, then Return in the list."""
    role = person.pyatspi.ROLE_LIST_ITEM
    row = wait_for(f'the row of "{address}"', lambda: find(settings, lambda n: n.getRole() == role
                                                          and address in n.name and person.is_showing(n)), limit=90)
    action = row.queryAction()
    names = [action.getName(i).lower() for i in range(action.nActions)]
    if not person.is_selected(row) and names:
        action.doAction(names.index("toggle") if "toggle" in names else 0)
    wait_for(f'the row of "{address}" chosen', lambda: person.is_selected(row), limit=10)
    display = dict(os.environ, DISPLAY=person.session.display)
    title = settings.name
    window = wait_for(f'the window "{title}"', lambda: window_id(person.session.display, title))
    subprocess.run(["xdotool", "windowfocus", str(window)], env=display, check=True)
    row.queryComponent().grabFocus()
    time.sleep(0.5)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], env=display, check=True)

    def sheet():
        return find(person.app, lambda n: n.getRole() in (person.pyatspi.ROLE_DIALOG, person.pyatspi.ROLE_FRAME)
                    and n.name != title and all(person.showing(n, b, "button") is not None for b in buttons))
    return wait_for(f'the sheet of "{address}"', sheet, limit=30)


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.accounts.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    environment = english_desktop(session.app_environment)

    # An account holding a draft.
    root = pathlib.Path(environment["XDG_DATA_HOME"]) / "io.tesmor.pimo"
    account_id, _, user = peers.add_account(cli, root, session.environment, name="ann")
    store_draft(cli, root, session.environment, account_id)
    person = Person(pimo, processes, session, out, "accounts_settings", environment)
    person.start()
    settings = person.open_settings("en")
    person.open_pane(settings, "Accounts")
    address = user["email"]
    sheet = open_account(person, settings, address)
    wait_for('"Synchronization" in the sheet', lambda: person.showing(sheet, "Synchronization", "label"), limit=30)
    shot(person, settings, "opened")
    print("journey: the account's sheet opens with its synchronization card")

    person.stop()

    for log in out.glob("accounts_settings*_pimo_*.log"):
        text = log.read_text(errors="replace")
        check(user["password"] not in text, f"{log.name} holds a password")
    print("accounts settings journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-accounts-journey-", lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

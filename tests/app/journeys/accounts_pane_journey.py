#!/usr/bin/python3
"""The Accounts pane journey: a person looks at their mail accounts in
Settings, adds one, and chooses which of two records of one mailbox syncs.

The test peers (Dovecot, SMTP, the keyring on a private session bus, which
the accessibility bus joins) and the real `pimo` under Xvfb, read through
AT-SPI, twice:
- a custom account added with pimo-core-cli: Ctrl+, opens "Settings", whose
  "Accounts" tab lists the account as one list item named by its address,
  described with "Custom IMAP / SMTP" and a health line; no duplicate
  warning; "Add Account…" opens the add-account form ("Connect Email");
- a second record of the same mailbox written into account_store.json
  before the next start: the pane shows "Duplicate Account Records Need
  Review"; "Review…" opens "Choose the Active Account"; "Use This Record"
  closes it and the pane shows "Active account record updated.".
Screenshots of the Settings window and of the review are kept in OUT_DIR.

  accounts_pane_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import json
import os
import pathlib
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import run_journey, wait_for, find, Session  # noqa: E402
from language_journey import Person, check, english_desktop  # noqa: E402
from notifications_journey import Peers  # noqa: E402


def account_row(person, settings, address):
    """The list item of the account whose address is address."""
    role = person.pyatspi.ROLE_LIST_ITEM
    return find(settings, lambda n: n.getRole() == role and address in n.name and person.is_showing(n))


def enabled_node(person, node):
    """node, once a person can press it."""
    return node if node is not None and node.getState().contains(person.pyatspi.STATE_ENABLED) else None


def duplicate_record(store_path, account_id):
    """Writes a second record of the account's mailbox beside the first
    (the store maps each account id to its record)."""
    store = json.loads(store_path.read_text())
    copy_id = account_id + "-copy"
    record = dict(store[account_id])
    record["account_id"] = copy_id
    store[copy_id] = record
    store_path.write_text(json.dumps(store, indent=2))
    return copy_id


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.accountspane.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    environment = english_desktop(session.app_environment)
    root = pathlib.Path(environment["XDG_DATA_HOME"]) / "io.tesmor.pimo"
    account_id, _, user = peers.add_account(cli, root, session.environment, name="ann")
    address = user["email"]

    # One account: its row, its provider and health; "Add Account…".
    person = Person(pimo, processes, session, out, "accounts_pane", environment)
    person.start()
    settings = person.open_settings("en")
    person.open_pane(settings, "Accounts")
    row = wait_for(f'the row of "{address}"', lambda: account_row(person, settings, address), limit=90)
    seen = []

    def health_line():
        description = account_row(person, settings, address).description
        seen.append(description)
        return "Custom IMAP / SMTP · " in description

    try:
        wait_for("the row's health line", health_line, limit=90)
    except SystemExit:
        print(f"journey: the row's description stayed {seen[-1]!r}")
        person.shot(settings, "no_health")
        raise
    print(f"journey: the row reads {row.name!r}: {account_row(person, settings, address).description!r}")
    check(person.showing(settings, "Duplicate Account Records Need Review") is None, "a duplicate warning for one record")
    person.expect(settings, [("label", "Credentials stay in your keyring."), ("button", "Recover Previous Accounts…")],
                  "the actions row")
    person.shot(settings, "one_account")
    person.press(wait_for('"Add Account…"', lambda: person.showing(settings, "Add Account…", "button")))
    wait_for('"Connect Email" of the add-account form', lambda: person.showing(person.app, "Connect Email"), limit=60)
    print("journey: the row shows its provider and health; Add Account… opens the form")
    person.stop()

    # Two records of one mailbox.
    store = root / "account_store.json"
    check(store.exists(), f"no account store at {store}")
    duplicate_record(store, account_id)
    person = Person(pimo, processes, session, out, "accounts_pane_duplicate", environment)
    person.start()
    settings = person.open_settings("en")
    person.open_pane(settings, "Accounts")
    wait_for('"Duplicate Account Records Need Review"',
             lambda: person.showing(settings, "Duplicate Account Records Need Review"), limit=90)
    person.shot(settings, "duplicates")
    person.press(wait_for('"Review…"', lambda: person.showing(settings, "Review…", "button")))
    review = wait_for('"Choose the Active Account"', lambda: find(
        person.app, lambda n: n.name == "Choose the Active Account" and n.getRole() in (
            person.pyatspi.ROLE_DIALOG, person.pyatspi.ROLE_FRAME, person.pyatspi.ROLE_WINDOW)), limit=60)
    person.expect(review, [(None, "Your Data Stays Separate"), (None, "Currently Syncing")], "the review")
    person.shot(review, "review")
    person.press(wait_for('"Use This Record", enabled', lambda: enabled_node(
        person, person.showing(review, "Use This Record", "button")), limit=60))
    wait_for('"Active account record updated."',
             lambda: person.showing(settings, "Active account record updated.", "label"), limit=90)
    wait_for("the review closed", lambda: person.showing(person.app, "Use This Record", "button") is None, limit=30)
    person.shot(settings, "resolved")
    print("journey: the review makes the other record active and closes")
    person.stop()
    print("accounts pane journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-accounts-pane-journey-", lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/python3
"""The enterprise alias journey: a person imports the aliases of their
enterprise mailbox through the administration interface.

The test peers (Dovecot, SMTP, the keyring on a private session bus, which
the accessibility bus joins, and the Google fake whose origin also answers
the enterprise administration interface), an account added with
pimo-core-cli and moved to the enterprise mail hosts in account_store.json
before the program starts, then the real `pimo` under Xvfb, read through
AT-SPI:
- the account's sheet shows "Optional Enterprise Tools"; its button
  "Tencent Enterprise Alias Import…" opens the import sheet;
- a wrong CorpSecret and "Connect & Preview": the access-denied text with
  "You can continue using local discovery and manual addresses." below it,
  the "CorpSecret" field emptied and the "CorpID" kept;
- the right one: "Connected on This Device" and a checkbox per alias;
- "Import Selected Aliases" with one of them chosen: the notice, and after
  "Done" the address in the account's "Mailbox Identities".
Screenshots of the import sheet and of the account's sheet are kept in
OUT_DIR.

  enterprise_aliases_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import json
import os
import pathlib
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from accounts_settings_journey import open_account  # noqa: E402
from launch_journey import find, run_journey, wait_for  # noqa: E402
from language_journey import Person, check, english_desktop  # noqa: E402
from notifications_journey import Peers  # noqa: E402
from launch_journey import Session  # noqa: E402

CORP_ID = "pimo-corp"
CORP_SECRET = "pimo-corp-secret"
ALIASES = ["help@corp.test", "sales@corp.test"]
SHEET = "Tencent Enterprise Alias Import"
DENIED = ("Tencent denied access. Ask your administrator to check the application credentials and permission "
          "to view this member.")
REASSURANCE = "You can continue using local discovery and manual addresses."
IMPORTED = "Selected aliases were added as receive-only addresses."


def move_to_enterprise_hosts(root, account_id):
    """The account's servers become the enterprise mail hosts (the store maps
    each account id to its record); no program runs on the store."""
    store_path = root / "account_store.json"
    store = json.loads(store_path.read_text())
    store[account_id]["imap_host"] = "imap.exmail.qq.com"
    store[account_id]["smtp_host"] = "smtp.exmail.qq.com"
    store_path.write_text(json.dumps(store, indent=2))


def field(person, sheet, name):
    roles = person.pyatspi
    return wait_for(f'the field "{name}"', lambda: find(sheet, lambda n: n.name == name and n.getRole() in (
        roles.ROLE_TEXT, roles.ROLE_ENTRY, roles.ROLE_PASSWORD_TEXT) and person.is_showing(n)), limit=30)


def field_text(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def enabled(person, node):
    return node if node is not None and node.getState().contains(person.pyatspi.STATE_ENABLED) else None


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home, "imap,smtp,keyring,google")
    origin = peers.description["google"]["origin"]
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.enterprise.{os.getpid()}",
                PIMO_TEST_TENCENT_ADMIN_ORIGIN=origin)
    session = Session(processes, home, english_desktop(base))
    session.join()
    environment = english_desktop(session.app_environment)
    environment["PIMO_TEST_TENCENT_ADMIN_ORIGIN"] = origin
    root = pathlib.Path(environment["XDG_DATA_HOME"]) / "io.tesmor.pimo"
    account_id, _, user = peers.add_account(cli, root, session.environment, name="boss")
    address = user["email"]
    move_to_enterprise_hosts(root, account_id)
    peers.command({"cmd": "enterprise_state", "changes": {"members": {address: ALIASES + [address]}}})

    person = Person(pimo, processes, session, out, "enterprise_aliases", environment)
    person.start()
    settings = person.open_settings("en")
    person.open_pane(settings, "Accounts")
    account = open_account(person, settings, address)
    tools = wait_for('"Optional Enterprise Tools"', lambda: person.showing(account, "Optional Enterprise Tools"),
                     limit=60)
    button = person.showing(account, "Tencent Enterprise Alias Import…", "button")
    if button is None:
        person.press(tools)  # the group opens first
        button = wait_for('"Tencent Enterprise Alias Import…"',
                          lambda: person.showing(account, "Tencent Enterprise Alias Import…", "button"), limit=30)
    person.shot(account, "account")
    person.press(button)
    sheet = wait_for(f'the sheet "{SHEET}"', lambda: find(person.app, lambda n: n.name == SHEET and n.getRole() in (
        person.pyatspi.ROLE_DIALOG, person.pyatspi.ROLE_FRAME, person.pyatspi.ROLE_WINDOW)), limit=30)
    person.expect(sheet, [("label", address), ("button", "Connect & Preview"), ("button", "Done")], "the import sheet")
    person.shot(sheet, "sheet")
    print("journey: the account's enterprise tools open the import sheet")

    # Refused credentials: the error and its reassurance, the secret gone.
    field(person, sheet, "CorpID").queryEditableText().setTextContents(CORP_ID)
    field(person, sheet, "CorpSecret").queryEditableText().setTextContents("wrong-secret")
    person.press(wait_for('"Connect & Preview", enabled',
                          lambda: enabled(person, person.showing(sheet, "Connect & Preview", "button")), limit=30))
    wait_for("the access-denied text", lambda: person.showing(sheet, DENIED, "label"), limit=60)
    person.expect(sheet, [("label", REASSURANCE)], "the error")
    check(field_text(field(person, sheet, "CorpSecret")) == "", "the CorpSecret field kept the refused secret")
    check(field_text(field(person, sheet, "CorpID")) == CORP_ID, "the CorpID field lost its text")
    person.shot(sheet, "refused")
    print("journey: refused credentials show the error; the secret is emptied, the CorpID kept")

    # The right secret: connected, one checkbox per alias.
    field(person, sheet, "CorpSecret").queryEditableText().setTextContents(CORP_SECRET)
    person.press(wait_for('"Connect & Preview", enabled',
                          lambda: enabled(person, person.showing(sheet, "Connect & Preview", "button")), limit=30))
    wait_for('"Connected on This Device"', lambda: person.showing(sheet, "Connected on This Device", "label"), limit=60)
    boxes = [wait_for(f'the checkbox "{alias}"', lambda alias=alias: person.showing(sheet, alias, "check"), limit=30)
             for alias in ALIASES]
    check(all(person.checked(box) for box in boxes), "an alias that can be added is not chosen")
    person.shot(sheet, "aliases")
    print("journey: the right credentials connect and show the aliases")

    # One chosen and imported.
    person.toggle(boxes[1])
    wait_for(f'"{ALIASES[1]}" unchosen', lambda: not person.checked(person.showing(sheet, ALIASES[1], "check")),
             limit=10)
    person.press(wait_for('"Import Selected Aliases", enabled',
                          lambda: enabled(person, person.showing(sheet, "Import Selected Aliases", "button")), limit=30))
    wait_for("the import notice", lambda: person.showing(sheet, IMPORTED, "label"), limit=60)
    wait_for(f'"{ALIASES[0]}" already added', lambda: person.showing(sheet, "Already Added", "label"), limit=30)
    person.shot(sheet, "imported")
    person.press(person.showing(sheet, "Done", "button"))
    wait_for("the import sheet closed", lambda: person.showing(person.app, "Import Selected Aliases", "button") is None,
             limit=30)
    wait_for(f'"{ALIASES[0]}" in the Mailbox Identities',
             lambda: person.showing(account, ALIASES[0]), limit=60)
    person.shot(account, "identities")
    print("journey: the import adds the address to the account's identities")
    person.stop()
    print("enterprise aliases journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-enterprise-aliases-journey-",
                       lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

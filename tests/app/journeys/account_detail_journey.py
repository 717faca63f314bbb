#!/usr/bin/python3
"""The account sheet journey: a person renames a mail account in Settings.

The test peers (Dovecot, SMTP, the keyring on a private session bus, which
the accessibility bus joins), a custom account added with pimo-core-cli,
then the real `pimo` under Xvfb, read through AT-SPI:
- Ctrl+, opens "Settings"; in its "Accounts" tab the account's row opens
  the account's sheet, with its address in the header, "Account Profile",
  "Synchronization", the tiles "Messages", "Local Storage" and "Last Sync",
  "Notifications" and "Signature";
- a new name typed into "Display Name" and Cancel close the sheet and
  change nothing: the row keeps its name;
- the sheet again, the new name and Save: the sheet closes, the pane shows
  "Account settings saved.", its row and the sheet opened once more show
  the new name.
Screenshots of the sheet and of the Settings window are kept in OUT_DIR.

  account_detail_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import os
import pathlib
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from accounts_settings_journey import open_account, shot  # noqa: E402
from launch_journey import find, run_journey, wait_for  # noqa: E402
from language_journey import Person, check, english_desktop  # noqa: E402
from notifications_journey import Peers  # noqa: E402
from launch_journey import Session  # noqa: E402

NEW_NAME = "Ann at the Office"


def row_named(person, settings, text):
    role = person.pyatspi.ROLE_LIST_ITEM
    return find(settings, lambda n: n.getRole() == role and text in (n.name or "") and person.is_showing(n))


def type_name(person, sheet, text):
    roles = person.pyatspi
    field = wait_for('the field "Display Name"', lambda: find(sheet, lambda n: n.name == "Display Name" and n.getRole() in (
        roles.ROLE_TEXT, roles.ROLE_ENTRY) and person.is_showing(n)))
    field.queryEditableText().setTextContents(text)


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.account-detail.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    environment = english_desktop(session.app_environment)
    root = pathlib.Path(environment["XDG_DATA_HOME"]) / "io.tesmor.pimo"
    _, _, user = peers.add_account(cli, root, session.environment, name="ann")
    address = user["email"]
    person = Person(pimo, processes, session, out, "account_detail", environment)
    person.start()
    settings = person.open_settings("en")
    person.open_pane(settings, "Accounts")

    sheet = open_account(person, settings, address)
    person.expect(sheet, [("label", address), ("label", "Account Profile"), ("label", "Synchronization"),
                          ("label", "Messages"), ("label", "Local Storage"), ("label", "Last Sync"),
                          ("label", "Notifications"), ("label", "Signature")], "the account's sheet")
    person.shot(sheet, "sheet")
    print("journey: the row opens the sheet with its header and cards")

    # Cancel after an edit changes nothing.
    type_name(person, sheet, NEW_NAME)
    wait_for("the header follows the draft", lambda: person.showing(sheet, NEW_NAME, "label"), limit=10)
    person.press(person.showing(sheet, "Cancel", "button"))
    wait_for("the sheet closed", lambda: person.showing(sheet, "Save", "button") is None, limit=30)
    check(row_named(person, settings, NEW_NAME) is None, "Cancel saved the name")
    sheet = open_account(person, settings, address)
    check(person.showing(sheet, NEW_NAME, "label") is None, "the sheet shows the cancelled name")
    person.press(person.showing(sheet, "Cancel", "button"))
    wait_for("the sheet closed", lambda: person.showing(sheet, "Save", "button") is None, limit=30)
    print("journey: Cancel drops the edit")

    # Save sends it and closes the sheet.
    sheet = open_account(person, settings, address)
    type_name(person, sheet, NEW_NAME)
    person.press(wait_for('"Save"', lambda: person.showing(sheet, "Save", "button")))
    wait_for('"Account settings saved."', lambda: person.showing(settings, "Account settings saved.", "label"),
             limit=60)
    wait_for("the sheet closed", lambda: person.showing(sheet, "Save", "button") is None, limit=30)
    shot(person, settings, "saved")
    # The row shows the saved name, as the sheet opened again does in its
    # header and its field.
    wait_for(f'the row named "{NEW_NAME}"', lambda: row_named(person, settings, NEW_NAME), limit=30)
    sheet = open_account(person, settings, address)
    wait_for(f'"{NEW_NAME}" in the header', lambda: person.showing(sheet, NEW_NAME, "label"), limit=30)
    person.shot(sheet, "sheet_saved")
    person.press(person.showing(sheet, "Cancel", "button"))
    print("journey: Save stores the name, the pane says so and the sheet shows it again")
    person.stop()
    print("account detail journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-account-detail-journey-", lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/python3
"""The account sign-in journey: a person signs a mail account in again, adds
and tests a From address, and removes accounts in Settings.

The test peers (Dovecot, SMTP, the keyring on a private session bus, which
the accessibility bus joins) and the real `pimo` under Xvfb, read through
AT-SPI, twice:
- a custom account added with pimo-core-cli, with a draft stored for it:
  its sheet's "Update Server Settings & Credential…" opens "Reconnect Mail
  Account", whose "Verify & Save" stays disabled until a credential is
  typed; a wrong one with the peers' servers shows "Couldn't Reconnect";
- "Add From Address…" with an alias of the account and Save list the alias
  in "Mailbox Identities"; its "Test Sending…" then "Send Test Message"
  leaves "Awaiting received test message" in the pane, and the SMTP peer
  receives "Pimo sending identity test" from the alias to the account;
- "Remove Account…" shows "Remove Mail Account?" with "Remove and Delete
  Local Mail", "Remove but Keep Local Cache" and "Cancel"; keeping the
  cache shows the pending-work text and the account stays;
- on another storage folder, a clean account removed the same way shows
  "Account removed.", the sheet closes with its account, and the main
  window returns to the add-account form ("Connect Email").
The logs never hold a password. Screenshots are kept in OUT_DIR.

  account_auth_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import base64
import os
import pathlib
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from accounts_settings_journey import PENDING_WORK, open_account, shot, store_draft  # noqa: E402
from launch_journey import Session, find, run_journey, wait_for  # noqa: E402
from language_journey import Person, check, english_desktop  # noqa: E402
from notifications_journey import Peers  # noqa: E402
from screens_journey import window_id  # noqa: E402

TEST_SUBJECT = "Pimo sending identity test"
REMOVE_BUTTONS = ("Remove and Delete Local Mail", "Remove but Keep Local Cache", "Cancel")


def dialog(person, title):
    """The application's dialog (or frame) with this title, shown."""
    roles = (person.pyatspi.ROLE_DIALOG, person.pyatspi.ROLE_FRAME, person.pyatspi.ROLE_ALERT)
    return wait_for(f'the window "{title}"', lambda: find(person.app, lambda n: n.getRole() in roles and n.name == title
                                                           and person.is_showing(n)), limit=30)


def field(person, window, name):
    roles = person.pyatspi
    kinds = (roles.ROLE_TEXT, roles.ROLE_ENTRY, roles.ROLE_PASSWORD_TEXT)
    return wait_for(f'the field "{name}"', lambda: find(window, lambda n: n.name == name and n.getRole() in kinds
                                                         and person.is_showing(n)), limit=30)


def enabled(person, node):
    return node.getState().contains(person.pyatspi.STATE_ENABLED)


def button(person, window, title):
    return wait_for(f'"{title}"', lambda: person.showing(window, title, "button"), limit=30)


def remove_account(person, sheet, choice):
    """Remove Account… in the account's sheet, then choice in the alert."""
    person.press(button(person, sheet, "Remove Account…"))
    alert = dialog(person, "Remove Mail Account?")
    for title in REMOVE_BUTTONS:
        check(person.showing(alert, title, "button") is not None, f'"Remove Mail Account?" has no "{title}"')
    person.shot(alert, "remove_alert")
    person.press(button(person, alert, choice))


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.account-auth.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    environment = english_desktop(session.app_environment)
    root = pathlib.Path(environment["XDG_DATA_HOME"]) / "io.tesmor.pimo"
    account_id, _, user = peers.add_account(cli, root, session.environment, name="ann")
    store_draft(cli, root, session.environment, account_id)
    address = user["email"]
    alias = "sales." + address
    person = Person(pimo, processes, session, out, "account_auth", environment)
    person.start()
    settings = person.open_settings("en")
    person.open_pane(settings, "Accounts")
    sheet = open_account(person, settings, address)
    person.expect(sheet, [("label", "Authentication & Servers"), ("label", "Account Status"),
                          ("label", "Mailbox Identities"), ("label", "Advanced")], "the account's sheet")

    # The reconnect sheet: disabled until a credential is typed; a wrong one
    # is refused by the server.
    person.press(button(person, sheet, "Update Server Settings & Credential…"))
    reconnect = dialog(person, "Reconnect Mail Account")
    verify = button(person, reconnect, "Verify & Save")
    check(not enabled(person, verify), '"Verify & Save" is enabled before anything is typed')
    host = peers.description["host"]
    field(person, reconnect, "Incoming Mail Server").queryEditableText().setTextContents(host)
    field(person, reconnect, "Incoming Mail Port").queryEditableText().setTextContents(
        str(peers.description["imap"]["tls_port"]))
    field(person, reconnect, "Outgoing Mail Server").queryEditableText().setTextContents(host)
    field(person, reconnect, "Outgoing Mail Port").queryEditableText().setTextContents(
        str(peers.description["smtp"]["tls_port"]))
    check(not enabled(person, verify), '"Verify & Save" is enabled without a credential')
    person.shot(reconnect, "reconnect_empty")
    field(person, reconnect, "App Password or Authorization Code").queryEditableText().setTextContents(
        "not-the-password")
    wait_for('"Verify & Save" enabled', lambda: enabled(person, verify), limit=10)
    person.press(verify)
    wait_for('"Couldn\'t Reconnect"', lambda: person.showing(reconnect, "Couldn't Reconnect", "label"), limit=90)
    person.shot(reconnect, "reconnect_refused")
    person.press(button(person, reconnect, "Cancel"))
    wait_for("the reconnect sheet closed", lambda: person.showing(reconnect, "Verify & Save", "button") is None,
             limit=30)
    print("journey: the reconnect sheet waits for a credential and shows the server's refusal")

    # An alias through "Add From Address…".
    person.press(button(person, sheet, "Add From Address…"))
    editor = dialog(person, "Add From Address")
    field(person, editor, "Email Address").queryEditableText().setTextContents(alias)
    field(person, editor, "Display Name").queryEditableText().setTextContents("Sales")
    person.shot(editor, "identity_editor")
    person.press(button(person, editor, "Save"))
    wait_for(f'"{alias}" in the sheet', lambda: person.showing(sheet, alias, "label"), limit=60)
    wait_for('"Sending identity added."', lambda: person.showing(settings, "Sending identity added.", "label"),
             limit=30)
    print("journey: Add From Address… lists the alias")

    # Its send test.
    person.press(button(person, sheet, "Test Sending…"))
    alert = dialog(person, "Send Identity Test?")
    person.press(button(person, alert, "Send Test Message"))
    wait_for('"Awaiting received test message" in the pane',
             lambda: person.showing(settings, "Awaiting received test message", "label"), limit=90)

    def test_message():
        for message in peers.command({"cmd": "smtp_messages"})["messages"]:
            data = base64.b64decode(message["data_b64"]).decode(errors="replace")
            if f"\r\nSubject: {TEST_SUBJECT}\r\n" in data:
                return message, data
        return None
    message, data = wait_for("the test message at the SMTP peer", test_message, limit=90)
    from_line = next((line for line in data.split("\r\n") if line.startswith("From:")), "")
    check(alias in from_line, f"the test came from {from_line!r}")
    check(message["rcpt_tos"] == [address], f"the test went to {message['rcpt_tos']}")
    wait_for('"Check Test Result"', lambda: person.showing(sheet, "Check Test Result", "button"), limit=60)
    person.shot(sheet, "identities")
    shot(person, settings, "tested")
    print("journey: the send test reaches the SMTP peer and the alias awaits its received copy")

    # The removal is refused while the draft is kept.
    remove_account(person, sheet, "Remove but Keep Local Cache")
    wait_for("the pending-work text", lambda: person.showing(settings, PENDING_WORK, "label"), limit=60)
    check(person.showing(settings, "Account removed.", "label") is None, "the account was reported removed")
    wait_for(f'the address "{address}" still listed', lambda: find(settings, lambda n: address in n.name
                                                                   and person.is_showing(n)), limit=10)
    shot(person, settings, "refused")
    print("journey: the account with a draft stays, with the step to take")
    person.stop()

    # Another storage folder with a clean account.
    clean_environment = dict(environment, XDG_DATA_HOME=str(home / "data-clean"))
    clean_root = home / "data-clean" / "io.tesmor.pimo"
    _, _, clean_user = peers.add_account(cli, clean_root, dict(session.environment, **{
        "XDG_DATA_HOME": clean_environment["XDG_DATA_HOME"]}), name="dora")
    person = Person(pimo, processes, session, out, "account_auth_clean", clean_environment)
    person.start()
    settings = person.open_settings("en")
    person.open_pane(settings, "Accounts")
    remove_account(person, open_account(person, settings, clean_user["email"]), "Remove and Delete Local Mail")
    wait_for('"Account removed."', lambda: person.showing(settings, "Account removed.", "label"), limit=120)
    shot(person, settings, "removed")
    wait_for(f'"{clean_user["email"]}" gone from the list',
             lambda: find(settings, lambda n: clean_user["email"] in n.name and person.is_showing(n)) is None,
             limit=60)
    frame = wait_for('a frame "Pimo"', lambda: person.window("Pimo"))
    wait_for('"Connect Email" in the main window', lambda: person.showing(frame, "Connect Email"), limit=60)
    main = wait_for("the main window's id", lambda: window_id(session.display, "Pimo"))
    subprocess.run(["xdotool", "windowraise", str(main)], env=dict(os.environ, DISPLAY=session.display), check=True)
    person.shot(frame, "main_after_removal")
    print("journey: a clean account is removed and the main window asks for an account")
    person.stop()

    for log in out.glob("account_auth*_pimo_*.log"):
        text = log.read_text(errors="replace")
        check(user["password"] not in text and clean_user["password"] not in text, f"{log.name} holds a password")
        check("not-the-password" not in text, f"{log.name} holds the typed credential")
    print("account auth journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-account-auth-journey-", lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

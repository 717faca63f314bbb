#!/usr/bin/python3
"""The invoice sheets journey: the real `pimo` in the zone Asia/Tokyo with a
Dovecot account holding one message, three invoices of this month (two with
their original, imported through the core) written into its store before it
starts, and a recording file manager on the private session bus, seen
through AT-SPI under Xvfb:
- "Scan Mailboxes" opens "Scan Mailboxes for Invoices" with "Last 12
  Months" chosen, "Private by Default", "Headers First", "All Connected
  Accounts" and an enabled "Start Scan"; the account chosen in its popover
  reads "Search this mailbox only";
- "Start Scan" leaves one scan run in the core with that account, 365 or
  366 days ending now and the zone "Asia/Tokyo"; the sheet shows "In
  Progress" or the finished run's "Scan Update"; "Close" closes it;
- "Download Package" opens "Download Invoice Package" with the current
  results (3) included and the selection (0) disabled, Invoices 3,
  Originals Ready 2, Missing 1 and "Some Originals Are Missing";
- "Choose Location…" proposes "Pimo-Invoices-<today in UTC>.zip"; the
  package written at the chosen path holds the spreadsheet, the sheet is
  gone and the file manager's ShowItems names the file.
Screenshots of both sheets are kept in OUT_DIR.

  invoice_sheets_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import datetime
import json
import os
import pathlib
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from file_manager import FileManager  # noqa: E402
from invoice_screen import InvoiceScreen  # noqa: E402
from invoice_workspace_journey import CHINA, earlier, import_vat_xml  # noqa: E402
from launch_journey import Session, find, run_journey, wait_for  # noqa: E402
from language_journey import Person, check, english_desktop  # noqa: E402
from notifications_journey import Peers  # noqa: E402
from screens_journey import window_id  # noqa: E402

DAY_MS = 86_400_000


def sql(root, text):
    return subprocess.run(["sqlite3", str(root / "mail_cache.db")], input=text.encode(), check=True,
                          capture_output=True, timeout=60).stdout.decode().strip()


def seed(cli, root, environment):
    """Two invoices with their original through the core, one without."""
    import_vat_xml(cli, root, environment, (1, 2))
    now = datetime.datetime.now(CHINA)
    issued = int(earlier(now, datetime.timedelta(minutes=30)).timestamp() * 1000)
    sql(root, "INSERT INTO invoices (invoice_id, scope_id, source, provider_kind, issued_at_ms, issuer, currency,\n"
              "  amount_total_minor, status, system_flags, created_at_ms, updated_at_ms)\n"
              f"VALUES ('inv-ix4-none', 'personal', 'manual', 'vat_cn', {issued}, 'No Original Co', 'CNY', 4200,\n"
              "  'inbox', 0, 1, 1);")


def receipt(user):
    return (f"From: Shop <shop@example.test>\r\nTo: {user['email']}\r\nSubject: Your receipt\r\n"
            "Message-ID: <ix4-receipt@example.test>\r\nDate: " + time.strftime("%a, %d %b %Y %H:%M:%S +0000",
                                                                            time.gmtime())
            + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThank you for your order.\r\n")


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), TZ="Asia/Tokyo",
                PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.invoicesheets.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    files = FileManager(processes, session.environment, home / "file_manager.jsonl")
    root = home / "data" / "io.tesmor.pimo"
    account_id, _, user = peers.add_account(cli, root, session.environment)
    peers.command({"cmd": "imap_append", "user": user["name"], "message": receipt(user)})
    seed(cli, root, session.environment)

    person = Person(pimo, processes, session, out, "invoice_sheets")
    frame = person.start()
    pyatspi = person.pyatspi
    screen = InvoiceScreen(person, frame)
    current, key, dialog, enabled = screen.current, screen.key, screen.dialog, screen.enabled
    button, any_showing = screen.button, screen.any_showing
    screen.open_invoices()

    # The scan sheet as it opens.
    title = "Scan Mailboxes for Invoices"
    person.press(wait_for('"Scan Mailboxes"', lambda: button(current(), "Scan Mailboxes"), limit=60))
    sheet = wait_for(f'the sheet "{title}"', lambda: dialog(lambda n: n.name == title), limit=30)
    for text in ("Private by Default", "Headers First"):
        wait_for(f'"{text}" in the scan sheet', lambda: any_showing(sheet, text), limit=30)
    months = wait_for('"Last 12 Months"', lambda: button(sheet, "Last 12 Months"), limit=20)
    check(person.checked(months), '"Last 12 Months" is not the chosen range')
    picker = wait_for('the account picker "All Connected Accounts"',
                      lambda: button(sheet, "All Connected Accounts"), limit=20)
    check(enabled(button(sheet, "Start Scan")), '"Start Scan" is disabled')
    person.shot(sheet, "scan_sheet")
    print("journey: Scan Mailboxes opens its sheet on Last 12 Months and All Connected Accounts")

    # The account from the picker's rows, by the keyboard.
    person.press(picker)
    popover = wait_for('the popover "Mail Source"', lambda: dialog(lambda n: n.name == "Mail Source"), limit=20)

    def account_row():
        return find(popover, lambda n: n.getRole() == pyatspi.ROLE_LIST_ITEM and user["email"] in (n.name or "")
                    and person.is_showing(n))
    wait_for("the account's row in the popover", account_row, limit=20)
    rows = find(popover, lambda n: n.name == "Mail Source" and n.getRole() != popover.getRole()
                and person.is_showing(n))
    if rows is not None:
        rows.queryComponent().grabFocus()
        time.sleep(0.3)
    person.shot(popover, "scan_accounts")
    for _ in range(4):
        state = account_row().getState()
        if state.contains(pyatspi.STATE_FOCUSED) or state.contains(pyatspi.STATE_SELECTED):
            break
        key("Down")
    key("Return")
    wait_for('"Search this mailbox only"', lambda: find(
        sheet, lambda n: n.description == "Search this mailbox only" and person.is_showing(n)), limit=20)
    print("journey: the account chosen in the popover reads Search this mailbox only")

    # One scan run of that account over the last twelve months, in Tokyo.
    person.press(wait_for('an enabled "Start Scan"', lambda: enabled(button(sheet, "Start Scan"))
                          and button(sheet, "Start Scan"), limit=20))
    runs = wait_for("the scan run", lambda: sql(root, "SELECT account_ids_json || '|' || received_after_ms || '|' ||"
                                                      " received_before_ms || '|' || time_zone"
                                                      " FROM invoice_scan_runs;"), limit=60)
    check(len(runs.splitlines()) == 1, f"the core holds the scan runs {runs}")
    accounts, after, before, zone = runs.split("|")
    check(json.loads(accounts) == [account_id], f"the run's accounts are {accounts}")
    check(zone == "Asia/Tokyo", f"the run's zone is {zone}")
    days = (int(before) - int(after)) / DAY_MS
    check(365 <= days <= 366, f"the run spans {days} days")
    now_ms = time.time() * 1000
    check(abs(now_ms - int(before)) < 600_000, f"the run ends {(now_ms - int(before)) / 1000:.0f} s before now")
    wait_for('"In Progress" or "Scan Update"', lambda: any_showing(sheet, "In Progress")
             or any_showing(sheet, "Scan Update"), limit=60)
    person.shot(sheet, "scan_started")
    person.press(button(sheet, "Close"))
    wait_for("the scan sheet to close", lambda: dialog(lambda n: n.name == title) is None, limit=20)
    print(f"journey: Start Scan leaves one run of {account_id} over {days:.2f} days in Asia/Tokyo; Close closes")

    # The package sheet.
    title = "Download Invoice Package"
    person.press(wait_for('"Download Package"', lambda: button(current(), "Download Package"), limit=30))
    sheet = wait_for(f'the sheet "{title}"', lambda: dialog(lambda n: n.name == title), limit=60)
    results = wait_for('"Current Results"', lambda: button(sheet, "Current Results"), limit=30)
    selection = button(sheet, "Selected Invoices")
    wait_for("the current results' count 3", lambda: (results.description or "").startswith("3 · "), limit=30)
    check(person.checked(results), '"Current Results" is not included')
    check(selection is not None and (selection.description or "").startswith("0 · ") and not enabled(selection),
          f'"Selected Invoices" reads {selection.description if selection else None}')
    for caption, figure in (("Invoices", "3"), ("Originals Ready", "2"), ("Missing", "1")):
        wait_for(f'{caption} {figure}', lambda: find(sheet, lambda n: n.description == caption
                                                     and n.name == figure and person.is_showing(n)), limit=30)
    wait_for('"Some Originals Are Missing"', lambda: any_showing(sheet, "Some Originals Are Missing"), limit=30)
    # Above the main window, which the closed scan sheet left on top.
    subprocess.run(["xdotool", "windowraise", str(wait_for("the sheet's window", lambda: window_id(
        session.display, title), limit=20))], env=screen.display, check=True)
    person.shot(sheet, "export_sheet")
    print("journey: the package sheet reads 3 and 0, Invoices 3, Originals Ready 2, Missing 1, some missing")

    # Its save panel, the package and the file manager.
    today = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
    package = home / f"Pimo-Invoices-{today}.zip"
    person.press(wait_for('"Choose Location…"', lambda: enabled(button(sheet, "Choose Location…"))
                          and button(sheet, "Choose Location…"), limit=20))
    panel = wait_for("the save panel", lambda: dialog(lambda n: n.name == title and button(n, "Download")), limit=30)
    field = wait_for("the panel's name field", lambda: screen.field(panel), limit=20)
    proposed = field.queryText().getText(0, -1)
    check(proposed == package.name, f'the panel proposes "{proposed}"')
    field.queryEditableText().setTextContents(str(package))
    person.press(wait_for('"Download"', lambda: enabled(button(panel, "Download")) and button(panel, "Download"),
                          limit=20))
    shown = wait_for("ShowItems", lambda: files.calls(), limit=120)
    check(shown == [[package.as_uri()]], f"ShowItems named {shown}")
    check(dialog(lambda n: n.name == title) is None, "the package sheet still shows after the reveal")
    with zipfile.ZipFile(package) as opened:
        names = opened.namelist()
    check(any(n.lower().endswith(".xlsx") for n in names), f"the package holds no spreadsheet: {names}")
    print(f"journey: Choose Location… proposes {package.name}; the package holds {names}; ShowItems names it")

    person.stop()
    print("invoice sheets journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-invoice-sheets-journey-", lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

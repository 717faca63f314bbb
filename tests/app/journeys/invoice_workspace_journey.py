#!/usr/bin/python3
"""The invoice workspace journey: the real `pimo` with a Dovecot account and
a library of 450 invoices of this month (2 with a stored original, 30
flagged for review) written into its store before it starts, seen through
AT-SPI under Xvfb:
- "Invoices" in the sidebar shows "Invoice Assistant" with "450 invoices · 2
  originals ready" and no stand-in; the toolbar offers "Download Package",
  "Automatic Archive", "Import Invoice" and "Scan Mailboxes"; the summary bar
  reads "Select All", "450 invoices", "2 originals ready", "448 missing" and
  "30 need review"; "Load More Invoices" shows;
- the archive menu holds only "Choose Automatic Archive Folder…";
- "Download Package" loads every page ("Load More Invoices" goes) and opens
  the package sheet;
- "Import Invoice" opens the panel "Import Invoice"; a VAT XML file chosen
  in it gives "Import Complete" with its summary, and the bar counts 451;
- "View Results" lists the file with "Added" and "Open Invoice"; "Done"
  closes it; "Dismiss Import Results" removes the banner;
- the filter bar shows "All Time", "All Status", "All Sources", "All
  Sellers", "All Buyers" and a disabled "Clear Filters"; the search "zzqx"
  typed gives "No Matching Invoices" with "All Accounts · All Time · All
  Status · Search: zzqx"; "Missing Original"
  chosen in the status popover reaches its chip and that line; "Clear
  Filters" gives "All Time", "All Status", an empty field, the 451 invoices
  and a disabled button.
Screenshots of each state are kept in OUT_DIR.

  invoice_workspace_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import base64
import datetime
import json
import os
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from invoice_screen import shown_dialog  # noqa: E402,F401
from launch_journey import LIMIT_SECONDS, Session, find, run_journey, screenshot, wait_for  # noqa: E402
from language_journey import Person, check, english_desktop  # noqa: E402
from notifications_journey import Peers, cli_reply  # noqa: E402
from screens_journey import window_id  # noqa: E402

CHINA = datetime.timezone(datetime.timedelta(hours=8))
# The part of a month in which the seeded invoices' times are squeezed.
EARLY_SPAN = datetime.timedelta(hours=2)


def month_start(now):
    """The first instant of now's month (the library's months are UTC+8's)."""
    return now.replace(day=1, hour=0, minute=0, second=0, microsecond=0)


def earlier(now, back):
    """The instant back (at most two hours) before now, kept in now's month:
    in the month's first two hours, the same share of the time gone by, so
    that seeded invoices stay in "This Month" and in their order."""
    gone = now - month_start(now)
    if gone >= EARLY_SPAN:
        return now - back
    return now - gone * (back / EARLY_SPAN)


def vat_xml(number, issued):
    """A VAT e-invoice the core recognises, issued at `issued` (UTC+8)."""
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<EInvoice><Header><InvoiceNumber>2444{number:016d}'
            f'</InvoiceNumber></Header>\n  <IssueTime>{issued.strftime("%Y-%m-%dT%H:%M:%S")}</IssueTime>\n'
            f'  <SellerName>上海示例贸易</SellerName><SellerIdNum>91310000MA02WXYZ9K</SellerIdNum>\n'
            f'  <TotalTax-includedAmount>{100 + number}.00</TotalTax-includedAmount>\n</EInvoice>\n').encode()


def popup_of(pyatspi, node):
    """The popup an event's source is in: up to its menu or its window."""
    tops = (pyatspi.ROLE_POPUP_MENU, pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW, pyatspi.ROLE_APPLICATION)
    while node is not None and node.getRole() not in tops and node.parent is not None \
            and node.parent.getRole() not in (pyatspi.ROLE_FRAME, pyatspi.ROLE_APPLICATION):
        node = node.parent
    return node


def popup_menu_items(person, seen):
    """The shown items of the popups among the accessibles in seen (the
    sources of "showing" events: a popup is none of the application's
    children on the accessibility bus)."""
    pyatspi = person.pyatspi
    names = []
    for node in list(seen[-200:]):
        try:
            node = popup_of(pyatspi, node)
            if node is None or node.getRole() == pyatspi.ROLE_FRAME:
                continue
            for item in person.all(node, lambda n: n.getRole() == pyatspi.ROLE_MENU_ITEM and person.is_showing(n)):
                if item.name not in names:
                    names.append(item.name)
        except Exception:  # gone while we looked
            pass
    return names


class PopupWatch:
    """The popup menus that show while it watches: a popup is none of the
    application's children on the accessibility bus, it is met through the
    "showing" events it sends."""

    def __init__(self, person):
        from gi.repository import GLib  # noqa: E402
        self.person, self.glib, self.seen = person, GLib, []
        self.listener = lambda event: self.seen.append(event.source)
        person.pyatspi.Registry.registerEventListener(self.listener, "object:state-changed:showing")
        time.sleep(0.5)  # the program learns of the listener

    def items(self):
        """The shown items of the popups seen so far."""
        self.glib.MainContext.default().iteration(False)
        return popup_menu_items(self.person, self.seen)

    def showing(self, name, kind=None):
        """A shown accessible of this name (and kind) in a popup seen so far
        (a menu or a popover)."""
        self.glib.MainContext.default().iteration(False)
        for node in list(self.seen[-200:]):
            try:
                node = popup_of(self.person.pyatspi, node)
                found = self.person.showing(node, name, kind) if node is not None else None
                if found is not None:
                    return found
            except Exception:  # gone while we looked
                pass
        return None

    def stop(self):
        self.person.pyatspi.Registry.deregisterEventListener(self.listener, "object:state-changed:showing")


def import_vat_xml(cli, root, environment, numbers):
    """The VAT XML invoices "seed-<n>.xml" imported through the core, issued
    n minutes ago (kept in this month), each with its original."""
    now = datetime.datetime.now(CHINA)
    for number in numbers:
        params = {"fileB64": base64.b64encode(vat_xml(number, earlier(now, datetime.timedelta(minutes=number)))).decode(),
                  "mime": "application/xml", "filename": f"seed-{number}.xml"}
        added = subprocess.run([cli, str(root), "invoke", "invoices.manualAdd", json.dumps(params)],
                               env=environment, capture_output=True, timeout=LIMIT_SECONDS)
        reply = cli_reply(added.stdout)
        check(reply.get("ok"), f"invoices.manualAdd failed: {reply.get('error')}")


def seed_library(cli, root, environment):
    """Two invoices with their original (imported through the core), then
    448 rows without one, 30 of them flagged for review, all of this month."""
    now = datetime.datetime.now(CHINA)
    import_vat_xml(cli, root, environment, (1, 2))
    first = int(month_start(now).timestamp() * 1000)
    span = int(earlier(now, datetime.timedelta(hours=1)).timestamp() * 1000) - first
    sql = (
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 447)\n"
        "INSERT INTO invoices (invoice_id, scope_id, source, provider_kind, issued_at_ms, issuer, currency,\n"
        "                      amount_total_minor, status, system_flags, created_at_ms, updated_at_ms)\n"
        f"SELECT printf('seeded-%03d', i), 'personal', 'manual', 'vat_cn', {first} + i * {span // 448},\n"
        "       'Acme ' || (i % 7), 'CNY', 1000 + i, 'inbox', CASE WHEN i < 30 THEN 2 ELSE 0 END, 1, 1 FROM n;\n")
    subprocess.run(["sqlite3", str(root / "mail_cache.db")], input=sql.encode(), check=True, timeout=60)


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.invoices.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    root = home / "data" / "io.tesmor.pimo"
    peers.add_account(cli, root, session.environment)
    seed_library(cli, root, session.environment)
    imported = home / "vat-import.xml"
    imported.write_bytes(vat_xml(3, earlier(datetime.datetime.now(CHINA), datetime.timedelta(minutes=3))))

    person = Person(pimo, processes, session, out, "invoice_workspace")
    frame = person.start()
    pyatspi = person.pyatspi

    def current():
        return person.window("Pimo") or frame

    def dialog(match):
        return shown_dialog(person, match)

    def button(node, name):
        return find(node, lambda n: n.name == name and n.getRole() in (pyatspi.ROLE_PUSH_BUTTON,
                                                                        pyatspi.ROLE_TOGGLE_BUTTON)
                    and person.is_showing(n))

    def any_showing(node, name):
        return find(node, lambda n: n.name == name and person.is_showing(n))

    row = wait_for('the sidebar row "Invoices"', lambda: find(
        current(), lambda n: n.name.startswith("Invoices") and person.is_showing(n)
        and n.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_LIST_ITEM)), limit=90)
    person.press(row)
    wait_for('"Invoice Assistant"', lambda: any_showing(current(), "Invoice Assistant"), limit=60)
    wait_for('"450 invoices · 2 originals ready"',
             lambda: any_showing(current(), "450 invoices · 2 originals ready"), limit=60)
    person.absent(current(), ["Invoices Are Not Built Yet"], "the workspace")
    for name in ("Download Package", "Automatic Archive", "Import Invoice", "Scan Mailboxes"):
        wait_for(f'the toolbar control "{name}"', lambda: button(current(), name), limit=30)
    for text in ("Select All", "450 invoices", "2 originals ready", "448 missing", "30 need review"):
        wait_for(f'"{text}" in the summary bar', lambda: any_showing(current(), text), limit=30)
    wait_for('"Load More Invoices"', lambda: button(current(), "Load More Invoices"), limit=30)
    person.shot(current(), "workspace")
    print("journey: Invoices shows the workspace with its header, toolbar, summary bar and Load More Invoices")

    # The archive menu without a folder: one item.
    popups = PopupWatch(person)

    archive = button(current(), "Automatic Archive")
    action = archive.queryAction()
    names = [action.getName(i).lower() for i in range(action.nActions)]
    action.doAction(next((i for i, n in enumerate(names) if n in ("showmenu", "show menu", "press")), 0))
    time.sleep(1.0)
    screenshot(session.display, out / "invoice_workspace_archive_menu.png")
    items = wait_for("the archive menu", lambda: popups.items() or None, limit=30)
    check(items == ["Choose Automatic Archive Folder…"], f"the archive menu holds {items}")
    display = dict(os.environ, DISPLAY=session.display)
    subprocess.run(["xdotool", "key", "Escape"], env=display, check=True)
    time.sleep(0.5)
    popups.stop()
    print("journey: the archive menu holds only Choose Automatic Archive Folder…")

    # The package: every page first, then the sheet.
    person.press(button(current(), "Download Package"))
    sheet = wait_for('the sheet "Download Invoice Package"',
                     lambda: dialog(lambda n: n.name == "Download Invoice Package"), limit=60)
    check(button(current(), "Load More Invoices") is None, '"Load More Invoices" still shows')
    person.shot(sheet, "export_sheet")
    person.press(wait_for('"Cancel"', lambda: button(sheet, "Cancel"), limit=20))
    wait_for("the package sheet to close", lambda: dialog(lambda n: n.name == "Download Invoice Package") is None,
             limit=20)
    print("journey: Download Package loads every page and opens its sheet")

    # The import panel and a VAT XML file chosen in it.
    person.press(button(current(), "Import Invoice"))
    panel = wait_for('the panel "Import Invoice"', lambda: dialog(lambda n: n.name == "Import Invoice"), limit=30)
    field = wait_for("the panel's name field", lambda: find(
        panel, lambda n: n.getRole() == pyatspi.ROLE_TEXT and person.is_showing(n)
        and n.getState().contains(pyatspi.STATE_EDITABLE)))
    field.queryEditableText().setTextContents(str(imported))
    person.shot(panel, "import_panel")
    person.press(wait_for('"Import"', lambda: find(panel, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON
                                                   and n.name == "Import"
                                                   and n.getState().contains(pyatspi.STATE_ENABLED)), limit=20))
    wait_for("the panel to close", lambda: dialog(lambda n: n.name == "Import Invoice") is None, limit=20)
    wait_for('"Import Complete"', lambda: any_showing(current(), "Import Complete"), limit=120)
    summary = "Added 1 · Originals added 0 · Existing 0 · Needs review 0 · Failed 0"
    wait_for(f'"{summary}"', lambda: any_showing(current(), summary), limit=30)
    wait_for('"451 invoices"', lambda: any_showing(current(), "451 invoices"), limit=60)
    person.shot(current(), "import_complete")
    print("journey: the imported VAT XML file gives Import Complete and 451 invoices")

    # The results sheet.
    person.press(button(current(), "View Results"))
    results = wait_for('the sheet "Import Results"', lambda: dialog(lambda n: n.name == "Import Results"), limit=30)
    for text in (imported.name, "Added", "Open Invoice"):
        wait_for(f'"{text}" in the results', lambda: any_showing(results, text), limit=30)
    person.shot(results, "import_results")
    person.press(button(results, "Done"))
    wait_for("the results sheet to close", lambda: dialog(lambda n: n.name == "Import Results") is None, limit=20)
    dismiss = wait_for('"Dismiss Import Results"', lambda: button(current(), "Dismiss Import Results"), limit=20)
    person.press(dismiss)
    wait_for("the banner to go", lambda: any_showing(current(), "Import Complete") is None, limit=20)
    person.shot(current(), "banner_dismissed")
    print("journey: View Results lists the file; Done closes it; the banner is dismissed")

    # The filter bar: a search that matches nothing, a status filter, then
    # "Clear Filters".
    display = dict(os.environ, DISPLAY=session.display)
    for name in ("All Time", "All Status", "All Sources", "All Sellers", "All Buyers"):
        wait_for(f'"{name}" in the filter bar', lambda: find(
            current(), lambda n: name in n.name and person.is_showing(n)), limit=30)
    clear = wait_for('"Clear Filters"', lambda: button(current(), "Clear Filters"), limit=30)
    check(not clear.getState().contains(pyatspi.STATE_ENABLED), '"Clear Filters" is enabled with no filter on')
    search = wait_for("the invoice search field", lambda: find(
        current(), lambda n: n.name == "Search invoice number, party or tax ID" and person.is_showing(n)
        and n.getState().contains(pyatspi.STATE_EDITABLE)), limit=30)
    window = wait_for('the window "Pimo"', lambda: window_id(session.display, "Pimo"))
    subprocess.run(["xdotool", "windowfocus", str(window)], env=display, check=True)
    search.queryComponent().grabFocus()
    time.sleep(0.5)
    subprocess.run(["xdotool", "type", "--delay", "100", "zzqx"], env=display, check=True)
    wait_for('"No Matching Invoices"', lambda: any_showing(current(), "No Matching Invoices"), limit=60)
    line = "All Accounts · All Time · All Status · Search: zzqx"
    wait_for(f'"{line}"', lambda: any_showing(current(), line), limit=30)
    wait_for('"Clear Filters" enabled', lambda: button(current(), "Clear Filters").getState().contains(
        pyatspi.STATE_ENABLED), limit=30)
    person.shot(current(), "filters_no_matches")
    print("journey: the search zzqx leaves No Matching Invoices with its filter summary")

    person.press(button(current(), "All Status"))
    popover = wait_for('the status popover', lambda: dialog(lambda n: n.name == "Filter by Invoice Status"), limit=30)
    for name in ("All Status", "Original Ready", "Missing Original", "Only Invoices Needing Review"):
        wait_for(f'"{name}" in the status popover', lambda: any_showing(popover, name), limit=20)
    person.shot(popover, "status_popover")
    person.press(wait_for('"Missing Original"', lambda: button(popover, "Missing Original"), limit=20))
    wait_for("the status popover to close",
             lambda: dialog(lambda n: n.name == "Filter by Invoice Status") is None, limit=20)
    wait_for('the chip "Missing Original"', lambda: button(current(), "Missing Original"), limit=30)
    line = "All Accounts · All Time · Missing Original · Search: zzqx"
    wait_for(f'"{line}"', lambda: any_showing(current(), line), limit=30)
    print("journey: Missing Original from the status popover reaches the chip and the summary")

    person.press(button(current(), "Clear Filters"))
    for name in ("All Time", "All Status"):
        wait_for(f'the chip "{name}"', lambda: button(current(), name), limit=30)
    wait_for('"451 invoices"', lambda: any_showing(current(), "451 invoices"), limit=60)
    check(any_showing(current(), "No Matching Invoices") is None, '"No Matching Invoices" stays after Clear Filters')
    wait_for('"Clear Filters" disabled', lambda: not button(current(), "Clear Filters").getState().contains(
        pyatspi.STATE_ENABLED), limit=30)
    check(search.queryText().getText(0, -1) == "", "the search field keeps its text after Clear Filters")
    person.shot(current(), "filters_cleared")
    print("journey: Clear Filters gives All Time, All Status, an empty search and every invoice")
    person.stop()
    print("invoice workspace journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-invoice-workspace-journey-",
                       lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

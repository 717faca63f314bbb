#!/usr/bin/python3
"""The invoice drawer journey: the real `pimo` with a Dovecot account and two
invoices of this month written into its store before it starts (one needing
review with two PDF originals, the second of them primary, and an OFD
document; one whose total was not recognised), and a recording file manager
on the private session bus, seen through AT-SPI under Xvfb:
- Return on the first card opens the drawer: "Invoice Details", "Basic
  Information", "Original Files", the review hint and an enabled "Confirm
  Information", two "Preview" (the OFD document has none) and three "Save";
- the space key writes one owner-only copy "<UUID>-ix3-second.pdf" of the
  primary's bytes into "PimoInvoicePreview" of the private temporary root
  and shows it in the preview window named after it; "Done" closes it;
- "Save All Originals…" proposes "Invoice-inv-ix3-p.zip"; the package holds
  the three originals and the file manager's ShowItems names it;
- the second invoice's "Edit" opens "Edit Invoice Information" with the
  notice and a disabled "Save"; "123.45" typed as its total enables it,
  Return stores 12345 and closes the sheet; "Confirm Information" then
  stores "reviewed" and the drawer reads "Invoice information confirmed.".
Screenshots of the drawer, the preview and the sheet are kept in OUT_DIR.

  invoice_detail_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import datetime
import hashlib
import io
import os
import pathlib
import re
import stat
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from attachments_journey import pdf_pages  # noqa: E402
from file_manager import FileManager  # noqa: E402
from invoice_screen import InvoiceScreen  # noqa: E402
from invoice_workspace_journey import CHINA, earlier  # noqa: E402
from launch_journey import Session, find, run_journey, wait_for  # noqa: E402
from language_journey import Person, check, english_desktop  # noqa: E402
from notifications_journey import Peers  # noqa: E402

UUID = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}-")
REVIEW_HINT = ("Check the recognized information against the original, then confirm it. The original file can be "
               "complete while recognition still needs review.")


def sql(root, text):
    return subprocess.run(["sqlite3", str(root / "mail_cache.db")], input=text.encode(), check=True,
                          capture_output=True, timeout=60).stdout.decode().strip()


def ofd_document():
    """An OFD package: a ZIP whose entry point is OFD.xml."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as package:
        package.writestr("OFD.xml", '<?xml version="1.0" encoding="UTF-8"?><ofd:OFD xmlns:ofd="http://www.ofdspec.org/2016" '
                                    'DocType="OFD" Version="1.1"/>')
    return out.getvalue()


def store_blob(root, data):
    """The file in the store's blob folder (owner-only) and its digest."""
    digest = hashlib.sha256(data).hexdigest()
    folder = root / "blobs" / digest[:2] / digest[2:4]
    folder.mkdir(mode=0o700, parents=True, exist_ok=True)
    path = folder / digest
    path.write_bytes(data)
    path.chmod(0o600)
    return digest


def seed(root):
    """inv-ix3-p needing review with ix3-first.pdf, the primary
    ix3-second.pdf and an OFD document; inv-ix3-m without its total. The second PDF's bytes."""
    now = datetime.datetime.now(CHINA)
    issued, missing = (int(earlier(now, datetime.timedelta(hours=h)).timestamp() * 1000) for h in (1, 2))
    originals = [("doc-ix3-1", "ix3-first.pdf", "application/pdf", "pdf", 0, pdf_pages(["ix3 first original"])),
                 ("doc-ix3-2", "ix3-second.pdf", "application/pdf", "pdf", 1,
                  pdf_pages(["ix3 second original", "page two"])),
                 ("doc-ix3-3", "ix3.ofd", "application/ofd", "ofd", 0, ofd_document())]
    rows = [
        "INSERT INTO invoices (invoice_id, scope_id, source, provider_kind, issued_at_ms, issuer, currency,\n"
        "  amount_total_minor, invoice_number, status, system_flags, created_at_ms, updated_at_ms)\n"
        f"VALUES ('inv-ix3-p', 'personal', 'manual', 'vat_cn', {issued}, 'Ix Three Trading', 'CNY', 58800,\n"
        "  '24440000000000000301', 'inbox', 2, 1, 1),\n"
        f"  ('inv-ix3-m', 'personal', 'manual', 'vat_cn', {missing}, 'Total Missing Co', 'CNY', 0,\n"
        "  NULL, 'inbox', 32, 1, 1);"]
    for document_id, name, mime, kind, primary, data in originals:
        digest = store_blob(root, data)
        rows.append(f"INSERT INTO attachment_blobs (sha256, size_bytes, fetched_at_ms, present) "
                    f"VALUES ('{digest}', {len(data)}, 1, 1);")
        rows.append("INSERT INTO invoice_documents (document_id, invoice_id, filename, mime_type, size_bytes, "
                    "blob_sha256, format, is_primary, created_at_ms) "
                    f"VALUES ('{document_id}', 'inv-ix3-p', '{name}', '{mime}', {len(data)}, '{digest}', '{kind}', "
                    f"{primary}, 1);")
    sql(root, "\n".join(rows))
    return originals[1][5]


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.invoicedetail.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    files = FileManager(processes, session.environment, home / "file_manager.jsonl")
    root = home / "data" / "io.tesmor.pimo"
    peers.add_account(cli, root, session.environment)
    primary = seed(root)

    person = Person(pimo, processes, session, out, "invoice_detail")
    frame = person.start()
    pyatspi = person.pyatspi

    screen = InvoiceScreen(person, frame)
    current, key, dialog, enabled = screen.current, screen.key, screen.dialog, screen.enabled
    buttons, button, any_showing = screen.buttons, screen.button, screen.any_showing

    focus_card = screen.focus_card

    def open_card(prefix):
        focus_card(prefix)
        key("Return")

    screen.open_invoices()

    # The drawer of the invoice needing review.
    open_card("Ix Three Trading")
    try:
        for text in ("Invoice Details", "Basic Information", "Original Files", REVIEW_HINT):
            wait_for(f'"{text[:40]}" in the drawer', lambda: any_showing(current(), text), limit=60)
    except SystemExit:
        person.shot(current(), "no_drawer")
        raise
    wait_for('an enabled "Confirm Information"', lambda: enabled(button(current(), "Confirm Information")), limit=30)
    wait_for('two "Preview"', lambda: len(buttons(current(), "Preview")) == 2, limit=30)
    check(len(buttons(current(), "Save")) == 3, f'{len(buttons(current(), "Save"))} "Save" buttons')
    person.shot(current(), "drawer")
    print("journey: the drawer shows the invoice to review with two Preview and three Save")

    # The space key: a new owner-only copy of the primary under the private root.
    folder = pathlib.Path(session.environment["XDG_RUNTIME_DIR"]) / "pimo" / "PimoInvoicePreview"
    focus_card("Ix Three Trading")
    key("space")
    try:
        window = wait_for("the preview window",
                          lambda: dialog(lambda n: (n.name or "").endswith("-ix3-second.pdf")), limit=60)
    except SystemExit:
        person.shot(current(), "no_preview")
        shown = [person.app.getChildAtIndex(i).name for i in range(person.app.childCount)]
        print(f"journey: the windows are {shown}; the preview folder holds "
              f"{sorted(p.name for p in folder.iterdir()) if folder.exists() else None}")
        raise
    copies = sorted(folder.iterdir())
    check(len(copies) == 1, f"the preview folder holds {[c.name for c in copies]}")
    copy = copies[0]
    check(UUID.match(copy.name) and UUID.sub("", copy.name) == "ix3-second.pdf", f"the copy is {copy.name}")
    check(copy.read_bytes() == primary, "the copy does not hold the primary original's bytes")
    check(stat.S_IMODE(copy.stat().st_mode) == 0o600, f"the copy's mode is {oct(copy.stat().st_mode)}")
    check(stat.S_IMODE(folder.stat().st_mode) == 0o700, "the preview folder is not 0700")
    check(window.name == copy.name, f"the preview window reads {window.name}")
    person.shot(window, "preview")
    person.press(button(window, "Done"))
    wait_for("the preview to close", lambda: dialog(lambda n: (n.name or "").endswith("-ix3-second.pdf")) is None,
             limit=20)
    print(f"journey: the space key writes {copy.name} (owner-only, the primary's bytes) shown in the preview window")

    # All originals as one package, shown in the file manager.
    package = home / "Invoice-inv-ix3-p.zip"
    person.press(wait_for('"Save All Originals…"', lambda: button(current(), "Save All Originals…"), limit=30))
    panel = wait_for('the panel "Save Original"', lambda: dialog(lambda n: n.name == "Save Original"), limit=30)
    field = wait_for("the panel's name field", lambda: screen.field(panel))
    proposed = field.queryText().getText(0, -1)
    check(proposed == package.name, f'the panel proposes "{proposed}"')
    field.queryEditableText().setTextContents(str(package))
    person.press(wait_for('"Save"', lambda: find(panel, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON
                                                 and n.name == "Save" and enabled(n)), limit=20))
    shown = wait_for("ShowItems", lambda: files.calls(), limit=120)
    check(shown == [[package.as_uri()]], f"ShowItems named {shown}")
    with zipfile.ZipFile(package) as opened:
        names = opened.namelist()
    originals = [n for n in names if n.lower().endswith((".pdf", ".ofd"))]
    check(len(originals) == 3, f"the package holds {names}")
    print(f"journey: Save All Originals… proposes {package.name}, writes {originals} and ShowItems names it")

    # The correction of the invoice without its total, then its confirmation.
    open_card("Total Missing Co")
    edit = wait_for('"Edit" of the second invoice', lambda: enabled(button(current(), "Edit"))
                    and any_showing(current(), "Total Missing Co") and button(current(), "Edit"), limit=60)
    person.press(edit)
    sheet = wait_for('the sheet "Edit Invoice Information"',
                     lambda: dialog(lambda n: n.name == "Edit Invoice Information"), limit=30)
    wait_for("the sheet's notice", lambda: any_showing(sheet, "Enter the total amount shown on the original invoice."),
             limit=30)
    save = wait_for('the sheet\'s "Save"', lambda: button(sheet, "Save"), limit=20)
    check(not enabled(save), '"Save" is enabled without a total')
    person.shot(sheet, "sheet")
    total = wait_for('the field "Total"', lambda: find(sheet, lambda n: n.getRole() == pyatspi.ROLE_TEXT
                                                       and n.name == "Total" and person.is_showing(n)), limit=20)
    total.queryEditableText().setTextContents("123.45")
    wait_for('an enabled "Save"', lambda: enabled(button(sheet, "Save")), limit=20)
    check(not any_showing(sheet, "Enter the total amount shown on the original invoice."), "the notice stays")
    person.shot(sheet, "sheet_valid")
    total.queryComponent().grabFocus()
    time.sleep(0.3)
    key("Return")
    wait_for("the sheet to close", lambda: dialog(lambda n: n.name == "Edit Invoice Information") is None, limit=30)
    stored = sql(root, "SELECT amount_total_minor FROM invoices WHERE invoice_id = 'inv-ix3-m';")
    check(stored == "12345", f"the corrected total is stored as {stored}")
    print("journey: the sheet shows its notice and a disabled Save; 123.45 and Return store 12345")

    confirm = wait_for('an enabled "Confirm Information"', lambda: enabled(button(current(), "Confirm Information"))
                       and button(current(), "Confirm Information"), limit=60)
    person.press(confirm)
    wait_for('"Invoice information confirmed."', lambda: any_showing(current(), "Invoice information confirmed."),
             limit=60)
    status = sql(root, "SELECT status FROM invoices WHERE invoice_id = 'inv-ix3-m';")
    check(status == "reviewed", f"the confirmed invoice's status is {status}")
    person.shot(current(), "confirmed")
    print("journey: Confirm Information stores reviewed and the drawer reads Invoice information confirmed.")

    person.stop()
    print("invoice detail journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-invoice-detail-journey-", lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/python3
"""The invoice documents journey: one mail carrying one VAT invoice twice,
as a scanned PDF (a picture of its lines, read only by the program's text
recognition, whose seller tax id has an O where the XML has a 0) and as
its XML, both with long Chinese file names, received from Dovecot by the
real `pimo` under Xvfb, seen through AT-SPI, first in English, then in
Chinese (PIMO_LANGUAGE=zh_CN), with a recording file manager on the private
session bus:
- the workspace shows one card "北京测试科技有限公司, …, CN¥1,234.56" and
  the summary counts one invoice of CN¥1,234.56; the store holds one
  invoice with both documents and the XML's tax id;
- Return on the card opens the drawer with two eye buttons "Preview"; each
  writes an owner-only copy of its original, at most 255 bytes long in
  name, into "PimoInvoicePreview" and shows it in the preview window,
  which "Done" closes;
- "Download Package" and "Choose Location…" write the package; its list
  (发票清单.xlsx) names the invoice on one row, and the file manager's
  ShowItems names the package;
- Escape with the focus in the drawer closes it and the card has the focus
  again;
- "Only Invoices Needing Review", ticked through the screen reader's toggle
  action, filters the card away ("No Invoices Need Review"); toggled again
  the card is back.
Screenshots of every step are kept in OUT_DIR, for both languages.

  invoice_documents_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import base64
import datetime
import os
import pathlib
import re
import sqlite3
import stat
import subprocess
import sys
import time
import urllib.parse
import xml.etree.ElementTree as ET
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from attachments_journey import pdf_of  # noqa: E402
from file_manager import FileManager  # noqa: E402
from invoice_screen import InvoiceScreen  # noqa: E402
from invoice_workspace_journey import CHINA  # noqa: E402
from launch_journey import Session, find, run_journey, wait_for  # noqa: E402
from language_journey import Person, check, english_desktop  # noqa: E402
from notifications_journey import Peers  # noqa: E402
from screens_journey import window_id  # noqa: E402

# The worker ticks every 10 s; the scan's recognition follows.
INVOICE_LIMIT_SECONDS = 300
UUID = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}-")
NUMBER = "24112000000012345678"
SELLER = "北京测试科技有限公司"
SELLER_TAX_ID = "91110108MA0102345X"
SCANNED_TAX_ID = "91110108MAO102345X"  # an O for the 0 after "MA"
PDF_NAME = f"{SELLER}增值税电子普通发票{NUMBER}扫描件.pdf"
XML_NAME = f"{SELLER}增值税电子普通发票{NUMBER}.xml"
AMOUNT = "1,234.56"  # "CN¥1,234.56", or as the language writes yuan

TEXTS = {
    "en": {"invoices": "Invoices", "assistant": "Invoice Assistant", "details": "Invoice Details",
           "preview": "Preview", "done": "Done", "download": "Download Package",
           "package": "Download Invoice Package", "choose": "Choose Location…", "save": "Download",
           "status": "Filter by Invoice Status", "review": "Only Invoices Needing Review",
           "none": "No Invoices Need Review", "one": "1 invoice", "edit": "Edit", "all": "Select All"},
    "zh_CN": {"invoices": "发票", "assistant": "发票助手", "details": "发票详情", "preview": "预览", "done": "完成",
              "download": "下载发票包", "package": "下载发票包", "choose": "选择位置…", "save": "下载",
              "status": "按发票状态筛选", "review": "仅显示待复核的发票", "none": "没有待复核的发票",
              "one": "1 张发票", "edit": "编辑", "all": "全选"},
}


def vat_xml(issued):
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<EInvoice><Header><InvoiceNumber>{NUMBER}</InvoiceNumber>'
            f'</Header>\n  <IssueTime>{issued.strftime("%Y-%m-%dT%H:%M:%S")}</IssueTime>\n'
            f'  <SellerName>{SELLER}</SellerName><SellerIdNum>{SELLER_TAX_ID}</SellerIdNum>\n'
            '  <BuyerName>上海买方有限公司</BuyerName><BuyerIdNum>91310000MA1FL00001</BuyerIdNum>\n'
            '  <TotalTax-includedAmount>1234.56</TotalTax-includedAmount>\n</EInvoice>\n').encode()


def scan_jpeg(path, issued):
    """The invoice's lines drawn by ImageMagick on a page-sized picture."""
    lines = ["电子发票（增值税专用发票）", f"发票号码：{NUMBER}", f"开票日期：{issued.year}年{issued.month:02d}月{issued.day:02d}日",
             "购买方名称：上海买方有限公司", "购买方纳税人识别号：91310000MA1FL00001", f"销售方名称：{SELLER}",
             f"销售方纳税人识别号：{SCANNED_TAX_ID}", "价税合计（小写）¥1234.56"]
    command = ["convert", "-size", "1700x2200", "xc:white", "-font", "Noto-Sans-CJK-SC", "-pointsize", "42",
               "-fill", "black"]
    for i, line in enumerate(lines):
        command += ["-annotate", f"+80+{160 + i * 112}", line]
    # Three channels, as the PDF's image declares (ImageMagick would write
    # a black-on-white picture as grey).
    subprocess.run(command + ["-type", "TrueColor", "-quality", "92", str(path)], check=True, timeout=60)
    return path.read_bytes()


def scanned_pdf(jpeg, width=1700, height=2200):
    """A one-page PDF whose page is the JPEG alone: no text layer."""
    page_w, page_h = 595, 770
    content = b"q %d 0 0 %d 0 0 cm /Im0 Do Q" % (page_w, page_h)
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /XObject << /Im0 4 0 R >> >> "
               b"/Contents 5 0 R >>" % (page_w, page_h),
               b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8 "
               b"/Filter /DCTDecode /Length %d >>\nstream\n" % (width, height, len(jpeg)) + jpeg + b"\nendstream",
               b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"]
    return pdf_of(objects)


def attachment(mime, name, data):
    encoded = base64.encodebytes(data).decode().replace("\n", "\r\n")
    quoted = urllib.parse.quote(name, safe="")
    return (f'--pair\r\nContent-Type: {mime}\r\nContent-Disposition: attachment; filename*=UTF-8\'\'{quoted}\r\n'
            f'Content-Transfer-Encoding: base64\r\n\r\n{encoded}\r\n')


def invoice_mail(user, pdf, xml):
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime())
    subject = base64.b64encode("您的电子发票".encode()).decode()
    return (f"From: billing@seller.pimo.test\r\nTo: {user['email']}\r\nSubject: =?UTF-8?B?{subject}?=\r\n"
            f"Message-ID: <pair-{os.getpid()}@seller.pimo.test>\r\nDate: {date}\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"pair\"\r\n\r\n"
            "--pair\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nInvoice attached.\r\n"
            + attachment("application/pdf", PDF_NAME, pdf) + attachment("application/xml", XML_NAME, xml)
            + "--pair--\r\n")


def library(root):
    """(issuer tax id, amount, the documents' formats) of each live invoice."""
    database = root / "mail_cache.db"
    if not database.exists():
        return []
    try:
        with sqlite3.connect(f"file:{database}?mode=ro", uri=True, timeout=5) as db:
            rows = db.execute("SELECT i.issuer_tax_id, i.amount_total_minor, (SELECT group_concat(format, ',') FROM "
                              "(SELECT format FROM invoice_documents d WHERE d.invoice_id = i.invoice_id ORDER BY 1)) "
                              "FROM invoices i WHERE i.deleted_at_ms IS NULL").fetchall()
            jobs = db.execute("SELECT count(*) FROM invoice_jobs").fetchone()[0]
            return rows if jobs == 0 else []
    except sqlite3.Error:
        return []


def sheet_rows(package):
    """The package's names, and the rows of its list (every sheet), each a
    list of its cells' texts."""
    with zipfile.ZipFile(package) as opened:
        names = opened.namelist()
        listed = next(n for n in names if n.endswith(".xlsx"))
        with zipfile.ZipFile(opened.open(listed)) as book:
            ns = {"s": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}
            shared = []
            if "xl/sharedStrings.xml" in book.namelist():
                for item in ET.fromstring(book.read("xl/sharedStrings.xml")).findall("s:si", ns):
                    shared.append("".join(t.text or "" for t in item.iter(f"{{{ns['s']}}}t")))
            rows = []
            sheets = sorted(n for n in book.namelist() if re.fullmatch(r"xl/worksheets/sheet\d+\.xml", n))
            for row in (r for name in sheets for r in ET.fromstring(book.read(name)).iter(f"{{{ns['s']}}}row")):
                cells = []
                for cell in row.findall("s:c", ns):
                    value = cell.find("s:v", ns)
                    if cell.get("t") == "s" and value is not None:
                        cells.append(shared[int(value.text)])
                    elif cell.get("t") == "inlineStr":
                        cells.append("".join(t.text or "" for t in cell.iter(f"{{{ns['s']}}}t")))
                    else:
                        cells.append(value.text if value is not None else "")
                rows.append(cells)
            return names, rows


def run(person, screen, session, files, root, home, language, originals):
    t = TEXTS[language]
    pyatspi = person.pyatspi
    current, key, dialog, enabled = screen.current, screen.key, screen.dialog, screen.enabled
    button, buttons, any_showing = screen.button, screen.buttons, screen.any_showing
    shot = person.shot

    row = wait_for(f'the sidebar row "{t["invoices"]}"', lambda: find(
        current(), lambda n: n.name.startswith(t["invoices"]) and person.is_showing(n)
        and n.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_LIST_ITEM)), limit=90)
    person.press(row)
    wait_for(f'"{t["assistant"]}"', lambda: any_showing(current(), t["assistant"]), limit=60)

    def cards():
        return person.all(current(), lambda n: n.getRole() == pyatspi.ROLE_LIST_ITEM
                          and (n.name or "").startswith(SELLER + ", ") and person.is_showing(n))

    def card():
        found = cards()
        return found[0] if found else None

    shown = wait_for("the invoice's card", card, limit=INVOICE_LIMIT_SECONDS)
    time.sleep(2)
    check(len(cards()) == 1, f"the workspace shows {[c.name for c in cards()]}")
    check(AMOUNT in shown.name, f'the card reads "{shown.name}"')
    summary = wait_for("the summary bar's count", lambda: any_showing(current(), t["one"]), limit=30)
    check(summary is not None, "the summary bar does not count one invoice")
    wait_for(f"the summary's {AMOUNT}", lambda: find(current(), lambda n: (n.name or "").endswith(AMOUNT)
                                                     and len(n.name) < 16 and person.is_showing(n)
                                                     and n.getRole() != pyatspi.ROLE_LIST_ITEM), limit=30)
    shot(current(), "workspace")
    print(f"journey ({language}): one card \"{shown.name}\"; the summary counts {t['one']} of {AMOUNT}")

    def focus_card():
        screen.focus_card(SELLER + ", ", t["all"])

    # The drawer, and each original's eye button.
    focus_card()
    key("Return")
    wait_for(f'"{t["details"]}"', lambda: any_showing(current(), t["details"]), limit=60)
    wait_for(f'two "{t["preview"]}"', lambda: len(buttons(current(), t["preview"])) == 2, limit=60)
    shot(current(), "drawer")
    folder = pathlib.Path(session.environment["XDG_RUNTIME_DIR"]) / "pimo" / "PimoInvoicePreview"
    before = set(folder.iterdir()) if folder.exists() else set()
    for i in range(2):
        eye = buttons(current(), t["preview"])[i]
        person.press(eye)
        window = wait_for(f"the preview window of original {i + 1}",
                          lambda: dialog(lambda n: UUID.match(n.name or "") is not None), limit=60)
        made = sorted(set(folder.iterdir()) - before)
        check(len(made) == 1, f"the preview folder gained {[m.name for m in made]}")
        copy = made[0]
        before.add(copy)
        data = copy.read_bytes()
        check(data in originals.values(), f"the copy {copy.name} holds no original's bytes")
        check(len(copy.name.encode()) <= 255, f"the copy's name is {len(copy.name.encode())} bytes")
        check(stat.S_IMODE(copy.stat().st_mode) == 0o600, f"the copy's mode is {oct(copy.stat().st_mode)}")
        check(window.name == copy.name, f"the preview window reads {window.name}")
        shot(window, f"preview_{i + 1}")
        person.press(button(window, t["done"]))
        wait_for("the preview to close", lambda: dialog(lambda n: n.name == copy.name) is None, limit=20)
        print(f"journey ({language}): eye button {i + 1} shows {copy.name} ({len(copy.name.encode())} bytes)")
    check(not any_showing(current(), "The attachment could not be saved."), "a preview failed")

    # Escape with the focus in the drawer: closed, the card focused again.
    edit = wait_for(f'"{t["edit"]}"', lambda: button(current(), t["edit"]), limit=30)
    main = wait_for("the main window's id", lambda: window_id(session.display, "Pimo"))
    subprocess.run(["xdotool", "windowfocus", "--sync", str(main)], env=screen.display, check=True)
    for _ in range(3):
        edit.queryComponent().grabFocus()
        time.sleep(0.5)
        if edit.getState().contains(pyatspi.STATE_FOCUSED):
            break
    check(edit.getState().contains(pyatspi.STATE_FOCUSED), f'"{t["edit"]}" did not take the focus')
    key("Escape")
    wait_for("the drawer to close", lambda: not any_showing(current(), t["details"]), limit=30)
    wait_for("the card's focus", lambda: card() is not None and card().getState().contains(pyatspi.STATE_FOCUSED)
             and card().parent.getState().contains(pyatspi.STATE_FOCUSED), limit=20)
    shot(current(), "escaped")
    print(f"journey ({language}): Escape closes the drawer and the card has the focus")

    # The package and its list.
    package = home / f"package-{language}.zip"
    person.press(wait_for(f'"{t["download"]}"', lambda: button(current(), t["download"]), limit=30))
    sheet = wait_for(f'the sheet "{t["package"]}"', lambda: dialog(lambda n: n.name == t["package"]), limit=60)
    subprocess.run(["xdotool", "windowraise", str(wait_for("the sheet's window", lambda: window_id(
        session.display, t["package"]), limit=20))], env=screen.display, check=True)
    shot(sheet, "package_sheet")
    calls = len(files.calls())
    person.press(wait_for(f'"{t["choose"]}"', lambda: enabled(button(sheet, t["choose"]))
                          and button(sheet, t["choose"]), limit=30))
    panel = wait_for("the save panel", lambda: dialog(lambda n: n.name == t["package"] and button(n, t["save"])),
                     limit=30)
    field = wait_for("the panel's name field", lambda: screen.field(panel), limit=20)
    field.queryEditableText().setTextContents(str(package))
    person.press(wait_for(f'"{t["save"]}"', lambda: enabled(button(panel, t["save"])) and button(panel, t["save"]),
                          limit=20))
    shown_items = wait_for("ShowItems", lambda: files.calls()[calls:], limit=120)
    check(shown_items == [[package.as_uri()]], f"ShowItems named {shown_items}")
    names, rows = sheet_rows(package)
    listed = [r for r in rows if NUMBER in r]
    check(len(listed) == 1, f"the package's list names the invoice on {len(listed)} rows: {rows}")
    check(SELLER_TAX_ID in listed[0] and SCANNED_TAX_ID not in listed[0], f"the listed row reads {listed[0]}")
    kept = [n for n in names if n.lower().endswith((".pdf", ".xml"))]
    check(len(kept) == 2, f"the package holds {names}")
    print(f"journey ({language}): the package's list names the invoice once; it holds {kept}")

    # The review filter through the screen reader's toggle.
    chip = wait_for("the status chip", lambda: find(current(), lambda n: n.description == t["status"]
                                                    and person.is_showing(n)), limit=30)
    person.press(chip)
    popover = wait_for(f'the popover "{t["status"]}"', lambda: dialog(lambda n: n.name == t["status"]), limit=30)
    tick = wait_for(f'"{t["review"]}"', lambda: button(popover, t["review"]), limit=20)
    check(not person.checked(tick), f'"{t["review"]}" starts ticked')
    person.toggle(tick)
    wait_for(f'"{t["review"]}" ticked', lambda: person.checked(tick), limit=20)
    wait_for("the card to leave", lambda: card() is None, limit=60)
    shot(popover, "review_popover")
    key("Escape")
    wait_for("the popover to close", lambda: dialog(lambda n: n.name == t["status"]) is None, limit=20)
    wait_for(f'"{t["none"]}"', lambda: any_showing(current(), t["none"]), limit=30)
    shot(current(), "review_only")
    person.press(chip)
    popover = wait_for(f'the popover "{t["status"]}"', lambda: dialog(lambda n: n.name == t["status"]), limit=30)
    tick = wait_for(f'"{t["review"]}"', lambda: button(popover, t["review"]), limit=20)
    person.toggle(tick)
    wait_for(f'"{t["review"]}" unticked', lambda: not person.checked(tick), limit=20)
    wait_for("the card to come back", card, limit=60)
    key("Escape")
    wait_for("the popover to close", lambda: dialog(lambda n: n.name == t["status"]) is None, limit=20)
    shot(current(), "review_off")
    print(f"journey ({language}): the screen reader's toggle filters the card away and back")


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.invoicedocuments.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    files = FileManager(processes, session.environment, home / "file_manager.jsonl")
    root = home / "data" / "io.tesmor.pimo"
    _, _, user = peers.add_account(cli, root, session.environment)
    issued = datetime.datetime.now(CHINA)
    pdf = scanned_pdf(scan_jpeg(home / "scan.jpg", issued))
    xml = vat_xml(issued)
    peers.command({"cmd": "imap_append", "user": "ann", "message": invoice_mail(user, pdf, xml)})

    for language in ("en", "zh_CN"):
        environment = session.app_environment
        if language != "en":
            environment = dict(environment, PIMO_LANGUAGE=language)
        person = Person(pimo, processes, session, out, f"invoice_documents_{language}", environment=environment)
        frame = person.start()
        screen = InvoiceScreen(person, frame)
        if language == "en":
            rows = wait_for("the library's invoice", lambda: library(root), limit=INVOICE_LIMIT_SECONDS, step=1)
            check(rows == [(SELLER_TAX_ID, 123456, "pdf,xml")], f"the library holds {rows}")
            print(f"journey: the store holds one invoice with both documents and the XML's tax id: {rows}")
        try:
            run(person, screen, session, files, root, home, language, {"pdf": pdf, "xml": xml})
        except SystemExit:
            person.shot(screen.current(), "failure")
            shown = person.all(screen.current(), lambda n: person.is_showing(n) and bool(n.name))
            print(f"journey ({language}): the window shows {[n.name for n in shown][:80]}")
            raise
        person.stop()
    check(library(root) == [(SELLER_TAX_ID, 123456, "pdf,xml")], f"the library holds {library(root)} at the end")
    print("invoice documents journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-invoice-documents-journey-",
                       lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

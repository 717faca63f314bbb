#!/usr/bin/python3
"""The attachments journey: a person with a Dovecot account opens a message
with a 3-page PDF, a CSV and a PNG in the real `pimo`.

The test peers (Dovecot, SMTP, the keyring on a private session bus), a
custom account added with pimo-core-cli and the message in its INBOX, then
the real program under Xvfb, read through AT-SPI:
- the open message shows the header's "3 Attachments" and three cards named
  "report.pdf", "sales.csv" and "trend.png";
- pressing "3 Attachments" scrolls the conversation to the cards;
- a click on the PDF card opens the preview at "1 / 2" showing the PDF;
  "Next Attachment" shows the PNG at "2 / 2"; Escape closes the preview;
- "Save All…" opens the folder panel (with "Create New Folder"); "Cancel"
  starts no run; a new folder chosen in the panel receives the three files
  with the sender's bytes, and the block reads "3 saved, 0 failed.".
Screenshots of the strip, the preview (PDF and PNG), the folder panel and
the finished block are kept in OUT_DIR.

  attachments_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import base64
import os
import pathlib
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import find, run_journey, Session, wait_for  # noqa: E402
from invoice_screen import shown_dialog  # noqa: E402
from language_journey import Person, check, english_desktop  # noqa: E402
from notifications_journey import Peers  # noqa: E402
from screens_journey import window_key  # noqa: E402

BODY_LINES = 80  # the cards start below the first screen


def pdf_pages(texts):
    """A PDF of one page per text, in Helvetica."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % (4 + 2 * i) for i in range(len(texts)))
               + b"] /Count %d >>" % len(texts),
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    for i, text in enumerate(texts):
        content = b"BT /F1 36 Tf 72 700 Td (" + text.encode() + b") Tj ET"
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> "
                       b">> /Contents %d 0 R >>" % (5 + 2 * i))
        objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
    return pdf_of(objects)


def pdf_of(objects):
    """A PDF of these objects, numbered from 1 (the first the catalogue),
    with its cross-reference table."""
    out = b"%PDF-1.4\n"
    offsets = []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    return out + b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)


def png_bars(width=240, height=160):
    """A PNG of three coloured bars on white."""
    bars = [(30, 90, (0x3D, 0x5A, 0xFE)), (100, 40, (0x15, 0x80, 0x3D)), (170, 120, (0xDC, 0x26, 0x26))]
    rows = b""
    for y in range(height):
        row = bytearray(b"\xff\xff\xff" * width)
        for left, top, colour in bars:
            if y >= top:
                for x in range(left, left + 40):
                    row[3 * x:3 * x + 3] = bytes(colour)
        rows += b"\x00" + bytes(row)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


FILES = [("report.pdf", "application/pdf", pdf_pages(["Quarterly report", "Page two", "Page three"])),
         ("sales.csv", "text/csv", b"month,amount\r\nJanuary,120\r\nFebruary,95\r\n"),
         ("trend.png", "image/png", png_bars())]


def figures_mail(user, files=FILES):
    body = "".join(f"Line {n} of the notes on the figures.\r\n" for n in range(1, BODY_LINES + 1))
    parts = "".join(
        f"--mixed\r\nContent-Type: {kind}; name=\"{name}\"\r\nContent-Disposition: attachment; filename=\"{name}\"\r\n"
        f"Content-Transfer-Encoding: base64\r\n\r\n{base64.encodebytes(data).decode().replace(chr(10), chr(13) + chr(10))}"
        for name, kind, data in files)
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(time.time() - 600))
    return (f"From: Ada Lovelace <ada@pimo.test>\r\nTo: {user['email']}\r\nSubject: V4 figures\r\n"
            f"Message-ID: <v4-figures@pimo.test>\r\nDate: {date}\r\nMIME-Version: 1.0\r\n"
            f"Content-Type: multipart/mixed; boundary=\"mixed\"\r\n\r\n"
            f"--mixed\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n{body}{parts}--mixed--\r\n")


def open_save_all_panel(person, current):
    """"Save All…" of the open message pressed, its folder panel."""
    person.press(wait_for('"Save All…"', lambda: person.showing(current(), "Save All…", "button")))
    return wait_for('the panel "Save All…"', lambda: shown_dialog(person, lambda n: n.name == "Save All…"), limit=30)


def save_all_into(person, current, target):
    """Save All into the folder target, chosen in the panel by its path."""
    pyatspi = person.pyatspi
    panel = open_save_all_panel(person, current)
    field = wait_for("the panel's name field", lambda: find(
        panel, lambda n: n.getRole() == pyatspi.ROLE_TEXT and person.is_showing(n)
        and n.getState().contains(pyatspi.STATE_EDITABLE)))
    field.queryEditableText().setTextContents(str(target))
    person.press(wait_for('"Save"', lambda: find(panel, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON
                                                 and n.name == "Save" and n.getState().contains(pyatspi.STATE_ENABLED))))
    wait_for("the panel to close", lambda: shown_dialog(person, lambda n: n.name == "Save All…") is None,
             limit=20)


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.attachments.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    root = home / "data" / "io.tesmor.pimo"
    _, _, user = peers.add_account(cli, root, session.environment)
    peers.command({"cmd": "imap_append", "user": "ann", "message": figures_mail(user)})
    # The folder panel opens in the program's working folder: the scratch home.
    os.chdir(home)
    display = dict(os.environ, DISPLAY=session.display)

    person = Person(pimo, processes, session, out, "attachments")
    frame = person.start()
    pyatspi = person.pyatspi

    def current():
        return person.window("Pimo") or frame

    def key(name, title="Pimo"):
        window_key(session.display, name, title)

    def click(node):
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2),
                        "click", "1"], env=display, check=True)

    def dialog(match):
        return shown_dialog(person, match)

    def cards():
        return person.all(current(), lambda n: n.getRole() == pyatspi.ROLE_LIST_ITEM
                          and n.name in [name for name, _, _ in FILES])

    def body():
        return find(current(), lambda n: "Line 1 of the notes on the figures." in (n.name or "")
                    and person.is_showing(n))

    wait_for('"V4 figures"', lambda: person.showing(current(), "V4 figures"), limit=120)
    for _ in range(4):
        if body():
            break
        key("ctrl+alt+Down")
        time.sleep(2)
    try:
        wait_for("the message body", body, limit=60)
    except SystemExit:
        person.shot(current(), "no_body")
        raise
    shortcut = wait_for('"3 Attachments"', lambda: person.showing(current(), "3 Attachments", "button"), limit=60)
    wait_for("three cards", lambda: len(cards()) == 3, limit=60)
    check([n.name for n in cards()] == [name for name, _, _ in FILES], f"the cards read {[n.name for n in cards()]}")
    print("journey: the header shows 3 Attachments and the strip three cards")

    # The cards start below the first screen; the shortcut brings them in.
    def in_view(node):
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        view = current().queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return box.y >= view.y and box.y + box.height <= view.y + view.height

    check(not in_view(cards()[0]), "the cards are in view before the shortcut")
    person.press(shortcut)
    try:
        wait_for("the cards in view", lambda: all(in_view(n) for n in cards()), limit=20)
    except SystemExit:
        person.shot(current(), "not_scrolled")
        view = current().queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        print("journey: window", (view.x, view.y, view.width, view.height), "cards",
              [(lambda b: (b.x, b.y, b.width, b.height))(n.queryComponent().getExtents(pyatspi.DESKTOP_COORDS))
               for n in cards()])
        raise
    time.sleep(1)  # the scroll's animation
    person.shot(current(), "strip")
    print("journey: pressing 3 Attachments scrolls to the cards")

    def preview():
        return dialog(lambda n: find(n, lambda c: c.name == "Next Attachment") is not None)

    click(cards()[0])
    sheet = wait_for("the preview", preview, limit=30)
    wait_for('"1 / 2"', lambda: person.showing(sheet, "1 / 2"), limit=30)
    wait_for('"report.pdf" in the preview', lambda: person.showing(sheet, "report.pdf"), limit=30)
    wait_for("the PDF ready", lambda: find(sheet, lambda n: n.name == "Open in Default App"
                                           and n.getState().contains(pyatspi.STATE_ENABLED)), limit=60)
    person.shot(sheet, "preview_pdf")
    person.press(person.showing(sheet, "Next Attachment", "button"))
    wait_for('"2 / 2"', lambda: person.showing(sheet, "2 / 2"), limit=30)
    wait_for('"trend.png" in the preview', lambda: person.showing(sheet, "trend.png"), limit=30)
    wait_for("the picture ready", lambda: find(sheet, lambda n: n.name == "Open in Default App"
                                               and n.getState().contains(pyatspi.STATE_ENABLED)), limit=60)
    person.shot(sheet, "preview_png")
    subprocess.run(["xdotool", "key", "--clearmodifiers", "Escape"], env=display, check=True)
    wait_for("the preview to close", lambda: preview() is None, limit=20)
    print("journey: the PDF card previews at 1 / 2, Next Attachment shows the PNG at 2 / 2, Escape closes")

    # The folder panel opens over the program; a cancelled panel saves nothing.
    panel = open_save_all_panel(person, current)
    wait_for('"Create New Folder"', lambda: find(
        panel, lambda n: "Create New Folder" in (n.name, n.description) and person.is_showing(n)))
    person.shot(panel, "folder_panel")
    person.press(wait_for('"Cancel"', lambda: find(panel, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON
                                                   and n.name == "Cancel")))
    wait_for("the panel to close", lambda: dialog(lambda n: n.name == "Save All…") is None, limit=20)
    check(person.showing(current(), "Saving attachments: 0 of 3") is None, "a cancelled panel started a run")
    print("journey: Save All… opens the folder panel with Create New Folder; Cancel saves nothing")

    # A new folder, chosen in the panel by its path, receives the three files.
    target = home / "Figures saved"
    target.mkdir()
    save_all_into(person, current, target)
    wait_for('"3 saved, 0 failed."', lambda: person.showing(current(), "3 saved, 0 failed."), limit=60)
    for name, _, data in FILES:
        check((target / name).is_file() and (target / name).read_bytes() == data, f"{name} was not saved as sent")
    time.sleep(0.5)
    person.shot(current(), "saved_all")
    print("journey: Save All into a new folder writes the three files as sent; the block reads 3 saved, 0 failed.")

    person.stop()
    print("attachments journey: 1 passed, 0 failed")
    return 0


def main(argv):
    # Absolute: the journey moves into its scratch home.
    pimo, cli, out = os.path.abspath(argv[1]), os.path.abspath(argv[2]), pathlib.Path(argv[3]).absolute()
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-attachments-journey-", lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

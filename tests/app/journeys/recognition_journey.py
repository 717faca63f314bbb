#!/usr/bin/python3
"""The invoice recognition journey: a receipt that exists only as a picture
reaches a person's library while the real `pimo` runs, and the program's
start does not wait for the recogniser.

The test peers (Dovecot, SMTP, the keyring on a private session bus), a
custom account added with pimo-core-cli with one plain message in its
INBOX, then the real program under Xvfb, read through AT-SPI:
- once the window shows the first message, neither the recognition library
  nor tesseract is mapped into the process (/proc/PID/maps);
- a message whose only document is a PNG receipt ("Total US$42.50") is then
  appended to INBOX; the core's invoice worker asks the program's callback
  for its text, and the library stores an invoice of 42.50 USD whose text
  source is the recognition ("apple_pdfkit_vision");
- the recognition library and tesseract are then mapped: they loaded on the
  first recognition.
A screenshot of the window is kept in OUT_DIR.

  recognition_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import base64
import os
import pathlib
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import Session, find, run_journey, wait_for  # noqa: E402
from language_journey import Person, check, english_desktop  # noqa: E402
from notifications_journey import Peers  # noqa: E402

# The worker ticks every 10 s; the receipt's fetch and recognition follow.
INVOICE_LIMIT_SECONDS = 240


def plain_message(user):
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime())
    return (f"From: Bob <bob@pimo.test>\r\nTo: {user['email']}\r\nSubject: Lunch on Friday\r\n"
            f"Message-ID: <lunch@pimo.test>\r\nDate: {date}\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\nSee you there.\r\n")


def receipt_message(user, png):
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime())
    encoded = base64.encodebytes(png).decode().replace("\n", "\r\n")
    return (f"From: ACME Billing <billing@acme.test>\r\nTo: {user['email']}\r\nSubject: Your receipt\r\n"
            f"Message-ID: <receipt-0042@acme.test>\r\nDate: {date}\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"b0042\"\r\n\r\n"
            "--b0042\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThank you.\r\n"
            "--b0042\r\nContent-Type: image/png; name=\"receipt.png\"\r\n"
            "Content-Disposition: attachment; filename=\"receipt.png\"\r\n"
            f"Content-Transfer-Encoding: base64\r\n\r\n{encoded}\r\n--b0042--\r\n")


def receipt_png(path):
    """A receipt of four lines drawn by ImageMagick in DejaVu Sans."""
    lines = ["ACME Cloud Services", "RECEIPT NO. R-2024-0042", "Date: March 1, 2024", "Total US$42.50"]
    command = ["convert", "-size", "1100x500", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "44",
               "-fill", "black"]
    for i, line in enumerate(lines):
        command += ["-annotate", f"+40+{90 + i * 100}", line]
    subprocess.run(command + [str(path)], check=True, timeout=60)
    return path.read_bytes()


def mapped(pid):
    """The file names mapped into the process."""
    names = set()
    for line in pathlib.Path(f"/proc/{pid}/maps").read_text().splitlines():
        parts = line.split(None, 5)
        if len(parts) == 6:
            names.add(os.path.basename(parts[5].strip()))
    return names


def recognition_libraries(names):
    return sorted(n for n in names if n.startswith("libtesseract") or n.startswith("libpimo_text_recognition")
                  or n.startswith("liblept"))


def invoices(root):
    database = root / "mail_cache.db"
    if not database.exists():
        return []
    try:
        with sqlite3.connect(f"file:{database}?mode=ro", uri=True, timeout=5) as db:
            return db.execute("SELECT ocr_engine, amount_total_minor, currency FROM invoices").fetchall()
    except sqlite3.Error:
        return []


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.recognition.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    root = home / "data" / "io.tesmor.pimo"
    _, _, user = peers.add_account(cli, root, session.environment)
    peers.command({"cmd": "imap_append", "user": "ann", "message": plain_message(user)})
    png = receipt_png(home / "receipt.png")

    person = Person(pimo, processes, session, out, "recognition")
    frame = person.start()
    pyatspi = person.pyatspi

    def shown():
        listing = find(person.window("Pimo") or frame,
                       lambda n: n.name == "Conversations" and n.getRole() == pyatspi.ROLE_LIST)
        return listing is not None and any(
            (child := listing.getChildAtIndex(i)) is not None and child.name.startswith("Bob, Lunch on Friday, ")
            for i in range(listing.childCount))

    wait_for("the first message's row", shown, limit=90)
    loaded = recognition_libraries(mapped(person.program.pid))
    person.shot(person.window("Pimo") or frame, "window")
    check(not loaded, f"the window shows with {loaded} mapped")
    print("journey: the window shows without the recogniser loaded")

    peers.command({"cmd": "imap_append", "user": "ann", "message": receipt_message(user, png)})
    started = time.monotonic()
    rows = wait_for("the receipt's invoice", lambda: invoices(root), limit=INVOICE_LIMIT_SECONDS, step=1)
    check(rows == [("apple_pdfkit_vision", 4250, "USD")], f"the library holds {rows}")
    print(f"journey: the image receipt is an invoice of 42.50 USD read by the recogniser "
          f"after {time.monotonic() - started:.1f} s")
    loaded = recognition_libraries(mapped(person.program.pid))
    check(any(n.startswith("libtesseract") for n in loaded) and
          any(n.startswith("libpimo_text_recognition") for n in loaded), f"after the recognition {loaded} are mapped")
    print("journey: the recogniser loaded on its first use")
    person.stop()
    print("recognition journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-recognition-journey-", lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

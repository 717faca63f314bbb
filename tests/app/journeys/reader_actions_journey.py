#!/usr/bin/python3
"""The reading pane's actions journey: a person with a Dovecot account acts
on a conversation in the real `pimo`.

The test peers, a custom account added with pimo-core-cli, then the real
program under Xvfb, read through AT-SPI:
- a two-message thread "Invoice chain" whose bodies say "invoice" three
  times, and a two-message thread "Newsletter chain" whose HTML message
  shows an image of a counting HTTP server, arrive while the program is
  closed;
- the open thread shows "Reply", "Reply All", "Forward", "Archive" and
  "More Message Actions"; "Summarize" reads "Summarize on This Computer";
- "Find in Message…" from the menu, and Ctrl+F, show the field "Find in
  loaded messages"; typing "invoice" reads "1 / 3", Ctrl+G twice "3 / 3",
  once more "1 / 3";
- "View Raw Source" from a card's menu shows "Raw Message Source", "Read
  Only" and "May contain private routing data."; "Copy Source" turns into
  "Copied" and the clipboard holds the Message-ID;
- "Export as EML…" proposes "message-<id>.eml" and writes the message;
- "Print…" of the HTML message to a PDF file makes no request to the
  counting server.
Screenshots of each state are kept in OUT_DIR.

  reader_actions_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import os
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import Session, find, run_journey, wait_for  # noqa: E402
from language_journey import Person, check, english_desktop, open_conversation  # noqa: E402
from notifications_journey import Peers  # noqa: E402
from reader_journey import CountingServer  # noqa: E402
from screens_journey import window_key  # noqa: E402

NAME = "Ada Lovelace"


def mail(user, subject, message_id, day, body, reply_to=None, html=False):
    headers = f"Message-ID: <{message_id}>\r\n"
    if reply_to:
        headers += f"In-Reply-To: <{reply_to}>\r\nReferences: <{reply_to}>\r\n"
    kind = "text/html" if html else "text/plain"
    return (f"From: {NAME} <ada@pimo.test>\r\nTo: {user['email']}\r\nSubject: {subject}\r\n{headers}"
            f"Date: {day} Dec 2026 12:00:00 +0000\r\nMIME-Version: 1.0\r\n"
            f"Content-Type: {kind}; charset=utf-8\r\n\r\n{body}\r\n")


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.readeractions.{os.getpid()}",
                QTWEBENGINE_DISABLE_SANDBOX="1",
                QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --force-renderer-accessibility")
    session = Session(processes, home, english_desktop(base))
    session.join()
    root = home / "data" / "io.tesmor.pimo"
    _, _, user = peers.add_account(cli, root, session.environment)
    images = CountingServer()
    os.chdir(home)  # the file panels open in the program's working folder
    display = dict(os.environ, DISPLAY=session.display)

    for message in (
            mail(user, "Invoice chain", "v3-invoice-1@pimo.test", 20, "The invoice is attached. Invoice 7."),
            mail(user, "Re: Invoice chain", "v3-invoice-2@pimo.test", 21, "Thanks for the INVOICE.",
                 reply_to="v3-invoice-1@pimo.test"),
            mail(user, "Newsletter chain", "v3-news-1@pimo.test", 18,
                 f"<html><body><p>Printed newsletter.</p><img src=\"http://127.0.0.1:{images.port}/p.png\">"
                 f"<link rel=stylesheet href=\"http://127.0.0.1:{images.port}/s.css\"></body></html>", html=True),
            mail(user, "Re: Newsletter chain", "v3-news-2@pimo.test", 19, "A plain reply.",
                 reply_to="v3-news-1@pimo.test")):
        peers.command({"cmd": "imap_append", "user": "ann", "message": message})

    person = Person(pimo, processes, session, out, "reader_actions")
    frame = person.start()
    pyatspi = person.pyatspi

    def current():
        return person.window("Pimo") or frame

    def key(name, title="Pimo"):
        window_key(session.display, name, title)

    def keys_in_focus(*names):
        for name in names:
            subprocess.run(["xdotool", "key", "--clearmodifiers", name], env=display, check=True)
            time.sleep(0.25)

    def click(node, button="1"):
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2),
                        "click", button], env=display, check=True)

    def dialog(match):
        app = person.app
        for i in range(app.childCount):
            child = app.getChildAtIndex(i)
            if child is not None and child.name != "Pimo" and person.is_showing(child) and match(child):
                return child
        return None

    def open_subject(marker):
        open_conversation(person, current, key, marker)

    def button(name):
        return wait_for(f'"{name}"', lambda: find(current(), lambda n: n.name == name and person.is_showing(n)
                                                   and n.getRole() == pyatspi.ROLE_PUSH_BUTTON), limit=30)

    def count(text):
        wait_for(f'"{text}"', lambda: person.showing(current(), text), limit=20)

    wait_for('"2 conversations"', lambda: person.showing(current(), "2 conversations"), limit=180)
    open_subject("Thanks for the INVOICE.")
    for name in ("Reply", "Reply All", "Forward", "Archive", "More Message Actions", "Summarize"):
        button(name)
    summarize = button("Summarize")
    check(summarize.description == "Summarize on This Computer", f"Summarize reads {summarize.description!r}")
    person.shot(current(), "toolbar")
    print("journey: the open thread shows Reply, Reply All, Forward, Archive and More Message Actions;"
          " Summarize reads Summarize on This Computer")

    # The menu by the keyboard: Mute, VIP, then Find in Message….
    click(button("More Message Actions"))
    time.sleep(1)
    keys_in_focus("Down", "Down", "Down", "Return")
    field = wait_for('"Find in loaded messages"', lambda: find(
        current(), lambda n: n.name == "Find in loaded messages" and person.is_showing(n)), limit=20)
    person.shot(current(), "find_from_menu")
    key("Escape")
    wait_for("the find bar to hide", lambda: find(
        current(), lambda n: n.name == "Find in loaded messages" and person.is_showing(n)) is None, limit=20)
    print("journey: Find in Message… from More Message Actions shows the find bar; Escape hides it")

    # Find searches the loaded bodies: the folded first message is opened.
    folded = wait_for("the folded card", lambda: next(iter(person.all(current(), lambda n: (n.name or "").startswith(
        "Expand message from") and person.is_showing(n))), None), limit=30)
    person.press(folded)
    wait_for("the first body", lambda: person.showing(current(), "The invoice is attached. Invoice 7."), limit=60)
    key("ctrl+f")
    field = wait_for('"Find in loaded messages"', lambda: find(
        current(), lambda n: n.name == "Find in loaded messages" and person.is_showing(n)), limit=20)
    subprocess.run(["xdotool", "type", "--delay", "60", "invoice"], env=display, check=True)
    count("1 / 3")
    person.shot(current(), "find_1_of_3")
    key("ctrl+g")
    count("2 / 3")
    key("ctrl+g")
    count("3 / 3")
    person.shot(current(), "find_3_of_3")
    key("ctrl+g")
    count("1 / 3")
    key("Escape")
    print("journey: Ctrl+F, typing invoice reads 1 / 3; Ctrl+G twice 3 / 3, once more 1 / 3")

    # A card's menu: Mark as Read/Unread, Star, then View Raw Source.
    def card_header():
        return wait_for("a card header", lambda: next(iter(person.all(current(), lambda n: (n.name or "").startswith(
            ("Expand message from", "Collapse message from")) and person.is_showing(n))), None), limit=30)
    click(card_header(), "3")
    time.sleep(1)
    keys_in_focus("Down", "Down", "Down", "Return")
    sheet = wait_for('"Raw Message Source"', lambda: dialog(lambda n: n.name == "Raw Message Source"), limit=30)
    for text in ("Read Only", "May contain private routing data."):
        wait_for(f'"{text}"', lambda: find(sheet, lambda n: n.name == text and person.is_showing(n)), limit=20)
    person.shot(sheet, "raw_source")
    person.press(wait_for('"Copy Source"', lambda: find(sheet, lambda n: n.name == "Copy Source"), limit=20))
    wait_for('"Copied"', lambda: find(sheet, lambda n: n.name == "Copied" and person.is_showing(n)), limit=20)
    person.shot(sheet, "raw_source_copied")
    person.press(find(sheet, lambda n: n.name == "Done" and n.getRole() == pyatspi.ROLE_PUSH_BUTTON))
    wait_for("the sheet to close", lambda: dialog(lambda n: n.name == "Raw Message Source") is None, limit=20)
    # What the clipboard holds, pasted into the find field and read back.
    key("ctrl+f")
    field = wait_for('"Find in loaded messages"', lambda: find(
        current(), lambda n: n.name == "Find in loaded messages" and person.is_showing(n)), limit=20)
    keys_in_focus("ctrl+a", "ctrl+v")
    pasted = wait_for("the pasted source", lambda: (lambda t: t if "Message-ID" in t else None)(
        field.queryText().getText(0, -1)), limit=20)
    check("Message-ID: <v3-invoice-" in pasted, f"the clipboard holds {pasted[:200]!r}")
    keys_in_focus("ctrl+a", "BackSpace")
    key("Escape")
    print("journey: View Raw Source shows the sheet; Copy Source turns into Copied with the Message-ID copied")

    # Export as EML…: the fifth entry.
    click(card_header(), "3")
    time.sleep(1)
    keys_in_focus("Down", "Down", "Down", "Down", "Return")
    panel = wait_for('the panel "Export as EML…"', lambda: dialog(lambda n: n.name == "Export as EML…"), limit=30)
    name_field = wait_for("the panel's name field", lambda: find(
        panel, lambda n: n.getRole() == pyatspi.ROLE_TEXT and person.is_showing(n)
        and n.getState().contains(pyatspi.STATE_EDITABLE)))
    proposed = name_field.queryText().getText(0, -1)
    check(proposed.startswith("message-") and proposed.endswith(".eml"), f"the panel proposes {proposed!r}")
    person.shot(panel, "export_panel")
    target = home / proposed
    name_field.queryEditableText().setTextContents(str(target))
    person.press(wait_for('"Save"', lambda: find(panel, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON
                                                 and n.name == "Save" and n.getState().contains(pyatspi.STATE_ENABLED))))
    wait_for(f"{target} written", lambda: target.is_file() and target.stat().st_size > 0, limit=60)
    check(b"Message-ID: <v3-invoice-" in target.read_bytes(), "the exported file is not the message")
    print(f"journey: Export as EML… proposes {proposed} and writes the message")

    # Print… of the HTML message (the sixth entry) to a PDF file.
    open_subject("A plain reply.")
    before = images.requests
    headers = person.all(current(), lambda n: (n.name or "").startswith(("Expand message from", "Collapse message from"))
                         and person.is_showing(n))
    check(len(headers) == 2, f"{len(headers)} card headers in the newsletter thread")
    click(headers[0], "3")
    time.sleep(1)
    keys_in_focus("Down", "Down", "Down", "Down", "Down", "Return")
    printing = wait_for("the print dialog", lambda: dialog(lambda n: "Print" in (n.name or "")), limit=30)
    person.shot(printing, "print_dialog")
    pdf = home / "newsletter.pdf"
    output = find(printing, lambda n: n.getRole() == pyatspi.ROLE_TEXT and person.is_showing(n)
                  and n.getState().contains(pyatspi.STATE_EDITABLE))
    check(output is not None, "the print dialog offers no output file")
    output.queryEditableText().setTextContents(str(pdf))
    person.press(wait_for('"Print"', lambda: find(printing, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON
                                                  and n.name == "Print")))
    wait_for(f"{pdf} written", lambda: pdf.is_file() and pdf.stat().st_size > 0, limit=60)
    time.sleep(2)
    check(images.requests == before, f"printing made {images.requests - before} request(s) to the image server")
    person.shot(current(), "printed")
    print("journey: Print… writes the HTML message to a PDF; the image server saw no request")

    person.stop()
    print("reader actions journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = os.path.abspath(argv[1]), os.path.abspath(argv[2]), pathlib.Path(argv[3]).absolute()
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-reader-actions-journey-",
                       lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

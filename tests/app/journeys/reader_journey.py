#!/usr/bin/python3
"""The reading pane journey: a person with a Dovecot account reads mail in
the real `pimo`.

The test peers (Dovecot, SMTP, the keyring on a private session bus), a
custom account added with pimo-core-cli, then the real program under Xvfb,
read through AT-SPI:
- with an empty inbox the pane reads "No Conversation Selected" and
  "Select a message to read it here.";
- a thread of three messages "V2 chain", an HTML mail whose image lives on a
  counting HTTP server and a plain mail arrive while the program is closed;
- the conversation "V2 chain" shows its subject, the newest body and two
  folded cards named "Expand message from …"; pressing one opens it and
  shows its body;
- the HTML mail shows "Images blocked for privacy." and the counting server
  saw no request;
- "Show Message Details" opens "Message Details" with "Mailbox Time" and
  "Time Zone";
- after a card was opened and the program quit, io.tesmor.pimo.conf holds
  "mail.readingPositions.v1", and the restarted program opens the thread with
  that card open.
Screenshots of each state are kept in OUT_DIR.

  reader_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import http.server
import os
import pathlib
import sys
import threading
import time

from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import Session, find, run_journey, wait_for  # noqa: E402
from language_journey import DEFAULTS_FILE, Person, check, english_desktop  # noqa: E402
from notifications_journey import Peers, last_synced  # noqa: E402

NAME = "Ada Lovelace"
# What the pane shows of each conversation: the newest body of "V2 chain", the
# banner of "V2 newsletter", the body of "V2 plain".
MARKERS = ("Chain body 3.", "Images blocked for privacy.", "<b>not bold</b> plain body")


class CountingServer:
    """An HTTP server on loopback that counts every request it gets."""

    def __init__(self):
        counter = self
        self.requests = 0

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802
                counter.requests += 1
                self.send_response(404)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()


def chain(user, n):
    headers = f"Message-ID: <v2-chain-{n}@pimo.test>\r\n"
    if n > 1:
        headers += f"In-Reply-To: <v2-chain-{n - 1}@pimo.test>\r\nReferences: <v2-chain-1@pimo.test>\r\n"
    subject = "V2 chain" if n == 1 else "Re: V2 chain"
    return (f"From: {NAME} <ada@pimo.test>\r\nTo: {user['email']}\r\nSubject: {subject}\r\n{headers}"
            f"Date: {20 + n} Dec 2026 12:00:00 +0000\r\nMIME-Version: 1.0\r\n"
            f"Content-Type: text/plain; charset=utf-8\r\n\r\nChain body {n}.\r\n")


def html_mail(user, port):
    return (f"From: News <news@pimo.test>\r\nTo: {user['email']}\r\nSubject: V2 newsletter\r\n"
            "Message-ID: <v2-news@pimo.test>\r\nDate: 19 Dec 2026 12:00:00 +0000\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/html; charset=utf-8\r\n\r\n"
            f"<html><body><p>Newsletter text.</p><img src=\"http://127.0.0.1:{port}/pixel.png\"></body></html>\r\n")


def plain_mail(user):
    return (f"From: Bob <bob@pimo.test>\r\nTo: {user['email']}\r\nSubject: V2 plain\r\n"
            "Message-ID: <v2-plain@pimo.test>\r\nDate: 18 Dec 2026 12:00:00 +0000\r\n\r\n"
            "<b>not bold</b> plain body\r\n")


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    # The HTML body's web content answers AT-SPI as the mail HTML journey's does.
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.reader.{os.getpid()}",
                QTWEBENGINE_DISABLE_SANDBOX="1",
                QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --force-renderer-accessibility")
    session = Session(processes, home, english_desktop(base))
    session.join()
    root = home / "data" / "io.tesmor.pimo"
    account_id, _, user = peers.add_account(cli, root, session.environment)
    added = last_synced(root, account_id)
    images = CountingServer()

    person = Person(pimo, processes, session, out, "reader")
    frame = person.start()
    pyatspi = person.pyatspi

    def current():
        return person.window("Pimo") or frame

    def card_buttons(prefix):
        return person.all(current(), lambda n: n.name.startswith(prefix) and n.getRole() == pyatspi.ROLE_PUSH_BUTTON
                          and person.is_showing(n))

    def shown_marker():
        return next((m for m in MARKERS if person.showing(current(), m)), None)

    def open_subject(subject, marker):
        """Steps through the conversations (Next, then Previous Conversation,
        by their shortcuts) until the pane shows marker. After each step:
        the body shown before goes, then the body of the conversation the
        step went to shows (an HTML body once its web view is up). A Next
        that leaves the body as it was met the end of the list: the steps
        turn back."""
        if person.showing(current(), marker):
            return
        for keys, steps in (("ctrl+alt+Down", 4), ("ctrl+alt+Up", 8)):
            for _ in range(steps):
                before = shown_marker()
                subprocess_key(session, keys)
                try:
                    if before is not None:
                        wait_for(f'"{before}" to go', lambda: not person.showing(current(), before), limit=6)
                except SystemExit:
                    if keys == "ctrl+alt+Down":
                        break
                    continue
                try:
                    if wait_for("a conversation's body", shown_marker, limit=60) == marker:
                        return
                except SystemExit:
                    pass
        person.shot(current(), "not_opened")
        near = person.all(current(), lambda n: marker[:6] in (n.name or ""))
        print("journey: names like the marker:", [(n.name, n.getRoleName(), person.is_showing(n)) for n in near])
        raise SystemExit(f'journey: the conversation "{subject}" never opened')

    wait_for('"No Conversation Selected"', lambda: person.showing(frame, "No Conversation Selected"), limit=120)
    check(person.showing(frame, "Select a message to read it here.") is not None, "no selection message")
    person.shot(frame, "empty")
    print("journey: an empty inbox shows No Conversation Selected")

    # The mail arrives while the program is closed; the next start syncs it.
    # The first sync is let finish first: a quit while it still opens its
    # connection races the process's exit (OpenSSL's cleanup).
    wait_for('"0 conversations"', lambda: person.showing(frame, "0 conversations"), limit=60)
    wait_for("the first sync", lambda: last_synced(root, account_id) > added, limit=60)
    person.stop()
    for n in (1, 2, 3):
        peers.command({"cmd": "imap_append", "user": "ann", "message": chain(user, n)})
    peers.command({"cmd": "imap_append", "user": "ann", "message": html_mail(user, images.port)})
    peers.command({"cmd": "imap_append", "user": "ann", "message": plain_mail(user)})
    frame = person.start()
    wait_for('"3 conversations"', lambda: person.showing(current(), "3 conversations"), limit=120)
    person.shot(current(), "loaded")

    open_subject("V2 chain", "Chain body 3.")
    wait_for("two folded cards", lambda: len(card_buttons(f"Expand message from {NAME}")) == 2, limit=60)
    check(person.showing(current(), "V2 chain") or person.showing(current(), "Re: V2 chain"), "no subject")
    person.shot(current(), "chain")
    print("journey: V2 chain shows its newest body and two folded cards")

    person.press(card_buttons(f"Expand message from {NAME}")[0])
    wait_for("the opened card's body", lambda: person.showing(current(), "Chain body 1.")
             or person.showing(current(), "Chain body 2."), limit=60)
    wait_for('"Collapse message from"', lambda: len(card_buttons(f"Collapse message from {NAME}")) == 2)
    person.shot(current(), "chain_opened")
    print("journey: pressing a folded card opens it with its body")

    details = wait_for('"Show Message Details"', lambda: person.showing(current(), "Show Message Details"))
    # A popup window is none of the application's children on the
    # accessibility bus (Qt lists no popups there); a screen reader meets it
    # through the events it sends as it shows, and so does the journey.
    shown = []
    listener = lambda event: shown.append(event.source)  # noqa: E731
    pyatspi.Registry.registerEventListener(listener, "object:state-changed:showing", "object:state-changed:focused")
    time.sleep(0.5)  # the program learns of the listener
    person.press(details)

    def popup():
        GLib.MainContext.default().iteration(False)
        for node in list(shown):
            try:  # the window the event came from: the last node below the application
                while node is not None and node.parent is not None and \
                        node.parent.getRole() != pyatspi.ROLE_APPLICATION:
                    node = node.parent
                if node is not None and node.name == "Message Details" and person.is_showing(node):
                    return node
            except Exception:  # gone while we looked
                pass
        return None
    sheet = wait_for('"Message Details"', popup, limit=30)
    pyatspi.Registry.deregisterEventListener(listener, "object:state-changed:showing", "object:state-changed:focused")
    for label in ("Mailbox Time", "Time Zone"):
        wait_for(f'"{label}"', lambda: find(sheet, lambda n: n.name == label and person.is_showing(n)))
    person.shot(current(), "details")
    del sheet
    subprocess_key(session, "Escape")
    print("journey: Show Message Details opens Message Details with the mailbox time and zone")

    open_subject("V2 newsletter", "Images blocked for privacy.")
    time.sleep(2)
    person.shot(current(), "html")
    check(images.requests == 0, f"the image server saw {images.requests} request(s)")
    print("journey: the HTML mail blocks its remote image; the server saw nothing")

    open_subject("V2 plain", "<b>not bold</b> plain body")
    person.shot(current(), "plain")
    print("journey: a plain body shows its markup as characters")

    conf = pathlib.Path(person.environment["XDG_CONFIG_HOME"]) / DEFAULTS_FILE
    wait_for("the delayed save of the reading positions",
             lambda: conf.exists() and "mail.readingPositions.v1" in conf.read_text(), limit=30)
    person.stop()
    check("mail.readingPositions.v1" in conf.read_text(), f"{conf} holds no reading positions")
    print("journey: the reading positions are stored")

    frame = person.start()
    open_subject("V2 chain", "Chain body 3.")
    wait_for("the remembered open card", lambda: len(card_buttons(f"Collapse message from {NAME}")) == 2, limit=60)
    check(len(card_buttons(f"Expand message from {NAME}")) == 1, "the other card is not folded")
    person.shot(current(), "chain_restarted")
    print("journey: after a restart the thread opens with that card open")
    check(images.requests == 0, f"the image server saw {images.requests} request(s)")
    person.stop()
    print("reader journey: 1 passed, 0 failed")
    return 0


def subprocess_key(session, name):
    import subprocess
    from screens_journey import window_id
    display = dict(os.environ, DISPLAY=session.display)
    main = wait_for("the main window's id", lambda: window_id(session.display, "Pimo"))
    subprocess.run(["xdotool", "windowfocus", "--sync", str(main)], env=display, check=True)
    subprocess.run(["xdotool", "key", "--clearmodifiers", name], env=display, check=True)


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-reader-journey-", lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

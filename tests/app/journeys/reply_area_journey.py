#!/usr/bin/python3
"""The reply area journey: replying from the reading pane.

The test peers (Dovecot, SMTP, the keyring on a private session bus), a
custom account added with pimo-core-cli, a conversation of two messages
from "Ann Lee <ann@pimo.test>" in its INBOX and an address book (a vCard
file with "Ann Lee"/"ann@pimo.test" and "Bob Stone"/"bob@pimo.test" in
$XDG_DATA_HOME/contacts/), then the real `pimo` under Xvfb, read through
AT-SPI:
- the open conversation ends with the bar "Reply to Ann" / "Write a
  reply"; its "More Reply Options" menu lists "Reply", "Reply All" and
  "Forward";
- the bar's "Reply" shows the inline editor with "Reply Message" focused;
  a line typed there and "Open Compose Window" open a composer window
  holding that line, and the pane shows the bar again;
- "New Message", "bo" typed in To offers "Bob Stone
  <bob@pimo.test>" (only with CONTACT_SUGGESTIONS_BUILT below);
- with the composer window closed, "Reply" brings the same reply back
  inline; "Send" offers "Undo Send", which takes it back within its 10 s;
  "Send" again ends in "Message handed to Outbox for delivery." and
  "Done", and the SMTP peer holds the reply once, its In-Reply-To the
  conversation's last Message-ID; the open conversation shows the reply as
  its newest message, and the bar answers it, to "ann@pimo.test".
Screenshots are kept in OUT_DIR.

  reply_area_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import base64
import email
import email.policy
import os
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from composer_formatting_journey import Opened, key_main  # noqa: E402
from composer_journey import LinkPerson, press_button  # noqa: E402
from composer_send_journey import click_middle  # noqa: E402
from launch_journey import Session, find, run_journey, screenshot, wait_for  # noqa: E402
from language_journey import check, english_desktop  # noqa: E402
from notifications_journey import Peers  # noqa: E402
from screens_journey import window_id  # noqa: E402

# The composer's To field offers the address book's people (the contact
# suggestions merged from v5-contacts); False skips that step.
CONTACT_SUGGESTIONS_BUILT = True

FIRST_ID = "<v5-lunch-1@pimo.test>"
LAST_ID = "<v5-lunch-2@pimo.test>"
BAR = "Reply to Ann, Write a reply"
LINE = "Friday at noon works for me."
HANDED = "Message handed to Outbox for delivery."
CONTACTS = ("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\nEMAIL:ann@pimo.test\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Bob Stone\r\nN:Stone;Bob;;;\r\nORG:Stone & Co\r\n"
            "EMAIL:bob@pimo.test\r\nEND:VCARD\r\n")


def lunch(user, n):
    headers = f"Message-ID: {FIRST_ID if n == 1 else LAST_ID}\r\n"
    if n == 2:
        headers += f"In-Reply-To: {FIRST_ID}\r\nReferences: {FIRST_ID}\r\n"
    subject = "Lunch plans" if n == 1 else "Re: Lunch plans"
    day = 21 + n
    return (f"From: Ann Lee <ann@pimo.test>\r\nTo: {user['email']}\r\nSubject: {subject}\r\n{headers}"
            f"Date: {day} Dec 2026 12:00:00 +0000\r\nMIME-Version: 1.0\r\n"
            f"Content-Type: text/plain; charset=utf-8\r\n\r\nLunch note {n}.\r\n")


def replies(peers):
    """The messages the SMTP peer holds that answer the conversation."""
    out = []
    for message in peers.command({"cmd": "smtp_messages"})["messages"]:
        raw = base64.b64decode(message["data_b64"]).decode(errors="replace")
        parsed = email.message_from_string(raw, policy=email.policy.default)
        if parsed["In-Reply-To"] in (FIRST_ID, LAST_ID):
            out.append(parsed)
    return out


def enabled(person, node):
    return node.getState().contains(person.pyatspi.STATE_ENABLED)


def popup_items(person, open_it):
    """The names of the menu items in the popup that open_it() shows; a
    popup is none of the application's children on the accessibility bus,
    so it is met through the events it sends as it shows."""
    from gi.repository import GLib
    pyatspi = person.pyatspi
    shown = []
    listener = lambda event: shown.append(event.source)  # noqa: E731
    pyatspi.Registry.registerEventListener(listener, "object:state-changed:showing", "object:state-changed:focused",
                                           "object:state-changed:selected")
    time.sleep(0.5)  # the program learns of the listener
    open_it()

    def items():
        GLib.MainContext.default().iteration(False)
        names = []
        for node in list(shown):
            try:
                menu = node if node.getRole() in (pyatspi.ROLE_MENU, pyatspi.ROLE_POPUP_MENU) else node.parent
                if menu is None or menu.getRole() not in (pyatspi.ROLE_MENU, pyatspi.ROLE_POPUP_MENU):
                    continue
                names = [menu.getChildAtIndex(i).name for i in range(menu.childCount)]
                if names:
                    return names
            except Exception:  # gone while we looked
                pass
        return None
    try:
        return wait_for("the menu's items", items, limit=20)
    finally:
        pyatspi.Registry.deregisterEventListener(listener, "object:state-changed:showing",
                                                 "object:state-changed:focused", "object:state-changed:selected")


class Pane:
    """The main window's reading pane, as the person sees it."""

    def __init__(self, person):
        self.person = person
        self.display = dict(os.environ, DISPLAY=person.session.display)

    def frame(self):
        return self.person.window("Pimo")

    def bar(self):
        return self.person.showing(self.frame(), BAR)

    def type(self, text):
        main = wait_for("the main window's id", lambda: window_id(self.person.session.display, "Pimo"))
        subprocess.run(["xdotool", "windowfocus", "--sync", str(main)], env=self.display, check=True)
        subprocess.run(["xdotool", "type", "--delay", "20", text], env=self.display, check=True)

    def body(self):
        roles = self.person.pyatspi
        return find(self.frame(), lambda n: n.name == "Reply Message" and n.getRole() in (
            roles.ROLE_TEXT, roles.ROLE_ENTRY) and self.person.is_showing(n))

    def press_in_bar(self, name):
        press_button(self.person, lambda: wait_for(f'the bar "{BAR}"', self.bar, limit=30), name)

    def press(self, name):
        press_button(self.person, self.frame, name)


def open_conversation(person, pane):
    def opened():
        return pane.bar()
    for _ in range(3):
        if opened():
            break
        key_main(person, "ctrl+alt+Down")
        try:
            wait_for(f'"{BAR}" in the reading pane', opened, limit=15)
        except SystemExit:
            pass
    bar = wait_for(f'"{BAR}" in the reading pane', opened, limit=30)
    for label in ("Reply to Ann", "Write a reply"):
        check(person.showing(bar, label) is not None, f'the bar does not read "{label}"')
    person.shot(pane.frame(), "bar")
    print(f'journey: the conversation ends with "Reply to Ann" / "Write a reply"')
    return bar


def more_reply_options(person, pane, bar):
    more = wait_for('"More Reply Options"', lambda: person.showing(bar, "More Reply Options"), limit=10)
    items = popup_items(person, lambda: click_middle(person, pane, more))
    screenshot(person.session.display, person.out / "reply_area_more_reply_options.png")
    subprocess.run(["xdotool", "key", "Escape"], env=pane.display, check=True)
    check([name for name in items if name] == ["Reply", "Reply All", "Forward"], f"the menu lists {items}")
    print('journey: "More Reply Options" lists "Reply", "Reply All", "Forward"')


def inline_then_window(person, pane):
    pane.press_in_bar("Reply")
    body = wait_for('the inline "Reply Message"', pane.body, limit=60)
    wait_for('"Reply Message" focused', lambda: (lambda b: b is not None and b.getState().contains(
        person.pyatspi.STATE_FOCUSED))(pane.body()), limit=15)
    person.shot(pane.frame(), "inline_editor")
    pane.type(LINE)
    wait_for("the typed line", lambda: LINE in (pane.body() or body).queryText().getText(0, -1), limit=15)
    person.shot(pane.frame(), "inline_typed")
    print("journey: Reply showed the inline editor with its body focused")

    pane.press("Open Compose Window")
    window = Opened(person, wait_for('a frame "Reply"', lambda: person.window("Reply"), limit=60), "Reply")
    wait_for("the line in the composer window", lambda: LINE in window.text("Message Body"), limit=20)
    wait_for(f'"{BAR}" back in the pane', pane.bar, limit=20)
    check(pane.body() is None, "the pane still shows the inline editor")
    person.shot(window.frame, "composer_window")
    person.shot(pane.frame(), "bar_again")
    print('journey: "Open Compose Window" moved the line into a composer window; the bar is back')
    window.keys("Escape")
    wait_for("the reply window to close", window.gone, limit=40)


def suggestions(person):
    if not CONTACT_SUGGESTIONS_BUILT:
        print("journey: skipped the contact suggestions of New Message (CONTACT_SUGGESTIONS_BUILT is False)")
        return
    # "New Message" of the thread list's toolbar (Ctrl+N while the list has
    # the focus; elsewhere in the window Ctrl+N is New Window).
    press_button(person, lambda: person.window("Pimo"), "New Message")
    window = Opened(person, wait_for('a frame "New Message"', lambda: person.window("New Message"), limit=60),
                    "New Message")
    time.sleep(2)  # the window settles; read it afresh
    window.frame = wait_for('a frame "New Message"', lambda: person.window("New Message"), limit=30)
    to = window.field("To")
    to.queryComponent().grabFocus()
    time.sleep(0.3)
    window.keys(text="bo")
    offered = "Bob Stone <bob@pimo.test>"
    time.sleep(1.5)  # past the suggestions' pause after the last key
    window.frame = wait_for('a frame "New Message"', lambda: person.window("New Message"), limit=30)
    person.shot(window.frame, "suggestions")
    print(f'journey: To reads "{window.text("To")}"')
    listed = find(person.app, lambda n: n.name == "Contact Suggestions")
    check(listed is not None, "no \"Contact Suggestions\" list; the window holds " + repr(
        [(n.getRoleName(), n.name) for n in person.all(window.frame, lambda n: n.name and person.is_showing(n))]))
    rows = wait_for("its rows", lambda: [n.name for n in person.all(listed, lambda n: n is not listed and n.name)]
                    or None, limit=20)
    check(offered in rows, f'the suggestions read {rows}, not "{offered}"')
    print(f'journey: "bo" in To offers "{offered}"')
    window.keys("Escape")
    window.keys("Escape")
    wait_for("the new message window to close", window.gone, limit=40)


def send_with_undo(person, pane, peers):
    pane.press_in_bar("Reply")
    wait_for("the kept line inline", lambda: (lambda b: b is not None and LINE in b.queryText().getText(0, -1))(
        pane.body()), limit=60)
    wait_for('"Send" enabled', lambda: (lambda b: b is not None and enabled(person, b))(
        person.showing(pane.frame(), "Send", "button")), limit=30)
    pane.press("Send")
    pressed = time.monotonic()
    wait_for('"Undo Send"', lambda: person.showing(pane.frame(), "Undo Send", "button"), limit=5)
    person.shot(pane.frame(), "undo_offered")
    pane.press("Undo Send")
    check(time.monotonic() - pressed < 10, "Undo Send came later than the 10 s")
    wait_for('"Send" back', lambda: person.showing(pane.frame(), "Send", "button"), limit=15)
    person.shot(pane.frame(), "undone")
    print("journey: Send offered Undo Send, which took the reply back within its 10 s")

    pane.press("Send")
    wait_for('"Undo Send"', lambda: person.showing(pane.frame(), "Undo Send", "button"), limit=5)
    wait_for(f'"{HANDED}"', lambda: person.showing(pane.frame(), HANDED), limit=40)
    wait_for('"Done"', lambda: person.showing(pane.frame(), "Done", "button"), limit=20)
    person.shot(pane.frame(), "handed")
    wait_for("the reply at the SMTP peer", lambda: replies(peers), limit=60)
    time.sleep(3)
    got = replies(peers)
    check(len(got) == 1, f"the reply arrived {len(got)} times")
    check(got[0]["In-Reply-To"] == LAST_ID, f'In-Reply-To is {got[0]["In-Reply-To"]}')
    check(LINE in got[0].get_body(("plain",)).get_content(), "the reply does not hold the typed line")
    print(f'journey: "{HANDED}" and "Done"; the SMTP peer holds the reply once, In-Reply-To {LAST_ID}')
    pane.press("Done")
    # The reply shows in the open conversation as its newest message at once;
    # the bar answers it, to its recipient.
    answered = "Reply to ann@pimo.test, Write a reply"
    wait_for(f'"{answered}" after Done', lambda: person.showing(pane.frame(), answered), limit=30)


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.reply-area.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    root = home / "data" / "io.tesmor.pimo"
    contacts = home / "data" / "contacts"
    contacts.mkdir(parents=True, exist_ok=True)
    (contacts / "people.vcf").write_text(CONTACTS)
    _, _, user = peers.add_account(cli, root, session.environment, name="pat")
    for n in (1, 2):
        peers.command({"cmd": "imap_append", "user": "pat", "message": lunch(user, n)})

    person = LinkPerson(pimo, processes, session, out, "reply_area")
    frame = person.start()
    wait_for('"1 conversation(s)"', lambda: find(frame, lambda n: (n.name or "").startswith("1 conversation")
                                               and person.is_showing(n)), limit=120)
    pane = Pane(person)
    bar = open_conversation(person, pane)
    more_reply_options(person, pane, bar)
    inline_then_window(person, pane)
    suggestions(person)
    send_with_undo(person, pane, peers)
    person.stop()
    print("reply area journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-reply-area-journey-", lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

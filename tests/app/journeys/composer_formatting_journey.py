#!/usr/bin/python3
"""The composer formatting journey: a formatted reply, the insert-link and
save-as-template sheets, and a scheduled send from the composer window.

The test peers (Dovecot, SMTP, the keyring on a private session bus), a
custom account added with pimo-core-cli and a seeded "Weekly report" from
Ada, then the real `pimo` under Xvfb, read through AT-SPI:
- "Weekly report" is selected in the thread list and "Reply" (the reading
  pane's, else the Quick Actions palette's) opens a composer titled
  "Reply"; with "Bold" pressed, "Thanks" is typed at the top of "Message
  Body" and the message sent: the SMTP peer receives it once, with
  In-Reply-To the seeded Message-ID, a text part holding "Thanks" and
  "> Line one", and an HTML part in which "Thanks" is bold;
- in a composer opened by a mailto link, "Insert Link" opens the sheet
  "Insert Link" showing "https://" with its confirm disabled;
- "Save Current Message as Template…" with the name "CP4 template" stores a
  template of that name under "mail.composer.templates";
- "Schedule Send…" from "Send Later" opens "Schedule Send" with "In 1 Hour"
  marked, and confirming closes the window with an outbox item due about
  3,600 s later.
Screenshots of the windows and sheets are kept in OUT_DIR.

  composer_formatting_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import email
import email.policy
import json
import os
import pathlib
import re
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from composer_journey import ComposerWindow, LinkPerson, composer_window  # noqa: E402,F401
from composer_send_journey import captured, click_middle, outbox_rows  # noqa: E402
from launch_journey import find, run_journey, screenshot, wait_for  # noqa: E402
from language_journey import check, english_desktop, window_id  # noqa: E402
from launch_journey import Session  # noqa: E402
from notifications_journey import Peers  # noqa: E402

SEEDED_ID = "<cp4-weekly@pimo.test>"


def weekly_report(user):
    return (f"From: Ada <ada@pimo.test>\r\nTo: {user['email']}\r\nSubject: Weekly report\r\n"
            f"Message-ID: {SEEDED_ID}\r\nDate: 22 Dec 2026 12:00:00 +0000\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\nLine one\r\n\r\nLine three\r\n")


class Opened(ComposerWindow):
    """A composer window the program opened by itself (a reply)."""

    def __init__(self, person, frame, title):
        self.person, self.title, self.frame = person, title, frame
        self.display = dict(os.environ, DISPLAY=person.session.display)


def dialog(person, name):
    roles = person.pyatspi
    return find(person.app, lambda n: n.name == name and n.getRole() in (
        roles.ROLE_DIALOG, roles.ROLE_FRAME, roles.ROLE_WINDOW) and person.is_showing(n))


def enabled(person, node):
    return node.getState().contains(person.pyatspi.STATE_ENABLED)


def key_main(person, keys):
    main = wait_for("the main window's id", lambda: window_id(person.session.display, "Pimo"))
    display = dict(os.environ, DISPLAY=person.session.display)
    subprocess.run(["xdotool", "windowfocus", "--sync", str(main)], env=display, check=True)
    time.sleep(0.3)
    subprocess.run(["xdotool", "key", "--clearmodifiers", keys], env=display, check=True)


def open_reply(person, frame):
    """Presses the reading pane's "Reply" when it has one; otherwise runs
    "Reply" from the Quick Actions palette (Ctrl+K). Gives the path taken."""
    button = person.showing(frame, "Reply", "button")
    if button is not None:
        person.press(button)
        return "the reading pane's Reply"
    for _ in range(3):
        key_main(person, "ctrl+k")
        try:
            palette = wait_for('the palette "Quick Actions"', lambda: dialog(person, "Quick Actions"), limit=20)
            break
        except SystemExit:
            palette = None
    check(palette is not None, "Ctrl+K opened no palette")
    row = wait_for('"Reply" enabled', lambda: (lambda n: n if n is not None and enabled(person, n) else None)(
        person.showing(palette, "Reply", "button")), limit=30)
    person.press(row)
    return "the Quick Actions palette's Reply"


def click_item(person, window, name, key):
    """Clicks a toolbar item as a mouse does (the items take no focus, so
    the body keeps it); when its accessible cannot be read, presses the
    item's key instead."""
    for _ in range(3):
        try:
            item = person.showing(window.frame, name, "button")
            if item is not None:
                click_middle(person, window, item)
                print(f'journey: clicked "{name}"')
                return
        except Exception as error:  # a stale accessible
            print(f'journey: reading "{name}" failed ({error})')
        time.sleep(0.5)
    window.keys(key)
    print(f'journey: pressed "{name}" by its key, {key}')


def parts(raw):
    message = email.message_from_string(raw, policy=email.policy.default)
    plain = message.get_body(("plain",))
    html = message.get_body(("html",))
    return message, plain.get_content() if plain else "", html.get_content() if html else ""


def reply_journey(person, peers, frame):
    def pane_body():
        return find(person.window("Pimo") or frame, lambda n: "Line one" in (n.name or "") and person.is_showing(n))
    for keys in ["ctrl+alt+Down"] * 3:
        if pane_body():
            break
        key_main(person, keys)
        try:
            wait_for('"Line one" in the reading pane', pane_body, limit=10)
        except SystemExit:
            pass
    wait_for('"Line one" in the reading pane', pane_body, limit=20)
    person.shot(frame, "selected")
    path = open_reply(person, frame)
    reply = Opened(person, wait_for('a frame "Reply"', lambda: person.window("Reply"), limit=60), "Reply")
    wait_for('"Send" enabled', lambda: (lambda b: b is not None and enabled(person, b))(
        person.showing(reply.frame, "Send", "button")), limit=30)
    check(reply.text("Message Body").lstrip("\n").startswith("> Line one"), "the reply quotes no Line one")
    body = reply.field("Message Body")
    body.queryComponent().grabFocus()
    time.sleep(0.3)
    reply.keys("ctrl+Home")
    click_item(person, reply, "Bold", "ctrl+b")
    reply.keys(text="Thanks")
    wait_for('"Thanks" in the body', lambda: reply.text("Message Body").startswith("Thanks"), limit=10)
    person.shot(reply.frame, "reply_typed")
    reply.press("Send")
    wait_for("the reply window to close", reply.gone, limit=40)
    raw = wait_for('"Re: Weekly report" at the SMTP peer', lambda: captured(peers, "Re: Weekly report"), limit=60)
    time.sleep(3)
    got = captured(peers, "Re: Weekly report")
    check(len(got) == 1, f"the reply arrived {len(got)} times")
    message, plain, html = parts(got[0])
    check(message["In-Reply-To"] == SEEDED_ID, f"In-Reply-To is {message['In-Reply-To']}")
    check("Thanks" in plain and "> Line one" in plain, f"the text part is {plain!r}")
    check(re.search(r"font-weight:\s*(700|bold)[^>]*>\s*Thanks", html) or re.search(r"<(b|strong)>\s*Thanks", html),
          f"Thanks is not bold in the HTML part: {html[:600]!r}")
    print(f"journey: {path} opened \"Reply\"; the bold Thanks arrived once, threaded and bold in its HTML part")
    return path


def sheets_journey(person, root, address):
    link = f"mailto:{address}?subject={urllib.parse.quote('CP4 template')}"
    window = ComposerWindow(person, link)
    window.type_body("Formatting from a link.")
    wait_for('"Send" enabled', lambda: (lambda b: b is not None and enabled(person, b))(
        person.showing(window.frame, "Send", "button")), limit=30)
    person.shot(window.frame, "mailto_composer")

    click_item(person, window, "Insert Link", "ctrl+shift+k")
    sheet = wait_for('the sheet "Insert Link"', lambda: dialog(person, "Insert Link"), limit=20)
    field = wait_for('"Web or Email Address"', lambda: find(sheet, lambda n: n.name == "Web or Email Address" and n.getRole() in (
        person.pyatspi.ROLE_TEXT, person.pyatspi.ROLE_ENTRY)))
    check(field.queryText().getText(0, -1) == "https://", "the link field does not show https://")
    confirm = wait_for('the sheet\'s "Insert Link"', lambda: person.showing(sheet, "Insert Link", "button"))
    check(not enabled(person, confirm), '"Insert Link" is enabled for a bare https://')
    person.shot(sheet, "insert_link")
    window.press("Cancel", sheet)
    wait_for("the link sheet to close", lambda: dialog(person, "Insert Link") is None, limit=10)
    print('journey: "Insert Link" opened its sheet at https:// with the confirm disabled')

    menu = wait_for('"Templates and Quick Replies"', lambda: person.showing(window.frame, "Templates and Quick Replies"))
    click_middle(person, window, menu)
    time.sleep(1.0)
    screenshot(person.session.display, person.out / "composer_formatting_templates_menu.png")
    # The popup holds the keyboard: its last item, "Save Current Message as Template…".
    subprocess.run(["xdotool", "key", "Up", "Return"], env=window.display, check=True)
    sheet = wait_for('the sheet "Save as Template"', lambda: dialog(person, "Save as Template"), limit=20)
    name = wait_for('"Template Name"', lambda: find(sheet, lambda n: n.name == "Template Name" and n.getRole() in (
        person.pyatspi.ROLE_TEXT, person.pyatspi.ROLE_ENTRY)))
    check(name.queryText().getText(0, -1) == "CP4 template", "the name is not the subject")
    person.shot(sheet, "save_template")
    window.press("Save Template", sheet)
    wait_for("the template sheet to close", lambda: dialog(person, "Save as Template") is None, limit=10)

    def stored():
        value = person.defaults().get("mail.composer.templates")
        if not value or not value.startswith("@ByteArray("):
            return None
        return json.loads(value[len("@ByteArray("):-1])
    templates = wait_for('"CP4 template" under mail.composer.templates', stored, limit=10)
    check([t["name"] for t in templates] == ["CP4 template"], f"stored templates {templates}")
    check(re.fullmatch(r"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}", templates[0]["id"]),
          f"the id {templates[0]['id']}")
    print('journey: "Save Current Message as Template…" stored "CP4 template"')

    later = wait_for('"Send Later"', lambda: person.showing(window.frame, "Send Later"), limit=10)
    click_middle(person, window, later)
    time.sleep(1.0)
    subprocess.run(["xdotool", "key", "Up", "Return"], env=window.display, check=True)  # "Schedule Send…"
    sheet = wait_for('the sheet "Schedule Send"', lambda: dialog(person, "Schedule Send"), limit=20)
    hour = wait_for('"In 1 Hour"', lambda: person.showing(sheet, "In 1 Hour"))
    check(hour.getState().contains(person.pyatspi.STATE_CHECKED), '"In 1 Hour" is not marked')
    picker = find(sheet, lambda n: n.name == "Delivery time")
    check(picker is not None, 'no "Delivery time" picker')
    person.shot(sheet, "schedule_send")
    window.press("Schedule Send", sheet)
    wait_for("the composer window to close", window.gone, limit=20)
    rows = wait_for("the scheduled item", lambda: outbox_rows(root, "CP4 template"), limit=20)
    check(len(rows) == 1, f"the outbox holds {rows}")
    status, created, due = rows[0]
    check(status == "queued", f"the item is {status}")
    check(due is not None and abs((due - created) / 1000 - 3600) < 60, f"the item is due {due} (made {created})")
    print('journey: "Schedule Send" opened with "In 1 Hour" marked; confirming queued the message an hour ahead')


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.composer-formatting.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    root = home / "data" / "io.tesmor.pimo"
    _, _, user = peers.add_account(cli, root, session.environment)
    peers.command({"cmd": "imap_append", "user": "ann", "message": weekly_report(user)})

    person = LinkPerson(pimo, processes, session, out, "composer_formatting")
    frame = person.start()
    wait_for('"1 conversation(s)"', lambda: find(frame, lambda n: (n.name or "").startswith("1 conversation")
                                               and person.is_showing(n)), limit=120)
    path = reply_journey(person, peers, frame)
    sheets_journey(person, root, user["email"])
    person.stop()
    print(f"composer formatting journey ({path}): 4 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-composer-formatting-journey-",
                       lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

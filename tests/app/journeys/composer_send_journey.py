#!/usr/bin/python3
"""The composer send journey: sending from the composer window, taking a
send back, and sending later.

The test peers (Dovecot, SMTP, the keyring on a private session bus), a
custom account added with pimo-core-cli, then the real `pimo` under Xvfb,
read through AT-SPI, each composer opened by a mailto link to the
account's own address handed to a second start:
- "CP3 window send", a body typed, "Send": "Undo Send" shows at once, the
  window closes about 10.5 s later and the SMTP peer holds the message
  once;
- "CP3 window undo", "Send", then "Undo Send" within 3 s: "Scheduled send
  cancelled. The message is editable again.", the window stays open with
  "Send" back, and nothing with that subject arrives in the next 15 s;
- "CP3 window later", "Send Later" pressed through AT-SPI, then "Send in 1
  Hour" of the menu it opened, found in the tree and pressed: the window
  closes at once and the outbox holds a queued item due about 3,600 s
  after it was made.
Screenshots of the composer windows are kept in OUT_DIR.

  composer_send_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import base64
import os
import pathlib
import sqlite3
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from composer_journey import ComposerWindow, LinkPerson  # noqa: E402
from launch_journey import find, run_journey, screenshot, wait_for  # noqa: E402
from language_journey import check, english_desktop  # noqa: E402
from launch_journey import Session  # noqa: E402
from notifications_journey import Peers  # noqa: E402

CANCELLED = "Scheduled send cancelled. The message is editable again."


def captured(peers, subject):
    """The messages the SMTP peer holds whose Subject is subject."""
    out = []
    for message in peers.command({"cmd": "smtp_messages"})["messages"]:
        data = base64.b64decode(message["data_b64"]).decode(errors="replace")
        if f"\r\nSubject: {subject}\r\n" in data:
            out.append(data)
    return out


def outbox_rows(root, subject):
    """(status, created_at_ms, next_attempt_at_ms) of the outbox items with
    that subject, read as another program would."""
    databases = list(root.rglob("mail_cache.db"))
    check(databases, f"no mail_cache.db under {root}")
    connection = sqlite3.connect(f"file:{databases[0]}?mode=ro", uri=True, timeout=10)
    try:
        return list(connection.execute(
            "SELECT status, created_at_ms, next_attempt_at_ms FROM send_queue WHERE subject = ?", (subject,)))
    finally:
        connection.close()


def open_composer(person, address, subject, body):
    link = f"mailto:{address}?subject={urllib.parse.quote(subject)}"
    window = ComposerWindow(person, link)
    window.type_body(body)
    # The identities load as the window appears; Send waits for them.
    wait_for('"Send" enabled', lambda: (lambda b: b is not None and
                                        b.getState().contains(person.pyatspi.STATE_ENABLED))(
        person.showing(window.frame, "Send", "button")), limit=30)
    return window


def click_middle(person, window, node):
    """Clicks the middle of an accessible, as a mouse does (a menu button's
    menu runs its own loop, which an accessible action would wait out)."""
    box = node.queryComponent().getExtents(person.pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", "--sync", str(box.x + box.width // 2), str(box.y + box.height // 2),
                    "click", "1"], env=window.display, check=True)


def open_menu_item(person, name):
    """The item of this name of a menu open as a popup (a child of the
    application), or None."""
    pyatspi = person.pyatspi
    menus = (pyatspi.ROLE_MENU, pyatspi.ROLE_POPUP_MENU)

    def look():
        for i in range(person.app.childCount):
            menu = person.app.getChildAtIndex(i)
            if menu is None or menu.getRole() not in menus:
                continue
            item = find(menu, lambda n: n.getRole() == pyatspi.ROLE_MENU_ITEM and n.name == name)
            if item is not None:
                return item
        return None
    try:
        return look()
    except Exception:  # a menu that closed while it was read
        return None


def send_journey(person, peers, root, address):
    first = open_composer(person, address, "CP3 window send", "Sent from the window.")
    person.shot(first.frame, "ready")
    first.press("Send")
    pressed = time.monotonic()
    wait_for('"Undo Send"', lambda: person.showing(first.frame, "Undo Send", "button"), limit=5)
    person.shot(first.frame, "undo_offered")
    wait_for("the first composer window to close", first.gone, limit=30)
    closed = time.monotonic() - pressed
    check(8.5 <= closed <= 14, f"the window closed {closed:.1f} s after Send")
    wait_for('"CP3 window send" at the SMTP peer', lambda: captured(peers, "CP3 window send"), limit=30)
    # Settled once every outbox item of it is sent: a sent item never goes
    # out again, and the peer stored the message before it accepted it.
    wait_for('"CP3 window send" sent', lambda: (lambda rows: rows and all(row[0] == "sent" for row in rows))(
        outbox_rows(root, "CP3 window send")), limit=30)
    check(len(captured(peers, "CP3 window send")) == 1, "the message arrived more than once")
    print(f"journey: Send offered Undo Send, the window closed after {closed:.1f} s, the message arrived once")

    second = open_composer(person, address, "CP3 window undo", "Taken back.")
    second.press("Send")
    pressed = time.monotonic()
    wait_for('"Undo Send"', lambda: person.showing(second.frame, "Undo Send", "button"), limit=5)
    second.press("Undo Send")
    check(time.monotonic() - pressed < 3, "Undo Send came later than 3 s after Send")
    person.shot(second.frame, "undo_pressed")
    wait_for(f'"{CANCELLED}"', lambda: person.showing(second.frame, CANCELLED), limit=10)
    wait_for('"Send" back', lambda: person.showing(second.frame, "Send", "button"), limit=10)
    person.shot(second.frame, "undone")
    time.sleep(15)
    check(not second.gone(), "the window closed after Undo Send")
    check(not captured(peers, "CP3 window undo"), "the undone message arrived")
    check(second.text("Message Body").startswith("Taken back."), "the body is not there after Undo Send")
    print("journey: Undo Send within 3 s kept the window open and editable; nothing arrived in 15 s")
    second.keys("Escape")
    wait_for("the second composer window to close", second.gone, limit=30)

    third = open_composer(person, address, "CP3 window later", "An hour from now.")
    later = wait_for('"Send Later"', lambda: person.showing(third.frame, "Send Later"), limit=10)
    # Pressed as a screen reader presses it: the action answers, and the
    # menu it opened is in the tree with its items.
    actions = later.queryAction()
    names = [actions.getName(i).lower() for i in range(actions.nActions)]
    check("press" in names, f'"Send Later" offers {names}')
    actions.doAction(names.index("press"))
    item = wait_for('"Send in 1 Hour" in the open menu', lambda: open_menu_item(person, "Send in 1 Hour"), limit=10)
    check(open_menu_item(person, "Schedule Send…") is not None, 'the open menu has no "Schedule Send…"')
    time.sleep(1.0)  # the menu painted
    screenshot(person.session.display, person.out / "composer_send_send_later_menu.png")
    item.queryAction().doAction(0)
    wait_for("the third composer window to close", third.gone, limit=10)
    rows = wait_for("the queued item", lambda: outbox_rows(root, "CP3 window later"), limit=10)
    check(len(rows) == 1, f"the outbox holds {rows}")
    status, created, due = rows[0]
    check(status == "queued", f"the item is {status}")
    check(due is not None and abs((due - created) / 1000 - 3600) < 30, f"the item is due {due} (made {created})")
    print("journey: Send in 1 Hour closed the window at once; the outbox holds it queued for an hour later")


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.composer-send.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    root = home / "data" / "io.tesmor.pimo"
    _, _, user = peers.add_account(cli, root, session.environment)

    person = LinkPerson(pimo, processes, session, out, "composer_send")
    person.start()
    send_journey(person, peers, root, user["email"])
    person.stop()
    print("composer send journey: 3 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-composer-send-journey-",
                       lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

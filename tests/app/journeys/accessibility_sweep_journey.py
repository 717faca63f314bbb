#!/usr/bin/python3
"""The accessibility sweep: the real `pimo` over a Dovecot account at the
test peers, read and driven as a screen reader does (AT-SPI, no pointer):
- in the main window, the composer and Settings, every push button, toggle
  button, menu item, check box, combo box and link that shows has a name and,
  when enabled, at least one action;
- a table of controls pressed through their accessible action, each with the
  effect a click has (a window opens, a menu opens with its items);
- an HTML mail's text and its link are in the tree (the web engine's
  accessibility is the program's own, not forced from outside); the link,
  focused through its accessible action and taken with Return, leaves once
  through the program's opener (the test browser, BROWSER).
Screenshots of each window are kept in OUT_DIR.

  accessibility_sweep_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import os
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from composer_send_journey import open_composer, open_menu_item  # noqa: E402
from launch_journey import Session, find, read, run_journey, wait_for  # noqa: E402
from language_journey import Person, check, english_desktop  # noqa: E402
from notifications_journey import Peers  # noqa: E402
from reader_journey import subprocess_key  # noqa: E402
from screens_journey import window_id  # noqa: E402

LINK_URL = "https://example.org/garden-plan"
LINK_TEXT = "Garden plan"
BODY_TEXT = "Our garden opens on Saturday."


def html_mail(user):
    return (f"From: Garden Club <club@pimo.test>\r\nTo: {user['email']}\r\nSubject: AS1 newsletter\r\n"
            "Message-ID: <as1-news@pimo.test>\r\nDate: 21 Dec 2026 12:00:00 +0000\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/html; charset=utf-8\r\n\r\n"
            f"<html><body><h2>Spring</h2><p>{BODY_TEXT}</p><p><a href=\"{LINK_URL}\">{LINK_TEXT}</a></p>"
            "</body></html>\r\n")


def plain_mail(user):
    return (f"From: Bob <bob@pimo.test>\r\nTo: {user['email']}\r\nSubject: AS1 plain\r\n"
            "Message-ID: <as1-plain@pimo.test>\r\nDate: 20 Dec 2026 12:00:00 +0000\r\n\r\nA plain body.\r\n")


def controls(person, window):
    """The controls a person can use in window: every showing accessible of
    the swept roles."""
    p = person.pyatspi
    roles = {p.ROLE_PUSH_BUTTON, p.ROLE_TOGGLE_BUTTON, p.ROLE_MENU_ITEM, p.ROLE_CHECK_BOX, p.ROLE_COMBO_BOX,
             p.ROLE_LINK}
    return person.all(window, lambda n: read(lambda: n.getRole() in roles and person.is_showing(n), False))


def describe(node):
    parent = read(lambda: node.parent)
    return (f"{read(node.getRoleName, '?')} \"{read(lambda: node.name, '?')}\" "
            f"in {read(parent.getRoleName, '?') if parent is not None else '-'} "
            f"\"{read(lambda: parent.name, '?') if parent is not None else ''}\"")


def sweep(person, window, what):
    """Every control of window has a name and an action; the faults of all
    of them at once."""
    found = controls(person, window)
    faults = []
    for node in found:
        name = read(lambda: node.name, None)
        actions = read(lambda: node.queryAction().nActions, 0)
        if name is None:
            continue  # gone while the sweep read it (a row rebuilt)
        if not read(lambda: node.getState().contains(person.pyatspi.STATE_ENABLED), True):
            actions = max(actions, 1)  # a disabled control offers nothing until it can be used
        if not name.strip():
            faults.append("no name: " + describe(node))
        if actions < 1:
            faults.append("no action: " + describe(node))
    check(found, f"{what}: the sweep found no control")
    check(not faults, f"{what}: {len(faults)} of {len(found)} controls are unusable:\n  " + "\n  ".join(faults))
    print(f"journey: {what}: {len(found)} controls, each named with an action")


def act(person, node, preferred=("press", "showmenu", "show menu", "toggle", "click")):
    """Performs node's first action of the preferred names (else its first)."""
    action = node.queryAction()
    names = [action.getName(i).lower() for i in range(action.nActions)]
    check(names, f"{describe(node)} offers no action")
    index = next((names.index(n) for n in preferred if n in names), 0)
    action.doAction(index)


def control(person, window, name, kind=None):
    return wait_for(f'"{name}" in the window', lambda: person.showing(window, name, kind), limit=60)


def popup_closed(person, name):
    wait_for(f'the menu of "{name}" closed', lambda: open_menu_item(person, name) is None, limit=20)


def link_in(person, window):
    p = person.pyatspi
    return find(window, lambda n: n.getRole() == p.ROLE_LINK and n.name == LINK_TEXT and person.is_showing(n))


def text_in(person, window, text):
    """An accessible under window whose name or text holds text."""
    def holds(node):
        if text in (node.name or ""):
            return True
        try:
            return text in node.queryText().getText(0, -1)
        except Exception:  # no text interface
            return False
    return find(window, holds)


def opened(log):
    return log.read_text().split() if log.exists() else []


def keys_to(session, title, *keys):
    """Focuses the window titled title and types keys into it."""
    display = dict(os.environ, DISPLAY=session.display)
    window = wait_for(f'the window id of "{title}"', lambda: window_id(session.display, title))
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], env=display, check=True)
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], env=display, check=True)


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    browser_log = home / "browser.log"
    browser = home / "browser.sh"
    browser.write_text(f"#!/bin/sh\necho \"$1\" >> '{browser_log}'\n")
    browser.chmod(0o755)
    # The web engine's own test settings, and nothing that turns its
    # accessibility on: the program does that itself.
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.sweep.{os.getpid()}",
                QTWEBENGINE_DISABLE_SANDBOX="1", QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu",
                BROWSER=str(browser), DEFAULT_BROWSER=str(browser))
    base.pop("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", None)
    session = Session(processes, home, english_desktop(base))
    session.join()
    root = home / "data" / "io.tesmor.pimo"
    _, _, user = peers.add_account(cli, root, session.environment)
    peers.command({"cmd": "imap_append", "user": "ann", "message": plain_mail(user)})
    peers.command({"cmd": "imap_append", "user": "ann", "message": html_mail(user)})

    person = Person(pimo, processes, session, out, "sweep")
    frame = person.start()

    def main_window():
        return person.window("Pimo") or frame

    wait_for('"2 conversations"', lambda: person.showing(main_window(), "2 conversations"), limit=120)
    person.shot(main_window(), "main")
    sweep(person, main_window(), "the main window")

    # The effects: each control pressed through its action does what a click does.
    act(person, control(person, main_window(), "Filter Messages"))
    wait_for('the item "Unread" of Filter Messages', lambda: open_menu_item(person, "Unread"), limit=20)
    subprocess_key(session, "Escape")
    popup_closed(person, "Unread")
    print('journey: "Filter Messages" opens its menu with "Unread"')

    act(person, control(person, main_window(), "New Message", "button"))
    composer = wait_for('the window "New Message"', lambda: person.window("New Message"), limit=60)
    wait_for('"Send" in the composer', lambda: person.showing(composer, "Send", "button"), limit=60)
    person.shot(composer, "composer")
    sweep(person, composer, "the composer")
    keys_to(session, "New Message", "Escape")  # an empty draft closes without a question
    wait_for("the composer to close", lambda: person.window("New Message") is None, limit=60)
    print('journey: "New Message" opens a composer')

    # Send and Send Later take a press once the message has a recipient.
    addressed = open_composer(person, user["email"], "AS1 later", "Written for later.")
    sweep(person, addressed.frame, "the addressed composer")
    act(person, control(person, addressed.frame, "Send Later"))
    wait_for('the item "Send in 1 Hour"', lambda: open_menu_item(person, "Send in 1 Hour"), limit=20)
    person.shot(addressed.frame, "composer_send_later")
    keys_to(session, "New Message", "Escape")
    popup_closed(person, "Send in 1 Hour")
    keys_to(session, "New Message", "Escape")  # the draft is kept
    wait_for("the composer to close", addressed.gone, limit=60)
    print('journey: "Send Later" opens its menu with "Send in 1 Hour"')

    act(person, wait_for('the menu item "Settings…"', lambda: find(
        main_window(), lambda n: n.getRole() == person.pyatspi.ROLE_MENU_ITEM and n.name == "Settings…")))
    settings = wait_for('the window "Settings"', lambda: person.window("Settings"), limit=60)
    wait_for('"General" in Settings', lambda: person.showing(settings, "General"), limit=60)
    person.shot(settings, "settings")
    sweep(person, settings, "Settings")
    print('journey: the menu item "Settings…" opens Settings')

    # The HTML mail: its text and link in the tree, the link taken through
    # its accessible action and the keyboard.
    for keys in ["ctrl+alt+Down"] * 3 + ["ctrl+alt+Up"] * 3:
        if person.showing(main_window(), "AS1 newsletter", "label") and link_in(person, main_window()):
            break
        subprocess_key(session, keys)
        time.sleep(1.5)
    link = wait_for(f'the link "{LINK_TEXT}" in the body', lambda: link_in(person, main_window()), limit=60)
    check(text_in(person, main_window(), BODY_TEXT) is not None, f'the body\'s text "{BODY_TEXT}" is not in the tree')
    person.shot(main_window(), "html")
    # The engine's accessible link offers SetFocus alone: a screen reader
    # focuses it and takes it with Return; it leaves once, through the opener.
    act(person, link, preferred=("press", "click", "jump", "setfocus"))
    wait_for("the link focused", lambda: read(lambda: link.getState().contains(person.pyatspi.STATE_FOCUSED), False),
             limit=20)
    time.sleep(1)
    keys_to(session, "Pimo", "Return")
    wait_for("the browser to get the link", lambda: opened(browser_log), limit=30)
    time.sleep(2)
    check(opened(browser_log) == [LINK_URL], f"the browser got {opened(browser_log)}")
    print(f"journey: the body's text and link are in the tree; the link left once for {LINK_URL}")
    person.stop()
    print("accessibility sweep journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-sweep-journey-", lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

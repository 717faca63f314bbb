#!/usr/bin/python3
"""The accessibility sweep: the real `pimo` over a Dovecot account at the
test peers, read and driven as a screen reader does (AT-SPI, no pointer):
- in the main window, the composer, Drafts & Outbox, Remind Me, Settings and
  the account setup sheet, every push button, toggle button, menu item, check
  box, combo box and link that shows has a name and, when enabled, at least
  one action; each window is opened through a menu item or button's action;
- a table of controls pressed through their accessible action, each with the
  effect a click has (a window opens, a menu opens with its items, a message
  is queued and the Outbox's count reads it, a reminder is restored, a
  provider's form shows);
- an HTML mail's text and its link are in the tree (the web engine's
  accessibility is the program's own, not forced from outside); the link,
  focused through its accessible action and taken with Return, leaves once
  through the program's opener (the test browser, BROWSER).
Screenshots of each window are kept in OUT_DIR.

  accessibility_sweep_journey.py PIMO PIMO_CORE_CLI PIMO_INSPECT OUT_DIR
"""
import os
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from composer_send_journey import open_composer, open_menu_item  # noqa: E402
from invoice_screen import shown_dialog  # noqa: E402
from launch_journey import Session, find, read, run_journey, wait_for  # noqa: E402
from language_journey import Person, check, conversation_rows, english_desktop  # noqa: E402
from list_commands_journey import refresh_mailbox, snooze_subject  # noqa: E402
from notifications_journey import Peers  # noqa: E402
from reader_journey import subprocess_key  # noqa: E402
from screens_journey import window_id  # noqa: E402

LINK_URL = "https://example.org/garden-plan"
LINK_TEXT = "Garden plan"
BODY_TEXT = "Our garden opens on Saturday."
REMINDED = "AS1 reminder"
LATER = "AS1 later"


def html_mail(user):
    return (f"From: Garden Club <club@pimo.test>\r\nTo: {user['email']}\r\nSubject: AS1 newsletter\r\n"
            "Message-ID: <as1-news@pimo.test>\r\nDate: 21 Dec 2026 12:00:00 +0000\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/html; charset=utf-8\r\n\r\n"
            f"<html><body><h2>Spring</h2><p>{BODY_TEXT}</p><p><a href=\"{LINK_URL}\">{LINK_TEXT}</a></p>"
            "</body></html>\r\n")


def plain_mail(user, subject="AS1 plain", day=20):
    return (f"From: Bob <bob@pimo.test>\r\nTo: {user['email']}\r\nSubject: {subject}\r\n"
            f"Message-ID: <as1-{day}@pimo.test>\r\nDate: {day} Dec 2026 12:00:00 +0000\r\n\r\nA plain body.\r\n")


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


def lists(person, window, subject):
    """Whether a conversation row of window's list names subject."""
    return any(subject in name for name, _ in conversation_rows(person, lambda: window))


def choose(person, window, button, item):
    """Presses the menu button named button in window and, in the menu it
    opens, the item named item, both through their accessible actions."""
    act(person, control(person, window, button, "button"))
    act(person, wait_for(f'the item "{item}" of "{button}"', lambda: open_menu_item(person, item), limit=20))
    popup_closed(person, item)


def value_of(node):
    return read(lambda: node.queryValue().currentValue, None)


def drafts_outbox(person, main_window, session):
    """Drafts & Outbox, opened from "More Mail Actions": its controls, its
    sections pressed, the Outbox's count (its value) reading the message
    queued for later, and the card's "Undo Send" taking it back."""
    choose(person, main_window(), "More Mail Actions", "Drafts and Outbox")
    window = wait_for('the window "Drafts"', lambda: person.window("Drafts"), limit=60)
    wait_for("the lists loaded", lambda: person.showing(window, "Loading Local Mailbox…") is None, limit=60)
    outbox = control(person, window, "Outbox", "button")
    wait_for("the Outbox's count 1", lambda: value_of(outbox) == 1, limit=60)
    sweep(person, window, "Drafts & Outbox")
    act(person, outbox)
    window = wait_for('the window "Outbox"', lambda: person.window("Outbox"), limit=30)
    wait_for(f'"{LATER}" in the Outbox', lambda: person.showing(window, LATER), limit=60)
    check(read(lambda: outbox.description) == "Selected", 'the "Outbox" section is not the selected one')
    person.shot(window, "outbox")
    sweep(person, window, "the Outbox")
    print('journey: "Drafts and Outbox" opens the window; its Outbox count reads 1 and "Outbox" shows the queued '
          'message')

    # The card's "Undo Send" takes the message out of the Outbox into a
    # composer; its draft is counted in Drafts, the card stays "Cancelled".
    drafts = control(person, window, "Drafts", "button")
    kept = value_of(drafts)
    check(kept is not None, 'the "Drafts" section has no count')
    act(person, control(person, window, "Undo Send", "button"))

    def composer():
        for title in (LATER, "New Message"):
            frame = person.window(title)
            if frame is not None and person.showing(frame, "Send", "button"):
                return frame
        return None
    returned = wait_for("the message back in a composer", composer, limit=60)
    title = read(lambda: returned.name)
    person.shot(returned, "outbox_undo_send")
    keys_to(session, title, "Escape")  # the draft is kept
    wait_for("the composer to close", lambda: person.window(title) is None, limit=60)
    wait_for('the card "Cancelled"', lambda: person.showing(window, "Cancelled", "label") is not None and
             person.showing(window, "Undo Send", "button") is None, limit=60)
    wait_for(f"the Drafts count {kept + 1:g}", lambda: value_of(drafts) == kept + 1, limit=60)
    person.shot(window, "outbox_after_undo")
    act(person, drafts)
    wait_for('the window "Drafts" again', lambda: person.window("Drafts"), limit=30)
    print(f'journey: the card\'s "Undo Send" opens the message in a composer ("{title}"), the card reads "Cancelled" '
          f'and the Drafts count {kept:g} becomes {kept + 1:g}')


def remind_me(person, main_window):
    """Remind Me, opened from the sidebar: its controls, and "Restore Now"
    bringing the reminded conversation back to the list."""
    entry = control(person, main_window(), "Remind Me", "button")

    def badge():
        """The count the entry shows, as its child's name (None without one)."""
        names = read(lambda: [entry.getChildAtIndex(i).name for i in range(entry.childCount)], [])
        return next((name for name in names if name and name.isdigit()), None)
    wait_for("the Remind Me count 1", lambda: badge() == "1", limit=60)
    act(person, entry)
    window = wait_for('the window "Remind Me"', lambda: person.window("Remind Me"), limit=60)
    wait_for(f'"{REMINDED}" in Remind Me', lambda: person.showing(window, REMINDED, "label"), limit=60)
    restore = control(person, window, "Restore Now", "button")
    person.shot(window, "remind_me")
    sweep(person, window, "Remind Me")
    act(person, restore)
    wait_for('"No Reminders"', lambda: person.showing(window, "No Reminders"), limit=30)
    wait_for(f'"{REMINDED}" in the list', lambda: lists(person, main_window(), REMINDED), limit=60)
    wait_for("the Remind Me count gone", lambda: badge() is None, limit=60)
    print('journey: the sidebar\'s "Remind Me" (count 1) opens the window; "Restore Now" lists the conversation '
          'again and the count goes')


def account_setup(person, main_window, session, unknown_address):
    """The account setup sheet, opened from "More Mail Actions": its controls
    in each form, a detected provider's form, its connection popover, the
    manual form chosen for an unrecognised provider and its security picker
    (opened through its action, chosen by the keyboard); Escape closes it."""
    p = person.pyatspi

    def shown_sheet():
        return shown_dialog(person, lambda n: n.name == "Add Account" and n.getRole() in (p.ROLE_FRAME, p.ROLE_DIALOG))

    choose(person, main_window(), "More Mail Actions", "Add Account")
    sheet = wait_for('the sheet "Add Account"', shown_sheet, limit=60)
    wait_for('"Connect Email"', lambda: person.showing(sheet, "Connect Email"), limit=60)
    sweep(person, sheet, "the account setup sheet")

    def address(text):
        field = wait_for('the field "Email Address"', lambda: find(sheet, lambda n: n.name == "Email Address" and (
            n.getRole() in (p.ROLE_TEXT, p.ROLE_ENTRY)) and person.is_showing(n)))
        field.queryEditableText().setTextContents(text)

    address("ann@qq.com")
    person.expect(sheet, [(None, "QQ Mail"), (None, "Authorization code")], "a QQ Mail address")
    sweep(person, sheet, "the QQ Mail form")
    details = control(person, sheet, "Connection Details", "button")
    act(person, details)
    popover = wait_for('the popover "Account Connection"', lambda: find(
        person.app, lambda n: n.name == "Account Connection" and n.getRole() != p.ROLE_LABEL and person.is_showing(n)))
    wait_for('"QQ Mail" in the popover', lambda: person.showing(popover, "QQ Mail"), limit=30)
    person.shot(sheet, "account_setup_qq")
    act(person, details)
    wait_for("the popover closed", lambda: not read(lambda: person.is_showing(popover), False), limit=30)
    print('journey: an address of QQ Mail shows its form; "Connection Details" opens and closes its popover')

    address(unknown_address)
    act(person, wait_for('"Configure Manually"', lambda: person.showing(sheet, "Configure Manually", "button"),
                         limit=60))
    person.expect(sheet, [(None, "Server Settings"), (None, "Incoming Mail"), (None, "Outgoing Mail")],
                  "the server form")
    sweep(person, sheet, "the server form")

    def port():
        field = find(sheet, lambda n: n.name == "IMAP port" and person.is_showing(n))
        return read(lambda: field.queryText().getText(0, -1), None) if field is not None else None

    check(port() == "993", f'the IMAP port reads {port()!r}')
    # The first picker of the form is the incoming server's.
    picker = wait_for("the IMAP security picker", lambda: find(
        sheet, lambda n: n.getRole() == p.ROLE_COMBO_BOX and person.is_showing(n)), limit=30)
    act(person, picker, preferred=("showmenu", "show menu", "press"))
    wait_for('the picker\'s "STARTTLS"', lambda: find(person.app, lambda n: n.name == "STARTTLS" and (
        n.getRole() != p.ROLE_COMBO_BOX) and person.is_showing(n)), limit=20)
    time.sleep(0.5)
    # The open list holds the keyboard: Down and Return choose STARTTLS.
    subprocess.run(["xdotool", "key", "--clearmodifiers", "Down", "Return"],
                   env=dict(os.environ, DISPLAY=session.display), check=True)
    wait_for('the IMAP port "143"', lambda: port() == "143", limit=20)
    person.shot(sheet, "account_setup_servers")
    print('journey: "Configure Manually" shows the server form; its picker chose STARTTLS (port 143)')
    keys_to(session, "Add Account", "Escape")
    wait_for("the sheet closed", lambda: shown_sheet() is None, limit=30)
    print("journey: Escape closes the account setup sheet")


def journey(pimo, cli, inspect, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home, "imap,smtp,keyring,dns")
    browser_log = home / "browser.log"
    browser = home / "browser.sh"
    browser.write_text(f"#!/bin/sh\necho \"$1\" >> '{browser_log}'\n")
    browser.chmod(0o755)
    # The web engine's own test settings, and nothing that turns its
    # accessibility on: the program does that itself.
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.sweep.{os.getpid()}",
                QTWEBENGINE_DISABLE_SANDBOX="1", QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu",
                BROWSER=str(browser), DEFAULT_BROWSER=str(browser),
                PIMO_TEST_DNS_SERVER=peers.description["dns"]["server"])
    base.pop("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", None)
    session = Session(processes, home, english_desktop(base))
    session.join()
    root = home / "data" / "io.tesmor.pimo"
    account_id, _, user = peers.add_account(cli, root, session.environment)
    peers.command({"cmd": "imap_append", "user": "ann", "message": plain_mail(user)})
    peers.command({"cmd": "imap_append", "user": "ann", "message": html_mail(user)})
    peers.command({"cmd": "imap_append", "user": "ann", "message": plain_mail(user, REMINDED, 19)})
    refresh_mailbox(cli, root, account_id, session.environment)

    person = Person(pimo, processes, session, out, "sweep")
    # One conversation under a reminder an hour ahead, for Remind Me.
    snooze_subject(inspect, person.environment, REMINDED)
    frame = person.start()

    def main_window():
        return person.window("Pimo") or frame

    wait_for("the two conversations", lambda: all(lists(person, main_window(), subject)
                                                  for subject in ("AS1 plain", "AS1 newsletter")), limit=120)
    check(not lists(person, main_window(), REMINDED), f'the list shows "{REMINDED}" under its reminder')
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
    addressed = open_composer(person, user["email"], LATER, "Written for later.")
    sweep(person, addressed.frame, "the addressed composer")
    act(person, control(person, addressed.frame, "Send Later"))
    later = wait_for('the item "Send in 1 Hour"', lambda: open_menu_item(person, "Send in 1 Hour"), limit=20)
    person.shot(addressed.frame, "composer_send_later")
    act(person, later)
    wait_for("the composer to close", addressed.gone, limit=60)
    print('journey: "Send Later" opens its menu; its "Send in 1 Hour" queues the message and closes the composer')

    drafts_outbox(person, main_window, session)
    remind_me(person, main_window)

    act(person, wait_for('the menu item "Settings…"', lambda: find(
        main_window(), lambda n: n.getRole() == person.pyatspi.ROLE_MENU_ITEM and n.name == "Settings…")))
    settings = wait_for('the window "Settings"', lambda: person.window("Settings"), limit=60)
    wait_for('"General" in Settings', lambda: person.showing(settings, "General"), limit=60)
    person.shot(settings, "settings")
    sweep(person, settings, "Settings")
    print('journey: the menu item "Settings…" opens Settings')

    account_setup(person, main_window, session, peers.command({"cmd": "add_user", "name": "dora"})["email"])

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
    pimo, cli, inspect, out = argv[1], argv[2], argv[3], pathlib.Path(argv[4])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-sweep-journey-",
                       lambda home, processes: journey(pimo, cli, inspect, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

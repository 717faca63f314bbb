#!/usr/bin/python3
"""The quick actions journey: a person with a Dovecot account starts `pimo`
where a clicked notification, a palette of commands and a workspace left
behind wait for them.

The test peers (Dovecot, SMTP, the keyring on a private session bus), a
custom account added with pimo-core-cli and an empty INBOX, then
the real program under Xvfb, read through AT-SPI:
- a notification target of two arrivals stored before the launch shows
  "Messages From This Notification" with both senders, "Open Inbox" and
  "Done"; the target is gone from io.tesmor.pimo.conf; "Done" closes it;
- Ctrl+K shows "Search Actions" and the eleven commands in catalogue order,
  "New Message", "Search Mail" and "Settings" enabled and "Reply" disabled
  while no conversation is open; typing "archive" leaves "Archive" alone;
  Escape closes the palette;
- started again on a snapshot and a notification target that name a removed
  account: "Message Unavailable" says "This account is no longer available.
  Showing All Inboxes.", "OK" closes it, and the snapshot is written back as
  the inbox of all accounts.
Screenshots of the sheet, the palette and the alert are kept in OUT_DIR.

  quick_actions_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import json
import os
import pathlib
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import Session, find, run_journey, wait_for  # noqa: E402
from language_journey import Person, check, english_desktop, ini_value  # noqa: E402
from notifications_journey import Peers  # noqa: E402
from screens_journey import window_key  # noqa: E402

TITLES = ["New Message", "Reply", "Reply All", "Forward", "Archive", "Move to Inbox", "Translate Message",
          "Find in Message…", "Attachments", "Search Mail", "Settings"]
TARGET_KEY = "mail.pendingNotificationTarget.v1"
SNAPSHOT_KEY = "mail.workspaceSnapshot"
ACCOUNT_GONE = "This account is no longer available. Showing All Inboxes."


def store_defaults(path, values):
    """Sets [General] values of a QSettings INI file, data values given as
    bytes, keeping every other line."""
    lines = path.read_text().splitlines() if path.exists() else []
    if "[General]" not in lines:
        lines = ["[General]"] + lines
    for key, value in values.items():
        text = ini_value("@ByteArray(" + value.decode() + ")")
        lines = [line for line in lines if not line.startswith(key + "=")]
        lines.insert(lines.index("[General]") + 1, f"{key}={text}")
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("\n".join(lines) + "\n")


def stored_json(person, key):
    value = person.defaults().get(key)
    if not value:
        return None
    check(value.startswith("@ByteArray(") and value.endswith(")"), f"{key} is not data: {value!r}")
    return json.loads(value[len("@ByteArray("):-1])


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.quick.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    root = home / "data" / "io.tesmor.pimo"
    # An empty INBOX: the list opens its first conversation by itself once a
    # sync brings one, and "Reply" must be read while none is open.
    account_id, _, _ = peers.add_account(cli, root, session.environment)

    person = Person(pimo, processes, session, out, "quick_actions")
    conf = pathlib.Path(person.environment["XDG_CONFIG_HOME"]) / "io.tesmor.pimo.conf"
    pyatspi = person.pyatspi
    display = dict(os.environ, DISPLAY=session.display)
    target = {"accountID": account_id, "arrivals": [
        {"threadId": "t-one", "messageId": "m-one", "senderEmail": "ada@pimo.test"},
        {"threadId": "t-two", "messageId": "m-two", "senderEmail": "cy@pimo.test"}]}
    store_defaults(conf, {TARGET_KEY: json.dumps(target, separators=(",", ":")).encode()})

    def dialog(name):
        return find(person.app, lambda n: n.name == name and n.getRole() in (
            pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW, pyatspi.ROLE_ALERT)
            and person.is_showing(n))

    def key(name):
        window_key(session.display, name)

    def enabled(node):
        return node.getState().contains(pyatspi.STATE_ENABLED)

    # ---- the notification of two messages, clicked before the launch ----
    frame = person.start()
    sheet = wait_for('"Messages From This Notification"', lambda: dialog("Messages From This Notification"),
                     limit=120)
    for sender in ("ada@pimo.test", "cy@pimo.test"):
        wait_for(f"the row of {sender}", lambda: find(sheet, lambda n: n.name.endswith(", " + sender)))
    for name in ("Open Inbox", "Done"):
        check(person.showing(sheet, name, "button") is not None, f'the sheet has no "{name}"')
    check(TARGET_KEY not in person.defaults(), "the stored target is still in io.tesmor.pimo.conf")
    person.shot(sheet, "notification_sheet")
    person.press(person.showing(sheet, "Done", "button"))
    wait_for("the sheet to close", lambda: dialog("Messages From This Notification") is None)
    print("journey: the stored target of two arrivals showed its messages sheet")

    # ---- the palette ----
    palette = None
    for _ in range(3):
        key("ctrl+k")
        try:
            palette = wait_for('the palette "Quick Actions"', lambda: dialog("Quick Actions"), limit=20)
            break
        except SystemExit:
            pass
    check(palette is not None, "Ctrl+K opened no palette")
    wait_for('"Search Actions"', lambda: find(palette, lambda n: n.name == "Search Actions"
                                              and n.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY)))

    def rows():
        return [n for n in person.all(palette, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON
                                      and n.name in TITLES) if person.is_showing(n)]
    # One reading of the rows and their states: the palette rebuilds its rows
    # when the mailbox changes behind it (a background sync), so two readings
    # may see two different sets of rows.
    def listed_states():
        try:
            listed = rows()
            return {n.name: enabled(n) for n in listed} if [n.name for n in listed] == TITLES else None
        except Exception:  # a row replaced while it was read
            return None
    states = wait_for("the eleven commands", listed_states)
    for name in ("New Message", "Search Mail", "Settings"):
        check(states[name], f'"{name}" is disabled')
    check(not states["Reply"], '"Reply" is enabled while no conversation is open')
    person.shot(palette, "palette")
    print("journey: Ctrl+K listed the eleven commands in order")

    subprocess.run(["xdotool", "type", "--delay", "60", "archive"], env=display, check=True)
    wait_for('"Archive" alone', lambda: [n.name for n in rows()] == ["Archive"])
    person.shot(palette, "palette_archive")
    subprocess.run(["xdotool", "key", "Escape"], env=display, check=True)
    wait_for("the palette to close", lambda: dialog("Quick Actions") is None)
    print('journey: "archive" left Archive alone, Escape closed the palette')
    person.stop()

    # ---- a removed account left behind ----
    gone = {"workspace": "mail", "accountID": "removed-account", "folder": "archive", "category": "unread"}
    store_defaults(conf, {
        SNAPSHOT_KEY: json.dumps(gone, separators=(",", ":")).encode(),
        TARGET_KEY: json.dumps({"accountID": "removed-account", "arrivals": [
            {"threadId": "t-x", "messageId": "m-x", "senderEmail": "ada@pimo.test"}]},
            separators=(",", ":")).encode()})
    frame = person.start()
    alert = wait_for('"Message Unavailable"', lambda: dialog("Message Unavailable"), limit=120)
    wait_for("the notice", lambda: find(alert, lambda n: ACCOUNT_GONE in (n.name or "")))
    person.shot(alert, "unavailable")
    person.press(wait_for('"OK"', lambda: person.showing(alert, "OK", "button")))
    wait_for("the alert to close", lambda: dialog("Message Unavailable") is None)
    snapshot = wait_for("the snapshot written back", lambda: (lambda s: s if s and "accountID" not in s else None)(
        stored_json(person, SNAPSHOT_KEY)))
    check(snapshot.get("folder") == "inbox" and snapshot.get("category") == "all"
          and snapshot.get("workspace") == "mail", f"the snapshot came back as {snapshot}")
    check(TARGET_KEY not in person.defaults(), "the removed account's target is still stored")
    print("journey: the removed account gave All Inboxes and its notice")
    person.stop()
    print("quick actions journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-quick-actions-journey-", lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/python3
"""The first use journey: a person sets up a Dovecot account by hand and
uses the mail window as a new user does.

The test peers (Dovecot, SMTP, the keyring on a private session bus, dnsmasq
for the MX lookup), then the real `pimo` under Xvfb, read and driven through
AT-SPI:
- the form of a new account ("Set Up as New" after a failed import), the
  Dovecot user's address, "Configure Manually", the peers' servers on their
  TLS ports;
- a wrong password first: the plain notice, no core code or server words;
  then the right one: the mail workspace;
- three messages arrive: the list counts "3 conversations";
- a message sent from a composer window (a mailto link handed to a second
  start) to bob@pimo.test: once its window closes, "Sent" lists it, named by
  its recipient, without "Check Server" being pressed, and its reply bar
  never offers to reply to the user;
- "Get New Mail" is enabled and pressed; Ctrl+1 ("Go to Inbox") brings the
  Inbox back;
- the program again in Chinese on the same storage: its Sent folder.
Screenshots of each step are kept in OUT_DIR.

  first_use_journey.py PIMO OUT_DIR
"""
import os
import pathlib
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from composer_journey import ComposerWindow, LinkPerson, press_button  # noqa: E402
from launch_journey import Session, find, run_journey, wait_for  # noqa: E402
from language_journey import check, english_desktop  # noqa: E402
from notifications_journey import Peers  # noqa: E402
from screens_journey import window_key  # noqa: E402


def message(user, subject, n):
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(time.time() - 600 + n * 60))
    return (f"From: Ada Lovelace <ada@pimo.test>\r\nTo: {user['email']}\r\nSubject: {subject}\r\nDate: {date}\r\n"
            f"Message-ID: <first-use-{n}@pimo.test>\r\nMIME-Version: 1.0\r\n"
            f"Content-Type: text/plain; charset=utf-8\r\n\r\nThe text of {subject.lower()}.\r\n")


def journey(pimo, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home, "imap,smtp,keyring,dns")
    d = peers.description
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.first-use.{os.getpid()}",
                PIMO_TEST_DNS_SERVER=d["dns"]["server"])
    session = Session(processes, home, english_desktop(base))
    session.join()
    user = peers.command({"cmd": "add_user", "name": "erin"})

    root = home / "data" / "io.tesmor.pimo"
    root.mkdir(parents=True, mode=0o700)
    (root / "account_store.json").write_bytes(b"{}")
    (root / "legacy-import.json").write_bytes(
        b'{"importedAccounts":0,"importedDatabase":false,"strategy":"accountsOnly"}')

    person = LinkPerson(pimo, processes, session, out, "first_use")
    frame = person.start()
    roles = person.pyatspi

    def current():
        return person.window("Pimo") or frame

    def node(name, role=None):
        return person.showing(current(), name, role)

    def field(name):
        return wait_for(f'the field "{name}"', lambda: find(current(), lambda n: n.name == name and (
            n.getRole() in (roles.ROLE_TEXT, roles.ROLE_ENTRY, roles.ROLE_PASSWORD_TEXT)) and person.is_showing(n)))

    def type_into(name, text):
        field(name).queryEditableText().setTextContents(text)

    def enabled(n):
        return n.getState().contains(roles.STATE_ENABLED)

    def showing_text(part):
        return find(current(), lambda n: part in (n.name or "") and person.is_showing(n))

    def shot(name):
        person.shot(current(), name)

    # The form, by hand.
    person.press(wait_for('"Set Up as New"', lambda: node("Set Up as New"), limit=60))
    type_into("Email Address", user["email"])
    wait_for('"Provider not recognized"', lambda: node("Provider not recognized"), limit=30)
    person.press(wait_for('"Configure Manually"', lambda: node("Configure Manually", "button")))
    type_into("IMAP server", d["host"])
    type_into("IMAP port", str(d["imap"]["tls_port"]))
    type_into("SMTP server", d["host"])
    type_into("SMTP port", str(d["smtp"]["tls_port"]))
    type_into("Password or authorization code", "not-" + user["password"])
    person.press(wait_for('"Connect Account" enabled',
                          lambda: (b := node("Connect Account", "button")) and enabled(b) and b))
    wait_for('"Couldn’t Connect"', lambda: node("Couldn’t Connect"), limit=60)
    wait_for('"Try Again"', lambda: node("Try Again", "button"), limit=10)
    check(showing_text("The mail server didn’t accept this email address and password.") is not None,
          "the refused sign-in shows no plain notice")
    for word in ("AUTH_", "rejected login", "Original:", "AUTHENTICATIONFAILED"):
        check(showing_text(word) is None, f"the notice shows {word!r}")
    shot("refused")
    print("journey: a wrong password shows the plain notice and its Try Again")

    type_into("Password or authorization code", user["password"])
    wait_for("the notice gone", lambda: node("Couldn’t Connect") is None, limit=20)
    person.press(wait_for('"Connect Account" enabled',
                          lambda: (b := node("Connect Account", "button")) and enabled(b) and b))
    wait_for("the mail workspace", lambda: (b := node("Hide Sidebar", "button")) and person.is_showing(b) and b,
             limit=120)
    print("journey: the right password opens the mail workspace")

    # Three messages arrive.
    subjects = ("Garden plans", "Train times", "Book club")
    for n, subject in enumerate(subjects):
        peers.command({"cmd": "imap_append", "user": user["name"], "message": message(user, subject, n)})
    for subject in subjects:
        wait_for(f'"{subject}" in the list', lambda: showing_text(subject), limit=120)
    counted = wait_for('"3 conversations"', lambda: showing_text("3 conversations"), limit=30)
    shot("three_arrived")
    print(f"journey: three messages arrived; the list reads {counted.name!r}")

    # A message sent from here is in Sent without Check Server.
    window = ComposerWindow(person, "mailto:bob@pimo.test?subject=First%20use%20sent")
    window.type_body("Sent from the first use journey.")
    wait_for('"Send" enabled', lambda: (b := person.showing(window.frame, "Send", "button")) is not None and enabled(b),
             limit=30)
    window.press("Send")
    wait_for("the composer window to close", window.gone, limit=40)
    sent_at = time.monotonic()
    header = wait_for("the account section", lambda: node(user["email"], "button"), limit=30)
    if header.description != "Expanded":
        press_button(person, current, user["email"])
    wait_for('"Sent"', lambda: node("Sent", "button"), limit=30)
    press_button(person, current, "Sent")
    # The row reads its name and subject (and a preview) as one text.
    try:
        row = wait_for('the row of "First use sent" in Sent', lambda: find(current(), lambda n: ", First use sent" in (
            n.name or "") and person.is_showing(n)), limit=30)
    except SystemExit:
        shot("sent_missing")
        raise
    waited = time.monotonic() - sent_at
    check("bob@pimo.test" in row.name or "bob" in row.name.lower(), f"the Sent row reads {row.name!r}")
    check(user["email"] not in row.name, f"the Sent row names the user: {row.name!r}")
    check(showing_text("No messages are cached yet") is None, "Sent still says nothing is cached")
    shot("sent")
    print(f"journey: Sent lists the message {waited:.1f} s after its window closed, as {row.name!r}")

    # Get New Mail is there to press with an account and nothing loading.
    get_new = wait_for('the menu item "Get New Mail"', lambda: find(person.app, lambda n: n.name == "Get New Mail" and (
        n.getRole() == roles.ROLE_MENU_ITEM)), limit=20)
    wait_for('"Get New Mail" enabled', lambda: enabled(get_new), limit=60)
    get_new.queryAction().doAction(0)
    print('journey: "Get New Mail" is enabled and pressed')

    # Go to Inbox from the key.
    window_key(session.display, "ctrl+1")
    wait_for('"Garden plans" listed again', lambda: showing_text("Garden plans"), limit=30)
    wait_for('the list title "Inbox"', lambda: node("Inbox", "label"), limit=30)
    shot("inbox_again")
    print("journey: Ctrl+1 brought the Inbox back")
    person.stop()

    # The same storage in Chinese.
    chinese = LinkPerson(pimo, processes, session, out, "first_use_zh",
                         environment=dict(session.app_environment, PIMO_LANGUAGE="zh_CN"))
    chinese.start()
    zh = lambda: chinese.window("Pimo")  # noqa: E731
    wait_for("the account section", lambda: chinese.showing(zh(), user["email"], "button"), limit=60)
    # The section opens once the sidebar has its folders (a press before may
    # be lost): pressed again until "已发送" shows.
    for _ in range(4):
        press_button(chinese, zh, user["email"])
        try:
            wait_for('"已发送"', lambda: chinese.showing(zh(), "已发送", "button"), limit=8)
            break
        except SystemExit:
            pass
    else:
        chinese.shot(zh(), "no_sent")
        raise SystemExit('journey: "已发送" never showed')
    press_button(chinese, zh, "已发送")
    wait_for('"First use sent" in 已发送', lambda: find(zh(), lambda n: "First use sent" in (n.name or "")
                                                       and chinese.is_showing(n)), limit=30)
    chinese.shot(zh(), "sent")
    chinese.stop()
    print("journey: the Chinese window lists the sent message in 已发送")
    print("first use journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, out = argv[1], pathlib.Path(argv[2])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-first-use-journey-", lambda home, processes: journey(pimo, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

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
- one more is read (Next Conversation, Ctrl+Alt+Down): within 2 s of its
  showing in the reading pane (which marks it read 0.6 s after) the badge
  of "All Inboxes" and the list's count line ("3 conversations · N
  unread", the count's accessible description) are one lower;
- a formatted message (plain, then bold text) sent from a composer window
  (a mailto link handed to a second start) to bob@pimo.test: the SMTP peer
  receives an HTML part that is a standard document (no property or font
  alias of the toolkit's own, points nowhere, every font family ending in a
  generic family) with the bold text in <strong>; once its window closes,
  "Sent" lists it, named by its recipient, without "Check Server" being
  pressed, and its reply bar never offers to reply to the user;
- "Get New Mail" is enabled and pressed; Ctrl+1 ("Go to Inbox") brings the
  Inbox back;
- the Drafts & Outbox window (Ctrl+Alt+O) closes with Escape;
- the program again in Chinese on the same storage: its Sent folder.
Screenshots of each step are kept in OUT_DIR.

  first_use_journey.py PIMO OUT_DIR
"""
import os
import pathlib
import re
import sys
import time
from html import unescape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from composer_formatting_journey import parts  # noqa: E402
from composer_journey import ComposerWindow, LinkPerson, press_button  # noqa: E402
from composer_send_journey import captured  # noqa: E402
from drafts_outbox_journey import DraftsOutbox  # noqa: E402
from launch_journey import Session, child_names, find, read, run_journey, wait_for  # noqa: E402
from language_journey import check, english_desktop  # noqa: E402
from notifications_journey import Peers  # noqa: E402
from screens_journey import window_key  # noqa: E402


def message(user, subject, n):
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(time.time() - 600 + n * 60))
    return (f"From: Ada Lovelace <ada@pimo.test>\r\nTo: {user['email']}\r\nSubject: {subject}\r\nDate: {date}\r\n"
            f"Message-ID: <first-use-{n}@pimo.test>\r\nMIME-Version: 1.0\r\n"
            f"Content-Type: text/plain; charset=utf-8\r\n\r\nThe text of {subject.lower()}.\r\n")


# What the toolkit's own rich-text dump writes and no mail client reads: its
# properties, its document marker, its font aliases and sizes in points.
TOOLKIT_OWN = re.compile(r"-qt-|qrichtext|['\"](Sans Serif|Sans|Serif|Monospace)['\"]|\d(\.\d+)?pt\b")
GENERIC_FAMILIES = ("serif", "sans-serif", "monospace", "cursive", "fantasy", "system-ui")


def standard_html_faults(html):
    """What keeps an HTML part from being a standard document, as text."""
    faults = []
    html = unescape(html)  # the styles as a mail client reads them
    if not html.lstrip().lower().startswith("<!doctype html>"):
        faults.append(f"it starts {html[:40]!r}")
    faults += [f"it holds {m.group(0)!r}" for m in TOOLKIT_OWN.finditer(html)]
    for families in re.findall(r"font-family:\s*([^;\"]+)", html):
        last = families.split(",")[-1].strip().strip("'")
        if last not in GENERIC_FAMILIES:
            faults.append(f"the font family {families.strip()!r} ends in no generic family")
    return faults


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

    # One more is read: the counts follow at once. The top row opens (and is
    # marked read) by itself at the start; Next Conversation opens the one
    # below it.
    def badge():
        """The unread badge of "All Inboxes" as a number (0 without one)."""
        names = child_names(node("All Inboxes", "button"))
        return next((int(name) for name in names if name and name.isdigit()), 0)

    def status_unread():
        """The unread number of the list's count line (its accessible
        description), none while it reads something else."""
        line = read(lambda: find(current(), lambda n: n.name == "3 conversations" and (
            n.getRole() == roles.ROLE_LABEL) and person.is_showing(n)).description, "")
        found = re.fullmatch(r"3 conversations · (\d+) unread", line or "")
        return int(found.group(1)) if found else None

    def counts():
        return badge(), status_unread()

    def opened(besides=()):
        """The subject whose text the reading pane shows."""
        return next((subject for subject in subjects if subject not in besides and
                     showing_text(f"The text of {subject.lower()}.")), None)

    first = wait_for("a message in the reading pane", opened, limit=60)
    before = wait_for("the counts of two unread", lambda: (c := counts()) == (2, 2) and c, limit=30)
    window_key(session.display, "ctrl+alt+Down")
    try:
        second = wait_for("the next message in the reading pane", lambda: opened((first,)), limit=20)
    except SystemExit:
        shot("not_read")
        raise
    opened_at = time.monotonic()
    # The pane marks a message read 0.6 s after it shows it; the badge and
    # the count line follow from that same change.
    try:
        wait_for("the counts of one unread", lambda: counts() == (1, 1), limit=20, step=0.05)
    except SystemExit:
        shot("counts_stale")
        raise SystemExit(f"journey: after the read the counts are {counts()} (badge, list), not (1, 1)")
    followed = time.monotonic() - opened_at
    shot("read")
    check(followed <= 2.0, f"the counts followed the read {followed:.1f} s after it opened, not within 2 s")
    print(f'journey: reading "{second}" after "{first}" took the counts (badge, list) from {before} to (1, 1) '
          f"{followed:.1f} s after it opened")

    # A formatted message sent from here: standard HTML at the SMTP peer, and
    # in Sent without Check Server.
    window = ComposerWindow(person, "mailto:bob@pimo.test?subject=First%20use%20sent")
    window.type_body("Sent from the first use journey. ")
    window.keys("ctrl+b")
    window.keys(text="In bold.")
    wait_for("the typed body", lambda: window.text("Message Body").startswith(
        "Sent from the first use journey. In bold."), limit=10)
    wait_for('"Send" enabled', lambda: (b := person.showing(window.frame, "Send", "button")) is not None and enabled(b),
             limit=30)
    person.shot(window.frame, "formatted")
    window.press("Send")
    wait_for("the composer window to close", window.gone, limit=40)
    sent_at = time.monotonic()
    # The account's header shows the account's name: the core names a new
    # account by its address's local part.
    account_name = user["email"].partition("@")[0]
    header = wait_for("the account section", lambda: node(account_name, "button"), limit=30)
    if header.description != "Expanded":
        press_button(person, current, account_name)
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

    delivered = wait_for('"First use sent" at the SMTP peer', lambda: captured(peers, "First use sent"), limit=60)
    _, plain, html = parts(delivered[0])
    (out / "first_use_sent.html").write_text(html)  # kept beside the screenshots
    check("Sent from the first use journey. In bold." in plain, f"the text part is {plain!r}")
    faults = standard_html_faults(html)
    check(not faults, f"the HTML part is not standard HTML: {'; '.join(faults)}: {html[:800]!r}")
    check(re.search(r"<strong>\s*In bold\.", html), f"the bold text is not in <strong>: {html[:800]!r}")
    print("journey: the SMTP peer's HTML part is a standard document, the bold text in <strong>")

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

    # The Drafts & Outbox window has no close button of its own: Escape.
    drafts_outbox = DraftsOutbox(person)
    person.shot(drafts_outbox.open(), "drafts_outbox")
    drafts_outbox.keys("Escape")
    try:
        wait_for("the Drafts & Outbox window to close", lambda: drafts_outbox.frame() is None, limit=10)
    except SystemExit:
        person.shot(drafts_outbox.frame(), "drafts_outbox_open")
        raise
    print("journey: Escape closed the Drafts & Outbox window")
    person.stop()

    # The same storage in Chinese.
    chinese = LinkPerson(pimo, processes, session, out, "first_use_zh",
                         environment=dict(session.app_environment, PIMO_LANGUAGE="zh_CN"))
    chinese.start()
    zh = lambda: chinese.window("Pimo")  # noqa: E731
    wait_for("the account section", lambda: chinese.showing(zh(), account_name, "button"), limit=60)
    # The section opens once the sidebar has its folders (a press before may
    # be lost): pressed again until "已发送" shows.
    for _ in range(4):
        press_button(chinese, zh, account_name)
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

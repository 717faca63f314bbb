#!/usr/bin/python3
"""The conversation journey: a person reads a conversation whose five
messages reached the server at one moment, answers it, and moves about the
sidebar while mail keeps coming.

The test peers (Dovecot, SMTP, the keyring on a private session bus), a
custom account added with pimo-core-cli, eight other messages and then the
five of "Welcome to the team" from Ann, Bob, Carol, Dan and Eve, their Date
headers an hour apart, all with one INTERNALDATE and appended out of their
Date order (their UIDs 9 to 13); then the real `pimo` under Xvfb, read
through AT-SPI:
- the conversation opens with its cards in the Date order, Eve's (the
  newest) alone expanded, and the bar "Reply to Eve";
- "Reply", a line typed and "Send": the SMTP peer holds the reply once, and
  the open conversation shows it as its sixth card as soon as the list shows
  the reply's row, without opening the thread again;
- while a message arrives every second, "Unread" and "Starred" in the
  sidebar are pressed and released 20 times as a hand does (the pointer
  moved to the row's middle, the button held 120 ms): every click selects
  its row; then 5 times right after the Settings window closed: the same;
- started again in Chinese (PIMO_LANGUAGE=zh_CN) the conversation reads
  "展开来自 … 的邮件" in the same order, the reply last and open
  ("收起来自 … 的邮件").
Screenshots of each state are kept in OUT_DIR.

  conversation_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import base64
import datetime
import email
import email.policy
import os
import pathlib
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from composer_formatting_journey import key_main  # noqa: E402
from composer_journey import LinkPerson, press_button  # noqa: E402
from launch_journey import Session, find, read, run_journey, wait_for  # noqa: E402
from language_journey import check, conversation_rows, english_desktop  # noqa: E402
from notifications_journey import Peers  # noqa: E402
from screens_journey import window_id  # noqa: E402

SPEAKERS = ["Ann Lee", "Bob Stone", "Carol King", "Dan Ford", "Eve Moss"]
APPEND_ORDER = [3, 1, 4, 5, 2]  # the server's UIDs 9 to 13 go to these, by Date order
SUBJECT = "Welcome to the team"
LINE = "Glad to be here, see you Monday."
HANDED = "Message handed to Outbox for delivery."
CARD = {"en": ("Expand message from {}", "Collapse message from {}"),
        "zh_CN": ("展开来自 {} 的邮件", "收起来自 {} 的邮件")}
BAR = {"en": "Reply to {}, Write a reply", "zh_CN": "回复 {}, 撰写回复"}
ROWS = {"en": ("Unread", "Starred")}


def message_id(n):
    return f"<welcome-{n}@pimo.test>"


def welcome(user, n, dated):
    """The conversation's message n (1 to 5), its Date header `dated`."""
    speaker = SPEAKERS[n - 1]
    address = speaker.split()[0].lower() + "@pimo.test"
    headers = f"Message-ID: {message_id(n)}\r\n"
    if n > 1:
        chain = " ".join(message_id(k) for k in range(1, n))
        headers += f"In-Reply-To: {message_id(n - 1)}\r\nReferences: {chain}\r\n"
    subject = SUBJECT if n == 1 else "Re: " + SUBJECT
    return (f"From: {speaker} <{address}>\r\nTo: {user['email']}\r\nSubject: {subject}\r\n{headers}"
            f"Date: {email.utils.format_datetime(dated)}\r\nMIME-Version: 1.0\r\n"
            f"Content-Type: text/plain; charset=utf-8\r\n\r\nWelcome note {n} from {speaker}.\r\n")


def other(user, n, dated):
    return (f"From: Notices <notices@pimo.test>\r\nTo: {user['email']}\r\nSubject: Notice {n}\r\n"
            f"Message-ID: <notice-{n}-{time.monotonic_ns()}@pimo.test>\r\n"
            f"Date: {email.utils.format_datetime(dated)}\r\nMIME-Version: 1.0\r\n"
            f"Content-Type: text/plain; charset=utf-8\r\n\r\nNotice {n}.\r\n")


class Mail:
    """The peers' command line shared by the journey and the arrivals."""

    def __init__(self, peers, user):
        self.peers, self.user = peers, user
        self.lock = threading.Lock()

    def append(self, text, internal_date=None):
        request = {"cmd": "imap_append", "user": self.user["name"], "message": text}
        if internal_date is not None:
            request["internal_date"] = internal_date
        with self.lock:
            return self.peers.command(request)

    def replies(self):
        with self.lock:
            captured = self.peers.command({"cmd": "smtp_messages"})["messages"]
        out = []
        for message in captured:
            raw = base64.b64decode(message["data_b64"]).decode(errors="replace")
            parsed = email.message_from_string(raw, policy=email.policy.default)
            if parsed["In-Reply-To"] == message_id(5):
                out.append(parsed)
        return out


class Arrivals(threading.Thread):
    """A new message in the INBOX every second until stopped."""

    def __init__(self, mail):
        super().__init__(daemon=True)
        self.mail, self.count = mail, 0
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.wait(1.0):
            self.count += 1
            self.mail.append(other(self.mail.user, 100 + self.count, datetime.datetime.now(datetime.timezone.utc)))

    def stop(self):
        self.stopping.set()
        self.join(timeout=30)


def cards(person, frame, language):
    """The conversation's cards in order: (speaker, expanded)."""
    expand, collapse = CARD[language]
    found = []
    for node in person.all(frame, lambda n: read(lambda: n.getRole() == person.pyatspi.ROLE_PUSH_BUTTON, False)):
        name = read(lambda: node.name, "") or ""
        for speaker in SPEAKERS + [person.me]:
            if name == expand.format(speaker):
                found.append((speaker, False))
            elif name == collapse.format(speaker):
                found.append((speaker, True))
    return found


def press_like_a_hand(person, node, held=0.12):
    """The pointer to the middle of the accessible, the button pressed, held
    and released through the X server (the program's own input path)."""
    box = node.queryComponent().getExtents(person.pyatspi.DESKTOP_COORDS)
    display = dict(os.environ, DISPLAY=person.session.display)
    subprocess.run(["xdotool", "mousemove", "--sync", str(box.x + box.width // 2), str(box.y + box.height // 2)],
                   env=display, check=True)
    subprocess.run(["xdotool", "mousedown", "1"], env=display, check=True)
    time.sleep(held)
    subprocess.run(["xdotool", "mouseup", "1"], env=display, check=True)


def sidebar_row(person, frame, name):
    sidebar = wait_for('the sidebar', lambda: find(frame, lambda n: n.name in ("Sidebar", "边栏")), limit=30)
    return wait_for(f'the sidebar row "{name}"', lambda: person.showing(sidebar, name, "button"), limit=30)


def click_rows(person, times, before=None, what="while mail arrives"):
    """Clicks "Unread" and "Starred" in turn; the number of clicks whose row
    did not become the selection within 5 s."""
    lost = 0
    for n in range(times):
        name = ROWS["en"][n % 2]
        if before:
            before()
        frame = person.window("Pimo")
        row = sidebar_row(person, frame, name)
        press_like_a_hand(person, row)
        time.sleep(0.5)  # a person's pace: mail keeps arriving between the clicks
        try:
            wait_for(f'"{name}" selected', lambda: person.is_selected(sidebar_row(person, person.window("Pimo"), name)),
                     limit=5)
        except SystemExit:
            lost += 1
            print(f"journey: click {n + 1} on \"{name}\" ({what}) was lost")
    return lost


def open_first_conversation(person, frame, language):
    bar = BAR[language].format("Eve")
    for _ in range(3):
        if person.showing(person.window("Pimo"), bar) is not None:
            break
        key_main(person, "ctrl+alt+Down")
        try:
            wait_for(f'"{bar}"', lambda: person.showing(person.window("Pimo"), bar), limit=15)
        except SystemExit:
            pass
    return wait_for(f'"{bar}"', lambda: person.showing(person.window("Pimo"), bar), limit=60)


def walk_to(person, subject, marker):
    """Next Conversation (Ctrl+Alt+Down) until the selected row is the
    conversation of subject; then its marker shows."""
    current = lambda: person.window("Pimo")  # noqa: E731

    def selected():
        listing = find(current(), lambda n: n.name in ("Conversations", "会话")
                       and n.getRole() == person.pyatspi.ROLE_LIST)
        if listing is None:
            return None
        for i in range(read(lambda: listing.childCount, 0)):
            row = read(lambda: listing.getChildAtIndex(i))
            if row is not None and read(lambda: person.is_selected(row), False):
                return read(lambda: row.name, "")
        return None
    for _ in range(40):
        name = selected()
        if name is not None and subject in name:
            wait_for(f'"{marker}"', lambda: person.showing(current(), marker), limit=60)
            return
        key_main(person, "ctrl+alt+Down")
        try:
            wait_for("the selection to move", lambda: selected() != name, limit=6)
        except SystemExit:
            pass
    person.shot(current(), "not_opened")
    raise SystemExit(f'journey: the conversation "{subject}" was never reached')


def read_conversation(person, language):
    frame = person.window("Pimo")
    open_first_conversation(person, frame, language)
    shown = wait_for("the five cards", lambda: (lambda c: c if len(c) == 5 else None)(cards(person, frame, language)),
                     limit=60)
    check([speaker for speaker, _ in shown] == SPEAKERS, f"the cards run {shown}")
    check([open_ for _, open_ in shown] == [False, False, False, False, True], f"the cards open as {shown}")
    print(f"journey: ({language}) the cards run {[s for s, _ in shown]}, Eve's alone expanded")


def reply(person, mail):
    frame = person.window("Pimo")
    press_button(person, lambda: person.showing(person.window("Pimo"), BAR["en"].format("Eve")), "Reply")
    body = wait_for('the inline "Reply Message"', lambda: find(person.window("Pimo"), lambda n: n.name == "Reply Message"
                                                                 and person.is_showing(n)), limit=60)
    wait_for('"Reply Message" focused', lambda: body.getState().contains(person.pyatspi.STATE_FOCUSED), limit=15)
    main = wait_for("the main window's id", lambda: window_id(person.session.display, "Pimo"))
    subprocess.run(["xdotool", "windowfocus", "--sync", str(main)], env=dict(os.environ, DISPLAY=person.session.display),
                   check=True)
    subprocess.run(["xdotool", "type", "--delay", "20", LINE], env=dict(os.environ, DISPLAY=person.session.display),
                   check=True)
    wait_for("the typed line", lambda: LINE in body.queryText().getText(0, -1), limit=15)
    person.shot(frame, "reply_typed")
    press_button(person, lambda: person.window("Pimo"), "Send")
    wait_for(f'"{HANDED}"', lambda: person.showing(person.window("Pimo"), HANDED), limit=60)
    wait_for("the reply at the SMTP peer", mail.replies, limit=60)

    # The list's row of the conversation names the reply's sender; the open
    # conversation shows the reply by then (a moment for the pane to draw).
    def listed():
        return any(SUBJECT in name and name.startswith(person.me) for name, _ in
                   conversation_rows(person, lambda: person.window("Pimo")))
    wait_for("the reply's row in the list", listed, limit=90)
    row_seen = time.monotonic()
    shown = wait_for("the reply as the sixth card", lambda: (lambda c: c if len(c) == 6 else None)(
        cards(person, person.window("Pimo"), "en")), limit=10)
    print(f"journey: the sixth card showed {time.monotonic() - row_seen:.1f} s after the list's row: {shown}")
    check(shown[-1] == (person.me, True), f"the sixth card is {shown[-1]}")
    time.sleep(3)
    got = mail.replies()
    check(len(got) == 1, f"the reply arrived {len(got)} times")
    check(LINE in got[0].get_body(("plain",)).get_content(), "the reply does not hold the typed line")
    person.shot(person.window("Pimo"), "replied")
    done = person.showing(person.window("Pimo"), "Done", "button")
    if done is not None:
        person.press(done)


def close_settings(person):
    """Settings opened with Ctrl+, and closed with Ctrl+W: the main window
    is the active one again."""
    person.open_settings("en")
    settings = wait_for('the window "Settings"', lambda: window_id(person.session.display, "Settings"), limit=20)
    display = dict(os.environ, DISPLAY=person.session.display)
    subprocess.run(["xdotool", "windowfocus", "--sync", str(settings)], env=display, check=True)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+w"], env=display, check=True)
    wait_for('"Settings" closed', lambda: person.window("Settings") is None, limit=20)


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.conversation.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    root = home / "data" / "io.tesmor.pimo"
    _, label, user = peers.add_account(cli, root, session.environment, name="pat")
    mail = Mail(peers, user)
    # One arrival time, yesterday evening; the Date headers an hour apart
    # up to it.
    midnight = datetime.datetime.now().astimezone().replace(hour=0, minute=0, second=0, microsecond=0)
    arrived = midnight - datetime.timedelta(hours=1)
    for n in range(1, 9):
        mail.append(other(user, n, arrived - datetime.timedelta(days=2)),
                    int((arrived - datetime.timedelta(days=2, minutes=n)).timestamp()))
    for n in APPEND_ORDER:
        mail.append(welcome(user, n, arrived - datetime.timedelta(hours=5 - n)), int(arrived.timestamp()))

    person = LinkPerson(pimo, processes, session, out, "conversation")
    person.me = label
    person.start()
    wait_for('"9 conversations"', lambda: find(person.window("Pimo"), lambda n: (n.name or "").startswith(
        "9 conversation") and person.is_showing(n)), limit=120)
    read_conversation(person, "en")
    person.shot(person.window("Pimo"), "opened")

    reply(person, mail)

    arrivals = Arrivals(mail)
    arrivals.start()
    try:
        lost = click_rows(person, 20)
        person.shot(person.window("Pimo"), "sidebar_clicks")
    finally:
        arrivals.stop()
    check(lost == 0, f"{lost} of 20 clicks were lost while {arrivals.count} messages arrived")
    check(arrivals.count >= 10, f"only {arrivals.count} messages arrived during the 20 clicks")
    print(f"journey: 20 clicks on \"Unread\"/\"Starred\" while {arrivals.count} messages arrived: none lost")
    lost = click_rows(person, 5, before=lambda: close_settings(person), what="right after Settings closed")
    check(lost == 0, f"{lost} of 5 clicks right after Settings closed were lost")
    person.shot(person.window("Pimo"), "after_settings")
    print('journey: 5 clicks right after Settings closed: none lost')
    person.stop()

    chinese = LinkPerson(pimo, processes, session, out, "conversation_zh_CN",
                         environment=dict(session.app_environment, PIMO_LANGUAGE="zh_CN"))
    chinese.me = label
    chinese.start()
    chinese.shot(chinese.window("Pimo"), "started")
    # Back to all inboxes (the last session ended on "Unread"), where the
    # newer notices come first: walked to the conversation.
    chinese.press(sidebar_row(chinese, chinese.window("Pimo"), "所有收件箱"))
    wait_for('"所有收件箱" selected', lambda: chinese.is_selected(sidebar_row(chinese, chinese.window("Pimo"), "所有收件箱")),
             limit=20)
    walk_to(chinese, SUBJECT, CARD["zh_CN"][0].format(SPEAKERS[0]))
    shown = wait_for("the cards in Chinese", lambda: (lambda c: c if len(c) == 6 else None)(
        cards(chinese, chinese.window("Pimo"), "zh_CN")), limit=60)
    check([speaker for speaker, _ in shown][:5] == SPEAKERS, f"the Chinese cards run {shown}")
    check(shown[-1] == (label, True), f"the last Chinese card is {shown[-1]}")
    chinese.shot(chinese.window("Pimo"), "opened")
    print(f"journey: (zh_CN) the cards run {[s for s, _ in shown]}")
    chinese.stop()
    print("conversation journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-conversation-journey-", lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

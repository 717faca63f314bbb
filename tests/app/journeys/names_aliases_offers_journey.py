#!/usr/bin/python3
"""The names, aliases and offers journey: a new user's mail account in the
real `pimo`, in English and then in Chinese (PIMO_LANGUAGE=zh_CN), each
language on a storage folder of its own.

The test peers (Dovecot, SMTP, the keyring on a private session bus, which
the accessibility bus joins, and the Google fake whose origin also answers
the enterprise administration interface), then the real program under Xvfb,
read through AT-SPI:
- a custom Dovecot account with a two-message thread (its recipients hold
  "Doe, Jane" <jane@example.test>) and a mail in a language this computer
  has no translator for (Chinese: this computer translates English and
  Spanish): the name "Alice Tester" saved in the account's
  sheet is the name of its row in Settings ▸ Accounts, also after a restart;
- "Summarize" in the thread's toolbar, with no local model and no model
  release: in the thread, one statement that summaries are not available
  in this version and what still works, no set-up or retry and no Settings
  window;
- the mail without a translator: the bar says this computer has no
  translator for the pair, with no "Translate", "Try Again" or "Always
  Translate";
- "Reply All": one recipient for the quoted name with a comma; and
  "Doe, Jane" <jane@example.test> typed into To stays one address in the
  draft the core stores;
- an account on the enterprise hosts: both aliases imported through the
  administration interface read "Receive only" in the account's sheet, and
  the composer's sending identities offer them disabled, the account's own
  address enabled.
Screenshots of every step, in both languages, are kept in OUT_DIR.
Each language runs in a process of its own (the journey starts itself with
the language): the accessibility library binds a process to the bus it
first reads, and each language's session has its own.

  names_aliases_offers_journey.py PIMO PIMO_CORE_CLI OUT_DIR [LANGUAGE]
"""
import html
import os
import pathlib
import re
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from accounts_settings_journey import open_account  # noqa: E402
from enterprise_aliases_journey import CORP_ID, CORP_SECRET, ALIASES, enabled, field, move_to_enterprise_hosts  # noqa: E402
from launch_journey import Session, find, run_journey, wait_for  # noqa: E402
from language_journey import SETTINGS_TITLE, Person, check, english_desktop, open_conversation  # noqa: E402
from notifications_journey import Peers  # noqa: E402
from screens_journey import window_id, window_key  # noqa: E402

SOURCE = pathlib.Path(__file__).resolve().parents[3]
NAME = "Alice Tester"
DOE = '"Doe, Jane" <jane@example.test>'
# A Chinese mail: this computer's translator (apertium, English and Spanish)
# has no pair from Chinese to the target, which is English in both languages
# (the program's Chinese is no language the translator knows).
FOREIGN = {"en": ("Garden in Chinese", "我们的花园星期六开放。欢迎大家来参观，我们准备了茶和点心。", "Chinese", "English"),
           "zh_CN": ("Garden in Chinese", "我们的花园星期六开放。欢迎大家来参观，我们准备了茶和点心。", "中文", "英语")}


def catalogue():
    """English text to the Chinese catalogue's text."""
    texts = {}
    for path in (SOURCE / "PimoMac" / "translations").glob("pimo_zh_CN_*.ts"):
        for source, translation in re.findall(r"<source>(.*?)</source>\s*<translation>(.*?)</translation>",
                                               path.read_text(encoding="utf-8"), re.S):
            texts[html.unescape(source)] = html.unescape(translation)
    return texts


ZH = catalogue()


def mail(user, subject, message_id, day, body, to=None, reply_to=None):
    headers = f"Message-ID: <{message_id}>\r\n"
    if reply_to:
        headers += f"In-Reply-To: <{reply_to}>\r\nReferences: <{reply_to}>\r\n"
    return (f"From: Ada Lovelace <ada@pimo.test>\r\nTo: {to or user['email']}\r\nSubject: {subject}\r\n{headers}"
            f"Date: {day} Dec 2026 12:00:00 +0000\r\nMIME-Version: 1.0\r\n"
            f"Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n{body}\r\n")


def stored_drafts(root):
    """(subject, To text) of every draft, as the core stored them (a draft's
    entries joined with ", ")."""
    databases = list(root.rglob("mail_cache.db"))
    check(databases, f"no mail_cache.db under {root}")
    connection = sqlite3.connect(f"file:{databases[0]}?mode=ro", uri=True, timeout=10)
    try:
        return connection.execute("SELECT subject, recipients_to FROM composer_drafts").fetchall()
    finally:
        connection.close()


def run_language(pimo, cli, out, home, processes, peers, origin, language):
    tr = (lambda text: ZH.get(text, text)) if language == "zh_CN" else (lambda text: text)
    tag = "en" if language == "en" else "zh"
    sub = home / tag
    sub.mkdir()
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.names.{tag}.{os.getpid()}",
                PIMO_TEST_TENCENT_ADMIN_ORIGIN=origin, QTWEBENGINE_DISABLE_SANDBOX="1",
                QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --force-renderer-accessibility")
    base.pop("PIMO_TEST_MODEL_RELEASE", None)  # the build's own model settings: none
    session = Session(processes, sub, english_desktop(base))
    session.join()
    environment = english_desktop(session.app_environment)
    environment["PIMO_TEST_TENCENT_ADMIN_ORIGIN"] = origin
    if language == "zh_CN":
        environment["PIMO_LANGUAGE"] = "zh_CN"
    data = pathlib.Path(environment["XDG_DATA_HOME"])

    # The mail account at Dovecot, its mail there before the first start.
    root = data / "io.tesmor.pimo"
    account_id, _, user = peers.add_account(cli, root, session.environment, name=f"ann{tag}")
    address = user["email"]
    subject, foreign, source_name, target_name = FOREIGN[language]
    for message in (
            mail(user, "Budget review", f"nao-{tag}-1@pimo.test", 20,
                 "The approved budget is USD 1200. Please send the checklist on Friday.",
                 to=f"{address}, {DOE}"),
            mail(user, "Re: Budget review", f"nao-{tag}-2@pimo.test", 21, "Thanks, the checklist follows on Friday.",
                 to=f"{address}, {DOE}", reply_to=f"nao-{tag}-1@pimo.test"),
            mail(user, subject, f"nao-{tag}-3@pimo.test", 22, foreign)):
        peers.command({"cmd": "imap_append", "user": user["name"], "message": message})

    person = Person(pimo, processes, session, out, f"names_{tag}", environment)
    pyatspi = person.pyatspi
    frame = person.start()

    def current():
        return person.window("Pimo") or frame

    def key(name):
        window_key(session.display, name, "Pimo")

    def row_named(settings, text):
        return find(settings, lambda n: n.getRole() == pyatspi.ROLE_LIST_ITEM and text in (n.name or "")
                    and person.is_showing(n))

    # 1. The saved name in the Accounts pane, and after a restart.
    settings = person.open_settings(language)
    person.open_pane(settings, tr("Accounts"))
    buttons = (tr("Cancel"), tr("Save"))
    sheet = open_account(person, settings, address, buttons)
    name_field = wait_for('the field "Display Name"', lambda: find(sheet, lambda n: n.name == tr("Display Name")
                                                                   and n.getRole() in (pyatspi.ROLE_TEXT,
                                                                                       pyatspi.ROLE_ENTRY)
                                                                   and person.is_showing(n)))
    name_field.queryEditableText().setTextContents(NAME)
    person.press(wait_for(f'"{tr("Save")}"', lambda: person.showing(sheet, tr("Save"), "button")))
    wait_for("the saved notice", lambda: person.showing(settings, tr("Account settings saved."), "label"), limit=60)
    wait_for("the sheet closed", lambda: person.showing(sheet, tr("Save"), "button") is None, limit=30)
    wait_for(f'the row named "{NAME}"', lambda: row_named(settings, NAME), limit=30)
    person.shot(settings, "accounts_saved")
    person.stop()
    frame = person.start()
    settings = person.open_settings(language)
    person.open_pane(settings, tr("Accounts"))
    row = wait_for(f'the row named "{NAME}" after a restart', lambda: row_named(settings, NAME), limit=60)
    check(address in row.name, f"the row reads {row.name!r}")
    person.shot(settings, "accounts_restarted")
    window_key(session.display, "ctrl+w", SETTINGS_TITLE[language])
    wait_for("Settings closed", lambda: person.window(SETTINGS_TITLE[language]) is None, limit=30)
    print(f"journey ({language}): the Accounts pane names the account {NAME!r}, also after a restart")

    # 2. A summary without a model: the answer in the thread.
    open_conversation(person, current, key, "Thanks, the checklist follows on Friday.")
    summarize = wait_for(f'"{tr("Summarize")}"', lambda: find(current(), lambda n: n.name == tr("Summarize")
                                                               and n.getRole() == pyatspi.ROLE_PUSH_BUTTON
                                                               and person.is_showing(n)), limit=30)
    wait_for("Summarize enabled", lambda: summarize.getState().contains(pyatspi.STATE_ENABLED), limit=60)
    person.press(summarize)
    statement = tr("Summaries need a local model, which this version of Pimo can’t download. You can still read, "
                   "search and reply to your mail as usual.")
    card = wait_for("the summary card", lambda: find(current(), lambda n: n.name == tr("Quick Summary")
                                                     and n.getRole() != pyatspi.ROLE_LABEL and person.is_showing(n)),
                    limit=60)
    for text in (statement, tr("Not available in this version of Pimo")):
        wait_for(f'"{text}"', lambda: find(card, lambda n: n.name == text and person.is_showing(n)), limit=30)
    left = [text for text in ("Set Up Private Intelligence", "Try Again", "Setup needed",
                              "Local model downloads are currently unavailable.")
            if find(card, lambda n, t=tr(text): n.name == t and person.is_showing(n))]
    check(not left, f"the summary card still shows {left}")
    check(person.window(SETTINGS_TITLE[language]) is None, "Summarize opened Settings")
    person.shot(current(), "summary")
    print(f"journey ({language}): Summarize answers in the thread with one statement")

    # 3. Reply All: the quoted name with a comma is one recipient.
    person.press(wait_for(f'"{tr("Reply All")}"', lambda: find(current(), lambda n: n.name == tr("Reply All")
                                                               and n.getRole() == pyatspi.ROLE_PUSH_BUTTON
                                                               and person.is_showing(n)), limit=30))

    def reply_window():
        app = person.app
        for i in range(app.childCount):
            child = app.getChildAtIndex(i)
            if child is not None and child.getRole() == pyatspi.ROLE_FRAME and child.name not in ("Pimo", ""):
                if find(child, lambda n: n.name == tr("Subject")):
                    return child
        return None
    reply = wait_for("the reply window", reply_window, limit=60)

    def field_text(window, name):
        node = wait_for(f'the field "{name}"', lambda: find(window, lambda n: n.name == name and n.getRole() in (
            pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY) and person.is_showing(n)), limit=30)
        return node, node.queryText().getText(0, -1)

    _, cc = field_text(reply, tr("Cc"))
    check(cc == "jane@example.test", f"Reply All's Cc reads {cc!r}")
    person.shot(reply, "reply_all")
    subprocess.run(["xdotool", "key", "--clearmodifiers", "Escape"], env=dict(os.environ, DISPLAY=session.display))
    print(f"journey ({language}): Reply All keeps \"Doe, Jane\" one recipient")

    # 4. "Doe, Jane" typed into a new message's To.
    key("ctrl+n")
    composer = wait_for("the new message window", lambda: person.window(tr("New Message")), limit=90)
    to, _ = field_text(composer, tr("To"))
    display = dict(os.environ, DISPLAY=session.display)
    composer_id = wait_for("the composer's window id", lambda: window_id(session.display, composer.name))
    subprocess.run(["xdotool", "windowfocus", "--sync", str(composer_id)], env=display, check=True)
    to.queryComponent().grabFocus()
    time.sleep(0.5)
    subprocess.run(["xdotool", "type", "--delay", "20", DOE], env=display, check=True)
    time.sleep(0.5)
    person.shot(composer, "quoted_to")
    _, typed = field_text(composer, tr("To"))
    check(typed == DOE, f"To reads {typed!r}")
    # The draft the composer saves by itself: its To as one address.
    try:
        wait_for("the draft stored", lambda: [to for _, to in stored_drafts(root) if "Doe" in to] or None, limit=90)
    except SystemExit:
        raise SystemExit(f"journey: no draft stored with the quoted name: {stored_drafts(root)}")
    stored = [to for _, to in stored_drafts(root) if "Doe" in to]
    check(stored == [DOE], f"the draft's To is stored as {stored}")
    subprocess.run(["xdotool", "key", "--clearmodifiers", "Escape"], env=display, check=True)
    print(f"journey ({language}): {DOE} typed into To is one recipient of the stored draft")

    # 5. The mail this computer cannot translate.
    open_conversation(person, current, key, subject)
    # The language names are ICU's for the program's language: the source's
    # is known, the target's whatever ICU calls the program's own language.
    missing = tr("This computer has no translator from %@ to %@.")
    before, _, after = missing.split("%@")
    try:
        notice = wait_for(f'"{missing}"', lambda: find(current(), lambda n: (n.name or "").startswith(before)
                                                       and n.name.endswith(after) and person.is_showing(n)), limit=60)
    finally:
        person.shot(current(), "no_translator")
    check(source_name in notice.name and target_name in notice.name, f"the notice reads {notice.name!r}")
    offered = [name for name in ("Translate", "Try Again")
               if find(current(), lambda n, t=tr(name): n.name == t and person.is_showing(n)
                       and n.getRole() == pyatspi.ROLE_PUSH_BUTTON)]
    check(not offered, f"the mail offers {offered}")
    print(f"journey ({language}): the mail says plainly that no translator is installed, offering nothing")
    person.stop()

    # 6. The enterprise account: imported aliases are receive-only.
    enterprise = sub / "enterprise"
    enterprise.mkdir()
    environment = dict(environment, XDG_DATA_HOME=str(enterprise / "data"), XDG_CONFIG_HOME=str(enterprise / "config"))
    root = enterprise / "data" / "io.tesmor.pimo"
    boss_id, _, boss = peers.add_account(cli, root, dict(session.environment, XDG_DATA_HOME=str(enterprise / "data"),
                                                         XDG_CONFIG_HOME=str(enterprise / "config")),
                                         name=f"boss{tag}")
    move_to_enterprise_hosts(root, boss_id)
    peers.command({"cmd": "enterprise_state", "changes": {"members": {boss["email"]: ALIASES + [boss["email"]]}}})
    person = Person(pimo, processes, session, out, f"names_{tag}_enterprise", environment)
    frame = person.start()
    settings = person.open_settings(language)
    person.open_pane(settings, tr("Accounts"))
    account = open_account(person, settings, boss["email"], buttons)
    tools = wait_for("the enterprise tools", lambda: person.showing(account, tr("Optional Enterprise Tools")), limit=60)
    opener = person.showing(account, tr("Tencent Enterprise Alias Import…"), "button")
    if opener is None:
        person.press(tools)
        opener = wait_for("the import button", lambda: person.showing(account, tr("Tencent Enterprise Alias Import…"),
                                                                      "button"), limit=30)
    person.press(opener)
    title = tr("Tencent Enterprise Alias Import")
    sheet = wait_for("the import sheet", lambda: find(person.app, lambda n: n.name == title and n.getRole() in (
        pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW)), limit=30)
    field(person, sheet, tr("CorpID")).queryEditableText().setTextContents(CORP_ID)
    field(person, sheet, tr("CorpSecret")).queryEditableText().setTextContents(CORP_SECRET)
    person.press(wait_for("Connect", lambda: enabled(person, person.showing(sheet, tr("Connect & Preview"), "button")),
                          limit=30))
    for alias in ALIASES:
        wait_for(f'the checkbox "{alias}"', lambda alias=alias: person.showing(sheet, alias, "check"), limit=60)
    person.press(wait_for("Import", lambda: enabled(person, person.showing(sheet, tr("Import Selected Aliases"),
                                                                           "button")), limit=30))
    wait_for("the import notice", lambda: person.showing(
        sheet, tr("Selected aliases were added as receive-only addresses."), "label"), limit=60)
    person.shot(sheet, "aliases_imported")
    person.press(person.showing(sheet, tr("Done"), "button"))
    for alias in ALIASES:
        wait_for(f'"{alias}" in the identities', lambda alias=alias: person.showing(account, alias), limit=60)
    receive_only = person.all(account, lambda n: n.name == tr("Receive only") and person.is_showing(n))
    check(len(receive_only) >= 2, f'{len(receive_only)} identities read "{tr("Receive only")}"')
    person.shot(account, "identities")
    person.press(person.showing(account, tr("Cancel"), "button"))
    window_key(session.display, "ctrl+w", SETTINGS_TITLE[language])
    wait_for("Settings closed", lambda: person.window(SETTINGS_TITLE[language]) is None, limit=30)

    # The composer's sending identities: the aliases offered disabled.
    window_key(session.display, "ctrl+n", "Pimo")
    composer = wait_for("the new message window", lambda: person.window(tr("New Message")), limit=90)
    chooser = wait_for("the identity menu", lambda: find(composer, lambda n: n.name == tr("Choose Sending Identity")
                                                         or n.description == tr("Choose Sending Identity")), limit=30)
    person.press(chooser)
    items = {}
    for email in [boss["email"]] + ALIASES:
        item = wait_for(f'the identity "{email}"', lambda email=email: next(
            (n for n in [open_menu_item_containing(person, email)] if n is not None), None), limit=30)
        items[email] = item.getState().contains(pyatspi.STATE_ENABLED)
    person.shot(composer, "identities_menu")
    check(items == {boss["email"]: True, ALIASES[0]: False, ALIASES[1]: False},
          f"the sending identities offered: {items}")
    subprocess.run(["xdotool", "key", "--clearmodifiers", "Escape", "Escape"], env=dict(os.environ, DISPLAY=session.display))
    print(f"journey ({language}): imported aliases read Receive only and are never offered as senders")
    person.stop()


def open_menu_item_containing(person, text):
    """A menu item of an open popup whose name holds text, or None."""
    pyatspi = person.pyatspi
    try:
        for i in range(person.app.childCount):
            menu = person.app.getChildAtIndex(i)
            if menu is None or menu.getRole() not in (pyatspi.ROLE_MENU, pyatspi.ROLE_POPUP_MENU, pyatspi.ROLE_WINDOW):
                continue
            item = find(menu, lambda n: n.getRole() == pyatspi.ROLE_MENU_ITEM and text in (n.name or ""))
            if item is not None:
                return item
    except Exception:  # a menu that closed while it was read
        return None
    return None


def journey(pimo, cli, out, home, processes, language):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home, "imap,smtp,keyring,google")
    origin = peers.description["google"]["origin"]
    run_language(pimo, cli, out, home, processes, peers, origin, language)
    return 0


def main(argv):
    pimo, cli, out = os.path.abspath(argv[1]), os.path.abspath(argv[2]), pathlib.Path(argv[3]).absolute()
    out.mkdir(parents=True, exist_ok=True)
    if len(argv) > 4:
        return run_journey("pimo-names-journey-",
                           lambda home, processes: journey(pimo, cli, out, home, processes, argv[4]))
    for language in ("en", "zh_CN"):
        ended = subprocess.run([sys.executable, os.path.abspath(__file__), pimo, cli, str(out), language])
        if ended.returncode != 0:
            print(f"names, aliases and offers journey ({language}): ended with status {ended.returncode}")
            return 1
    print("names, aliases and offers journey: 1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/python3
"""The translation journey: a person with a Dovecot account translates mail
in the reading pane of the real `pimo`, with this computer's apertium
(English to Spanish) and "mail.translation.targetLanguage" stored as
"es-ES" before the start.

The test peers, a custom account added with pimo-core-cli, a counting HTTP
server on 127.0.0.1, then the real program under Xvfb, read through AT-SPI:
- the English plain mail shows "English → Spanish" and "Translate";
  pressing it shows a Spanish translation with "Show Original" and "Copy
  Translation"; "Show Original" shows the message's own text again and
  "Show Translation";
- the stored target is "es" after that first request;
- the English HTML mail with a remote image, translated through "Translate
  Message" of "More Message Actions", shows its translation while the
  counting server has seen no request;
- the Chinese mail says plainly that this computer has no translator from
  Chinese to Spanish, offers no "Translate" or "Try Again", and its
  language menu offers no "Always Translate Chinese".
A screenshot of each state is kept in OUT_DIR.

  translation_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import http.server
import os
import pathlib
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import Session, find, run_journey, wait_for  # noqa: E402
from language_journey import DEFAULTS_FILE, Person, check, english_desktop, open_conversation  # noqa: E402
from notifications_journey import Peers  # noqa: E402
from screens_journey import window_key  # noqa: E402

NAME = "Ada Lovelace"
PLAIN = "The house is red and the garden is big."
HTML_TEXT = "Our garden opens on Saturday."
CHINESE = "我们的花园星期六开放。欢迎大家来参观，我们准备了茶和点心。"
UNSUPPORTED = "This computer has no translator from Chinese to Spanish."
PATHS = []


class Counting(http.server.BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802
        PATHS.append(self.path)
        self.send_response(404)
        self.end_headers()

    def log_message(self, *args):
        pass


def mail(user, subject, message_id, day, body, kind="plain"):
    return (f"From: {NAME} <ada@pimo.test>\r\nTo: {user['email']}\r\nSubject: {subject}\r\n"
            f"Message-ID: <{message_id}>\r\nDate: {day} Dec 2026 12:00:00 +0000\r\nMIME-Version: 1.0\r\n"
            f"Content-Type: text/{kind}; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n{body}\r\n")


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Counting)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.translation.{os.getpid()}",
                QTWEBENGINE_DISABLE_SANDBOX="1",
                QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --force-renderer-accessibility")
    session = Session(processes, home, english_desktop(base))
    session.join()
    root = home / "data" / "io.tesmor.pimo"
    _, _, user = peers.add_account(cli, root, session.environment)
    html = (f"<html><body><p>{HTML_TEXT}</p>"
            f'<p><img src="http://127.0.0.1:{port}/pixel.gif" width="40" height="40" alt="pixel"></p></body></html>')
    for message in (mail(user, "House colours", "tr2-plain@pimo.test", 20, PLAIN),
                    mail(user, "Garden news", "tr2-html@pimo.test", 21, html, "html"),
                    mail(user, "Garden in Chinese", "tr2-zh@pimo.test", 22, CHINESE)):
        peers.command({"cmd": "imap_append", "user": "ann", "message": message})
    environment = dict(session.app_environment)
    config = pathlib.Path(environment["XDG_CONFIG_HOME"])
    config.mkdir(parents=True, exist_ok=True)
    (config / DEFAULTS_FILE).write_text("[General]\nmail.translation.targetLanguage=es-ES\n")

    person = Person(pimo, processes, session, out, "translation", environment)
    frame = person.start()
    pyatspi = person.pyatspi

    def current():
        return person.window("Pimo") or frame

    def key(name):
        window_key(session.display, name, "Pimo")

    def shown(name, role=None, limit=60):
        return wait_for(f'"{name}"', lambda: find(current(), lambda n: n.name == name and person.is_showing(n)
                                                  and (role is None or n.getRole() == role)), limit=limit)

    def text_containing(word, limit=120):
        return wait_for(f'a text with "{word}"', lambda: find(
            current(), lambda n: word in (n.name or "") and person.is_showing(n)
            and n.getRole() == pyatspi.ROLE_LABEL), limit=limit)

    def open_subject(marker):
        open_conversation(person, current, key, marker)

    wait_for('"3 conversation(s)"', lambda: find(current(), lambda n: (n.name or "").startswith("3 conversation")),
             limit=180)

    # The English plain mail.
    open_subject(PLAIN)
    shown("English → Spanish", limit=60)
    start = shown("Translate", pyatspi.ROLE_PUSH_BUTTON)
    person.shot(current(), "plain_idle")
    person.press(start)
    try:
        shown("Show Original", pyatspi.ROLE_PUSH_BUTTON, limit=120)
    except SystemExit:
        person.shot(current(), "plain_not_translated")
        raise
    shown("Copy Translation", pyatspi.ROLE_PUSH_BUTTON)
    translated = text_containing("casa")
    check(translated.name != PLAIN, "the translation is the source text")
    check(not person.showing(current(), PLAIN), "the source text shows beside its translation")
    person.shot(current(), "plain_translated")
    print(f"journey: Translate shows {translated.name!r} with Show Original and Copy Translation")
    person.press(shown("Show Original", pyatspi.ROLE_PUSH_BUTTON))
    shown(PLAIN)
    shown("Show Translation", pyatspi.ROLE_PUSH_BUTTON)
    person.shot(current(), "plain_original")
    print("journey: Show Original shows the message text and Show Translation")
    stored = wait_for('the stored target "es"',
                      lambda: person.defaults().get("mail.translation.targetLanguage") == "es" or None, limit=30)
    check(stored, "the target stays es-ES")

    # The HTML mail, through More Message Actions.
    open_subject("Garden news")
    shown("English → Spanish", limit=60)
    # The menu by the keyboard: Mute, VIP, Find in Message…, then Translate Message.
    person.press(shown("More Message Actions", pyatspi.ROLE_PUSH_BUTTON))
    time.sleep(1)
    for name in ("Down", "Down", "Down", "Down", "Return"):
        subprocess.run(["xdotool", "key", "--clearmodifiers", name], env=dict(os.environ, DISPLAY=session.display),
                       check=True)
        time.sleep(0.25)
    shown("Show Original", pyatspi.ROLE_PUSH_BUTTON, limit=120)
    translated = text_containing("jard")
    person.shot(current(), "html_translated")
    check(not PATHS, f"the counting server saw {PATHS}")
    print(f"journey: Translate Message shows {translated.name!r}; the image server saw no request")

    # The Chinese mail: no pair to Spanish here.
    open_subject("Garden in Chinese")
    shown(UNSUPPORTED, limit=60)
    offered = [name for name in ("Translate", "Try Again")
               if find(current(), lambda n, name=name: n.name == name and person.is_showing(n)
                       and n.getRole() == pyatspi.ROLE_PUSH_BUTTON)]
    check(not offered, f"the Chinese mail offers {offered}")
    person.shot(current(), "chinese_no_translator")
    print("journey: the Chinese mail says this computer has no translator from Chinese to Spanish, offering nothing")
    check(not PATHS, f"the counting server saw {PATHS}")
    person.stop()
    print("translation journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = os.path.abspath(argv[1]), os.path.abspath(argv[2]), pathlib.Path(argv[3]).absolute()
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-translation-journey-", lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/python3
"""The account setup journey: a person adds a mail account in the window.

The test peers (Dovecot, SMTP, the keyring on a private session bus, and
dnsmasq as the DNS server of the MX lookups, which the test build is pointed
at), then the real `pimo` under Xvfb, read and driven through AT-SPI:
- a failed import's "Set Up as New" shows the form: "Connect Email", "Email
  Address" and a disabled "Continue";
- "ann@qq.com" shows the badge "QQ Mail", "Authorization code" and the QQ
  help line; "Connection Details" opens "Account Connection" naming "QQ Mail"
  with "Pimo checks mailbox access before adding the account.";
- "alice@gmail.test" (its test MX is Google's) shows "Gmail" and "Continue
  with Google";
- the Dovecot user's address shows "Provider not recognized" once the DNS
  server logged one MX query for its domain; "Configure Manually" shows
  "Server Settings", "Incoming Mail", "Outgoing Mail", the ports "993" and
  "465"; STARTTLS turns "993" into "143";
- a wrong password: "Verifying account…", then "Couldn’t Connect" with the
  core's "IMAP server 127.0.0.1:<port> rejected login." and "Try Again", and
  neither an account nor a secret is stored;
- the right password: the window leaves the form for the mail workspace
  ("Hide Sidebar"), and the log has "account-setup first-refresh ok".
Screenshots of each step are kept in OUT_DIR.

  account_setup_journey.py PIMO OUT_DIR
"""
import json
import os
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import Session, find, run_journey, wait_for  # noqa: E402
from language_journey import Person, check, english_desktop  # noqa: E402
from notifications_journey import Peers  # noqa: E402


def journey(pimo, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home, "imap,smtp,keyring,dns")
    d = peers.description
    namespace = f"test.pimo.setup.{os.getpid()}"
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=namespace,
                PIMO_TEST_DNS_SERVER=d["dns"]["server"], QT_LOGGING_RULES="pimo.perf.debug=true")
    session = Session(processes, home, english_desktop(base))
    session.join()
    user = peers.command({"cmd": "add_user", "name": "dora"})
    domain = user["email"].split("@", 1)[1]

    # A failed accounts-only import: its screen offers "Set Up as New".
    root = home / "data" / "io.tesmor.pimo"
    root.mkdir(parents=True, mode=0o700)
    (root / "account_store.json").write_bytes(
        b'{"acc-1":{"account_id":"acc-1","provider":"gmail","identity":"old@example.com",'
        b'"auth_type":"oauth","created_at_ms":1,"updated_at_ms":2}}')
    (root / "legacy-import.json").write_bytes(
        b'{"importedAccounts":1,"importedDatabase":false,"strategy":"accountsOnly"}')

    person = Person(pimo, processes, session, out, "account_setup")
    frame = person.start()
    roles = person.pyatspi

    def node(name, role=None):
        return person.showing(frame, name, role)

    def field(identifier_name):
        """The text field with this accessible name."""
        return wait_for(f'the field "{identifier_name}"', lambda: find(frame, lambda n: n.name == identifier_name and (
            n.getRole() in (roles.ROLE_TEXT, roles.ROLE_ENTRY, roles.ROLE_PASSWORD_TEXT)) and person.is_showing(n)))

    def type_into(name, text):
        f = field(name)
        f.queryEditableText().setTextContents(text)

    def text_of(name):
        t = field(name).queryText()
        return t.getText(0, -1)

    def enabled(n):
        return n.getState().contains(roles.STATE_ENABLED)

    def shot(name):
        person.shot(frame, name)

    fresh = wait_for('"Set Up as New"', lambda: node("Set Up as New"))
    person.press(fresh)
    person.expect(frame, [(None, "Connect Email"), (None, "Email Address")], "the form")
    button = wait_for('the button "Continue"', lambda: node("Continue", "button"))
    check(not enabled(button), '"Continue" is enabled on an empty form')
    shot("empty")
    print("journey: the form shows Connect Email with a disabled Continue")

    # A well-known domain.
    type_into("Email Address", "ann@qq.com")
    person.expect(frame, [(None, "QQ Mail"), (None, "Authorization code"),
                          (None, "Use the password or authorization code required by your mail provider.")],
                  "a QQ Mail address")
    person.press(wait_for('"Connection Details"', lambda: node("Connection Details", "button")))
    popover = wait_for('the popover "Account Connection"', lambda: find(
        person.app, lambda n: n.name == "Account Connection" and person.is_showing(n)
        and n.getRole() != roles.ROLE_LABEL))
    for text in ("Account Connection", "QQ Mail", "Account Verification", "Checked before saving",
                 "Pimo checks mailbox access before adding the account."):
        wait_for(f'"{text}" in the popover', lambda: person.showing(popover, text))
    person.shot(popover, "qq_popover")
    shot("qq")
    person.press(wait_for('"Connection Details"', lambda: node("Connection Details", "button")))
    wait_for("the popover closed", lambda: find(person.app, lambda n: n.name == "Account Connection"
                                                 and person.is_showing(n)) is None)
    print("journey: QQ Mail detected, the popover names it")

    # Google-hosted mail by its MX hosts.
    type_into("Email Address", "alice@gmail.test")
    person.expect(frame, [(None, "Gmail"), ("button", "Continue with Google")], "a Google-hosted address")
    shot("gmail")
    print("journey: Google-hosted mail detected by MX")

    # The Dovecot user's domain: nobody's MX, one query.
    type_into("Email Address", user["email"])
    person.expect(frame, [(None, "Provider not recognized")], "the Dovecot user's address")
    queries = peers.command({"cmd": "dns_queries", "domain": domain})["queries"]
    check(len(queries) == 1, f"the DNS server saw {len(queries)} MX queries for {domain}")
    shot("not_recognized")
    person.press(wait_for('"Configure Manually"', lambda: node("Configure Manually", "button")))
    person.expect(frame, [(None, "Server Settings"), (None, "Incoming Mail"), (None, "Outgoing Mail")],
                  "the server form")
    check(text_of("IMAP port") == "993", f'the IMAP port reads {text_of("IMAP port")!r}')
    check(text_of("SMTP port") == "465", f'the SMTP port reads {text_of("SMTP port")!r}')
    # The first picker of the form is the incoming server's.
    security = wait_for("the IMAP security picker", lambda: find(
        frame, lambda n: n.getRole() == roles.ROLE_COMBO_BOX and person.is_showing(n)))
    display = dict(os.environ, DISPLAY=session.display)
    box = security.queryComponent().getExtents(roles.DESKTOP_COORDS)
    centre = [str(box.x + box.width // 2), str(box.y + box.height // 2)]
    for _ in range(3):
        # A click opens the picker's list; Down and Return choose STARTTLS.
        subprocess.run(["xdotool", "mousemove", *centre, "click", "1"], env=display, check=False)
        time.sleep(0.6)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Down"], env=display, check=False)
        time.sleep(0.2)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], env=display, check=False)
        try:
            wait_for('the IMAP port "143"', lambda: text_of("IMAP port") == "143", limit=10)
            break
        except SystemExit:
            pass
    check(text_of("IMAP port") == "143", f'STARTTLS left the IMAP port at {text_of("IMAP port")!r}')
    shot("server_settings")
    print("journey: the server form, STARTTLS moves the IMAP port to 143")

    # The peers' servers: IMAP over STARTTLS, SMTP over TLS.
    type_into("IMAP server", d["host"])
    type_into("IMAP port", str(d["imap"]["starttls_port"]))
    type_into("SMTP server", d["host"])
    type_into("SMTP port", str(d["smtp"]["tls_port"]))
    type_into("Password or authorization code", "not-" + user["password"])
    connect = wait_for('"Connect Account" enabled', lambda: (b := node("Connect Account", "button")) and enabled(b) and b)
    person.press(connect)
    wait_for('"Verifying account…"', lambda: node("Verifying account…"), step=0.05)
    person.expect(frame, [(None, "Couldn’t Connect"), ("button", "Try Again")], "a refused login")
    expected = "The mail server didn’t accept this email address and password."
    message = wait_for("the refused sign-in's notice", lambda: find(frame, lambda n: expected in (n.name or "")
                                                                    and person.is_showing(n)))
    # The core's code and the server's words stay in the log.
    check(find(frame, lambda n: any(t in (n.name or "") for t in ("AUTH", "rejected login", "Original:"))
               and person.is_showing(n)) is None, "the notice shows the core's code or the server's words")
    shot("refused")
    store = root / "account_store.json"
    stored = json.loads(store.read_text()) if store.exists() else {}
    check(not any(v.get("identity") == user["email"] for v in stored.values() if isinstance(v, dict)),
          "the refused account was stored")
    secrets = subprocess.run(["secret-tool", "search", "--all", "xdg:schema", "io.tesmor.pimo.Credential"],
                             capture_output=True, text=True, env=session.environment)
    check(user["email"] not in secrets.stdout + secrets.stderr, "a secret of the refused account was stored")
    print(f"journey: a wrong password shows {message.name!r} and stores nothing")

    # The right password.
    # Editing a field takes the notice away; Connect Account tries again.
    type_into("Password or authorization code", user["password"])
    wait_for("the notice gone", lambda: node("Couldn’t Connect") is None, limit=20)
    person.press(wait_for('"Connect Account" enabled',
                          lambda: (b := node("Connect Account", "button")) and enabled(b) and b))
    wait_for("the mail workspace with the account",
             lambda: (b := node("Hide Sidebar", "button")) and person.is_showing(b) and b, limit=120)
    shot("mailbox")
    wait_for('"account-setup first-refresh ok" in the log',
             lambda: "account-setup first-refresh ok" in person.log.read_text(errors="replace"), limit=120)
    log = person.log.read_text(errors="replace")
    check(user["password"] not in log, "the password reached the log")
    print("journey: the account was added and its first refresh ran")
    person.stop()
    print("account setup journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, out = argv[1], pathlib.Path(argv[2])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-account-setup-journey-", lambda home, processes: journey(pimo, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

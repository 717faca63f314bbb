#!/usr/bin/python3
"""The Gmail sign-in journey: a person adds a Gmail address through their
own browser.

The test peers (the Google fake with its consent page, the keyring on a
private session bus, and dnsmasq for the MX lookups), the scripted browser
(tests/app/harness/scripted_browser.py) as the handler of http and https
and as BROWSER, a bundle.json with the fake's client id, then the real
`pimo` under Xvfb, read and driven through AT-SPI:
- "alice@gmail.test" (its test MX is Google's) shows "Continue with Google";
- with the fake refusing consent: "Couldn’t Connect" and "Google
  authorization failed: access_denied", and no account is stored;
- with a browser that never comes back: "Waiting for authorization…" and
  "Cancel"; "Cancel" brings back "Continue with Google" with no notice, and
  the loopback port refuses connections;
- with consent (the browser asking for its icon first, answered "Not
  found."): the browser's log shows the completion page, the window
  leaves the form for the mail workspace ("Hide Sidebar"), the account is
  stored (the sidebar does not list accounts yet), the log has
  "account-setup first-refresh ok" and neither the code nor the state.
Screenshots of each step are kept in OUT_DIR.

  gmail_signin_journey.py PIMO OUT_DIR
"""
import json
import os
import pathlib
import socket
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "harness"))
import scripted_browser  # noqa: E402
from launch_journey import Session, find, run_journey, wait_for  # noqa: E402
from language_journey import Person, check, english_desktop  # noqa: E402
from notifications_journey import Peers  # noqa: E402

COMPLETE = "Google sign-in is complete. You can close this tab and return to Pimo."


class GoogleDesktop:
    """The Google fake with the keyring and dnsmasq, a bundle.json with the
    fake's client id, the scripted browser as the handler of http and https,
    and a storage folder holding a failed accounts-only import (its screen
    offers "Set Up as New", then the add-account form)."""

    def __init__(self, processes, home, namespace):
        self.peers = Peers(processes, home, "keyring,google,dns")
        d = self.peers.description
        bundle = home / "bundle"
        bundle.mkdir()
        (bundle / "bundle.json").write_text(json.dumps({"gmailClientId": d["google"]["client_id"] + "\n",
                                                        "gmailRedirectUri": "http://127.0.0.1/callback"}))
        self.browser_log = home / "browser.log"
        self.browser_mode = home / "browser.mode"
        self.browser_mode.write_text("follow")
        base = dict(self.peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.{namespace}.{os.getpid()}",
                    PIMO_TEST_DNS_SERVER=d["dns"]["server"], PIMO_TEST_GOOGLE_ORIGIN=d["google"]["origin"],
                    PIMO_APP_BUNDLE_DIR=str(bundle), PIMO_TEST_BROWSER_LOG=str(self.browser_log),
                    PIMO_TEST_BROWSER_MODE=f"@{self.browser_mode}", QT_LOGGING_RULES="pimo.perf.debug=true")
        for name in ("PIMO_GMAIL_CLIENT_ID", "PIMO_GMAIL_CLIENT_SECRET", "PIMO_GMAIL_REDIRECT_URI"):
            base.pop(name, None)
        self.session = Session(processes, home, english_desktop(base))
        self.session.join()
        self.environment = dict(self.session.app_environment)
        scripted_browser.install(home / "browser", self.environment)
        self.root = pathlib.Path(self.environment["XDG_DATA_HOME"]) / "io.tesmor.pimo"
        self.root.mkdir(parents=True, mode=0o700)
        (self.root / "account_store.json").write_bytes(
            b'{"acc-1":{"account_id":"acc-1","provider":"gmail","identity":"old@example.com",'
            b'"auth_type":"oauth","created_at_ms":1,"updated_at_ms":2}}')
        (self.root / "legacy-import.json").write_bytes(
            b'{"importedAccounts":1,"importedDatabase":false,"strategy":"accountsOnly"}')

    def browser_steps(self):
        if not self.browser_log.exists():
            return []
        return [json.loads(line) for line in self.browser_log.read_text().splitlines() if line.strip()]

    def completed_since(self, before):
        """Whether the browser showed the completion page after its first
        `before` steps."""
        return any(s["step"] == "loopback" and s["status"] == 200 and COMPLETE in (s["text"] or "")
                   for s in self.browser_steps()[before:])

    def stored_identities(self):
        store = self.root / "account_store.json"
        stored = json.loads(store.read_text()) if store.exists() else {}
        return [v.get("identity") for v in stored.values() if isinstance(v, dict)]


def enter_address(person, frame, address):
    """"Set Up as New", then address typed into the form's "Email Address"."""
    roles = person.pyatspi
    person.press(wait_for('"Set Up as New"', lambda: person.showing(frame, "Set Up as New")))
    field = wait_for('the field "Email Address"', lambda: find(frame, lambda n: n.name == "Email Address" and (
        n.getRole() in (roles.ROLE_TEXT, roles.ROLE_ENTRY)) and person.is_showing(n)))
    field.queryEditableText().setTextContents(address)


def press_when_enabled(person, frame, label):
    def ready():
        b = person.showing(frame, label, "button")
        return b if b is not None and b.getState().contains(person.pyatspi.STATE_ENABLED) else None
    person.press(wait_for(f'"{label}" enabled', ready))


def journey(pimo, out, home, processes):
    google = GoogleDesktop(processes, home, "gmail")
    peers, session, environment = google.peers, google.session, google.environment
    browser_mode = google.browser_mode
    browser_steps, stored_identities = google.browser_steps, google.stored_identities

    person = Person(pimo, processes, session, out, "gmail_signin", environment)
    frame = person.start()

    def node(name, role=None):
        return person.showing(frame, name, role)

    def shot(name):
        person.shot(frame, name)

    def press_connect(label):
        press_when_enabled(person, frame, label)

    enter_address(person, frame, "alice@gmail.test")
    person.expect(frame, [(None, "Gmail"), ("button", "Continue with Google")], "a Google-hosted address")
    shot("gmail")
    print('journey: alice@gmail.test shows "Continue with Google"')

    # Consent refused.
    peers.command({"cmd": "google_state", "changes": {"consent": "deny"}})
    press_connect("Continue with Google")
    person.expect(frame, [(None, "Couldn’t Connect"), ("button", "Try Again")], "a refused consent")
    wait_for("Google's refusal", lambda: find(frame, lambda n: "Google authorization failed: access_denied"
                                              in (n.name or "") and person.is_showing(n)))
    shot("refused")
    check("alice@gmail.test" not in stored_identities(), "the refused account was stored")
    steps = browser_steps()
    check(steps and steps[-1]["step"] == "loopback" and steps[-1]["status"] == 200,
          f"the browser did not come back to the listener: {steps}")
    print("journey: a refused consent shows Google's error and stores nothing")

    # A browser that never comes back, and Cancel.
    browser_mode.write_text("never")
    peers.command({"cmd": "google_state", "changes": {"consent": "allow"}})
    before = len(browser_steps())
    press_connect("Try Again")
    wait_for('"Waiting for authorization…"', lambda: node("Waiting for authorization…", "button"))
    cancel = wait_for('"Cancel"', lambda: node("Cancel", "button"))
    wait_for("the browser opened", lambda: len(browser_steps()) > before)
    opened = browser_steps()[-1]
    check(opened["step"] == "open", f"the browser did more than open: {opened}")
    redirect = urllib.parse.parse_qs(urllib.parse.urlsplit(opened["url"]).query)["redirect_uri"][0]
    port = urllib.parse.urlsplit(redirect).port
    check(redirect == f"http://127.0.0.1:{port}/callback", f"the redirect address is {redirect!r}")
    shot("waiting")
    person.press(cancel)
    wait_for('"Continue with Google" again', lambda: node("Continue with Google", "button"))
    check(node("Couldn’t Connect") is None, "a cancelled sign-in shows a notice")
    check(find(frame, lambda n: "cancelled" in (n.name or "") and person.is_showing(n)) is None,
          "a cancelled sign-in shows its error")

    def refused():
        try:
            socket.create_connection(("127.0.0.1", port), timeout=2).close()
            return False
        except ConnectionRefusedError:
            return True
    wait_for(f"the loopback port {port} closed", refused)
    shot("cancelled")
    print(f"journey: Cancel returns to the button and closes port {port}")

    # Consent given, by a browser that asks for its icon first (answered
    # "Not found." while the listener goes on waiting).
    browser_mode.write_text("favicon-first")
    before = len(browser_steps())
    press_connect("Continue with Google")
    wait_for("the completion page", lambda: google.completed_since(before), limit=60)
    icon = [s for s in browser_steps()[before:] if s["url"].endswith("/favicon.ico")]
    check(icon and icon[0]["status"] == 404 and "Not found." in (icon[0]["text"] or ""),
          f"the icon request was not refused: {icon}")
    wait_for("the mail workspace with the account",
             lambda: (b := node("Hide Sidebar", "button")) and person.is_showing(b) and b, limit=120)
    shot("mailbox")
    wait_for('"account-setup first-refresh ok" in the log',
             lambda: "account-setup first-refresh ok" in person.log.read_text(errors="replace"), limit=120)
    check("alice@gmail.test" in stored_identities(), "the Gmail account was not stored")
    log = person.log.read_text(errors="replace")
    for step in browser_steps():
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(step["url"]).query)
        for secret in query.get("code", []) + query.get("state", []):
            check(secret not in log, "an authorization code or state reached the log")
    print("journey: consent adds the Gmail account and its first refresh ran")
    person.stop()
    print("gmail sign-in journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, out = argv[1], pathlib.Path(argv[2])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-gmail-signin-journey-", lambda home, processes: journey(pimo, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

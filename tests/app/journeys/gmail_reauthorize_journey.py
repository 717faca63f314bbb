#!/usr/bin/python3
"""The Gmail sign-in-again journey: a person whose Gmail access was taken
away signs in again from the mail window.

The Google fake, the keyring, dnsmasq and the scripted browser (as in the
Gmail sign-in journey), then the real `pimo` under Xvfb, read and driven
through AT-SPI:
- alice@gmail.test added through "Continue with Google" and the fake's
  consent: the mail workspace, its first refresh done;
- the fake revokes the grant (every access and refresh token it gave is
  refused) and a message arrives; "Get New Mail": the token refresh is
  refused, the list's banner says "Alice Example: Sign in again to resume
  mail syncing." (with "Try Again", the banner of a failed fetch), and the
  account's row in the "Mail Status" popover offers "Sign In Again…", the
  popover in front of the main window;
- the popover's "Sign In Again…", pressed through AT-SPI, opens the browser
  at the consent page, which gives a new code: the completion page, a new
  token from the code, the banner gone, the message that arrived listed;
  the log holds neither the code nor the state;
- "Hide Sidebar": the list's title, beside "Show Sidebar", still named
  "All Inboxes".
Screenshots of each step are kept in OUT_DIR.

  gmail_reauthorize_journey.py PIMO OUT_DIR
"""
import os
import pathlib
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gmail_signin_journey import GoogleDesktop, enter_address, press_when_enabled  # noqa: E402
from invoice_workspace_journey import PopupWatch  # noqa: E402
from language_journey import Person, check  # noqa: E402
from launch_journey import find, run_journey, screenshot, wait_for  # noqa: E402
from screens_journey import topmost_window  # noqa: E402

ADDRESS = "alice@gmail.test"
SUBJECT = "Welcome back to the garden club"
NOTICE = "Alice Example: Sign in again to resume mail syncing."


def journey(pimo, out, home, processes):
    google = GoogleDesktop(processes, home, "gmail-reauthorize")
    peers = google.peers
    person = Person(pimo, processes, google.session, out, "gmail_reauthorize", google.environment)
    frame = person.start()
    roles = person.pyatspi

    def current():
        return person.window("Pimo") or frame

    def node(name, role=None):
        return person.showing(current(), name, role)

    def shot(name):
        person.shot(current(), name)

    def token_grants(since):
        """The grant types asked of the token endpoint after its first since
        requests."""
        requests = peers.command({"cmd": "google_requests", "since": since})["requests"]
        return [dict(urllib.parse.parse_qsl(r["body"])).get("grant_type")
                for r in requests if r["method"] == "POST" and r["path"] == "/token"]

    def listed(subject):
        return find(current(), lambda n: subject in (n.name or "") and person.is_showing(n))

    # The account, through the browser sign-in.
    enter_address(person, frame, ADDRESS)
    press_when_enabled(person, frame, "Continue with Google")
    wait_for("the completion page", lambda: google.completed_since(0), limit=60)
    wait_for("the mail workspace", lambda: node("Hide Sidebar", "button"), limit=120)
    wait_for('"account-setup first-refresh ok" in the log',
             lambda: "account-setup first-refresh ok" in person.log.read_text(errors="replace"), limit=120)
    check(ADDRESS in google.stored_identities(), "the Gmail account was not stored")
    shot("mailbox")
    print("journey: the Gmail account is added through the browser sign-in")

    # The grant revoked; a message arrives; Get New Mail.
    revoked_at = peers.command({"cmd": "google_requests", "since": 0})["total"]
    peers.command({"cmd": "google_revoke"})
    peers.command({"cmd": "gmail_add_messages", "messages": [{
        "id": "back-1", "snippet": "The club meets on Saturday.",
        "headers": {"From": "Club <club@example.test>", "To": ADDRESS, "Subject": SUBJECT,
                    "Message-ID": "<back-1@example.test>"}}]})
    get_new = wait_for('the menu item "Get New Mail"', lambda: find(person.app, lambda n: n.name == "Get New Mail"
                                                                    and n.getRole() == roles.ROLE_MENU_ITEM))
    wait_for('"Get New Mail" enabled', lambda: get_new.getState().contains(roles.STATE_ENABLED), limit=60)
    get_new.queryAction().doAction(0)
    try:
        wait_for(f'"{NOTICE}"', lambda: node(NOTICE, "label"), limit=120)
    except SystemExit:
        shot("no_notice")
        shown = [(n.name, n.getRoleName()) for n in person.all(current(), lambda n: n.name and person.is_showing(n)
                                                                and n.getRole() in (roles.ROLE_PUSH_BUTTON,
                                                                                    roles.ROLE_LABEL))]
        raise SystemExit(f'journey: no "{NOTICE}"; the window shows {shown}')
    grants = token_grants(revoked_at)
    check("refresh_token" in grants, f"no token refresh was asked after the revocation: {grants}")
    check(listed(SUBJECT) is None, "the message was listed without a grant")
    shot("revoked")
    print(f'journey: a revoked grant shows "{NOTICE}" in the list\'s banner')

    # The popover's Sign In Again…, through the browser once more.
    watch = PopupWatch(person)
    try:
        person.press(wait_for('"Mail Status"', lambda: node("Mail Status", "button"), limit=30))
        again = wait_for('the popover\'s "Sign In Again…"', lambda: watch.showing("Sign In Again…", "button"),
                         limit=30)
        check(again.getState().contains(roles.STATE_ENABLED), 'the popover\'s "Sign In Again…" is disabled')
        # The popover is a window of its own, in front of the main window
        # (it went behind it when the program became active through it):
        # the whole screen, once drawn.
        popover = again
        while popover.parent is not None and popover.parent.getRole() != roles.ROLE_APPLICATION:
            popover = popover.parent
        box = popover.queryComponent().getExtents(roles.DESKTOP_COORDS)
        time.sleep(1.0)
        screenshot(google.session.display, out / "gmail_reauthorize_mail_status.png")
        top = topmost_window(google.session.display)
        check(top == (box.x, box.y, box.width, box.height),
              f'the "Mail Status" popover at {(box.x, box.y, box.width, box.height)} is not in front: {top} is')
        before_browser = len(google.browser_steps())
        before_google = peers.command({"cmd": "google_requests", "since": 0})["total"]
        person.press(again)
        wait_for("the completion page again", lambda: google.completed_since(before_browser), limit=60)
    finally:
        watch.stop()
    wait_for("a token from the new code",
             lambda: "authorization_code" in token_grants(before_google), limit=60)
    wait_for(f'"{SUBJECT}" listed', lambda: listed(SUBJECT), limit=120)
    wait_for("the banner gone", lambda: node(NOTICE, "label") is None, limit=60)
    shot("signed_in_again")
    log = person.log.read_text(errors="replace")
    for step in google.browser_steps():
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(step["url"]).query)
        for secret in query.get("code", []) + query.get("state", []):
            check(secret not in log, "an authorization code or state reached the log")
    print(f'journey: "Sign In Again…" in "Mail Status" signs in through the browser and "{SUBJECT}" arrives')

    # The sidebar hidden: the list's header keeps the window buttons' place
    # and adds "Show Sidebar"; its title keeps its whole name.
    person.press(node("Hide Sidebar", "button"))
    wait_for('"Show Sidebar"', lambda: node("Show Sidebar", "button"), limit=30)
    wait_for('the list title "All Inboxes"', lambda: node("All Inboxes", "label"), limit=30)
    shot("sidebar_hidden")
    print('journey: with the sidebar hidden the list\'s title is still named "All Inboxes"')
    person.stop()
    print("gmail reauthorize journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, out = argv[1], pathlib.Path(argv[2])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-gmail-reauthorize-journey-",
                       lambda home, processes: journey(pimo, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/python3
"""The figure a person feels when adding an account: from the press of
"Connect Account" ("account-setup submit") to the first synced folder
("account-setup first-refresh ok"), both from `pimo`'s own "pimo.perf" log,
beside the floor measured in the same run against the same Dovecot and SMTP
peer: "account.add" then "mail.refresh" (bootstrap, inbox only) through
`pimo-inspect session` on a fresh storage root. Python's imaplib and
smtplib doing the same logins and the Inbox fetch are printed beside, for
reference. Medians of ROUNDS rounds (default 5); goal: pimo at most 1.3
times the floor.

  account_add_journey.py PIMO PIMO_INSPECT [ROUNDS]

Each round of `pimo` is a cold start under a private Xvfb, D-Bus session
and accessibility bus on a fresh storage folder, driven through AT-SPI as
the account setup journey does (tests/app/journeys/account_setup_journey.py).
"""
import imaplib
import os
import pathlib
import re
import shutil
import smtplib
import ssl
import statistics
import sys
import tempfile
import time

TOP = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TOP / "tests" / "app" / "journeys"))
sys.path.insert(0, str(TOP / "tests" / "app"))
from client_session_check import Session as InspectSession  # noqa: E402
from launch_journey import Processes, Session, find, wait_for  # noqa: E402
from language_journey import Person, english_desktop  # noqa: E402
from notifications_journey import Peers  # noqa: E402

SUBMIT = re.compile(r"account-setup submit t_ms=(\d+)")
REFRESHED = re.compile(r"account-setup first-refresh ok t_ms=(\d+)")


def pimo_round(pimo, peers, user, home, processes, out):
    d = peers.description
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"bench.pimo.setup.{os.getpid()}.{user['name']}",
                PIMO_TEST_DNS_SERVER=d["dns"]["server"], QT_LOGGING_RULES="pimo.perf.debug=true")
    session = Session(processes, home, english_desktop(base))
    session.join()
    person = Person(pimo, processes, session, out, f"bench_{user['name']}")
    frame = person.start()
    roles = person.pyatspi

    def field(name):
        return wait_for(f'"{name}"', lambda: find(frame, lambda n: n.name == name and n.getRole() in (
            roles.ROLE_TEXT, roles.ROLE_ENTRY, roles.ROLE_PASSWORD_TEXT) and person.is_showing(n)))

    person.press(wait_for('"Connect Email"', lambda: person.showing(frame, "Connect Email", "button")))
    field("Email Address").queryEditableText().setTextContents(user["email"])
    person.press(wait_for('"Configure Manually"', lambda: person.showing(frame, "Configure Manually", "button")))
    for name, value in (("IMAP server", d["host"]), ("IMAP port", str(d["imap"]["tls_port"])),
                        ("SMTP server", d["host"]), ("SMTP port", str(d["smtp"]["tls_port"])),
                        ("Password or authorization code", user["password"])):
        field(name).queryEditableText().setTextContents(value)
    button = wait_for('"Connect Account"', lambda: (b := person.showing(frame, "Connect Account", "button"))
                      and b.getState().contains(roles.STATE_ENABLED) and b)
    person.press(button)
    wait_for("the first refresh", lambda: REFRESHED.search(person.log.read_text(errors="replace")), limit=120)
    log = person.log.read_text(errors="replace")
    person.stop()
    return int(REFRESHED.search(log).group(1)) - int(SUBMIT.search(log).group(1))


def floor_round(inspect, peers, user, home):
    d = peers.description
    env = dict(peers.environment(), XDG_DATA_HOME=str(home / "data"),
               PIMO_KEYCHAIN_NAMESPACE=f"bench.pimo.floor.{os.getpid()}.{user['name']}")
    session = InspectSession(inspect, home / "data" / "io.tesmor.pimo", env)
    session.ask({"op": "bootstrap"}, timeout=120)
    account = {"provider": "custom", "identity": user["email"], "password": user["password"],
               "imapHost": d["host"], "imapPort": d["imap"]["tls_port"], "imapSecurity": "ssl",
               "smtpHost": d["host"], "smtpPort": d["smtp"]["tls_port"], "smtpSecurity": "ssl"}
    started = time.monotonic()
    added = session.ask({"op": "call", "id": 1, "method": "account.add", "params": account}, timeout=120)
    if not added or "data" not in added:
        raise SystemExit(f"bench: account.add failed: {added}")
    refreshed = session.ask({"op": "call", "id": 2, "method": "mail.refresh",
                             "params": {"accountId": added["data"]["accountId"], "bootstrap": True,
                                        "inboxOnly": True}}, timeout=120)
    elapsed = (time.monotonic() - started) * 1000
    if not refreshed or "data" not in refreshed:
        raise SystemExit(f"bench: mail.refresh failed: {refreshed}")
    session.close()
    return elapsed


def python_round(peers, user):
    d = peers.description
    context = ssl.create_default_context(cafile=d["ca_bundle"])
    started = time.monotonic()
    imap = imaplib.IMAP4_SSL(d["host"], d["imap"]["tls_port"], ssl_context=context, timeout=30)
    imap.login(user["email"], user["password"])
    smtp = smtplib.SMTP_SSL(d["host"], d["smtp"]["tls_port"], context=context, timeout=30)
    smtp.login(user["email"], user["password"])
    smtp.quit()
    imap.select("INBOX")
    imap.uid("FETCH", "1:*", "(UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])")
    imap.logout()
    return (time.monotonic() - started) * 1000


def main(argv):
    pimo, inspect = argv[1], argv[2]
    rounds = int(argv[3]) if len(argv) > 3 else 5
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="pimo-account-add-bench-"))
    scratch.chmod(0o755)
    processes = Processes()
    try:
        peers = Peers(processes, scratch, "imap,smtp,keyring,dns")
        ours, floor, python = [], [], []
        for n in range(rounds):
            for kind, figures in (("pimo", ours), ("floor", floor), ("python", python)):
                user = peers.command({"cmd": "add_user", "name": f"{kind}{n}"})
                home = scratch / f"{kind}{n}"
                home.mkdir()
                if kind == "pimo":
                    figures.append(pimo_round(pimo, peers, user, home, processes, scratch))
                elif kind == "floor":
                    figures.append(floor_round(inspect, peers, user, home))
                else:
                    figures.append(python_round(peers, user))
        mine, least, reference = statistics.median(ours), statistics.median(floor), statistics.median(python)
        print(f"account added (submit to first synced folder): pimo median {mine:.0f} ms, "
              f"floor (pimo-inspect account.add + mail.refresh) median {least:.0f} ms, ratio {mine / least:.2f} "
              f"(goal <= 1.30); imaplib/smtplib logins and Inbox fetch median {reference:.0f} ms; {rounds} rounds")
        return 0
    finally:
        processes.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

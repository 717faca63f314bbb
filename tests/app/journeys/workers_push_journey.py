#!/usr/bin/python3
"""The pushed-mail journey: new mail reaches a person at once while every
background worker of the real `pimo` runs.

The test peers (Dovecot, SMTP, the keyring on a private session bus), a
custom account added with pimo-core-cli with one message in its INBOX, the
stand-in notification server on the same session bus, then the real
program under Xvfb, read through AT-SPI. Once the first sync shows the
first message, another client (the peers) saves a draft in the Drafts
mailbox and then, 8 s after the start, appends new mail to INBOX; two more
follow a few seconds apart. For each:
- "New Mail" is posted within 3 s of the APPEND, by the time the
  notification server received it (the receive, the draft passes and the
  scheduled-send worker all share the account's one connection; none may
  leave the mail to the minute's poll);
- its conversation row shows in "Conversations" within 3 s too, read from
  the list itself (the window is walked again only when the list went
  away).
The program's operational log (on, as PIMO_OPERATIONAL_TRACE=1 has it)
has no "IMAP push failure". A screenshot of the list with
the new rows is kept in OUT_DIR.

  workers_push_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import json
import os
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import LIMIT_SECONDS, Session, find, read, read_line, run_journey, wait_for  # noqa: E402
from language_journey import Person, check, english_desktop  # noqa: E402
from notifications_journey import CONTROL, PEERS, Peers  # noqa: E402

# The time from the APPEND to the notification and to the row.
PUSH_LIMIT_SECONDS = 3.0
# The first APPEND, counted from the program's start, as a person noticed
# the fault: after the first sync, while its draft pass runs.
FIRST_APPEND_SECONDS = 8.0
MESSAGES = 3


def message(user, tag, subject):
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime())
    return (f"From: Bob Push <bob.push@pimo.test>\r\nTo: {user['email']}\r\nSubject: {subject}\r\n"
            f"Message-ID: <{tag}@pimo.test>\r\nDate: {date}\r\nMIME-Version: 1.0\r\n"
            f"Content-Type: text/plain; charset=utf-8\r\n\r\nThe body of {subject}.\r\n")


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.workerspush.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    bus = session.environment["DBUS_SESSION_BUS_ADDRESS"]
    fake = processes.start(["/usr/bin/python3", str(PEERS / "fake_notification_server.py"), str(home / "fake"),
                            "--bus", bus], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=session.environment)
    read_line(fake.stdout, "the notification server")
    check(read_line(fake.stdout, "the notification server") == "ready", "the notification server did not come up")

    def requests():
        done = subprocess.run(["dbus-send", f"--bus={bus}", "--print-reply=literal", f"--dest={CONTROL}",
                               "/io/tesmor/pimo/test", f"{CONTROL}.Requests"], capture_output=True,
                              timeout=LIMIT_SECONDS)
        check(done.returncode == 0, f"Requests failed: {done.stderr.decode(errors='replace')}")
        return json.loads(done.stdout.decode().strip() or "[]")

    root = home / "data" / "io.tesmor.pimo"
    _, _, user = peers.add_account(cli, root, session.environment)
    peers.command({"cmd": "imap_append", "user": "ann", "message": message(user, "push-0", "Before the start")})

    # The operational log on, as a person reading its lines has it: the
    # push outcomes and failures are read from it.
    person = Person(pimo, processes, session, out, "workers_push",
                    dict(session.app_environment, PIMO_OPERATIONAL_TRACE="1"))
    started = time.monotonic()
    frame = person.start()
    pyatspi = person.pyatspi

    def current():
        return person.window("Pimo") or frame

    # The list "Conversations", looked for in the window only when the one
    # found went away: a walk of the whole window takes seconds of AT-SPI
    # calls under load, which a look at the list's own rows does not.
    listing = [None]

    def rows():
        def names():
            children = (listing[0].getChildAtIndex(i) for i in range(listing[0].childCount))
            return [child.name for child in children if child is not None]
        found = read(names) if listing[0] is not None else None
        if found is None:
            listing[0] = find(current(), lambda n: n.name == "Conversations" and n.getRole() == pyatspi.ROLE_LIST)
            found = read(names, []) if listing[0] is not None else []
        return [name for name in found if name.startswith("Bob Push, ")]

    def shown(subject):
        return any(name.startswith(f"Bob Push, {subject}, ") for name in rows())

    try:
        wait_for("the first message's row", lambda: shown("Before the start"), limit=60)
    except SystemExit:
        person.shot(current(), "not_loaded")
        raise
    print(f"journey: the first sync shows the first message after {time.monotonic() - started:.1f} s")
    # Work for the draft passes: a draft another client saved.
    peers.command({"cmd": "imap_append", "user": "ann", "folder": "Drafts", "flags": ["\\Draft"],
                   "message": message(user, "push-draft", "Saved elsewhere")})
    before = len(requests())
    delay = FIRST_APPEND_SECONDS - (time.monotonic() - started)
    if delay > 0:
        time.sleep(delay)

    timings = []
    for n in range(1, MESSAGES + 1):
        subject = f"Pushed mail {n}"
        peers.command({"cmd": "imap_append", "user": "ann", "message": message(user, f"push-{n}", subject)})
        appended = time.monotonic()
        noticed = shown_at = None
        while time.monotonic() - appended < 20 and (noticed is None or shown_at is None):
            if noticed is None:
                posted = requests()
                if len(posted) > before:
                    # When the server had the call, not when this loop
                    # next asked it.
                    noticed = max(0.0, posted[before]["received"] - appended)
            if shown_at is None and shown(subject):
                shown_at = time.monotonic() - appended
            time.sleep(0.05)
        if noticed is None or shown_at is None or noticed > PUSH_LIMIT_SECONDS or shown_at > PUSH_LIMIT_SECONDS:
            person.shot(current(), f"late_{n}")
            raise SystemExit(f"journey: {subject!r} appended {appended - started:.1f} s after the start: "
                             f"notified after {noticed} s, its row after {shown_at} s "
                             f"(limit {PUSH_LIMIT_SECONDS} s)")
        posted = requests()
        before = len(posted)
        check(posted[-1]["summary"] == "New Mail", f"the notification reads {posted[-1]['summary']!r}")
        timings.append((noticed, shown_at))
        print(f"journey: {subject!r} (appended {appended - started:.1f} s after the start): "
              f"\"New Mail\" after {noticed:.2f} s, its row after {shown_at:.2f} s")
        time.sleep(4.0)
    person.shot(current(), "pushed")
    log = person.log.read_text(errors="replace").splitlines()
    failures = [line for line in log if "IMAP push failure" in line]
    check(not failures, f"the log has push failures: {failures[:3]}")
    outcomes = [line.rsplit("outcome=", 1)[1].split()[0] for line in log
                if "metric=pimo_sync_push_outcomes_total" in line and "outcome=" in line]
    check("established" in outcomes, "the log shows no IDLE session established")
    print(f"journey: no push failure; push outcomes {', '.join(sorted(set(outcomes)))} "
          f"({len(outcomes)} outcomes)")
    person.stop()
    print("workers push journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-workers-push-journey-", lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

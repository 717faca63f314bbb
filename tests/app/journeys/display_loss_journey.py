#!/usr/bin/python3
"""The display-loss journey: the X server under a running `pimo` goes away.

The test peers (Dovecot, SMTP, the keyring on a private session bus) serve a
custom account, added with pimo-core-cli, whose INBOX holds MESSAGES
messages. Each run starts a display of its own and the real program with a
fresh storage root on it, waits for one point of its life and ends the X
server there, with SIGKILL or with SIGTERM (PIMO_DISPLAY_LOSS_POINTS="a,b"
chooses the points; see DEFAULT_POINTS):
- "window": the window is painted and the mail core is loading;
- "core": the core has just been made and starts its work;
- "first sync": the first sync has stored some of the messages;
- "idle": the first sync is over and the account's IDLE session is up;
- "send": a message queued before the start (due just after it) is on its
  way: the SMTP peer has stored it and holds its reply.
For each run the program ends by itself within END_LIMIT_SECONDS with the
status of a lost display (1) and not by a signal; its output (where the
sanitizers of a sanitised build report) holds no sanitizer or runtime-error
report, says that the core was ended before the process and, where the core
was made, that it ended clean; `PRAGMA integrity_check` of each database
of its store, the mail database among them, is "ok".

  display_loss_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import json
import os
import pathlib
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from composer_send_journey import captured  # noqa: E402
from ends_journey import REPORTS, SMTP_HOLD_MS, integrity, stored_messages  # noqa: E402
from launch_journey import QUIT_LIMIT_SECONDS, Session, ending, run_journey, wait_for  # noqa: E402
from language_journey import check, english_desktop  # noqa: E402
from notifications_journey import Peers, cli_reply  # noqa: E402
from workers_push_journey import message  # noqa: E402

MESSAGES = 60
# The core's own termination limit, and the sanitisers' exit checks beside
# it, as for a quit.
END_LIMIT_SECONDS = QUIT_LIMIT_SECONDS
# The status Qt's X11 connection gives a process whose display is gone.
LOST_DISPLAY_STATUS = 1
POINTS = ["window", "core", "first sync", "idle", "send"]
# Run unless PIMO_DISPLAY_LOSS_POINTS names others.
DEFAULT_POINTS = POINTS
SIGNALS = [signal.SIGKILL, signal.SIGTERM]
# The "send" point's message: due this long after it is queued (the start
# of the program comes first); the SMTP peer holds its reply after the data
# (SMTP_HOLD_MS, as the ends journey does), within the core's termination
# limit.
SEND_SUBJECT = "Display loss send"
SEND_DUE_MS = 3000
CORE_ENDED = "the display connection is lost: the mail core ends, then the program"


def queue_send(cli, root, environment, account, user, number):
    """A message to the account's own address in its outbox, due
    SEND_DUE_MS from now."""
    request = {"accountId": account, "to": [user["email"]], "subject": f"{SEND_SUBJECT} {number}",
               "body": "On its way when the display went.", "idempotencyKey": f"display-loss-{os.getpid()}-{number}",
               "scheduledAtMs": int(time.time() * 1000) + SEND_DUE_MS}
    queued = subprocess.run([cli, str(root), "invoke", "send.enqueue", json.dumps(request)], env=environment,
                            capture_output=True, timeout=120)
    reply = cli_reply(queued.stdout)
    check(reply.get("ok"), f"send.enqueue failed: {reply.get('error')}")


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    points = os.environ.get("PIMO_DISPLAY_LOSS_POINTS")
    chosen = [p.strip() for p in points.split(",")] if points else DEFAULT_POINTS
    check(all(p in POINTS for p in chosen), f"unknown points {chosen}; known: {POINTS}")
    runs = [(point, SIGNALS[(n + k) % len(SIGNALS)]) for n, point in enumerate(chosen) for k in range(2)]
    for number, (point, signal_number) in enumerate(runs, start=1):
        run_home = home / f"run{number}"
        run_home.mkdir()
        run_home.chmod(0o755)
        # Each run's session bus is its own, a keyring on it: the
        # accessibility bus joins the program's session bus, and one that
        # outlived its display would serve the next run.
        keyring = Peers(processes, run_home, "keyring")
        base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.displayloss.{os.getpid()}.{number}",
                    DBUS_SESSION_BUS_ADDRESS=keyring.environment()["DBUS_SESSION_BUS_ADDRESS"])
        session = Session(processes, run_home, english_desktop(base))
        display = session.children[0]  # its X server
        root = run_home / "data" / "io.tesmor.pimo"
        account, _, user = peers.add_account(cli, root, session.environment, name=f"ann{number}")
        for n in range(MESSAGES):
            peers.command({"cmd": "imap_append", "user": user["name"],
                           "message": message(user, f"loss-{number}-{n}", f"Message {n} of run {number}")})
        if point == "send":
            peers.command({"cmd": "smtp_switches", "hold_after_data_ms": SMTP_HOLD_MS})
            queue_send(cli, root, session.environment, account, user, number)

        log_path = out / f"display_loss_{number}.log"
        environment = dict(session.app_environment, PIMO_OPERATIONAL_TRACE="1",
                           QT_LOGGING_RULES="pimo.perf.debug=true")
        with open(log_path, "w") as log:  # the child keeps its own copy
            program = processes.start([pimo], env=environment, stdout=log, stderr=subprocess.STDOUT)

        def output():
            return log_path.read_text(errors="replace")

        def reached():
            if program.poll() is not None:
                raise SystemExit(f"journey: pimo ended with {ending(program.returncode)} before {point}: {output()[-4000:]}")
            text = output()
            if point == "window":
                return "first-paint t_ms=" in text
            if point == "core":
                return "core-created t_ms=" in text
            if point == "first sync":
                return stored_messages(root) > 0
            if point == "send":
                return bool(captured(peers, f"{SEND_SUBJECT} {number}"))
            return "metric=pimo_sync_push_outcomes_total" in text and "outcome=established" in text
        wait_for(f"{point} in run {number}", reached, step=0.05)
        stored = stored_messages(root)

        started = time.monotonic()
        os.killpg(display.pid, signal_number)
        display.wait(timeout=60)
        try:
            status = program.wait(timeout=END_LIMIT_SECONDS)
        except subprocess.TimeoutExpired:
            os.killpg(program.pid, signal.SIGKILL)
            program.wait()
            raise SystemExit(f"journey: pimo did not end within {END_LIMIT_SECONDS} s of the X server's "
                             f"{signal.Signals(signal_number).name} at {point!r}: {output()[-4000:]}")
        elapsed = time.monotonic() - started
        text = output()
        reports = [line for line in text.splitlines() if REPORTS.search(line)]
        what = f"run {number} ({point!r}, X server ended with {signal.Signals(signal_number).name})"
        check(not reports, f"{what}: pimo's output has reports: {reports[:6]}\n{text[-6000:]}")
        check(status == LOST_DISPLAY_STATUS,
              f"{what}: pimo ended with {status}, not {LOST_DISPLAY_STATUS}: {text[-4000:]}")
        check(CORE_ENDED in text, f"{what}: the core was not ended before the program: {text[-4000:]}")
        # Once made, the core ends in order, within its limit, and says so.
        check(point == "window" or "native core ended clean=true" in text,
              f"{what}: the core did not end clean: {text[-4000:]}")
        answers = integrity(root)
        check("mail_cache.db" in answers and all(answer == "ok" for answer in answers.values()),
              f"{what}: the store's integrity check reads {answers}")
        if point == "send":
            peers.command({"cmd": "smtp_switches", "hold_after_data_ms": 0})
        print(f"journey: {what}: {stored} messages stored at the point; pimo ended with {status} "
              f"in {elapsed:.2f} s; integrity ok")
        session.end()  # its buses, with the display they served
        processes.stop([keyring.child])
    print(f"display loss journey: {len(runs)} passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-display-loss-journey-", lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

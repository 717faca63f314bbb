#!/usr/bin/python3
"""The refused draft journey: a draft the IMAP server will not store, and the
program ended while it saves it.

The test peers (Dovecot, SMTP, the keyring on a private session bus) and a
custom account added with pimo-core-cli; Dovecot answers NO [NOPERM] to every
APPEND into Drafts. Each run starts the real `pimo`, opens a composer with a
mailto link, types a body of its own into it and sends SIGTERM at a random
point of the draft's save, one run in each of WINDOWS (seconds after the
typing): before the autosave (the end saves it), around the autosave's local
save, around the draft worker's refused APPEND, and after it (the points
come from a seed printed first; PIMO_REFUSED_DRAFT_SEED=N replays a run,
PIMO_REFUSED_DRAFT_ROUNDS=N runs the windows N times). Every end is checked
as the ends journey checks one (status 0 within the program's termination
limit, every database sound, no report, the log ending with the core's
termination line); then the next start, once ready and its workers have had
their turn, holds the draft with its text in the local draft store, and it
ends as cleanly.

  refused_draft_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import os
import pathlib
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from composer_journey import stored_drafts  # noqa: E402
from ends_journey import Ends, rows  # noqa: E402
from launch_journey import Session, run_journey  # noqa: E402
from language_journey import check, english_desktop  # noqa: E402
from notifications_journey import Peers  # noqa: E402

# The composer saves 5 s after the last edit; the draft worker's APPEND
# follows within a second.
WINDOWS = [(0.0, 1.0), (1.0, 4.5), (4.5, 5.5), (5.5, 7.0), (7.0, 9.0)]
# How long the next start runs its workers before its draft is read.
NEXT_START_SECONDS = 3.0


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.refuseddraft.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    root = home / "data" / "io.tesmor.pimo"
    _, _, user = peers.add_account(cli, root, session.environment, name="dana")
    peers.command({"cmd": "imap_refuse_append", "mailbox": "Drafts"})
    ends = Ends(pimo, processes, session, peers, out, home, prefix="refused_draft")
    seed = int(os.environ.get("PIMO_REFUSED_DRAFT_SEED") or random.randrange(1 << 30))
    print(f"journey: seed {seed} (PIMO_REFUSED_DRAFT_SEED={seed} replays it)", flush=True)
    chance = random.Random(seed)
    runs = WINDOWS * int(os.environ.get("PIMO_REFUSED_DRAFT_ROUNDS") or 1)
    for number, window_seconds in enumerate(runs, start=1):
        subject = f"Refused draft {number}"
        body = f"Kept on this computer, run {number}."
        delay = chance.uniform(*window_seconds)
        what = f"run {number} (SIGTERM {delay:.2f} s after the typing)"
        ends.compose(user["email"], subject, body)
        time.sleep(delay)
        ends.checked_end("sigterm", what)
        operations = [row[0] for row in rows(root, "SELECT o.stage || COALESCE(' ' || o.last_failure_code, '') "
                                             "FROM draft_provider_ops o JOIN composer_drafts d "
                                             "ON d.draft_id = o.draft_id WHERE d.subject = ?", (subject,))]

        ends.launch()
        ends.wait_phase("ready")
        time.sleep(NEXT_START_SECONDS)
        kept = stored_drafts(root).get(subject)
        check(kept is not None and body in kept, f"{what}: after the next start the draft reads {kept!r}")
        deleted = rows(root, "SELECT deleted_at_ms FROM composer_drafts WHERE subject = ?", (subject,))
        check(deleted and all(row[0] is None for row in deleted), f"{what}: the draft is deleted: {deleted}")
        ends.checked_end("sigterm", f"the start after {what}")
        print(f"journey: {what}: provider operations {operations}; the next start holds the draft", flush=True)
    print(f"refused draft journey: {len(runs)} passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-refused-draft-journey-", lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

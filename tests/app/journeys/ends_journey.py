#!/usr/bin/python3
"""The ends journey: the real `pimo` ended at the points where a person may
end it, by SIGTERM, by Ctrl+Q and by closing its window.

The test peers (Dovecot, SMTP, the keyring on a private session bus), two
custom accounts added with pimo-core-cli: "ann" with 10,000 messages in her
inbox (the first sync of a large mailbox) and "cara" with none (sends and
drafts). Each run starts from a copy of a storage folder prepared once, so
that every run meets the same moment of the program:
- during boot (the core loading or starting);
- during the first sync of ann's 10,000 messages;
- during a send: a message queued by Send in a composer (the undo window
  ended by SIGTERM, which keeps it queued), sent by the next start, the SMTP
  peer holding its reply after the data;
- during a draft save: a body typed into a composer just before the end;
- during an invoice scan of ann's mailbox, started from its sheet;
- during an attachment save: Save All of a message whose first attachment
  is 24 MB, chosen in its folder panel just before the end; every file is
  then in the folder whole or not at all.
At each point SIGTERM and Ctrl+Q end the program, and closing the main
window leaves it running (the program outlives its last window), after
which SIGTERM ends it. Every end is checked: status 0 within the program's
termination limit, `PRAGMA integrity_check` "ok" on every database of the
storage folder, the messages stored before the end still stored, the log
kept and ending with the core's termination line, and, after a send, the
message at the SMTP peer at most once (exactly once when the outbox says
sent), a next start settling an item the end left unsent. Then ten SIGTERMs
at random points of the first sync and ten of the send, from a seed printed
first (PIMO_ENDS_SEED=N replays a run).

  ends_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import ctypes
import os
import pathlib
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from attachments_journey import FILES, figures_mail, save_all_into  # noqa: E402
from composer_journey import ComposerWindow, LinkPerson  # noqa: E402
from composer_send_journey import captured  # noqa: E402
from invoice_screen import InvoiceScreen  # noqa: E402
from language_journey import check, english_desktop  # noqa: E402
from launch_journey import Session, ending, find, run_journey, screenshot, wait_for  # noqa: E402
from notifications_journey import Peers, last_synced  # noqa: E402
from screens_journey import window_id  # noqa: E402

# The program's own limit for its work before quitting
# (PimoMacAppDelegate::kTerminationWorkLimit), which holds the core's
# termination barrier (8 s); the core's end after it is bounded by the same
# barrier.
END_LIMIT_SECONDS = 10.0
MESSAGES = 10_000
RANDOM_RUNS = 10
# The SMTP peer stores a message, then holds its reply this long: a send
# stays in flight long enough to be ended in the middle.
SMTP_HOLD_MS = 1500
SUBJECT = "Ends journey send"
LARGE_ATTACHMENT = 24 * 1024 * 1024
PHASE = re.compile(r"pimo\.perf: phase=(\w+)")
# A line of the core's operational log: "2026-12-31T19:00:00.000Z info pimo::apple_bridge: ...".
CORE_LINE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+Z \w+ [\w:]+: ")
TERMINATION_LINE = "native core termination barrier completed graceful=true"
# A line of a sanitizer's or the runtime's report in the program's output.
REPORTS = re.compile(r"ERROR: (Address|Leak|Thread|UndefinedBehavior)Sanitizer|runtime error:|"
                     r"SUMMARY: \w+Sanitizer|Sanitizer has encountered a fatal error|Tracer caught signal|"
                     r"Segmentation fault|terminate called|Aborted")


# Closing a window as a window manager's close button does: WM_DELETE_WINDOW
# through WM_PROTOCOLS (the display has no window manager).
class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(display, window):
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
    x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.encode())
    check(connection, f"cannot open the display {display}")
    try:
        event = _Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(connection, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(connection, window, 0, 0, ctypes.byref(event))
        x11.XFlush(connection)
    finally:
        x11.XCloseDisplay(connection)


def databases(root):
    return sorted(p for p in root.rglob("*.db") if p.is_file())


def integrity(root):
    """{database name: integrity_check's answer} of the storage folder."""
    answers = {}
    for path in databases(root):
        connection = sqlite3.connect(path, timeout=10)
        try:
            answers[path.name] = "; ".join(row[0] for row in connection.execute("PRAGMA integrity_check"))
        finally:
            connection.close()
    return answers


def rows(root, sql, params=()):
    """The rows of sql on the mail database, opened read-only as another
    program would while pimo writes it."""
    connection = sqlite3.connect(f"file:{root / 'mail_cache.db'}?mode=ro", uri=True, timeout=10)
    try:
        return connection.execute(sql, params).fetchall()
    finally:
        connection.close()


def query(root, sql, default=None):
    """The first column of the first row of sql on the mail database;
    default when it cannot be read yet."""
    if not (root / "mail_cache.db").exists():
        return default
    try:
        found = rows(root, sql)
    except sqlite3.Error:
        return default
    return found[0][0] if found else default


def stored_messages(root):
    return query(root, "SELECT COUNT(*) FROM mail_messages", 0)


def outbox(root):
    return [row[0] for row in rows(root, "SELECT status FROM send_queue WHERE subject = ?", (SUBJECT,))]


class Ends:
    """The runs: a person, a storage folder put in place for each, and the
    checks after each end."""

    def __init__(self, pimo, processes, session, peers, out, home, prefix="ends"):
        """prefix: the start of the names of the program's logs and
        screenshots in out, which journeys running side by side share:
        each journey its own."""
        environment = dict(session.app_environment, QT_LOGGING_RULES="pimo.perf.debug=true")
        self.person = LinkPerson(pimo, processes, session, out, prefix, environment)
        self.session, self.peers, self.out = session, peers, out
        self.root = home / "data" / "io.tesmor.pimo"
        self.results = []

    # The program.
    def use(self, template):
        """The storage folder as template holds it."""
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.copytree(template, self.root, symlinks=True)

    def keep(self, template):
        """The storage folder, copied as template (pimo not running)."""
        shutil.rmtree(template, ignore_errors=True)
        shutil.copytree(self.root, template, symlinks=True)

    def launch(self, args=()):
        self.started = time.monotonic()
        return self.person.launch(args)

    def log(self):
        return self.person.log.read_text(errors="replace")

    def phases(self):
        return PHASE.findall(self.log())

    def wait_phase(self, phase):
        def reached():
            check(self.person.program.poll() is None, f"pimo ended before {phase}:\n{self.log()[-3000:]}")
            return phase in self.phases()
        wait_for(f"the phase {phase}", reached, step=0.05)
        return time.monotonic()

    def main_window(self):
        return wait_for('the window "Pimo"', lambda: window_id(self.session.display, "Pimo"), step=0.05)

    def end(self, way, what):
        """Ends the program the way given; the seconds from the request to
        its end. "close" closes the main window, sees the program go on
        without it, then sends SIGTERM."""
        program = self.person.program
        display = dict(os.environ, DISPLAY=self.session.display)
        if way == "close":
            close_window(self.session.display, self.main_window())
            wait_for("the main window to close", lambda: window_id(self.session.display, "Pimo") is None, limit=30)
            time.sleep(0.5)
            check(program.poll() is None,
                  f"{what}: closing the window ended pimo ({ending(program.returncode)}):\n{self.log()[-3000:]}")
        requested = time.monotonic()
        if way == "ctrl+q":
            window = self.main_window()
            subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], env=display, check=True)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+q"], env=display, check=True)
        else:
            program.send_signal(signal.SIGTERM)
        try:
            status = program.wait(timeout=END_LIMIT_SECONDS)
        except subprocess.TimeoutExpired:
            try:
                status = program.wait(timeout=60)
                late = f"it ended with {status} after {time.monotonic() - requested:.1f} s"
            except subprocess.TimeoutExpired:
                os.killpg(program.pid, signal.SIGKILL)
                program.wait()
                late = "it was killed after 70 s"
            raise SystemExit(f"journey: {what}: pimo did not end within {END_LIMIT_SECONDS:.0f} s of {way}; "
                             f"{late}; log:\n{self.log()[-4000:]}")
        elapsed = time.monotonic() - requested
        check(status == 0, f"{what}: {way} ended pimo with {status}; log:\n{self.log()[-4000:]}")
        return elapsed

    def checked_end(self, way, what, stored_before=0):
        """end(), then the checks every end passes; a line of the results."""
        elapsed = self.end(way, what)
        log = self.log()
        answers = integrity(self.root)
        check(answers and all(answer == "ok" for answer in answers.values()), f"{what}: integrity_check {answers}")
        check(stored_messages(self.root) >= stored_before,
              f"{what}: {stored_before} messages were stored before the end, {stored_messages(self.root)} after")
        reports = [line for line in log.splitlines() if REPORTS.search(line)]
        check(not reports, f"{what}: the log has reports: {reports[:6]}")
        core_lines = [line for line in log.splitlines() if CORE_LINE.match(line)]
        if "startingCore" in PHASE.findall(log):
            check(core_lines and TERMINATION_LINE in core_lines[-1],
                  f"{what}: the log does not end with the termination line; its last core lines:\n"
                  + "\n".join(core_lines[-5:]))
        line = (f"{what}, {way}: status 0 in {elapsed:.2f} s, {stored_messages(self.root)} messages stored, "
                f"integrity ok ({', '.join(answers)})")
        print(f"journey: {line}", flush=True)
        self.results.append(line)
        return elapsed

    # The points.
    def boot(self, way, template):
        self.use(template)
        self.launch()
        self.main_window()  # shown before the core starts; the quit signals are followed by then
        self.checked_end(way, "during boot")

    def first_sync(self, way, template, account, delay, what="during the first sync"):
        """An end delay seconds after the core is ready on the unsynced
        folder."""
        self.use(template)
        self.launch()
        ready = self.wait_phase("ready")
        time.sleep(max(0.0, ready + delay - time.monotonic()))
        before = stored_messages(self.root)
        state = "over" if last_synced(self.root, account) else "running"
        self.checked_end(way, f"{what} after {delay:.2f} s ({state}, {before} stored)", before)

    def send(self, way, template, delay, what="during a send"):
        """An end delay seconds after the core is ready on the folder whose
        outbox holds the queued message; then a next start settles it."""
        self.peers.command({"cmd": "smtp_reset"})
        self.peers.command({"cmd": "smtp_switches", "hold_after_data_ms": SMTP_HOLD_MS})
        self.use(template)
        self.launch()
        ready = self.wait_phase("ready")
        time.sleep(max(0.0, ready + delay - time.monotonic()))
        status_before = outbox(self.root)
        self.checked_end(way, f"{what} after {delay:.2f} s (outbox {status_before})")
        ended = outbox(self.root)
        self.peers.command({"cmd": "smtp_switches", "hold_after_data_ms": 0})
        settled = ended
        if ended != ["sent"]:
            # A sent item is never sent again; any other is settled by the
            # next start.
            self.launch()
            self.wait_phase("ready")
            settled = wait_for("the outbox to settle", lambda: (lambda rows: rows if rows and not set(rows) & {
                "queued", "sending"} else None)(outbox(self.root)), step=0.2)
            self.checked_end("sigterm", f"the start after {what} after {delay:.2f} s")
        arrived = len(captured(self.peers, SUBJECT))
        check(arrived <= 1, f"{what} after {delay:.2f} s: the message arrived {arrived} times (outbox {ended} at "
              f"the end, {settled} after the next start)")
        check(arrived == 1 or settled != ["sent"], f"{what} after {delay:.2f} s: the outbox says sent, the SMTP "
              f"peer holds {arrived}")
        after = f"{settled} after the next start" if ended != ["sent"] else "no next start"
        self.results.append(f"  outbox {ended} at the end, {after}; arrived {arrived}")
        return ended, settled, arrived

    def compose(self, address, subject, body):
        """A composer of a mailto link handed to this start, the body typed."""
        self.started = time.monotonic()
        self.person.start()
        self.wait_phase("ready")
        window = ComposerWindow(self.person, f"mailto:{address}?subject={urllib.parse.quote(subject)}")
        window.type_body(body)
        return window


def prepare_send(ends, address, template):
    """The folder whose outbox holds a queued message: Send in a composer,
    its undo window ended by SIGTERM."""
    window = ends.compose(address, SUBJECT, "Sent once, however the program ends.")
    pyatspi = ends.person.pyatspi
    wait_for('"Send" enabled', lambda: (lambda b: b is not None and b.getState().contains(pyatspi.STATE_ENABLED))(
        ends.person.showing(window.frame, "Send", "button")), limit=30)
    window.press("Send")
    wait_for('"Undo Send"', lambda: ends.person.showing(window.frame, "Undo Send", "button"), limit=10)
    ends.person.shot(window.frame, "undo_send")
    ends.checked_end("sigterm", "during a send's undo window")
    check(outbox(ends.root) == ["queued"], f"the undo window ended with the outbox {outbox(ends.root)}")
    check(not captured(ends.peers, SUBJECT), "the message went out when the undo window was ended")
    ends.keep(template)


def draft(ends, way, address, template, body):
    ends.use(template)
    subject = f"Ends journey draft {way}"
    window = ends.compose(address, subject, body)
    if way == "sigterm":
        ends.person.shot(window.frame, "draft")
    ends.checked_end(way, "during a draft save")
    bodies = [row[0] for row in rows(ends.root, "SELECT body_text FROM composer_drafts WHERE subject = ?", (subject,))]
    check(bodies and all(body in text for text in bodies), f"the draft of {way} was not kept: {bodies}")


def invoice_scan(ends, way, template):
    """An end while a scan of ann's mailbox of 10,000 for invoices runs,
    started with "Start Scan" in its sheet (closed after, the scan going
    on)."""
    ends.use(template)
    person = ends.person
    screen = InvoiceScreen(person, person.start())
    screen.open_invoices()
    title = "Scan Mailboxes for Invoices"
    person.press(wait_for('"Scan Mailboxes"', lambda: screen.button(screen.current(), "Scan Mailboxes"), limit=60))
    sheet = wait_for(f'the sheet "{title}"', lambda: screen.dialog(lambda n: n.name == title), limit=30)
    person.press(wait_for('an enabled "Start Scan"', lambda: screen.enabled(screen.button(sheet, "Start Scan"))
                          and screen.button(sheet, "Start Scan"), limit=20))
    wait_for("the scan run", lambda: query(ends.root, "SELECT COUNT(*) FROM invoice_scan_runs", 0), limit=60)
    wait_for('"In Progress" or "Scan Update"', lambda: screen.any_showing(sheet, "In Progress")
             or screen.any_showing(sheet, "Scan Update"), limit=60)
    if way == "sigterm":
        person.shot(sheet, "invoice_scan")
    person.press(screen.button(sheet, "Close"))
    wait_for("the scan sheet to close", lambda: screen.dialog(lambda n: n.name == title) is None, limit=20)
    state = query(ends.root, "SELECT status || ' ' || phase || ' ' || examined_messages FROM invoice_scan_runs")
    ends.checked_end(way, f"during an invoice scan ({state})")
    kept = query(ends.root, "SELECT COUNT(*) FROM invoice_scan_runs", 0)
    check(kept == 1, f"{way} during an invoice scan: {kept} scan runs kept")


def attachment_save(ends, way, template, target, files):
    """An end just after Save All into target was chosen for the open
    message, whose first attachment is large: each file is then in target
    whole, or not there."""
    ends.use(template)
    shutil.rmtree(target, ignore_errors=True)
    target.mkdir()
    person = ends.person
    frame = person.start()
    save_all_into(person, lambda: person.window("Pimo") or frame, target)
    ends.checked_end(way, "during an attachment save")
    saved = sorted(path.name for path in target.iterdir())
    for name in saved:
        check(name in files, f"{way} during an attachment save left {name} in the folder: {saved}")
        check((target / name).read_bytes() == files[name], f"{way} during an attachment save left {name} cut short")
    ends.results.append(f"  saved whole: {saved}")


def journey(pimo, cli, out, home, processes):
    seed = int(os.environ.get("PIMO_ENDS_SEED") or random.SystemRandom().randrange(1 << 32))
    print(f"journey: seed {seed} (PIMO_ENDS_SEED={seed} replays these points)", flush=True)
    chance = random.Random(seed)
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.ends.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    templates = home / "templates"
    templates.mkdir()
    ends = Ends(pimo, processes, session, peers, out, home)

    # ann: 10,000 messages, never synced.
    ann_account, _, ann = peers.add_account(cli, ends.root, session.environment, "ann")
    seeding = time.monotonic()
    peers.command({"cmd": "imap_sync_deliver", "user": ann["name"], "count": MESSAGES, "subject": "Bulk"})
    print(f"journey: {MESSAGES} messages delivered in {time.monotonic() - seeding:.1f} s", flush=True)
    unsynced = templates / "unsynced"
    ends.keep(unsynced)

    # cara: an empty mailbox; a message queued in her outbox.
    shutil.rmtree(ends.root)
    _, _, cara = peers.add_account(cli, ends.root, session.environment, "cara")
    empty = templates / "empty"
    ends.keep(empty)
    queued = templates / "queued"
    prepare_send(ends, cara["email"], queued)
    # The queued message is due once its undo window (10 s) has passed,
    # while the boots and the first syncs run.
    due = time.monotonic() + 11

    for way in ("sigterm", "ctrl+q", "close"):
        ends.boot(way, unsynced)

    # How long the first sync of the 10,000 takes here, from ready (it keeps
    # the newest of the inbox; older mail is paged in when asked for).
    ends.use(unsynced)
    ends.launch()
    ready = ends.wait_phase("ready")
    wait_for("the first sync", lambda: last_synced(ends.root, ann_account), step=0.05)
    sync_seconds = time.monotonic() - ready
    synced = stored_messages(ends.root)
    ends.person.app = wait_for('an application "pimo"', ends.person.application)
    pyatspi = ends.person.pyatspi
    wait_for("the newest conversations listed", lambda: find(ends.person.window("Pimo"), lambda n: (
        n.getRole() == pyatspi.ROLE_LABEL and n.name.endswith(" conversations") and n.name != "0 conversations")))
    screenshot(session.display, out / "ends_first_sync.png")
    ends.checked_end("sigterm", f"after the first sync ({sync_seconds:.2f} s)", synced)
    synced_folder = templates / "synced"
    ends.keep(synced_folder)
    print(f"journey: the first sync over {MESSAGES} messages took {sync_seconds:.2f} s and stored {synced}",
          flush=True)

    for way, share in (("sigterm", 0.3), ("ctrl+q", 0.5), ("close", 0.7)):
        ends.first_sync(way, unsynced, ann_account, share * sync_seconds)
    for _ in range(RANDOM_RUNS):
        ends.first_sync("sigterm", unsynced, ann_account, chance.uniform(0.0, 1.1) * sync_seconds,
                        "at a random point of the first sync")

    time.sleep(max(0.0, due - time.monotonic()))
    # How long the send takes from ready, the SMTP peer holding its reply.
    ends.peers.command({"cmd": "smtp_reset"})
    ends.peers.command({"cmd": "smtp_switches", "hold_after_data_ms": SMTP_HOLD_MS})
    ends.use(queued)
    ends.launch()
    ready = ends.wait_phase("ready")
    wait_for("the message sent", lambda: outbox(ends.root) == ["sent"], step=0.05)
    send_seconds = time.monotonic() - ready
    ends.checked_end("sigterm", f"after the send ({send_seconds:.2f} s)")
    check(len(captured(peers, SUBJECT)) == 1, "the queued message did not arrive once")
    print(f"journey: the send took {send_seconds:.2f} s from ready", flush=True)

    for way, share in (("sigterm", 0.8), ("ctrl+q", 0.85), ("close", 0.9)):
        ends.send(way, queued, share * send_seconds)
    for _ in range(RANDOM_RUNS):
        ends.send("sigterm", queued, chance.uniform(0.0, 1.1) * send_seconds, "at a random point of a send")

    for way in ("sigterm", "ctrl+q", "close"):
        draft(ends, way, cara["email"], empty, f"Kept when {way} ends the program.")
    # dora: one message with a large attachment before the small ones.
    shutil.rmtree(ends.root)
    _, _, dora = peers.add_account(cli, ends.root, session.environment, "dora")
    large = ("ledger.bin", "application/octet-stream", chance.randbytes(LARGE_ATTACHMENT))
    files = [large, *FILES]
    peers.command({"cmd": "imap_append", "user": dora["name"], "message": figures_mail(dora, files)})
    attached = templates / "attached"
    ends.keep(attached)
    for way in ("sigterm", "ctrl+q", "close"):
        attachment_save(ends, way, attached, home / "saved", {name: data for name, _, data in files})
    # Last: the Invoices workspace it opens is the one the next start shows.
    for way in ("sigterm", "ctrl+q", "close"):
        invoice_scan(ends, way, synced_folder)

    (out / "ends_runs.txt").write_text(f"seed {seed}\n" + "\n".join(ends.results) + "\n")
    print(f"ends journey: {len(ends.results)} ends passed, 0 failed (seed {seed})")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-ends-journey-", lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

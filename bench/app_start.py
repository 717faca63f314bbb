#!/usr/bin/python3
"""How long `pimo` takes from process start to the first paint of its main
window, on an empty storage root, beside the floor: a bare Qt program that
shows an empty 1280 x 800 main window (bench/app_start_floor).

  app_start.py PIMO APP_START_FLOOR [RUNS [PIMO_CORE_CLI [--workspace]]]

With PIMO_CORE_CLI also "core ready": process start to "phase=ready" on a
storage root whose database exists and lists no account (made once by
pimo-core-cli, copied fresh for every run). Its floor is the floor's first
paint plus the core's own work of a boot on a copy of the same root, done by
the floor program on a worker thread ("core-work ms=N": loading the core's
library, which neither program links, creating the core, then
"account.list"; its preparation for termination is not counted).

With --workspace also "workspace": process start to "workspace-painted" (the
first paint of the thread list after the workspace's staged reveal, the
first page applied) on a root of 100,000 threads over three accounts,
seeded as bench/mailbox_model_bench does (once; a fresh copy every run).
Its floor: app_start_floor --first-page, the empty window that on a worker
thread creates the core, sends "account.list" and then "mail.listThreads"
{"accountId":null,"folder":"inbox","limit":20}, decodes the reply and logs
its first paint after it ("first-page-paint t_ms=N"). Its peer: the sqlite3
shell running the core's first-page statement and the inbox counts on the
same file (".timer on", the sum of the two, per run).

Each run is a cold process start under a private Xvfb with a private D-Bus
session and fresh XDG folders; the programs log their first paint
("pimo.perf: first-paint t_ms=N", N counted from the process's start by the
kernel) and are then ended with SIGTERM. Our starts and the floor's take
turns (one of each, RUNS times, after one warm-up start of each), so that a
machine's load falls on both alike. Prints the median and p90 of both and
their ratio (goal: pimo at most 1.3 times the floor).
"""
import os
import pathlib
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

FIRST_PAINT = re.compile(rb"pimo\.perf: first-paint t_ms=(\d+)")
READY = re.compile(rb"pimo\.perf: phase=ready t_ms=(\d+)")
WORKSPACE = re.compile(rb"pimo\.perf: workspace-painted t_ms=(\d+)")
FIRST_PAGE = re.compile(rb"pimo\.perf: first-page-paint t_ms=(\d+)")
CORE_WORK = re.compile(rb"pimo\.perf: core-work ms=(\d+)")
LIMIT_SECONDS = 120


def start_display():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1440x900x24", "-nolisten",
                             "tcp", "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as stream:
        return xvfb, ":" + stream.readline().decode().strip()


def one_start(program, display, wanted=(FIRST_PAINT,), root=None, core_argument=False, extra=()):
    """The figures of the patterns in `wanted`, in order, from one start.
    With `root`, a fresh copy of it is the storage root (and, with
    core_argument, is handed to the program as --core)."""
    home = pathlib.Path(tempfile.mkdtemp(prefix="pimo-start-"))
    runtime = home / "runtime"
    runtime.mkdir(mode=0o700)
    environment = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=str(runtime),
                       XDG_CONFIG_HOME=str(home / "config"), XDG_DATA_HOME=str(home / "data"),
                       XDG_CACHE_HOME=str(home / "cache"), QT_LOGGING_RULES="pimo.perf.debug=true")
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, env=environment, start_new_session=True)
    environment["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
    arguments = [program]
    if root is not None:
        storage = home / "data" / "io.tesmor.pimo"
        shutil.copytree(root, storage)
        os.chmod(storage, 0o700)
        if core_argument:
            arguments += ["--core", str(storage)]
    arguments += list(extra)
    child = subprocess.Popen(arguments, env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             start_new_session=True)
    output = b""
    figures = {}
    deadline = time.monotonic() + LIMIT_SECONDS
    try:
        while time.monotonic() < deadline:
            line = child.stdout.readline()
            if not line:
                break
            output += line
            for pattern in wanted:
                found = pattern.search(line)
                if found and pattern not in figures:
                    figures[pattern] = int(found.group(1))
            if len(figures) == len(wanted):
                values = [figures[p] for p in wanted]
                return values[0] if len(values) == 1 else values
        raise SystemExit(f"app_start: {program} logged no {[p.pattern for p in wanted if p not in figures]}:\n"
                         f"{output.decode(errors='replace')}")
    finally:
        child.send_signal(signal.SIGTERM)
        try:
            child.wait(timeout=20)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
        bus.terminate()
        bus.wait()
        shutil.rmtree(home, ignore_errors=True)


def in_turn(runs, *starts):
    """One warm-up call of each start, not counted, then RUNS rounds of one
    call of each in turn; the figures of each start, in the order given."""
    for start in starts:
        start()
    figures = [[] for _ in starts]
    for _ in range(runs):
        for i, start in enumerate(starts):
            figures[i].append(start())
    return figures


def p90(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(0.9 * (len(ordered) - 1))))]


def make_root(cli, folder):
    """A storage root whose database exists and lists no account."""
    root = folder / "root"
    root.mkdir(mode=0o700)
    subprocess.run([cli, str(root), "health"], check=True, stdout=subprocess.DEVNULL, timeout=120)
    (root / "sync_runtime_diagnostics.json").unlink(missing_ok=True)
    return root


def core_ready(pimo, floor, cli, display, runs):
    folder = pathlib.Path(tempfile.mkdtemp(prefix="pimo-start-root-"))
    try:
        root = make_root(cli, folder)
        ready, parts = in_turn(runs, lambda: one_start(pimo, display, (READY,), root),
                               lambda: one_start(floor, display, (FIRST_PAINT, CORE_WORK), root, core_argument=True))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    paint = [p for p, _ in parts]
    work = [w for _, w in parts]
    floor_values = [p + w for p, w in parts]
    print(f"floor  core ready:  median {statistics.median(floor_values):7.1f} ms  p90 {p90(floor_values):5d} ms  "
          f"(first paint median {statistics.median(paint):.1f} ms + core work median {statistics.median(work):.1f} "
          f"ms; {runs} starts: {floor_values})")
    print(f"pimo   core ready:  median {statistics.median(ready):7.1f} ms  p90 {p90(ready):5d} ms  "
          f"({runs} starts: {ready})")
    ratio = statistics.median(ready) / max(1.0, statistics.median(floor_values))
    print(f"pimo / floor core ready (medians): {ratio:.2f} (goal: at most 1.30)")


ACCOUNTS = ("acct-0", "acct-1", "acct-2")
THREADS = 100_000
SHOWN_SQL = ("COALESCE((SELECT p.show_in_all_inboxes FROM account_profile p WHERE p.account_id = t.account_id), 1)"
             " = 1")
INBOX_SQL = ("(EXISTS (SELECT 1 FROM mail_messages m WHERE m.account_id = t.account_id AND m.thread_id = t.thread_id"
             " AND (lower(m.folder) = lower(?1) OR instr(',' || COALESCE(m.label_ids, '') || ',', ',INBOX,') > 0))"
             " OR (lower(t.folder) = lower(?1) AND NOT EXISTS (SELECT 1 FROM mail_messages legacy WHERE"
             " legacy.account_id = t.account_id AND legacy.thread_id = t.thread_id)))")
PAGE_SQL = ("SELECT t.account_id, t.thread_id, t.sender, t.sender_email, t.subject, t.snippet, t.time_label,"
            " t.unread, t.starred, t.has_attachment, COALESCE((SELECT m.label_ids FROM mail_messages m WHERE"
            " m.account_id = t.account_id AND m.thread_id = t.thread_id ORDER BY m.internal_ts DESC LIMIT 1), ''),"
            " t.is_newsletter, t.internal_ts FROM mail_threads t WHERE " + SHOWN_SQL + " AND " + INBOX_SQL +
            " ORDER BY t.internal_ts DESC, t.account_id ASC, t.thread_id ASC LIMIT 21 OFFSET 0")
COUNTS_SQL = ("SELECT CAST(COALESCE(SUM(CASE WHEN t.unread = 1 THEN 1 ELSE 0 END), 0) AS INTEGER),"
              " CAST(COUNT(*) AS INTEGER) FROM mail_threads t WHERE " + INBOX_SQL + " AND " + SHOWN_SQL)
SHELL_TIMER = re.compile(r"Run Time: real ([0-9.]+)")


def seed_mailbox(root):
    """Three custom accounts (their servers unreachable) and THREADS threads
    over them, one message each, most in the inbox: the rows
    bench/mailbox_model_bench writes."""
    import json
    import sqlite3
    store = {}
    for account in ACCOUNTS:
        store[account] = {"account_id": account, "provider": "custom", "identity": account + "@bench.test",
                          "auth_type": "auth_code", "refresh_token": None, "refresh_token_present": False,
                          "created_at_ms": 1, "updated_at_ms": 1, "imap_host": "127.0.0.1", "imap_port": 9,
                          "imap_security": "ssl", "smtp_host": "127.0.0.1", "smtp_port": 9, "smtp_security": "ssl"}
    path = root / "account_store.json"
    path.write_text(json.dumps(store, indent=2))
    os.chmod(path, 0o600)
    folders = ("inbox", "inbox", "inbox", "inbox", "inbox", "inbox", "archive", "archive", "sent", "trash")
    db = sqlite3.connect(root / "mail_cache.db")
    db.execute("PRAGMA journal_mode=WAL")
    db.execute("PRAGMA synchronous=OFF")
    threads, messages = [], []
    for t in range(THREADS):
        account = ACCOUNTS[t % 3]
        thread = f"t{t}"
        message = f"{account}-{thread}"
        folder = folders[(t * 7) % 10]
        sender = f"user{t % 5000}@host.example"
        subject = f"Subject of thread {t}"
        snippet = f"The snippet of thread {t} for the list"
        unread = 1 if t % 4 == 0 else 0
        ts = 1_700_000_000_000 - t * 1000
        threads.append((account, folder, thread, message, sender, subject, snippet, unread, ts))
        messages.append((message, thread, account, folder, sender, subject, snippet,
                         "INBOX" if folder == "inbox" else "", unread, ts))
    with db:
        db.executemany("INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, "
                       "subject, snippet, time_label, unread, starred, has_attachment, body, internal_ts) "
                       "VALUES (?1, ?2, ?3, ?4, 'Sender', ?5, ?6, ?7, 'Mon', ?8, 0, 0, '', ?9)", threads)
        db.executemany("INSERT INTO mail_messages (message_id, thread_id, account_id, folder, sender, sender_email, "
                       "subject, snippet, body_text, label_ids, unread, has_attachment, internal_ts) "
                       "VALUES (?1, ?2, ?3, ?4, 'Sender', ?5, ?6, ?7, '', ?8, ?9, 0, ?10)", messages)
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.execute("ANALYZE")
    db.close()


def shell_first_page(database, runs):
    """The sqlite3 shell's real time of the first page's two statements, in
    ms, one sum per run."""
    script = ".timer on\n.output /dev/null\n.parameter set ?1 \"'inbox'\"\n" + \
        "".join(f"{PAGE_SQL};\n{COUNTS_SQL};\n" for _ in range(runs))
    shell = subprocess.run(["sqlite3", str(database)], input=script, capture_output=True, text=True, timeout=600)
    each = [float(found) * 1000 for found in SHELL_TIMER.findall(shell.stdout + shell.stderr)]
    return [each[i] + each[i + 1] for i in range(0, len(each) - 1, 2)]


def workspace(pimo, floor, cli, display, runs):
    folder = pathlib.Path(tempfile.mkdtemp(prefix="pimo-start-workspace-"))
    try:
        root = make_root(cli, folder)
        seed_mailbox(root)
        first_page = ("--first-page",)
        painted, floor_values = in_turn(
            runs, lambda: one_start(pimo, display, (WORKSPACE,), root),
            lambda: one_start(floor, display, (FIRST_PAGE,), root, core_argument=True, extra=first_page))
        peer = shell_first_page(root / "mail_cache.db", runs)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print(f"floor  workspace:   median {statistics.median(floor_values):7.1f} ms  p90 {p90(floor_values):5d} ms  "
          f"({runs} starts: {floor_values})")
    print(f"pimo   workspace:   median {statistics.median(painted):7.1f} ms  p90 {p90(painted):5d} ms  "
          f"({runs} starts: {painted})")
    if peer:
        print(f"peer   sqlite3 first page + inbox counts: median {statistics.median(peer):.1f} ms  "
              f"p90 {p90(peer):.1f} ms")
    ratio = statistics.median(painted) / max(1.0, statistics.median(floor_values))
    print(f"pimo / floor workspace (medians): {ratio:.2f} (goal: at most 1.30)")


def main(argv):
    pimo, floor = argv[1], argv[2]
    runs = int(argv[3]) if len(argv) > 3 else 10
    cli = argv[4] if len(argv) > 4 else None
    with_workspace = "--workspace" in argv[5:]
    xvfb, display = start_display()
    try:
        figures = {}
        # The page cache warms up in the uncounted first start of each.
        figures["floor"], figures["pimo"] = in_turn(runs, lambda: one_start(floor, display),
                                                    lambda: one_start(pimo, display))
        for name in ("floor", "pimo"):
            values = figures[name]
            print(f"{name:6} first paint: median {statistics.median(values):7.1f} ms  p90 {p90(values):5d} ms  "
                  f"({runs} starts: {values})")
        ratio = statistics.median(figures["pimo"]) / max(1.0, statistics.median(figures["floor"]))
        print(f"pimo / floor (medians): {ratio:.2f} (goal: at most 1.30)")
        if cli:
            core_ready(pimo, floor, cli, display, runs)
        if cli and with_workspace:
            workspace(pimo, floor, cli, display, runs)
        return 0
    finally:
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv))

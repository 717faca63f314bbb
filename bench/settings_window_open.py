#!/usr/bin/python3
"""How long `pimo` takes to open its Settings window on the Accounts pane
with 20 accounts: from the open request (a destination for "accounts",
logged as "settings-open-request t_ms=N") to the first paint of the account
list showing all 20 rows with their health lines ("settings-accounts-painted
rows=20 t_ms=N"), both on pimo's "pimo.perf" log, beside the floor measured
in the same run:
- the core's "account.health" reply and the 20 "account.identities.list"
  replies with their decode: `pimo-inspect accounts wait 2000 -- reload` on
  a copy of the same storage root, the reload timed alone (the "ms" of its
  line less the wait's);
- plus the first paint of a 940 x 660 window showing the same 20 rows
  through a delegate that draws only the two texts of a row
  (bench/settings_window_floor: from the window's request to its list's
  first paint, with an empty main window already shown).
Each floor run adds one reload to one paint.

  settings_window_open.py PIMO PIMO_INSPECT PIMO_CORE_CLI SETTINGS_WINDOW_FLOOR [RUNS]

Release build (tools/build-bench.sh, whose test overrides let
PIMO_BENCH_SETTINGS_PANE=accounts make `pimo` request Settings itself, 2 s
after its mailbox lists its accounts). Every run is a cold process under a
private Xvfb with a private D-Bus session and fresh XDG folders on a fresh
copy of one storage root: 20 custom accounts whose servers are unreachable
(127.0.0.1:9), made once. Prints the medians and p90s and their ratio
(goal: pimo at most 1.3 times the floor). No program on this system does
this job, so there is no peer figure.
"""
import json
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_start import make_root, one_start, p90, start_display  # noqa: E402

ACCOUNTS = 20
REQUEST = re.compile(rb"pimo\.perf: settings-open-request t_ms=(\d+)")
PAINTED = re.compile(rb"pimo\.perf: settings-accounts-painted rows=" + str(ACCOUNTS).encode() + rb" t_ms=(\d+)")
FLOOR_PAINTED = re.compile(rb"rows-painted rows=" + str(ACCOUNTS).encode() + rb" ms=(\d+)")
WAIT_MS = 2000


def seed_accounts(root):
    """ACCOUNTS custom accounts (their servers unreachable); the rows'
    two texts (name, address) for the floor."""
    store, rows = {}, []
    for n in range(ACCOUNTS):
        account = f"acct-{n:02d}"
        address = f"person{n:02d}@bench{n % 4}.test"
        store[account] = {"account_id": account, "provider": "custom", "identity": address,
                          "display_name": f"Person {n:02d}", "auth_type": "auth_code", "refresh_token": None,
                          "refresh_token_present": False, "created_at_ms": 1 + n, "updated_at_ms": 1 + n,
                          "imap_host": "127.0.0.1", "imap_port": 9, "imap_security": "ssl",
                          "smtp_host": "127.0.0.1", "smtp_port": 9, "smtp_security": "ssl"}
        rows.append((f"Person {n:02d}", address))
    path = root / "account_store.json"
    path.write_text(json.dumps(store, indent=2))
    os.chmod(path, 0o600)
    return rows


def timed_reload(inspect, root):
    """The reload's own ms in one `pimo-inspect accounts` run on a fresh
    copy of root, after a wait as long as pimo's before its request."""
    home = pathlib.Path(tempfile.mkdtemp(prefix="pimo-settings-floor-"))
    try:
        runtime = home / "runtime"
        runtime.mkdir(mode=0o700)
        environment = dict(os.environ, XDG_RUNTIME_DIR=str(runtime), XDG_CONFIG_HOME=str(home / "config"),
                           XDG_DATA_HOME=str(home / "data"), XDG_CACHE_HOME=str(home / "cache"),
                           QT_QPA_PLATFORM="offscreen")
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=environment,
                               start_new_session=True)
        environment["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        storage = home / "data" / "io.tesmor.pimo"
        shutil.copytree(root, storage)
        os.chmod(storage, 0o700)
        try:
            run = subprocess.run([inspect, "accounts", "wait", str(WAIT_MS), "--", "reload", "--", "dump", "accounts"],
                                 env=environment, capture_output=True, text=True, timeout=120)
        finally:
            bus.terminate()
            bus.wait()
        lines = {}
        for line in run.stdout.splitlines():
            try:
                record = json.loads(line)
            except ValueError:
                continue
            if "op" in record:
                lines[record["op"]] = record
        if run.returncode != 0 or "reload" not in lines or "wait" not in lines:
            raise SystemExit(f"settings_window_open: pimo-inspect accounts failed ({run.returncode}):\n"
                             f"{run.stdout}\n{run.stderr}")
        rows = lines.get("dump", {}).get("result", {}).get("accounts")
        if rows is not None and len(rows) != ACCOUNTS:
            raise SystemExit(f"settings_window_open: the reload listed {len(rows)} health rows, not {ACCOUNTS}")
        return lines["reload"]["ms"] - lines["wait"]["ms"]
    finally:
        shutil.rmtree(home, ignore_errors=True)


def floor_paint(floor, rows_file, display):
    environment = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    run = subprocess.run([floor, str(rows_file)], env=environment, capture_output=True, timeout=60)
    found = FLOOR_PAINTED.search(run.stdout)
    if not found:
        raise SystemExit(f"settings_window_open: the floor logged no paint:\n{run.stdout.decode(errors='replace')}"
                         f"{run.stderr.decode(errors='replace')}")
    return int(found.group(1))


def main(argv):
    pimo, inspect, cli, floor = argv[1:5]
    runs = int(argv[5]) if len(argv) > 5 else 10
    folder = pathlib.Path(tempfile.mkdtemp(prefix="pimo-settings-open-"))
    xvfb, display = start_display()
    try:
        root = make_root(cli, folder)
        rows = seed_accounts(root)
        rows_file = folder / "rows.tsv"
        rows_file.write_text("".join(f"{name}\t{address}\n" for name, address in rows))

        os.environ["PIMO_BENCH_SETTINGS_PANE"] = "accounts"
        try:
            one_start(pimo, display, (REQUEST, PAINTED), root)  # warm-up, not counted
            ours = []
            for _ in range(runs):
                requested, painted = one_start(pimo, display, (REQUEST, PAINTED), root)
                ours.append(painted - requested)
        finally:
            del os.environ["PIMO_BENCH_SETTINGS_PANE"]

        timed_reload(inspect, root)  # warm-up, not counted
        floor_paint(floor, rows_file, display)
        reloads, paints = [], []
        for _ in range(runs):
            reloads.append(timed_reload(inspect, root))
            paints.append(floor_paint(floor, rows_file, display))
        floors = [r + p for r, p in zip(reloads, paints)]
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(folder, ignore_errors=True)
    print(f"floor  Settings on Accounts ({ACCOUNTS} accounts): median {statistics.median(floors):7.1f} ms  "
          f"p90 {p90(floors):5d} ms  (reload median {statistics.median(reloads):.1f} ms + paint median "
          f"{statistics.median(paints):.1f} ms; {runs} runs: {floors})")
    print(f"pimo   Settings on Accounts ({ACCOUNTS} accounts): median {statistics.median(ours):7.1f} ms  "
          f"p90 {p90(ours):5d} ms  ({runs} runs: {ours})")
    ratio = statistics.median(ours) / max(1.0, statistics.median(floors))
    print(f"pimo / floor (medians): {ratio:.2f} (goal: at most 1.30)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

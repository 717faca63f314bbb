#!/usr/bin/python3
"""The provider audit journey: the real program in its headless audit mode
(`pimo --provider-manifest-acceptance-stdin`) against a Dovecot account.

Starts the test peers (Dovecot, SMTP, the keyring on a private session bus),
adds a custom account and syncs it with pimo-core-cli on the program's own
data folder, appends five messages whose subject holds "pages", then runs the
program with a provider search request on standard input, as an operator
would:
- expecting 5 visible threads: exit 0, "equal", the search's figures, the
  document pretty-printed with one line feed and naming neither the account
  nor the query;
- expecting 4: exit 2, "mismatch";
- the default request certifies the synced inbox: exit 0, "equal";
- the peers' password is in no byte of standard output, standard error or any
  file below the data folder or the audit's temporary folder, and no private
  copy is left there.

  provider_audit_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import json
import os
import pathlib
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import LIMIT_SECONDS, run_journey  # noqa: E402
from notifications_journey import Peers, check, cli_reply  # noqa: E402

OPTION = "--provider-manifest-acceptance-stdin"


def message(user, n):
    return (f"From: Bob <bob{n}@pimo.test>\r\nTo: {user['email']}\r\nSubject: pages {n}\r\n"
            f"Message-ID: <pages-{n}@pimo.test>\r\nDate: Sun, 27 Dec 2026 12:00:00 +0000\r\n\r\nBody {n}\r\n")


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)

    def journey(home, processes):
        home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
        peers = Peers(processes, home)
        environment = peers.environment()
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            environment.pop(name, None)
        temporary = home / "tmp"
        temporary.mkdir(mode=0o700)
        environment.update({
            "HOME": str(home / "home"),
            "XDG_DATA_HOME": str(home / "data"),
            "XDG_CONFIG_HOME": str(home / "config"),
            "TMPDIR": str(temporary),
            "PIMO_KEYCHAIN_NAMESPACE": f"test.pimo.audit.{os.getpid()}",
        })
        root = home / "data" / "io.tesmor.pimo"
        account_id, _, user = peers.add_account(cli, root, environment)
        for n in range(1, 6):
            peers.command({"cmd": "imap_append", "user": user["name"],
                           "message": message(user, n)})
        synced = subprocess.run([cli, str(root), "invoke", "mail.refresh", json.dumps({"accountId": account_id})],
                                env=environment, capture_output=True, timeout=LIMIT_SECONDS)
        check(cli_reply(synced.stdout).get("ok"), "mail.refresh failed")
        # The application installs the runtime configuration before its core
        # first runs; the tool does not.
        config = root / "config.toml"
        if not config.exists():
            config.write_text("")
            config.chmod(0o600)

        cases = [("the expected threads", 5, 0, "equal"), ("one thread fewer than found", 4, 2, "mismatch")]
        for name, expected, status, result in cases:
            request = json.dumps({"schemaVersion": 1, "operation": "search", "accountId": account_id,
                                  "searchQuery": "subject:pages", "expectedVisibleThreadCount": expected,
                                  "pageLimit": 2})
            done = subprocess.run([pimo, OPTION], input=request.encode(), env=environment, capture_output=True,
                                  timeout=LIMIT_SECONDS)
            (out / f"provider_audit_{status}.json").write_bytes(done.stdout)
            text = done.stdout.decode(errors="replace")
            check(done.returncode == status,
                  f"{name}: status {done.returncode} (expected {status}): {text[-2000:]} "
                  f"{done.stderr.decode(errors='replace')[-2000:]}")
            check(text.endswith("}\n") and not text.endswith("\n\n") and "\n  " in text,
                  f"{name}: not a pretty-printed document and one line feed: {text[:500]!r}")
            document = json.loads(text)
            check(document.get("result") == result, f"{name}: result {document.get('result')!r}")
            check(document.get("scope") == "provider_search" and document.get("provider") == "custom",
                  f"{name}: scope {document.get('scope')!r}, provider {document.get('provider')!r}")
            search = document.get("search", {})
            check(search.get("visibleThreadCount") == 5 and search.get("providerComplete") is True
                  and search.get("pages", 0) >= 3, f"{name}: search {search}")
            check(account_id not in text and "subject:pages" not in text and str(root) not in text,
                  f"{name}: the document names the account, the query or the data folder")
            secret = user["password"].encode()
            check(secret not in done.stdout and secret not in done.stderr,
                  f"{name}: the password is in the program's output")
            print(f"journey: {name}: {status} {result}, {search.get('visibleThreadCount')} threads in "
                  f"{search.get('pages')} pages")

        # The default operation: the synced inbox certified against the
        # server.
        request = json.dumps({"schemaVersion": 1, "accountId": account_id})
        done = subprocess.run([pimo, OPTION], input=request.encode(), env=environment, capture_output=True,
                              timeout=LIMIT_SECONDS)
        text = done.stdout.decode(errors="replace")
        check(done.returncode == 0, f"manifest: status {done.returncode}: {text[-2000:]}")
        document = json.loads(text)
        diff = document.get("diff", {})
        check(document.get("result") == "equal" and document.get("scope") == "inbox"
              and diff.get("remoteCount") == 5 and diff.get("localCount") == 5 and diff.get("totalMismatches") == 0,
              f"manifest: {text[:1000]}")
        check(user["password"].encode() not in done.stdout + done.stderr, "manifest: the password is in the output")
        print("journey: the synced inbox is certified equal, 5 messages on each side")

        left = [p for p in temporary.iterdir() if p.name.startswith("pimo-provider-audit-")]
        check(not left, f"private copies left: {left}")
        for folder in (home / "data", temporary, home / "home", home / "config"):
            for path in folder.rglob("*") if folder.exists() else []:
                if path.is_file() and user["password"].encode() in path.read_bytes():
                    raise SystemExit(f"journey: the password is in {path}")
        print("journey: the password is in no output and no file left")
        print("provider audit journey: 3 passed, 0 failed")
        return 0
    return run_journey("pimo-aj-", journey)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

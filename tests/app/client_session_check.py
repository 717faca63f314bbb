#!/usr/bin/env python3
"""The core client against the real mail core, through pimo-inspect: the
private storage folder, the bundle's Gmail client, the first handshake, the
parameter texts, cancellation, events, termination and release; and the
reply and catalogue modes.

  client_session_check.py PIMO_INSPECT WORK_DIR
"""
import json
import os
import pathlib
import select
import shutil
import stat
import subprocess
import sys
import time

INTERNAL_TEXT = "Something went wrong in Pimo. Try again; if it keeps happening, quit and reopen Pimo."

FAULTS = []


def check(condition, message):
    if not condition:
        FAULTS.append(message)
        print("FAULT:", message)
    return condition


def mode_of(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


class LineTool:
    """A pimo-inspect mode that reads JSON lines, one line at a time."""

    def __init__(self, argv, env=None):
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=env or os.environ.copy())
        self.buffer = b""

    def send(self, request):
        """A request as JSON, or bytes sent as they are."""
        line = request if isinstance(request, bytes) else json.dumps(request).encode()
        self.process.stdin.write(line + b"\n")
        self.process.stdin.flush()

    def read(self, timeout=30.0):
        """The next line of UTF-8 JSON (the core's own log lines are skipped)."""
        deadline = time.monotonic() + timeout
        while True:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                if line.startswith(b"{"):
                    try:
                        return json.loads(line.decode("utf-8"))
                    except ValueError:  # not UTF-8 (UnicodeDecodeError) or not JSON
                        continue
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if not ready:
                return None
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                return None
            self.buffer += chunk

    def ask(self, request, timeout=30.0):
        self.send(request)
        return self.read(timeout)

    def close(self, timeout=60):
        self.process.stdin.close()
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return None


class Session(LineTool):
    """pimo-inspect session ROOT."""

    def __init__(self, inspect, root, env=None):
        super().__init__([inspect, "session", str(root)], env)


def failed_creation(inspect, root):
    result = subprocess.run([inspect, "session", str(root)], input=b"", capture_output=True, timeout=60)
    lines = [json.loads(l) for l in result.stdout.splitlines() if l.startswith(b"{")]
    return result.returncode, (lines[0] if lines else None)


def storage_checks(inspect, work):
    parent = work / "open"
    parent.mkdir(mode=0o755)
    os.chmod(parent, 0o755)
    root = parent / "io.tesmor.pimo"
    session = Session(inspect, root)
    answer = session.ask({"op": "bootstrap"}, timeout=60)
    check(answer and answer.get("coreVersion") == "0.1.0", f"bootstrap: {answer}")
    check(answer and answer.get("storageRootPath") == str(root), f"bootstrap root: {answer}")
    check(session.close() == 0, "the session ends with 0")
    check(mode_of(root) == 0o700, f"root mode {oct(mode_of(root))}")
    check(mode_of(root / "config.toml") == 0o600, "config.toml is 0600")
    check(not [p for p in os.listdir(root) if p.startswith(".config.toml.")], "no staging file is left")

    target = work / "target"
    target.mkdir()
    link = work / "linked"
    link.symlink_to(target)
    status, line = failed_creation(inspect, link)
    check(status == 1 and line and line["error"]["case"] == "storagePathNotRegular"
          and line["error"]["description"].endswith(str(link)), f"a linked root: {status} {line}")

    kept = work / "kept"
    kept.mkdir(mode=0o700)
    own = b"# my own settings\n[gmail]\nclient_id = \"mine\"\n"
    (kept / "config.toml").write_bytes(own)
    os.chmod(kept / "config.toml", 0o644)
    session = Session(inspect, kept)
    check(session.ask({"op": "bootstrap"}, timeout=60) is not None, "bootstrap on a kept configuration")
    session.close()
    check((kept / "config.toml").read_bytes() == own, "an existing config.toml stays as it is")
    check(mode_of(kept / "config.toml") == 0o600, "an existing config.toml becomes 0600")

    linked_config = work / "linkedConfig"
    linked_config.mkdir(mode=0o700)
    (work / "real.toml").write_bytes(b"")
    (linked_config / "config.toml").symlink_to(work / "real.toml")
    status, line = failed_creation(inspect, linked_config)
    check(status == 1 and line and line["error"]["case"] == "storagePathNotRegular"
          and line["error"]["description"].endswith(str(linked_config / "config.toml")),
          f"a linked config.toml: {status} {line}")


def bundle_check(inspect, work):
    bundle = work / "bundle"
    bundle.mkdir()
    (bundle / "bundle.json").write_text(json.dumps({"gmailClientId": "cid-1"}))
    env = os.environ.copy()
    env["PIMO_APP_BUNDLE_DIR"] = str(bundle)
    for name in ("PIMO_GMAIL_CLIENT_ID", "PIMO_GMAIL_CLIENT_SECRET", "PIMO_GMAIL_REDIRECT_URI"):
        env.pop(name, None)
    session = Session(inspect, work / "bundled", env)
    answer = session.ask({"op": "call", "id": 1, "method": "account.oauthStart",
                          "params": {"provider": "gmail", "identity": "someone@gmail.com",
                                     "redirectUri": "http://127.0.0.1:45555/oauth/callback"}}, timeout=60)
    url = (answer or {}).get("data", {}).get("authUrl", "")
    check("client_id=cid-1" in url, f"the bundle's client reaches the core: {answer}")
    session.close()


def command_checks(inspect, work):
    session = Session(inspect, work / "commands")
    answer = session.ask({"op": "call", "id": "list", "method": "account.list", "params": {}}, timeout=60)
    check(answer and answer.get("sent") == "{}", f"account.list sends {{}}: {answer}")
    check(answer and answer.get("data") == {"accounts": [], "total": 0, "duplicateConflicts": []},
          f"account.list answers: {answer}")
    answer = session.ask({"op": "call", "id": "threads", "method": "mail.listThreads",
                          "params": {"folder": "inbox", "limit": 20}})
    check(answer and answer.get("sent") == '{"accountId":null,"folder":"inbox","limit":20}',
          f"mail.listThreads sends: {answer}")
    check(answer and answer.get("data", {}).get("accountId") == "__all__", f"mail.listThreads answers: {answer}")

    answer = session.ask({"op": "call", "id": "thread", "method": "mail.getThread",
                          "params": {"accountId": "a1", "threadId": "t1"}, "cancel": "before"})
    check(answer and answer.get("cancelled") is True, f"a cancelled mail.getThread: {answer}")
    for method, params in (("mail.listThreads", {"folder": "inbox", "limit": 20}),
                           ("mail.getInlineImage", {"accountId": "a1", "messageId": "m1", "cid": "c1"})):
        for cancel in ("before", "afterSend"):
            answer = session.ask({"op": "call", "id": method, "method": method, "params": params,
                                  "cancel": cancel})
            check(answer and ("data" in answer or "error" in answer) and "cancelled" not in answer,
                  f"{method} cancelled {cancel} still answers: {answer}")

    # A registered command the core does not serve ends as the core's error.
    answer = session.ask({"op": "call", "id": "search", "method": "search.query",
                          "params": {"accountId": "a1", "query": "hello", "limit": 50}})
    error = (answer or {}).get("error", {})
    if error.get("body", {}).get("domainCode") == "UNKNOWN_METHOD":
        check(error.get("case") == "coreError" and error.get("diagnostic") == "[UNKNOWN_METHOD] Unsupported method"
              and "[" not in error.get("description", "["),
              f"search.query on a core without search: {answer}")
    else:
        check(answer and ("data" in answer or "error" in answer), f"search.query answers: {answer}")

    for i in range(5):
        answer = session.ask({"op": "call", "id": i, "method": "account.retryCleanup", "params": {}})
        check(answer and "data" in answer, f"account.retryCleanup: {answer}")
    events = []
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and len([e for e in events if e["event"] == "account.cleanupChanged"]) < 5:
        answer = session.ask({"op": "events", "waitMs": 200})
        events += (answer or {}).get("events", [])
    cleanup = [e for e in events if e["event"] == "account.cleanupChanged"]
    check(len(cleanup) == 5, f"five account.cleanupChanged events: {len(cleanup)}")
    stamps = [e["meta"]["serverTs"] for e in cleanup]
    check(all(isinstance(s, int) and s > 0 for s in stamps) and stamps == sorted(stamps),
          f"events carry serverTs in order: {stamps}")

    answer = session.ask({"op": "terminate"}, timeout=60)
    report = (answer or {}).get("report")
    check(report is not None and report.get("graceful") is True and len(report) == 9,
          f"termination report: {answer}")
    answer = session.ask({"op": "call", "id": "late", "method": "account.list", "params": {}})
    check(answer and answer.get("error", {}).get("body", {}).get("providerCode") == "CORE_TERMINATING",
          f"account.list after termination: {answer}")
    answer = session.ask({"op": "call", "id": "lateThread", "method": "mail.getThread",
                          "params": {"accountId": "a1", "threadId": "t1"}})
    check(answer and answer.get("serviceError", {}).get("description")
          == "The native core could not register this request.", f"mail.getThread after termination: {answer}")
    # After a graceful termination nothing is left to wait for: a release
    # that took the core's whole 8 s end limit waited on something that had
    # already ended (a loaded machine adds well under that).
    started = time.monotonic()
    answer = session.ask({"op": "release"}, timeout=30)
    took = time.monotonic() - started
    check(answer == {"released": True, "pumpEnded": True} and took < 8.0,
          f"release ends the pump without waiting out the core's end limit: {answer} in {took:.1f} s")
    answer = session.ask({"op": "events"})
    check(answer and answer.get("ended") is True, f"the stream has ended: {answer}")
    check(session.close() == 0, "the session ends with 0 after release")


def reply_checks(inspect):
    def reply(record, text):
        result = subprocess.run([inspect, "reply", record], input=text.encode(), capture_output=True, timeout=30)
        lines = [json.loads(l) for l in result.stdout.splitlines() if l.startswith(b"{")]
        return lines[0] if lines else None

    default_body = {"domainCode": "UNKNOWN", "retryable": False, "debugMessage": "Unknown core error"}
    cases = [
        ("AccountListResponse", '{"ok":false}', {"case": "coreError", "body": default_body}),
        ("AccountListResponse", '{"ok":false,"error":null}', {"case": "coreError", "body": default_body}),
        ("AccountListResponse", '{"ok":true}', {"case": "missingResponseData"}),
        ("AccountListResponse", '{"ok":true,"data":null}', {"case": "missingResponseData"}),
        ("SyncResumeAfterSystemRecoveryResponse", '{"ok":true}', {"case": "missingResponseData"}),
        ("sync.resumeAfterSystemRecovery", '{"ok":true,"data":null}', {"case": "missingResponseData"}),
        ("AccountListResponse", '{"ok":"true"}', {"case": "invalidResponse", "text": '{"ok":"true"}'}),
        ("AccountListResponse", '{"data":{}}', {"case": "invalidResponse", "text": '{"data":{}}'}),
        ("AccountListResponse", '{"ok":false,"data":{"total":"x"},"error":{"domainCode":"X"}}',
         {"case": "invalidResponse"}),
        ("AccountListResponse", '{"ok":false,"error":{"debugMessage":"x"}}', {"case": "invalidResponse"}),
    ]
    for record, text, expected in cases:
        answer = reply(record, text)
        error = (answer or {}).get("error", {})
        check(all(error.get(k) == v for k, v in expected.items()), f"reply {record} {text}: {answer}")
    answer = reply("AccountListResponse",
                   '{"ok":true,"data":{"accounts":[],"total":0,"duplicateConflicts":[]},"error":{"domainCode":"X"}}')
    check(answer == {"data": {"accounts": [], "total": 0, "duplicateConflicts": []}}, f"data wins: {answer}")
    answer = reply("AccountListResponse", '{"ok":false,"error":{"domainCode":"UNKNOWN_METHOD",'
                                          '"debugMessage":"Unsupported method"}}')
    # The code and the core's words for the log; a person's text for the kind.
    check(answer and answer["error"]["diagnostic"] == "[UNKNOWN_METHOD] Unsupported method"
          and answer["error"]["description"] == INTERNAL_TEXT,
          f"a core error's description: {answer}")


def catalogue_checks(inspect, expected_rows, expected_methods):
    result = subprocess.run([inspect, "catalogue"], capture_output=True, timeout=30)
    rows = [json.loads(l) for l in result.stdout.splitlines() if l.startswith(b"{")]
    check(len(rows) == expected_rows, f"catalogue rows: {len(rows)}")
    check(len({r["method"] for r in rows}) == expected_methods, "catalogue methods")
    registered = {r["method"] for r in rows if r["path"] == "registered"}
    check(registered <= {"mail.getThread", "search.query", "search.indexBodyRange"}
          and "mail.getThread" in registered, f"registered rows: {registered}")


def main(argv):
    inspect, work = argv[1], pathlib.Path(argv[2])
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    rows = int(os.environ.get("PIMO_CATALOGUE_ROWS", "71"))
    methods = int(os.environ.get("PIMO_CATALOGUE_METHODS", "70"))
    reply_checks(inspect)
    catalogue_checks(inspect, rows, methods)
    storage_checks(inspect, work)
    bundle_check(inspect, work)
    command_checks(inspect, work)
    print(f"client session: {len(FAULTS)} fault(s)")
    return 1 if FAULTS else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

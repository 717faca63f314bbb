#!/usr/bin/env python3
"""The headless acceptance mode of the real program, run as a script would:
no display, no session bus, no platform plugin chosen, one request on
standard input, one document on standard output and the exit status.

  provider_acceptance_check.py PIMO

Each case runs `pimo` with a fresh data folder and compares the whole
standard output and the status. The launcher's own refusals are one compact
line; the audit's document is pretty-printed over several lines followed by
one line feed, and names neither the storage folder nor the request's
account. A request that is not JSON is refused by the audit (64,
REQUEST_JSON_INVALID).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

OPTION = "--provider-manifest-acceptance-stdin"
LIMIT = 16384
RUN_LIMIT_SECONDS = 120


def error_line(code):
    return ('{"schemaVersion":1,"ok":false,"errorCode":"' + code + '","retryable":false}\n').encode()


def headless_environment(home, with_home=True):
    """The caller's environment without anything of a desktop session."""
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM",
                                "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "HOME")}
    if with_home:
        environment["HOME"] = os.path.join(home, "home")
        environment["XDG_DATA_HOME"] = os.path.join(home, "data")
    return environment


def run(pimo, arguments, stdin, environment):
    """stdin None: a pipe that stays open and is never written (a program
    that read it would wait until the limit)."""
    child = subprocess.Popen([pimo] + arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=environment)
    if stdin is not None:
        try:
            child.stdin.write(stdin)
        except BrokenPipeError:
            pass
        child.stdin.close()
    try:
        status = child.wait(timeout=RUN_LIMIT_SECONDS)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
        raise SystemExit(f"acceptance: pimo {arguments} did not end within {RUN_LIMIT_SECONDS} s")
    output = child.stdout.read()
    errors = child.stderr.read().decode(errors="replace")
    if stdin is None:
        child.stdin.close()
    return output, status, errors


def main(argv):
    pimo = argv[1]
    home = tempfile.mkdtemp(prefix="pimo-acceptance-")
    failures = []
    try:
        environment = headless_environment(home)
        storage_root = os.path.join(home, "data", "io.tesmor.pimo")
        account = "acct-acceptance-7"
        request = json.dumps({"accountId": account, "searchQuery": "from:auditor", "providers": ["imap"]})
        exact = request[:-1] + " " * (LIMIT - len(request)) + "}"
        assert len(exact.encode()) == LIMIT

        fixed_cases = [
            ("the option with a following argument", [OPTION, "x"], None, error_line("REQUEST_ARGUMENT_INVALID"), 64),
            ("the option twice", [OPTION, OPTION], None, error_line("REQUEST_ARGUMENT_INVALID"), 64),
            ("the option after another argument", ["x", OPTION], None, error_line("REQUEST_ARGUMENT_INVALID"), 64),
            ("the option after Qt's own options", ["-platform", "offscreen", OPTION], None,
             error_line("REQUEST_ARGUMENT_INVALID"), 64),
            ("empty standard input", [OPTION], b"", error_line("REQUEST_STDIN_INVALID"), 64),
            ("16,385 bytes", [OPTION], exact.encode() + b" ", error_line("REQUEST_STDIN_INVALID"), 64),
            ("bytes that are not UTF-8", [OPTION], b'{"accountId":"\xc3\x28"}', error_line("REQUEST_STDIN_INVALID"),
             64),
        ]
        for name, arguments, stdin, expected, status in fixed_cases:
            output, got, errors = run(pimo, arguments, stdin, environment)
            if (output, got) != (expected, status):
                failures.append(f"{name}: status {got}, output {output!r} (expected {status}, {expected!r}); "
                                f"stderr: {errors[-2000:]}")
            else:
                print(f"acceptance: {name}: {status} {expected.decode().strip()}")

        # A reader that went away: the run ends with its own status, not by
        # SIGPIPE (a negative status here).
        child = subprocess.Popen([pimo, OPTION, "x"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=environment)
        child.stdout.close()
        try:
            got = child.wait(timeout=RUN_LIMIT_SECONDS)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
            raise SystemExit("acceptance: pimo with a closed standard output did not end")
        child.stderr.close()
        if got != 64:
            failures.append(f"a closed standard output: status {got} (expected 64)")
        else:
            print("acceptance: a closed standard output: 64")

        output, got, errors = run(pimo, [OPTION], b"{}", headless_environment(home, with_home=False))
        if (output, got) != (error_line("STORAGE_ROOT_UNAVAILABLE"), 1):
            failures.append(f"no home folder: status {got}, output {output!r}; stderr: {errors[-2000:]}")
        else:
            print("acceptance: no home folder: 1 STORAGE_ROOT_UNAVAILABLE")

        soak = json.dumps({"schemaVersion": 1, "operation": "soakHealth",
                           "soakPolicy": {"expectedAccountCount": 0}}).encode()
        for name, stdin in (("a request of exactly 16,384 bytes", exact.encode()),
                            ("a request that is not JSON", b"not json at all"),
                            ("soak health before the data folder exists", soak)):
            output, got, errors = run(pimo, [OPTION], stdin, environment)
            # Every operation of the audit answers with its own document.
            text = output.decode(errors="replace")
            if not output.endswith(b"}\n") or output.endswith(b"\n\n") or b"\n  " not in output:
                failures.append(f"{name}: not a pretty-printed document and one line feed: {output[:500]!r}")
                continue
            try:
                document = json.loads(output[:-1])
            except ValueError:
                failures.append(f"{name}: not JSON: {output[:500]!r}")
                continue
            if not isinstance(document, dict) or document.get("schemaVersion") != 1:
                failures.append(f"{name}: not the audit's document: {output[:500]!r}")
                continue
            if storage_root in text or account in text:
                failures.append(f"{name}: the document names the storage folder or the account")
            if name == "a request that is not JSON" and (got, document.get("errorCode")) != (64, "REQUEST_JSON_INVALID"):
                failures.append(f"{name}: status {got}, code {document.get('errorCode')} (expected 64 REQUEST_JSON_INVALID)")
            if name.startswith("soak health") and (
                    got != 1 or document.get("errorCode") != "STORAGE_ROOT_INVALID"
                    or document.get("diagnostics", {}).get("scope") != "currentInvocation"):
                failures.append(f"{name}: status {got}, expected 1 STORAGE_ROOT_INVALID with the run's capture: "
                                f"{output[:500]!r}")
            print(f"acceptance: {name}: the audit's document, status {got} {document.get('errorCode', '')}")
    finally:
        shutil.rmtree(home, ignore_errors=True)
    for failure in failures:
        print("acceptance: FAILED " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Every pimo-inspect mode that reads lines, fed lines that are not requests
(invalid UTF-8, NUL): each answers an error in valid UTF-8 JSON within a
second and goes on serving the requests after it; the modes that read their
lines in one go answer an error and end.

  inspect_line_input_check.py PIMO_INSPECT WORK_DIR
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from client_session_check import FAULTS, LineTool, check  # noqa: E402

BAD_LINES = [
    ("invalid byte", b"\xff\xfe"),
    ("invalid byte in a text", b'{"op":"\xc3\x28"}'),
    ("encoded surrogate", b'{"op":"next","answer":"\xed\xa0\x80"}'),
    ("overlong slash", b'\xc0\xaf{"op":"next"}'),
    ("NUL", b"\x00"),
    ("NUL in a request", b'{"op":"next",\x00"answer":"x"}'),
    ("truncated sequence", b'{"op":"\xe2\x82'),
]

def decoded(raw):
    """The answer as JSON when it is UTF-8 JSON, else None."""
    try:
        return json.loads(raw.decode("utf-8"))
    except ValueError:
        return None


def check_serving(name, argv, env, request, accepted, status):
    mode = LineTool(argv, env)
    # The first answer waits for the mode to start.
    first = mode.ask(request, 60)
    check(first is not None and accepted(first), f"{name}: the request before: {first}")
    for label, line in BAD_LINES:
        # Only a line of UTF-8 JSON counts as an answer.
        answer = mode.ask(line, 1.0)
        if not check(answer is not None, f"{name}: {label}: no answer within a second"):
            break
        check(isinstance(answer, dict) and "error" in answer, f"{name}: {label}: {answer}")
        after = mode.ask(request, 5)
        check(after is not None and accepted(after), f"{name}: {label}: the request after: {after}")
    check(mode.close() == status, f"{name}: status {mode.process.returncode}, wanted {status}")


def main(argv):
    tool, work = argv[1], pathlib.Path(argv[2])
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    env = dict(os.environ, XDG_DATA_HOME=str(work / "data"), XDG_CONFIG_HOME=str(work / "config"))
    env.pop("PIMO_TEST_MODEL_RELEASE", None)

    check_serving("intelligence", [tool, "intelligence"], env, {"op": "next", "answer": "x"},
                  lambda a: isinstance(a, dict) and "queued" in a, 0)
    # Status 64 at the end: some lines were not requests.
    check_serving("translation", [tool, "translation"], env, {"op": "segments", "text": "Hi there.", "max": 100},
                  lambda a: isinstance(a, dict) and "pieces" in a, 64)
    check_serving("session", [tool, "session", str(work / "root" / "io.tesmor.pimo")], env, {"op": "bootstrap"},
                  lambda a: isinstance(a, dict) and "storageRootPath" in a, 0)

    # The wire modes read their lines in one go: an error answer, status 65.
    for mode in ("wire", "wire-equal"):
        for label, line in BAD_LINES:
            text = line + b"\n" + (line + b"\n" if mode == "wire-equal" else b"")
            done = subprocess.run([tool, mode, "JSONValue"], input=text, capture_output=True, timeout=30, env=env)
            answer = decoded(done.stdout.strip())
            check(done.returncode == 65 and isinstance(answer, dict) and "error" in answer,
                  f"{mode}: {label}: status {done.returncode}, {done.stdout!r}")

    if FAULTS:
        print(f"{len(FAULTS)} faults")
        return 1
    print("inspect line input: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

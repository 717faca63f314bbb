#!/usr/bin/env python3
"""Captures the mail core's replies to the commands of core_commands.json as
the golden fixtures of the wire records: tests/fixtures/app-wire/, one file a
command, written by this script only, never by hand.

  capture_core_replies.py BUILD_DIR [OUT_DIR]

BUILD_DIR holds a build of pimo_app_wire_core_tests (tests/app/wire/core/),
the agreement test against the real core: it starts the test peers, adds an
IMAP account at their Dovecot with the seed messages of core_commands.json,
and sends every step, encoded by the application's request records, to a
core through the C bridge. Run with PIMO_WIRE_CAPTURE it also writes each
reply it received as

  {"method", "request", "response", "params", "reply"}

(the parameters the core was sent, with the peer user's password masked, and
the whole reply envelope as the core wrote it). The fixtures are replaced
only when the run got through every step; the script ends with the test's
own status, so a record that disagrees with the core fails the capture too.

The plan's "probes" (commands the core may not serve yet) are checked by the
same test but never captured.

Adding a command: a step in core_commands.json, then a run of this script.
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
TOP = HERE.parents[2]


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 64
    program = pathlib.Path(argv[1]).resolve() / "tests" / "app" / "pimo_app_wire_core_tests"
    out = pathlib.Path(argv[2]).resolve() if len(argv) > 2 else TOP / "tests" / "fixtures" / "app-wire"
    if not program.exists():
        print(f"capture: build {program.name} first", file=sys.stderr)
        return 64
    with tempfile.TemporaryDirectory(prefix="pimo-wire-capture-") as folder:
        env = dict(os.environ, PIMO_WIRE_CAPTURE=folder, PIMO_SOURCE_DIR=str(TOP), QT_QPA_PLATFORM="offscreen")
        done = subprocess.run([str(program), "core_agreement"], env=env)
        captured = sorted(pathlib.Path(folder).glob("*.json"))
        expected = len(json.loads((HERE / "core_commands.json").read_text())["steps"])
        if len(captured) != expected:
            print(f"capture: {len(captured)} of {expected} replies captured; fixtures left as they were",
                  file=sys.stderr)
            return done.returncode or 1
        out.mkdir(parents=True, exist_ok=True)
        for old in out.glob("*.json"):
            old.unlink()
        for path in captured:
            shutil.copy(path, out / path.name)
            print(f"{out / path.name}")
    return done.returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Runs pimo-inspect as the tests and people use it and checks what it wrote.

  pimo_inspect_check.py PIMO_INSPECT OUT_DIR
"""
import json
import pathlib
import struct
import subprocess
import sys

REQUIRED = (
    ["button.%s.%s" % (k, s) for k in ("primary", "secondary") for s in ("enabled", "pressed", "disabled")]
    + ["badge." + t for t in ("neutral", "info", "success", "warning", "error")]
    + ["avatar.name.%d" % i for i in range(9)]
    + ["avatar.address." + k for k in "abcd"]
    + ["avatar.organization", "avatar.emphasized", "state", "loading", "brandMark"]
    + ["notice." + t for t in ("info", "success", "warning", "error")]
    + ["palette.accent", "palette.star", "palette.success.background", "palette.error.border"]
)
INITIALS = ["FL", "AC", "W", "@", "邮件", "É", "OT", "MB", "AB"]


def run(tool, *args):
    return subprocess.run([tool, *args], capture_output=True, text=True, timeout=240)


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    return struct.unpack(">II", data[16:24])


def check_run(tool, out, appearance, language):
    folder = out / f"{appearance}-{language}"
    args = ["components", str(folder), "--appearance", appearance]
    if language != "en":
        args += ["--language", language]
    done = run(tool, *args)
    assert done.returncode == 0, f"{args}: exit {done.returncode}: {done.stderr}"
    document = json.loads((folder / "components.json").read_text())
    assert document["appearance"] == appearance, document["appearance"]
    assert document["language"] == language, document["language"]
    width, height = png_size(folder / f"components-{appearance}.png")
    items = {item["name"]: item for item in document["items"]}
    assert len(items) == len(document["items"]), "item names repeat"
    for name in REQUIRED:
        assert name in items, f"{name} missing"
    for item in document["items"]:
        assert set(item) == {"name", "x", "y", "w", "h", "text"}, item
        assert 0 <= item["x"] and item["x"] + item["w"] <= width and 0 <= item["y"] and item["y"] + item["h"] <= height, item
    for i, initials in enumerate(INITIALS):
        assert items[f"avatar.name.{i}"]["text"] == initials, items[f"avatar.name.{i}"]
    assert (items["brandMark"]["w"], items["brandMark"]["h"]) == (100, 100)
    return items


def main(argv):
    tool, out = argv[1], pathlib.Path(argv[2])
    english = check_run(tool, out, "light", "en")
    check_run(tool, out, "dark", "en")
    chinese = check_run(tool, out, "dark", "zh_CN")
    assert english["loading"]["text"] == "Loading Local Mailbox…"
    assert english["state"]["text"] == "No Conversation Selected"
    # Every text the gallery looks up is translated.
    for name, item in english.items():
        if name.startswith(("button.", "badge.", "notice.")) or name in ("state", "loading"):
            assert chinese[name]["text"] and chinese[name]["text"] != item["text"], f"{name} is not translated"
    assert chinese["loading"]["text"] == "正在载入本地邮箱…", chinese["loading"]

    for args, what in ((["wire"], "an unknown mode"), (["components"], "no folder"),
                       (["components", str(out / "x"), "--appearance", "sepia"], "a bad appearance"),
                       ([], "no mode")):
        done = run(tool, *args)
        assert done.returncode == 64, f"{what}: exit {done.returncode}"
        lines = done.stderr.strip().splitlines()
        assert len(lines) == 1 and lines[0].startswith("pimo-inspect: "), f"{what}: {done.stderr!r}"
    print("pimo-inspect: 4 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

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
    + ["localSearch.%s%s" % (k, t) for k in ("compact", "prominent") for t in ("", ".text")]
    + ["translation." + s for s in ("idle", "checking", "translating", "translated", "failed", "alreadyInTarget",
                                    "narrow")]
)
TRANSLATION_TEXTS = {
    "idle": "German → English | Translate",
    "checking": "German → English | Checking language availability… | Cancel",
    "translating": "German → English | Translating 2 of 3… | Cancel",
    "translated": "German → English | Show Original | Copy Translation",
    "failed": "German → English | Try Again | The translator of this computer stopped. Please try again.",
    "alreadyInTarget": "English → English | This message is already in the selected language.",
    "narrow": "German → English | Translate",
}
COMPOSERS = ["new", "reply", "conflicted", "scheduled", "attachments"]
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
    composers = [c["name"] for c in document["composers"]]
    assert composers == COMPOSERS, composers
    for composer in document["composers"]:
        assert composer["png"] == f"composer-{composer['name']}-{appearance}.png", composer
        assert png_size(folder / composer["png"]) == (760, 640), composer
    parts = {p["name"]: p for p in document["composerParts"]}
    assert list(parts) == ["toolbar", "templatesMenu", "scheduleSheet", "templateSheet", "linkSheet"], list(parts)
    for name, size in (("scheduleSheet", (540, 500)), ("templateSheet", (520, 360)), ("linkSheet", (520, 320))):
        assert png_size(folder / parts[name]["png"]) == size, parts[name]
    assert parts["toolbar"]["h"] == 40, parts["toolbar"]
    for part in parts.values():
        assert part["png"] == f"composer-{part['name']}-{appearance}.png", part
    return items


def wire(tool, mode, record, text):
    done = subprocess.run([tool, mode, record], input=text, capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout.strip()


def agrees(core, ours):
    """The record's encoding carries the core's members; a null may be left out."""
    if isinstance(core, dict) and isinstance(ours, dict):
        return (all(agrees(v, ours[k]) if k in ours else v is None for k, v in core.items())
                and all(k in core for k in ours))
    if isinstance(core, list) and isinstance(ours, list):
        return len(core) == len(ours) and all(agrees(a, b) for a, b in zip(core, ours))
    return type(core) is type(ours) and core == ours


def check_wire(tool):
    """The wire modes, as the checks of the records and the fixtures use them."""
    cases = [
        ("wire", "ListThreadsRequest", '{"folder":"inbox","limit":20}', 0,
         '{"accountId":null,"folder":"inbox","limit":20}'),
        ("wire", "ListThreadsRequest", '{"folder":"inbox"}', 65, '{"error":{"kind":"missing","path":"limit"}}'),
        ("wire", "MailAccount", "[]", 65, '{"error":{"kind":"notObject","path":""}}'),
        ("wire", "MailAccount", "{oops", 65, '{"error":{"kind":"syntax","path":""}}'),
        ("wire", "JSONValue", "9007199254740993", 0, "9007199254740992"),
        ("wire", "SyncResumeAfterSystemRecoveryRequest", "5", 0, "{}"),
        ("wire-equal", "JSONValue", "1\n1.0\n", 0, "true"),
        ("wire-equal", "JSONValue", "1\ntrue\n", 0, "false"),
        ("wire", "MailReadingSession.Entry", '{"offset":0.0,"expanded":{},"zoom":1}', 0, '{"offset":0,"expanded":{}}'),
        ("wire", "MailReadingSession.Entry", '{"offset":"0","expanded":{}}', 65,
         '{"error":{"kind":"type","path":"offset"}}'),
        ("wire-equal", "MailReadingSession.Entry", '{"offset":1,"expanded":{"m":true}}\n{"expanded":{"m":true},"offset":1.0}\n',
         0, "true"),
        ("wire-equal", "AccountListRequest", "[]\nnull\n", 0, "true"),
        ("wire-equal", "MailAddress", '{"email":"a"}\n{}\n', 65, '{"error":{"kind":"missing","path":"email"}}'),
        ("wire-equal", "MailAddress", '{"email":"a"}\n', 65, '{"error":{"kind":"syntax","path":""}}'),
    ]
    for mode, record, text, status, output in cases:
        got = wire(tool, mode, record, text)
        assert got == (status, output), f"{mode} {record} {text!r}: {got}"
    # Every reply the core gave in the golden fixtures comes back through the
    # tool as the core wrote it, less its nulls.
    fixtures = sorted((pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "app-wire").glob("*.json"))
    assert fixtures, "no wire fixtures"
    for path in fixtures:
        fixture = json.loads(path.read_text())
        reply = fixture["reply"]
        record, value = (fixture["response"], reply["data"]) if reply["ok"] else ("CoreErrorBody", reply["error"])
        status, output = wire(tool, "wire", record, json.dumps(value, ensure_ascii=False))
        assert status == 0, f"{path.name}: {output}"
        assert agrees(value, json.loads(output)), f"{path.name}: {output}"
        params = json.dumps(fixture["params"], separators=(",", ":"), ensure_ascii=False)
        assert wire(tool, "wire", fixture["request"], params) == (0, params), f"{path.name}: parameters"


def search_filter(tool, request):
    done = subprocess.run([tool, "search-filter"], input=json.dumps(request), capture_output=True, text=True,
                          timeout=120)
    return done.returncode, done.stdout.strip(), done.stderr


def check_search_filter(tool):
    """The filter sheet driven through its widgets."""
    status, output, errors = search_filter(tool, {
        "query": "from:billing subject:report", "kind": "subject", "senderSuggestions": ["ada@example.com"],
        "steps": [{"kind": "from"}, {"value": "team"}, {"press": "Return"}]})
    assert status == 0, errors
    state = json.loads(output)
    assert list(state) == ["kind", "value", "date", "showsValue", "showsDate", "suggestionsMenu", "applyEnabled",
                           "message", "applied", "cancelled"], output
    assert (state["kind"], state["value"], state["showsValue"], state["showsDate"]) == ("from", "team", True, False), output
    assert state["suggestionsMenu"] and state["applyEnabled"] and state["message"] is None, output
    assert state["applied"] == "subject:report from:team" and not state["cancelled"], output

    status, output, errors = search_filter(tool, {
        "query": "before:2024-05-01", "kind": "after",
        "steps": [{"date": "2024-05-01"}, {"press": "Apply"}]})
    state = json.loads(output)
    assert status == 0 and state["showsDate"] and not state["showsValue"], output
    assert not state["applyEnabled"] and state["applied"] is None, output
    assert state["message"] == "Enter a value without quotes and choose an end date later than the start date.", output

    status, output, errors = search_filter(tool, {
        "query": "x", "kind": "to", "senderSuggestions": ["ada@example.com"],
        "steps": [{"value": "a\"b"}, {"kind": "before"}, {"preset": "Today"},
                  {"press": "Cancel"}]})
    state = json.loads(output)
    assert status == 0 and state["kind"] == "before" and state["cancelled"] and state["applied"] is None, output
    assert not state["suggestionsMenu"] and len(state["date"]) == 10, output

    for request in ({"kind": "from"}, {"query": "x", "kind": "sender"},
                    {"query": "x", "kind": "from", "steps": [{"press": "Enter"}]}):
        status, _, errors = search_filter(tool, request)
        assert status == 65 and "pimo-inspect: search-filter: " in errors, (request, status, errors)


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
    for state, text in TRANSLATION_TEXTS.items():
        assert english["translation." + state]["text"] == text, english["translation." + state]
        assert chinese["translation." + state]["text"] != text, chinese["translation." + state]
    # The stacked bar is higher than the row of the same state.
    assert english["translation.narrow"]["h"] > english["translation.idle"]["h"], english["translation.narrow"]

    for args, what in ((["sepia"], "an unknown mode"), (["wire"], "no record name"),
                       (["wire", "MailThread"], "an unknown record"), (["components"], "no folder"),
                       (["components", str(out / "x"), "--appearance", "sepia"], "a bad appearance"),
                       ([], "no mode")):
        done = run(tool, *args)
        assert done.returncode == 64, f"{what}: exit {done.returncode}"
        lines = done.stderr.strip().splitlines()
        assert len(lines) == 1 and lines[0].startswith("pimo-inspect: "), f"{what}: {done.stderr!r}"
    check_wire(tool)
    check_search_filter(tool)
    print("pimo-inspect: 6 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""pimo-inspect's translation mode against this computer's apertium (eng-spa)
and CLD2: the readable text, the pieces, the matcher, the recognised
language, the languages offered, and whole translations through the model
(three pieces through one process, a cancelled run that leaves no process,
a NUL in the mail, Chinese to English refused, the automatic pairs stored).

  translation_inspect_check.py PIMO_INSPECT WORK_DIR
"""
import json
import os
import shutil
import subprocess
import sys

UNSUPPORTED = "This computer has no translator from Chinese to English."
EMPTY = "There is no message content to translate."
TOO_LONG = "This conversation is too long to translate at once. Open a shorter conversation."
PARAGRAPH = ("The house is red and the garden is very large. My friend reads a book every evening. "
             "We will meet at the station tomorrow morning. ") * 4


def english(characters):
    text = ""
    while len(text) < characters:
        text += PARAGRAPH.strip() + "\n"
    return text[:characters].strip()


def run(tool, env, *requests):
    text = "".join(json.dumps(r, ensure_ascii=False) + "\n" for r in requests)
    done = subprocess.run([tool, "translation", "--modes", env["PIMO_CHECK_MODES"]], input=text.encode(),
                          capture_output=True, timeout=600, env=env)
    errors = done.stderr.decode()
    if "Sanitizer" in errors or "runtime error" in errors:
        raise SystemExit(f"pimo-inspect translation: a sanitizer's report:\n{errors[-3000:]}")
    lines = [json.loads(line) for line in done.stdout.decode().splitlines() if line.strip()]
    return done.returncode, lines, errors


def own_modes(work):
    """Debian's eng-spa mode over a link to its data in the work folder, so
    that the check's own apertium stages are told apart by their command
    lines from those of tests running beside it."""
    modes, data = os.path.join(work, "modes"), os.path.join(work, "eng-spa-data")
    os.makedirs(modes)
    os.symlink("/usr/share/apertium/apertium-eng-spa", data)
    with open("/usr/share/apertium/modes/eng-spa.mode") as mode:
        text = mode.read().replace("/usr/share/apertium/apertium-eng-spa", data)
    with open(os.path.join(modes, "eng-spa.mode"), "w") as mode:
        mode.write(text)
    return modes, data


def pipelines(data):
    done = subprocess.run(["pgrep", "-c", "-f", data], capture_output=True)
    return int(done.stdout.decode().strip() or "0")


def main(argv):
    tool, work = argv[1], argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    if not os.path.exists("/usr/share/apertium/modes/eng-spa.mode"):
        print("translation inspect: apertium-eng-spa is not installed (tools/packages/app.txt)")
        return 1
    modes, data = own_modes(work)
    env = dict(os.environ, XDG_CONFIG_HOME=work, PIMO_LANGUAGE="en", PIMO_CHECK_MODES=modes)
    faults = []

    def expect(name, got, wanted):
        if got != wanted:
            faults.append(f"{name}:\n  got    {json.dumps(got, ensure_ascii=False)[:800]}\n"
                          f"  wanted {json.dumps(wanted, ensure_ascii=False)[:800]}")

    # The readable text, the pieces, the matcher and CLD2, in one invocation.
    status, lines, errors = run(tool, env,
        {"op": "readable", "html": "<style>p{}</style><p>Hello</p><div hidden>x</div><p>W&ouml;rld&nbsp;&amp;lt;</p>"},
        {"op": "readable", "plain": "\n  Plain\n\nbody \n", "html": "<b>html</b>"},
        {"op": "readable", "plain": " ", "html": None},
        {"op": "segments", "text": "x" * 4500, "max": 2000},
        {"op": "segments", "text": " \n ", "max": 2000},
        {"op": "segments", "text": "x" * 80001, "max": 2000},
        {"op": "match", "identifier": "en-GB", "languages": ["de", "en"]},
        {"op": "match", "identifier": "xx", "languages": ["de", "fr"]},
        {"op": "match", "identifier": "fr", "languages": []},
        {"op": "detect", "text": english(300)},
        {"op": "detect", "text": "这是一封关于下周会议安排的邮件，请大家准时参加。我们将讨论新产品的发布计划。"},
        {"op": "detect", "text": "12345 !!!"},
        {"op": "languages"})
    expect("pure ops status", (status, errors), (0, ""))
    if len(lines) == 13:
        expect("readable html", lines[0], {"text": "Hello Wörld &lt;"})
        expect("readable plain", lines[1], {"text": "Plain\n\nbody"})
        expect("readable nothing", lines[2], {"text": ""})
        expect("segments 4500", [len(p) for p in lines[3].get("pieces", [])], [2000, 2000, 500])
        expect("segments empty", lines[4], {"error": {"case": "invalidInput", "description": EMPTY}})
        expect("segments too long", lines[5], {"error": {"case": "invalidInput", "description": TOO_LONG}})
        expect("match code", lines[6], {"match": "en"})
        expect("match first", lines[7], {"match": "de"})
        expect("match none", lines[8], {"match": None})
        expect("detect English", lines[9], {"language": "en"})
        expect("detect Chinese", (lines[10].get("language") or "")[:2], "zh")
        expect("detect nothing", lines[11], {"language": None})
        ids = [language["id"] for language in lines[12].get("languages", [])]
        expect("languages hold English and Spanish, no Chinese",
               ("en" in ids, "es" in ids, any(i.startswith("zh") for i in ids)), (True, True, False))
        names = [language["name"] for language in lines[12].get("languages", [])]
        expect("languages by name", names, sorted(names))
    else:
        faults.append(f"pure ops: {len(lines)} lines: {lines}")

    # 5,000 characters of English: three pieces through one process.
    before = pipelines(data)
    text = english(5000)
    status, lines, errors = run(tool, env, {"op": "translate", "text": text, "source": "auto", "target": "es",
                                            "automatic": False})
    expect("translate status", status, 0)
    states = [line["state"] for line in lines if "state" in line]
    final = lines[-1] if lines else {}
    expect("translate states", [s["case"] for s in states],
           ["checkingAvailability", "preparingLanguages", "translating", "translating", "translating", "translated"])
    expect("translate progress", [(s.get("completed"), s.get("total")) for s in states if s["case"] == "translating"],
           [(0, 3), (1, 3), (2, 3)])
    expect("translate processes", final.get("processes"), 1)
    result = final.get("final", {}).get("text", "")
    expect("translate three parts", len(result.split("\n\n")), 3)
    expect("translate differs", result != text and "casa" in result, True)

    # A NUL in the second paragraph: every paragraph is translated.
    paragraphs = english(5500).split("\n")
    paragraphs[len(paragraphs) // 2] = paragraphs[len(paragraphs) // 2][:20] + "\u0000" + paragraphs[len(paragraphs) // 2][20:]
    status, lines, _ = run(tool, env, {"op": "segments", "text": "\n".join(paragraphs), "max": 2000},
                           {"op": "translate", "text": "\n".join(paragraphs), "source": "en",
                            "target": "es", "automatic": False})
    pieces = lines[0].get("pieces", []) if lines else []
    final = lines[-1] if lines else {}
    # Each piece ends with its line feed: the parts join as "\n\n\n".
    parts = final.get("final", {}).get("text", "").split("\n\n\n")
    expect("NUL: translated", final.get("final", {}).get("case"), "translated")
    expect("NUL: a part a piece, each translated", (len(parts), all("casa" in part for part in parts)),
           (len(pieces), True))
    expect("NUL: no NUL comes back", "\u0000" in final.get("final", {}).get("text", ""), False)

    # Cancelled after the first piece: idle, and no apertium process left.
    status, lines, _ = run(tool, env, {"op": "translate", "text": english(60000), "source": "auto", "target": "es",
                                       "automatic": False, "cancelAfterPieces": 1})
    final = lines[-1] if lines else {}
    expect("cancel final", final, {"final": {"case": "idle"}, "processes": 1})
    expect("cancel leaves no process", (before, pipelines(data)), (0, 0))

    # Chinese to English: refused, no process.
    status, lines, _ = run(tool, env, {"op": "translate", "text": "这是一封关于下周会议安排的邮件，请大家准时参加。",
                                       "source": "auto", "target": "en", "automatic": False})
    expect("Chinese to English", lines[-1] if lines else {}, {"final": {"case": "failed", "message": UNSUPPORTED},
                                                              "processes": 0})

    # Automatic: the pair is stored, and an installed pair starts by itself.
    status, lines, _ = run(tool, env,
        {"op": "translate", "text": english(400), "source": "auto", "target": "es", "automatic": True},
        {"op": "pairs"})
    expect("automatic translated", lines[-2].get("final", {}).get("case") if len(lines) >= 2 else None, "translated")
    expect("automatic pair stored", lines[-1] if lines else {}, {"pairs": ["en>es"]})

    # Not a request.
    status, _, _ = run(tool, env, {"op": "unknown"})
    expect("unknown op", status, 64)

    if faults:
        print("\n".join(faults))
        return 1
    print("translation inspect: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""The readable text of mail HTML, whose steps are linear scans, against the
same steps written as the backtracking patterns they stand for (Python's re,
which reads these patterns as ICU does), on random HTML made of the pieces
that matter: start and closing tags in any case, hidden attributes, styles
with '>' inside their quotes, blocks and comments left open, references of
every kind, joiners and white space. A second set is made of whole tags
only, as most mail is (no tag holds a '<'): the one pass that reads such
HTML, hidden elements nested, left open and holding blocks among them.
Through pimo-inspect's translation mode.

  readable_text_patterns_check.py PIMO_INSPECT [SEED]
"""
import json
import os
import random
import re
import subprocess
import sys
import unicodedata

NAMES = {"amp": "&", "lt": "<", "gt": ">", "quot": '"', "nbsp": " ", "shy": "", "eacute": "\u00e9"}
WHITE_SPACE = set("\t\n\x0b\x0c\r \x85\xa0\u1680\u2028\u2029\u202f\u205f\u3000") | {chr(c) for c in range(0x2000, 0x200b)}
BLOCKS = r"<(script|style|head)[^>]*>[\s\S]*?</\1\s*>|<!--[\s\S]*?-->"
HIDDEN = (r"<([a-z][a-z0-9]*)\b[^>]*(?:\bhidden(?=\s|=|>)|aria-hidden\s*=\s*[\"']true[\"']|"
          r"style\s*=\s*[\"'][^\"']*(?:display\s*:\s*none|visibility\s*:\s*hidden)[^\"']*[\"'])[^>]*>[\s\S]*?</\1\s*>")
REFERENCE = r"&(#(?:[xX][0-9a-fA-F]+|[0-9]+)|[A-Za-z][A-Za-z0-9]+);"
# No joiner right after a tag's name: ICU's \w holds the joiners, Python's does not.
PIECES = ["<div", "<span", "<p", "<DIV", " hidden", " HIDDEN=1", " aria-hidden='true'", ' aria-hidden = "true"',
          ' style="display: none"', " style='VISIBILITY:hidden;x'", ' style="color:red"', ' style="a>b display:none"', ">",
          "</div>", "</span>", "</DIV >", "</p>", "<script>", "</script>", "<Style x>", "</style>", "<head>", "</head>",
          "<header>", "<!--", "-->", "&amp;", "&lt;", "&#65;", "&#x42;", "&#xD800;", "&#8589934592;", "&nbsp;", "&shy;",
          "&eacute;", "&bogus;", "&AMP;", "&amp", "text", "W\u00f6rld", "\u4f60\u597d", " ", "\n", "\t", "<", ">", "&", ";",
          "x", "a \u200d", "a\u200cb", "\u00a0", "'", '"', "=", "<br/>", "<>", "</", "\u200b", "\u2028"]
WHOLE_TAGS = ["<div>", "<div hidden>", "<span aria-hidden='true'>", '<p style="display: none">', "<P STYLE='VISIBILITY:hidden'>",
              '<div style="color:red">', "<b hidden class=x>", "<i data-x=unhidden>", "</div>", "</span>", "</DIV >", "</p>",
              "</b>", "<script>", "</script>", "<Style x>", "</style>", "<head>", "</head>", "<header>", "</header>",
              "<!-- c -->", "-->", "<br/>", "<>"]
WHOLE_TAG_PIECES = WHOLE_TAGS + [piece for piece in PIECES if "<" not in piece]


def decoded(match):
    group = match.group(1)
    if group.startswith("#"):
        value = int(group[2:], 16) if group[1] in "xX" else int(group[1:])
        if value > 0xFFFFFFFF or 0xD800 <= value <= 0xDFFF or value > 0x10FFFF:
            return match.group(0)
        return chr(value)
    return NAMES.get(group, match.group(0))


def readable(html):
    text = re.sub(BLOCKS, " ", html, flags=re.I)
    text = re.sub(HIDDEN, " ", text, flags=re.I)
    text = re.sub(r"<[^>]+>", " ", text)
    text = re.sub(REFERENCE, decoded, text)
    out = []
    for i, c in enumerate(text):
        category = unicodedata.category(c)
        if c in "\u200c\u200d" and 0 < i < len(text) - 1 and unicodedata.category(text[i - 1])[0] in "LM" \
                and unicodedata.category(text[i + 1])[0] in "LM":
            out.append(c)
        elif c in "\u034f\u200d":
            pass  # no emoji among the pieces
        elif category in ("Zl", "Zp", "Cc", "Cf"):
            out.append(" " if c in WHITE_SPACE else "")
        else:
            out.append(" " if c in WHITE_SPACE else c)
    return " ".join(piece for piece in "".join(out).split(" ") if piece)


def main(argv):
    tool = argv[1]
    random.seed(int(argv[2]) if len(argv) > 2 else 147)
    cases = ["".join(random.choice(PIECES) for _ in range(random.randint(1, 30))) for _ in range(6000)]
    cases += ["".join(random.choice(WHOLE_TAG_PIECES) for _ in range(random.randint(1, 60))) for _ in range(6000)]
    requests = "".join(json.dumps({"op": "readable", "html": case}) + "\n" for case in cases)
    done = subprocess.run([tool, "translation"], input=requests.encode(), capture_output=True, timeout=300,
                          env=dict(os.environ, PIMO_LANGUAGE="en"))
    errors = done.stderr.decode()
    if done.returncode != 0 or "Sanitizer" in errors or "runtime error" in errors:
        print(f"pimo-inspect translation: status {done.returncode}\n{errors[-3000:]}")
        return 1
    answers = [json.loads(line)["text"] for line in done.stdout.decode().splitlines() if line.strip()]
    if len(answers) != len(cases):
        print(f"{len(answers)} answers to {len(cases)} requests")
        return 1
    faults = [(case, ours, readable(case)) for case, ours in zip(cases, answers) if ours != readable(case)]
    for case, ours, wanted in faults[:10]:
        print(f"{case!r}\n  ours     {ours!r}\n  patterns {wanted!r}")
    if faults:
        print(f"{len(faults)} of {len(cases)} differ")
        return 1
    print(f"readable text: {len(cases)} random documents as the patterns read them")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

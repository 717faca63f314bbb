#!/usr/bin/env python3
"""Converts the Chinese word list and the hidden-Markov-model tables of the
python3-jieba package into the segmenter's data file.

Usage: segmenter_data.py JIEBA_DIR OUTPUT

The tables are Python literals; they are read with ast.literal_eval, never
run. The output is zlib-compressed UTF-8 text, one record a line:
  start STATE LOGP            (4 lines, states B E M S)
  trans FROM TO LOGP          (8 lines)
  emit STATE CHAR LOGP        (one per character and state)
  word WORD FREQ              (the word list, in its own order)
"""
import ast
import os
import sys
import zlib


def table(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    # The file may begin with a __future__ import; the table is "P=" and a
    # literal.
    at = text.find("\nP=") + 1 if not text.startswith("P=") else 0
    if at == 0 and not text.startswith("P="):
        raise SystemExit(f"{path}: expected 'P=' followed by a literal")
    return ast.literal_eval(text[at + 2:].strip())


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    src, out = sys.argv[1], sys.argv[2]
    lines = []
    start = table(os.path.join(src, "finalseg", "prob_start.py"))
    for state in "BEMS":
        lines.append(f"start {state} {start[state]!r}")
    trans = table(os.path.join(src, "finalseg", "prob_trans.py"))
    for a in "BEMS":
        for b, p in sorted(trans.get(a, {}).items()):
            lines.append(f"trans {a} {b} {p!r}")
    emit = table(os.path.join(src, "finalseg", "prob_emit.py"))
    for state in "BEMS":
        for ch, p in sorted(emit.get(state, {}).items()):
            if len(ch) != 1 or ch.isspace():
                continue
            lines.append(f"emit {state} {ch} {p!r}")
    with open(os.path.join(src, "dict.txt"), encoding="utf-8") as f:
        for raw in f:
            parts = raw.strip().split(" ")
            if len(parts) < 2 or not parts[0] or not parts[1].isdigit():
                continue
            lines.append(f"word {parts[0]} {parts[1]}")
    data = ("\n".join(lines) + "\n").encode("utf-8")
    tmp = out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(zlib.compress(data, 9))
    os.replace(tmp, out)


if __name__ == "__main__":
    main()

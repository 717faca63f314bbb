#!/usr/bin/env python3
"""Refuses a capturing lambda written as a temporary of a `co_await` full
expression, e.g. `co_await db::spawn_db([x] { ... })`.

g++ 12 can destroy the captures of such a lambda twice; captures with
non-trivial destructors (shared_ptr, strings, tokens) then corrupt memory.
Name the lambda first and await with the name:

    auto work = [x] { ... };
    co_await db::spawn_db(work);

Usage: check_co_await_lambdas.py DIR_OR_FILE...  (exit status 1 on a finding)
"""
import pathlib
import re
import sys

SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".inc"}
OPENERS = "([{"
CLOSERS = ")]}"
# A `[` after one of these starts a lambda (after a name, `)` or `]` it is a
# subscript).
LAMBDA_CONTEXT = set("(,={?:!&|+-*<>")
LAMBDA_KEYWORDS = ("return", "co_await", "co_return", "co_yield")


def blank_comments_and_literals(text):
    """Replaces comments, string and character literals by spaces (newlines kept),
    so offsets and line numbers stay those of the source."""
    out = list(text)
    i, n = 0, len(text)

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            blank(i + 1, j)
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # digit separator: 10'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            blank(i + 1, min(j, n))
            i = j + 1
        else:
            i += 1
    return "".join(out)


def matching_bracket(code, start):
    """Index of the bracket closing the one at `start`, or -1."""
    depth = 0
    for k in range(start, len(code)):
        ch = code[k]
        if ch in OPENERS:
            depth += 1
        elif ch in CLOSERS:
            depth -= 1
            if depth == 0:
                return k
    return -1


def full_expression(code, pos):
    """The span of the full expression around offset `pos`: from the last `;`,
    `{` or `}` of the same nesting level before it to the next `;` or unmatched
    closer after it."""
    depth = 0
    begin = 0
    for k in range(pos - 1, -1, -1):
        ch = code[k]
        if ch == "}" and depth == 0:
            begin = k + 1  # the end of the block before this statement
            break
        if ch in CLOSERS:
            depth += 1
        elif ch in OPENERS:
            if depth == 0:
                if ch == "{":
                    begin = k + 1
                    break
                continue  # the co_await is an argument: keep going out
            depth -= 1
        elif ch == ";" and depth == 0:
            begin = k + 1
            break
    # A `(`...`)` around a for/if/while header is not part of the expression,
    # but including it only widens the search, and such headers hold no lambdas
    # in practice.
    depth = 0
    end = len(code)
    for k in range(pos, len(code)):
        ch = code[k]
        if ch in OPENERS:
            depth += 1
        elif ch in CLOSERS:
            if depth == 0:
                end = k
                break
            depth -= 1
        elif ch == ";" and depth == 0:
            end = k
            break
    return begin, end


def previous_token(code, k):
    j = k - 1
    while j >= 0 and code[j].isspace():
        j -= 1
    if j < 0:
        return ""
    if code[j].isalnum() or code[j] == "_":
        e = j + 1
        while j >= 0 and (code[j].isalnum() or code[j] == "_"):
            j -= 1
        return code[j + 1:e]
    return code[j]


def lambda_body(code, k, end):
    """(offset of the `{`, offset of its `}`) of the body of a lambda whose
    introducer ends before `k`, or None when no closed body starts before
    `end`."""
    while k < end:
        ch = code[k]
        if ch == "{":
            close = matching_bracket(code, k)
            return None if close < 0 else (k, close)
        if ch in "([":
            close = matching_bracket(code, k)
            if close < 0:
                return None
            k = close + 1
            continue
        k += 1
    return None


def lambda_body_end(code, k, end):
    """Offset just past the body of a lambda whose introducer ends before `k`."""
    body = lambda_body(code, k, end)
    return end if body is None else body[1] + 1


def capturing_lambdas(code, begin, end):
    """Offsets of lambda introducers with a non-empty capture list in [begin, end)."""
    found = []
    k = begin
    while k < end:
        if code[k] != "[" or code.startswith("[[", k):
            k += 1
            continue
        prev = previous_token(code, k)
        if prev and not (prev in LAMBDA_CONTEXT or prev in LAMBDA_KEYWORDS):
            k += 1
            continue
        close = matching_bracket(code, k)
        if close < 0 or close >= end:
            k += 1
            continue
        rest = code[close + 1:close + 40].lstrip()
        is_lambda = rest[:1] in ("(", "{", "<") or rest.startswith(("mutable", "->", "noexcept"))
        if not is_lambda:
            k = close + 1
            continue
        if code[k + 1:close].strip():
            found.append(k)
        # The body's statements are full expressions of their own: skip it.
        k = lambda_body_end(code, close + 1, end)
    return found


def check_file(path):
    text = path.read_text(encoding="utf-8", errors="replace")
    code = blank_comments_and_literals(text)
    findings = set()
    for m in re.finditer(r"\bco_await\b", code):
        begin, end = full_expression(code, m.start())
        for offset in capturing_lambdas(code, begin, end):
            findings.add(offset)
    return [(code.count("\n", 0, off) + 1, text.splitlines()[code.count("\n", 0, off)].strip()) for off in sorted(findings)]


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    bad = 0
    for arg in argv[1:]:
        root = pathlib.Path(arg)
        files = [root] if root.is_file() else sorted(
            p for p in root.rglob("*") if p.suffix in SUFFIXES and p.is_file() and "node_modules" not in p.parts)
        for path in files:
            for line, source in check_file(path):
                bad += 1
                print(f"{path}:{line}: capturing lambda inside a co_await expression; name it first: {source}")
    if bad:
        print(f"{bad} capturing lambda(s) inside co_await expressions")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Finds a binding that reads a source only after branching on a value it
read: a read of a bindable property inside a `bindView` compute lambda that
comes under `&&`, `||`, `?:` or an `if` whose condition holds a value read
in that lambda.

Such a binding's set of sources changes with the values it reads. Qt 6.4
keeps a binding's dependencies beyond the first four in a vector; a read
the binding did not make before, while a source further down that vector
notifies, grows it, moves the observer being notified, and the
notification goes on through freed memory. Read every source into locals
first, then branch (PimoMac/support/BindView.h):

    [model] {
      const bool sent = model->didSend();
      const bool discarded = model->didDiscard();
      return sent || discarded;
    }

Not a finding: a branch on a capture or a member (fixed for the binding's
life), on a pointer local (an object a property names, whose own sources
are read after it), or a read of a property the lambda already read before
the branch. The lambda's text only: functions it calls keep the rule
themselves.

Usage: check_binding_sources.py DIR_OR_FILE...  (exit status 1 on a finding)
"""
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from check_co_await_lambdas import blank_comments_and_literals, lambda_body, matching_bracket  # noqa: E402

SUFFIXES = {".h", ".cpp"}
OBSERVABLE = re.compile(r"PIMO_\w*OBSERVABLE\w*\(\s*[^\n]+?,\s*(\w+),\s*(\w+)\s*[,)]")
CALL = re.compile(r"\b(\w+)\s*\(")
KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "static_cast", "const_cast", "reinterpret_cast",
            "dynamic_cast", "decltype"}
DECLARED = re.compile(
    r"(?:^|(?<=[;{(]))\s*(?:const\s+)?((?:\w+::)*\w+(?:<[^;=(){}]*?>)?)\s*(\*|&)?\s*(\w+)\s*(=(?!=)|\{|;)", re.M)


def sources_of(paths):
    names = set()
    for path in paths:
        for m in OBSERVABLE.finditer(path.read_text(encoding="utf-8", errors="replace")):
            names.update({m.group(1), "shared" + m.group(2), "bindable" + m.group(2)})
    return names


def files_of(args):
    for arg in args:
        p = pathlib.Path(arg)
        if p.is_dir():
            yield from sorted(f for f in p.rglob("*") if f.suffix in SUFFIXES)
        elif p.suffix in SUFFIXES or p.suffix == ".sample":
            yield p


def arguments(code, open_paren):
    close = matching_bracket(code, open_paren)
    spans, start, k = [], open_paren + 1, open_paren + 1
    while 0 <= k < close:
        ch = code[k]
        if ch in "([{":
            k = matching_bracket(code, k) + 1
            continue
        if ch == ",":
            spans.append((start, k))
            start = k + 1
        k += 1
    spans.append((start, close))
    return spans


def lambda_at(code, k):
    """(captures, body begin, body end) of the lambda introduced at k, or None."""
    if code[k] != "[":
        return None
    close = matching_bracket(code, k)
    body = lambda_body(code, close + 1, len(code)) if close >= 0 else None
    if body is None:
        return None
    return set(re.findall(r"&?\s*(\w+)", code[k + 1:close])), body[0], body[1]


def compute_lambda(code, span):
    text = code[span[0]:span[1]]
    lead = len(text) - len(text.lstrip())
    if text.lstrip().startswith("["):
        return lambda_at(code, span[0] + lead)
    name = text.strip()
    if re.fullmatch(r"\w+", name):
        named = [m for m in re.finditer(r"\bauto\s+" + name + r"\s*=\s*\[", code[:span[0]])]
        if named:
            return lambda_at(code, named[-1].end() - 1)
    return None


def root_of(code, dot):
    """The first name of the receiver chain ending at offset dot (at `.` or `->`)."""
    k = dot
    while k > 0:
        while k > 0 and code[k - 1].isspace():
            k -= 1
        if code[k - 1] == ")":
            depth, k = 0, k - 1
            while k >= 0:
                depth += code[k] == ")"
                depth -= code[k] == "("
                if depth == 0:
                    break
                k -= 1
        e = k
        while k > 0 and (code[k - 1].isalnum() or code[k - 1] == "_"):
            k -= 1
        name = code[k:e]
        j = k
        while j > 0 and code[j - 1].isspace():
            j -= 1
        if code[j - 2:j] == "->" or code[j - 1:j] == ".":
            k = j - (2 if code[j - 2:j] == "->" else 1)
            continue
        return name
    return ""


def reads(code, begin, end, sources, values):
    """(offset, key) of each read of a source in [begin, end)."""
    found = []
    for m in CALL.finditer(code, begin, end):
        name = m.group(1)
        if name in KEYWORDS:
            continue
        j = m.start()
        while j > begin and code[j - 1].isspace():
            j -= 1
        if code[j - 2:j] == "->" or code[j - 1:j] == ".":
            if name not in sources and name != "value":
                continue
            root = root_of(code, j - (2 if code[j - 2:j] == "->" else 1))
            if root in values:
                continue
            found.append((m.start(), root + "." + name))
        elif code[j - 2:j] != "::" and name in sources:
            found.append((m.start(), "this." + name))
    return found


def expression_bounds(code, pos, begin, end):
    depth, start = 0, begin
    for k in range(pos - 1, begin - 1, -1):
        ch = code[k]
        if ch in ")]}":
            depth += 1
        elif ch in "([{":
            if depth == 0:
                start = k + 1
                break
            depth -= 1
        elif depth == 0 and (ch in ";,=?:" and code[k - 1:k + 1] not in ("==", "!=", "<=", ">=", "::")
                             and code[k:k + 2] not in ("==", "::")):
            start = k + 1
            break
        elif depth == 0 and code[max(begin, k - 6):k + 1].endswith("return"):
            start = k + 1
            break
    depth, stop = 0, end
    for k in range(pos, end):
        ch = code[k]
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            if depth == 0:
                stop = k
                break
            depth -= 1
        elif depth == 0 and ch in ";,":
            stop = k
            break
    return start, stop


def statement_end(code, k, end):
    while k < end and code[k].isspace():
        k += 1
    if k < end and code[k] == "{":
        return matching_bracket(code, k) + 1
    depth = 0
    while k < end:
        ch = code[k]
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        elif ch == ";" and depth == 0:
            return k + 1
        k += 1
    return end


def enclosing_block_end(code, k, begin, end):
    depth = 0
    for j in range(k - 1, begin - 1, -1):
        if code[j] == "}":
            depth += 1
        elif code[j] == "{":
            if depth == 0:
                return matching_bracket(code, j)
            depth -= 1
    return end


def branches(code, begin, end):
    """(condition span, controlled span) of each branch in the body [begin, end)."""
    out = []
    for m in re.finditer(r"&&|\|\||\?(?![?:])|\bif\s*\(", code[begin:end]):
        pos = begin + m.start()
        if m.group().startswith("if"):
            paren = begin + m.end() - 1
            close = matching_bracket(code, paren)
            body_end = statement_end(code, close + 1, end)
            rest = code[body_end:end].lstrip()
            while rest.startswith("else"):
                body_end = statement_end(code, end - len(rest) + 4, end)
                rest = code[body_end:end].lstrip()
            if re.search(r"\breturn\b", code[close:body_end]):
                body_end = enclosing_block_end(code, pos, begin, end)
            out.append(((paren + 1, close), (close + 1, body_end)))
        else:
            start, stop = expression_bounds(code, pos, begin, end)
            out.append(((start, pos), (pos, stop)))
    return out


def check_file(path, sources):
    text = path.read_text(encoding="utf-8", errors="replace")
    code = blank_comments_and_literals(text)
    findings = []
    for call in re.finditer(r"\bbindView\s*\(", code):
        spans = arguments(code, call.end() - 1)
        if len(spans) < 3:
            continue
        found = compute_lambda(code, spans[1])
        if not found:
            continue
        captures, begin, end = found
        body = code[begin:end]
        values = set()
        for d in DECLARED.finditer(body):
            kind, marker, name = d.group(1), d.group(2), d.group(3)
            if kind in KEYWORDS or kind in ("return", "else", "delete", "new"):
                continue
            if marker == "*" or kind.endswith("*") or kind.startswith("QPointer"):
                continue  # a pointer local: not a value a branch depends on
            if name not in captures:
                values.add(name)
        all_reads = reads(code, begin, end, sources, values)
        for condition, region in branches(code, begin, end):
            cond = code[condition[0]:condition[1]]
            declares_pointer = re.search(r"\*\s*\w+\s*=", cond) is not None
            names = set(re.findall(r"\b\w+\b", cond))
            dependent = (bool(reads(code, condition[0], condition[1], sources, values)) and not declares_pointer) or \
                bool(names & values)
            if not dependent:
                continue
            before = {key for off, key in all_reads if off < region[0]}
            for off, key in all_reads:
                if region[0] <= off < region[1] and key not in before:
                    findings.append((code.count("\n", 0, off) + 1, code.count("\n", 0, call.start()) + 1, key))
    return sorted(set(findings))


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    files = list(files_of(argv[1:]))
    sources = sources_of(f for f in files if f.suffix == ".h")
    if not sources:
        # A sample names its sources in a line of its own: // sources: a b c
        for f in files:
            for m in re.finditer(r"//\s*sources:\s*(.*)", f.read_text()):
                sources.update(m.group(1).split())
    total = 0
    for f in files:
        for line, binding, key in check_file(f, sources):
            total += 1
            print(f"{f}:{line}: {key.split('.')[-1]}() read after a branch on a value read by the binding at line {binding}")
    if total:
        print(f"{total} read(s) after a branch in a binding: read every source first (PimoMac/support/BindView.h)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Lists the headers of the tree that cost the build the most.

    tools/header_weights.py BUILD_DIR [COUNT]

For every header under core/ and tests/support/: how many translation units
include it (directly or through other headers), how many lines it brings in
once preprocessed on its own (with the flags of the core, from
BUILD_DIR/compile_commands.json), and which heavy libraries it pulls in
(Asio, nlohmann::json, spdlog, GMime, ...). Sorted by users x lines: the top
of the list is where an include moved to a .cpp file, a forward declaration
or a pimpl saves the most.
"""
import json
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HEAVY = {
    "asio": re.compile(r"^boost/asio(?!/awaitable\.hpp)"),
    "beast": re.compile(r"^boost/beast"),
    "json": re.compile(r"^nlohmann/"),
    "spdlog": re.compile(r"^spdlog/"),
    "gmime": re.compile(r"^gmime/"),
    "url": re.compile(r"^boost/url"),
    "openssl": re.compile(r"^openssl/"),
    "sqlite": re.compile(r"^sqlite3\.h"),
    "curl": re.compile(r"^curl/"),
}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def main():
    build = Path(sys.argv[1]).resolve()
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 25
    top = Path(__file__).resolve().parent.parent
    commands = json.loads((build / "compile_commands.json").read_text())
    flags = None
    for entry in commands:
        if "/core/" in entry["file"]:
            args = shlex.split(entry["command"])
            # "-isystem DIR" comes as two words.
            flags = []
            words = iter(args[1:])
            for a in words:
                if a == "-isystem":
                    flags += [a, next(words)]
                elif a.startswith(("-I", "-D", "-std")):
                    flags.append(a)
            break
    if flags is None:
        sys.exit("header_weights: no core unit in compile_commands.json")
    compiler = shlex.split(commands[0]["command"])
    compiler = compiler[1] if compiler[0].endswith("ccache") else compiler[0]

    files = [p for d in ("core", "tests") for p in (top / d).rglob("*") if p.suffix in (".h", ".cpp", ".inc")]
    direct = {}
    for p in files:
        rel = str(p.relative_to(top))
        found = []
        for kind, name in INCLUDE.findall(p.read_text(errors="replace")):
            if kind == '"' and (top / name).exists():
                found.append(("local", name))
            elif kind == '"' and (p.parent / name).exists():
                found.append(("local", str((p.parent / name).relative_to(top))))
            else:
                found.append(("system", name))
        direct[rel] = found

    closure = {}

    def reach(rel, stack=()):
        if rel in closure:
            return closure[rel]
        local, system = {rel}, set()
        for kind, name in direct.get(rel, []):
            if kind == "system":
                system.add(name)
            elif name not in stack:
                sub_local, sub_system = reach(name, stack + (rel,))
                local |= sub_local
                system |= sub_system
        closure[rel] = (local, system)
        return closure[rel]

    headers = [r for r in direct if r.endswith(".h") and (r.startswith("core/") or r.startswith("tests/support/"))]
    units = [r for r in direct if r.endswith(".cpp")]
    users = {h: 0 for h in headers}
    for unit in units:
        for h in reach(unit)[0]:
            if h in users:
                users[h] += 1

    def lines(header):
        text = subprocess.run([compiler, "-E", "-P", "-x", "c++", *flags, str(top / header)],
                              capture_output=True, text=True).stdout
        return text.count("\n")

    with ThreadPoolExecutor(4) as pool:
        sizes = dict(zip(headers, pool.map(lines, headers)))
    rows = sorted(headers, key=lambda h: users[h] * sizes[h], reverse=True)[:count]
    print(f"{'users':>5} {'lines':>7}  header: heavy libraries it pulls in")
    for h in rows:
        heavy = sorted({k for name in reach(h)[1] for k, r in HEAVY.items() if r.search(name)})
        print(f"{users[h]:5d} {sizes[h]:7d}  {h}: {' '.join(heavy) or '-'}")


if __name__ == "__main__":
    main()

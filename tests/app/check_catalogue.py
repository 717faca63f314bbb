#!/usr/bin/env python3
"""Checks the Chinese catalogue against the application's sources: every
literal key passed to tr() under PimoMac/, or to a component that
translates it (PimoLoadingState, a state view's action title), has a
finished, non-empty translation in one of
PimoMac/translations/pimo_zh_CN_*.ts (the catalogue, one file per area,
compiled together), in the context "Pimo", and no key is in two of them.

  check_catalogue.py SOURCE_DIR
"""
import pathlib
import re
import sys
import xml.etree.ElementTree as ElementTree

TR_CALL = re.compile(r'\btr\(\s*(?:QStringLiteral\(\s*)?"((?:[^"\\]|\\.)*)"')
# Keys handed to the components that translate them: a loading state's text
# and a state view's action title.
COMPONENT_KEY = re.compile(r'(?:\bPimoLoadingState\(|\bactionTitle = )\s*(?:QStringLiteral\(\s*)?"((?:[^"\\]|\\.)*)"')


def main(argv):
    top = pathlib.Path(argv[1])
    files = sorted((top / "PimoMac/translations").glob("pimo_zh_CN_*.ts"))
    translated, where, faults = {}, {}, []
    if not files:
        faults.append("no catalogue file PimoMac/translations/pimo_zh_CN_*.ts")
    for path in files:
        for context in ElementTree.parse(path).getroot().iter("context"):
            if context.findtext("name") != "Pimo":
                faults.append(f"{path.name}: context {context.findtext('name')!r}: every key lives in the context Pimo")
                continue
            for message in context.iter("message"):
                source = message.findtext("source") or ""
                if source in where:
                    faults.append(f"{source!r}: in both {where[source]} and {path.name}")
                where[source] = path.name
                element = message.find("translation")
                text = element.text if element is not None else ""
                if not text or (element is not None and element.get("type") in ("unfinished", "obsolete")):
                    faults.append(f"{source!r}: no finished translation")
                if source.count("%@") != (text or "").count("%@") or source.count("%lld") != (text or "").count("%lld"):
                    faults.append(f"{source!r}: the translation's placeholders differ")
                translated[source] = text
    for path in sorted((top / "PimoMac").rglob("*.cpp")) + sorted((top / "PimoMac").rglob("*.h")):
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            if line.lstrip().startswith("//"):
                continue  # examples in comments
            for key in TR_CALL.findall(line) + COMPONENT_KEY.findall(line):
                key = key.encode().decode("unicode_escape").encode("latin-1").decode("utf-8")
                if key not in translated:
                    faults.append(f"{path.relative_to(top)}:{number}: {key!r} has no translation")
    for fault in faults:
        print(fault)
    print(f"catalogue: {len(translated)} texts, {len(faults)} fault(s)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

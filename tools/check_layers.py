#!/usr/bin/env python3
"""Checks the include direction of the mail core against core/layers.txt.

Every '#include "core/..."' line of a file under core/ must name a header of
the including file's own layer or of a lower one. Inside the services layer
the same holds for its sublayers ("sublayers services ..." and the
"services.X" lines of core/layers.txt), except for the includes listed on
"upward" lines, which are still to move; a listed include that is gone is a
fault too, so the list only shrinks. Prints each wrong-way include and exits
1 if there is any.

  tools/check_layers.py [SOURCE_DIR]         check (the CTest)
  tools/check_layers.py [SOURCE_DIR] --place FILE...
                                             print the layer of each path
                                             (relative to core/)
  tools/check_layers.py [SOURCE_DIR] --app   check the application against
                                             PimoMac/layers.txt

The application's check is the same for '#include "PimoMac/..."' lines, and
one more rule: only files of its highest layer (views) may include a header
of Qt's GUI modules (QtGui, QtWidgets, QtSvg): everything below is built
into pimo_app, which links Qt Core, D-Bus and Network alone, so no model reaches a
widget.
"""
import fnmatch
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"core/([^"]+)"')
SUFFIXES = {".h", ".hpp", ".cpp", ".c", ".inc"}


def read_table(path, sub=None):
    """The layers lowest first, and the (layer, pattern) rules in order.

    With `sub` (a dict), also fills sub["parent"], sub["order"] (the
    sublayers lowest first), sub["rules"] and sub["upward"] (a set of
    (file, header) pairs) from the sublayer lines."""
    layers, rules = None, []
    sub_lines = []
    for number, line in enumerate(path.read_text().splitlines(), 1):
        line = line.split("#", 1)[0].split()
        if not line:
            continue
        if len(line) < 2:
            raise SystemExit(f"{path}:{number}: a line needs a name and at least one more word")
        if layers is None:
            if line[0] != "layers":
                raise SystemExit(f"{path}:{number}: the first line must be 'layers LOWEST ... HIGHEST'")
            layers = line[1:]
            continue
        if line[0] in ("sublayers", "upward") or "." in line[0]:
            sub_lines.append((number, line))
            continue
        layer, patterns = line[0], line[1:]
        if layer not in layers:
            raise SystemExit(f"{path}:{number}: {layer} is not one of the layers {' '.join(layers)}")
        rules.extend((layer, p) for p in patterns)
    if layers is None:
        raise SystemExit(f"{path}: no layers line")
    if sub is not None:
        sub.update(parent=None, order=[], rules=[], upward=set())
        for number, line in sub_lines:
            if line[0] == "sublayers":
                if len(line) < 3 or line[1] not in layers:
                    raise SystemExit(f"{path}:{number}: 'sublayers LAYER LOWEST ... HIGHEST'")
                sub["parent"], sub["order"] = line[1], line[2:]
            elif line[0] == "upward":
                if len(line) != 3:
                    raise SystemExit(f"{path}:{number}: 'upward FILE HEADER'")
                sub["upward"].add((line[1], line[2]))
            else:
                parent, _, name = line[0].partition(".")
                if parent != sub["parent"] or name not in sub["order"]:
                    raise SystemExit(f"{path}:{number}: {line[0]} is not a sublayer of the sublayers line above it")
                sub["rules"].extend((name, p) for p in line[1:])
    return layers, rules


def place(relative, rules):
    for layer, pattern in rules:
        if fnmatch.fnmatchcase(relative, pattern):
            return layer
    return None


APP_INCLUDE = re.compile(r'^\s*#\s*include\s+"PimoMac/([^"]+)"')
QT_INCLUDE = re.compile(r'^\s*#\s*include\s+<((Qt[A-Za-z]+)/)?(Q[A-Za-z]+)>')
QT_GUI_MODULES = ("QtGui", "QtWidgets", "QtSvg", "QtSvgWidgets", "QtOpenGL", "QtOpenGLWidgets", "QtPrintSupport")


def qt_gui_headers():
    """Class header names of Qt's GUI modules, from the installed headers."""
    names = set()
    for root in pathlib.Path("/usr/include").glob("*/qt6"):
        for module in QT_GUI_MODULES:
            folder = root / module
            if folder.is_dir():
                names.update(p.name for p in folder.iterdir() if p.name.startswith("Q") and "." not in p.name)
    return names


def check_app(top):
    app = top / "PimoMac"
    layers, rules = read_table(app / "layers.txt")
    rank = {layer: i for i, layer in enumerate(layers)}
    highest = layers[-1]
    gui_headers = qt_gui_headers()
    faults = []
    for path in sorted(app.rglob("*")):
        if path.suffix not in SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(app).as_posix()
        if relative.startswith("sidecar/"):
            continue  # the local model's Node.js program and its packages
        own = place(relative, rules)
        if own is None:
            faults.append(f"PimoMac/{relative}: no layer in PimoMac/layers.txt places this file")
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = APP_INCLUDE.match(line)
            if match:
                target = match.group(1)
                if not (app / target).is_file():
                    faults.append(f"PimoMac/{relative}:{number}: includes PimoMac/{target}, which does not exist")
                    continue
                theirs = place(target, rules)
                if theirs is None or rank[theirs] > rank[own]:
                    faults.append(f"PimoMac/{relative}:{number}: {own} file includes PimoMac/{target} of layer "
                                  f"{theirs}; the allowed direction is {' -> '.join(layers)}")
                continue
            match = QT_INCLUDE.match(line)
            if match and own != highest:
                module, name = match.group(2), match.group(3)
                if module in QT_GUI_MODULES or (module is None and name in gui_headers):
                    faults.append(f"PimoMac/{relative}:{number}: {own} file includes <{match.group(0).split('<')[1]}; "
                                  f"only the {highest} layer may use Qt's GUI modules")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} wrong-way include(s)")
        return 1
    return 0


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    top = pathlib.Path(args[0] if args else pathlib.Path(__file__).resolve().parent.parent)
    if "--app" in argv:
        return check_app(top)
    core = top / "core"
    sub = {}
    layers, rules = read_table(core / "layers.txt", sub)
    rank = {layer: i for i, layer in enumerate(layers)}
    sub_rank = {name: i for i, name in enumerate(sub["order"])}

    def sublayer(relative):
        return place(relative, sub["rules"]) if sub["parent"] else None

    if "--place" in argv:
        for relative in args[1:]:
            layer = place(relative, rules) or "-"
            if layer == sub["parent"]:
                layer += "." + (sublayer(relative) or "-")
            print(f"{relative} {layer}")
        return 0

    faults = []
    upward_seen = set()
    for path in sorted(core.rglob("*")):
        if path.suffix not in SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(core).as_posix()
        own = place(relative, rules)
        if own is None:
            faults.append(f"core/{relative}: no layer in core/layers.txt places this file")
            continue
        own_sub = sublayer(relative) if own == sub["parent"] else None
        if own == sub["parent"] and own_sub is None:
            faults.append(f"core/{relative}: no services.X line of core/layers.txt places this file")
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if not (core / target).is_file():
                faults.append(f"core/{relative}:{number}: includes core/{target}, which does not exist")
                continue
            theirs = place(target, rules)
            if theirs is None or rank[theirs] > rank[own]:
                faults.append(f"core/{relative}:{number}: {own} file includes core/{target} of layer {theirs}; "
                              f"the allowed direction is {' -> '.join(layers)}")
                continue
            if own_sub is None or theirs != own:
                continue
            their_sub = sublayer(target)
            if their_sub is not None and sub_rank[their_sub] > sub_rank[own_sub]:
                if (relative, target) in sub["upward"]:
                    upward_seen.add((relative, target))
                    continue
                faults.append(f"core/{relative}:{number}: {own}.{own_sub} file includes core/{target} of "
                              f"{own}.{their_sub}; the allowed direction is {' -> '.join(sub['order'])}")
    for relative, target in sorted(sub["upward"] - upward_seen):
        faults.append(f"core/layers.txt: 'upward {relative} {target}' names an include that no longer runs "
                      f"upward; remove the line")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} wrong-way include(s)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""The README names every code the provider audit can print.

  check_readme_codes.py SOURCE_DIR

The codes are the upper-case texts of the audit's sources
(core/provider_acceptance/, the launcher PimoMac/app/ProviderAcceptanceLaunch.cpp)
and of the store's opening failures it passes on (db::init_error_code in
core/db.cpp); each must appear in README.md in backticks. Prints the ones
missing and exits 1 when there are any.
"""
import pathlib
import re
import sys

CODE = re.compile(r'"([A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+)"')


def init_error_codes(db_source):
    start = db_source.index("std::string_view init_error_code(")
    return CODE.findall(db_source[start:db_source.index("\n}\n", start)])


def main(argv):
    top = pathlib.Path(argv[1])
    sources = sorted((top / "core" / "provider_acceptance").glob("*.[ch]*"))
    sources += [top / "core" / "provider_acceptance.cpp", top / "PimoMac" / "app" / "ProviderAcceptanceLaunch.cpp"]
    codes = set()
    for path in sources:
        codes.update(CODE.findall(path.read_text()))
    codes.update(init_error_codes((top / "core" / "db.cpp").read_text()))
    readme = (top / "README.md").read_text()
    missing = sorted(code for code in codes if f"`{code}`" not in readme)
    for code in missing:
        print(f"README.md: the audit's code {code} is not described")
    print(f"{len(codes) - len(missing)} of {len(codes)} codes described")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""The install of a build, as a person makes it and then uses it with the
checkout's build folder gone:

  install_check.py BUILD_DIR SOURCE_DIR

`cmake --install BUILD_DIR --prefix P` into a temporary prefix, then:
- the desktop entry passes desktop-file-validate, starts P/bin/pimo, handles
  "mailto:" links and names an icon that P/share/icons/hicolor holds;
- the local model's runtime lies where the program looks for it (the
  build's "installedSidecarDir", beside P/bin), with its node-llama-cpp;
- with the build folder and the checkout hidden (an empty folder mounted
  over each in a mount namespace of this check's own, so nothing else
  running from them notices): `P/bin/pimo --version` prints the version;
  the audit's mode loads the mail core's library from P and answers a
  request; and the installed runtime, started as the program starts it,
  says it is ready.

Where no mount namespace can be made (no permission), the last three run
with both folders in place, after a check that no installed program or
library names the build folder, and the check says so.
"""
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

LIMIT_SECONDS = 120
VERSION = re.compile(r"Pimo \d+\.\d+\.\d+[^\n]*\n")
# A request the audit refuses after reading it: the core's library answers.
AUDIT_REQUEST = b'{"schemaVersion":1,"operation":"manifest"}'
AUDIT_ANSWER = "ACCOUNT_SELECTOR_INVALID"


def run(arguments, what, **kwargs):
    try:
        return subprocess.run(arguments, capture_output=True, timeout=LIMIT_SECONDS, **kwargs)
    except subprocess.TimeoutExpired:
        raise SystemExit(f"install: {what} did not end within {LIMIT_SECONDS} s")


def headless_environment(home):
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS",
                                "LD_LIBRARY_PATH", "PIMO_APP_BUNDLE_DIR")}
    environment.update({"HOME": str(home), "XDG_DATA_HOME": str(home / "data"),
                        "XDG_CONFIG_HOME": str(home / "config"), "XDG_RUNTIME_DIR": str(home / "runtime")})
    (home / "runtime").mkdir(mode=0o700, parents=True, exist_ok=True)
    return environment


def installed_use(prefix, node, sidecar, home):
    """The installed program and runtime at work; the failures seen."""
    failures = []
    environment = headless_environment(home)
    pimo = str(prefix / "bin" / "pimo")
    done = run([pimo, "--version"], "pimo --version", env=environment, stdin=subprocess.DEVNULL)
    out = done.stdout.decode(errors="replace")
    if done.returncode != 0 or not VERSION.fullmatch(out):
        failures.append(f"the installed pimo --version ended with {done.returncode} and printed {out!r} "
                        f"{done.stderr.decode(errors='replace')!r}")
    else:
        print(f"install: the installed program says {out.strip()!r}")
    done = run([pimo, "--provider-manifest-acceptance-stdin"], "the installed audit", env=environment,
               input=AUDIT_REQUEST)
    out = done.stdout.decode(errors="replace")
    if done.returncode != 64 or f'"errorCode": "{AUDIT_ANSWER}"' not in out:
        failures.append(f"the installed audit ended with {done.returncode} and printed {out!r} "
                        f"{done.stderr.decode(errors='replace')[-2000:]!r}")
    else:
        print(f"install: the installed audit's core answered {AUDIT_ANSWER} (64)")
    # As the program starts it: its script in its folder, a minimal
    # environment; it says it is ready, and ends when its input closes.
    minimal = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home)}
    done = run([node, str(sidecar / "pimo-llm-sidecar.mjs")], "the installed runtime", cwd=sidecar, env=minimal,
               stdin=subprocess.DEVNULL)
    first = done.stdout.decode(errors="replace").splitlines()[:1]
    try:
        ready = json.loads(first[0]) if first else {}
    except json.JSONDecodeError:
        ready = {}
    if done.returncode != 0 or ready.get("ready") is not True or ready.get("runtime") != "node-llama-cpp":
        failures.append(f"the installed runtime ended with {done.returncode} and said {first!r} "
                        f"{done.stderr.decode(errors='replace')[-2000:]!r}")
    else:
        print(f"install: the installed runtime is ready ({ready.get('runtime')} {ready.get('version')})")
    return failures


def hidden_run(folders, prefix, node, sidecar, home):
    """installed_use() in a mount namespace where each folder is hidden;
    None when no namespace can be made."""
    unshare = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        unshare.insert(1, "--map-root-user")
    probe = run(unshare + ["true"], "unshare")
    if probe.returncode != 0:
        print(f"install: no mount namespace ({probe.stderr.decode(errors='replace').strip()}): "
              "the installed program runs with the build folder and the checkout in place")
        return None
    inner = run(unshare + [sys.executable, os.path.abspath(__file__), "--hidden", str(prefix), node, str(sidecar),
                           str(home)] + [str(folder) for folder in folders], "the hidden run")
    sys.stdout.write(inner.stdout.decode(errors="replace"))
    if inner.returncode not in (0, 1):
        return [f"the hidden run ended with {inner.returncode}: {inner.stderr.decode(errors='replace')}"]
    return [line[len("FAILED "):] for line in inner.stdout.decode(errors="replace").splitlines()
            if line.startswith("FAILED ")]


def hidden_main(argv):
    """Inside the namespace: hides the folders, then checks."""
    prefix, node, sidecar, home = pathlib.Path(argv[0]), argv[1], pathlib.Path(argv[2]), pathlib.Path(argv[3])
    # The outer folders last: a build folder inside the checkout is hidden first.
    for folder in sorted(argv[4:], key=len, reverse=True):
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=0755", "hidden", folder], check=True)
        if any(os.scandir(folder)):
            print(f"FAILED {folder} is still visible")
            return 1
    print(f"install: hidden: {', '.join(argv[4:])}")
    # Nothing below starts in a hidden folder (this process's own working
    # folder still reaches the one it began in).
    os.chdir(home)
    failures = installed_use(prefix, node, sidecar, home)
    for failure in failures:
        print(f"FAILED {failure}")
    return 1 if failures else 0


def names_build_folder(prefix, build):
    """The installed programs and libraries that hold the build folder's path."""
    needle = str(build).encode()
    found = []
    for path in [prefix / "bin" / "pimo", *sorted((prefix / "lib").glob("*.so*"))]:
        if needle in path.read_bytes():
            found.append(str(path.relative_to(prefix)))
    return found


def desktop_entry(path):
    entry = {}
    for line in path.read_text().splitlines():
        if "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            entry.setdefault(key.strip(), value.strip())
    return entry


def main(argv):
    if len(argv) > 1 and argv[1] == "--hidden":
        return hidden_main(argv[2:])
    build, source = pathlib.Path(argv[1]).resolve(), pathlib.Path(argv[2]).resolve()
    settings = json.loads((build / "PimoMac" / "local-model-runtime" / "local-model-runtime.json").read_text())
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="pimo-install-"))
    failures = []
    try:
        prefix = scratch / "prefix"
        done = run(["cmake", "--install", str(build), "--prefix", str(prefix)], "cmake --install")
        if done.returncode != 0:
            raise SystemExit(f"install: cmake --install ended with {done.returncode}: "
                             f"{done.stdout.decode(errors='replace')[-3000:]}{done.stderr.decode(errors='replace')}")

        entry_path = prefix / "share" / "applications" / "io.tesmor.pimo.desktop"
        done = run(["desktop-file-validate", str(entry_path)], "desktop-file-validate")
        if done.returncode != 0 or done.stdout.strip():
            failures.append(f"desktop-file-validate: {done.returncode} {done.stdout.decode(errors='replace')}"
                            f"{done.stderr.decode(errors='replace')}")
        entry = desktop_entry(entry_path)
        if entry.get("Exec") != f"{prefix}/bin/pimo %u":
            failures.append(f"the entry starts {entry.get('Exec')!r}, not the installed program")
        if "x-scheme-handler/mailto" not in entry.get("MimeType", "").split(";"):
            failures.append(f"the entry handles {entry.get('MimeType')!r}, not mailto: links")
        icon = entry.get("Icon", "")
        icons = sorted((prefix / "share" / "icons" / "hicolor").glob(f"*/apps/{icon}.*")) if icon else []
        if not icons:
            failures.append(f"the entry's icon {icon!r} is not in share/icons/hicolor")
        else:
            print(f"install: the entry's icon: {', '.join(str(p.relative_to(prefix)) for p in icons)}")

        beside = settings.get("installedSidecarDir")
        sidecar = pathlib.Path(os.path.normpath(prefix / "bin" / (beside or pathlib.Path(settings["sidecarDir"]))))
        if not beside:
            failures.append(f"the installed program looks for its runtime in {sidecar}, not beside it")
        for needed in ("pimo-llm-sidecar.mjs", "node_modules/node-llama-cpp/package.json"):
            if not (sidecar / needed).is_file():
                failures.append(f"the runtime's {needed} is not where the program looks ({sidecar})")

        home = scratch / "home"
        home.mkdir()
        if not failures:
            hidden = hidden_run([build, source], prefix, settings["node"], sidecar, home)
            if hidden is None:
                named = names_build_folder(prefix, build)
                if named:
                    failures.append(f"installed files name the build folder: {named}")
                os.chdir(home)
                hidden = installed_use(prefix, settings["node"], sidecar, home)
            failures += hidden
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for failure in failures:
        print(f"install: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

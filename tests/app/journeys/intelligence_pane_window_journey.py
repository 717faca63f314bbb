#!/usr/bin/python3
"""The local model's card driven as a person does: pimo-inspect's
intelligence-pane page on a private Xvfb through AT-SPI, over a signed
release on the loopback HTTPS release server (the peers' test CA and a key
this script makes), one start of the page per release:
- "Install Verified Model" → "Downloading" → "Installed" with "Model
  version" "1.0";
- a newer release: "Reinstall Model" → "2.0 · rollback available", then
  "Restore Previous Model" → "1.0 · rollback available";
- a slow release: "Reinstall Model", "Downloading", "Cancel Download" →
  "Download cancelled. Your installed model is unchanged. You can try
  again." with "1.0 · rollback available" kept;
- "Remove Model…" → "Remove Downloaded Model?" → "Remove Model" → "Not
  installed".
Each step's screenshot is kept in OUT_DIR.

  intelligence_pane_window_journey.py PIMO_INSPECT OUT_DIR
"""
import os
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "intelligence"))
from launch_journey import Session, desktop_application, ending, find, run_journey, wait_for  # noqa: E402
from language_journey import Person, check, english_desktop  # noqa: E402
from model_delivery_inspect_check import Release  # noqa: E402

MiB = 1 << 20
CANCELLED = "Download cancelled. Your installed model is unchanged. You can try again."


def journey(inspect, out, home, processes):
    source = pathlib.Path(os.environ["PIMO_SOURCE_DIR"])
    session = Session(processes, home)
    session.join()
    environment = english_desktop(session.app_environment)
    work = home / "release-work"
    folder = work / "release"
    folder.mkdir(parents=True)
    server = processes.start([sys.executable, str(source / "tests/peers/model_release_server.py"), str(work / "certs"),
                              str(folder), str(work / "counts.json")],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = int(server.stdout.readline())
    check(server.stdout.readline().strip() == "ready", "the release server did not start")
    ca = work / "certs" / "ca.pem"
    release = Release(str(folder), str(work))
    release.publish("r1", "1.0", 3 * MiB)
    release.publish("r2", "2.0", 2 * MiB)
    release.publish("r3", "3.0", 40 * MiB)
    models = home / "models"
    person = Person(inspect, processes, session, out, "intelligence_window", environment)
    pyatspi = person.pyatspi

    def open_page(path, step):
        log = out / f"intelligence_window_{step}.log"
        with open(log, "w") as sink:
            person.program = processes.start(
                [inspect, "intelligence-pane", "--models-root", str(models),
                 "--release-url", f"https://127.0.0.1:{port}{path}", "--key", "check-release=" + release.public,
                 "--ca", str(ca), "--test-hardware", "--window"],
                env=environment, stdout=sink, stderr=subprocess.STDOUT)

        def application():
            if person.program.poll() is not None:
                raise SystemExit(f"journey: pimo-inspect ended with {ending(person.program.returncode)}: {log.read_text()}")
            return desktop_application(pyatspi, "pimo-inspect")
        person.app = wait_for('an application "pimo-inspect"', application)
        page = wait_for('the window "Private Intelligence"', lambda: person.window("Private Intelligence"))
        person.expect(page, [("label", "On-device model")], "the page")
        return page

    def button(page, name):
        return wait_for(f'the button "{name}", enabled', lambda: (lambda b: b if b is not None and b.getState().contains(
            pyatspi.STATE_ENABLED) else None)(person.showing(page, name, "button")), limit=60)

    def shot(page, name):
        """A screenshot with the model card in view (the page scrolled to its end)."""
        person.scroll(page, to_end=True)
        person.shot(page, name)

    def version(page, text):
        person.expect(page, [("label", "Model version"), ("label", text)], f'the version "{text}"')

    # A first installation.
    page = open_page("/slow/release/r1/pimo-model-signature.json", "install")
    person.expect(page, [(None, "Not installed")], "the card before")
    person.press(button(page, "Install Verified Model"))
    person.expect(page, [(None, "Downloading")], "the card downloading")
    shot(page, "downloading")
    person.expect(page, [(None, "Installed")], "the card installed")
    version(page, "1.0")
    shot(page, "installed")
    print("journey: Install Verified Model installed 1.0")
    person.stop()

    # A newer release, then the first one back.
    page = open_page("/release/r2/pimo-model-signature.json", "reinstall")
    version(page, "1.0")
    person.press(button(page, "Reinstall Model"))
    version(page, "2.0 · rollback available")
    shot(page, "reinstalled")
    person.press(button(page, "Restore Previous Model"))
    version(page, "1.0 · rollback available")
    shot(page, "restored")
    print("journey: Reinstall Model gave 2.0, Restore Previous Model 1.0 again")
    person.stop()

    # A slow download, cancelled.
    page = open_page("/slow/release/r3/pimo-model-signature.json", "cancel")
    person.press(button(page, "Reinstall Model"))
    person.expect(page, [(None, "Downloading")], "the card downloading")
    person.press(button(page, "Cancel Download"))
    person.expect(page, [("label", CANCELLED)], "the card after the cancellation")
    version(page, "1.0 · rollback available")
    shot(page, "cancelled")
    print("journey: Cancel Download kept 1.0")

    # Removal behind its confirmation.
    person.press(button(page, "Remove Model…"))
    dialog = wait_for('"Remove Downloaded Model?"', lambda: find(
        person.app, lambda n: n.name == "Remove Downloaded Model?" and person.is_showing(n)), limit=30)
    check(dialog is not None, "no confirmation")
    confirm = wait_for('"Remove Model"', lambda: person.showing(person.app, "Remove Model", "button"), limit=30)
    shot(page, "confirm_removal")
    person.press(confirm)
    person.expect(page, [(None, "Not installed")], "the card after the removal")
    person.absent(page, ["Remove Model…", "Reinstall Model"], "the card after the removal")
    shot(page, "removed")
    check(not (models / "active-qwen").exists(), "the pack is still there")
    print("journey: Remove Model removed the local model")
    time.sleep(0.2)
    person.stop()
    server.stdin.close()
    print("intelligence pane window journey: 1 passed, 0 failed")
    return 0


def main(argv):
    inspect, out = argv[1], pathlib.Path(argv[2])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-intelligence-window-journey-",
                       lambda home, processes: journey(inspect, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

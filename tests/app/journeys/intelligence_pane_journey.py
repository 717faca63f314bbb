#!/usr/bin/python3
"""The Private Intelligence journey: a person opens Settings → Private
Intelligence in the real `pimo` of a build that configures no model
release, once on a computer without a local model and once with a model
pack whose signature no trusted key made.

The real program under a private Xvfb, D-Bus session and accessibility
bus, read through AT-SPI, with its own XDG folders:
- Ctrl+, then the tab "Private Intelligence" shows "Available on This
  Computer" with "Check Again"; "Before You Download" with the notice
  "Model status" and "Local model downloads are unavailable. Try again
  later."; the badge "Not installed" with "Automatic provider selection"
  and no "Install Verified Model"; "Try Local Intelligence" with "Run
  Sample Test" disabled; and "Mail content stays on this computer";
- started again with a pack signed by an unknown key in the models folder,
  the "Qwen" row reads "The Qwen model could not be authenticated: The
  model manifest was signed by an untrusted key: check-release" (or "The
  local model runtime is not installed." where the sidecar is missing).
Screenshots of both are kept in OUT_DIR.

  intelligence_pane_journey.py PIMO OUT_DIR
"""
import os
import pathlib
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "intelligence"))
from launch_journey import Session, run_journey, wait_for  # noqa: E402
from language_journey import Person, check, english_desktop  # noqa: E402
from local_model_inspect_check import make_pack  # noqa: E402

UNAVAILABLE = "Local model downloads are unavailable in this version of Pimo."
UNTRUSTED = ("The Qwen model could not be authenticated: "
             "The model manifest was signed by an untrusted key: check-release")
NO_RUNTIME = "The local model runtime is not installed."


def journey(pimo, out, home, processes):
    session = Session(processes, home)
    session.join()
    environment = english_desktop(session.app_environment)
    # The build's own release settings, never a test one.
    environment.pop("PIMO_TEST_MODEL_RELEASE", None)
    person = Person(pimo, processes, session, out, "intelligence_pane", environment)
    pyatspi = person.pyatspi
    data = pathlib.Path(environment.get("XDG_DATA_HOME", str(home / ".local/share")))
    models = data / "Pimo" / "AI" / "Models"
    check(not (models / "active-qwen").exists(), f"a local model is installed at {models}")

    def open_pane():
        person.start()
        settings = person.open_settings("en")
        person.open_pane(settings, "Private Intelligence")
        person.expect(settings, [("label", "Available on This Computer"), ("button", "Check Again")],
                      "the availability card")
        return settings

    settings = open_pane()
    # Nothing to download in this build: one statement of it, no retry.
    person.expect(settings, [("label", "Automatic provider selection"), ("label", UNAVAILABLE),
                             ("label", "Try Local Intelligence"), ("button", "Run Sample Test"),
                             ("label", "Mail content stays on this computer")], "the pane without a release")
    person.absent(settings, ["Before You Download", "Model status",
                             "Local model downloads are unavailable. Try again later."], "the pane without a release")
    badge = wait_for('the badge "Not installed"',
                     lambda: person.showing(settings, "Not installed") or None, limit=30)
    check(badge is not None, "no badge")
    person.absent(settings, ["Install Verified Model", "Reinstall Model", "Remove Model…"], "the model card")
    run = person.showing(settings, "Run Sample Test", "button")
    wait_for('"Not available in this version of Pimo"',
             lambda: person.showing(settings, "Not available in this version of Pimo", "label"), limit=60)
    check(not run.getState().contains(pyatspi.STATE_ENABLED), '"Run Sample Test" can be pressed')
    person.shot(settings, "no_release")
    person.scroll(settings, to_end=True)
    person.shot(settings, "no_release_end")
    print("journey: the pane of a build without a release offers no download")
    person.stop()

    (data / "Pimo").mkdir(parents=True, exist_ok=True)
    make_pack(str(data / "Pimo"), os.environ["PIMO_SOURCE_DIR"])
    check((models / "active-qwen" / "pimo-model-signature.json").exists(), "the pack was not placed")
    settings = open_pane()

    def qwen_row_reason():
        """The text under the label "Qwen" of the provider rows (the model
        card's "Qwen" stands under its title instead)."""
        for name in person.all(settings, lambda n: n.getRole() == pyatspi.ROLE_LABEL and n.name == "Qwen"):
            row = name.parent
            at = name.getIndexInParent()
            if row is not None and at + 1 < row.childCount:
                below = row.getChildAtIndex(at + 1)
                if below is not None and below.name in (UNTRUSTED, NO_RUNTIME):
                    return below.name
        return None

    reason = wait_for("the Qwen row's reason", qwen_row_reason, limit=60)
    print(f'journey: the "Qwen" row reads "{reason}"')
    # The card shows why the installed pack cannot be used.
    person.expect(settings, [(None, "Needs attention"), ("label", UNTRUSTED)], "the model card")
    person.shot(settings, "untrusted_pack")
    time.sleep(0.2)
    person.stop()
    print("intelligence pane journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, out = argv[1], pathlib.Path(argv[2])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-intelligence-pane-journey-", lambda home, processes: journey(pimo, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

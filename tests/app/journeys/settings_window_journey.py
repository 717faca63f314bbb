#!/usr/bin/python3
"""The settings window journey: a person opens Settings, looks through its
panes, pins the interface language, makes Pimo the default mail app and
reads the version.

The real `pimo` under a private Xvfb, D-Bus session and accessibility bus,
read through AT-SPI, on a fresh storage folder, with a bundle.json that
claims version 2.1 build 318 and its own XDG_CONFIG_HOME:
- Ctrl+, opens "Settings" with the sidebar tabs "General", "Accounts",
  "Private Intelligence" and "About Pimo", General selected, and the seven
  General cards in order ("Language", "Software Updates", "New Mail Alerts",
  "App Icon Unread Badge", "Mail List Appearance", "Privacy & Local Data",
  "Default Email App") with the "App Language" picker showing "Follow
  System";
- choosing "简体中文" in the picker (by keyboard) writes "AppleLanguages" =
  "zh-Hans" and shows "Quit and reopen Pimo to apply the selected
  language.";
- "Use as Default" shows "Pimo is now the default email app." and writes
  x-scheme-handler/mailto=io.tesmor.pimo.desktop into mimeapps.list;
- the "About Pimo" tab shows the program's own version and build number
  (the build's version.json beside the program, never the bundle.json's
  claim), "Privacy Policy" and "Get Help";
  the "Accounts" tab shows the Accounts pane.
Screenshots of each pane are kept in OUT_DIR.

  settings_window_journey.py PIMO OUT_DIR
"""
import json
import os
import pathlib
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import Session, find, run_journey, wait_for  # noqa: E402
from language_journey import LANGUAGES, Person, check, english_desktop  # noqa: E402

TABS = ["General", "Accounts", "Private Intelligence", "About Pimo"]
CARDS = ["Language", "Software Updates", "New Mail Alerts", "App Icon Unread Badge", "Mail List Appearance",
         "Privacy & Local Data", "Default Email App"]
RELAUNCH = "Quit and reopen Pimo to apply the selected language."
DEFAULT_APP = "Pimo is now the default email app."


def journey(pimo, out, home, processes):
    session = Session(processes, home)
    session.join()
    bundle = home / "bundle"
    bundle.mkdir()
    (bundle / "bundle.json").write_text(json.dumps({"CFBundleShortVersionString": "2.1", "CFBundleVersion": "318"}))
    environment = dict(english_desktop(session.app_environment), PIMO_APP_BUNDLE_DIR=str(bundle))
    config = pathlib.Path(environment["XDG_CONFIG_HOME"])
    person = Person(pimo, processes, session, out, "settings_window", environment)
    pyatspi = person.pyatspi
    person.start()
    settings = person.open_settings("en")

    def tab(name):
        return find(settings, lambda n: n.getRole() == pyatspi.ROLE_PAGE_TAB and n.name == name)

    tabs = wait_for("the four sidebar tabs", lambda: [tab(name) for name in TABS] if all(tab(n) for n in TABS)
                    else None, limit=60)
    selected = [t.name for t in tabs if t.getState().contains(pyatspi.STATE_SELECTED)]
    check(selected == ["General"], f"the selected tabs are {selected}")
    person.expect(settings, [("label", name) for name in CARDS], "the General pane")
    # The cards in order, top to bottom.
    tops = []
    for name in CARDS:
        label = person.showing(settings, name, "label")
        tops.append(label.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).y)
    check(tops == sorted(tops), f"the cards are not in order: {list(zip(CARDS, tops))}")
    wait_for('"App Language" showing "Follow System"',
             lambda: person.picker(settings, "App Language").name == "Follow System", limit=30)
    person.absent(settings, [RELAUNCH], "General before a choice")
    person.shot(settings, "general")
    print("journey: Settings opens on General with its seven cards and the language picker")

    # 简体中文, from the keyboard on the focused picker.
    person.choose(settings, "App Language", "简体中文", LANGUAGES["en"])
    wait_for('"AppleLanguages" = "zh-Hans"', lambda: person.defaults().get("AppleLanguages") == "zh-Hans", limit=30)
    person.expect(settings, [("label", RELAUNCH)], "General after choosing 简体中文")
    check(person.picker(settings, "App Language").name == "简体中文", "the picker does not show 简体中文")
    person.shot(settings, "language_chosen")
    print("journey: choosing 简体中文 stored zh-Hans and shows the relaunch label")

    use = wait_for('"Use as Default"', lambda: person.showing(settings, "Use as Default", "button"), limit=30)
    person.press(use)
    wait_for(f'"{DEFAULT_APP}"', lambda: person.showing(settings, DEFAULT_APP, "label"), limit=60)
    mimeapps = config / "mimeapps.list"
    wait_for("mimeapps.list names Pimo", lambda: mimeapps.exists() and
             "x-scheme-handler/mailto=io.tesmor.pimo.desktop" in mimeapps.read_text(), limit=30)
    person.scroll(settings, to_end=True)
    person.shot(settings, "default_app")
    print("journey: Use as Default made Pimo the mailto handler")

    person.press(tab("About Pimo"))
    wait_for('"About Pimo" selected', lambda: tab("About Pimo").getState().contains(pyatspi.STATE_SELECTED), limit=30)
    built = json.loads((pathlib.Path(pimo).resolve().parent / "version" / "version.json").read_text())
    version = f'{built["CFBundleShortVersionString"]} ({built["CFBundleVersion"]})'
    person.expect(settings, [("label", version), ("button", "Privacy Policy"), ("button", "Get Help")],
                  "the About pane")
    if find(settings, lambda n: n.name == "2.1 (318)"):
        raise SystemExit("FAULT: the About pane shows the bundle.json's version, not the program's")
    person.shot(settings, "about")
    print(f"journey: About Pimo shows {version} and both links")

    person.press(tab("Accounts"))
    wait_for('"Accounts" selected', lambda: tab("Accounts").getState().contains(pyatspi.STATE_SELECTED), limit=30)
    person.expect(settings, [("label", "Mail Accounts"), ("label", "Credentials stay in your keyring."),
                             ("button", "Add Account…")], "the Accounts pane")
    person.shot(settings, "accounts")
    time.sleep(0.2)
    person.stop()
    print("settings window journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, out = argv[1], pathlib.Path(argv[2])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-settings-window-journey-", lambda home, processes: journey(pimo, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

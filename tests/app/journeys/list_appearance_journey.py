#!/usr/bin/python3
"""The list appearance journey: a person whose stored preview-line count is
out of range opens Settings and chooses how the mail list looks.

The real `pimo` under a private Xvfb, D-Bus session and accessibility bus,
read through AT-SPI, on a fresh storage folder whose io.tesmor.pimo.conf
holds mail.list.previewLines=5:
- Ctrl+, opens "Settings" with "Mail List Appearance", "List Density"
  showing "Comfortable", "Preview Lines" showing "Two Lines" (each picker
  found through its label's label-for relation; 5 read as the
  most there is), "Show Sender Avatars" on and the footnote "Changes apply
  immediately to mail and search results.";
- switching "Show Sender Avatars" off through its accessible action writes
  mail.list.showAvatars=false at once, and the stored count stays as it was.
A screenshot of the Settings window is kept in OUT_DIR.

  list_appearance_journey.py PIMO OUT_DIR
"""
import os
import pathlib
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import Session, find, run_journey, wait_for  # noqa: E402
from language_journey import DEFAULTS_FILE, Person, check, english_desktop  # noqa: E402

FOOTNOTE = "Changes apply immediately to mail and search results."


def shown_choice(person, window, title):
    """What the picker labelled title shows: the combo box its label is for,
    which names itself after its current choice."""
    pyatspi = person.pyatspi
    label = person.showing(window, title, "label")
    if label is None:
        return None
    for relation in label.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABEL_FOR and relation.getNTargets() > 0:
            combo = relation.getTarget(0)
            if combo is not None and combo.getRole() == pyatspi.ROLE_COMBO_BOX:
                return combo.name
    return None


def describe_combos(person, window):
    """Every combo box under window as AT-SPI shows it, for a failure's log."""
    for combo in person.all(window, lambda n: n.getRole() == person.pyatspi.ROLE_COMBO_BOX):
        children = [(combo.getChildAtIndex(i).name, combo.getChildAtIndex(i).getRoleName())
                    for i in range(combo.childCount)]
        interfaces = combo.get_interfaces() if hasattr(combo, "get_interfaces") else []
        print(f"journey: combo {combo.name!r} description {combo.description!r} children {children} "
              f"interfaces {interfaces}")


def journey(pimo, out, home, processes):
    session = Session(processes, home)
    session.join()
    environment = english_desktop(session.app_environment)
    config = pathlib.Path(environment["XDG_CONFIG_HOME"])
    config.mkdir(parents=True, exist_ok=True)
    (config / DEFAULTS_FILE).write_text("[General]\nmail.list.previewLines=5\n")

    person = Person(pimo, processes, session, out, "list_appearance", environment)
    person.start()
    settings = person.open_settings("en")
    person.expect(settings, [("label", "Mail List Appearance"), ("label", "List Density"),
                             ("label", "Preview Lines"), ("check", "Show Sender Avatars"), ("label", FOOTNOTE)],
                  "Settings")
    try:
        lines = wait_for('"Preview Lines" showing "Two Lines"',
                         lambda: shown_choice(person, settings, "Preview Lines") == "Two Lines", limit=30)
    except SystemExit:
        describe_combos(person, settings)
        raise
    check(lines, '"Preview Lines" does not show "Two Lines"')
    density = shown_choice(person, settings, "List Density")
    check(density == "Comfortable", f'"List Density" shows {density!r}')
    avatars = person.showing(settings, "Show Sender Avatars", "check")
    check(person.checked(avatars), '"Show Sender Avatars" is off with nothing stored')
    person.shot(settings, "settings")
    print("journey: the card reads 5 preview lines as Two Lines, Comfortable and avatars on")

    person.toggle(avatars)
    wait_for("mail.list.showAvatars=false", lambda: person.defaults().get("mail.list.showAvatars") == "false")
    check(not person.checked(person.showing(settings, "Show Sender Avatars", "check")), "the switch is still on")
    check(person.defaults().get("mail.list.previewLines") == "5", "the stored preview lines changed")
    person.shot(settings, "settings_avatars_off")
    print("journey: switching avatars off stored mail.list.showAvatars=false")
    person.stop()
    print("list appearance journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, out = argv[1], pathlib.Path(argv[2])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-list-appearance-journey-", lambda home, processes: journey(pimo, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

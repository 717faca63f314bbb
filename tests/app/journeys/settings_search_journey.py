#!/usr/bin/python3
"""The settings search journey: a person looks for a setting by typing into
the Settings sidebar's search field, and opens it from the keyboard.

The test peers (Dovecot, SMTP, the keyring on a private session bus, which
the accessibility bus joins), a custom account added with pimo-core-cli,
then the real `pimo` under Xvfb, read through AT-SPI:
- Ctrl+, opens "Settings"; "sync conflict" typed into the sidebar's
  "Search" field replaces the pane tabs with one result, "Synchronization";
- Return opens the account's sheet with its "Synchronization" card at the
  top of the sheet's scrolling column (and ringed: the screenshot shows it);
- after the sheet is closed, Escape in the field empties it and brings the
  pane tabs back;
- with a second account (added while pimo is stopped), "Synchronization"
  and Return ask "Choose a Mail Account" with a button for each account
  (its name, else its address) and "Cancel"; "Cancel" opens no sheet.
Screenshots of the results, the sheet, the restored panes and the choice
are kept in OUT_DIR.

  settings_search_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import os
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import Session, find, run_journey, screenshot, wait_for  # noqa: E402
from language_journey import Person, check, english_desktop  # noqa: E402
from notifications_journey import Peers  # noqa: E402
from screens_journey import window_id  # noqa: E402

TABS = ["General", "Accounts", "Private Intelligence", "About Pimo"]


class Search:
    """The Settings window's search field, used from the keyboard."""

    def __init__(self, person, settings):
        self.person, self.settings = person, settings
        self.display = dict(os.environ, DISPLAY=person.session.display)

    def field(self):
        roles = self.person.pyatspi
        return wait_for('the field "Search"', lambda: find(self.settings, lambda n: n.name == "Search" and n.getRole() in (
            roles.ROLE_TEXT, roles.ROLE_ENTRY) and self.person.is_showing(n)), limit=60)

    def keys(self, *keys, text=None):
        """Focuses the window and its field, then types text or the keys."""
        window = wait_for('the window id of "Settings"', lambda: window_id(self.person.session.display, "Settings"))
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], env=self.display, check=True)
        field = self.field()

        def focused():
            field.queryComponent().grabFocus()
            time.sleep(0.2)
            return field.getState().contains(self.person.pyatspi.STATE_FOCUSED)
        wait_for('the field "Search" focused', focused, limit=20)
        if text is not None:
            subprocess.run(["xdotool", "type", "--delay", "30", text], env=self.display, check=True)
        if keys:
            subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], env=self.display, check=True)

    def text(self):
        return self.field().queryText().getText(0, -1)

    def results(self):
        """The names of the result rows shown (the list "Search Results")."""
        roles = self.person.pyatspi
        shown = self.person.is_showing
        lists = self.person.all(self.settings, lambda n: n.name == "Search Results" and n.getRole() in (
            roles.ROLE_LIST, roles.ROLE_LIST_BOX, roles.ROLE_TABLE, roles.ROLE_TREE) and shown(n))
        return [n.name for lst in lists for n in self.person.all(lst, lambda n: n.getRole() == roles.ROLE_LIST_ITEM
                                                                   and shown(n))]

    def tabs(self):
        return [t for t in TABS if self.person.showing(self.settings, t, "tab") is not None]


def sheet_of(person, settings, buttons=("Cancel", "Save")):
    return find(person.app, lambda n: n.getRole() in (person.pyatspi.ROLE_DIALOG, person.pyatspi.ROLE_FRAME)
                and n.name != settings.name and all(person.showing(n, b, "button") is not None for b in buttons))


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.settings-search.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    environment = english_desktop(session.app_environment)
    root = pathlib.Path(environment["XDG_DATA_HOME"]) / "io.tesmor.pimo"
    _, ann, _ = peers.add_account(cli, root, session.environment, name="ann")  # labels: a name, else the address
    person = Person(pimo, processes, session, out, "settings_search", environment)
    person.start()
    settings = person.open_settings("en")
    search = Search(person, settings)
    wait_for("the pane tabs", lambda: search.tabs() == TABS, limit=60)

    # One account: the result, then its card in the account's sheet.
    search.keys(text="sync conflict")
    wait_for('the result "Synchronization" alone', lambda: search.results() == ["Synchronization"], limit=30)
    check(search.tabs() == [], f"the tabs {search.tabs()} show beside the results")
    person.shot(settings, "results")
    print('journey: "sync conflict" lists only "Synchronization"')

    search.keys("Return")
    sheet = wait_for(f"the sheet of {ann}", lambda: sheet_of(person, settings), limit=60)
    header = wait_for('the card "Synchronization"', lambda: person.showing(sheet, "Synchronization", "label"))
    roles = person.pyatspi
    # The sheet's column scrolled, its Synchronization card near the top of
    # the sheet (under its header): unscrolled, the profile card lies above it.
    bar = wait_for("the sheet's scroll bar", lambda: find(sheet, lambda n: n.getRole() == roles.ROLE_SCROLL_BAR
                                                           and person.is_showing(n)
                                                           and n.queryValue().maximumValue > 0), limit=20)

    def header_at_top():
        top = sheet.queryComponent().getExtents(roles.DESKTOP_COORDS).y
        offset = header.queryComponent().getExtents(roles.DESKTOP_COORDS).y - top
        return bar.queryValue().currentValue > 0 and 0 <= offset <= 200
    wait_for("the Synchronization card at the top of the sheet", header_at_top, limit=20)
    check(person.showing(sheet, ann) is not None, f"the sheet is not {ann}'s")
    person.shot(sheet, "sheet")
    print("journey: Return opens the account's sheet at its Synchronization card")
    person.press(person.showing(sheet, "Cancel", "button"))
    wait_for("the sheet closed", lambda: sheet_of(person, settings) is None, limit=30)
    check(search.text() == "sync conflict", f'the field holds "{search.text()}" after the sheet')
    check(search.results() == ["Synchronization"], f"the results are {search.results()} after the sheet")

    search.keys("Escape")
    wait_for("the pane tabs back", lambda: search.tabs() == TABS, limit=30)
    check(search.text() == "", f'Escape left "{search.text()}" in the field')
    check(search.results() == [], f"the results {search.results()} stay after Escape")
    person.shot(settings, "restored")
    print("journey: Escape brings the pane tabs back")
    person.stop()

    # Two accounts: the choice.
    _, cleo, _ = peers.add_account(cli, root, session.environment, name="cleo")
    person.start()
    settings = person.open_settings("en")
    search = Search(person, settings)
    wait_for("the pane tabs", lambda: search.tabs() == TABS, limit=60)
    search.keys("Return", text="Synchronization")
    wait_for('the result "Synchronization"', lambda: search.results() == ["Synchronization"], limit=30)
    choice = wait_for('"Choose a Mail Account"', lambda: find(person.app, lambda n: n.getRole() in (
        roles.ROLE_DIALOG, roles.ROLE_FRAME, roles.ROLE_ALERT) and person.showing(n, "Choose a Mail Account")
        is not None and person.showing(n, "Cancel", "button") is not None), limit=60)
    for label in (ann, cleo):
        check(person.showing(choice, label, "button") is not None, f'no button "{label}" in the choice')
    time.sleep(1.0)
    box = choice.queryComponent().getExtents(roles.DESKTOP_COORDS)
    shot = out / "settings_search_choose_account.png"
    screenshot(person.session.display, shot, f"{box.width}x{box.height}+{max(box.x, 0)}+{max(box.y, 0)}")
    print(f"journey: screenshot {shot}")
    person.press(person.showing(choice, "Cancel", "button"))
    wait_for("the choice closed", lambda: person.showing(person.app, "Choose a Mail Account") is None, limit=30)
    time.sleep(1.0)
    check(sheet_of(person, settings) is None, '"Cancel" opened a sheet')
    check(search.results() == ["Synchronization"], f"the results are {search.results()} after Cancel")
    print('journey: with two accounts "Synchronization" asks "Choose a Mail Account" with both addresses')
    person.stop()
    print("settings search journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-settings-search-", lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/python3
"""The language journey: a person on an English desktop pins Pimo to
Simplified Chinese in Settings, starts it again, and goes back to the
desktop's language.

The real `pimo` under a private Xvfb, D-Bus session and accessibility bus,
read through AT-SPI, on a fresh storage folder:
- the first run shows "Set Up Pimo", the menu bar "Mailbox", and the Pimo
  menu "Settings…" bound to Ctrl+,;
- Ctrl+, typed into the window opens the window "Settings" on its General
  pane: the tabs "General", "Accounts" and "About Pimo", the "App Language"
  picker showing "Follow System", the caption "Language changes take effect
  the next time you open Pimo.", the switch "Show notifications for new
  mail", no relaunch label and no stored language;
- choosing "简体中文" shows "Quit and reopen Pimo to apply the selected
  language." and writes "AppleLanguages" = "zh-Hans" into io.tesmor.pimo.conf;
- after a restart the menu bar has "邮箱" in place of "Mailbox" and the
  first-run title is "设置 Pimo"; Settings ("设置") shows "简体中文" in the
  picker; choosing "跟随系统" shows the label in Chinese and removes the key;
  a third start is English again.
The picker is chosen from the keyboard, the switches and tabs through their
accessible actions, as an assistive technology does. Screenshots of the
Settings window in each language and of the Chinese first run are kept in
OUT_DIR.

  language_journey.py PIMO OUT_DIR
"""
import os
import pathlib
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import (Session, desktop_application, ended_within, ending, find, read, run_journey,  # noqa: E402
                            screenshot, wait_for)
from screens_journey import window_id  # noqa: E402

DEFAULTS_FILE = "io.tesmor.pimo.conf"
RESTART_NOTE = {"en": "Quit and reopen Pimo to apply the selected language.",
                "zh_CN": "退出并重新打开 Pimo 以应用所选语言。"}
PICKER = {"en": "App Language", "zh_CN": "应用语言"}
LANGUAGES = {"en": ["Follow System", "简体中文", "English"], "zh_CN": ["跟随系统", "简体中文", "English"]}
SETTINGS_TITLE = {"en": "Settings", "zh_CN": "设置"}
# What the Settings window of a fresh storage folder shows, by role.
FRESH_SETTINGS = {
    "en": [("tab", "General"), ("tab", "Accounts"), ("tab", "About Pimo"), ("label", "App Language"),
           ("label", "Language changes take effect the next time you open Pimo."),
           ("check", "Show notifications for new mail")],
    "zh_CN": [("tab", "通用"), ("tab", "账户"), ("tab", "关于 Pimo"), ("label", "应用语言"),
              ("label", "语言更改将在下次打开 Pimo 时生效。"), ("check", "显示新邮件通知")],
}


def english_desktop(environment):
    """environment as an English desktop's, where only the stored choice can
    make Pimo Chinese."""
    environment = dict(environment, LANG="en_US.UTF-8")
    for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "PIMO_LANGUAGE"):
        environment.pop(name, None)
    return environment


def check(condition, message):
    if not condition:
        raise SystemExit("journey: " + message)


def conversation_rows(person, current):
    """The conversation rows of the list "Conversations" ("Sender, Subject,
    Preview"; the list's status rows name no conversation) as (name,
    selected) pairs in order."""
    listing = find(current(), lambda n: n.name == "Conversations" and n.getRole() == person.pyatspi.ROLE_LIST)
    if listing is None:
        return []
    rows = [read(lambda: listing.getChildAtIndex(i)) for i in range(read(lambda: listing.childCount, 0))]
    named = [(read(lambda: row.name, ""), read(lambda: person.is_selected(row), False)) for row in rows if row is not None]
    return [(name, selected) for name, selected in named if ", " in name]


def open_conversation(person, current, key, marker):
    """Walks the list with Next and Previous Conversation (key presses a
    key in the window, current gives the window) until marker shows. From
    the list's last row it walks back at once; when a row names the marker,
    each step waits for the selection to move and goes on at once from a
    row that does not name it."""
    if person.showing(current(), marker):
        return

    def selected():
        return next((i for i, (_, chosen) in enumerate(conversation_rows(person, current)) if chosen), None)

    for name, steps in (("ctrl+alt+Down", 3), ("ctrl+alt+Up", 6)):
        for _ in range(steps):
            rows = conversation_rows(person, current)
            if name == "ctrl+alt+Down" and rows and rows[-1][1]:
                break
            before = selected()
            key(name)
            try:
                if any(marker in row for row, _ in rows):
                    landed = wait_for("the selection to move", lambda: (lambda i: i != before and i is not None and (i,))(
                        selected()), limit=6)[0]
                    now = conversation_rows(person, current)
                    if landed >= len(now) or marker not in now[landed][0]:
                        continue
                    limit = 60
                else:
                    limit = 6
                wait_for(f'"{marker}"', lambda: person.showing(current(), marker), limit=limit)
                return
            except SystemExit:
                pass
    person.shot(current(), "not_opened")
    raise SystemExit(f'journey: "{marker}" never showed')


INI_ESCAPES = {"a": "\a", "b": "\b", "f": "\f", "n": "\n", "r": "\r", "t": "\t", "v": "\v"}


def ini_unescaped(text):
    """A QSettings INI value as text: quotes and escapes undone; a list
    (commas outside quotes) as a Python list. A "@ByteArray(...)" value
    keeps its marker."""
    items, current, quoted, i = [], "", False, 0
    while i < len(text):
        ch = text[i]
        if ch == '"':
            quoted = not quoted
        elif ch == "\\" and i + 1 < len(text):
            i += 1
            ch = text[i]
            if ch == "x":
                digits = ""
                while i + 1 < len(text) and text[i + 1] in "0123456789abcdefABCDEF":
                    i += 1
                    digits += text[i]
                current += chr(int(digits, 16)) if digits else ""
            else:
                current += INI_ESCAPES.get(ch, ch)
        elif ch == "," and not quoted:
            items.append(current.strip())
            current = ""
        else:
            current += ch
        i += 1
    if items:
        return items + [current.strip()]
    return current


def stored_defaults(path):
    """The [General] values of a QSettings INI file (see ini_unescaped)."""
    values = {}
    if not path.exists():
        return values
    section = None
    for line in path.read_text().splitlines():
        if line.startswith("["):
            section = line.strip("[]")
            continue
        if section != "General" or "=" not in line:
            continue
        key, value = line.split("=", 1)
        values[key] = ini_unescaped(value)
    return values


def ini_value(text):
    """text quoted as QSettings writes a value holding quotes or commas."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Person:
    """A person using the real `pimo` in a Session, seen through AT-SPI:
    starts and ends it, opens Settings with Ctrl+, and chooses in it, and
    keeps screenshots of its windows in out as PREFIX_NAME.png."""

    def __init__(self, pimo, processes, session, out, prefix, environment=None):
        import pyatspi  # the caller pointed this process at the session's bus first
        self.pyatspi = pyatspi
        self.roles = {"radio": pyatspi.ROLE_RADIO_BUTTON, "check": pyatspi.ROLE_CHECK_BOX,
                        "label": pyatspi.ROLE_LABEL, "button": pyatspi.ROLE_PUSH_BUTTON,
                        "menu": pyatspi.ROLE_MENU_ITEM, "tab": pyatspi.ROLE_PAGE_TAB,
                        "combo": pyatspi.ROLE_COMBO_BOX}
        self.pimo, self.processes, self.session, self.out, self.prefix = pimo, processes, session, out, prefix
        self.environment = environment or session.app_environment
        self.program = None
        self.starts = 0

    # The program.
    def start(self):
        self.starts += 1
        self.log = self.out / f"{self.prefix}_pimo_{self.starts}.log"
        with open(self.log, "w") as log:  # the child keeps its own copy
            self.program = self.processes.start([self.pimo], env=self.environment, stdout=log,
                                                stderr=subprocess.STDOUT)
        self.app = wait_for('an application "pimo"', self.application)
        self.frame = wait_for('a frame "Pimo"', lambda: self.window("Pimo"))
        return self.frame

    def application(self):
        if self.program.poll() is not None:
            raise SystemExit(f"journey: pimo ended with {ending(self.program.returncode)}: {self.log.read_text()}")
        return desktop_application(self.pyatspi)

    def stop(self):
        ended_within(self.program, signal.SIGTERM, "SIGTERM")

    # Reading.
    def window(self, title):
        """The application's top-level frame with this title. A frame that
        goes away while it is read (a window closing) is not it."""
        for i in range(self.app.childCount):
            child = read(lambda: self.app.getChildAtIndex(i))
            if child is not None and read(lambda: child.getRole() == self.pyatspi.ROLE_FRAME and child.name == title,
                                          False):
                return child
        return None

    def is_showing(self, node):
        return node.getState().contains(self.pyatspi.STATE_SHOWING)

    def showing(self, node, name, kind=None):
        """The first accessible under node with this name (and kind) that is
        shown."""
        role = self.roles.get(kind)
        return find(node, lambda n: n.name == name and (role is None or n.getRole() == role) and self.is_showing(n))

    def all(self, node, match):
        """Every accessible under node that match accepts, in tree order; one
        that goes away while it is read is left out with its subtree (a list
        that rebuilds its rows under a two-core load), as find does."""
        found = []

        def visit(current, depth):
            if current is None or depth > 40:
                return
            try:
                if match(current):
                    found.append(current)
                children = [current.getChildAtIndex(i) for i in range(current.childCount)]
            except Exception:  # an object that went away while we looked: its subtree with it
                return
            for child in children:
                visit(child, depth + 1)
        visit(node, 0)
        return found

    def expect(self, node, texts, what):
        """texts: (kind, name) pairs, each showing under node (kind None:
        any role)."""
        for kind, name in texts:
            wait_for(f'{kind} "{name}" in {what}', lambda: self.showing(node, name, kind), limit=60)

    def absent(self, node, names, what):
        left = [name for name in names if self.showing(node, name)]
        check(not left, f"{what} still shows {left}")

    def is_selected(self, node):
        return node.getState().contains(self.pyatspi.STATE_SELECTED)

    def checked(self, node):
        return node.getState().contains(self.pyatspi.STATE_CHECKED)

    def defaults(self):
        return stored_defaults(pathlib.Path(self.environment["XDG_CONFIG_HOME"]) / DEFAULTS_FILE)

    # Doing.
    def toggle(self, node):
        """Toggles a radio or switch through its accessible action, as an
        assistive technology does."""
        action = node.queryAction()
        names = [action.getName(i).lower() for i in range(action.nActions)]
        check(names, f'"{node.name}" offers no action')
        action.doAction(names.index("toggle") if "toggle" in names else 0)

    def press(self, node):
        node.queryAction().doAction(0)

    def open_pane(self, window, title):
        """Presses the Settings sidebar tab titled title; its pane shows."""
        tab = wait_for(f'the tab "{title}"', lambda: self.showing(window, title, "tab"), limit=60)
        self.press(tab)
        wait_for(f'"{title}" selected', lambda: tab.getState().contains(self.pyatspi.STATE_SELECTED), limit=30)

    def picker(self, window, label_text):
        """The combo box that the label label_text is for."""
        label = wait_for(f'the label "{label_text}"', lambda: self.showing(window, label_text, "label"), limit=60)
        for relation in label.getRelationSet():
            if relation.getRelationType() == self.pyatspi.RELATION_LABEL_FOR and relation.getNTargets() > 0:
                return relation.getTarget(0)
        raise SystemExit(f'journey: "{label_text}" labels no picker')

    def choose(self, window, label_text, item, items):
        """Chooses item in the picker labelled label_text as a person does
        from the keyboard: its menu opened through its accessible action,
        then Up or Down to item (items: the picker's entries in order) and
        Return. A picker names itself after its choice."""
        combo = self.picker(window, label_text)
        delta = items.index(item) - items.index(combo.name)
        if delta == 0:
            return
        action = combo.queryAction()
        names = [action.getName(i).lower() for i in range(action.nActions)]
        check(names, f'"{label_text}" offers no action')
        opener = next((i for i, name in enumerate(names) if name in ("showmenu", "press", "show menu")), 0)
        action.doAction(opener)
        time.sleep(1.0)  # the menu is open and holds the keyboard
        display = dict(os.environ, DISPLAY=self.session.display)
        for key in (["Down"] * delta if delta > 0 else ["Up"] * -delta) + ["Return"]:
            subprocess.run(["xdotool", "key", "--clearmodifiers", key], env=display, check=True)
            time.sleep(0.3)
        wait_for(f'"{label_text}" showing "{item}"', lambda: self.picker(window, label_text).name == item, limit=30)

    def open_settings(self, language):
        """Types Ctrl+, into the main window; the Settings window."""
        title = SETTINGS_TITLE[language]
        main = wait_for("the main window's id", lambda: window_id(self.session.display, "Pimo"))
        display = dict(os.environ, DISPLAY=self.session.display)
        for _ in range(3):
            subprocess.run(["xdotool", "windowfocus", "--sync", str(main)], env=display, check=True)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+comma"], env=display, check=True)
            try:
                return wait_for(f'the window "{title}"', lambda: self.window(title), limit=20)
            except SystemExit:
                pass
        raise SystemExit(f'journey: Ctrl+, opened no window "{title}"')

    def scroll(self, window, to_end):
        """Moves the window's scroll bar (its content scrolls vertically
        only) to its start or end; a pane that fits has none."""
        bar = find(window, lambda n: n.getRole() == self.pyatspi.ROLE_SCROLL_BAR and self.is_showing(n)
                   and n.queryValue().maximumValue > 0)
        if bar is None:
            return  # the pane fits the window: nothing to scroll
        value = bar.queryValue()
        value.currentValue = value.maximumValue if to_end else value.minimumValue

    def shot(self, window, name):
        """A screenshot of a top-level window (the screen cut to its extents),
        once drawn: taken again until two in a row are the same picture of
        the same place (for at most two seconds)."""
        path = self.out / f"{self.prefix}_{name}.png"
        deadline = time.monotonic() + 2.0
        taken = None
        while True:
            box = window.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
            crop = f"{box.width}x{box.height}+{max(box.x, 0)}+{max(box.y, 0)}"
            screenshot(self.session.display, path, crop)
            picture = (crop, path.read_bytes())
            if picture == taken or time.monotonic() > deadline:
                break
            taken = picture
            time.sleep(0.1)
        print(f"journey: screenshot {path}")


def journey(pimo, out, home, processes):
    session = Session(processes, home)
    session.join()
    person = Person(pimo, processes, session, out, "language", english_desktop(session.app_environment))

    # The first run, in English.
    frame = person.start()
    person.expect(frame, [(None, "Set Up Pimo")], "the first-run screen")
    bar = wait_for("the menu bar", lambda: find(frame, lambda n: n.getRole() == person.pyatspi.ROLE_MENU_BAR))
    check(person.showing(bar, "Mailbox", "menu") is not None, 'the menu bar has no "Mailbox"')
    item = find(person.showing(bar, "Pimo", "menu"), lambda n: n.name == "Settings…")
    check(item is not None, 'the Pimo menu has no "Settings…"')
    binding = item.queryAction().getKeyBinding(0)
    check(binding == "Ctrl+,", f'"Settings…" is bound to {binding!r}, not Ctrl+,')

    settings = person.open_settings("en")
    person.expect(settings, FRESH_SETTINGS["en"], "Settings")
    check(person.picker(settings, PICKER["en"]).name == "Follow System", '"Follow System" is not chosen')
    person.absent(settings, [RESTART_NOTE["en"]], "Settings before a choice")
    check("AppleLanguages" not in person.defaults(), "a language is stored before any choice")
    person.shot(settings, "settings_en")

    person.choose(settings, PICKER["en"], "简体中文", LANGUAGES["en"])
    person.expect(settings, [("label", RESTART_NOTE["en"])], "Settings after choosing 简体中文")
    wait_for('"AppleLanguages" = "zh-Hans"', lambda: person.defaults().get("AppleLanguages") == "zh-Hans")
    person.shot(settings, "settings_chosen_en")
    print("journey: choosing 简体中文 stored zh-Hans and shows the restart note")
    person.stop()

    # The next start, in Chinese.
    frame = person.start()
    person.expect(frame, [(None, "设置 Pimo")], "the Chinese first-run screen")
    person.absent(frame, ["Set Up Pimo"], "the Chinese first-run screen")
    bar = wait_for("the menu bar", lambda: find(frame, lambda n: n.getRole() == person.pyatspi.ROLE_MENU_BAR))
    menus = [bar.getChildAtIndex(i).name for i in range(bar.childCount)]
    check("邮箱" in menus and "Mailbox" not in menus, f"the menu bar reads {menus}")
    person.shot(frame, "first_run_zh_CN")
    settings = person.open_settings("zh_CN")
    person.expect(settings, FRESH_SETTINGS["zh_CN"], "设置")
    check(person.picker(settings, PICKER["zh_CN"]).name == "简体中文", '"简体中文" is not chosen after the restart')
    person.absent(settings, [RESTART_NOTE["zh_CN"], RESTART_NOTE["en"]] + [name for _, name in
                  FRESH_SETTINGS["en"]], "设置")
    person.shot(settings, "settings_zh_CN")
    print(f"journey: the restart reads Chinese: menus {menus}")

    person.choose(settings, PICKER["zh_CN"], "跟随系统", LANGUAGES["zh_CN"])
    person.expect(settings, [("label", RESTART_NOTE["zh_CN"])], "设置 after choosing 跟随系统")
    wait_for('"AppleLanguages" removed', lambda: "AppleLanguages" not in person.defaults())
    person.shot(settings, "settings_chosen_zh_CN")
    print("journey: choosing 跟随系统 removed the stored language")
    person.stop()

    # The desktop's language again.
    frame = person.start()
    person.expect(frame, [(None, "Set Up Pimo")], "the first-run screen after going back")
    person.stop()
    print("language journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, out = argv[1], pathlib.Path(argv[2])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-language-journey-", lambda home, processes: journey(pimo, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

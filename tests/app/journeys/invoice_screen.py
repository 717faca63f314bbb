"""What the invoice journeys read of the real `pimo` through AT-SPI: its main
window, its other top-level windows (sheets, panels, the preview), shown
buttons by name and shown accessibles by name or description, and the
keyboard's way to a card of the grid."""
import os
import subprocess
import time

from launch_journey import find, read, wait_for
from language_journey import check
from screens_journey import window_id


def shown_dialog(person, match):
    """The application's shown top-level window other than "Pimo" that match
    accepts. A window that goes away while it is read is not it."""
    app = person.app
    for i in range(read(lambda: app.childCount, 0)):
        child = read(lambda: app.getChildAtIndex(i))
        if child is not None and read(lambda: child.name != "Pimo" and person.is_showing(child) and match(child),
                                      False):
            return child
    return None


class InvoiceScreen:
    def __init__(self, person, frame):
        self.person, self.frame = person, frame
        self.pyatspi = person.pyatspi
        self.display = dict(os.environ, DISPLAY=person.session.display)

    def current(self):
        return self.person.window("Pimo") or self.frame

    def key(self, name):
        subprocess.run(["xdotool", "key", "--clearmodifiers", name], env=self.display, check=True)
        time.sleep(0.4)

    def dialog(self, match):
        """The first shown top-level window other than the main one that
        match accepts."""
        return shown_dialog(self.person, match)

    def buttons(self, node, name):
        # Checkable buttons read as check boxes (radio buttons when exclusive).
        roles = (self.pyatspi.ROLE_PUSH_BUTTON, self.pyatspi.ROLE_TOGGLE_BUTTON, self.pyatspi.ROLE_CHECK_BOX,
                 self.pyatspi.ROLE_RADIO_BUTTON)
        return self.person.all(node, lambda n: n.name == name and n.getRole() in roles and self.person.is_showing(n))

    def button(self, node, name):
        found = self.buttons(node, name)
        return found[0] if found else None

    def any_showing(self, node, name):
        return find(node, lambda n: n.name == name and self.person.is_showing(n))

    def described(self, node, description):
        return find(node, lambda n: n.description == description and self.person.is_showing(n))

    def enabled(self, node):
        return node is not None and node.getState().contains(self.pyatspi.STATE_ENABLED)

    def field(self, node):
        """The first shown editable text under node."""
        return find(node, lambda n: n.getRole() == self.pyatspi.ROLE_TEXT and self.person.is_showing(n)
                    and n.getState().contains(self.pyatspi.STATE_EDITABLE))

    def open_invoices(self):
        """"Invoices" in the sidebar, until the workspace shows."""
        pyatspi = self.pyatspi
        roles = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_LIST_ITEM)
        row = wait_for('the sidebar row "Invoices"', lambda: find(
            self.current(), lambda n: n.name.startswith("Invoices") and self.person.is_showing(n)
            and n.getRole() in roles), limit=90)
        self.person.press(row)
        wait_for('"Invoice Assistant"', lambda: self.any_showing(self.current(), "Invoice Assistant"), limit=60)

    def card(self, prefix):
        """The shown card whose spoken summary starts with prefix."""
        pyatspi = self.pyatspi
        return find(self.current(), lambda n: n.getRole() == pyatspi.ROLE_LIST_ITEM
                    and (n.name or "").startswith(prefix) and self.person.is_showing(n))

    def focus_card(self, prefix, select_all="Select All"):
        """The keyboard in the card grid (Tab from select_all, the control
        before it), then Left to the first card and Right to this one, until
        it is the grid's current card."""
        pyatspi, person = self.pyatspi, self.person
        node = wait_for(f'the card "{prefix}…"', lambda: self.card(prefix), limit=60)
        grid = node.parent
        cards = [grid.getChildAtIndex(i) for i in range(grid.childCount)]
        cards = [c for c in cards if c is not None and c.getRole() == pyatspi.ROLE_LIST_ITEM]

        # The grid's reading order (its rows, then left to right): the
        # accessibility tree lists the cards in the model's order instead.
        def place(c):
            box = c.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            return (box.y, box.x)
        cards.sort(key=place)
        steps = next(i for i, c in enumerate(cards) if (c.name or "").startswith(prefix))
        main = wait_for("the main window's id", lambda: window_id(person.session.display, "Pimo"))
        subprocess.run(["xdotool", "windowfocus", str(main)], env=self.display, check=True)
        wait_for(f'"{select_all}"', lambda: self.button(self.current(), select_all), limit=20).queryComponent().grabFocus()
        time.sleep(0.5)
        for _ in range(8):
            self.key("Tab")
            if grid.getState().contains(pyatspi.STATE_FOCUSED):
                break
        check(grid.getState().contains(pyatspi.STATE_FOCUSED), "Tab never reached the card grid")
        target = cards[steps]

        def current_card():
            state = target.getState()
            return state.contains(pyatspi.STATE_FOCUSED) or state.contains(pyatspi.STATE_SELECTED)
        for move in ["Left"] * len(cards) + ["Right"] * len(cards):
            if current_card():
                break
            self.key(move)
        check(current_card(), f'the card "{prefix}…" never became the current card')

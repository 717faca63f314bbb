"""What the invoice journeys read of the real `pimo` through AT-SPI: its main
window, its other top-level windows (sheets, panels, the preview), shown
buttons by name and shown accessibles by name or description."""
import os
import subprocess
import time

from launch_journey import find, read, wait_for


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

#!/usr/bin/python3
"""The invoice drawer journey: the real `pimo` with a Dovecot account and two
invoices of this month written into its store before it starts (a VAT XML
file imported through the core, and one whose total was not recognised),
seen through AT-SPI under Xvfb:
- Return on the first card opens the drawer: "Invoice Details", "Basic
  Information", "Original Files" with one "Preview" and one "Save";
- "Preview" writes one owner-only copy "<UUID>-<document>-seed-1.xml" into
  "PimoInvoicePreview" of the private temporary root and shows it in the
  preview window named after it; "Done" closes it; the space key previews
  the drawer's invoice again;
- "Save All Originals…" proposes "Invoice-<id>.zip" and writes the package.
The second invoice is the library's other card; its correction is the
QTest's (tests/app/invoices/invoice_detail_test.cpp). Screenshots of the
drawer and the preview are kept in OUT_DIR.

  invoice_detail_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import base64
import datetime
import json
import os
import pathlib
import re
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from invoice_workspace_journey import CHINA, shown_dialog, vat_xml  # noqa: E402
from launch_journey import LIMIT_SECONDS, Session, find, run_journey, wait_for  # noqa: E402
from language_journey import Person, check, english_desktop  # noqa: E402
from notifications_journey import Peers, cli_reply  # noqa: E402
from screens_journey import window_id  # noqa: E402

UUID = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}-")


def sql(root, text):
    return subprocess.run(["sqlite3", str(root / "mail_cache.db")], input=text.encode(), check=True,
                          capture_output=True, timeout=60).stdout.decode().strip()


def seed(cli, root, environment):
    """The imported XML invoice (newest), then one without a total."""
    now = datetime.datetime.now(CHINA)
    params = {"fileB64": base64.b64encode(vat_xml(1, now - datetime.timedelta(minutes=1))).decode(),
              "mime": "application/xml", "filename": "seed-1.xml"}
    added = subprocess.run([cli, str(root), "invoke", "invoices.manualAdd", json.dumps(params)],
                           env=environment, capture_output=True, timeout=LIMIT_SECONDS)
    reply = cli_reply(added.stdout)
    check(reply.get("ok"), f"invoices.manualAdd failed: {reply.get('error')}")
    issued = int((now - datetime.timedelta(hours=2)).timestamp() * 1000)
    sql(root, "INSERT INTO invoices (invoice_id, scope_id, source, provider_kind, issued_at_ms, issuer, currency,\n"
              "  amount_total_minor, status, system_flags, created_at_ms, updated_at_ms)\n"
              f"VALUES ('inv-ix3-m', 'personal', 'manual', 'vat_cn', {issued}, 'Total Missing Co', 'CNY', 0,\n"
              "  'inbox', 32, 1, 1);")


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.invoicedetail.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    root = home / "data" / "io.tesmor.pimo"
    peers.add_account(cli, root, session.environment)
    seed(cli, root, session.environment)
    xml_id = sql(root, "SELECT invoice_id FROM invoices WHERE invoice_id <> 'inv-ix3-m';")
    check(xml_id, "the imported invoice is missing")

    person = Person(pimo, processes, session, out, "invoice_detail")
    frame = person.start()
    pyatspi = person.pyatspi
    display = dict(os.environ, DISPLAY=session.display)

    def current():
        return person.window("Pimo") or frame

    def key(name):
        subprocess.run(["xdotool", "key", "--clearmodifiers", name], env=display, check=True)
        time.sleep(0.4)

    def dialog(match):
        return shown_dialog(person, match)

    def buttons(node, name):
        return person.all(node, lambda n: n.name == name and n.getRole() in (pyatspi.ROLE_PUSH_BUTTON,
                                                                             pyatspi.ROLE_TOGGLE_BUTTON)
                          and person.is_showing(n))

    def button(node, name):
        found = buttons(node, name)
        return found[0] if found else None

    def any_showing(node, name):
        return find(node, lambda n: n.name == name and person.is_showing(n))

    def card(prefix):
        return find(current(), lambda n: n.getRole() == pyatspi.ROLE_LIST_ITEM and (n.name or "").startswith(prefix)
                    and person.is_showing(n))

    def focus_card(prefix):
        """The keyboard in the card grid (Tab from "Select All", the control
        before it), then Left to the first card and Right to this one."""
        node = wait_for(f'the card "{prefix}…"', lambda: card(prefix), limit=60)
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
        main = wait_for("the main window's id", lambda: window_id(session.display, "Pimo"))
        subprocess.run(["xdotool", "windowfocus", str(main)], env=display, check=True)
        wait_for('"Select All"', lambda: button(current(), "Select All"), limit=20).queryComponent().grabFocus()
        time.sleep(0.5)
        for _ in range(8):
            key("Tab")
            if grid.getState().contains(pyatspi.STATE_FOCUSED):
                break
        check(grid.getState().contains(pyatspi.STATE_FOCUSED), "Tab never reached the card grid")
        for _ in range(len(cards)):
            key("Left")
        for _ in range(steps):
            key("Right")

    def open_card(prefix):
        focus_card(prefix)
        key("Return")

    row = wait_for('the sidebar row "Invoices"', lambda: find(
        current(), lambda n: n.name.startswith("Invoices") and person.is_showing(n)
        and n.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_LIST_ITEM)), limit=90)
    person.press(row)
    wait_for('"Invoice Assistant"', lambda: any_showing(current(), "Invoice Assistant"), limit=60)

    # The drawer of the imported invoice.
    open_card("上海示例贸易")
    try:
        for text in ("Invoice Details", "Basic Information", "Original Files"):
            wait_for(f'"{text}" in the drawer', lambda: any_showing(current(), text), limit=60)
    except SystemExit:
        person.shot(current(), "no_drawer")
        raise
    wait_for('one "Preview"', lambda: len(buttons(current(), "Preview")) == 1, limit=30)
    check(len(buttons(current(), "Save")) == 1, f'{len(buttons(current(), "Save"))} "Save" buttons')
    person.shot(current(), "drawer")
    print("journey: the drawer shows the invoice with one Preview and one Save")

    # The preview: a new owner-only copy under the private root.
    folder = pathlib.Path(session.environment["XDG_RUNTIME_DIR"]) / "pimo" / "PimoInvoicePreview"
    person.press(button(current(), "Preview"))
    window = wait_for("the preview window", lambda: dialog(lambda n: (n.name or "").endswith("-seed-1.xml")), limit=60)
    copies = sorted(folder.iterdir())
    check(len(copies) == 1, f"the preview folder holds {[c.name for c in copies]}")
    check(UUID.match(copies[0].name) and copies[0].name.endswith("-seed-1.xml"), f"the copy is {copies[0].name}")
    check(stat.S_IMODE(copies[0].stat().st_mode) == 0o600, f"the copy's mode is {oct(copies[0].stat().st_mode)}")
    check(stat.S_IMODE(folder.stat().st_mode) == 0o700, "the preview folder is not 0700")
    check(window.name == copies[0].name, f"the preview window reads {window.name}")
    person.shot(window, "preview")
    person.press(button(window, "Done"))
    wait_for("the preview to close", lambda: dialog(lambda n: (n.name or "").endswith("-seed-1.xml")) is None,
             limit=20)
    # The space key previews the drawer's invoice again, into a new file.
    focus_card("上海示例贸易")
    key("space")
    wait_for("a second copy", lambda: len(list(folder.iterdir())) == 2, limit=60)
    again = wait_for("the preview window again", lambda: dialog(lambda n: (n.name or "").endswith("seed-1.xml")),
                     limit=60)
    person.press(button(again, "Done"))
    print("journey: Preview and the space key write owner-only copies shown in the preview window")

    # All originals as one package.
    package = home / f"Invoice-{xml_id}.zip"
    person.press(wait_for('"Save All Originals…"', lambda: button(current(), "Save All Originals…"), limit=30))
    panel = wait_for('the panel "Save Original"', lambda: dialog(lambda n: n.name == "Save Original"), limit=30)
    field = wait_for("the panel's name field", lambda: find(
        panel, lambda n: n.getRole() == pyatspi.ROLE_TEXT and person.is_showing(n)
        and n.getState().contains(pyatspi.STATE_EDITABLE)))
    proposed = field.queryText().getText(0, -1)
    check(proposed == package.name, f'the panel proposes "{proposed}"')
    field.queryEditableText().setTextContents(str(package))
    person.press(wait_for('"Save"', lambda: find(panel, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON
                                                 and n.name == "Save"
                                                 and n.getState().contains(pyatspi.STATE_ENABLED)), limit=20))
    wait_for("the package", lambda: package.exists() and package.stat().st_size > 0, limit=120)
    print(f"journey: Save All Originals… proposes {package.name} and writes it")

    person.stop()
    print("invoice detail journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-invoice-detail-journey-", lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

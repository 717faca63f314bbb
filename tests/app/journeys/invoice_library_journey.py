#!/usr/bin/python3
"""The invoice library journey: the real `pimo` with a Dovecot account and
six invoices of this month written into its store before it starts (a VAT
XML file imported through the core, with its original, and five rows: one
issued on day 20, one on day 2, a JPY 1200, a TWD 150 and one flagged for
review), seen through AT-SPI under Xvfb:
- "Invoices" in the sidebar shows the grid: the section "This Month" with
  "6 invoices", six list items named by their spoken summaries, the card of
  day 20 read before the card of day 2, the first two cards side by side;
- the JPY card reads "¥1,200" and the TWD card "150" (never 1.50);
- a click on a card marks it "selected" (open in the drawer), a click in its
  box makes it "checked";
- the right button on the imported card opens a menu whose first and only
  entry is "Quick Look"; Down and Return write the preview copy of its
  original into "PimoInvoicePreview" of the private temporary root.
Screenshots of the grid, the open card and the menu are kept in OUT_DIR.

  invoice_library_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import base64
import datetime
import json
import os
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from invoice_workspace_journey import CHINA, PopupWatch, earlier, month_start, shown_dialog, vat_xml  # noqa: E402
from launch_journey import LIMIT_SECONDS, Session, find, run_journey, screenshot, wait_for  # noqa: E402
from language_journey import Person, check, english_desktop  # noqa: E402
from notifications_journey import Peers, cli_reply  # noqa: E402
from screens_journey import window_id  # noqa: E402

# The card's checkbox: 14 px in from the card's top left corner, 30 px a side.
BOX_CENTRE = 14 + 15


def issue_times(now):
    """This month's instants (UTC+8) for the rows, all before now: day 20 and
    day 2 once day 20 has gone by, the other three between them."""
    start = month_start(now)
    if now >= start.replace(day=20, hour=12) + datetime.timedelta(hours=1):
        late = start.replace(day=20, hour=12)
        early = start.replace(day=2, hour=12)
    else:  # earlier in the month: the same order within the time it has had
        late = earlier(now, datetime.timedelta(minutes=30))
        early = start + (now - start) / 100
    step = (late - early) / 4
    return late, early, [early + step * k for k in (1, 2, 3)]


def imported_time(now):
    return earlier(now, datetime.timedelta(minutes=1))


def seed(cli, root, environment, now):
    """The imported invoice (now), then the five rows; returns the rows'
    (id, issuer, issued, currency, minor, flags)."""
    params = {"fileB64": base64.b64encode(vat_xml(1, imported_time(now))).decode(),
              "mime": "application/xml", "filename": "seed-1.xml"}
    added = subprocess.run([cli, str(root), "invoke", "invoices.manualAdd", json.dumps(params)],
                           env=environment, capture_output=True, timeout=LIMIT_SECONDS)
    reply = cli_reply(added.stdout)
    check(reply.get("ok"), f"invoices.manualAdd failed: {reply.get('error')}")
    late, early, between = issue_times(now)
    rows = [("inv-lib-d20", "Twentieth Day Rail", late, "CNY", 55300, 0),
            ("inv-lib-jpy", "Tokyo Hotel", between[2], "JPY", 1200, 0),
            ("inv-lib-twd", "Taipei Cafe", between[1], "TWD", 150, 0),
            ("inv-lib-rev", "Review Needed Co", between[0], "CNY", 1234, 2),
            ("inv-lib-d02", "Second Day Cafe", early, "CNY", 8650, 0)]
    values = ",\n".join(
        f"('{i}', 'personal', 'manual', 'vat_cn', {int(t.timestamp() * 1000)}, '{n}', '{c}', {m}, 'inbox', {f}, 1, 1)"
        for i, n, t, c, m, f in rows)
    sql = ("INSERT INTO invoices (invoice_id, scope_id, source, provider_kind, issued_at_ms, issuer, currency,\n"
           "  amount_total_minor, status, system_flags, created_at_ms, updated_at_ms) VALUES\n" + values + ";\n")
    subprocess.run(["sqlite3", str(root / "mail_cache.db")], input=sql.encode(), check=True, timeout=60)
    return rows


def day_text(when):
    return f"{when:%b} {when.day}, {when.year}"


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.invoicelibrary.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    root = home / "data" / "io.tesmor.pimo"
    peers.add_account(cli, root, session.environment)
    now = datetime.datetime.now(CHINA)
    rows = seed(cli, root, session.environment, now)

    person = Person(pimo, processes, session, out, "invoice_library")
    frame = person.start()
    pyatspi = person.pyatspi
    display = dict(os.environ, DISPLAY=session.display)

    def current():
        return person.window("Pimo") or frame

    def key(name):
        subprocess.run(["xdotool", "key", "--clearmodifiers", name], env=display, check=True)
        time.sleep(0.4)

    def click(x, y, button="1"):
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", button], env=display, check=True)
        time.sleep(0.6)

    def any_showing(node, name):
        return find(node, lambda n: n.name == name and person.is_showing(n))

    def cards():
        """The shown card items in reading order (rows, then left to right)."""
        found = person.all(current(), lambda n: n.getRole() == pyatspi.ROLE_LIST_ITEM and person.is_showing(n)
                           and (n.name or "") not in ("", "This Month") and n.parent is not None
                           and n.parent.getRole() == pyatspi.ROLE_LIST)
        placed = []
        for card in found:
            box = card.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            placed.append(((box.y, box.x), card, box))
        placed.sort(key=lambda p: p[0])
        return [(card, box) for _, card, box in placed]

    def card(prefix):
        return next(((c, b) for c, b in cards() if (c.name or "").startswith(prefix)), (None, None))

    main = wait_for("the main window's id", lambda: window_id(session.display, "Pimo"))
    subprocess.run(["xdotool", "windowsize", str(main), "1400", "860"], env=display, check=True)
    row = wait_for('the sidebar row "Invoices"', lambda: find(
        current(), lambda n: n.name.startswith("Invoices") and person.is_showing(n)
        and n.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_LIST_ITEM)), limit=90)
    person.press(row)
    wait_for('"Invoice Assistant"', lambda: any_showing(current(), "Invoice Assistant"), limit=60)

    # The month section and its six cards, each one list item named by its summary.
    header = wait_for('the section "This Month"', lambda: find(
        current(), lambda n: n.getRole() == pyatspi.ROLE_LIST_ITEM and n.name == "This Month"
        and person.is_showing(n)), limit=60)
    check(header.description == "6 invoices", f'the section counts "{header.description}"')
    shown = wait_for("six cards", lambda: cards() if len(cards()) == 6 else None, limit=60)
    names = [c.name for c, _ in shown]
    expected = {f"上海示例贸易, {day_text(imported_time(now))}, CN¥101.00, Original Ready"}
    for _, issuer, issued, currency, minor, flags in rows:
        amount = {"JPY": f"¥{minor:,}", "TWD": f"NT${minor:,}.00"}.get(currency, f"CN¥{minor / 100:,.2f}")
        expected.add(f"{issuer}, {day_text(issued)}, {amount}, Missing Original" + (", Needs Review" if flags else ""))
    check(set(names) == expected, f"the cards read {names}, not {sorted(expected)}")
    order = [n.split(",")[0] for n in names]
    check(order.index("Twentieth Day Rail") < order.index("Second Day Cafe"), f"the reading order is {order}")
    check(shown[0][1].y == shown[1][1].y and shown[0][1].x < shown[1][1].x,
          "the first two cards do not share a row")
    jpy = next(n for n in names if n.startswith("Tokyo Hotel"))
    twd = next(n for n in names if n.startswith("Taipei Cafe"))
    check("¥1,200" in jpy, f"the JPY card reads {jpy}")
    check("150" in twd and "1.50" not in twd, f"the TWD card reads {twd}")
    person.shot(current(), "grid")
    print("journey: This Month with 6 invoices, six cards named by their summaries, day 20 before day 2, "
          "two to a row, JPY 1,200 and TWD 150")

    # A click opens the card (selected); a click in its box ticks it (checked).
    subprocess.run(["xdotool", "windowfocus", str(main)], env=display, check=True)
    _, box = card("Twentieth Day Rail")
    click(box.x + box.width // 2, box.y + box.height // 2)
    wait_for("the card selected", lambda: card("Twentieth Day Rail")[0] is not None
             and person.is_selected(card("Twentieth Day Rail")[0]), limit=30)
    wait_for('"Invoice Details" in the drawer', lambda: any_showing(current(), "Invoice Details"), limit=60)
    selected = [c.name.split(",")[0] for c, _ in cards() if person.is_selected(c)]
    check(selected == ["Twentieth Day Rail"], f"the selected cards are {selected}")
    check(not person.checked(card("Twentieth Day Rail")[0]), "a click on the card ticked it")
    person.shot(current(), "open_card")
    _, box = card("Twentieth Day Rail")
    click(box.x + BOX_CENTRE, box.y + BOX_CENTRE)
    wait_for("the card checked", lambda: person.checked(card("Twentieth Day Rail")[0]), limit=30)
    checked = [c.name.split(",")[0] for c, _ in cards() if person.checked(c)]
    check(checked == ["Twentieth Day Rail"], f"the checked cards are {checked}")
    check(person.is_selected(card("Twentieth Day Rail")[0]), "the box's click closed the card")
    print("journey: a click marks the card selected, a click on its box makes it checked")

    # The menu of the imported card: "Quick Look" alone; Down and Return.
    popups = PopupWatch(person)

    folder = pathlib.Path(session.environment["XDG_RUNTIME_DIR"]) / "pimo" / "PimoInvoicePreview"
    # Early in a month the imported card, dated by its day, is the last one:
    # under the open drawer, which a person closes to reach it.
    def collapse():
        return find(current(), lambda n: n.name == "Invoice Details" and n.getRole() == pyatspi.ROLE_PUSH_BUTTON
                    and person.is_showing(n))
    _, box = card("上海示例贸易")
    button = collapse()
    if button is not None and box.y + box.height > button.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).y:
        person.press(button)
        wait_for("the drawer closed", lambda: collapse() is None, limit=30)
        time.sleep(0.6)  # its slide ended
        _, box = card("上海示例贸易")
    click(box.x + box.width // 2, box.y + box.height // 2, "3")
    items = wait_for("the card's menu", lambda: popups.items() or None, limit=30)
    screenshot(session.display, out / "invoice_library_menu.png")
    print(f"journey: screenshot {out / 'invoice_library_menu.png'}")
    check(items == ["Quick Look"], f"the card's menu holds {items}")
    popups.stop()
    key("Down")
    key("Return")
    wait_for("the preview copy", lambda: folder.is_dir() and len(list(folder.iterdir())) == 1, limit=60)
    copy = next(folder.iterdir())
    check(copy.name.endswith("-seed-1.xml"), f"the preview copy is {copy.name}")
    window = wait_for("the preview window",
                      lambda: shown_dialog(person, lambda n: (n.name or "").endswith("-seed-1.xml")), limit=60)
    person.press(find(window, lambda n: n.name == "Done" and n.getRole() == pyatspi.ROLE_PUSH_BUTTON))
    print("journey: the card's menu holds only Quick Look; Down and Return write the preview copy of its original")

    person.stop()
    print("invoice library journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-invoice-library-journey-",
                       lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

// The invoice filter bar, its popovers, the party filters and the empty
// states, driven offscreen over the invoice model (scripted transport, manual
// clock): the two arrangements, what each control sends to the core, the
// popovers' rows and flags, and the order of the empty states. Keeps images
// of the bar, the popovers and the empty states.
#include <QtTest/QtTest>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <functional>

#include "PimoMac/invoices/InvoiceDateFilterPopover.h"
#include "PimoMac/invoices/InvoiceEmptyState.h"
#include "PimoMac/invoices/InvoiceFilterBar.h"
#include "PimoMac/invoices/InvoicePartyFilter.h"
#include "PimoMac/views/LocalSearchField.h"
#include "PimoMac/views/PimoComponents.h"
#include "harness/accessible_labels.h"
#include "invoices/invoice_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::invoices;
using namespace std::chrono_literals;
using pimo::test::drainEvents;

namespace {

pimo::wire::MailAccount barAccount(const char* id, const char* identity, std::optional<std::string> name) {
  pimo::wire::MailAccount out;
  out.accountId = id;
  out.identity = identity;
  out.displayName = std::move(name);
  return out;
}

// Keys run from prefix + "0" and counts start at 1, so barParties(3, "k") gives k0, k1 and k2 with
// counts 1, 2 and 3. The party test asks for 101 on purpose: k0 to k100 is one more than the model
// lets a user select.
json barParties(int n, const char* prefix) {
  json out = json::array();
  for (int i = 0; i < n; ++i)
    out.push_back({{"key", std::string(prefix) + std::to_string(i)},
                   {"name", std::string("Party ") + std::to_string(i)},
                   {"count", i + 1}});
  return out;
}

// Loads the first page with the given facets.
void loadPage(InvoiceRig& rig, std::initializer_list<const char*> ids, json extra = json::object()) {
  // The reply is scripted before the reload starts, the order the tests keep throughout. This load
  // is itself an invoices.list request, so a test that calls loadPage first finds the request of
  // its first click at number 2, not 1.
  rig.reply("invoices.list", listPage(ids, std::nullopt, std::move(extra)));
  finish(rig.model->reload());
}

// The last list request's parameters, after the detached task has run.
json sentList(InvoiceRig& rig, std::size_t n) {
  // n counts from one, as in "the n-th request", while params() takes an index from zero, hence n
  // - 1 below. A missing request ends the process through qFatal, because QVERIFY leaves with a
  // plain return and cannot be used in a function that returns a value.
  if (!rig.sentCount("invoices.list", n)) qFatal("no list request");
  // Callers check chip texts and model state straight after this function returns, so they depend
  // on the settling as much as on the parameters.
  settle();
  return rig.params("invoices.list", n - 1);
}

// Without PIMO_TEST_ARTIFACTS in the environment this does nothing, so no check may depend on it.
// With it, the name "filter-bar" is saved as invoices-filter-bar.png in that directory. Pending
// events run before the grab so that the picture shows the state the test has just set up.
void keepImage(QWidget* widget, const char* name) {
  const QString artifacts = qEnvironmentVariable("PIMO_TEST_ARTIFACTS");
  if (artifacts.isEmpty()) return;
  drainEvents();
  widget->grab().save(artifacts + QStringLiteral("/invoices-") + QString::fromUtf8(name) + QStringLiteral(".png"));
}

}  // namespace

// QtTest runs the private slots as the test functions. Each of them builds its own InvoiceRig, and
// those with several cases build one per block or row where request numbers matter, so that
// counting starts again from zero and no filter carries over.
class InvoiceFilterBarTest : public QObject {
  Q_OBJECT

 private:
  // The arrangement is read from real geometry and compared with what the bar reports about
  // itself, so isCompact() and secondaryFiltersWrapped() cannot drift away from what is drawn.
  Q_SLOT void arrangementsFollowTheWidth() {
    InvoiceRig rig;
    struct Row {
      int width;
      bool compact;
      bool wrapped;
    };
    // 759 and 760 sit on either side of the compact limit: one pixel less moves the chips under
    // the search field. At 759 the party filters still fit beside the source button, so compact
    // and wrapped are separate states; 430 is narrow enough for both.
    for (const Row& row : std::vector<Row>{{759, true, false}, {760, false, false}, {430, true, true}}) {
      InvoiceFilterBar bar(*rig.model, {barAccount("work", "w@example.com", "Work")}, row.width);
      bar.resize(row.width, 140);
      bar.show();
      QVERIFY(QTest::qWaitForWindowExposed(&bar));
      // The positions below mean something only once the layout has placed the children, so it is
      // made to run now instead of at the next event.
      bar.layout()->activate();
      QCOMPARE(bar.isCompact(), row.compact);
      const int searchTop = bar.searchField()->geometry().top();
      // The chips count as below when the date chip's top edge lies under the search field's
      // bottom edge. Comparing this with row.compact tests both directions: a wide bar must not
      // have them below. The message carries the width because the loop would not otherwise tell
      // which row failed.
      const bool chipsBelow = bar.dateChip()->geometry().top() > bar.searchField()->geometry().bottom();
      QVERIFY2(chipsBelow == row.compact, qPrintable(QString::number(row.width)));
      QCOMPARE(bar.statusChip()->geometry().top(), bar.dateChip()->geometry().top());
      Q_UNUSED(searchTop);
      QCOMPARE(bar.secondaryFiltersWrapped(), row.wrapped);
      const bool partiesBelow = bar.sellerFilter()->geometry().top() > bar.sourceMenuButton()->geometry().bottom();
      QCOMPARE(partiesBelow, row.wrapped);
      if (row.width == 760) keepImage(&bar, "filter-bar");
      if (row.width == 430) keepImage(&bar, "filter-bar-narrow");
    }
  }

  // A fresh model starts on the current month, not on "All Time", so there is something to clear
  // before the user has touched a control. Clearing has to reach the request, the model, the chip
  // and the button's enabled state.
  Q_SLOT void searchAndClearFiltersReachTheModel() {
    InvoiceRig rig;
    InvoiceFilterBar bar(*rig.model, {}, 900);
    // This month is a filter of its own.
    QVERIFY(bar.clearButton()->isEnabled());
    rig.reply("invoices.list", listPage({}));
    bar.clearButton()->click();
    // json() is null: "All Time" is sent without a lower bound. Indexing a JSON object by a
    // missing key also yields null, so the check holds whether the key is null or left out.
    QCOMPARE(sentList(rig, 1)["issuedAfterMs"], json());
    QCOMPARE(rig.model->dateFilter(), InvoiceDateFilter(InvoiceDateFilter::allTime));
    QVERIFY(!bar.clearButton()->isEnabled());
    QCOMPARE(bar.dateChip()->text(), QStringLiteral("All Time"));
    // The key press has to reach the model's text at once. No reply is scripted for it, because
    // the search request waits for the manual clock, which this test does not advance; the empty
    // state test shows that wait with its 250 ms step.
    QTest::keyClick(bar.searchField()->lineEdit(), Qt::Key_F);
    QCOMPARE(rig.model->searchText(), QStringLiteral("f"));
    QVERIFY(bar.clearButton()->isEnabled());
    // The model's text shows in the field.
    rig.model->setSearchText(QStringLiteral("fapiao"));
    // The other direction, from model to field, is checked after the event queue has been worked
    // off.
    drainEvents();
    QCOMPARE(bar.searchField()->lineEdit()->text(), QStringLiteral("fapiao"));
  }

  // Three separate cases of the draft, the copy of the date choice that the popover edits: a
  // custom range given backwards, a preset with leftover dates, and a draft that is not applied.
  // The rig's clock stands in April 2025, so "last month" means March.
  Q_SLOT void dateDraftAppliesOrderedOrWithoutRange() {
    const std::int64_t day5 = msAt("2025-03-05T00:00:00+08:00");
    const std::int64_t day12 = msAt("2025-03-12T00:00:00+08:00");
    {
      InvoiceRig rig;
      InvoiceFilterBar bar(*rig.model, {}, 900);
      bar.toggleDateFilterPopover();
      QVERIFY(bar.isDateFilterPopoverPresented());
      // The start, 12 March, is later than the end, 5 March. Applying puts them in order and then
      // stretches the upper end to the last millisecond of its day, so the request runs from 5
      // March 00:00 to 12 March 23:59:59.999 and includes invoices issued during the 12th.
      bar.setDateFilterDraft({InvoiceDateFilter::custom, day12, day5});
      rig.reply("invoices.list", listPage({}));
      bar.applyDateFilterDraft();
      QVERIFY(!bar.isDateFilterPopoverPresented());
      const json sent = sentList(rig, 1);
      QCOMPARE(sent["issuedAfterMs"], json(day5));
      QCOMPARE(sent["issuedBeforeMs"], json(msAt("2025-03-12T23:59:59.999+08:00")));
      QVERIFY(bar.dateChip()->text() != QStringLiteral("Custom Range…"));
    }
    {
      InvoiceRig rig;
      InvoiceFilterBar bar(*rig.model, {}, 900);
      bar.toggleDateFilterPopover();
      // The dates 5 and 12 March belong to the draft but not to the preset. With lastMonth chosen
      // they must be ignored: the request covers the whole of March, and no custom range is left
      // stored in the model.
      bar.setDateFilterDraft({InvoiceDateFilter::lastMonth, day5, day12});
      rig.reply("invoices.list", listPage({}));
      bar.applyDateFilterDraft();
      const json sent = sentList(rig, 1);
      QCOMPARE(sent["issuedAfterMs"], json(msAt("2025-03-01T00:00:00+08:00")));
      QCOMPARE(sent["issuedBeforeMs"], json(msAt("2025-03-31T23:59:59.999+08:00")));
      QVERIFY(!rig.model->customDateRange());
    }
    {
      // An unapplied choice is dropped the next time the chip opens; "All
      // Time" fills the pickers with this month; "Reset" touches the draft only.
      InvoiceRig rig;
      rig.reply("invoices.list", listPage({}));
      // This takes up request number 1. The count of 1 at the end of the block therefore proves
      // that opening, editing, closing, reopening and resetting sent nothing.
      finish(rig.model->setDateFilter(InvoiceDateFilter::allTime));
      InvoiceFilterBar bar(*rig.model, {}, 900);
      bar.toggleDateFilterPopover();
      // "All Time" has no dates of its own to show, so the draft carries the current month's first
      // and last instant while its filter stays allTime.
      const InvoiceDateDraft april{InvoiceDateFilter::allTime, msAt("2025-04-01T00:00:00+08:00"),
                                   msAt("2025-04-30T23:59:59.999+08:00")};
      QCOMPARE(bar.dateFilterDraft(), april);
      bar.setDateFilterDraft({InvoiceDateFilter::custom, day5, day12});
      // Closing through the chip is not applying. The custom draft set just before is lost, and
      // the second toggle builds the draft anew from the model, which is why it equals april
      // again.
      bar.toggleDateFilterPopover();
      QVERIFY(!bar.isDateFilterPopoverPresented());
      bar.toggleDateFilterPopover();
      QCOMPARE(bar.dateFilterDraft(), april);
      bar.datePopover()->resetButton()->click();
      // The draft and the model now differ on purpose: the draft says current month, the model
      // still says all time, until something applies the draft.
      QCOMPARE(bar.dateFilterDraft().filter, InvoiceDateFilter(InvoiceDateFilter::currentMonth));
      QCOMPARE(rig.model->dateFilter(), InvoiceDateFilter(InvoiceDateFilter::allTime));
      QCOMPARE(rig.count("invoices.list"), std::size_t(1));
    }
  }

  Q_SLOT void datePopoverRowsAndCalendar() {
    InvoiceRig rig;
    InvoiceFilterBar bar(*rig.model, {}, 900);
    bar.show();
    bar.toggleDateFilterPopover();
    // This pointer is used again after the popover has been closed by Return and reopened, so the
    // test also relies on the bar keeping one popover object instead of making a new one for each
    // opening.
    InvoiceDateFilterPopover* popover = bar.datePopover();
    QCOMPARE(popover->size(), QSize(503, 358));
    QCOMPARE(popover->objectName(), QStringLiteral("invoices.dateFilterPopover"));
    QVERIFY(popover->row(InvoiceDateFilter::currentMonth)->isChosen());
    // The number of day cells tells which month is on display: 30 for April, then 31 once the
    // "last month" row has turned the calendar to March.
    QCOMPARE(popover->dayCells().size(), std::size_t(30));
    popover->row(InvoiceDateFilter::lastMonth)->click();
    QCOMPARE(popover->dayCells().size(), std::size_t(31));
    QVERIFY(popover->row(InvoiceDateFilter::lastMonth)->isChosen());
    QVERIFY(!popover->row(InvoiceDateFilter::currentMonth)->isChosen());
    // A day moves the checkmark to the custom row at once.
    popover->dayCells()[19]->click();
    // Cells are indexed from zero. Cell 19, 20 March, opened a range; cell 4 is 5 March, earlier
    // than that start, so the range begins again there; cell 11, 12 March, closes it. The result
    // is 5 to 12 March with no trace of the 20th.
    popover->dayCells()[4]->click();
    popover->dayCells()[11]->click();
    QVERIFY(popover->row(InvoiceDateFilter::custom)->isChosen());
    // Both ends of the draft are midnights. The end is widened to the close of its day when the
    // draft is applied, not while days are being picked.
    QCOMPARE(bar.dateFilterDraft(), (InvoiceDateDraft{InvoiceDateFilter::custom, msAt("2025-03-05T00:00:00+08:00"),
                                                      msAt("2025-03-12T00:00:00+08:00")}));
    QCOMPARE(popover->rangeText()->text(),
             invoiceDateIntervalFormatter().format(bar.dateFilterDraft().startMs, bar.dateFilterDraft().endMs));
    keepImage(popover, "date-popover");
    rig.reply("invoices.list", listPage({}));
    QTest::keyClick(popover, Qt::Key_Return);
    QVERIFY(!bar.isDateFilterPopoverPresented());
    // Reading request number 1 also shows that the row and day clicks sent nothing themselves; a
    // request from the "last month" row would have come first and carried 1 March.
    QCOMPARE(sentList(rig, 1)["issuedAfterMs"], json(msAt("2025-03-05T00:00:00+08:00")));
    // Escape closes it, and so does the flag.
    bar.toggleDateFilterPopover();
    QVERIFY(bar.isDateFilterPopoverPresented());
    QTest::keyClick(popover, Qt::Key_Escape);
    QVERIFY(!bar.isDateFilterPopoverPresented());
  }

  // The two ways of choosing in the status popover differ: the review tick applies and leaves the
  // popover open, while picking a row applies and closes it. The source menu follows with its
  // ticks, which move between the menu and its account submenu.
  Q_SLOT void statusPopoverAndSourceMenu() {
    InvoiceRig rig;
    InvoiceFilterBar bar(*rig.model, {}, 900);
    bar.show();
    bar.toggleStatusPopover();
    QVERIFY(bar.isFilterPopoverPresented());
    int chosen = 0;
    // Adding the bool counts the chosen rows, so the check below fails when no row is chosen as
    // well as when several are.
    for (InvoiceOriginalFilter filter : InvoiceOriginalFilter::allCases()) chosen += bar.statusRow(filter)->isChosen();
    QCOMPARE(chosen, 1);
    QVERIFY(bar.statusRow(InvoiceOriginalFilter::all)->isChosen());
    QCOMPARE(bar.statusRow(InvoiceOriginalFilter::ready)->size(), QSize(176, 34));
    rig.reply("invoices.list", listPage({}));
    bar.needsReviewToggle()->click();
    QCOMPARE(sentList(rig, 1)["needsReviewOnly"], json(true));
    QVERIFY(bar.isFilterPopoverPresented());
    QVERIFY(bar.needsReviewToggle()->isChecked());
    QCOMPARE(bar.statusChip()->text(), QStringLiteral("Needs Review"));
    keepImage(bar.statusPopover(), "status-popover");
    rig.reply("invoices.list", listPage({}));
    // The review tick set before must survive this choice: the status and the review filter are
    // independent, and the chip joins the two as "Missing Original · Needs Review".
    QTest::keyClick(bar.statusRow(InvoiceOriginalFilter::missingOriginal), Qt::Key_Return);
    QVERIFY(!bar.isFilterPopoverPresented());
    QCOMPARE(sentList(rig, 2)["originalState"], json("missing"));
    QCOMPARE(bar.statusChip()->text(), QStringLiteral("Missing Original · Needs Review"));

    // Without accounts: the three source rows only.
    Q_EMIT bar.sourceMenu()->aboutToShow();
    QCOMPARE(bar.sourceMenu()->actions().size(), 3);
    QCOMPARE(bar.sourceMenuButton()->text(), QStringLiteral("All Sources"));
    bar.setAccounts({barAccount("work", "w@example.com", "Work"), barAccount("home", "h@example.com", std::nullopt)});
    // The menu's rows are made when it is about to show, so the signal is sent by hand to bring
    // them up to date without opening a menu. After a change the actions have to be fetched again;
    // the ones read earlier may be out of date.
    Q_EMIT bar.sourceMenu()->aboutToShow();
    const QList<QAction*> actions = bar.sourceMenu()->actions();
    // Five entries: the three source rows, a separator, and the entry that holds the account
    // submenu. The submenu has three rows of its own, the one for no particular account at index 0
    // and then the two accounts in the given order.
    QCOMPARE(actions.size(), 5);
    QVERIFY(actions[0]->isChecked());
    QVERIFY(actions[3]->isSeparator());
    QMenu* accounts = actions[4]->menu();
    QVERIFY(accounts);
    QCOMPARE(accounts->actions().size(), 3);
    QCOMPARE(accounts->actions()[2]->text(), QStringLiteral("h@example.com"));
    rig.reply("invoices.list", listPage({}));
    accounts->actions()[1]->trigger();
    QCOMPARE(sentList(rig, 3)["accountId"], json("work"));
    QCOMPARE(bar.sourceMenuButton()->text(), QStringLiteral("Work"));
    Q_EMIT bar.sourceMenu()->aboutToShow();
    // While one account is chosen, the tick sits on that account in the submenu and not on row 1
    // of the menu. Choosing submenu row 0 clears the account, and row 1 takes the tick back.
    QVERIFY(!bar.sourceMenu()->actions()[1]->isChecked());
    QVERIFY(bar.sourceMenu()->actions()[4]->menu()->actions()[1]->isChecked());
    rig.reply("invoices.list", listPage({}));
    bar.sourceMenu()->actions()[4]->menu()->actions()[0]->trigger();
    settle();
    QVERIFY(!rig.model->selectedAccountID());
    Q_EMIT bar.sourceMenu()->aboutToShow();
    QVERIFY(bar.sourceMenu()->actions()[1]->isChecked());
  }

  // The review filter follows its tick however it changed: the screen
  // reader's toggle (which clicks nothing), Space, a click.
  Q_SLOT void theReviewFilterFollowsItsTickHoweverItChanged() {
    InvoiceRig rig;
    InvoiceFilterBar bar(*rig.model, {}, 900);
    bar.show();
    bar.toggleStatusPopover();
    QCheckBox* tick = bar.needsReviewToggle();
    struct Change {
      const char* how;
      std::function<void()> make;
    };
    // The order of the entries matters, because each one flips the state the previous one left:
    // the expected values are on, off, on, off. A QVERIFY inside a lambda leaves just the lambda,
    // so the checks in the loop are what end the test.
    const Change changes[] = {
        {"the screen reader's toggle", [&] { QVERIFY(pimo::test::accessibleToggle(tick)); }},
        {"the screen reader's toggle back", [&] { QVERIFY(pimo::test::accessibleToggle(tick)); }},
        {"Space", [&] { QTest::keyClick(tick, Qt::Key_Space); }},
        {"a click", [&] { tick->click(); }},
    };
    bool on = false;
    int sent = 0;
    for (const Change& change : changes) {
      rig.reply("invoices.list", listPage({}));
      change.make();
      settle();
      on = !on;
      QVERIFY2(tick->isChecked() == on, change.how);
      QVERIFY2(rig.model->needsReviewOnly() == on, change.how);
      // Each change must produce a request of its own, so the four of them are read as numbers 1
      // to 4, each with the value the tick has just taken.
      QVERIFY2(sentList(rig, ++sent)["needsReviewOnly"] == json(on), change.how);
      QVERIFY2(bar.isFilterPopoverPresented(), change.how);
    }
  }

  // A party row's screen reader toggle (Qt's list item action, which
  // selects the row and clicks nothing) ticks and unticks it as a click
  // does; moving through the rows ticks nothing.
  Q_SLOT void partyRowsTickByTheScreenReadersToggle() {
    InvoiceRig rig;
    // The issuers facet fills the seller popover with k0, k1 and k2, so the row number equals the
    // number in the key.
    loadPage(rig, {"a"}, {{"issuers", barParties(3, "k")}, {"buyers", json::array()}});
    InvoiceFilterBar bar(*rig.model, {}, 900);
    bar.show();
    InvoicePartyFilter* seller = bar.sellerFilter();
    seller->togglePopover();
    QVERIFY(seller->isPresented());
    // Offscreen no screen reader listens, so Qt keeps the rows' interfaces
    // across the list's reset: a fresh list interface reads them as they are.
    const auto cellOf = [&](int row) {
      // The old interface is deleted before a new one is asked for, which ends the life of the
      // cells obtained through it. That is why the loop fetches its cell afresh on each pass and
      // does not touch it after the last cellOf() call.
      if (QAccessibleInterface* old = QAccessible::queryAccessibleInterface(seller->list()))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(old));
      return QAccessible::queryAccessibleInterface(seller->list())->child(row);
    };
    std::size_t sent = rig.count("invoices.list");
    // Row 1 is ticked, then unticked, then row 2 is ticked. The second step must send an empty
    // array, and the third just k2, which shows that k1 was really taken out of the selection.
    for (const auto& [row, keys] : {std::pair{1, json::array({"k1"})}, std::pair{1, json::array()},
                                    std::pair{2, json::array({"k2"})}}) {
      QAccessibleInterface* cell = cellOf(row);
      QVERIFY(cell && cell->state().checkable);
      rig.reply("invoices.list", listPage({"a"}));
      cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
      settle();
      QCOMPARE(rig.count("invoices.list"), ++sent);
      QCOMPARE(sentList(rig, sent)["issuerKeys"], keys);
      QCOMPARE(bool(cellOf(row)->state().checked), !keys.empty());
    }
    // Up and Down move the current row, which also changes the list's selection. The unchanged
    // request count shows that the filter tells this from a toggle.
    QTest::keyClick(seller->list(), Qt::Key_Up);
    QTest::keyClick(seller->list(), Qt::Key_Down);
    settle();
    QCOMPARE(rig.count("invoices.list"), sent);
  }

  Q_SLOT void partyFilterTicksAndSearches() {
    InvoiceRig rig;
    // The list ends up with 103 rows: k0 to k100 at 0 to 100, then a party whose name is blank at
    // 101 and "Beta Foods" at 102. The order of the two push_back calls fixes the indexes checked
    // below.
    json issuers = barParties(101, "k");
    issuers.push_back({{"key", "blank"}, {"name", "   "}, {"count", 2}});
    issuers.push_back({{"key", "beta"}, {"name", "Beta Foods"}, {"taxId", "91BETA"}, {"count", 7}});
    loadPage(rig, {"a"}, {{"issuers", issuers}, {"buyers", json::array()}});
    InvoiceFilterBar bar(*rig.model, {}, 900);
    bar.show();
    InvoicePartyFilter* seller = bar.sellerFilter();
    QCOMPARE(seller->objectName(), QStringLiteral("invoices.issuerFilter"));
    QCOMPARE(seller->text(), QStringLiteral("All Sellers"));
    QTest::keyClick(seller, Qt::Key_Space);
    QVERIFY(seller->isPresented());
    QCOMPARE(seller->options()->rowCount(), 103);
    QVERIFY(seller->list()->height() <= 302);
    QCOMPARE(seller->options()->index(101).data().toString(), QStringLiteral("Unrecognized Party"));
    QCOMPARE(seller->options()->index(102).data(InvoicePartyOptionListModel::identifierRole).toString(),
             QStringLiteral("invoices.partyOption.issuer.beta"));
    QTest::keyClicks(seller->searchField()->lineEdit(), QStringLiteral("beta"));
    QCOMPARE(seller->options()->rowCount(), 1);
    keepImage(seller->popover(), "seller-popover");
    rig.reply("invoices.list", listPage({"b"}));
    // An item view receives its mouse events through the viewport, and visualRect() is in viewport
    // coordinates, so the click is sent there and not to the list itself.
    QTest::mouseClick(seller->list()->viewport(), Qt::LeftButton, {},
                      seller->list()->visualRect(seller->options()->index(0)).center());
    QCOMPARE(sentList(rig, 2)["issuerKeys"], json::array({"beta"}));
    // Ticking a party keeps the popover open and the typed search in place, so that several
    // parties can be ticked in a row.
    QVERIFY(seller->isPresented());
    QCOMPARE(seller->searchText(), QStringLiteral("beta"));
    QCOMPARE(seller->text(), QStringLiteral("Beta Foods"));
    QCOMPARE(seller->options()->index(0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    // Selecting the old text and deleting it first makes the new text replace it, through real key
    // presses as a user would do it.
    const auto retype = [&](const QString& text) {
      QLineEdit* edit = seller->searchField()->lineEdit();
      edit->selectAll();
      QTest::keyClick(edit, Qt::Key_Backspace);
      QTest::keyClicks(edit, text);
    };
    // The blank party is found by the name it is shown under, "Unrecognized Party", not by its
    // stored name of three spaces. A search of spaces alone, next, counts as no search and brings
    // back the 103 rows.
    retype(QStringLiteral("unrec"));
    QCOMPARE(seller->options()->rowCount(), 1);
    QCOMPARE(seller->options()->index(0).data(InvoicePartyOptionListModel::keyRole).toString(), QStringLiteral("blank"));
    retype(QStringLiteral("   "));
    QCOMPARE(seller->options()->rowCount(), 103);
    retype(QStringLiteral("zzqx"));
    QVERIFY(seller->emptyLabel()->isVisibleTo(seller->popover()));
    // The 101st tick is refused by the model.
    QSet<QString> hundred;
    // k0 to k99 fill the limit exactly. The set replaces the earlier choice of beta, so the label
    // says 100 and not 101, and k100 is still free for the refused tick.
    for (int i = 0; i < 100; ++i) hundred.insert(QStringLiteral("k%1").arg(i));
    rig.reply("invoices.list", listPage({}));
    finish(rig.model->setPartyFilter(hundred, InvoicePartyRole::issuer));
    QCOMPARE(seller->text(), QStringLiteral("100 parties selected"));
    const std::size_t sent = rig.count("invoices.list");
    seller->toggleParty(QStringLiteral("k100"));
    settle();
    // A refusal leaves the selection as it was, tells the user through the status message and
    // sends no request; the new key does not push out an older one.
    QCOMPARE(rig.model->selectedIssuerKeys().size(), 100);
    QCOMPARE(rig.model->statusMessage(), std::optional<QString>(QStringLiteral("Select up to 100 parties.")));
    QCOMPARE(rig.count("invoices.list"), sent);
    // "All Sellers" sends the empty set.
    rig.reply("invoices.list", listPage({}));
    seller->allButton()->click();
    // Clearing sends an empty array for the keys. The number is sent + 1 because the refused tick
    // did not use one up.
    QCOMPARE(sentList(rig, sent + 1)["issuerKeys"], json::array());
    QCOMPARE(seller->text(), QStringLiteral("All Sellers"));
  }

  // Each row brings a new model into one situation, then checks the kind, title and buttons that
  // are shown and finally presses the buttons to see that they lead out of it.
  Q_SLOT void emptyStatesInTheirOrder() {
    const InvoiceMailAccounts accounts = {barAccount("work", "w@example.com", "Work")};
    // change prepares the rig before the empty state widget exists, so the widget has to work out
    // its kind from the model as it finds it. buttons lists the captions in display order.
    struct Row {
      const char* what;
      std::function<void(InvoiceRig&)> change;
      InvoiceEmptyState::Kind kind;
      QString title;
      QStringList buttons;
    };
    const std::vector<Row> rows = {
        {"needs review first, over hiding filters",
         [](InvoiceRig& rig) {
           loadPage(rig, {"a"});
           rig.reply("invoices.list", listPage({}));
           finish(rig.model->setNeedsReviewOnly(true));
         },
         InvoiceEmptyState::Kind::noneNeedReview, "No Invoices Need Review", {"Show Other Matching Invoices"}},
        {"filters hide every invoice",
         [](InvoiceRig& rig) {
           loadPage(rig, {"a"});
           // The reply has no invoices but still names an issuer, and a page with an invoice was
           // loaded before. Compare the last row, which has neither and is an empty library
           // although a filter is active.
           rig.reply("invoices.list", listPage({}, std::nullopt, {{"issuers", barParties(1, "k")}}));
           rig.model->setSearchText(QStringLiteral("  zzqx "));
           // The search waits on the manual clock: without this step the request would not go out,
           // and the model would still hold the page with invoice "a".
           rig.clock.advance(250ms);
           settle();
         },
         InvoiceEmptyState::Kind::noMatches, "No Matching Invoices", {"Clear Filters"}},
        {"empty library even with active filters",
         [](InvoiceRig& rig) {
           rig.reply("invoices.list", listPage({}));
           finish(rig.model->setOriginalFilter(InvoiceOriginalFilter::ready));
         },
         InvoiceEmptyState::Kind::emptyLibrary, "No Invoices", {"Import Invoice…", "Scan Mailboxes"}},
    };
    for (const Row& row : rows) {
      InvoiceRig rig;
      row.change(rig);
      int imports = 0, scans = 0;
      // The widget is declared after the rig and the counters it refers to, so it is destroyed
      // before them.
      InvoiceEmptyState empty(*rig.model, accounts, [&] { ++imports; }, [&] { ++scans; });
      empty.resize(640, 420);
      QVERIFY2(empty.kind() == row.kind, row.what);
      QCOMPARE(empty.stateView()->title(), row.title);
      QStringList titles;
      for (QPushButton* button : empty.buttons()) titles << button->text();
      QCOMPARE(titles, row.buttons);
      if (row.kind == InvoiceEmptyState::Kind::noMatches) {
        // The summary names the filters that hide the invoices, and the search appears trimmed: "
        // zzqx " was typed, "zzqx" is shown. The button below must then clear them together, the
        // month included, or hasActiveFilters() would stay true.
        QCOMPARE(empty.summaryLabel()->text(), QStringLiteral("All Accounts · This Month · All Status · Search: zzqx"));
        QCOMPARE(empty.buttons()[0]->objectName(), QStringLiteral("invoices.clearFilters"));
        keepImage(&empty, "empty-no-matches");
        rig.reply("invoices.list", listPage({}));
        empty.buttons()[0]->click();
        settle();
        QVERIFY(!rig.model->hasActiveFilters());
      } else if (row.kind == InvoiceEmptyState::Kind::noneNeedReview) {
        QCOMPARE(empty.buttons()[0]->objectName(), QStringLiteral("invoices.showOtherMatchingInvoices"));
        keepImage(&empty, "empty-needs-review");
        rig.reply("invoices.list", listPage({}));
        empty.buttons()[0]->click();
        settle();
        // This button drops the review filter alone, whereas "Clear Filters" above resets the
        // whole set.
        QVERIFY(!rig.model->needsReviewOnly());
      } else {
        // An empty library has no filters to explain, so there is no summary label. Its two
        // buttons call the callbacks given to the constructor and need no scripted reply; counting
        // each shows that they are not swapped or called twice.
        QVERIFY(!empty.summaryLabel());
        empty.buttons()[0]->click();
        empty.buttons()[1]->click();
        QCOMPARE(imports, 1);
        QCOMPARE(scans, 1);
      }
    }
  }
};

// The test class is declared with Q_OBJECT in a .cpp, so the moc output has to be included after
// it; without that include its meta-object would be missing at link time.
PIMO_APP_TEST(InvoiceFilterBarTest)
#include "invoice_filter_bar_test.moc"

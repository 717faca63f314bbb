// The invoice workspace over the invoice model (scripted transport, manual
// clock): the drawer's geometry and transitions, the library area's states,
// the status area's conditions, the toolbar's rules and its export loop, the
// summary bar's figures, the import results sheet and the drop filter.
#include <QtTest/QtTest>
#include <QtGui/QShortcut>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolButton>

#include <memory>

#include "PimoMac/invoices/InvoiceAssistantView.h"
#include "PimoMac/invoices/InvoiceDetailView.h"
#include "PimoMac/invoices/InvoiceFilePanels.h"
#include "PimoMac/mail/FileRevealer.h"
#include "PimoMac/invoices/InvoiceImportResultsSheet.h"
#include "PimoMac/invoices/InvoiceLibraryGridView.h"
#include "PimoMac/invoices/InvoiceLibraryItemModel.h"
#include "PimoMac/invoices/InvoiceWorkspaceHeader.h"
#include "PimoMac/invoices/InvoiceWorkspaceSummary.h"
#include "PimoMac/invoices/InvoiceWorkspaceSlots.h"
#include "PimoMac/invoices/InvoiceWorkspaceToolbar.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/wire/WireCoding.h"
#include "harness/app_harness.h"
#include "invoices/invoice_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::invoices;
using pimo::test::drainEvents;

namespace {

// Goes through the fixture's JSON and the wire decoder, so a test row is built the way a reply's
// row is. The result is taken without a check, so the fixture has to decode.
pimo::wire::InvoiceSummary row(const std::string& id, std::int64_t amount = 100, const std::string& currency = "CNY",
                               bool original = false) {
  return pimo::wire::decode<pimo::wire::InvoiceSummary>(summary(id, 0, amount, currency, original)).value();
}

// Every row gets the defaults of row(): amount 100, CNY, no original. An empty list is valid input
// and stands for nothing visible.
InvoiceSummaryList rows(std::initializer_list<const char*> ids) {
  std::vector<pimo::wire::InvoiceSummary> list;
  for (const char* id : ids) list.push_back(row(id));
  return list;
}

// Every scan built here carries the same run id, so storing one after another changes the status
// of one run. The extra fields, such as the counts, go into the same JSON before it is decoded.
pimo::wire::InvoicesScanStatusResponse scanOf(const std::string& status, json extra = json::object()) {
  return pimo::wire::decode<pimo::wire::InvoicesScanStatusResponse>(scanStatus("run-1", status, 0, std::move(extra)))
      .value();
}

// The workspace shown offscreen over a scripted model.
struct Workspace {
  // Declared before the view and so destroyed after it: the view is given a raw pointer to the
  // rig's model, which has to outlive it.
  InvoiceRig rig;
  std::unique_ptr<InvoiceAssistantView> view;
  // The size is a parameter because some rules depend on it, such as the drawer's height and the
  // toolbar's label. Events are drained once here so that a test's first check sees a laid-out
  // view.
  explicit Workspace(QSize size = {1000, 700}) {
    view = std::make_unique<InvoiceAssistantView>(InvoiceAssistantInputs{.model = rig.model.get()});
    view->resize(size);
    view->show();
    drainEvents();
  }
  InvoiceModel& model() { return *rig.model; }
  template <typename T = QWidget>
  T* find(const char* name) const {
    // Searches the whole tree below the view and gives null for an unknown name, so a caller that
    // uses the result directly relies on the widget being there.
    return view->findChild<T*>(QLatin1String(name));
  }
  // Visibility is judged relative to the view. A widget that does not exist counts as not shown,
  // so a negative check passes both for a hidden part and for one that was not created.
  bool shown(const char* name) const {
    QWidget* widget = find(name);
    return widget && widget->isVisibleTo(view.get());
  }
  // A missing label reads as an empty string, so comparing with a non-empty text also proves that
  // the label exists.
  QString text(const char* name) const {
    auto* label = find<QLabel>(name);
    return label ? label->text() : QString();
  }
  // A first page with these ids (and what the reply adds).
  void load(std::initializer_list<const char*> ids, std::optional<std::string> cursor = std::nullopt,
            json extra = json::object()) {
    // Both replies are queued before the reload starts, since it is run to its end on the next
    // lines. One load adds one list request, which the tests that count requests start from.
    rig.reply("invoices.list", listPage(ids, std::move(cursor), std::move(extra)));
    rig.reply("invoices.settings.get", {{"settings", json::object()}});
    finish(rig.model->reload());
    drainEvents();
  }
  // Every visible text of the summary bar, in order.
  QStringList summaryTexts() const {
    QStringList texts;
    // The search is recursive and follows the order of the children, so the expected lists below
    // depend on the order of the parts in the bar as well as on their texts.
    for (QWidget* part : find("invoices.summaryBar")->findChildren<QWidget*>()) {
      if (!part->isVisibleTo(view.get())) continue;
      // A visible button is added even when its text is empty, while an empty label is left out.
      if (auto* button = qobject_cast<QToolButton*>(part)) texts << button->text();
      else if (auto* label = qobject_cast<QLabel*>(part); label && !label->text().isEmpty()) texts << label->text();
    }
    return texts;
  }
};

}  // namespace

// Qt Test runs each private slot as a test of its own. The tests build their own rig or workspace,
// so no model state passes from one to the next. A failed check returns from the slot at once, and
// the lines after it do not run.
class InvoiceWorkspaceTest : public QObject {
  Q_OBJECT

 private:
  // The expected numbers show a lower bound at work. Expanded, 1000 gives 918 and 600 gives 518,
  // both 82 less than the height, but 400 gives 360 and not 318. Compact, 600 and 400 both give
  // 280.
  Q_SLOT void drawerHeightsFollowTheWorkspaceHeight() {
    struct Case {
      int height, compact, expanded;
    };
    for (const Case& c : {Case{1000, 330, 918}, Case{600, 280, 518}, Case{400, 280, 360}}) {
      QCOMPARE(InvoiceAssistantView::compactDrawerHeight(c.height), c.compact);
      QCOMPARE(InvoiceAssistantView::expandedDrawerHeight(c.height), c.expanded);
    }
    // The drawn drawer: its height from the view's, at the bottom edge,
    // once it has slid there.
    Workspace w({900, 1000});
    w.load({"a", "b"});
    w.rig.reply("invoices.get", detailReply("a"));
    w.view->openInvoice("a");
    // The drawer slides, so its geometry is polled until it equals the target. Comparing the whole
    // rectangle checks position and size together.
    auto settlesAt = [&](QRect target) {
      return pimo::test::waitUntil([&] { return w.view->drawer()->geometry() == target; }, 3000);
    };
    // In a view 1000 high the compact drawer is 330 high, so its top edge settles at 670 and its
    // bottom edge meets the view's.
    QVERIFY(settlesAt(QRect(0, 1000 - 330, 900, 330)));
    QVERIFY(w.view->drawer()->isVisible());
    w.view->toggleDetailExpanded();
    QVERIFY(settlesAt(QRect(0, 1000 - 918, 900, 918)));
    // The resize comes while the drawer is expanded. It has to stay expanded and take the height
    // for the new size: 518 of 600, with its top at 82.
    w.view->resize(900, 600);
    drainEvents();
    // Makes sure that the view really took the smaller size. If a minimum size had held it larger,
    // the target on the next line would be measured from the wrong height.
    QCOMPARE(w.view->size(), QSize(900, 600));
    QVERIFY(settlesAt(QRect(0, 600 - 518, 900, 518)));
    // Its shadow reaches around it, just below it, and goes with it.
    auto* shadow = w.find("invoices.detailDrawerShadow");
    QVERIFY(shadow->isVisible());
    // Moving the drawer's rectangle up by 5 and asking for it to be contained proves that the
    // shadow extends at least 5 pixels above the drawer's top edge.
    QVERIFY(shadow->geometry().contains(w.view->drawer()->geometry().translated(0, -5)));
    // Qt keeps child widgets in stacking order, the last on top. The shadow right before the
    // drawer therefore means that it lies directly beneath it with no sibling in between.
    const QWidgetList siblings = w.view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    QCOMPARE(siblings.indexOf(shadow) + 1, siblings.indexOf(w.view->drawer()));
    w.view->closeDetail();
    // The drawer stays visible while it slides out, so hiding is waited for. The shadow has to be
    // hidden by the time the drawer is.
    QVERIFY(pimo::test::waitUntil([&] { return !w.view->drawer()->isVisible(); }, 3000));
    QVERIFY(!shadow->isVisible());
  }

  Q_SLOT void drawerOpensExpandsSwitchesAndCloses() {
    Workspace w;
    w.load({"a", "b"});
    // The reload has asked already for its first row's detail (unanswered).
    const std::size_t asked = w.rig.count("invoices.get");
    w.rig.reply("invoices.get", detailReply("a"));
    w.view->openInvoice("a");
    QVERIFY(w.view->isDetailPresented());
    QCOMPARE(w.view->detailInvoiceID(), std::optional<QString>("a"));
    QVERIFY(!w.view->isDetailExpanded());
    // The model selects it and loads its detail: the request is out before
    // the next one queues its reply (replies go to requests in order).
    QVERIFY(w.rig.sentCount("invoices.get", asked + 1));
    // Request indexes start at zero, so the earlier requests hold the places below this count and
    // the one made by opening the invoice sits exactly at it. With one earlier request, the new
    // one is at index 1.
    QCOMPARE(w.rig.params("invoices.get", asked)["invoiceId"], "a");
    QVERIFY(pimo::test::waitUntil([&] { return w.model().detail() && w.model().detail()->invoiceId == "a"; }));
    QVERIFY(pimo::test::waitUntil([&] { return w.shown("invoices.detailView"); }));
    // A guarded pointer turns null when the widget is deleted. It serves twice: to show that
    // switching invoices keeps the same widget, and that closing destroys it.
    QPointer<InvoiceDetailView> content = w.find<InvoiceDetailView>("invoices.detailView");
    // This message lives in the content widget, not in the model, so it works as a marker: it
    // survives as long as the widget does and is gone from a new one.
    content->setActionMessage(QStringLiteral("Saved original document (84 KB)."));

    // Expanded first, so that the collapse on switching to another invoice is a real change and
    // not just the initial state.
    w.view->toggleDetailExpanded();
    QVERIFY(w.view->isDetailExpanded());
    // Another invoice: the drawer stays, shows it, and collapses; its content
    // and the content's own states stay too.
    w.rig.reply("invoices.get", detailReply("b"));
    w.view->openInvoice("b");
    QVERIFY(w.view->isDetailPresented());
    QVERIFY(!w.view->isDetailExpanded());
    QCOMPARE(w.view->detailInvoiceID(), std::optional<QString>("b"));
    QVERIFY(pimo::test::waitUntil([&] { return w.model().detail() && w.model().detail()->invoiceId == "b"; }));
    QCOMPARE(w.find<InvoiceDetailView>("invoices.detailView"), content.data());
    QCOMPARE(content->actionMessage(), std::optional<QString>("Saved original document (84 KB)."));

    w.view->closeDetail();
    QVERIFY(!w.view->isDetailPresented());
    QVERIFY(!w.view->isDetailExpanded());
    QVERIFY(!w.view->detailInvoiceID());
    // The logical state changes at once: the height reads 0 right after the close, although the
    // widget may still be sliding out. That is why visibility is checked separately, with a wait.
    QCOMPARE(w.view->drawerHeight(), 0);
    // The model's selection is left as it is.
    QVERIFY(pimo::test::waitUntil([&] { return w.model().selectedInvoiceID() == std::optional<QString>("b"); }));
    QVERIFY(pimo::test::waitUntil([&] { return !w.view->drawer()->isVisible(); }, 2000));
    // Closing discarded the content: reopened, it starts without its states.
    QVERIFY(!content);
    w.view->openInvoice("b");
    QVERIFY(pimo::test::waitUntil([&] { return w.shown("invoices.detailView"); }));
    QCOMPARE(w.find<InvoiceDetailView>("invoices.detailView")->actionMessage(), std::nullopt);
  }

  Q_SLOT void drawerClosesOnlyWhenItsInvoiceLeavesTheList() {
    Workspace w;
    w.load({"a", "b"});
    w.rig.reply("invoices.get", detailReply("a"));
    w.view->openInvoice("a");
    // The drawer is expanded before the reload, so the check after it shows that neither being
    // open nor the size is lost when the list is replaced.
    w.view->toggleDetailExpanded();
    // A reload that keeps it: open, same size.
    w.load({"a", "c"});
    QVERIFY(w.view->isDetailPresented());
    QVERIFY(w.view->isDetailExpanded());
    // One that drops it closes the drawer; so does an empty list.
    w.load({"c"});
    QVERIFY(!w.view->isDetailPresented());
    QVERIFY(!w.view->detailInvoiceID());
    w.rig.reply("invoices.get", detailReply("c"));
    w.view->openInvoice("c");
    w.load({});
    QVERIFY(!w.view->isDetailPresented());
  }

  // Escape closes the drawer, as it closes every sheet, and the keyboard
  // focus goes back to the card the drawer was opened from; so does the
  // drawer's close button. With the drawer closed Escape is not taken.
  Q_SLOT void escapeClosesTheDrawerBackToItsCard() {
    Workspace w;
    w.load({"a", "b", "c"});
    // Keyboard focus is reported only in the active window, so without activation the hasFocus()
    // checks below would fail whatever the drawer did.
    w.view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.view.get()));
    auto* grid = w.find<InvoiceLibraryGridView>("invoices.grid");
    QVERIFY(grid);
    // Looked up once and used in both rounds. A plain model index holds only while the rows stay
    // as they are, and the list is not reloaded in this test.
    const QModelIndex card = grid->rows()->index(grid->rows()->rowOfInvoice("b"));
    // Both ways of closing run on the same view, so the second round also shows that the drawer
    // can be opened again from the card after the first.
    for (const char* how : {"Escape", "the close button"}) {
      grid->setFocus();
      grid->setCurrentIndex(card);
      w.rig.reply("invoices.get", detailReply("b"));
      // Opens the drawer from the keyboard on the current card, and not through openInvoice(),
      // because the card it was opened from is what the close has to return to.
      QTest::keyClick(grid, Qt::Key_Return);
      drainEvents();
      QVERIFY2(w.view->isDetailPresented(), how);
      QVERIFY(pimo::test::waitUntil([&] { return w.shown("invoices.detailCollapse"); }));
      auto* close = w.find<QToolButton>("invoices.detailCollapse");
      // Focus is moved into the drawer, so that finding it on the grid afterwards proves it was
      // handed back.
      close->setFocus();
      QVERIFY(close->hasFocus());
      // Moves the current card from "b" to "c" while the drawer is open. Ending on "b" again then
      // shows that the opening card is restored, not merely that the grid kept its current one.
      grid->setCurrentIndex(grid->rows()->index(grid->rows()->rowOfInvoice("c")));
      // The string_view makes this a comparison of characters; comparing the two literals directly
      // would compare pointers.
      if (how == std::string_view("Escape")) QTest::keyClick(close, Qt::Key_Escape);
      else close->click();
      QVERIFY2(!w.view->isDetailPresented(), how);
      QVERIFY2(grid->hasFocus(), how);
      QVERIFY2(grid->currentIndex() == card, how);
    }
    // Closed, Escape goes on to the focused control: no shortcut takes it.
    QTest::keyClick(grid, Qt::Key_Escape);
    QVERIFY(grid->hasFocus());
    QVERIFY(!w.view->isDetailPresented());
  }

  Q_SLOT void libraryAreaShowsOneOfFourStates() {
    using S = InvoiceLibraryAreaState;
    struct Case {
      const char* name;
      InvoiceLoadState load;
      bool invoices;
      S expected;
    };
    // Listed invoices win over the load state: loading or failed with rows still shows the list.
    // The load state decides only when there are no rows, and there idle and loaded both read as
    // empty.
    const std::vector<Case> cases = {
        {"idle, empty", invoice_load_state::Idle{}, false, S::empty},
        {"loading, empty", invoice_load_state::Loading{}, false, S::loading},
        {"failed, empty", invoice_load_state::Failed{"core down"}, false, S::unavailable},
        {"loaded, empty", invoice_load_state::Loaded{}, false, S::empty},
        {"loading, listed", invoice_load_state::Loading{}, true, S::list},
        {"failed, listed", invoice_load_state::Failed{"core down"}, true, S::list},
        {"loaded, listed", invoice_load_state::Loaded{}, true, S::list},
    };
    Workspace w;
    auto* pages = w.find<QStackedWidget>("invoices.libraryArea");
    QVERIFY(pages);
    for (const Case& c : cases) {
      // The states are written straight into the model, so each combination can be set up without
      // a request.
      w.model().setVisibleInvoices(c.invoices ? rows({"a"}) : rows({}));
      w.model().storeLoadState(c.load);
      drainEvents();
      QCOMPARE(invoiceLibraryAreaState(w.model()), c.expected);
      // The page index is the numeric value of the state, so the order of the enum and the order
      // of the stacked pages have to stay the same. A page added or moved on one side alone shows
      // the wrong state.
      QVERIFY2(pages->currentIndex() == static_cast<int>(c.expected), c.name);
    }
    // The failure shows the model's message and retries the first page.
    w.model().setVisibleInvoices(rows({}));
    w.model().storeLoadState(invoice_load_state::Failed{"<b>core</b> down"});
    drainEvents();
    auto* state = w.find("invoices.unavailable")->findChild<PimoStateView*>();
    QVERIFY(state);
    QCOMPARE(state->title(), QStringLiteral("Invoices Unavailable"));
    QCOMPARE(state->messageLabel()->text(), QStringLiteral("<b>core</b> down"));
    // A label left to detect its format could take this message for rich text and swallow the
    // tags. Plain text shows them as they came.
    QCOMPARE(state->messageLabel()->textFormat(), Qt::PlainText);
    w.rig.reply("invoices.list", listPage({"a"}));
    w.rig.reply("invoices.settings.get", {{"settings", json::object()}});
    state->actionButton()->click();
    // This workspace was not loaded before, so the retry's list request is the first one.
    QVERIFY(w.rig.sentCount("invoices.list", 1));
    QVERIFY(pimo::test::waitUntil([&] { return pages->currentIndex() == static_cast<int>(S::list); }));
  }

  Q_SLOT void loadMoreFollowsThePagesAndTheirLoading() {
    Workspace w;
    // The cursor in the reply is what tells the model that a further page exists.
    w.load({"a"}, "c1");
    auto* more = w.find<QPushButton>("invoices.loadMore");
    QVERIFY(w.shown("invoices.loadMore"));
    QVERIFY(w.shown("invoices.furtherPages"));
    // While a page loads the button stays in place but is disabled, so it cannot ask for the same
    // page twice.
    w.model().storeIsLoadingMore(true);
    drainEvents();
    QVERIFY(w.shown("invoices.loadMore"));
    QVERIFY(!more->isEnabled());
    w.model().storeIsLoadingMore(false);
    // This reply carries no cursor and so ends the paging: the button and the row around it go
    // away, and "b" is appended after "a".
    w.rig.reply("invoices.list", listPage({"b"}));
    // Lets the button become enabled again before the click, because click() does nothing on a
    // disabled button.
    drainEvents();
    more->click();
    QVERIFY(pimo::test::waitUntil([&] { return !w.shown("invoices.loadMore"); }));
    QVERIFY(!w.shown("invoices.furtherPages"));
    QCOMPARE(w.rig.invoiceIDs(), QStringList({"a", "b"}));
  }

  Q_SLOT void statusAreaConditions() {
    Workspace w;
    struct ScanCase {
      const char* status;
      bool strip;
      const char* button;
    };
    // The strip shows for paused and running scans and also for a status outside the usual ones,
    // here "warming_up". Among these cases only the completed scan hides it. The button's
    // accessible name follows the strip, while its tooltip stays the same.
    for (const ScanCase& c : {ScanCase{"paused", true, "Scan Progress"}, ScanCase{"running", true, "Scan Progress"},
                              ScanCase{"completed_with_errors", false, "Scan Mailboxes"},
                              ScanCase{"warming_up", true, "Scan Progress"}}) {
      w.model().storeActiveScan(scanOf(c.status));
      drainEvents();
      QVERIFY2(w.shown("invoices.scanProgress") == c.strip, c.status);
      QCOMPARE(w.find<QAbstractButton>("invoices.scan")->accessibleName(), QString::fromLatin1(c.button));
      QCOMPARE(w.find<QAbstractButton>("invoices.scan")->toolTip(), QStringLiteral("Scan Mailboxes"));
    }
    w.model().storeActiveScan(scanOf("paused", {{"examined", 120}, {"candidates", 8}, {"recognized", 5}}));
    drainEvents();
    QCOMPARE(w.text("invoices.scanProgress.title"), QStringLiteral("Mailbox Scan Paused"));
    QCOMPARE(w.text("invoices.scanProgress.counts"), QStringLiteral("120 checked · 8 candidates · 5 recognized"));
    // Clearing the scan has to bring back both the hidden strip and the button's first name,
    // starting from a paused scan that showed them otherwise.
    w.model().storeActiveScan(std::nullopt);
    drainEvents();
    QVERIFY(!w.shown("invoices.scanProgress"));
    QCOMPARE(w.find<QAbstractButton>("invoices.scan")->accessibleName(), QStringLiteral("Scan Mailboxes"));

    // The archive line: only with a folder; its text from the error's presence.
    struct ArchiveCase {
      std::optional<std::string> folder, error;
      std::optional<const char*> text;
    };
    // The folder decides whether the line shows at all, so an error without a folder shows
    // nothing. With a folder, the error's presence picks the text, and its own wording "gone" is
    // not displayed.
    for (const ArchiveCase& c :
         {ArchiveCase{std::nullopt, std::nullopt, std::nullopt}, ArchiveCase{std::nullopt, "gone", std::nullopt},
          ArchiveCase{"/tmp/archive", std::nullopt, "Automatic archiving is enabled"},
          ArchiveCase{"/tmp/archive", "gone", "Archiving will resume when the folder is available"}}) {
      pimo::wire::InvoiceArchiveSettings settings;
      settings.archiveFolder = c.folder;
      settings.archiveError = c.error;
      w.model().storeArchiveSettings(settings);
      drainEvents();
      QCOMPARE(w.shown("invoices.archiveStatus"), c.text.has_value());
      if (c.text) {
        const auto labels = w.find("invoices.archiveStatus")->findChildren<QLabel*>();
        // The text may be in any of the line's labels, since only the line itself has a name that
        // is looked up here.
        QVERIFY(std::any_of(labels.begin(), labels.end(),
                            [&](QLabel* l) { return l->text() == QString::fromUtf8(*c.text); }));
      }
    }

    // The status line: as the model holds it, plain, hidden under the drawer.
    w.load({"a"});
    // A file name can contain markup, so the message has to come out character for character.
    w.model().storeStatusMessage(QStringLiteral("<img src=http://x/>.pdf could not be read"));
    drainEvents();
    QVERIFY(w.shown("invoices.operationStatus"));
    QCOMPARE(w.text("invoices.operationStatus"), QStringLiteral("<img src=http://x/>.pdf could not be read"));
    QCOMPARE(w.find<QLabel>("invoices.operationStatus")->textFormat(), Qt::PlainText);
    w.rig.reply("invoices.get", detailReply("a"));
    w.view->openInvoice("a");
    // Stored while the drawer hides the line. After the close the new text has to appear, which
    // shows that the hidden line still follows the model.
    w.model().storeStatusMessage(QStringLiteral("Later notice"));
    drainEvents();
    QVERIFY(!w.shown("invoices.operationStatus"));
    w.view->closeDetail();
    drainEvents();
    QVERIFY(w.shown("invoices.operationStatus"));
    QCOMPARE(w.text("invoices.operationStatus"), QStringLiteral("Later notice"));
  }

  Q_SLOT void headerCountsAndBusyIndicator() {
    Workspace w;
    w.load({"a", "b"}, "c1");
    // Without totals in the reply the subtitle counts the loaded rows: 2 here, even though the
    // cursor says that more exist.
    QCOMPARE(w.text("invoices.listHeaderSubtitle"), QStringLiteral("2 invoices · 0 originals ready"));
    w.load({"a"}, std::nullopt,
           {{"totals",
             {{"totalCount", 12}, {"originalReadyCount", 9}, {"needsReviewCount", 0}, {"amountMissingCount", 0},
              {"amounts", json::array()}}}});
    // With totals the reply's figures win over the loaded rows: one row is loaded, yet the
    // subtitle says 12.
    QCOMPARE(w.text("invoices.listHeaderSubtitle"), QStringLiteral("12 invoices · 9 originals ready"));
    QVERIFY(!w.shown("invoices.busy"));
    w.model().storeIsExporting(true);
    drainEvents();
    QVERIFY(w.shown("invoices.busy"));
    // "Show Sidebar" only while the host's sidebar is hidden.
    QVERIFY(!w.find("mail.sidebarToggle"));
    int shown = 0;
    // The button is created when a callback is given, so setting one stands for a hidden sidebar
    // and having none for a visible one.
    w.view->setShowSidebar([&] { ++shown; });
    drainEvents();
    auto* toggle = w.find<QAbstractButton>("mail.sidebarToggle");
    QVERIFY(toggle);
    toggle->click();
    QCOMPARE(shown, 1);
  }

  Q_SLOT void toolbarRules() {
    // One pixel below the width of 760 at which the export button gets its text, so both sides of
    // the limit are covered: icon only at 759, labelled at 760.
    Workspace w({759, 700});
    auto* exportButton = w.find<QPushButton>("invoices.exportPackage");
    QVERIFY(!exportButton->isEnabled());  // nothing visible
    w.load({"a"});
    QVERIFY(exportButton->isEnabled());
    QCOMPARE(exportButton->text(), QString());
    // With no text on the button, the accessible name is what still tells a screen reader its
    // purpose.
    QCOMPARE(exportButton->accessibleName(), QStringLiteral("Download Package"));
    QCOMPARE(exportButton->toolTip(), QStringLiteral("Download Current Invoice Results"));
    w.view->resize(760, 700);
    drainEvents();
    QCOMPARE(exportButton->text(), QStringLiteral("Download Package"));
    w.model().storeIsExporting(true);
    drainEvents();
    QVERIFY(!exportButton->isEnabled());
    w.model().storeIsExporting(false);

    // The archive menu: one item without a folder, three with one.
    auto* archive = w.find<QMenu>("invoices.archiveMenu.items");
    QVERIFY(w.find<QPushButton>("invoices.archiveMenu"));
    QCOMPARE(archive->actions().size(), 1);
    QCOMPARE(archive->actions()[0]->text(), QStringLiteral("Choose Automatic Archive Folder…"));
    pimo::wire::InvoiceArchiveSettings settings;
    settings.archiveFolder = "/tmp/archive";
    w.model().storeArchiveSettings(settings);
    drainEvents();
    QCOMPARE(archive->actions().size(), 3);
    QCOMPARE(archive->actions()[2]->text(), QStringLiteral("Stop Automatic Archiving"));
    // The folder goes to the file manager as a file URI, never through a shell.
    std::vector<QUrl> revealed;
    // The revealer is shared by the whole process and this one captures a local vector by
    // reference. It is reset right after the trigger, so that no later call reaches the vector
    // once the test has returned.
    setFolderRevealer([&](const QUrl& folder) { revealed.push_back(folder); });
    archive->actions()[1]->trigger();
    setFolderRevealer({});
    QCOMPARE(revealed, std::vector<QUrl>({QUrl::fromLocalFile("/tmp/archive")}));

    // Importing disables the import button, not the scan button.
    w.model().storeIsImporting(true);
    drainEvents();
    QVERIFY(!w.find<QPushButton>("invoices.import")->isEnabled());
    QVERIFY(w.find<QAbstractButton>("invoices.scan")->isEnabled());
  }

  Q_SLOT void exportLoadsEveryPageFirst() {
    {
      // Two more pages: two next-page requests, then the sheet.
      Workspace w;
      w.load({"a"}, "c1");
      // Both replies are queued before the click, since the loop asks for the next page as soon as
      // one has arrived. The second has no cursor and so ends it.
      w.rig.reply("invoices.list", listPage({"b"}, "c2"));
      w.rig.reply("invoices.list", listPage({"c"}));
      w.find<QPushButton>("invoices.exportPackage")->click();
      QVERIFY(pimo::test::waitUntil([&] { return w.view->exportSheet() != nullptr; }));
      QVERIFY(w.view->isExportSheetPresented());
      // One request from the load and two from the export. Index 0 is the load's, so the cursors
      // are checked at 1 and 2.
      QCOMPARE(w.rig.count("invoices.list"), std::size_t(3));
      QCOMPARE(w.rig.params("invoices.list", 1)["cursor"], "c1");
      QCOMPARE(w.rig.params("invoices.list", 2)["cursor"], "c2");
      QVERIFY(w.view->exportSheet());
      QCOMPARE(w.view->exportSheet()->windowTitle(), QStringLiteral("Download Invoice Package"));
      w.view->exportSheet()->reject();
      QVERIFY(pimo::test::waitUntil([&] { return !w.view->isExportSheetPresented(); }));
    }
    {
      // Every page loaded: the sheet at once, no request.
      Workspace w;
      w.load({"a"});
      // Called directly, and not through the button, so that the test can run the loop to its end.
      // Only then does a missing sheet mean that none will come.
      finish(w.view->loadAllPagesAndPresentExport());
      QVERIFY(w.view->isExportSheetPresented());
      QCOMPARE(w.rig.count("invoices.list"), std::size_t(1));
    }
    {
      // A page that keeps the cursor while more remain: the loop ends, no sheet.
      Workspace w;
      w.load({"a"}, "c1");
      // The failed page leaves the cursor at "c1". The loop has to notice the lack of progress, or
      // it would ask for the same page again and again. The count of 2 is the load and this one
      // attempt.
      w.rig.failList(coreError("NETWORK"));
      finish(w.view->loadAllPagesAndPresentExport());
      QCOMPARE(w.rig.count("invoices.list"), std::size_t(2));
      QVERIFY(w.model().hasMoreInvoices());
      QVERIFY(!w.view->isExportSheetPresented());
    }
    {
      // A page already loading: nothing.
      Workspace w;
      w.load({"a"}, "c1");
      // Set by hand, as if a page were already on its way. The export then returns without a
      // request of its own, so the count stays at the load's 1.
      w.model().storeIsLoadingMore(true);
      finish(w.view->loadAllPagesAndPresentExport());
      QCOMPARE(w.rig.count("invoices.list"), std::size_t(1));
      QVERIFY(!w.view->isExportSheetPresented());
    }
  }

  Q_SLOT void summaryBarFigures() {
    using Totals = InvoiceCurrencyTotals;
    // One currency reads as the cards write an amount.
    QCOMPARE(amountSummaryText(Totals{}), invoiceAmountText(QStringLiteral("CNY"), 0, false));
    // Amounts are held in hundredths, so 1250 reads as 12.50.
    QCOMPARE(amountSummaryText(Totals{{QStringLiteral("usd"), 1250}}), invoiceAmountText(QStringLiteral("usd"), 1250, false));
    QVERIFY(amountSummaryText(Totals{{QStringLiteral("usd"), 1250}}).contains(QStringLiteral("12.50")));
    // Amounts in different currencies cannot be added up, so from two on only the number of
    // currencies is shown.
    QCOMPARE(amountSummaryText(Totals{{QStringLiteral("CNY"), 1}, {QStringLiteral("USD"), 2}}),
             QStringLiteral("2 currencies"));

    Workspace w;
    // Totals of 240 with 50 loaded: the bar counts 240.
    std::vector<pimo::wire::InvoiceSummary> loaded;
    // Only the first two of the 50 rows have an original, in line with the totals set below.
    for (int i = 0; i < 50; ++i) loaded.push_back(row("i" + std::to_string(i), 100, "CNY", i < 2));
    w.model().setVisibleInvoices(loaded);
    pimo::wire::InvoiceListTotals totals;
    totals.totalCount = 240;
    totals.originalReadyCount = 2;
    totals.needsReviewCount = 30;
    totals.amounts = {{"CNY", 5000}};
    w.model().storeLibraryTotals(totals);
    drainEvents();
    // The missing figure is derived from the totals, 240 less 2 with originals, which is 238.
    // Counting the loaded rows would give 48.
    QCOMPARE(w.summaryTexts(), QStringList({"Select All", "240 invoices", invoiceAmountText(QStringLiteral("CNY"), 5000, false), "2 originals ready",
                                            "238 missing", "30 need review"}));
    QCOMPARE(w.find<QToolButton>("invoices.needsReviewSummary")->toolTip(),
             QStringLiteral("Show Invoices Needing Review"));

    // Without totals: the visible count; all with originals: no "missing".
    std::vector<pimo::wire::InvoiceSummary> originals = {row("a", 100, "CNY", true), row("b", 200, "USD", true)};
    // The totals have to be cleared as well, because they take precedence over the visible rows
    // while they are set.
    w.model().storeLibraryTotals(std::nullopt);
    w.model().setVisibleInvoices(originals);
    drainEvents();
    // A zero figure is left out: 2 originals for 2 invoices leaves none missing, and with no row
    // to review that part is gone too.
    QCOMPARE(w.summaryTexts(), QStringList({"Select All", "2 invoices", "2 currencies", "2 originals ready"}));

    // The review filter on with nothing left to review: the summary stays.
    w.model().storeNeedsReviewOnly(true);
    drainEvents();
    QCOMPARE(w.summaryTexts(), QStringList({"Select All", "2 invoices", "2 currencies", "2 originals ready",
                                            "0 need review", "Show Other Matching Invoices"}));
    QCOMPARE(w.find<QToolButton>("invoices.needsReviewSummary")->toolTip(),
             QStringLiteral("Show Other Matching Invoices"));

    // Every visible invoice selected: "Clear Selection", the count, and the clear button.
    w.model().storeNeedsReviewOnly(false);
    // "gone" is selected but not visible. It still counts towards the 3 selected, while the check
    // that everything visible is selected looks only for "a" and "b".
    w.model().storeSelectedInvoiceIDs({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("gone")});
    drainEvents();
    QVERIFY(allVisibleInvoicesSelected(w.model()));
    QCOMPARE(w.summaryTexts(), QStringList({"Clear Selection", "2 invoices", "2 currencies", "2 originals ready",
                                            "3 selected", "Clear Selection"}));
    // The same button clears the selection once every visible invoice is selected, including the
    // selected id that is not visible.
    w.find<QToolButton>("invoices.selectAll")->click();
    QVERIFY(pimo::test::waitUntil([&] { return w.model().selectedInvoiceIDs().isEmpty(); }));
    // With nothing visible, select all selects nothing.
    w.model().setVisibleInvoices(rows({}));
    // An empty list must not count as fully selected, though nothing in it is unselected.
    // Otherwise the button would offer to clear a selection where there is nothing to select.
    QVERIFY(!allVisibleInvoicesSelected(w.model()));
  }

  Q_SLOT void importBannerStates() {
    Workspace w;
    QVERIFY(!w.shown("invoices.importSummary"));
    w.model().storeIsImporting(true);
    // The pair holds the files done and the total, shown as 2/5. During the import the results can
    // be viewed but not dismissed.
    w.model().assignImportProgress(std::pair<std::int64_t, std::int64_t>(2, 5));
    drainEvents();
    QVERIFY(w.shown("invoices.importSummary"));
    QCOMPARE(w.text("invoices.importBanner.progress"), QStringLiteral("2/5"));
    QVERIFY(!w.shown("invoices.dismissImportResults"));
    QVERIFY(w.shown("invoices.viewImportResults"));

    InvoiceImportResult failed{.filePath = "/tmp/x.pdf", .filename = "x.pdf", .outcome = "failed",
                               .errorMessage = QStringLiteral("bad")};
    // The three changes are made before events are drained, so the banner is checked in the final
    // state and not in one between them.
    w.model().assignImportProgress(std::nullopt);
    w.model().assignImportResults({failed});
    w.model().storeIsImporting(false);
    drainEvents();
    QVERIFY(!w.shown("invoices.importBanner.progress"));
    // The symbol exposes its name as the accessible name, which lets the test tell which picture
    // is drawn.
    QCOMPARE(w.find("invoices.importBanner.symbol")->accessibleName(), QStringLiteral("exclamationmark.circle"));
    QVERIFY(w.shown("invoices.dismissImportResults"));
    QCOMPARE(w.find("invoices.dismissImportResults")->accessibleName(), QStringLiteral("Dismiss Import Results"));
    // Dismissing empties the results in the model, and the banner goes because neither results nor
    // a running import are left.
    w.find<QToolButton>("invoices.dismissImportResults")->click();
    drainEvents();
    QVERIFY(w.model().importResults().empty());
    QVERIFY(!w.shown("invoices.importSummary"));
  }

  Q_SLOT void importResultsSheetRows() {
    InvoiceRig rig;
    InvoiceImportResult odd{.filename = "<img src=http://x/>.pdf", .invoiceId = QStringLiteral("inv-9"),
                            .outcome = "unheard_of"};
    InvoiceImportResult added{.filename = "a.xml", .invoiceId = QStringLiteral("inv-1"), .outcome = "inserted",
                              .needsReview = true};
    rig.model->assignImportResults({odd, added});
    QStringList opened;
    // Starts as true, so the later check fails if the callback did not run at all.
    bool visibleWhenOpened = true;
    QPointer<InvoiceImportResultsSheet> watched;
    auto open = [&](QString id) {
      // Records the sheet's visibility at the moment of the call, because the order of closing and
      // opening cannot be seen afterwards.
      visibleWhenOpened = watched && watched->isVisible();
      opened << id;
    };
    auto* sheet = new InvoiceImportResultsSheet(rig.model.get(), open);
    watched = sheet;
    // The sheet has no parent and nothing here deletes it, so closing it is what frees it. The
    // guarded pointer shows when that has happened.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->show();
    drainEvents();
    QCOMPARE(sheet->size(), QSize(700, 500));
    QCOMPARE(sheet->objectName(), QStringLiteral("invoices.importResults"));
    QVERIFY(sheet->doneButton()->isDefault());
    auto* table = sheet->table();
    QCOMPARE(table->rowCount(), 2);
    using C = InvoiceImportResultsTable;
    // An unknown outcome: "Import Failed", the document symbol in the accent
    // colour, not counted as failed.
    QCOMPARE(table->index(0, C::file).data().toString(), QStringLiteral("<img src=http://x/>.pdf"));
    QCOMPARE(table->index(0, C::outcome).data().toString(), QStringLiteral("Import Failed"));
    QCOMPARE(C::symbolName(odd), QStringLiteral("doc.text"));
    // The retry depends on rows counted as failed. The unknown outcome reads as failed in its row
    // but does not bring up the button.
    QVERIFY(!sheet->retryButton()->isVisibleTo(sheet));
    QCOMPARE(table->index(1, C::outcome).data().toString(), QStringLiteral("Added"));
    QCOMPARE(table->index(1, C::review).data().toString(), QStringLiteral("Needs Review"));
    QCOMPARE(table->index(1, C::action).data().toString(), QStringLiteral("Open Invoice"));
    // The added row counts twice, once as added and once as needing review. The unknown outcome is
    // counted in none of the five figures.
    QCOMPARE(sheet->summaryLabel()->text(),
             QStringLiteral("Added 1 · Originals added 0 · Existing 0 · Needs review 1 · Failed 0"));
    QVERIFY(!sheet->progressLine()->isVisibleTo(sheet));
    // A failed row brings the retry, disabled while an import runs.
    InvoiceImportResult failed{.filePath = "/tmp/f.pdf", .filename = "f.pdf", .outcome = "failed"};
    // The results are replaced under the open sheet, which has to follow the model without being
    // shown again.
    rig.model->assignImportResults({odd, added, failed});
    rig.model->storeIsImporting(true);
    drainEvents();
    QVERIFY(sheet->retryButton()->isVisibleTo(sheet));
    QVERIFY(!sheet->retryButton()->isEnabled());
    QVERIFY(sheet->progressLine()->isVisibleTo(sheet));
    // The failed row has no invoice id, so there is nothing to open and its action cell holds no
    // value.
    QVERIFY(!table->index(2, C::action).data().isValid());
    rig.model->storeIsImporting(false);
    drainEvents();
    // "Open Invoice": the sheet is gone first, then the invoice opens.
    sheet->openInvoiceOfRow(1);
    QCOMPARE(opened, QStringList({"inv-1"}));
    QVERIFY(!visibleWhenOpened);
    // The deletion on close is carried out by the event loop, so the pointer is checked only after
    // events have been drained.
    drainEvents();
    QVERIFY(!watched);
  }

  Q_SLOT void importResultsSheetFromTheBannerAndBack() {
    Workspace w;
    w.load({"inv-1"});
    InvoiceImportResult added{.filename = "a.xml", .invoiceId = QStringLiteral("inv-1"), .outcome = "inserted"};
    w.model().assignImportResults({added});
    drainEvents();
    w.find<QPushButton>("invoices.viewImportResults")->click();
    drainEvents();
    auto* sheet = qobject_cast<InvoiceImportResultsSheet*>(w.view->importResultsSheet());
    QVERIFY(sheet);
    // Window modality blocks the workspace below the sheet but no other window of the application.
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    w.rig.reply("invoices.get", detailReply("inv-1"));
    sheet->openInvoiceOfRow(0);
    drainEvents();
    QVERIFY(!w.view->isImportResultsPresented());
    // The sheet does not open the drawer itself: the id goes through the workspace, which takes
    // the sheet down and shows the invoice.
    QCOMPARE(w.view->detailInvoiceID(), std::optional<QString>("inv-1"));
    // Escape closes a sheet shown again, and clears the flag.
    w.view->presentImportResults();
    drainEvents();
    QVERIFY(w.view->importResultsSheet());
    // Escape is QDialog's own reject. The workspace has to notice it, or its flag would still say
    // that the sheet is presented.
    QTest::keyClick(w.view->importResultsSheet(), Qt::Key_Escape);
    drainEvents();
    QVERIFY(!w.view->isImportResultsPresented());
  }

  Q_SLOT void dropsTakeLocalFilesOnlyAndSpaceNeedsTheDrawer() {
    const QList<QUrl> urls = {QUrl::fromLocalFile("/tmp/a.pdf"), QUrl("https://example.com/b.pdf"),
                              QUrl::fromLocalFile("/tmp/c.xml"), QUrl("mailto:x@example.com")};
    // Entries that are not local files are skipped one by one, not the whole drop: two of the four
    // remain, in their order.
    QCOMPARE(InvoiceAssistantView::localFilePaths(urls), QStringList({"/tmp/a.pdf", "/tmp/c.xml"}));
    QVERIFY(InvoiceAssistantView::localFilePaths({QUrl("https://example.com/x.pdf")}).isEmpty());

    Workspace w;
    w.load({"a"});
    // Found by type alone, so this takes the first shortcut below the view. One added before it
    // would be picked up here instead.
    auto* space = w.view->findChild<QShortcut*>();
    QVERIFY(space);
    QVERIFY(!space->isEnabled());  // the key goes on to the focused control
    w.rig.reply("invoices.get", detailReply("a"));
    w.view->openInvoice("a");
    drainEvents();
    // The shortcut is switched with the drawer: while enabled it would take the space key from
    // whatever control has the focus.
    QVERIFY(space->isEnabled());
    w.view->closeDetail();
    drainEvents();
    QVERIFY(!space->isEnabled());
  }

  Q_SLOT void oneFilePanelAtATime() {
    QWidget host;
    host.setObjectName(QStringLiteral("Pimo.MainWindow"));
    host.show();
    std::vector<int> results;
    QPointer<QFileDialog> first = new QFileDialog();
    // The panel is handed over with the call: once it has finished it is deleted by the event
    // loop, and the test does not delete it.
    QVERIFY(presentInvoiceFilePanel(first, [&](int result) { results.push_back(result); }));
    QVERIFY(isPresentingInvoiceFilePanel());
    // A second request while one is up: dropped, its completion never runs.
    QPointer<QFileDialog> second = new QFileDialog();
    QVERIFY(!presentInvoiceFilePanel(second, [&](int) { results.push_back(99); }));
    // A refused panel is taken over too and is gone as soon as the call returns, without draining
    // events, so the caller must not use it afterwards.
    QVERIFY(!second);
    first->reject();
    drainEvents();
    // Exactly one entry: the first panel's own result, and no 99 from the dropped one.
    QCOMPARE(results, std::vector<int>({QDialog::Rejected}));
    QVERIFY(!isPresentingInvoiceFilePanel());
    QVERIFY(!first);
    // Then the next one shows again.
    auto* third = new QFileDialog();
    QVERIFY(presentInvoiceFilePanel(third, [&](int result) { results.push_back(result); }));
    third->reject();
    drainEvents();
    QCOMPARE(results.size(), std::size_t(2));
    // A panel deleted before it finished frees the place; its completion never runs.
    auto* abandoned = new QFileDialog();
    QVERIFY(presentInvoiceFilePanel(abandoned, [&](int) { results.push_back(98); }));
    // Deleted without finishing, as when its owner goes away. The place has to be freed by the
    // deletion itself, or no panel could be shown again.
    delete abandoned;
    QVERIFY(!isPresentingInvoiceFilePanel());
    QCOMPARE(results.size(), std::size_t(2));
    // A panel shown from a completion keeps its place when the one before is deleted.
    QPointer<QFileDialog> chained;
    auto* leading = new QFileDialog();
    QVERIFY(presentInvoiceFilePanel(leading, [&](int) {
      // The completion shows the next panel while the finished one still waits for its deletion.
      // That later deletion must not clear a place that belongs to the new panel.
      chained = new QFileDialog();
      presentInvoiceFilePanel(chained, {});
    }));
    leading->reject();
    drainEvents();
    QVERIFY(chained);
    QVERIFY(isPresentingInvoiceFilePanel());
    chained->reject();
    drainEvents();
    QVERIFY(!isPresentingInvoiceFilePanel());
    // A cancelled import panel imports nothing; an OK with files does.
    InvoiceRig rig;
    // The result decides, not the list: the files are passed along with a cancel and still nothing
    // is sent.
    completeImportPanel(*rig.model, QDialog::Rejected, {QStringLiteral("/tmp/a.pdf")});
    // The opposite case: the panel was accepted but gives no folder, so no request goes out
    // either.
    completeArchiveFolderPanel(*rig.model, QDialog::Accepted, {});
    drainEvents();
    QCOMPARE(rig.methods(), std::vector<std::string>());
  }

  Q_SLOT void previewAlertClearsItsMessage() {
    Workspace w;
    // Setting the message is what shows the alert. Closing the alert has to clear it again, so
    // that the view does not go on holding an error already dismissed.
    w.view->setPreviewErrorMessage(QStringLiteral("The original is missing."));
    drainEvents();
    auto* alert = qobject_cast<QDialog*>(w.view->previewAlert());
    QVERIFY(alert);
    alert->reject();
    drainEvents();
    QVERIFY(!w.view->previewErrorMessage());
  }
};

// The class with Q_OBJECT is defined in a source file and not in a header, so its generated moc
// code has to be included at the end, after the class is complete.
PIMO_APP_TEST(InvoiceWorkspaceTest)
#include "invoice_workspace_test.moc"

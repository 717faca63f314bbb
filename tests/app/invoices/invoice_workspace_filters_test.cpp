// The filter bar and the empty state inside the invoice workspace (scripted
// transport, manual clock): the bar follows the workspace's width, its
// popovers and date draft live in the workspace's state both ways, its
// controls reach the core, and the library area's empty page is the real
// empty state with the workspace's import panel and scan sheet behind it.
#include <QtTest/QtTest>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>

#include <memory>

#include "PimoMac/invoices/InvoiceAssistantView.h"
#include "PimoMac/invoices/InvoiceDateFilterPopover.h"
#include "PimoMac/invoices/InvoiceEmptyState.h"
#include "PimoMac/invoices/InvoiceFilePanels.h"
#include "PimoMac/invoices/InvoiceFilterBar.h"
#include "PimoMac/invoices/InvoiceWorkspaceHeader.h"
#include "PimoMac/views/LocalSearchField.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPopoverFrame.h"
#include "harness/app_harness.h"
#include "invoices/invoice_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::invoices;
using namespace std::chrono_literals;
using pimo::test::drainEvents;

namespace {

struct Workspace {
  InvoiceRig rig;
  std::unique_ptr<InvoiceAssistantView> view;
  explicit Workspace(QSize size = {1000, 700}) {
    view = std::make_unique<InvoiceAssistantView>(InvoiceAssistantInputs{.model = rig.model.get()});
    view->resize(size);
    view->show();
    drainEvents();
  }
  InvoiceModel& model() { return *rig.model; }
  InvoiceFilterBar* bar() const { return view->findChild<InvoiceFilterBar*>(QStringLiteral("invoices.filterBar")); }
  InvoiceEmptyState* empty() const { return view->findChild<InvoiceEmptyState*>(); }
  void load(std::initializer_list<const char*> ids) {
    rig.reply("invoices.list", listPage(ids));
    rig.reply("invoices.settings.get", {{"settings", json::object()}});
    finish(rig.model->reload());
    drainEvents();
  }
};

}  // namespace

class InvoiceWorkspaceFiltersTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void barFollowsTheWorkspaceWidth() {
    for (const auto& [width, compact] : std::vector<std::pair<int, bool>>{{759, true}, {760, false}, {1200, false}}) {
      Workspace w({width, 700});
      QVERIFY(w.bar());
      QCOMPARE(w.bar()->availableWidth(), width);
      QVERIFY2(w.bar()->isCompact() == compact, qPrintable(QString::number(width)));
      // A resize hands the bar the new width.
      w.view->resize(compact ? 900 : 700, 700);
      drainEvents();
      QCOMPARE(w.bar()->isCompact(), !compact);
    }
  }

  Q_SLOT void popoverFlagsAreTheWorkspaces() {
    Workspace w;
    InvoiceFilterBar* bar = w.bar();
    QVERIFY(!w.view->isDateFilterPopoverPresented());
    bar->dateChip()->click();
    drainEvents();
    QVERIFY(bar->datePopover()->isVisible());
    QVERIFY(w.view->isDateFilterPopoverPresented());
    QVERIFY(!w.view->isFilterPopoverPresented());
    // The status chip closes the date popover: one flag at a time.
    bar->statusChip()->click();
    drainEvents();
    QVERIFY(!w.view->isDateFilterPopoverPresented());
    QVERIFY(w.view->isFilterPopoverPresented());
    // Escape closes it and the flag follows.
    QTest::keyClick(bar->statusPopover(), Qt::Key_Escape);
    drainEvents();
    QVERIFY(!bar->statusPopover()->isVisible());
    QVERIFY(!w.view->isFilterPopoverPresented());
    // The workspace's flags open and close the popovers.
    w.view->setIsDateFilterPopoverPresented(true);
    drainEvents();
    QVERIFY(bar->datePopover()->isVisible());
    w.view->setIsDateFilterPopoverPresented(false);
    drainEvents();
    QVERIFY(!bar->datePopover()->isVisible());
    w.view->setIsFilterPopoverPresented(true);
    drainEvents();
    QVERIFY(bar->statusPopover()->isVisible());
    w.view->setIsFilterPopoverPresented(false);
    drainEvents();
    QVERIFY(!bar->statusPopover()->isVisible());
  }

  Q_SLOT void dateDraftIsTheWorkspacesAndApplies() {
    Workspace w;
    w.load({"a"});
    InvoiceFilterBar* bar = w.bar();
    w.rig.reply("invoices.list", listPage({}));
    finish(w.model().setDateFilter(InvoiceDateFilter::lastMonth));
    drainEvents();
    // Opening syncs the workspace's draft from the model first.
    bar->dateChip()->click();
    drainEvents();
    QCOMPARE(w.view->dateFilterDraft(), InvoiceDateFilter(InvoiceDateFilter::lastMonth));
    const InvoiceDateRange last = w.model().dateInterval(InvoiceDateFilter::lastMonth).value();
    QCOMPARE(w.view->customRangeStart().toMSecsSinceEpoch(), last.lowerMs);
    QCOMPARE(w.view->customRangeEnd().toMSecsSinceEpoch(), last.upperMs);
    QCOMPARE(bar->dateFilterDraft().filter, InvoiceDateFilter(InvoiceDateFilter::lastMonth));
    // A row of the popover edits the workspace's draft, nothing else.
    const std::size_t sent = w.rig.methods().size();
    bar->datePopover()->row(InvoiceDateFilter::allTime)->click();
    drainEvents();
    QCOMPARE(w.view->dateFilterDraft(), InvoiceDateFilter(InvoiceDateFilter::allTime));
    QCOMPARE(w.rig.methods().size(), sent);
    // The workspace's draft shows in the open popover, and "Apply" sends it
    // with the two dates ordered.
    const std::int64_t day5 = msAt("2025-03-05T00:00:00+08:00");
    const std::int64_t day12 = msAt("2025-03-12T00:00:00+08:00");
    w.view->setDateFilterDraft(InvoiceDateFilter::custom);
    w.view->setCustomRangeStart(QDateTime::fromMSecsSinceEpoch(day12, Qt::UTC));
    w.view->setCustomRangeEnd(QDateTime::fromMSecsSinceEpoch(day5, Qt::UTC));
    drainEvents();
    QVERIFY(bar->datePopover()->row(InvoiceDateFilter::custom)->isChosen());
    w.rig.reply("invoices.list", listPage({}));
    const std::size_t lists = w.rig.count("invoices.list");
    bar->datePopover()->applyButton()->click();
    QVERIFY(w.rig.sentCount("invoices.list", lists + 1));
    settle();
    const json params = w.rig.params("invoices.list", lists);
    QVERIFY(params["issuedAfterMs"].get<std::int64_t>() <= day5);
    QVERIFY(params["issuedBeforeMs"].get<std::int64_t>() >= day12);
    QVERIFY(!w.view->isDateFilterPopoverPresented());
    QCOMPARE(w.model().dateFilter(), InvoiceDateFilter(InvoiceDateFilter::custom));
  }

  Q_SLOT void searchAndClearFiltersReachTheCore() {
    Workspace w;
    w.load({"a"});
    InvoiceFilterBar* bar = w.bar();
    // No row matches, though the library holds a seller's invoices.
    w.rig.reply("invoices.list",
                listPage({}, std::nullopt, {{"issuers", json::array({{{"key", "k"}, {"name", "Acme"}, {"count", 1}}})}}));
    const std::size_t lists = w.rig.count("invoices.list");
    QTest::keyClicks(bar->searchField()->lineEdit(), QStringLiteral("zzqx"));
    w.rig.clock.advance(250ms);
    QVERIFY(w.rig.sentCount("invoices.list", lists + 1));
    settle();
    drainEvents();
    QCOMPARE(QString::fromStdString(w.rig.params("invoices.list", lists)["query"].get<std::string>()),
             QStringLiteral("zzqx"));
    // Nothing left: the library area shows why, with the filter summary.
    auto* pages = w.view->findChild<QStackedWidget*>(QStringLiteral("invoices.libraryArea"));
    QCOMPARE(pages->currentIndex(), int(InvoiceLibraryAreaState::empty));
    InvoiceEmptyState* empty = w.empty();
    QVERIFY(empty && empty->isVisibleTo(w.view.get()));
    QCOMPARE(empty->kind(), InvoiceEmptyState::Kind::noMatches);
    QCOMPARE(empty->summaryLabel()->text(), QStringLiteral("All Accounts · This Month · All Status · Search: zzqx"));
    // "Clear Filters" on the bar: every filter off, the field emptied.
    QVERIFY(bar->clearButton()->isEnabled());
    w.rig.reply("invoices.list", listPage({"a"}));
    bar->clearButton()->click();
    settle();
    drainEvents();
    QVERIFY(!w.model().hasActiveFilters());
    QVERIFY(!bar->clearButton()->isEnabled());
    QCOMPARE(bar->searchField()->lineEdit()->text(), QString());
    QCOMPARE(bar->dateChip()->text(), QStringLiteral("All Time"));
    QCOMPARE(pages->currentIndex(), int(InvoiceLibraryAreaState::list));
  }

  Q_SLOT void emptyLibraryOffersTheWorkspacesImportAndScan() {
    Workspace w;
    w.load({});
    InvoiceEmptyState* empty = w.empty();
    QVERIFY(empty && empty->isVisibleTo(w.view.get()));
    QCOMPARE(empty->kind(), InvoiceEmptyState::Kind::emptyLibrary);
    QCOMPARE(empty->buttons().size(), std::size_t(2));
    empty->buttons()[0]->click();
    drainEvents();
    QVERIFY(isPresentingInvoiceFilePanel());
    auto* panel = qApp->findChild<QFileDialog*>(QStringLiteral("invoices.importPanel"));
    if (!panel)
      for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QStringLiteral("invoices.importPanel")) panel = qobject_cast<QFileDialog*>(top);
    QVERIFY(panel);
    panel->reject();
    drainEvents();
    QVERIFY(!isPresentingInvoiceFilePanel());
    QVERIFY(!w.view->isScanSheetPresented());
    empty->buttons()[1]->click();
    drainEvents();
    QVERIFY(w.view->isScanSheetPresented());
    w.view->setIsScanSheetPresented(false);
    drainEvents();
  }
};

PIMO_APP_TEST(InvoiceWorkspaceFiltersTest)
#include "invoice_workspace_filters_test.moc"

// The invoice library's grid offscreen over a scripted invoice model: its
// columns at two widths, where a click lands (the checkbox toggles, the
// card opens, never both), the keyboard, the one-entry context menu, the
// tooltips, what a screen reader meets, plain texts from mail, and an image
// of the grid and its menu (kept as artifacts).
#include <QtCore/QDir>
#include <QtGui/QAccessible>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QGlyphRun>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolTip>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "PimoMac/invoices/InvoiceLibraryGridView.h"
#include "PimoMac/invoices/InvoiceLibraryItemModel.h"
#include "PimoMac/views/InvoiceCardDelegate.h"
#include "PimoMac/views/PimoPalette.h"
#include "harness/app_harness.h"
#include "invoices/invoice_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::invoices;
using pimo::test::drainEvents;
using pimo::test::waitUntil;

namespace {

json row(const std::string& id, const char* issued, json extra = json::object()) {
  json out = summary(id);
  out["issuedAtMs"] = msAt(issued);
  out.update(extra);
  return out;
}

// Six invoices of this month (April 2025, the rig's clock), one of March.
json library() {
  json rows = json::array();
  rows.push_back(row("d02", "2025-04-02T09:00:00+08:00",
                     {{"issuer", "上海浦东新区餐饮管理有限公司"}, {"buyer", "Pimo Ltd"}, {"invoiceNumber", "25312000000012345678"},
                      {"accountId", "acct"}, {"documentFormats", {"pdf", "xml"}}, {"hasOriginalDocument", true},
                      {"amountTotalMinor", 8650}}));
  rows.push_back(row("d20", "2025-04-20T09:00:00+08:00",
                     {{"issuer", "中国铁路上海局集团有限公司"}, {"providerKind", "railway_12306"}, {"buyer", "Ann Example"},
                      {"invoiceNumber", "E1234"}, {"accountId", "acct"}, {"documentFormats", {"pdf"}},
                      {"hasOriginalDocument", true}, {"amountTotalMinor", 55300}}));
  rows.push_back(row("jpy", "2025-04-10T09:00:00+08:00",
                     {{"issuer", "<b>Tokyo</b> Hotel"}, {"currency", "JPY"}, {"amountTotalMinor", 1200},
                      {"systemFlags", 2}, {"sourceKinds", {"manual"}}, {"documentFormats", {"image"}}}));
  rows.push_back(row("twd", "2025-04-11T09:00:00+08:00",
                     {{"issuer", "Taipei Cafe"}, {"currency", "TWD"}, {"amountTotalMinor", 150}, {"accountId", "acct"},
                      {"sourceKinds", {"mail", "manual"}}, {"documentFormats", {"pdf", "image"}}}));
  rows.push_back(row("pending", "2025-04-12T09:00:00+08:00", {{"systemFlags", 32}, {"accountId", "acct"}}));
  rows.push_back(row("usd", "2025-04-13T09:00:00+08:00",
                     {{"issuer", "GitHub, Inc."}, {"providerKind", "github"}, {"currency", "USD"},
                      {"amountTotalMinor", 400}, {"hasOriginalDocument", true}, {"documentFormats", {"pdf"}}}));
  rows.push_back(row("mar", "2025-03-28T09:00:00+08:00", {{"issuer", "Acme"}, {"hasOriginalDocument", true}}));
  return {{"invoices", rows}};
}

struct Grid {
  InvoiceRig rig;
  std::unique_ptr<InvoiceLibraryGridView> view;

  explicit Grid(int width = 1300, int height = 900) {
    rig.reply("invoices.list", library());
    finish(rig.model->reload());
    view = std::make_unique<InvoiceLibraryGridView>(*rig.model);
    view->resize(width, height);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get())) qFatal("the grid never showed");
    drainEvents();
  }
  InvoiceLibraryItemModel& rows() const { return *view->rows(); }
  QModelIndex card(const char* id) const { return rows().index(rows().rowOfInvoice(QString::fromLatin1(id))); }
  QRect rect(const char* id) const { return view->visualRect(card(id)); }
  bool isSelected(const char* id) const { return rig.model->selectedInvoiceIDs().contains(QString::fromLatin1(id)); }
};

QString artifacts() {
  const QString folder = qEnvironmentVariable("PIMO_TEST_ARTIFACTS", QDir::tempPath()) + QStringLiteral("/invoices");
  QDir().mkpath(folder);
  return folder;
}

}  // namespace

class InvoiceLibraryGridTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
  Q_SLOT void cleanupTestCase() { QLocale::setDefault(QLocale::system()); }

  Q_SLOT void columnsFollowTheWidth() {
    struct Case {
      int width;
      int columns;
    };
    for (const Case c : {Case{1300, 2}, Case{860, 1}, Case{1600, 3}, Case{300, 1}}) {
      Grid grid(c.width);
      QCOMPARE(grid.view->columnCount(), c.columns);
      const int cell = grid.view->cellWidth();
      if (c.width >= 420 + 2 * InvoiceLibraryGridView::kPadding) QVERIFY(cell >= 420 && cell <= 620);
      // This month's first two cards: side by side with two columns, stacked with one.
      const QRect first = grid.rect("d20");
      const QRect second = grid.rect("usd");
      QCOMPARE(first.left(), InvoiceLibraryGridView::kPadding);
      QCOMPARE(first.height(), InvoiceCardDelegate::cardHeight());
      QVERIFY(first.height() >= InvoiceCardDelegate::kMinimumCardHeight);
      if (c.columns > 1) {
        QCOMPARE(second.top(), first.top());
        QCOMPARE(second.left(), first.right() + 1 + InvoiceLibraryGridView::kCellGap);
      } else {
        QCOMPARE(second.left(), first.left());
        QCOMPARE(second.top(), first.bottom() + 1 + InvoiceLibraryGridView::kCellGap);
      }
      // Every row's place and the row at that place agree; the gaps hold none.
      for (int r = 0; r < grid.rows().rowCount(); ++r) {
        const QRect at = grid.view->visualRect(grid.rows().index(r));
        QCOMPARE(grid.view->indexAt(at.center()).row(), r);
        QVERIFY(!grid.view->indexAt(at.bottomLeft() + QPoint(0, 2)).isValid() || r + 1 < grid.rows().rowCount());
      }
      if (c.columns > 1) QVERIFY(!grid.view->indexAt(QPoint(first.right() + 5, first.center().y())).isValid());
    }
  }

  Q_SLOT void sectionsStackWithTheirHeaders() {
    Grid grid;
    const QRect header = grid.view->visualRect(grid.rows().index(0));
    QCOMPARE(header.top(), InvoiceLibraryGridView::kPadding);
    QCOMPARE(grid.rows().index(0).data(InvoiceLibraryItemModel::SectionTitleRole).toString(), QStringLiteral("This Month"));
    QCOMPARE(grid.rows().index(0).data(InvoiceLibraryItemModel::SectionCountTextRole).toString(),
             QStringLiteral("6 invoices"));
    QCOMPARE(grid.rect("d20").top(), header.bottom() + 1 + InvoiceLibraryGridView::kHeaderGap);
    // Day 20 leads, day 2 closes the month.
    QCOMPARE(grid.card("d20").row(), 1);
    QCOMPARE(grid.card("d02").row(), 6);
    const QRect march = grid.view->visualRect(grid.rows().index(7));
    QCOMPARE(march.top(), grid.rect("d02").bottom() + 1 + InvoiceLibraryGridView::kSectionSpacing);
    QCOMPARE(grid.view->contentHeight(), grid.rect("mar").bottom() + 1 + InvoiceLibraryGridView::kPadding);
  }

  Q_SLOT void aClickOpensOrTogglesNeverBoth() {
    struct Case {
      const char* what;
      bool inCheckbox;
      bool toggles;
      bool opens;
    };
    for (const Case c : {Case{"checkbox", true, true, false}, Case{"card body", false, false, true}}) {
      Grid grid;
      QSignalSpy opened(grid.view.get(), &InvoiceLibraryGridView::openInvoiceRequested);
      const QRect card = grid.rect("jpy");
      const QPoint at = c.inCheckbox ? InvoiceCardDelegate::checkboxRect(card).center() : card.center();
      QTest::mouseClick(grid.view->viewport(), Qt::LeftButton, {}, at);
      drainEvents();
      QVERIFY2(grid.isSelected("jpy") == c.toggles, c.what);
      QCOMPARE(opened.count(), c.opens ? 1 : 0);
      if (c.opens) QCOMPARE(opened[0][0].toString(), QStringLiteral("jpy"));
      // A double click has no action of its own: the checkbox's never opens,
      // the card's never toggles.
      QTest::mouseDClick(grid.view->viewport(), Qt::LeftButton, {}, at);
      drainEvents();
      if (c.opens) QVERIFY2(!grid.isSelected("jpy"), c.what);
      if (!c.opens) QCOMPARE(opened.count(), 0);
    }
    // A press on one card released on another does nothing.
    Grid grid;
    QSignalSpy opened(grid.view.get(), &InvoiceLibraryGridView::openInvoiceRequested);
    QTest::mousePress(grid.view->viewport(), Qt::LeftButton, {}, grid.rect("d20").center());
    QTest::mouseRelease(grid.view->viewport(), Qt::LeftButton, {}, grid.rect("usd").center());
    QCOMPARE(opened.count(), 0);
  }

  Q_SLOT void theKeyboardMovesOpensAndToggles() {
    Grid grid;
    QSignalSpy opened(grid.view.get(), &InvoiceLibraryGridView::openInvoiceRequested);
    grid.view->setFocus();
    grid.view->setCurrentIndex(grid.card("d20"));
    // Two columns: d20 usd / pending twd / jpy d02, then March.
    QTest::keyClick(grid.view.get(), Qt::Key_Right);
    QCOMPARE(grid.view->currentIndex(), grid.card("usd"));
    QTest::keyClick(grid.view.get(), Qt::Key_Down);
    QCOMPARE(grid.view->currentIndex(), grid.card("twd"));
    QTest::keyClick(grid.view.get(), Qt::Key_Down);
    QTest::keyClick(grid.view.get(), Qt::Key_Down);  // into March, its only card
    QCOMPARE(grid.view->currentIndex(), grid.card("mar"));
    QTest::keyClick(grid.view.get(), Qt::Key_Up);  // the same column of April's last row
    QCOMPARE(grid.view->currentIndex(), grid.card("jpy"));
    QTest::keyClick(grid.view.get(), Qt::Key_Right);
    QCOMPARE(grid.view->currentIndex(), grid.card("d02"));
    QTest::keyClick(grid.view.get(), Qt::Key_Right);  // over the header
    QCOMPARE(grid.view->currentIndex(), grid.card("mar"));
    QTest::keyClick(grid.view.get(), Qt::Key_Home);
    QCOMPARE(grid.view->currentIndex(), grid.card("d20"));
    QTest::keyClick(grid.view.get(), Qt::Key_Return);
    QCOMPARE(opened.count(), 1);
    QCOMPARE(opened[0][0].toString(), QStringLiteral("d20"));
    // Plain Space is the workspace's; Ctrl+Space and the workspace's hand-back toggle.
    QTest::keyClick(grid.view.get(), Qt::Key_Space);
    drainEvents();
    QVERIFY(!grid.isSelected("d20"));
    QTest::keyClick(grid.view.get(), Qt::Key_Space, Qt::ControlModifier);
    drainEvents();
    QVERIFY(grid.isSelected("d20"));
    grid.view->toggleCurrentSelection();
    drainEvents();
    QVERIFY(!grid.isSelected("d20"));
    QCOMPARE(opened.count(), 1);
  }

  // What the screen shows (the window's backing store, not a fresh paint)
  // after the keyboard moves from an open card to the next: the ring on the
  // current card alone, the accent of the open card alone, and Return opens
  // the card that shows the ring.
  Q_SLOT void theRingAndTheOpenCardAreOneEachOnScreen() {
    Grid grid;
    // The drawer follows the grid's requests, as in the workspace.
    QObject::connect(grid.view.get(), &InvoiceLibraryGridView::openInvoiceRequested, grid.view.get(),
                     [&](const QString& id) { grid.rows().setDetailState(true, id); });
    grid.view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(grid.view.get()));
    grid.view->window()->setAttribute(Qt::WA_KeyboardFocusChange);  // the focus came with Tab
    grid.view->setFocus(Qt::TabFocusReason);
    grid.view->setCurrentIndex(grid.card("d20"));
    drainEvents();
    QTest::keyClick(grid.view.get(), Qt::Key_Return);
    drainEvents();
    QTest::keyClick(grid.view.get(), Qt::Key_Right);
    drainEvents();
    auto onScreen = [&] {
      QWidget* window = grid.view->window();
      return window->screen()->grabWindow(window->winId()).toImage();
    };
    const QRgb ring = PimoPalette::focusRing().color().rgb();
    const QRgb accent = PimoPalette::accent().color().rgb();
    // A ring crosses the middle of a card's top edge within 3 px of it.
    auto ringed = [&](const QImage& image, const char* id) {
      const QRect card = grid.rect(id);
      const QPoint top = grid.view->viewport()->mapTo(grid.view->window(), QPoint(card.center().x(), card.top()));
      for (int dy = -3; dy <= 3; ++dy)
        if (image.pixel(top.x(), top.y() + dy) == ring) return true;
      return false;
    };
    // The open card's leading bar, 3 px wide, within the ring's 2 px.
    auto accentBar = [&](const QImage& image, const char* id) {
      const QRect card = grid.rect(id);
      const QPoint at = grid.view->viewport()->mapTo(grid.view->window(), QPoint(card.left() + 2, card.center().y()));
      return image.pixel(at) == accent;
    };
    QImage shown = onScreen();
    QVERIFY2(ringed(shown, "usd"), "the current card shows no ring");
    QVERIFY2(!ringed(shown, "d20"), "the card left behind keeps its ring");
    QVERIFY(accentBar(shown, "d20"));
    QVERIFY(!accentBar(shown, "usd"));
    QTest::keyClick(grid.view.get(), Qt::Key_Return);
    drainEvents();
    QCOMPARE(grid.rows().openInvoiceID(), std::optional<QString>(QStringLiteral("usd")));
    shown = onScreen();
    shown.save(artifacts() + QStringLiteral("/invoice_grid_keyboard.png"));
    QVERIFY2(!accentBar(shown, "d20"), "two cards show as open");
    QVERIFY(accentBar(shown, "usd"));
    QVERIFY(ringed(shown, "usd"));
    QVERIFY(!ringed(shown, "d20"));
  }

  Q_SLOT void theMenuOffersQuickLookAlone() {
    Grid grid;
    QSignalSpy looked(grid.view.get(), &InvoiceLibraryGridView::quickLookRequested);
    const QPoint at = grid.rect("twd").center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, grid.view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid.view->viewport(), &event);
    QMenu* menu = grid.view->contextMenu();
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(menu->actions().front()->text(), QStringLiteral("Quick Look"));
    QVERIFY(!menu->actions().front()->icon().isNull());
    menu->grab().save(artifacts() + QStringLiteral("/invoice_grid_menu.png"));
    menu->actions().front()->trigger();
    QCOMPARE(looked.count(), 1);
    QCOMPARE(looked[0][0].toString(), QStringLiteral("twd"));
    menu->close();
    QVERIFY(waitUntil([&] { return grid.view->contextMenu() == nullptr; }));
    // The menu key opens it for the current card; a header has none.
    grid.view->setFocus();
    grid.view->setCurrentIndex(grid.card("usd"));
    QTest::keyClick(grid.view.get(), Qt::Key_Menu);
    QVERIFY(grid.view->contextMenu());
    grid.view->contextMenu()->close();
    QVERIFY(waitUntil([&] { return grid.view->contextMenu() == nullptr; }));
    const QPoint header = grid.view->visualRect(grid.rows().index(0)).center();
    QContextMenuEvent onHeader(QContextMenuEvent::Mouse, header, grid.view->viewport()->mapToGlobal(header));
    QApplication::sendEvent(grid.view->viewport(), &onHeader);
    QVERIFY(!grid.view->contextMenu());
  }

  Q_SLOT void tooltipsFollowTheHitArea() {
    Grid grid;
    auto tipAt = [&](QPoint at) {
      QHelpEvent help(QEvent::ToolTip, at, grid.view->viewport()->mapToGlobal(at));
      QApplication::sendEvent(grid.view->viewport(), &help);
      return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    const QRect card = grid.rect("jpy");
    QCOMPARE(tipAt(InvoiceCardDelegate::checkboxRect(card).center()), QStringLiteral("Add to Selection"));
    const auto& layout = grid.view->cardDelegate()->layoutFor(grid.card("jpy"), card.width());
    QCOMPARE(layout.badges.size(), 2u);
    QCOMPARE(tipAt(layout.badges.back().frame.translated(card.topLeft()).center().toPoint()), invoiceReviewHint(2));
    // Elsewhere on the card no tip shows (the last one goes).
    tipAt(card.center());
    QTRY_VERIFY(!QToolTip::isVisible());
  }

  Q_SLOT void aScreenReaderMeetsOneItemPerCard() {
    Grid grid;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(grid.view.get());
    QVERIFY(list);
    QCOMPARE(list->role(), QAccessible::List);
    QCOMPARE(list->childCount(), grid.rows().rowCount());
    QAccessibleInterface* twd = list->child(grid.card("twd").row());
    QVERIFY(twd);
    QCOMPARE(twd->role(), QAccessible::ListItem);
    QCOMPARE(twd->text(QAccessible::Name), QStringLiteral("Taipei Cafe, Apr 11, 2025, NT$150.00, Missing Original"));
    QAccessibleInterface* jpy = list->child(grid.card("jpy").row());
    QCOMPARE(jpy->text(QAccessible::Name),
             QStringLiteral("<b>Tokyo</b> Hotel, Apr 10, 2025, ¥1,200, Missing Original, Needs Review"));
    QVERIFY(!twd->state().checked);
    QVERIFY(!twd->state().selected);
    finish(grid.rig.model->toggleInvoiceSelection(QStringLiteral("twd")));
    QVERIFY(twd->state().checked);
    QVERIFY(!twd->state().selected);
    grid.rows().setDetailState(true, QStringLiteral("twd"));
    QVERIFY(twd->state().selected);
    grid.rows().setDetailState(false, QStringLiteral("twd"));
    QVERIFY(!twd->state().selected);
    QCOMPARE(list->child(0)->text(QAccessible::Name), QStringLiteral("This Month"));
    QCOMPARE(list->child(0)->text(QAccessible::Description), QStringLiteral("6 invoices"));
  }

  // The screen reader's toggle of a card (Qt's list item action, which
  // selects it and clicks nothing) ticks it as its check box does, the open
  // card too; the open card stays the one selected.
  Q_SLOT void theScreenReadersToggleTicksACard() {
    Grid grid;
    grid.rows().setDetailState(true, QStringLiteral("usd"));
    drainEvents();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(grid.view.get());
    for (const char* id : {"d20", "d20", "usd", "usd"}) {
      QAccessibleInterface* card = list->child(grid.card(id).row());
      const bool ticked = grid.isSelected(id);
      QVERIFY(card->actionInterface());
      QCOMPARE(card->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::toggleAction()});
      card->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
      drainEvents();
      QVERIFY2(grid.isSelected(id) != ticked, id);
      QCOMPARE(bool(card->state().checked), !ticked);
      QCOMPARE(grid.view->selectionModel()->selectedIndexes(), QModelIndexList{grid.card("usd")});
    }
    // Moving the current card ticks nothing.
    grid.view->setCurrentIndex(grid.card("twd"));
    drainEvents();
    QVERIFY(!grid.isSelected("twd"));
  }

  Q_SLOT void textsFromMailArePlain() {
    Grid grid;
    const QRect card = grid.rect("jpy");
    const auto& layout = grid.view->cardDelegate()->layoutFor(grid.card("jpy"), card.width());
    QCOMPARE(layout.issuer.shown, QStringLiteral("<b>Tokyo</b> Hotel"));
    // Each character of the markup is a glyph drawn, not a tag read.
    qsizetype glyphs = 0;
    for (const QGlyphRun& run : layout.issuer.glyphs) glyphs += run.glyphIndexes().size();
    QCOMPARE(glyphs, layout.issuer.shown.size());
    QCOMPARE(layout.amount.shown, QStringLiteral("¥1,200"));
    // A number too long for its column is shortened in the middle.
    const auto& d02 = grid.view->cardDelegate()->layoutFor(grid.card("d02"), 420);
    QVERIFY(d02.values[0].shown.contains(QChar(0x2026)));
    QVERIFY(d02.values[0].shown.startsWith(QStringLiteral("2531")));
    QVERIFY(d02.values[0].shown.endsWith(QStringLiteral("678")));
    QCOMPARE(d02.values[1].shown, QStringLiteral("Dining"));
    QCOMPARE(grid.view->cardDelegate()->layoutFor(grid.card("d20"), 420).values[1].shown, QStringLiteral("Rail"));
  }

  // The frame from its nine pieces gives the pixels of the frame drawn
  // whole: a card's size, the smallest one, an open card's band, twice the
  // pixel ratio.
  Q_SLOT void aFrameFromPiecesIsTheFrameDrawnWhole() {
    struct Case {
      QSize size;
      InvoiceCardDelegate::FrameLook look;
      qreal ratio;
    };
    const InvoiceCardDelegate::FrameLook closed{QColor(0xFA, 0xFA, 0xFA), QColor(0xEB, 0xEB, 0xEC), 0.75};
    const InvoiceCardDelegate::FrameLook open{QColor(0xFA, 0xFA, 0xFA), QColor(10, 132, 255, 115), 1.0};
    const Case cases[] = {{{612, 181}, closed, 1}, {{28, 28}, closed, 1}, {{420, 162}, open, 1}, {{420, 162}, open, 2}};
    for (const Case& c : cases) {
      auto draw = [&](bool whole) {
        QImage image(QSize(c.size.width() + 20, c.size.height() + 20) * c.ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(c.ratio);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.translate(3, 5);
        InvoiceCardDelegate::paintFrame(painter, QRect(QPoint(7, 4), c.size), c.look, whole);
        return image;
      };
      const QImage pieces = draw(false);
      const QImage whole = draw(true);
      // The rounded rectangle's radius goes through the path's proportions:
      // drawn at two sizes its corners' coverage may round one step apart.
      int most = 0;
      QPoint at;
      for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x) {
          const QRgb a = pieces.pixel(x, y);
          const QRgb b = whole.pixel(x, y);
          const int step = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                     std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
          if (step > most) {
            most = step;
            at = {x, y};
          }
        }
      const QString first = most <= 1 ? QString()
                                      : QStringLiteral("%1x%2 at %3: %4 apart at (%5, %6)")
                                            .arg(c.size.width())
                                            .arg(c.size.height())
                                            .arg(c.ratio)
                                            .arg(most)
                                            .arg(at.x())
                                            .arg(at.y());
      QVERIFY2(first.isEmpty(), qPrintable(first));
    }
  }

  Q_SLOT void imageOfTheGrid() {
    Grid grid(1300, 880);
    finish(grid.rig.model->toggleInvoiceSelection(QStringLiteral("twd")));
    grid.rows().setDetailState(true, QStringLiteral("jpy"));
    drainEvents();
    const QImage image = grid.view->grab().toImage();
    QVERIFY(image.save(artifacts() + QStringLiteral("/invoice_grid.png")));
    // The open card's accent bar at its leading edge.
    const QRect open = grid.rect("jpy");
    const QColor bar = image.pixelColor(open.left() + 1, open.center().y());
    QCOMPARE(bar.rgb(), PimoPalette::accent().color().rgb());
  }
};

PIMO_APP_TEST(InvoiceLibraryGridTest)
#include "invoice_library_grid_test.moc"

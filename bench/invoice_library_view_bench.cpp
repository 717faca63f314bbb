// The invoice library's body with 100,000 invoices, offscreen, 1,280 x 800.
//
// The corpus: 100,000 invoices of a fixed seed issued over the 36 months
// before 15 June 2026 (1 % without an issue time), newest first as the core
// lists them, fed to the invoice model through a scripted core that answers
// "invoices.list" page by page (500 pages of 200); a 501st page of 200
// older invoices is kept for the append.
//
// Scrolling: 200 viewport-high steps spread evenly from the top to the
// bottom, each timed from the scroll bar moved to the viewport repainted
// synchronously.
//   Ours:     InvoiceLibraryGridView with InvoiceCardDelegate.
//   Floor 1:  the same view, layout and item model with a delegate that
//             paints nothing over the same visible card rectangles.
//   Floor 2:  the same with a delegate that paints only the card's six texts
//             (issuer, buyer, amount, number, category, date) with
//             QPainter::drawText, each made and elided to its place before
//             timing (as our cards keep their elided texts).
//   Peer:     QListView in icon mode over a QStandardItemModel of 100,000
//             items with the default delegate, the same texts, the same cells.
// Target: ours at most 1.3 times floor 2, median and p99.
//
// Opening: from a new body made over the 100,000 invoices held to its
// first viewport painted. Floor: invoiceMonthSections over the same list
// plus floor 1's repaint of one viewport. Target at most 1.3 times.
//
// A page appended at 100,000 held: from the model's visibleInvoicesChanged()
// to the rows applied (the item model's inserts and the view's layout).
// Floor: the grouping pass (invoiceMonthSections) over the new list. Target
// at most 1.3 times; the GUI thread's longest stall printed.
#include <benchmark/benchmark.h>

#include <QtCore/QTemporaryDir>
#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListView>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyledItemDelegate>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/invoices/InvoiceCardTexts.h"
#include "PimoMac/invoices/InvoiceLibraryGridView.h"
#include "PimoMac/invoices/InvoiceLibraryItemModel.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/invoices/InvoiceMonthSections.h"
#include "PimoMac/invoices/InvoiceRepository.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/InvoiceCardDelegate.h"
#include "bench_stats.h"
#include "gui_stall.h"
#include "invoice_summary_corpus.h"
#include "offscreen_app.h"

using namespace pimo;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

using bench::corpus;
using bench::kInvoices;
using bench::kNow;
using bench::kPageSize;
using bench::NoExports;
using bench::pump;
using bench::ScriptedLibrary;

constexpr int kSteps = 200;
constexpr int kWidth = 1280;
constexpr int kHeight = 800;

double msSince(Steady::time_point start) { return std::chrono::duration<double, std::milli>(Steady::now() - start).count(); }

double p99(const std::vector<double>& v) { return bench::percentile(v, 0.99); }

// ---- the delegates of the floors -------------------------------------------------

class EmptyDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {420, ui::InvoiceCardDelegate::cardHeight()};
  }
  void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}
};

// The six texts of each card, made before anything is timed.
using SixTexts = std::array<QString, 6>;
std::unordered_map<const void*, SixTexts>& texts() {
  static std::unordered_map<const void*, SixTexts> made;
  return made;
}
SixTexts sixTexts(const wire::InvoiceSummary& s) {
  const ui::InvoiceCardTexts t = ui::invoiceCardTexts(s, QLocale());
  return {t.issuer, t.buyer, t.amount, t.number, t.category, t.date};
}

// The six texts of a card elided to their places in a card `cellWidth`
// wide, with the amount's width.
struct PlacedTexts {
  SixTexts texts;
  int amountWidth = 0;
};
std::unordered_map<const void*, PlacedTexts>& placed() {
  static std::unordered_map<const void*, PlacedTexts> made;
  return made;
}
PlacedTexts placeTexts(const SixTexts& t, const QFontMetrics& metrics, int cellWidth) {
  const int width = cellWidth - 28;
  PlacedTexts p;
  p.amountWidth = metrics.horizontalAdvance(t[2]);
  p.texts[0] = metrics.elidedText(t[0], Qt::ElideRight, width - 54 - p.amountWidth);
  p.texts[1] = metrics.elidedText(t[1], Qt::ElideRight, width - 54 - p.amountWidth);
  p.texts[2] = t[2];
  const int column = (width - 34) / 3;
  for (int c = 0; c < 3; ++c) p.texts[3 + c] = metrics.elidedText(t[3 + c], Qt::ElideRight, column);
  return p;
}

class TextsDelegate : public EmptyDelegate {
 public:
  using EmptyDelegate::EmptyDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto* rows = static_cast<const ui::InvoiceLibraryItemModel*>(index.model());
    const wire::InvoiceSummary* invoice = rows->invoiceAt(index.row());
    const QRect r = option.rect.adjusted(14, 14, -14, -14);
    const QFontMetrics metrics(option.font);
    painter->setFont(option.font);
    if (!invoice) {
      painter->drawText(QPoint(r.left(), option.rect.top() + metrics.ascent()),
                        index.data(ui::InvoiceLibraryItemModel::SectionTitleRole).toString());
      return;
    }
    const PlacedTexts& p = placed().at(invoice);
    const int line = metrics.height() + 4;
    const int ascent = metrics.ascent();
    painter->drawText(QPoint(r.left() + 38, r.top() + ascent), p.texts[0]);
    painter->drawText(QPoint(r.left() + 38, r.top() + line + ascent), p.texts[1]);
    painter->drawText(QPoint(r.right() - p.amountWidth, r.top() + ascent), p.texts[2]);
    const int column = (r.width() - 34) / 3;
    for (int c = 0; c < 3; ++c) painter->drawText(QPoint(r.left() + c * (column + 17), r.top() + 3 * line + ascent), p.texts[3 + c]);
  }
};

// ---- the library -----------------------------------------------------------------

// A grid that notes when its viewport was last painted.
class TimedGrid : public ui::InvoiceLibraryGridView {
 public:
  using InvoiceLibraryGridView::InvoiceLibraryGridView;
  Steady::time_point painted{};

 protected:
  void paintEvent(QPaintEvent* event) override {
    InvoiceLibraryGridView::paintEvent(event);
    painted = Steady::now();
  }
};

struct Library {
  ui::ManualClock clock{QDateTime::fromMSecsSinceEpoch(kNow, Qt::UTC)};
  std::shared_ptr<ScriptedLibrary> core = std::make_shared<ScriptedLibrary>();
  client::CoreAPIClient client{core};
  QTemporaryDir dir;
  std::unique_ptr<ui::UserDefaults> defaults = std::make_unique<ui::UserDefaults>(dir.filePath("d.conf"));
  std::unique_ptr<ui::InvoiceModel> model;
  std::unique_ptr<TimedGrid> grid;
  EmptyDelegate empty;
  TextsDelegate six;
  ui::SharedValue<ui::InvoiceSummaryList> held;  // the 100,000 as the model holds them
  Steady::time_point changedAt{};
  Steady::time_point appliedAt{};

  Library() {
    model = std::make_unique<ui::InvoiceModel>(
        ui::InvoiceModelDependencies{.repository = std::make_shared<ui::CoreInvoiceRepository>(client),
                                     .exporter = std::make_shared<NoExports>(),
                                     .clock = &clock,
                                     .defaults = defaults.get(),
                                     .referenceDate = kNow});
    // Before any view's own connection: the start of the append.
    QObject::connect(model.get(), &ui::InvoiceModel::visibleInvoicesChanged, [this] { changedAt = Steady::now(); });
    bench::loadEveryPage(*model);
    held = model->sharedVisibleInvoices();
    if (held->size() != static_cast<std::size_t>(kInvoices)) {
      std::fprintf(stderr, "the model holds %zu invoices\n", held->size());
      std::exit(1);
    }
    for (const auto& s : *held) texts().emplace(&s, sixTexts(s));
    for (const auto& s : corpus().extra) texts().emplace(&s, sixTexts(s));
    grid = std::make_unique<TimedGrid>(*model);
    grid->resize(kWidth, kHeight);
    grid->show();
    QApplication::processEvents();
    // After the grid's own connection: the rows applied.
    QObject::connect(model.get(), &ui::InvoiceModel::visibleInvoicesChanged, [this] { appliedAt = Steady::now(); });
    if (grid->rows()->rowCount() != kInvoices + grid->rows()->sectionCount() ||
        grid->verticalScrollBar()->maximum() <= 0) {
      std::fprintf(stderr, "the grid does not show every invoice\n");
      std::exit(1);
    }
    // Floor 2's texts at the grid's card width, in the view's font.
    const QFontMetrics metrics(grid->font());
    for (const auto& [invoice, six] : texts()) placed().emplace(invoice, placeTexts(six, metrics, grid->cellWidth()));
  }
};

Library& library() {
  static Library* l = new Library();
  return *l;
}

struct Figures {
  std::vector<double> ours, empty, six, peer;
  std::vector<double> openOurs, openFloor;
  std::vector<double> appendOurs, appendFloor;
  qint64 appendStall = 0;
  int peerCell = 0;
};
Figures g_figures;

std::vector<double> scrollThrough(QListView& list) {
  QScrollBar* bar = list.verticalScrollBar();
  std::vector<double> ms;
  ms.reserve(kSteps);
  const int range = bar->maximum();
  for (int i = 0; i < kSteps; ++i) {
    const int value = static_cast<int>(static_cast<long long>(range) * i / (kSteps - 1));
    const auto start = Steady::now();
    bar->setValue(value);
    list.viewport()->repaint();
    ms.push_back(msSince(start));
  }
  return ms;
}

void scrollWith(QAbstractItemDelegate* delegate, std::vector<double>& into) {
  Library& l = library();
  l.grid->setItemDelegate(delegate);
  QApplication::processEvents();
  std::vector<double> ms = scrollThrough(*l.grid);
  into.insert(into.end(), ms.begin(), ms.end());
  l.grid->setItemDelegate(l.grid->cardDelegate());
}

void BM_ScrollOurs(benchmark::State& state) {
  for (auto _ : state) scrollWith(library().grid->cardDelegate(), g_figures.ours);
}
void BM_ScrollFloorEmpty(benchmark::State& state) {
  for (auto _ : state) scrollWith(&library().empty, g_figures.empty);
}
void BM_ScrollFloorTexts(benchmark::State& state) {
  for (auto _ : state) scrollWith(&library().six, g_figures.six);
}

void BM_ScrollPeer(benchmark::State& state) {
  Library& l = library();
  QStandardItemModel items;
  const auto& rows = *l.grid->rows();
  items.setRowCount(kInvoices);
  int at = 0;
  for (int r = 0; r < rows.rowCount(); ++r) {
    const wire::InvoiceSummary* invoice = rows.invoiceAt(r);
    if (!invoice) continue;
    const SixTexts& t = texts().at(invoice);
    items.setItem(at++, new QStandardItem(t[0] + QLatin1String("   ") + t[2] + QLatin1Char('\n') + t[1] +
                                          QLatin1Char('\n') + t[3] + QLatin1String("  ") + t[4] +
                                          QLatin1String("  ") + t[5]));
  }
  const QSize cell(l.grid->cellWidth(), ui::InvoiceCardDelegate::cardHeight());
  g_figures.peerCell = cell.width();
  for (auto _ : state) {
    QListView list;
    list.setViewMode(QListView::IconMode);
    list.setMovement(QListView::Static);
    list.setUniformItemSizes(true);
    list.setGridSize(cell + QSize(14, 14));
    list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list.setModel(&items);
    list.resize(kWidth, kHeight);
    list.show();
    QApplication::processEvents();
    std::vector<double> ms = scrollThrough(list);
    g_figures.peer.insert(g_figures.peer.end(), ms.begin(), ms.end());
  }
}

// Floor 1's grid beside ours, for the floors' one viewport of paint; shown
// only while a floor runs.
ui::InvoiceLibraryGridView& floorGrid() {
  static ui::InvoiceLibraryGridView* g = [] {
    auto* grid = new ui::InvoiceLibraryGridView(*library().model);
    grid->setItemDelegate(&library().empty);
    grid->resize(kWidth, kHeight);
    return grid;
  }();
  return *g;
}

void BM_OpenOurs(benchmark::State& state) {
  Library& l = library();
  l.grid->hide();
  for (auto _ : state) {
    const auto start = Steady::now();
    auto grid = std::make_unique<TimedGrid>(*l.model);
    grid->resize(kWidth, kHeight);
    grid->show();
    pump([&] { return grid->painted != Steady::time_point{}; });
    g_figures.openOurs.push_back(std::chrono::duration<double, std::milli>(grid->painted - start).count());
    state.PauseTiming();
    grid.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  l.grid->show();
  QApplication::processEvents();
}

void BM_OpenFloor(benchmark::State& state) {
  Library& l = library();
  ui::InvoiceLibraryGridView& grid = floorGrid();
  grid.show();
  QApplication::processEvents();
  for (auto _ : state) {
    const auto start = Steady::now();
    const auto sections = ui::invoiceMonthSections(*l.held, kNow);
    benchmark::DoNotOptimize(sections.data());
    grid.viewport()->repaint();
    g_figures.openFloor.push_back(msSince(start));
  }
  grid.hide();
}

void BM_AppendOurs(benchmark::State& state) {
  Library& l = library();
  const ui::InvoiceSummaryList grown = l.held->appending(corpus().extra);
  bench::StallWatch stall;
  for (auto _ : state) {
    state.PauseTiming();
    l.model->setVisibleInvoices(*l.held);  // back to the 100,000 (a reset)
    QApplication::processEvents();
    state.ResumeTiming();
    stall.start();
    l.model->setVisibleInvoices(grown);
    QApplication::processEvents();
    stall.stop();
    g_figures.appendOurs.push_back(std::chrono::duration<double, std::milli>(l.appliedAt - l.changedAt).count());
  }
  g_figures.appendStall = stall.longest;
  l.model->setVisibleInvoices(*l.held);
  QApplication::processEvents();
}

void BM_AppendFloor(benchmark::State& state) {
  const ui::InvoiceSummaryList grown = library().held->appending(corpus().extra);
  for (auto _ : state) {
    const auto start = Steady::now();
    const auto sections = ui::invoiceMonthSections(grown, kNow);
    benchmark::DoNotOptimize(sections.data());
    g_figures.appendFloor.push_back(msSince(start));
  }
}

void print(const char* name, const std::vector<double>& ms, const std::vector<double>& floor) {
  const double m = bench::median(ms), p = p99(ms);
  std::printf("  %-36s median %7.3f ms  p99 %7.3f ms", name, m, p);
  if (!floor.empty())
    std::printf("   (%.2fx / %.2fx floor 2)", m / std::max(bench::median(floor), 1e-9), p / std::max(p99(floor), 1e-9));
  std::printf("\n");
}

void ratio(const char* name, const std::vector<double>& ours, const std::vector<double>& floor) {
  const double o = bench::median(ours), f = bench::median(floor);
  std::printf("  %-36s ours %8.3f ms  floor %8.3f ms  (%.2fx)\n", name, o, f, o / std::max(f, 1e-9));
}

}  // namespace

int main(int argc, char** argv) {
  bench::offscreenApplication("invoice_library_view_bench");
  benchmark::Initialize(&argc, argv);
  auto add = [](const char* name, void (*fn)(benchmark::State&), int iterations) {
    benchmark::RegisterBenchmark(name, fn)->Iterations(iterations)->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  add("invoice_library/scroll/ours", BM_ScrollOurs, 3);
  add("invoice_library/scroll/floor1_empty_delegate", BM_ScrollFloorEmpty, 3);
  add("invoice_library/scroll/floor2_six_texts", BM_ScrollFloorTexts, 3);
  add("invoice_library/scroll/peer_icon_mode", BM_ScrollPeer, 1);
  add("invoice_library/open/ours", BM_OpenOurs, 10);
  add("invoice_library/open/floor", BM_OpenFloor, 10);
  add("invoice_library/append/ours", BM_AppendOurs, 20);
  add("invoice_library/append/floor", BM_AppendFloor, 20);
  library();  // the corpus loaded before anything is timed
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Library& l = library();
  std::printf("\nScrolling %d invoices in %d sections (%d steps a run, %d x %d, %d columns of %d px, cards %d px):\n",
              kInvoices, l.grid->rows()->sectionCount(), kSteps, kWidth, kHeight, l.grid->columnCount(),
              l.grid->cellWidth(), ui::InvoiceCardDelegate::cardHeight());
  print("ours (InvoiceCardDelegate)", g_figures.ours, g_figures.six);
  print("floor 1 (empty delegate)", g_figures.empty, {});
  print("floor 2 (six texts, elided before)", g_figures.six, {});
  print("peer (icon mode, QStandardItemModel)", g_figures.peer, g_figures.six);
  std::printf("  target: ours <= 1.3x floor 2, median and p99\n");
  std::printf("\nOpening the body over %d invoices (to the first viewport painted, median of 10):\n", kInvoices);
  ratio("open", g_figures.openOurs, g_figures.openFloor);
  std::printf("\nA page of %d appended at %d held (visibleInvoicesChanged to the rows applied, median of 20):\n",
              kPageSize, kInvoices);
  ratio("append", g_figures.appendOurs, g_figures.appendFloor);
  std::printf("  the GUI thread's longest stall over the appends: %lld ms\n", static_cast<long long>(g_figures.appendStall));
  std::printf("  target: ours <= 1.3x floor for the opening and the append\n");
  return 0;
}

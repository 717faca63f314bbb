// Opening the seller popover of the invoice filter bar with 5,000 parties,
// offscreen: from the button's action to the popover painted (the filtered
// option list built, the list's item model reset, the visible rows painted by
// the party delegate).
//   Floor: filteredPartyOptions over the same options plus a QListView of the
//          same size over a plain item model of them, reset and painted with a
//          delegate of the same row height that draws nothing.
// Target: ours at most 1.3 times the floor (medians printed).
//
// The model's party options come from one "invoices.list" reply of a
// repository that answers at once (no core: the popover never talks to it).
//
// Then the filter bar in the invoice workspace (1280 x 800) over the real
// core and a storage root of 100,000 invoices from 5,000 sellers
// (invoice_library_seed.h), read warm, with the process clock:
//   Search: five characters typed into the bar's search field 100 ms
//           apart; from the last keystroke to the grid repainted with the
//           reply (the 250 ms wait before the reload included).
//   Seller: one seller ticked in the open seller popover (5,000 parties);
//           from the tick to the grid repainted with the reply.
//   Floor of each: "invoices.list" for the same filter through the same
//           client, decoded (for the search after the same 250 ms wait),
//           plus one viewport of the grid repainted with a delegate that
//           draws nothing.
// Target: ours at most 1.3 times the floor (medians of
// PIMO_INVOICE_BENCH_ROUNDS rounds, default 10, printed).
#include <QtCore/QAbstractListModel>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QVBoxLayout>

#include <QtGui/QKeyEvent>
#include <QtWidgets/QLineEdit>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "PimoMac/client/CoreCommandCatalogue.h"
#include "PimoMac/invoices/InvoiceAssistantView.h"
#include "PimoMac/invoices/InvoiceFilterBar.h"
#include "PimoMac/invoices/InvoiceFilterTexts.h"
#include "PimoMac/invoices/InvoiceLibraryGridView.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/invoices/InvoicePartyFilter.h"
#include "PimoMac/invoices/InvoiceRepository.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/InvoiceCardDelegate.h"
#include "PimoMac/views/LocalSearchField.h"
#include "PimoMac/wire/WireCoding.h"
#include "app_core_root.h"
#include "bench_stats.h"
#include "invoice_library_seed.h"

using pimo::bench::median;
using pimo::bench::msSince;
using Steady = std::chrono::steady_clock;

using namespace pimo;
using namespace pimo::ui;

namespace {

constexpr int kParties = 5000;
constexpr int kRuns = 60;

class PartiesRepository : public InvoiceRepository {
 public:
  Task<wire::InvoicesListResponse> list(wire::InvoicesListRequest) const override {
    wire::InvoicesListResponse reply;
    std::vector<wire::InvoicePartyOption> issuers;
    for (int i = 0; i < kParties; ++i)
      issuers.push_back({"k" + std::to_string(i), "Seller company " + std::to_string(i),
                         "9131" + std::to_string(100000 + i), i % 97 + 1});
    reply.issuers = issuers;
    reply.buyers = std::vector<wire::InvoicePartyOption>{};
    co_return reply;
  }
  Task<wire::InvoiceArchiveSettings> settings() const override { co_return wire::InvoiceArchiveSettings{}; }
  Task<wire::InvoiceArchiveSettings> updateSettings(std::optional<QString>) const override {
    co_return wire::InvoiceArchiveSettings{};
  }
  Task<std::optional<wire::InvoiceDetail>> invoice(QString) const override { co_return std::nullopt; }
  Task<std::optional<wire::InvoiceDetail>> updateStatus(QString, QString) const override { co_return std::nullopt; }
  Task<std::optional<wire::InvoiceDetail>> updateFields(QString, InvoiceEditableFields) const override {
    co_return std::nullopt;
  }
  Task<wire::InvoicesFetchOriginalResponse> fetchOriginal(QString) const override {
    co_return wire::InvoicesFetchOriginalResponse{};
  }
  Task<wire::InvoiceExportResponse> exportPackage(std::optional<QString>, std::vector<QString>,
                                                  QString) const override {
    co_return wire::InvoiceExportResponse{};
  }
  Task<wire::InvoiceManualAddResponse> manualAdd(QByteArray, QString, QString,
                                                 std::optional<QStringList>) const override {
    co_return wire::InvoiceManualAddResponse{};
  }
  Task<wire::InvoicesScanResponse> scan(wire::InvoicesScanRequest) const override {
    co_return wire::InvoicesScanResponse{};
  }
  Task<wire::InvoicesScanStatusResponse> scanStatus(std::optional<QString>) const override {
    co_return wire::InvoicesScanStatusResponse{};
  }
  Task<wire::InvoicesScanControlResponse> scanControl(QString, QString) const override {
    co_return wire::InvoicesScanControlResponse{};
  }
};

class OptionsModel : public QAbstractListModel {
 public:
  void setOptions(std::vector<wire::InvoicePartyOption> options) {
    beginResetModel();
    options_ = std::move(options);
    endResetModel();
  }
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(options_.size()); }
  QVariant data(const QModelIndex&, int) const override { return {}; }

 private:
  std::vector<wire::InvoicePartyOption> options_;
};

class EmptyDelegate : public QStyledItemDelegate {
 public:
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {322, 44}; }
  void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}
};

class EmptyCardDelegate : public QStyledItemDelegate {
 public:
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {420, InvoiceCardDelegate::cardHeight()};
  }
  void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}
};

constexpr std::int64_t kInvoices = 100'000;
constexpr std::int64_t kSellers = 5'000;
constexpr std::int64_t kReference = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
constexpr int kWidth = 1280;
constexpr int kHeight = 800;

void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

// Runs the event loop for ms milliseconds of the steady clock.
void idleFor(std::chrono::milliseconds ms) {
  const auto until = Steady::now() + ms;
  bench::runUntil([&] { return Steady::now() >= until; }, 1);
}

// The task's result, the loop woken every millisecond (as our runs wait).
template <class T>
T await(Task<T> task) {
  bench::runUntil([&] { return task.isFinished(); }, 1);
  return task.takeResult();
}

// The field emptied as a user does it: everything selected, then erased.
void eraseAll(QLineEdit* edit) {
  edit->selectAll();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
  QApplication::sendEvent(edit, &press);
}

// One key typed into the line edit, as the keyboard delivers it.
void typeKey(QLineEdit* edit, QChar c) {
  QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
  QApplication::sendEvent(edit, &press);
  QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
  QApplication::sendEvent(edit, &release);
}

// The search and the seller tick in the workspace over the real core.
int filterRuns(int rounds) {
  auto* root = bench::makeAppCoreRoot({.name = "invoice-filter", .accounts = {"acct-0"}, .threads = 0});
  bench::releaseService(root->service);
  bench::seedInvoices(root->root / "mail_cache.db", kInvoices, kReference, kSellers);
  root->service = client::PimoCoreService::create(QString::fromStdString(root->root.string()));
  root->client = std::make_unique<client::CoreAPIClient>(root->service);

  QtClock clock;
  UserDefaults defaults(QString::fromStdString((root->root / "bench-defaults.ini").string()));
  InvoiceModel model(InvoiceModelDependencies{.repository = std::make_shared<CoreInvoiceRepository>(*root->client),
                                              .exporter = nullptr,
                                              .clock = &clock,
                                              .defaults = &defaults,
                                              .referenceDate = kReference});
  model.storeDateFilter(InvoiceDateFilter::allTime);
  InvoiceAssistantView view(
      InvoiceAssistantInputs{.model = &model, .accounts = {}, .showSidebar = {}, .openMailMessage = {}});
  view.resize(kWidth, kHeight);
  view.show();
  QApplication::processEvents();
  bench::finish(model.loadArchiveSettings());
  QApplication::processEvents();
  auto* bar = view.findChild<InvoiceFilterBar*>();
  auto* grid = view.findChild<InvoiceLibraryGridView*>();
  if (!bar || !grid) fail("the workspace shows no filter bar or no grid");
  if (model.issuerOptions().size() != std::size_t(kSellers)) fail("the seller filter does not list 5,000 parties");
  QLineEdit* edit = bar->searchField()->lineEdit();
  InvoicePartyFilter* seller = bar->sellerFilter();

  int changes = 0;
  QObject::connect(&model, &InvoiceModel::visibleInvoicesChanged, [&] { ++changes; });
  auto settle = [&] {
    bench::runUntil([&] { return !model.searchReloadTask().isRunning(); }, 5);
    idleFor(std::chrono::milliseconds(20));
  };

  // The floors' grid: the same view over the same model with an empty
  // delegate, made and shown before each floor is timed and gone after (so
  // that our runs never carry it).
  EmptyCardDelegate empty;
  auto floorOf = [&](const wire::InvoicesListRequest& request, bool debounced) {
    InvoiceLibraryGridView floorGrid(model);
    floorGrid.setItemDelegate(&empty);
    floorGrid.resize(grid->size());
    floorGrid.show();
    QApplication::processEvents();
    const auto start = Steady::now();
    if (debounced) idleFor(InvoiceModel::kSearchReloadDelay);
    const wire::InvoicesListResponse reply = await(client::commands::invoicesList(*root->client, request));
    if (reply.invoices.empty()) fail("the floor's filter finds nothing");
    floorGrid.viewport()->repaint();
    const double ms = msSince(start);
    return ms;
  };

  bench::OursAndFloor search{"search typed (5 keys)"}, tick{"seller ticked (5,000)"};
  for (int round = 0; round < rounds; ++round) {
    // Ours: "er 1<d>" (sellers 1d, 1d0..1d9, 1d00..1d99), a new one each round.
    const QString text = QStringLiteral("er 1") + QChar(u'0' + round % 10);
    eraseAll(edit);
    settle();
    for (int i = 0; i < text.size(); ++i) {
      if (i > 0) idleFor(std::chrono::milliseconds(100));
      typeKey(edit, text[i]);
    }
    if (model.searchText() != text) fail("the search field did not reach the model");
    const int before = changes;
    const auto typed = Steady::now();
    bench::runUntil([&] { return changes > before && !model.searchReloadTask().isRunning(); }, 1);
    QApplication::processEvents();
    grid->viewport()->repaint();
    search.ours.push_back(msSince(typed));
    const auto held = model.sharedVisibleInvoices();
    const auto& shown = *held;
    if (shown.empty() || !std::all_of(shown.begin(), shown.end(), [&](const auto& s) {
          return s.issuer && QString::fromStdString(*s.issuer).contains(QStringLiteral("Seller 1"));
        }))
      fail("the grid does not show the search's invoices");
    search.floor.push_back(floorOf(model.firstPageRequest(), true));
  }
  eraseAll(edit);
  settle();
  if (!model.searchText().isEmpty()) fail("the search field was not emptied");

  for (int round = 0; round < rounds; ++round) {
    if (!seller->isPresented()) seller->togglePopover();
    QApplication::processEvents();
    if (seller->options()->rowCount() != int(kSellers)) fail("the seller popover does not list 5,000 parties");
    const wire::InvoicePartyOption option = model.issuerOptions()[std::size_t(round * 487 % kSellers)];
    const QString key = QString::fromStdString(option.key);
    const int before = changes;
    const auto start = Steady::now();
    seller->toggleParty(key);
    bench::runUntil([&] { return changes > before; }, 1);
    QApplication::processEvents();
    grid->viewport()->repaint();
    tick.ours.push_back(msSince(start));
    const auto held = model.sharedVisibleInvoices();
    const auto& shown = *held;
    if (shown.empty() || shown.front().issuer != option.name) {
      std::fprintf(stderr, "round %d: %zu shown, first %s, ticked %s (%s), %d changes\n", round, shown.size(),
                   shown.empty() ? "-" : shown.front().issuer.value_or("?").c_str(), option.name.value_or("?").c_str(),
                   option.key.c_str(), changes - before);
      std::fprintf(stderr, "%s\n", wire::toText(model.firstPageRequest()).c_str());
      fail("the grid does not show the seller's invoices");
    }
    if (seller->isPresented()) seller->togglePopover();
    QApplication::processEvents();
    tick.floor.push_back(floorOf(model.firstPageRequest(), false));
    // Unticked again, untimed.
    const int ticked = changes;
    bench::finish(model.setPartyFilter({}, InvoicePartyRole::issuer));
    bench::runUntil([&] { return changes > ticked; }, 1);
    QApplication::processEvents();
  }
  std::printf("invoice filters over %lld invoices from %lld sellers, %d rounds (medians):\n",
              static_cast<long long>(kInvoices), static_cast<long long>(kSellers), rounds);
  search.print();
  tick.print();
  bench::releaseService(root->service);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ManualClock clock;
  QTemporaryDir folder;
  UserDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
  InvoiceModel model(InvoiceModelDependencies{.repository = std::make_shared<PartiesRepository>(),
                                              .clock = &clock,
                                              .defaults = &defaults});
  Task<void> load = model.reload();
  while (!load.isFinished()) QCoreApplication::processEvents();
  if (model.issuerOptions().size() != std::size_t(kParties)) {
    std::fprintf(stderr, "the model holds %zu parties\n", model.issuerOptions().size());
    return 1;
  }

  QWidget window;
  window.resize(900, 200);
  auto* seller = new InvoicePartyFilter(model, InvoicePartyRole::issuer, &window);
  window.show();
  std::vector<double> ours;
  for (int run = 0; run < kRuns; ++run) {
    QElapsedTimer timer;
    timer.start();
    seller->togglePopover();
    seller->popover()->repaint();
    ours.push_back(timer.nsecsElapsed() / 1e6);
    seller->togglePopover();
    QCoreApplication::processEvents();
  }

  QFrame frame(&window, Qt::Tool | Qt::FramelessWindowHint);
  frame.setFixedWidth(350);
  auto* column = new QVBoxLayout(&frame);
  auto* list = new QListView();
  auto* options = new OptionsModel();
  list->setModel(options);
  list->setItemDelegate(new EmptyDelegate());
  list->setUniformItemSizes(true);
  list->setFixedHeight(seller->list()->height());
  column->addWidget(list);
  std::vector<double> floor;
  for (int run = 0; run < kRuns; ++run) {
    QElapsedTimer timer;
    timer.start();
    options->setOptions(filteredPartyOptions(model.issuerOptions(), QString()));
    frame.show();
    frame.repaint();
    floor.push_back(timer.nsecsElapsed() / 1e6);
    frame.hide();
    QCoreApplication::processEvents();
  }
  const double o = median(ours), f = median(floor);
  std::printf("seller popover with %d parties: ours %.3f ms, floor %.3f ms, ratio %.2f (target <= 1.30)\n", kParties,
              o, f, o / f);
  const char* rounds = std::getenv("PIMO_INVOICE_BENCH_ROUNDS");
  return filterRuns(rounds ? std::max(1, std::atoi(rounds)) : 10);
}

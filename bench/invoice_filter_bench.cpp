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
#include <QtCore/QAbstractListModel>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "PimoMac/invoices/InvoiceFilterTexts.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/invoices/InvoicePartyFilter.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "bench_stats.h"

using pimo::bench::median;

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
  return 0;
}

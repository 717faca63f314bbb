// The invoice workspace over a large library: its first paint after the
// first load, and the package export's page loop with the workspace shown,
// each beside its floor from the same run.
//
// The storage root: PIMO_INVOICE_BENCH_INVOICES invoices (default 100,000),
// written by this program (invoice_library_seed.h), read warm; the
// workspace is 1100 × 720 on the offscreen platform.
//
// First paint.
//   Ours:   loadArchiveSettings() on a fresh model under a shown workspace,
//           until the first page, the header and the summary are painted.
//   Floor:  the same commands through the same client, decoded (the
//           settings, the first page, the settings again, the first
//           invoice's detail, the scan status), then one paint of the
//           workspace's frame with its slots empty (an idle model).
// Export loop (500 pages).
//   Ours:   loadAllPagesAndPresentExport() on a shown workspace whose model
//           holds the first page, until the package sheet is asked for.
//   Floor:  the same further "invoices.list" calls, decoded.
// Each figure is the median of PIMO_INVOICE_BENCH_ROUNDS rounds (default 5);
// printed with the ratio (target at most 1.3) and the GUI thread's longest
// stall during our runs.
#include <QtWidgets/QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "PimoMac/client/CoreCommandCatalogue.h"
#include "PimoMac/invoices/InvoiceAssistantView.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "app_core_root.h"
#include "gui_stall.h"
#include "invoice_library_seed.h"
#include "offscreen_app.h"
#include "bench_stats.h"

using pimo::bench::median;
using pimo::bench::msSince;

using namespace pimo;
using Steady = std::chrono::steady_clock;

namespace {

constexpr std::int64_t kReference = 1'767'225'600'000;  // 2026-01-01T00:00:00Z

std::int64_t envNumber(const char* name, std::int64_t fallback) {
  const char* text = std::getenv(name);
  return text ? std::atoll(text) : fallback;
}

struct Figure {
  const char* name;
  std::vector<double> ours{}, floor{};
  qint64 stall = 0;
  void print() const {
    const double o = median(ours), f = median(floor);
    std::printf("%-14s ours %9.2f ms  floor %9.2f ms  ratio %.2f  longest GUI stall %lld ms\n", name, o, f, o / f,
                static_cast<long long>(stall));
  }
};

struct Bench {
  bench::AppCoreRoot* root;
  ui::ManualClock clock{QDateTime::fromMSecsSinceEpoch(kReference, Qt::UTC)};
  std::unique_ptr<ui::UserDefaults> defaults =
      std::make_unique<ui::UserDefaults>(QString::fromStdString((root->root / "bench-defaults.ini").string()));

  std::unique_ptr<ui::InvoiceModel> freshModel() {
    auto model = std::make_unique<ui::InvoiceModel>(
        ui::InvoiceModelDependencies{.repository = std::make_shared<ui::CoreInvoiceRepository>(*root->client),
                                     .exporter = nullptr,
                                     .clock = &clock,
                                     .defaults = defaults.get(),
                                     .referenceDate = kReference});
    model->storeDateFilter(ui::InvoiceDateFilter::allTime);
    return model;
  }
  std::unique_ptr<ui::InvoiceAssistantView> workspace(ui::InvoiceModel& model) {
    auto view = std::make_unique<ui::InvoiceAssistantView>(ui::InvoiceAssistantInputs{.model = &model});
    view->resize(1100, 720);
    view->show();
    QApplication::processEvents();
    return view;
  }
};

}  // namespace

int main() {
  QApplication& app = bench::offscreenApplication("invoice_workspace_bench");
  (void)app;
  const std::int64_t invoices = envNumber("PIMO_INVOICE_BENCH_INVOICES", 100'000);
  const int rounds = static_cast<int>(envNumber("PIMO_INVOICE_BENCH_ROUNDS", 5));
  Bench b{bench::makeAppCoreRoot({.name = "invoice-workspace", .accounts = {"acct-0"}, .threads = 0})};
  bench::releaseService(b.root->service);
  bench::seedInvoices(b.root->root / "mail_cache.db", invoices, kReference);
  b.root->service = client::PimoCoreService::create(QString::fromStdString(b.root->root.string()));
  b.root->client = std::make_unique<client::CoreAPIClient>(b.root->service);
  ui::CoreInvoiceRepository repository(*b.root->client);
  const wire::InvoicesListRequest firstRequest = b.freshModel()->firstPageRequest();

  Figure paint{"first paint"}, exportLoop{"export loop"};
  bench::StallWatch watch;
  for (int round = 0; round < rounds; ++round) {
    // Floor of the first paint.
    {
      auto idle = b.freshModel();
      auto frame = b.workspace(*idle);
      const auto start = Steady::now();
      (void)bench::finish(repository.settings());
      const auto page = bench::finish(repository.list(firstRequest));
      (void)bench::finish(repository.settings());
      (void)bench::finish(repository.invoice(QString::fromStdString(page.invoices.front().invoiceId)));
      // The library has never been scanned: the core answers that as a
      // failure, which the model takes as "no run".
      try {
        (void)bench::finish(repository.scanStatus(std::nullopt));
      } catch (const wire::CoreAPIError&) {
      }
      frame->repaint();
      paint.floor.push_back(msSince(start));
    }
    // Ours.
    {
      auto model = b.freshModel();
      auto view = b.workspace(*model);
      watch.longest = 0;
      watch.start();
      const auto start = Steady::now();
      bench::finish(model->loadArchiveSettings());
      // The bindings apply in the next turn; then the frame is painted.
      QApplication::processEvents();
      view->repaint();
      paint.ours.push_back(msSince(start));
      watch.stop();
      if (model->sharedVisibleInvoices()->size() != 200) throw std::runtime_error("the first page is not 200 invoices");
      paint.stall = std::max(paint.stall, watch.longest);
    }
    // Floor of the export loop: every further page.
    std::size_t floorRows = 0;
    {
      wire::InvoicesListRequest request = firstRequest;
      auto page = bench::finish(client::commands::invoicesList(*b.root->client, request));
      floorRows = page.invoices.size();
      request.includeFacets = false;
      const auto start = Steady::now();
      while (page.nextCursor) {
        request.cursor = page.nextCursor;
        page = bench::finish(client::commands::invoicesList(*b.root->client, request));
        floorRows += page.invoices.size();
      }
      exportLoop.floor.push_back(msSince(start));
    }
    // Ours.
    {
      auto model = b.freshModel();
      bench::finish(model->reload());
      auto view = b.workspace(*model);
      watch.longest = 0;
      watch.start();
      const auto start = Steady::now();
      bench::finish(view->loadAllPagesAndPresentExport());
      QApplication::processEvents();
      exportLoop.ours.push_back(msSince(start));
      watch.stop();
      if (!view->isExportSheetPresented() || model->sharedInvoices()->size() != floorRows)
        throw std::runtime_error("the export loop did not load the whole library");
      view->setIsExportSheetPresented(false);
      QApplication::processEvents();
      exportLoop.stall = std::max(exportLoop.stall, watch.longest);
    }
  }
  std::printf("invoice workspace over %lld invoices, %d rounds (medians):\n", static_cast<long long>(invoices), rounds);
  paint.print();
  exportLoop.print();
  bench::releaseService(b.root->service);
  return 0;
}

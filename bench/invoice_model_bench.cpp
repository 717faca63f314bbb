// The invoice model over a large library: its first page, the whole library
// paged in, and a typed search, each beside its floor, measured in turns.
//
// The storage root: PIMO_INVOICE_BENCH_INVOICES invoices (default 100,000),
// written by this program with SQLite into the database the core made
// (a fixed seed: invoice i is issued i minutes before the reference date,
// one in ten needs review, sellers "Seller <i % 500>"), read warm.
//
// First page.
//   Model:  reload() with the filter "All Time" until the first page is
//           applied (loadState loaded, 200 invoices).
//   Floor:  the same "invoices.list" request through the same command
//           client, decoded into the same records.
// The library paged in (500 pages).
//   Model:  reload(), then loadMoreInvoices() until hasMoreInvoices is false.
//   Floor:  the same first request and then each further request with the
//           cursor the last reply gave, through the same client, decoded.
// A typed search.
//   Model:  setSearchText("Seller 42") on a manual clock moved by 250 ms,
//           from the debounced reload to its applied reply.
//   Floor:  the same request ("query" "Seller 42") through the same client.
// Each figure is the median of PIMO_INVOICE_BENCH_ROUNDS rounds (default 5),
// model and floor taking turns; printed with the ratio (target at most 1.3)
// and the GUI thread's longest stall during the model's runs.
#include <sqlite3.h>

#include <QtCore/QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PimoMac/client/CoreCommandCatalogue.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/support/ManualClock.h"
#include "app_core_root.h"
#include "invoice_library_seed.h"
#include "gui_stall.h"

using namespace pimo;
using Steady = std::chrono::steady_clock;

namespace {

constexpr std::int64_t kReference = 1'767'225'600'000;  // 2026-01-01T00:00:00Z

std::int64_t envNumber(const char* name, std::int64_t fallback) {
  const char* text = std::getenv(name);
  return text ? std::atoll(text) : fallback;
}

double msSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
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

  std::unique_ptr<ui::InvoiceModel> freshModel() {
    auto model = std::make_unique<ui::InvoiceModel>(
        ui::InvoiceModelDependencies{.repository = std::make_shared<ui::CoreInvoiceRepository>(*root->client),
                                     .exporter = nullptr,
                                     .clock = &clock,
                                     .defaults = nullptr,
                                     .referenceDate = kReference});
    model->storeDateFilter(ui::InvoiceDateFilter::allTime);
    return model;
  }

  // The floor's pages: the first request, then each cursor in turn.
  std::size_t floorPages(wire::InvoicesListRequest request, bool all) {
    std::size_t rows = 0;
    auto page = bench::finish(client::commands::invoicesList(*root->client, request));
    rows += page.invoices.size();
    request.includeFacets = false;
    while (all && page.nextCursor) {
      request.cursor = page.nextCursor;
      page = bench::finish(client::commands::invoicesList(*root->client, request));
      rows += page.invoices.size();
    }
    return rows;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::int64_t invoices = envNumber("PIMO_INVOICE_BENCH_INVOICES", 100'000);
  const int rounds = static_cast<int>(envNumber("PIMO_INVOICE_BENCH_ROUNDS", 5));
  Bench b{bench::makeAppCoreRoot({.name = "invoice-model", .accounts = {"acct-0"}, .threads = 0})};
  bench::releaseService(b.root->service);
  bench::seedInvoices(b.root->root / "mail_cache.db", invoices, kReference);
  b.root->service = client::PimoCoreService::create(QString::fromStdString(b.root->root.string()));
  b.root->client = std::make_unique<client::CoreAPIClient>(b.root->service);
  const wire::InvoicesListRequest firstRequest = b.freshModel()->firstPageRequest();
  wire::InvoicesListRequest searchRequest = firstRequest;
  searchRequest.query = "Seller 42";
  b.floorPages(firstRequest, true);  // warm

  Figure first{"first page"}, all{"whole library"}, search{"typed search"};
  bench::StallWatch watch;
  for (int round = 0; round < rounds; ++round) {
    auto start = Steady::now();
    b.floorPages(firstRequest, false);
    first.floor.push_back(msSince(start));
    {
      auto model = b.freshModel();
      watch.start();
      start = Steady::now();
      bench::finish(model->reload());
      first.ours.push_back(msSince(start));
      watch.stop();
      if (model->sharedInvoices()->size() != 200) throw std::runtime_error("the first page is not 200 invoices");
    }
    first.stall = std::max(first.stall, watch.longest);

    start = Steady::now();
    const std::size_t floorRows = b.floorPages(firstRequest, true);
    all.floor.push_back(msSince(start));
    {
      auto model = b.freshModel();
      watch.longest = 0;
      watch.start();
      start = Steady::now();
      bench::finish(model->reload());
      while (model->hasMoreInvoices()) bench::finish(model->loadMoreInvoices());
      all.ours.push_back(msSince(start));
      watch.stop();
      if (model->sharedInvoices()->size() != floorRows) throw std::runtime_error("the library is not whole");
    }
    all.stall = std::max(all.stall, watch.longest);

    start = Steady::now();
    b.floorPages(searchRequest, false);
    search.floor.push_back(msSince(start));
    {
      auto model = b.freshModel();
      bench::finish(model->reload());
      const std::int64_t before = model->listGeneration();
      model->setSearchText(QStringLiteral("Seller 42"));
      b.clock.advance(ui::InvoiceModel::kSearchReloadDelay);
      watch.longest = 0;
      watch.start();
      start = Steady::now();
      // The reload has started once the generation moved; applied once loaded.
      bench::runUntil([&] {
        return model->listGeneration() > before && !model->searchReloadTask().isRunning();
      }, 1);
      search.ours.push_back(msSince(start));
      watch.stop();
    }
    search.stall = std::max(search.stall, watch.longest);
  }
  std::printf("invoice model over %lld invoices, %d rounds (medians):\n", static_cast<long long>(invoices), rounds);
  first.print();
  all.print();
  search.print();
  bench::releaseService(b.root->service);
  return 0;
}

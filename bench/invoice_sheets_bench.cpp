// The package sheet over 100,000 visible invoices, offscreen, from one run.
//
// The library: invoice_summary_corpus.h's 100,000 invoices (about seven in
// ten with an original), every page loaded into the invoice model through
// its scripted core; 2 of them selected, so the sheet starts on the
// selection.
//   Opening:   from a new InvoiceExportSheet over the model to its first
//              paint (shown and painted synchronously).
//   Selection: one more invoice added to the selection, to the sheet's
//              counts applied and the sheet repainted.
//   Floor of each: one pass over the same list counting hasOriginalDocument
//              and the selected ids, plus a repaint of the same widgets with
//              the counts fixed (a sheet already shown, nothing changed).
// Target: ours at most 1.3 times the floor (medians of kRuns printed).
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/invoices/InvoiceExportSheet.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/invoices/InvoiceRepository.h"
#include "PimoMac/invoices/InvoiceSheetFrame.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "bench_stats.h"
#include "invoice_summary_corpus.h"
#include "offscreen_app.h"

using namespace pimo;
using bench::msSince;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 30;

void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

// The floor's pass: the originals and the selected ids among the list.
std::int64_t countPass(const ui::InvoiceSummaryList& list, const QSet<QString>& selected) {
  std::int64_t ready = 0, chosen = 0;
  for (const wire::InvoiceSummary& invoice : list) {
    ready += invoice.hasOriginalDocument ? 1 : 0;
    chosen += selected.contains(QString::fromStdString(invoice.invoiceId)) ? 1 : 0;
  }
  return ready + chosen;
}

}  // namespace

int main() {
  bench::offscreenApplication("invoice_sheets_bench");
  ui::ManualClock clock{QDateTime::fromMSecsSinceEpoch(bench::kNow, Qt::UTC)};
  auto core = std::make_shared<bench::ScriptedLibrary>();
  client::CoreAPIClient client{core};
  QTemporaryDir dir;
  ui::UserDefaults defaults(dir.filePath(QStringLiteral("d.conf")));
  ui::InvoiceModel model(ui::InvoiceModelDependencies{.repository = std::make_shared<ui::CoreInvoiceRepository>(client),
                                                      .exporter = std::make_shared<bench::NoExports>(),
                                                      .clock = &clock,
                                                      .defaults = &defaults,
                                                      .referenceDate = bench::kNow});
  bench::loadEveryPage(model);
  const ui::SharedValue<ui::InvoiceSummaryList> held = model.sharedVisibleInvoices();
  if (held->size() != static_cast<std::size_t>(bench::kInvoices)) fail("the model does not hold the library");
  const auto id = [&](std::size_t i) { return QString::fromStdString((*held)[i].invoiceId); };
  QSet<QString> selected{id(10), id(50'000)};
  ui::Task<void> first = model.setSelectedInvoiceIDs(selected);
  bench::pump([&] { return first.isFinished(); });

  // The floors' sheet: made and shown once, its counts then fixed.
  ui::InvoiceExportSheet fixed(&model);
  fixed.show();
  QApplication::processEvents();
  if (fixed.scope() != ui::InvoicePackageScope::selection) fail("the sheet did not start on the selection");

  bench::OursAndFloor opening{"opened to its first paint"}, selection{"one selection change redrawn"};
  volatile std::int64_t sink = 0;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = Steady::now();
    auto sheet = std::make_unique<ui::InvoiceExportSheet>(&model);
    sheet->show();
    sheet->repaint();
    opening.ours.push_back(msSince(start));
    if (sheet->card(ui::InvoicePackageScope::currentResults)->count() != bench::kInvoices)
      fail("the sheet does not count the library");
    sheet.reset();
    QApplication::processEvents();

    const auto floorStart = Steady::now();
    sink = sink + countPass(*held, selected);
    fixed.repaint();
    opening.floor.push_back(msSince(floorStart));
  }

  // The selection grows by one invoice a run, in the sheet that shows it.
  ui::InvoiceExportSheet sheet(&model);
  sheet.show();
  QApplication::processEvents();
  ui::InvoicePackageScopeCard* chosenCard = sheet.card(ui::InvoicePackageScope::selection);
  for (int run = 0; run < kRuns; ++run) {
    selected.insert(id(static_cast<std::size_t>(1'000 + run * 3'001)));
    const qsizetype expected = selected.size();
    const auto start = Steady::now();
    ui::Task<void> change = model.setSelectedInvoiceIDs(selected);
    bench::pump([&] { return change.isFinished() && chosenCard->count() == expected; });
    sheet.repaint();
    selection.ours.push_back(msSince(start));

    const auto floorStart = Steady::now();
    sink = sink + countPass(*held, selected);
    fixed.repaint();
    selection.floor.push_back(msSince(floorStart));
  }
  if (sheet.figure(0)->text() != QString::number(selected.size())) fail("the sheet's figures missed the selection");
  std::printf("package sheet over %d visible invoices, %d runs (medians):\n", bench::kInvoices, kRuns);
  opening.print();
  selection.print();
  return sink == -1 ? 1 : 0;
}

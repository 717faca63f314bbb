/*
 * Draws the invoice workspace once for each entry of a fixture table and saves the pictures along
 * with the texts shown. A fixture writes its state straight into a fresh InvoiceModel; the
 * transport behind the model has no answers, so requests to the core are refused. The view is then
 * built over the model, the event loop is turned for a fixed time and the widget is grabbed.
 * Model, clock and defaults are linked by plain pointers, so the view must go before the model and
 * the model before the other two.
 */
#include "tools/pimo_inspect_invoices.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/invoices/InvoiceAssistantView.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/mail/CoreAttachmentExporter.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/wire/WireCoding.h"
#include "tools/pimo_inspect_composer.h"

namespace pimo::inspect {

namespace {

using json = nlohmann::json;

// A value that does not fit its wire type ends the process through qFatal, so the dereference
// below is reached only with a decoded record.
template <class T>
T record(const json& value) {
  auto decoded = wire::decode<T>(value);
  if (!decoded) qFatal("a fixture record does not decode: %s", value.dump().c_str());
  return *decoded;
}

// Forty invoices of April 2025, every fifth with its original, every
// seventh needing review.
ui::InvoiceSummaryList library() {
  std::vector<wire::InvoiceSummary> rows;
  for (int i = 0; i < 40; ++i) {
    // For i = 35 both remainders are 0, so the row has its original and systemFlags 2; the amount
    // is 12,000 + 35 × 150 = 17,250 minor units, the issue time 35 hours after the first row's,
    // and the issuer "Seller 5".
    rows.push_back(record<wire::InvoiceSummary>(
        {{"invoiceId", "inv-" + std::to_string(i)}, {"scopeId", "personal"}, {"providerKind", "vat_cn"},
         {"status", "inbox"}, {"currency", "CNY"}, {"amountTotalMinor", 12'000 + i * 150},
         {"systemFlags", i % 7 == 0 ? 2 : 0}, {"hasOriginalDocument", i % 5 == 0},
         {"issuedAtMs", 1'744'000'000'000 + i * 3'600'000}, {"issuer", "Seller " + std::to_string(i % 6)}}));
  }
  return rows;
}

// The model keeps the visible rows apart from the whole list, so both are filled, with equal rows.
void showLibrary(ui::InvoiceModel& model) {
  model.setVisibleInvoices(library());
  model.setInvoices(library());
  model.storeLoadState(ui::invoice_load_state::Loaded{});
  // Fits the totals below: 450 invoices are counted and 40 of them are in the list.
  model.storeHasMoreInvoices(true);
  model.storeLibraryTotals(record<wire::InvoiceListTotals>(
      {{"totalCount", 450}, {"originalReadyCount", 8}, {"needsReviewCount", 30}, {"amountMissingCount", 0},
       {"amounts", json::array({{{"currency", "CNY"}, {"amountTotalMinor", 5'817'000}}})}}));
}

// The name becomes part of the picture's file name and of its entry in the answer. apply runs
// before the view exists, so the view starts out in the finished state.
struct Fixture {
  const char* name;
  std::function<void(ui::InvoiceModel&)> apply;
};

std::vector<Fixture> fixtures() {
  return {
      {"loading", [](ui::InvoiceModel& m) { m.storeLoadState(ui::invoice_load_state::Loading{}); }},
      {"unavailable",
       [](ui::InvoiceModel& m) {
         m.storeLoadState(ui::invoice_load_state::Failed{QStringLiteral("[UNAVAILABLE] the library is not open")});
       }},
      {"empty", [](ui::InvoiceModel& m) { m.storeLoadState(ui::invoice_load_state::Loaded{}); }},
      {"listed", showLibrary},
      {"importing",
       [](ui::InvoiceModel& m) {
         // The activity is laid over the listed state, so the rows stay in the model under it; the
         // scanning fixture does the same.
         showLibrary(m);
         m.storeIsImporting(true);
         m.assignImportProgress(std::pair<std::int64_t, std::int64_t>(2, 5));
       }},
      {"scanning",
       [](ui::InvoiceModel& m) {
         showLibrary(m);
         m.storeIsScanning(true);
         m.storeActiveScan(record<wire::InvoicesScanStatusResponse>(
             {{"runId", "run-1"}, {"status", "running"}, {"phase", "processing"}, {"receivedAfterMs", 0},
              {"receivedBeforeMs", 0}, {"totalShards", 4}, {"completedShards", 1}, {"examined", 120},
              {"candidates", 8}, {"processed", 6}, {"recognized", 5}, {"failed", 0}, {"failedShardCount", 0},
              {"failedMessageCount", 0}, {"failedCandidateMessages", json::array()}}));
       }},
  };
}

// Turns the event loop for a span of real time, whether or not events are left, so that short
// timers fire as well. The ManualClock of the model does not move with it.
void runFor(std::chrono::milliseconds span) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < span.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Takes labels and buttons only; other widgets leave the text empty and are skipped, as are labels
// and buttons without text.
QJsonArray shownTexts(QWidget& root) {
  QJsonArray texts;
  for (QWidget* widget : root.findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(&root)) continue;
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
    if (!text.isEmpty()) texts.append(text);
  }
  return texts;
}

}  // namespace

QJsonArray renderInvoiceWorkspaceFixtures(const QString& directory, const QString& appearance) {
  QJsonArray out;
  for (const Fixture& fixture : fixtures()) {
    // A folder for each fixture keeps the defaults one model writes from the next. Declared first,
    // it is removed last, after the defaults that use it.
    QTemporaryDir folder;
    ui::UserDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
    // The same fixed instant as the model's referenceDate, so what is drawn relative to today does
    // not change from day to day.
    ui::ManualClock clock(QDateTime::fromMSecsSinceEpoch(1'744'600'000'000, Qt::UTC));
    client::CoreAPIClient client(makeFixtureTransport({}));
    ui::InvoiceModel model({.repository = std::make_shared<ui::CoreInvoiceRepository>(client),
                            .exporter = std::make_shared<ui::CoreAttachmentExporter>(),
                            .clock = &clock,
                            .defaults = &defaults,
                            .referenceDate = 1'744'600'000'000});
    fixture.apply(model);
    auto view = std::make_unique<ui::InvoiceAssistantView>(ui::InvoiceAssistantInputs{.model = &model});
    view->resize(1100, 720);
    view->show();
    // Layout and queued updates need turns of the event loop, which nobody else runs at this
    // point.
    runFor(std::chrono::milliseconds(120));
    const QString png =
        QDir(directory).filePath(QStringLiteral("invoices-%1-%2.png").arg(QLatin1String(fixture.name), appearance));
    // One failed save gives up the whole run: entries collected so far are dropped from the
    // answer, though their files stay in the directory.
    if (!view->grab().toImage().save(png, "PNG")) return {};
    out.append(QJsonObject{{QStringLiteral("name"), QLatin1String(fixture.name)},
                           {QStringLiteral("png"), QFileInfo(png).fileName()},
                           {QStringLiteral("texts"), shownTexts(*view)}});
    view.reset();
    // Events still queued when the view went are handled while the model and its clock exist.
    runFor(std::chrono::milliseconds(20));
  }
  return out;
}

}  // namespace pimo::inspect

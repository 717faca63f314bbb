// The import of local invoice files through the invoice model against the
// real core, beside its floor from the same run.
//
// The files: 128 of them, written once into a private folder: 63 PDFs of
// about 300 KB (one page of a VAT invoice's text layer over a picture),
// 64 VAT XML invoices and one PDF of exactly 20 MiB, each with its own
// invoice number. The core reads the PDFs through the recognition library,
// as `pimo` has it read them.
//
//   Model:  importDocuments() of the 128 paths, from the call to its end
//           (every file read off the GUI thread, encoded, sent and its rows
//           appended, then the filter reset and its reload).
//   Floor:  the same "invoices.manualAdd" requests (the same Base64 bytes,
//           encoded before the clock starts) sent through the same command
//           client one after the other, each reply decoded.
// A first pass of the floor stores every invoice, so that every measured
// pass finds them held. Each figure is the median of
// PIMO_INVOICE_IMPORT_BENCH_ROUNDS rounds (default 3), model and floor
// taking turns; printed with the ratio (target at most 1.2) and the GUI
// thread's longest stall during the model's runs (target at most 16 ms),
// beside the longest during the floor's (what the machine alone gives).
// The core's events reach the model as in the application (during a
// run they schedule nothing).
#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>
#include <QtCore/QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "PimoMac/client/CoreCommandCatalogue.h"
#include "PimoMac/client/EventStream.h"
#include "PimoMac/client/PimoCoreBridge.h"
#include "PimoMac/invoices/InvoiceFileNames.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/invoices/InvoiceRecognitionEngine.h"
#include "PimoMac/support/ManualClock.h"
#include "app_core_root.h"
#include "fixtures/pdf_writer.h"
#include "gui_stall.h"

using namespace pimo;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kPdfFiles = 63;
constexpr int kXmlFiles = 64;
constexpr std::size_t kPdfBytes = 300 * 1024;
constexpr std::size_t kLargestBytes = 20 * 1024 * 1024;

extern "C" char* recognizeForTheCore(const char* path) {
  if (!path) return nullptr;
  const std::optional<std::string> text = ui::recognition::recognizeInvoiceDocument(path);
  return text ? ::strdup(text->c_str()) : nullptr;
}

std::string invoiceNumber(int n) {
  char number[21];
  std::snprintf(number, sizeof number, "2444%016d", n);
  return number;
}

std::string vatXml(int n) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<EInvoice><Header><InvoiceNumber>)" +
         invoiceNumber(n) + R"(</InvoiceNumber></Header>
  <IssueTime>2025-03-01T10:20:30</IssueTime>
  <SellerName>上海示例贸易</SellerName><SellerIdNum>91310000MA02WXYZ9K</SellerIdNum>
  <TotalTax-includedAmount>)" +
         std::to_string(100 + n % 900) + R"(.00</TotalTax-includedAmount>
</EInvoice>)";
}

// A one-page VAT invoice whose text layer lies over a picture, `size`
// bytes in all (the picture's stream pads it; its bytes are never decoded:
// the text layer is read).
std::string vatPdf(int n, std::size_t size) {
  const std::vector<std::string> lines = {
      "电子发票（普通发票）",
      "发票号码：" + invoiceNumber(n),
      "开票日期：2025年03月01日",
      "购买方名称：北京测试科技有限公司 纳税人识别号：91110000MA01ABCD1X",
      "销售方名称：上海示例贸易有限公司 纳税人识别号：91310000MA02WXYZ9K",
      "项目名称 技术服务费",
      "价税合计（大写）壹佰圆整（小写）¥" + std::to_string(100 + n % 900) + ".00"};
  const auto pdfWith = [&](std::size_t pictureBytes) {
    std::string jpeg = "\xFF\xD8\xFF\xE0";
    jpeg.resize(pictureBytes, '\0');
    for (std::size_t i = 4; i < jpeg.size(); i += 4096)
      jpeg[i] = static_cast<char>(QRandomGenerator::global()->generate());
    return test::make_pdf({lines}, {test::PdfPagePicture{.width = 1240, .height = 1754, .jpeg = std::move(jpeg)}});
  };
  std::size_t pictureBytes = size;
  for (int pass = 0; pass < 4; ++pass) {
    const std::size_t got = pdfWith(pictureBytes).size();
    if (got == size) break;
    pictureBytes = pictureBytes + size - got;
  }
  std::string pdf = pdfWith(pictureBytes);
  if (pdf.size() != size) throw std::runtime_error("the PDF is not of its size");
  return pdf;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
    throw std::runtime_error("cannot write " + path.string());
}

// Every event's name to the model of the round, when there is one.
ui::Task<void> pumpEvents(client::EventStream& events, ui::InvoiceModel* const& model) {
  while (true) {
    std::optional<wire::CoreEvent> event = co_await events.next();
    if (!event) break;
    if (model) model->handleCoreEvent(QString::fromStdString(event->event));
  }
}

double msSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const char* roundsText = std::getenv("PIMO_INVOICE_IMPORT_BENCH_ROUNDS");
  const int rounds = std::max(1, roundsText ? std::atoi(roundsText) : 3);
  // Before the core starts, as `pimo` registers its own.
  if (!client::registerTextRecognition(&recognizeForTheCore)) throw std::runtime_error("no core library");
  bench::AppCoreRoot* root = bench::makeAppCoreRoot({.name = "invoice-import", .accounts = {"acct-0"}, .threads = 0});
  client::EventStream events;
  ui::InvoiceModel* current = nullptr;
  root->service->startEventPump(events);
  const ui::TaskHandle pump = pumpEvents(events, current).handle();

  // The files, and the floor's requests made from their bytes beforehand.
  const std::filesystem::path folder = root->dir / "files";
  std::filesystem::create_directories(folder);
  QStringList paths;
  std::size_t totalBytes = 0;
  for (int i = 0; i < kPdfFiles + kXmlFiles + 1; ++i) {
    std::filesystem::path path;
    std::string bytes;
    if (i < kPdfFiles) {
      path = folder / ("invoice-" + std::to_string(i) + ".pdf");
      bytes = vatPdf(i, kPdfBytes);
    } else if (i < kPdfFiles + kXmlFiles) {
      path = folder / ("invoice-" + std::to_string(i) + ".xml");
      bytes = vatXml(i);
    } else {
      path = folder / "invoice-largest.pdf";
      bytes = vatPdf(i, kLargestBytes);
    }
    writeFile(path, bytes);
    totalBytes += bytes.size();
    paths << QString::fromStdString(path.string());
  }
  std::vector<wire::InvoiceManualAddRequest> requests;
  for (const QString& path : paths) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read a file");
    const QFileInfo info(path);
    requests.push_back({.scopeId = std::nullopt,
                        .fileB64 = file.readAll().toBase64().toStdString(),
                        .mime = ui::mimeType(info.suffix()).toStdString(),
                        .filename = info.fileName().toStdString(),
                        .onlyFilenames = std::nullopt});
  }
  const auto floorPass = [&] {
    std::size_t failed = 0;
    for (const auto& request : requests) {
      const wire::InvoiceManualAddResponse reply =
          bench::finish(client::commands::invoicesManualAdd(*root->client, request));
      if (reply.outcome == "failed") ++failed;
    }
    return failed;
  };
  if (floorPass() != 0) throw std::runtime_error("the core refused a file");

  ui::ManualClock clock{QDateTime::currentDateTimeUtc()};
  std::vector<double> ours, floor;
  bench::StallWatch watch;
  qint64 stall = 0, floorStall = 0;
  for (int round = 0; round < rounds; ++round) {
    watch.longest = 0;
    watch.start();
    auto start = Steady::now();
    floorPass();
    floor.push_back(msSince(start));
    watch.stop();
    floorStall = std::max(floorStall, watch.longest);
    {
      ui::InvoiceModel model(
          ui::InvoiceModelDependencies{.repository = std::make_shared<ui::CoreInvoiceRepository>(*root->client),
                                       .exporter = nullptr,
                                       .clock = &clock,
                                       .defaults = nullptr,
                                       .referenceDate = std::nullopt});
      current = &model;
      watch.longest = 0;
      watch.start();
      start = Steady::now();
      bench::finish(model.importDocuments(paths));
      ours.push_back(msSince(start));
      watch.stop();
      stall = std::max(stall, watch.longest);
      const ui::InvoiceImportResultList& rows = model.importResults();
      if (rows.size() != requests.size() ||
          std::any_of(rows.begin(), rows.end(), [](const auto& row) { return row.outcome == "failed"; }))
        throw std::runtime_error("the model's import lost a file");
      current = nullptr;
    }
  }
  const double o = median(ours), f = median(floor);
  std::printf("invoice import of %d files (%d PDFs of %zu KB, %d XML, one PDF of 20 MiB; %.1f MiB), %d rounds "
              "(medians):\n",
              static_cast<int>(paths.size()), kPdfFiles, kPdfBytes / 1024, kXmlFiles,
              static_cast<double>(totalBytes) / (1024.0 * 1024.0), rounds);
  std::printf(
      "importDocuments ours %9.2f ms  floor %9.2f ms  ratio %.2f  longest GUI stall %lld ms (floor's %lld ms)\n", o, f,
      o / f, static_cast<long long>(stall), static_cast<long long>(floorStall));
  bench::releaseService(root->service);
  return 0;
}

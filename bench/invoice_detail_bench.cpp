// The invoice drawer and the preview window over the real core, offscreen,
// from one run.
//
// The store: two invoices, each with three PDF originals of about 5 MB (the
// primary a 20-page report of scanned pages, scanned_report_pdf.h; the other
// two the same report under other digests), written with SQLite and the blob
// files into a storage root the core made (app_core_root.h), read warm. The
// workspace (InvoiceAssistantView, 1280 x 800) over the invoice model over
// that core, with the core's exporter.
//   Drawer:  a left click on a card (press and release on the grid's
//            viewport; the two invoices in turn, so each click loads its
//            detail) until the drawer's InvoiceDetailView has painted it.
//     Floor: "invoices.get" for the same invoice through the same client,
//            decoded, plus a repaint of the same widgets (the drawer's view
//            already showing a detail, nothing changed).
//   Preview: the workspace's space key (its shortcut activated) until the
//            preview window's PDF view has painted page one rendered.
//     Floor: the primary's blob exported into the private preview folder by
//            the same exporter, QPdfDocument::load of the copy and page one
//            rendered at the size the view drew it.
//     Peer:  pdftoppm -f 1 -l 1 on the same file.
// Medians of kRuns; target: ours at most 1.3 times the floor.
#include <sqlite3.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QElapsedTimer>
#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtGui/QShortcut>
#include <QtPdf/QPdfDocument>
#include <QtPdf/QPdfPageRenderer>
#include <QtPdfWidgets/QPdfView>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "PimoMac/client/CoreCommandCatalogue.h"
#include "PimoMac/invoices/InvoiceAssistantView.h"
#include "PimoMac/invoices/InvoiceDetailView.h"
#include "PimoMac/invoices/InvoiceLibraryGridView.h"
#include "PimoMac/invoices/InvoiceLibraryItemModel.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/invoices/InvoicePreviewFiles.h"
#include "PimoMac/invoices/InvoiceRepository.h"
#include "PimoMac/mail/CoreAttachmentExporter.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/FilePreviewPane.h"
#include "PimoMac/views/InvoicePreviewWindow.h"
#include "app_core_root.h"
#include "bench_stats.h"
#include "scanned_report_pdf.h"

namespace fs = std::filesystem;
using namespace pimo;
using bench::median;

namespace {

constexpr int kRuns = 10;
constexpr int kPages = 20;
const char* const kInvoiceIDs[] = {"inv-detail-a", "inv-detail-b"};

void fail(const std::string& what) {
  std::fprintf(stderr, "invoice_detail_bench: %s\n", what.c_str());
  std::exit(1);
}

double msOf(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; }

// The blob file in the store's folder (owner-only) and its row; the digest.
std::string storeBlob(const fs::path& root, sqlite3* db, const std::string& bytes) {
  const std::string digest =
      QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
  const fs::path folder = root / "blobs" / digest.substr(0, 2) / digest.substr(2, 2);
  fs::create_directories(folder);
  std::ofstream(folder / digest, std::ios::binary) << bytes;
  fs::permissions(folder / digest, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  bench::execSql(db, "INSERT INTO attachment_blobs (sha256, size_bytes, fetched_at_ms, present) VALUES ('" + digest +
                         "', " + std::to_string(bytes.size()) + ", 1, 1)");
  return digest;
}

// Both invoices with the three originals, the second PDF primary.
void seed(const fs::path& root, const std::string& primary) {
  sqlite3* db = nullptr;
  if (sqlite3_open((root / "mail_cache.db").c_str(), &db) != SQLITE_OK) fail("cannot open the store");
  bench::execSql(db, "BEGIN");
  const std::string others[] = {primary + "% first\n", primary + "% third\n"};
  const std::string digests[] = {storeBlob(root, db, others[0]), storeBlob(root, db, primary),
                                 storeBlob(root, db, others[1])};
  const std::size_t sizes[] = {others[0].size(), primary.size(), others[1].size()};
  int n = 0;
  for (const char* id : kInvoiceIDs) {
    bench::execSql(db, std::string("INSERT INTO invoices (invoice_id, scope_id, source, provider_kind, issued_at_ms, "
                                   "issuer, invoice_number, currency, amount_total_minor, status, system_flags, "
                                   "created_at_ms, updated_at_ms) VALUES ('") +
                           id + "', 'personal', 'manual', 'vat_cn', " + std::to_string(1'767'225'600'000 - n) +
                           ", 'Detail Seller " + std::to_string(n) + "', '2444000000000000000" + std::to_string(n) +
                           "', 'CNY', 58800, 'inbox', 2, 1, 1)");
    for (int d = 0; d < 3; ++d)
      bench::execSql(db, std::string("INSERT INTO invoice_documents (document_id, invoice_id, filename, mime_type, "
                                     "size_bytes, blob_sha256, format, is_primary, created_at_ms) VALUES ('") +
                             id + "-" + std::to_string(d) + "', '" + id + "', 'original-" + std::to_string(d) +
                             ".pdf', 'application/pdf', " + std::to_string(sizes[d]) + ", '" + digests[d] +
                             "', 'pdf', " + (d == 1 ? "1" : "0") + ", 1)");
    ++n;
  }
  bench::execSql(db, "COMMIT");
  sqlite3_close(db);
}

template <class T>
T finished(ui::Task<T> task) {
  bench::runUntil([&] { return task.isFinished(); }, 1);
  return task.takeResult();
}

ui::InvoicePreviewWindow* shownPreview() {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<ui::InvoicePreviewWindow*>(top); window && window->isVisible()) return window;
  return nullptr;
}

void click(QWidget* viewport, QPoint at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(viewport, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(viewport, &release);
}

struct Figures {
  std::vector<double> drawer, drawerFloor, preview, previewFloor, peer;
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  auto* root = bench::makeAppCoreRoot({.name = "invoice-detail", .accounts = {"acct-0"}, .threads = 0});
  const fs::path runtime = root->dir / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  bench::releaseService(root->service);
  const std::string pdf = bench::scannedReportPDF(kPages);
  seed(root->root, pdf);
  root->service = client::PimoCoreService::create(QString::fromStdString(root->root.string()));
  root->client = std::make_unique<client::CoreAPIClient>(root->service);

  ui::QtClock clock;
  ui::UserDefaults defaults(QString::fromStdString((root->dir / "bench-defaults.ini").string()));
  auto exporter = std::make_shared<ui::CoreAttachmentExporter>();
  ui::InvoiceModel model(ui::InvoiceModelDependencies{
      .repository = std::make_shared<ui::CoreInvoiceRepository>(*root->client),
      .exporter = exporter,
      .clock = &clock,
      .defaults = &defaults});
  model.storeDateFilter(ui::InvoiceDateFilter::allTime);
  ui::InvoiceAssistantView view(
      ui::InvoiceAssistantInputs{.model = &model, .accounts = {}, .showSidebar = {}, .openMailMessage = {}});
  view.resize(1280, 800);
  view.show();
  finished(model.reload());
  QApplication::processEvents();
  auto* grid = view.findChild<ui::InvoiceLibraryGridView*>();
  if (!grid) fail("the workspace shows no grid");
  auto cardAt = [&](const std::string& id) {
    for (int r = 0; r < grid->rows()->rowCount(); ++r)
      if (const auto* invoice = grid->rows()->invoiceAt(r); invoice && invoice->invoiceId == id)
        return grid->visualRect(grid->rows()->index(r)).center();
    fail("no card of " + id);
    return QPoint();
  };
  QShortcut* space = nullptr;
  for (QShortcut* shortcut : view.findChildren<QShortcut*>())
    if (shortcut->key() == QKeySequence(Qt::Key_Space)) space = shortcut;
  if (!space) fail("the workspace has no space key");

  Figures f;
  QSize pageSize;
  // Ours: a card clicked to the drawer's detail painted.
  auto drawerOnce = [&](const std::string& id) {
    QElapsedTimer timer;
    timer.start();
    click(grid->viewport(), cardAt(id));
    bench::runUntil([&] {
      if (timer.elapsed() > 60'000) fail("the drawer never showed " + id);
      const auto detail = model.detail();
      return detail && detail->invoiceId == id && !model.isLoadingDetail();
    }, 1);
    QApplication::processEvents();  // the drawer's bindings apply the detail
    auto* drawer = view.findChild<ui::InvoiceDetailView*>();
    if (!drawer) fail("no drawer content");
    drawer->repaint();
    return msOf(timer);
  };
  auto drawerFloorOnce = [&](const std::string& id) {
    QElapsedTimer timer;
    timer.start();
    const wire::InvoicesGetResponse reply =
        finished(client::commands::invoicesGet(*root->client, wire::InvoicesGetRequest{.invoiceId = id}));
    if (!reply.invoice || reply.invoice->invoiceId != id) fail("the floor's invoices.get answered another invoice");
    view.findChild<ui::InvoiceDetailView*>()->repaint();
    return msOf(timer);
  };
  // Ours: the space key to page one painted in the preview window.
  auto previewOnce = [&] {
    QElapsedTimer timer;
    timer.start();
    Q_EMIT space->activated();
    ui::InvoicePreviewWindow* window = nullptr;
    bench::FirstPagePainted watch;
    QPdfView* pdfView = nullptr;
    QMetaObject::Connection rendered;
    bench::runUntil([&] {
      if (timer.elapsed() > 60'000) fail("page one was never painted");
      if (!window && (window = shownPreview())) {
        pdfView = window->pane()->findChild<QPdfView*>();
        if (!pdfView) fail("the preview window has no PDF view");
        pdfView->viewport()->installEventFilter(&watch);
      }
      if (window && window->pane()->shownKind() == ui::FilePreviewPane::Kind::failed) fail("the preview failed");
      if (pdfView && !rendered)
        if (auto* renderer = pdfView->findChild<QPdfPageRenderer*>())
          rendered = QObject::connect(renderer, &QPdfPageRenderer::pageRendered, &watch,
                                      [&watch](int page, QSize size, const QImage&, QPdfDocumentRenderOptions, quint64) {
                                        if (page == 0) watch.rendered = true, watch.size = size;
                                      });
      return watch.painted;
    }, 1);
    const double ms = msOf(timer);
    pageSize = watch.size;
    pdfView->viewport()->removeEventFilter(&watch);
    window->reject();
    bench::runUntil([] { return shownPreview() == nullptr; }, 1);
    QApplication::processEvents();
    return ms;
  };
  auto previewFloorOnce = [&] {
    const auto detail = model.detail();
    if (!detail || detail->documents.empty() || !detail->documents.front().isPrimary) fail("no primary original");
    const wire::InvoiceDocument& primary = detail->documents.front();
    QElapsedTimer timer;
    timer.start();
    const QString copy = ui::previewFile(QString::fromStdString(primary.documentId + "-" + primary.filename));
    if (finished(exporter->exportBlob(QString::fromStdString(primary.blobSha256), QUrl::fromLocalFile(copy), true)) <=
        0)
      fail("the floor's export wrote nothing");
    QPdfDocument document;
    if (document.load(copy) != QPdfDocument::Error::None) fail("the floor's load failed");
    const QImage page = document.render(0, pageSize);
    if (page.isNull()) fail("the floor's render failed");
    return msOf(timer);
  };

  // Once each untimed: fonts, the PDF renderer's threads, the caches.
  drawerOnce(kInvoiceIDs[1]);
  drawerFloorOnce(kInvoiceIDs[1]);
  previewOnce();
  previewFloorOnce();
  const std::string file = (root->dir / "report.pdf").string();
  std::ofstream(file, std::ios::binary) << pdf;
  // Interleaved, so that the machine's load falls on all alike.
  for (int run = 0; run < kRuns; ++run) {
    const std::string id = kInvoiceIDs[run % 2];
    f.drawer.push_back(drawerOnce(id));
    f.drawerFloor.push_back(drawerFloorOnce(id));
    f.preview.push_back(previewOnce());
    f.previewFloor.push_back(previewFloorOnce());
    const double p = bench::pdftoppmFirstPage(file, (root->dir / "pdftoppm-page").string());
    if (p >= 0) f.peer.push_back(p);
  }
  const double drawer = median(f.drawer), drawerFloor = median(f.drawerFloor);
  const double preview = median(f.preview), previewFloor = median(f.previewFloor);
  std::printf("invoice drawer and preview: three PDFs of %zu bytes an invoice, a %d-page primary drawn at %dx%d; "
              "medians of %d runs\n",
              pdf.size(), kPages, pageSize.width(), pageSize.height(), kRuns);
  std::printf("  card clicked to the drawer's detail painted    ours %8.1f ms, floor %8.1f ms, ratio %.2f (target <= 1.30)\n",
              drawer, drawerFloor, drawer / drawerFloor);
  std::printf("  space key to page one painted in the preview   ours %8.1f ms, floor %8.1f ms, ratio %.2f (target <= 1.30)\n",
              preview, previewFloor, preview / previewFloor);
  if (f.peer.empty())
    std::printf("  peer: pdftoppm -f 1 -l 1                       not measured (pdftoppm failed or missing)\n");
  else
    std::printf("  peer: pdftoppm -f 1 -l 1 (150 dpi, file on disk) %8.1f ms\n", median(f.peer));
  view.hide();
  bench::releaseService(root->service);
  return 0;
}

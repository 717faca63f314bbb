// From choosing a 20-page, 5 MB PDF attachment in the reading pane to its
// first page painted in the preview sheet, beside the least work any preview
// must do, from one run.
//
// The test peers' Dovecot holds one message with the PDF; a real core on a
// new temporary storage root has synchronised it, and the mailbox model over
// that core has the thread open in a ThreadDetailView (offscreen).
//   Ours:   AttachmentStrip::activateAttachment on the PDF's card, until the
//           sheet's PDF view has painted its first page rendered (a fresh
//           preview model each run, so each run asks the core again)
//   Floor:  MailboxModel::attachmentPreviewFile for the same attachment (the
//           core's reply and the private copy), QPdfDocument::load of that
//           file and render of page one at the size the view drew it
//   Peer:   pdftoppm -f 1 -l 1 (poppler-utils) on the same file
// Medians of kRuns; target: ours at most 1.3 times the floor.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QThread>
#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtPdf/QPdfDocument>
#include <QtPdf/QPdfPageRenderer>
#include <QtPdfWidgets/QPdfView>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/mail/AttachmentStrip.h"
#include "PimoMac/mail/CoreAttachmentExporter.h"
#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/mail/ThreadConversationColumn.h"
#include "PimoMac/mail/ThreadDetailView.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/MailAttachmentPreviewView.h"
#include "app_core_root.h"
#include "bench_stats.h"
#include "peer_supervisor.h"
#include "scanned_report_pdf.h"

namespace fs = std::filesystem;
using namespace pimo;
using json = nlohmann::json;
using bench::median;

namespace {

// Each round adds one sample to ours and floor and at most one to peer. With ten samples the
// median is the mean of the fifth and sixth in sorted order.
constexpr int kRuns = 10;
constexpr int kPages = 20;

// Cuts the base64 text into the 76-character lines MIME allows. 100 bytes encode to 136
// characters, which gives one line of 76 and one of 60. The last line ends in CRLF too, so a
// boundary appended after it starts on its own line.
std::string base64Lines(const std::string& bytes) {
  const QByteArray encoded = QByteArray::fromStdString(bytes).toBase64();
  std::string out;
  for (qsizetype i = 0; i < encoded.size(); i += 76) out += encoded.mid(i, 76).toStdString() + "\r\n";
  return out;
}

// State shared by the set-up, the timed runs and the teardown. Later members are built over
// earlier ones (client over service, mailbox over client, pane over mailbox), so stop() releases
// them from the pane backwards while the QApplication still exists.
struct Fixture {
  fs::path dir;
  std::unique_ptr<bench::Supervisor> peers;
  json description;
  std::string pdf;
  std::shared_ptr<client::PimoCoreService> service;
  std::unique_ptr<client::CoreAPIClient> client;
  ui::QtClock clock;
  std::unique_ptr<ui::MailboxModel> mailbox;
  std::unique_ptr<ui::UserDefaults> defaults;
  std::unique_ptr<ui::MailAttentionStore> attention;
  std::unique_ptr<ui::ThreadDetailView> pane;
  wire::MailAttachment attachment;
  // Position of the PDF in the thread's attachment list, passed to activateAttachment as the
  // card's number; -1 until prepare() finds it.
  int card = -1;
  QSize pageSize;  // the first page as the view drew it
  // Empty as long as all went well. Once it is set, the remaining steps are skipped, and main
  // prints it and returns 1.
  std::string failure;
  std::vector<double> ours, floor, peer;
};

Fixture g;

// Before the QApplication: the peers and the environment the core reads.
void startPeers() {
  // An exception here becomes g.failure instead of leaving main, so that stop() still runs and the
  // reason is printed.
  try {
    g.dir = fs::temp_directory_path() / ("pimo-attachment-preview-bench-" + std::to_string(::getpid()));
    fs::remove_all(g.dir);
    fs::create_directories(g.dir / "io.tesmor.pimo");
    fs::create_directories(g.dir / "runtime");
    // Set explicitly because create_directories leaves the mode to the umask; both folders end up
    // open to their owner alone.
    for (const auto& d : {g.dir / "io.tesmor.pimo", g.dir / "runtime"})
      fs::permissions(d, fs::perms::owner_all, fs::perm_options::replace);
    // Dovecot's own user reads the peers' user files below it.
    fs::permissions(g.dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    g.peers = std::make_unique<bench::Supervisor>(g.dir / "peers", "imap,smtp,keyring");
    std::ifstream in(g.peers->description());
    g.description = json::parse(in);
    // The account is added over TLS against the test peers, so their CA bundle has to be in the
    // environment before the core makes its first connection.
    const std::string ca = g.description["ca_bundle"];
    ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
    ::setenv("CURL_CA_BUNDLE", ca.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", g.description["keyring"]["dbus_address"].get<std::string>().c_str(), 1);
    ::setenv("PIMO_KEYCHAIN_NAMESPACE", ("bench.pimo.preview" + std::to_string(::getpid())).c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (g.dir / "runtime").c_str(), 1);
  } catch (const std::exception& e) {
    g.failure = std::string("the test peers did not start: ") + e.what();
    // Ends peers that started but whose description could not be read. prepare() returns early on
    // g.failure, so nothing uses the null pointer afterwards.
    g.peers.reset();
  }
}

// Turns an asynchronous task into a blocking call: the predicate is polled until the task has
// ended, and only then is its result taken.
template <class T>
T finished(ui::Task<T> task) {
  bench::runUntil([&] { return task.isFinished(); }, 1);
  return task.takeResult();
}

// Sends one request to the core and waits for the reply. A reply with "ok": false is returned like
// any other, so callers check it themselves; one that is not JSON throws.
json call(const std::string& method, const json& params) {
  return json::parse(finished(g.service->send(method, QByteArray::fromStdString(params.dump()))).toStdString());
}

// The message at Dovecot, the account synchronised, the pane on the thread.
void prepare() {
  // Keeps the first cause: without peers the steps below could only fail with a less useful
  // message.
  if (!g.failure.empty()) return;
  try {
    g.pdf = bench::scannedReportPDF(kPages);
    const json user = g.peers->command({{"cmd", "add_user"}, {"name", "ann"}});
    const std::string message =
        "From: Ada Lovelace <ada@pimo.test>\r\nTo: " + user["email"].get<std::string>() +
        "\r\nSubject: Annual report\r\nMessage-ID: <bench-report@pimo.test>\r\n"
        "Date: Mon, 28 Dec 2026 09:00:00 +0000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"mixed\"\r\n\r\n"
        "--mixed\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe report.\r\n"
        "--mixed\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
        "Content-Disposition: attachment; filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        base64Lines(g.pdf) + "--mixed--\r\n";
    // Dovecot may refuse the first logins while it starts.
    for (int attempt = 0;; ++attempt) {
      // Up to eleven attempts with a one-second pause between them. The exception of the eleventh
      // (attempt == 10) is passed on to the outer catch and becomes g.failure.
      try {
        g.peers->command({{"cmd", "imap_append"}, {"user", "ann"}, {"message", message}});
        break;
      } catch (const std::exception&) {
        if (attempt == 10) throw;
        QThread::sleep(1);
      }
    }
    g.service = client::PimoCoreService::create(QString::fromStdString((g.dir / "io.tesmor.pimo").string()));
    g.client = std::make_unique<client::CoreAPIClient>(g.service);
    const std::string host = g.description["host"];
    const json added = call("account.add", {{"provider", "custom"}, {"identity", user["email"]},
                                            {"password", user["password"]}, {"imapHost", host},
                                            {"imapPort", g.description["imap"]["tls_port"]}, {"imapSecurity", "SSL"},
                                            {"smtpHost", host}, {"smtpPort", g.description["smtp"]["tls_port"]},
                                            {"smtpSecurity", "ssl"}});
    if (added.value("ok", false) != true) throw std::runtime_error("account.add: " + added.dump());
    // Has to finish before the mailbox model loads, since the thread with the PDF reaches the
    // model through the core.
    const json refreshed =
        call("mail.refresh", {{"accountId", added["data"]["accountId"]}, {"bootstrap", true}, {"inboxOnly", false}});
    if (refreshed.value("ok", false) != true) throw std::runtime_error("mail.refresh: " + refreshed.dump());

    g.mailbox = std::make_unique<ui::MailboxModel>(ui::CoreMailRepository(*g.client), ui::CoreAccountRepository(*g.client),
                                                   std::make_shared<ui::CoreAttachmentExporter>(), g.clock);
    finished(g.mailbox->loadAccounts(false));
    // No thread is selected explicitly here; the detail arrives after loadAccounts. Both
    // conditions are needed because the next statement dereferences the detail and reads its
    // attachments.
    bench::runUntil([] { return g.mailbox->threadDetail() && !g.mailbox->isLoadingDetail(); }, 1);
    const auto attachments = g.mailbox->threadDetail()->attachments;
    for (std::size_t i = 0; i < attachments.size(); ++i)
      if (attachments[i].filename == "report.pdf") g.card = int(i), g.attachment = attachments[i];
    if (g.card < 0) throw std::runtime_error("the thread came without its PDF");

    g.defaults = std::make_unique<ui::UserDefaults>(QString::fromStdString((g.dir / "pimo.conf").string()));
    g.attention = std::make_unique<ui::MailAttentionStore>(*g.defaults);
    // The context carries plain pointers to objects owned by g, so those must outlive the pane.
    ui::ReadingPaneContext context;
    context.mailbox = g.mailbox.get();
    context.clock = &g.clock;
    context.defaults = g.defaults.get();
    context.attention = g.attention.get();
    g.pane = std::make_unique<ui::ThreadDetailView>(context);
    g.pane->resize(900, 900);
    g.pane->show();
    // oursOnce() uses the column and its strip without a null check, so both must exist before the
    // first run.
    bench::runUntil([] { return g.pane->column() && g.pane->column()->attachmentStrip(); }, 1);
    // Once through the core, so that every run below finds its caches warm.
    const QUrl copy = finished(g.mailbox->attachmentPreviewFile(g.attachment, *g.mailbox->selectedThreadAccountID()));
    // Compared byte for byte before anything is timed, so that ours and the floor are known to
    // work on the PDF that was sent.
    QFile file(copy.toLocalFile());
    if (!file.open(QIODevice::ReadOnly) || file.readAll().toStdString() != g.pdf)
      throw std::runtime_error("the preview copy differs from the attached PDF");
  } catch (const std::exception& e) {
    g.failure = e.what();
  }
}

// One choice of the PDF card to its first page painted; milliseconds.
double oursOnce() {
  // Started before the card is activated, so opening the sheet and asking the core for the file
  // both count.
  QElapsedTimer timer;
  timer.start();
  g.pane->column()->attachmentStrip()->activateAttachment(g.card);
  auto* sheet = g.pane->window()->findChild<ui::MailAttachmentPreviewView*>();
  if (!sheet) throw std::runtime_error("no preview sheet opened");
  auto* view = sheet->findChild<QPdfView*>();
  bench::FirstPagePainted watch;
  view->viewport()->installEventFilter(&watch);
  // The view's renderer may not exist yet, so each poll looks for it until the connection is made.
  // Testing the connection keeps the handler from being attached twice, and having watch as the
  // context object ends it with this function.
  QMetaObject::Connection rendered;
  bench::runUntil([&] {
    if (!rendered) {
      if (auto* renderer = view->findChild<QPdfPageRenderer*>())
        rendered = QObject::connect(renderer, &QPdfPageRenderer::pageRendered, &watch,
                                    [&watch](int page, QSize size, const QImage&, QPdfDocumentRenderOptions, quint64) {
                                      // Pages count from 0, and other pages may be rendered as
                                      // well; only the first one sets the flag and the size that
                                      // floorOnce() reuses.
                                      if (page == 0) watch.rendered = true, watch.size = size;
                                    });
    }
    // Throwing from the predicate leaves the wait at once and ends in BM_Preview's catch, so a
    // failed or stuck preview does not hang the run.
    if (sheet->shownContent() == "failed") throw std::runtime_error("the preview failed");
    if (timer.elapsed() > 60000) throw std::runtime_error("page one was never painted");
    return watch.painted;
  }, 1);
  // Read before the clean-up, so closing the sheet is not counted. Waiting for the preview to go
  // means the next run's findChild meets only its own sheet.
  const double ms = double(timer.nsecsElapsed()) / 1e6;
  g.pageSize = watch.size;
  view->viewport()->removeEventFilter(&watch);
  sheet->reject();
  bench::runUntil([] { return g.pane->attachmentPreview() == nullptr; }, 1);
  return ms;
}

// Does the same work in a straight line, without sheet or view. It renders at g.pageSize, so an
// oursOnce() must have completed before it.
double floorOnce() {
  QElapsedTimer timer;
  timer.start();
  const QUrl copy = finished(g.mailbox->attachmentPreviewFile(g.attachment, *g.mailbox->selectedThreadAccountID()));
  QPdfDocument document;
  if (document.load(copy.toLocalFile()) != QPdfDocument::Error::None) throw std::runtime_error("the floor's load failed");
  const QImage page = document.render(0, g.pageSize);
  if (page.isNull()) throw std::runtime_error("the floor's render failed");
  benchmark::DoNotOptimize(page.constBits());
  return double(timer.nsecsElapsed()) / 1e6;
}

// A negative result means no measurement; the caller drops it.
double peerOnce(const std::string& file) { return bench::pdftoppmFirstPage(file, (g.dir / "pdftoppm-page").string()); }

// Set-up happens here because the widgets need the QApplication that main creates first. The
// benchmark's own time covers all rounds together, so the figures to read are the medians in the
// counters.
void BM_Preview(benchmark::State& state) {
  prepare();
  if (!g.failure.empty()) {
    state.SkipWithError(g.failure.c_str());
    return;
  }
  try {
    // Both results are discarded. This run also sets g.pageSize, which floorOnce() needs.
    oursOnce();  // the view's first start (fonts, renderer threads)
    floorOnce();
    const std::string file = (g.dir / "report.pdf").string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // pdftoppm opens it.
    std::ofstream(file, std::ios::binary) << g.pdf;
    for (auto _ : state) {
      // Interleaved, so that the machine's load falls on all three alike.
      for (int i = 0; i < kRuns; ++i) {
        g.ours.push_back(oursOnce());
        g.floor.push_back(floorOnce());
        const double p = peerOnce(file);
        if (p >= 0) g.peer.push_back(p);
      }
    }
  } catch (const std::exception& e) {
    g.failure = e.what();
    state.SkipWithError(g.failure.c_str());
  }
  state.counters["ours_ms"] = median(g.ours);
  state.counters["floor_ms"] = median(g.floor);
}

// Goes from the users to what they use: pane, mailbox, client, then the core, which is told to
// terminate and release before its last pointer here is dropped. The peers outlast the core, and
// the folder goes last because both keep files in it. After a partial set-up the null members are
// simply passed over.
void stop() {
  g.pane.reset();
  g.mailbox.reset();
  g.client.reset();
  if (g.service) {
    finished(g.service->prepareForTermination());
    finished(g.service->releaseAfterTermination());
  }
  g.service.reset();
  g.peers.reset();
  if (!g.dir.empty()) fs::remove_all(g.dir);
}

}  // namespace

int main(int argc, char** argv) {
  // A platform chosen by the caller is kept; otherwise no display is needed.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  startPeers();
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("attachment_preview/choose_to_first_page", BM_Preview)
      ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::size_t bytes = g.pdf.size();
  const QSize size = g.pageSize;
  stop();
  // Checked after stop(), so a failed run also ends its peers and removes its folder.
  if (!g.failure.empty()) {
    std::printf("\nnot measured: %s\n", g.failure.c_str());
    return 1;
  }
  const double ours = median(g.ours), floor = median(g.floor), peer = median(g.peer);
  std::printf("\na %d-page PDF attachment of %zu bytes at Dovecot, page one drawn at %dx%d; medians of %d runs\n",
              kPages, bytes, size.width(), size.height(), kRuns);
  std::printf("  ours: card chosen to page one painted in the sheet    %8.1f ms\n", ours);
  std::printf("  floor: preview copy + QPdfDocument load + render      %8.1f ms\n", floor);
  // Medians of 130 ms and 100 ms print 1.30, just on target. Without floor samples the median is
  // 0, and the ratio prints as 0 instead of dividing by it.
  std::printf("  ratio ours / floor                                    %8.2f   (target <= 1.3)\n",
              floor > 0 ? ours / floor : 0);
  if (g.peer.empty())
    std::printf("  peer: pdftoppm -f 1 -l 1                              not measured (pdftoppm failed or missing)\n");
  else
    std::printf("  peer: pdftoppm -f 1 -l 1 (150 dpi, file on disk)       %8.1f ms\n", peer);
  return 0;
}

// The safe mail view on a large HTML mail with many inline pictures, beside
// a plain web view of the same document.
//
// A 1 MB HTML mail referring to 500 inline images ("cid:") of 2 to 8 KB
// each (PNG), answered from memory. Offscreen (QT_QPA_PLATFORM=offscreen
// unless set), without the GPU; the Chromium sandbox as the program
// decides (off for root).
//
//   Ours:    from handing the message to a MailHTMLBodyView (reused between
//            runs, as a message card is; every run's document and picture
//            addresses are its own, so nothing comes from the web engine's
//            memory cache) to `isContentReady` with all 500 images served by
//            its inline image handler, through the request interceptor,
//            the reference rewrite and every check. Beside it the GUI
//            thread's longest stall during the runs.
//   Floor b: the same document, its images already addressed to a plain
//            scheme handler answering from memory, in a plain
//            QWebEngineView of the same profile: no interceptor, rewrite or
//            checks; from setHtml to the page loaded with all 500 served.
//   Floor a: the core's replies and their decode: "mail.getThread" of the
//            message and its 500 "mail.getInlineImage", all sent at once as
//            the view's requests arrive, through one CoreAPIClient over a
//            real core on a temporary root. The core serves inline images
//            for Gmail accounts (from the message in its full format), so
//            the account is signed in against the Google fake of the test
//            peers (its refresh token in a keyring on a private D-Bus), and
//            the fake holds the message: the mail arrives by the account's
//            own synchronisation, its HTML and pictures from the fake's
//            full-format answer.
//   Fixed c: an empty mail in the same body view, to ready.
// Medians of 10 runs each. Ours is measured with the loader answering from
// memory, so its ratio to (b) alone is the view's own cost; beside it ours
// plus (a) over (a)+(b), the target's form with the core's share added to
// ours as if nothing overlapped. No Debian program renders this document
// through this view, so there is no peer figure.
#include <benchmark/benchmark.h>

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QThread>
#include <QtCore/QElapsedTimer>
#include <QtCore/QHash>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryFile>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineUrlRequestJob>
#include <QtWebEngineCore/QWebEngineUrlScheme>
#include <QtWebEngineCore/QWebEngineUrlSchemeHandler>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/wire/MailReadingCommands.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/MailHTMLBodyView.h"
#include "PimoMac/views/MailWebEngine.h"
#include "PimoMac/views/SafeMailHTMLView.h"
#include "bench_stats.h"
#include "gui_stall.h"
#include "peer_supervisor.h"

namespace fs = std::filesystem;
using namespace pimo;
using nlohmann::json;
using pimo::bench::median;

namespace {

constexpr int kImages = 500;
constexpr int kRuns = 10;
constexpr char kPlainScheme[] = "bench-image";

// Runs the event loop until `done` holds or 60 s pass; whether it held.
bool runUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

// 500 PNGs of noise, 2 to 8 KB each.
const QHash<QString, QByteArray>& images() {
  static const QHash<QString, QByteArray> made = [] {
    QHash<QString, QByteArray> out;
    QRandomGenerator random(7);
    for (int i = 0; i < kImages; ++i) {
      const int side = 24 + (i % 4) * 8;  // 24..48 px of noise: about 2..8 KB
      QImage image(side, side, QImage::Format_RGB32);
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) image.setPixel(x, y, random.generate());
      QByteArray bytes;
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      image.save(&buffer, "PNG");
      out.insert(QStringLiteral("img%1").arg(i), bytes);
    }
    return out;
  }();
  return made;
}

// The picture a reference names: "img7", or "r3-img7" (run 3's address of
// it: the web engine keeps what it loaded under an address in its memory
// cache, so every run names its pictures anew).
QByteArray imageFor(const QString& name) { return images().value(name.mid(name.indexOf(QLatin1String("img")))); }

// About 1 MB of newsletter text with the 500 pictures among it; `variant`
// makes the text and the pictures' addresses differ.
QString document(int variant, const QString& imagePrefix) {
  QString html = QStringLiteral("<html><body><!-- %1 -->").arg(variant);
  const QString paragraph = QStringLiteral("<p>This week's update, with the numbers of every team and the plans for the "
                                           "next quarter, written out at length for the record.</p>");
  for (int i = 0; i < kImages; ++i) {
    html += QStringLiteral("<div><img src=\"%1r%2-img%3\" width=32 height=32>").arg(imagePrefix).arg(variant).arg(i);
    while (html.size() < (i + 1) * 2000) html += paragraph;
    html += QStringLiteral("</div>");
  }
  return html + QStringLiteral("</body></html>");
}

ui::Task<ui::MailInlineImage> answer(QString cid) {
  co_return ui::MailInlineImage{imageFor(cid), QStringLiteral("image/png")};
}

// The floor's scheme: every request answered from memory, nothing checked.
class PlainImages final : public QWebEngineUrlSchemeHandler {
 public:
  int served = 0;
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QString cid = job->requestUrl().path().mid(1);
    auto* buffer = new QBuffer(job);
    buffer->setData(imageFor(cid));
    job->reply("image/png", buffer);
    ++served;
  }
};

using pimo::bench::StallWatch;

struct Figures {
  std::vector<double> ours, floor, core, empty;
  qint64 stall = 0;
};
Figures g_figures;

struct Views {
  QTemporaryFile file;
  std::unique_ptr<ui::UserDefaults> defaults;
  QScrollArea column;
  ui::MailHTMLBodyView* body = nullptr;
  int served = 0;
  // How often the view has turned ready; a run waits for the next time (the
  // previous document's readiness is cleared only after a queued step).
  int readyTimes = 0;
  Views() {
    (void)file.open();
    defaults = std::make_unique<ui::UserDefaults>(file.fileName() + ".conf");
    body = new ui::MailHTMLBodyView(*defaults);
    column.setWidget(body);
    column.setWidgetResizable(true);
    column.resize(760, 900);
    column.show();
    QObject::connect(body->htmlView(), &ui::SafeMailHTMLView::inlineRequestEnded, body,
                     [this](const QString&, const QString& outcome) {
                       if (outcome == QLatin1String("served")) ++served;
                     });
    QObject::connect(body->htmlView(), &ui::SafeMailHTMLView::isContentReadyChanged, body, [this] {
      if (body->htmlView()->isContentReady()) ++readyTimes;
    });
  }
  // Hands `html` to the body view and runs the loop until it is ready again
  // with `images` served; the milliseconds, or a negative value on a
  // timeout.
  double show(const QString& html, int images) {
    served = 0;
    const int before = readyTimes;
    QElapsedTimer timer;
    timer.start();
    body->setInputs(inputs(html));
    const bool done = runUntil([&] { return readyTimes > before && served >= images; });
    return done ? static_cast<double>(timer.nsecsElapsed()) / 1e6 : -1;
  }
  ui::MailHTMLBodyInputs inputs(const QString& html) const {
    ui::MailHTMLBodyInputs in;
    in.html = html;
    in.senderEmail = QStringLiteral("news@example.org");
    in.accountID = QStringLiteral("acct");
    in.messageID = QStringLiteral("m1");
    in.accessibilityBaseID = QStringLiteral("message.m1.htmlBody");
    in.inlineImageLoader = [](QString cid) { return answer(std::move(cid)); };
    return in;
  }
};

std::unique_ptr<Views> g_views;

Views& views() {
  if (!g_views) g_views = std::make_unique<Views>();
  return *g_views;
}

void BM_SafeMailView(benchmark::State& state) {
  Views& v = views();
  std::vector<QString> docs;
  for (int i = 0; i <= kRuns; ++i) docs.push_back(document(i + 1, QStringLiteral("cid:")));
  StallWatch stall;
  // The renderer's start and the first layout are not counted.
  if (v.show(docs[kRuns], kImages) < 0) state.SkipWithError("the view did not become ready with every image");
  int run = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i, ++run) {
      stall.start();
      const double ms = v.show(docs[run % kRuns], kImages);
      stall.stop();
      if (ms < 0) {
        state.SkipWithError("the view did not become ready with every image");
        break;
      }
      g_figures.ours.push_back(ms);
    }
  }
  g_figures.stall = stall.longest;
  state.counters["median_ms"] = median(g_figures.ours);
}

void BM_EmptyMail(benchmark::State& state) {
  Views& v = views();
  int run = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i, ++run) {
      const double ms = v.show(QStringLiteral("<p>%1</p>").arg(run), 0);
      if (ms < 0) {
        state.SkipWithError("the empty mail did not become ready");
        break;
      }
      g_figures.empty.push_back(ms);
    }
  }
  state.counters["median_ms"] = median(g_figures.empty);
}

void BM_FloorPlainView(benchmark::State& state) {
  auto* handler = new PlainImages();
  ui::mailWebEngineProfile().installUrlSchemeHandler(kPlainScheme, handler);
  QWebEngineView view;
  auto* page = new QWebEnginePage(&ui::mailWebEngineProfile(), &view);
  view.setPage(page);
  view.resize(760, 900);
  view.show();
  bool loaded = false;
  QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool) { loaded = true; });
  const QString prefix = QStringLiteral("%1://resource/").arg(QLatin1String(kPlainScheme));
  std::vector<QString> docs;
  for (int i = 0; i <= kRuns; ++i) docs.push_back(document(i + 1, prefix));
  // One page load, the same document each time under a new address; the
  // milliseconds, or a negative value on a timeout.
  int number = 0;
  auto show = [&](const QString& html) {
    handler->served = 0;
    loaded = false;
    QElapsedTimer timer;
    timer.start();
    page->setHtml(html, QUrl(prefix + QStringLiteral("doc%1").arg(++number)));
    const bool done = runUntil([&] { return loaded && handler->served >= kImages; });
    return done ? static_cast<double>(timer.nsecsElapsed()) / 1e6 : -1.0;
  };
  if (show(docs[kRuns]) < 0) state.SkipWithError("the plain view did not load every image");
  int run = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i, ++run) {
      const double ms = show(docs[run % kRuns]);
      if (ms < 0) {
        state.SkipWithError("the plain view did not load every image");
        break;
      }
      g_figures.floor.push_back(ms);
    }
  }
  state.counters["median_ms"] = median(g_figures.floor);
  ui::mailWebEngineProfile().removeUrlSchemeHandler(handler);
  delete handler;
}


// ---- floor (a): the core's replies ---------------------------------------

constexpr char kGmailMessage[] = "html000000";  // the fake's generated id

// The message as the Gmail API gives it in its full format: the HTML and
// the 500 pictures as parts with their content ids.
json fullMessage(const std::string& id) {
  auto encoded = [](const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding).toStdString();
  };
  json parts = json::array();
  parts.push_back({{"partId", "0"},
                   {"mimeType", "text/html"},
                   {"headers", {{{"name", "Content-Type"}, {"value", "text/html; charset=UTF-8"}}}},
                   {"body", {{"data", encoded(document(0, QStringLiteral("cid:")).toUtf8())}}}});
  for (int i = 0; i < kImages; ++i) {
    const QString cid = QStringLiteral("img%1").arg(i);
    const QByteArray& bytes = images().value(cid);
    parts.push_back({{"partId", std::to_string(i + 1)},
                     {"mimeType", "image/png"},
                     {"filename", ""},
                     {"headers", {{{"name", "Content-ID"}, {"value", "<" + cid.toStdString() + ">"}},
                                  {{"name", "Content-Disposition"}, {"value", "inline"}}}},
                     {"body", {{"size", bytes.size()}, {"data", encoded(bytes)}}}});
  }
  return {{"id", id},
          {"threadId", id},
          {"labelIds", {"INBOX"}},
          {"snippet", "This week's update"},
          {"historyId", "2"},
          {"internalDate", "1700000000000"},
          {"payload",
           {{"partId", ""},
            {"mimeType", "multipart/related"},
            {"headers",
             {{{"name", "From"}, {"value", "News <news@example.org>"}},
              {{"name", "To"}, {"value", "alice@gmail.test"}},
              {{"name", "Subject"}, {"value", "This week"}},
              {{"name", "Message-ID"}, {"value", "<html0@example.test>"}}}},
            {"parts", parts}}}};
}

// One command through the core's own entry; its reply text.
ui::Task<std::string> invokeCore(std::shared_ptr<client::PimoCoreService> service, std::string method,
                                 std::string params) {
  client::BridgeCall call = service->core().invoke(method, params);
  client::OwnedString reply = co_await call.wait();
  co_return reply.str();
}

struct CoreFloor {
  fs::path dir;
  std::unique_ptr<bench::Supervisor> peers;
  json description;
  std::shared_ptr<client::PimoCoreService> service;
  std::unique_ptr<client::CoreAPIClient> client;
  std::string accountID;
  std::string threadID = kGmailMessage;
  std::string messageID = kGmailMessage;
  // Why there is no floor (a), when there is none.
  std::string failure;

  json call(const std::string& method, const json& params) {
    auto task = invokeCore(service, method, params.dump());
    if (!runUntil([&] { return task.isFinished(); })) throw std::runtime_error(method + ": no reply");
    return json::parse(task.takeResult());
  }
};

CoreFloor g_core;

// Before the QApplication: the peers, and the environment the core reads
// (the Google fake's origin and client id, its CA, the keyring's bus).
void startPeers() {
  CoreFloor& f = g_core;
  try {
    f.dir = fs::temp_directory_path() / ("pimo-mail-html-bench-" + std::to_string(::getpid()));
    fs::remove_all(f.dir);
    fs::create_directories(f.dir / "io.tesmor.pimo");
    fs::permissions(f.dir, fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(f.dir / "io.tesmor.pimo", fs::perms::owner_all, fs::perm_options::replace);
    f.peers = std::make_unique<bench::Supervisor>(f.dir / "peers", "google,keyring");
    std::ifstream in(f.peers->description());
    f.description = json::parse(in);
    const std::string ca = f.description["ca_bundle"];
    ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
    ::setenv("CURL_CA_BUNDLE", ca.c_str(), 1);
    ::setenv("PIMO_TEST_GOOGLE_ORIGIN", f.description["google"]["origin"].get<std::string>().c_str(), 1);
    ::setenv("PIMO_GMAIL_CLIENT_ID", f.description["google"]["client_id"].get<std::string>().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", f.description["keyring"]["dbus_address"].get<std::string>().c_str(), 1);
    ::setenv("PIMO_KEYCHAIN_NAMESPACE", ("bench.pimo.mailhtml" + std::to_string(::getpid())).c_str(), 1);
  } catch (const std::exception& e) {
    f.failure = std::string("the test peers did not start: ") + e.what();
    f.peers.reset();
  }
}

// The message in the fake, the core, the account signed in, and the mail
// synchronised with its body; leaves `failure` set when a step fails.
void prepareCore() {
  CoreFloor& f = g_core;
  if (!f.failure.empty()) return;
  try {
    f.peers->command({{"cmd", "gmail_generate"}, {"count", 1}, {"prefix", "html"}});
    f.peers->command({{"cmd", "google_rule"},
                      {"method", "GET"},
                      {"path", std::string("/gmail/v1/users/me/messages/") + kGmailMessage},
                      {"query", "format=full"},
                      {"status", 200},
                      {"times", -1},
                      {"body", fullMessage(kGmailMessage)}});
    f.service = client::PimoCoreService::create(QString::fromStdString((f.dir / "io.tesmor.pimo").string()));
    f.client = std::make_unique<client::CoreAPIClient>(f.service);
    const json started = f.call("account.oauthStart", {{"identity", f.description["google"]["email"]},
                                                       {"redirectUri", "http://127.0.0.1:1/cb"}});
    if (started.value("ok", false) != true) throw std::runtime_error("account.oauthStart: " + started.dump());
    const json added = f.call("account.add", {{"provider", "gmail"},
                                              {"authCode", f.description["google"]["auth_code"]},
                                              {"oauthState", started["data"]["state"]}});
    if (added.value("ok", false) != true) throw std::runtime_error("account.add: " + added.dump());
    f.accountID = added["data"]["accountId"];
    // The account's own synchronisation brings the message into the store.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
      const json page = f.call("mail.listThreads", {{"accountId", f.accountID}, {"folder", "inbox"}, {"limit", 20}});
      if (page.dump().find(kGmailMessage) != std::string::npos) break;
      if (waited.elapsed() > 60000) throw std::runtime_error("the message was not synchronised: " + page.dump(-1).substr(0, 400));
      QThread::msleep(200);
    }
    const json thread = f.call("mail.getThread", {{"accountId", f.accountID}, {"threadId", f.threadID},
                                                      {"messageId", f.messageID}});
    if (thread.dump().find("img499") == std::string::npos)
      throw std::runtime_error("the thread came without its HTML: " + thread.dump().substr(0, 400));
    const json image = f.call("mail.getInlineImage", {{"accountId", f.accountID}, {"messageId", f.messageID},
                                                      {"cid", "img0"}});
    if (image.value("ok", false) != true) throw std::runtime_error("mail.getInlineImage: " + image.dump());
  } catch (const std::exception& e) {
    f.failure = e.what();
  }
}

// The thread and the 500 images, all requested at once; the milliseconds,
// or a negative value on a failure.
double coreReplies(CoreFloor& f) {
  QElapsedTimer timer;
  timer.start();
  auto thread = f.client->request<wire::GetThreadResponse>("mail.getThread",
                                                           wire::GetThreadRequest{f.accountID, f.threadID, f.messageID, {}});
  if (!runUntil([&] { return thread.isFinished(); })) return -1;
  const wire::GetThreadResponse detail = thread.takeResult();
  benchmark::DoNotOptimize(detail.thread.messages.size());
  std::vector<ui::Task<wire::MailGetInlineImageResponse>> replies;
  replies.reserve(kImages);
  for (int i = 0; i < kImages; ++i) {
    replies.push_back(f.client->request<wire::MailGetInlineImageResponse>(
        "mail.getInlineImage", wire::MailGetInlineImageRequest{f.accountID, f.messageID, "img" + std::to_string(i)}));
  }
  const bool done = runUntil([&] {
    return std::all_of(replies.begin(), replies.end(), [](const auto& task) { return task.isFinished(); });
  });
  if (!done) return -1;
  const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  for (auto& reply : replies) benchmark::DoNotOptimize(reply.takeResult().sizeBytes);
  return ms;
}

void BM_FloorCoreReplies(benchmark::State& state) {
  CoreFloor& f = g_core;
  prepareCore();
  if (!f.failure.empty()) {
    state.SkipWithError(f.failure.c_str());
    return;
  }
  try {
    if (coreReplies(f) < 0) state.SkipWithError("the core did not answer");  // the first fills its caches
    for (auto _ : state) {
      for (int i = 0; i < kRuns; ++i) {
        const double ms = coreReplies(f);
        if (ms < 0) {
          state.SkipWithError("the core did not answer");
          break;
        }
        g_figures.core.push_back(ms);
      }
    }
  } catch (const std::exception& e) {
    f.failure = std::string("a reply failed: ") + e.what();
    state.SkipWithError(f.failure.c_str());
    g_figures.core.clear();
  }
  state.counters["median_ms"] = median(g_figures.core);
}

// The core first, then the peers; the folder goes.
void stopCore() {
  CoreFloor& f = g_core;
  f.client.reset();
  f.service.reset();
  f.peers.reset();
  if (!f.dir.empty()) fs::remove_all(f.dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS")) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
  ui::registerMailURLSchemes();
  QWebEngineUrlScheme plain(kPlainScheme);
  plain.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  plain.setFlags(QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(plain);
  startPeers();
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("mail_html/ours_body_view_500_images", BM_SafeMailView)
      ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("mail_html/floor_b_plain_view_500_images", BM_FloorPlainView)
      ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("mail_html/fixed_c_empty_mail", BM_EmptyMail)
      ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("mail_html/floor_a_core_replies", BM_FloorCoreReplies)
      ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_views.reset();  // its page goes before the profile
  stopCore();
  const double ours = median(g_figures.ours), floorB = median(g_figures.floor), empty = median(g_figures.empty);
  const double floorA = median(g_figures.core);
  const int bytes = static_cast<int>(document(0, QStringLiteral("cid:")).toUtf8().size());
  qint64 imageBytes = 0;
  for (const QByteArray& image : images()) imageBytes += image.size();
  std::printf("\na %d-byte HTML mail with %d inline images (%lld bytes), medians of %d runs\n", bytes, kImages,
              static_cast<long long>(imageBytes), kRuns);
  std::printf("  ours: body view to ready, every image served   %8.1f ms\n", ours);
  std::printf("  floor (b): plain view, same profile            %8.1f ms\n", floorB);
  if (g_figures.core.empty()) {
    std::printf("  floor (a): the core's replies                  not measured: %s\n", g_core.failure.c_str());
  } else {
    std::printf("  floor (a): the core's replies, decoded         %8.1f ms\n", floorA);
  }
  std::printf("  fixed (c): an empty mail in the same view      %8.1f ms\n", empty);
  std::printf("  ratio ours / (b)                               %8.2f   (the view's own cost)\n",
              floorB > 0 ? ours / floorB : 0);
  if (!g_figures.core.empty())
    std::printf("  ratio (ours + (a)) / ((a) + (b))               %8.2f   (target <= 1.3)\n",
                (ours + floorA) / (floorA + floorB));
  std::printf("  GUI thread's longest stall during ours         %8lld ms\n", static_cast<long long>(g_figures.stall));
  std::printf("  peer: none (no Debian program renders this document through this view)\n");
  return 0;
}

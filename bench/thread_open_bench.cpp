// Opening a conversation in the reading pane, over a real core on a
// temporary storage root: 20-message threads whose bodies are stored, one
// set with 8 KB plain-text bodies, one with 60 KB HTML bodies. Offscreen
// (QT_QPA_PLATFORM=offscreen unless set), without the GPU.
//
//   Ours:   one ThreadDetailView, built once and reused across threads as in
//           the window, over a MailboxModel on the core; from selectThread
//           to the newest message's body painted: for plain text the first
//           paint of its label ("message.<id>.plainBody"), for HTML its body
//           view's `isContentReady`. Ten threads of each kind, each opened
//           once (an eleventh of each opened first, untimed, starts the
//           renderer and fills the caches).
//   Floor:  the same commands the model sent for that thread (noted on its
//           transport: "mail.getThread", and a body request when it sent
//           one), one after another through the same client, decoded; then
//           for plain text a bare QLabel (reused, word-wrapped, plain text)
//           given the same text, to its first paint, in the same viewport
//           as ours (a window of the pane's size, the label as wide as the
//           pane's body; the label alone at 720 px is printed beside it);
//           for HTML the document
//           the body view loaded, loaded into a plain QWebEngineView of the
//           same profile (reused), to loadFinished. The floor runs after
//           ours on threads the core has just read. Beside it an empty
//           page's load in that plain view.
// Medians of the ten threads. Printed: ours, the floor, the ratio (target
// at most 1.3), the GUI thread's longest stall while ours ran, and this
// process's resident memory after the ten plain and after all twenty
// (the web engine's renderer processes are not counted). No Debian program
// reads this core's store, so there is no peer figure.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QFont>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/mail/MessageCard.h"
#include "PimoMac/mail/MessageContent.h"
#include "PimoMac/mail/ThreadConversationColumn.h"
#include "PimoMac/mail/ThreadDetailView.h"
#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/MailHTMLBodyView.h"
#include "PimoMac/views/MailWebEngine.h"
#include "PimoMac/views/SafeMailHTMLView.h"
#include "PimoMac/wire/MailReadingCommands.h"
#include "app_core_root.h"
#include "mail_thread_corpus.h"
#include "reading_pane_rig.h"
#include "bench_stats.h"
#include "event_trace.h"
#include "gui_stall.h"

namespace fs = std::filesystem;
using namespace pimo;
using pimo::bench::median;

namespace {

using namespace pimo::bench::reading_corpus;

// The core's transport, every command it is sent noted. The client starts
// the transport's task from its pool: the command is noted there and the
// core's own task is handed back, so a command goes to the core's thread as
// it does in the window. (A coroutine here would be a task of the
// application object, and every command would wait for a turn of the GUI
// thread before it reached the core.)
class NotingTransport : public client::CoreTransport {
 public:
  explicit NotingTransport(std::shared_ptr<client::CoreTransport> inner) : inner_(std::move(inner)) {}
  ui::Task<QByteArray> send(std::string method, QByteArray params) override {
    {
      std::lock_guard lock(mutex_);
      sent_.emplace_back(method, params);
    }
    return inner_->send(std::move(method), std::move(params));
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return sent_.size();
  }
  // The commands noted from the `from`th on.
  std::vector<std::pair<std::string, QByteArray>> since(std::size_t from) const {
    std::lock_guard lock(mutex_);
    return {sent_.begin() + static_cast<std::ptrdiff_t>(std::min(from, sent_.size())), sent_.end()};
  }

 private:
  std::shared_ptr<client::CoreTransport> inner_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, QByteArray>> sent_;
};

// This process's resident memory, in MB.
double residentMB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// What one open left for the floor: the commands the model sent and what
// the newest body showed.
struct Opened {
  std::vector<std::pair<std::string, QByteArray>> commands;
  QString plainText;
  int plainWidth = 0;  // the newest body's label, as it was painted
  QString document;
  double detailMs = 0, cardMs = 0;  // from selectThread
};

struct Figures {
  std::vector<double> ours[2], floor[2], floorCore[2], floorPaint[2], empty;
  std::vector<double> bareLabelPaint;  // the plain floor's label alone, 720 wide, in a window of its own
  qint64 stall = 0;
  double residentAfterPlain = 0, residentAfterAll = 0;
  int paneHeight[2] = {0, 0};  // after fitting each kind's conversation
  std::vector<Opened> opened[2];
  std::string trace[2];  // PIMO_BENCH_TRACE: the GUI thread's events of the last timed open of each kind
  std::string failure;
};
Figures g_figures;

struct Rig : ReadingPaneRig {
  Rig()
      : ReadingPaneRig("pimo-thread-open-bench-", "bench.pimo.threadopen",
                       [](std::shared_ptr<client::PimoCoreService> core) -> std::shared_ptr<client::CoreTransport> {
                         return std::make_shared<NotingTransport>(std::move(core));
                       }) {}

  // The client's transport, every command noted.
  NotingTransport& notingTransport() const { return static_cast<NotingTransport&>(*transport); }

  // Opens thread t and runs the loop until its newest body is painted; the
  // milliseconds, or a negative value on a timeout. Untimed (no `noted`), a
  // plain body's label is enough: it may be off screen before the pane fits
  // the conversation.
  double open(Kind kind, int t, Opened* noted) {
    wire::MailThreadSummary summary;
    summary.accountId = kAccount;
    summary.threadId = threadID(kind, t);
    summary.subject = "Thread " + summary.threadId;
    summary.sender = "Sender";
    summary.senderEmail = "news@example.org";
    summary.timeLabel = "Mon";
    const QString label =
        QStringLiteral("message.") + QString::fromStdString(messageID(kind, t, kMessages - 1)) + QStringLiteral(".plainBody");
    const std::size_t before = notingTransport().count();
    const std::optional<QString> selected = QString::fromStdString(summary.threadId);
    paints.paintedAt.reset();
    paints.target = kind == Kind::plain ? label : QString();
    std::optional<qint64> readyAt, detailAt, cardAt;
    auto* tracer = static_cast<bench::TracingApplication*>(QCoreApplication::instance());
    const bool tracing = noted && qEnvironmentVariableIsSet("PIMO_BENCH_TRACE");
    if (tracing) tracer->startTrace();
    // Where the time goes: the model holding the detail (noted as the model
    // says so, before the pane follows in a later turn), the newest card
    // built. (Not read through threadDetail(), which copies the whole thread.)
    QMetaObject::Connection loaded =
        QObject::connect(mailbox.get(), &ui::MailboxModel::isLoadingDetailChanged, [&] {
          if (!detailAt && !mailbox->isLoadingDetail() && mailbox->selectedThreadID() == selected)
            detailAt = elapsed.nsecsElapsed();
        });
    const qint64 start = elapsed.nsecsElapsed();
    auto task = mailbox->selectThread(summary);
    const bool done = runUntil([&] {
      if (!cardAt && newestContent(kind, t)) cardAt = elapsed.nsecsElapsed();
      if (kind == Kind::plain)
        return paints.paintedAt.has_value() || (!noted && pane->findChild<QLabel*>(label) != nullptr);
      ui::MessageContent* content = newestContent(kind, t);
      if (!readyAt && htmlViewOf(content) && htmlViewOf(content)->isContentReady())
        readyAt = elapsed.nsecsElapsed();
      return readyAt.has_value();
    });
    if (tracing) {
      tracer->stopTrace();
      std::string& kept = g_figures.trace[static_cast<int>(kind)];
      kept.clear();
      for (const auto& e : tracer->trace()) {
        if (e.ms < 0.05) continue;
        char line[64];
        std::snprintf(line, sizeof line, "    at %7.3f ms  %6.3f ms  event %4d  ", e.startMs, e.ms, e.type);
        kept += line + e.receiver + "\n";
      }
    }
    QObject::disconnect(loaded);
    if (!done) return -1;
    const qint64 end = kind == Kind::plain ? paints.paintedAt.value_or(start) : *readyAt;
    paints.target.clear();
    // The rest of the open (the reading session, late layout) ends untimed.
    runUntil([&] { return task.isFinished() && mailbox->loadingMessageBodyIDs().isEmpty(); });
    settle(150);
    if (noted) {
      noted->detailMs = static_cast<double>(detailAt.value_or(end) - start) / 1e6;
      noted->cardMs = static_cast<double>(cardAt.value_or(end) - start) / 1e6;
      noted->commands = notingTransport().since(before);
      if (kind == Kind::plain) {
        if (auto* shown = pane->findChild<QLabel*>(label)) {
          noted->plainText = shown->text();
          noted->plainWidth = shown->width();
        }
      } else if (ui::MessageContent* content = newestContent(kind, t)) {
        noted->document = htmlViewOf(content)->loadedDocument();
      }
    }
    return static_cast<double>(end - start) / 1e6;
  }

  // The floor's core share: the noted thread commands, one after another,
  // decoded; the milliseconds, or a negative value on a failure.
  double replay(const Opened& opened) {
    QElapsedTimer timer;
    timer.start();
    for (const auto& [method, params] : opened.commands) {
      if (method != "mail.getThread") continue;
      const auto json = nlohmann::json::parse(params.toStdString());
      wire::GetThreadRequest request;
      request.accountId = json.value("accountId", std::string());
      request.threadId = json.value("threadId", std::string());
      if (json.contains("messageId") && json["messageId"].is_string()) request.messageId = json["messageId"];
      if (json.contains("messageOffset") && json["messageOffset"].is_number())
        request.messageOffset = json["messageOffset"].get<std::int64_t>();
      auto reply = client->request<wire::GetThreadResponse>("mail.getThread", request);
      if (!runUntil([&] { return reply.isFinished(); })) return -1;
      benchmark::DoNotOptimize(reply.takeResult().thread.messages.size());
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
  }
};

std::unique_ptr<Rig> g_rig;

Rig* rig() {
  if (!g_rig && g_figures.failure.empty()) {
    try {
      g_rig = std::make_unique<Rig>();
    } catch (const std::exception& e) {
      g_figures.failure = e.what();
    }
  }
  return g_rig.get();
}

void BM_Ours(benchmark::State& state, Kind kind) {
  Rig* r = rig();
  if (!r) {
    state.SkipWithError(g_figures.failure.c_str());
    return;
  }
  const int k = static_cast<int>(kind);
  bench::StallWatch stall;
  if (r->open(kind, kTimed, nullptr) < 0) {
    state.SkipWithError("the untimed thread did not open");
    return;
  }
  r->fitConversation();
  g_figures.paneHeight[static_cast<int>(kind)] = r->pane->height();
  for (auto _ : state) {
    for (int t = 0; t < kTimed; ++t) {
      Opened noted;
      stall.start();
      const double ms = r->open(kind, t, &noted);
      stall.stop();
      if (ms < 0) {
        state.SkipWithError("the newest body was not painted");
        break;
      }
      g_figures.ours[k].push_back(ms);
      g_figures.opened[k].push_back(std::move(noted));
    }
  }
  g_figures.stall = std::max(g_figures.stall, stall.longest);
  if (kind == Kind::plain) g_figures.residentAfterPlain = residentMB();
  else g_figures.residentAfterAll = residentMB();
  state.counters["median_ms"] = median(g_figures.ours[k]);
}

// A bare word-wrapped plain-text label of the body's font, to its first
// paint after each text is set.
struct FloorLabel {
  QLabel label;
  FloorLabel(QWidget* parent, const QString& name) : label(parent) {
    label.setObjectName(name);
    label.setTextFormat(Qt::PlainText);
    label.setWordWrap(true);
    label.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont font = label.font();
    font.setPixelSize(15);  // the body's size in the pane
    label.setFont(font);
  }
  // The milliseconds from setText to the label's first paint, or a negative value.
  double paint(Rig& r, const QString& text) {
    r.paints.paintedAt.reset();
    r.paints.target = label.objectName();
    const qint64 start = r.elapsed.nsecsElapsed();
    label.setText(text);
    const bool painted = runUntil([&] { return r.paints.paintedAt.has_value(); });
    r.paints.target.clear();
    return painted ? static_cast<double>(*r.paints.paintedAt - start) / 1e6 : -1.0;
  }
};

void BM_FloorPlain(benchmark::State& state) {
  Rig* r = rig();
  if (!r || g_figures.opened[0].empty()) {
    state.SkipWithError("ours did not run");
    return;
  }
  const Opened& first = g_figures.opened[0].front();
  const QString warm = first.plainText + QStringLiteral(" ");  // not the first timed text
  // The floor's label in a window of the pane's size, as wide as the pane
  // gave the body: the same viewport painted, the same lines.
  QWidget window;
  window.resize(720, g_figures.paneHeight[0]);
  FloorLabel floor(&window, QStringLiteral("floor.plainBody"));
  const int width = first.plainWidth > 0 ? first.plainWidth : 720;
  floor.label.setText(warm);
  floor.label.setGeometry(0, 0, width, std::min(floor.label.heightForWidth(width) + 40, window.height()));
  window.show();
  // Beside it, as this benchmark measured before: the label alone, 720 wide.
  FloorLabel bare(nullptr, QStringLiteral("floor.bareLabel"));
  bare.label.setText(warm);
  bare.label.resize(720, bare.label.heightForWidth(720) + 40);
  bare.label.show();
  settle(100);
  for (auto _ : state) {
    for (const Opened& opened : g_figures.opened[0]) {
      const double core = r->replay(opened);
      const double paint = floor.paint(*r, opened.plainText);
      settle(50);
      const double barePaint = bare.paint(*r, opened.plainText);
      if (core < 0 || paint < 0 || barePaint < 0) {
        state.SkipWithError("the floor did not finish");
        break;
      }
      g_figures.floorCore[0].push_back(core);
      g_figures.floorPaint[0].push_back(paint);
      g_figures.floor[0].push_back(core + paint);
      g_figures.bareLabelPaint.push_back(barePaint);
      settle(50);
    }
  }
  state.counters["median_ms"] = median(g_figures.floor[0]);
}

void BM_FloorHtml(benchmark::State& state) {
  Rig* r = rig();
  if (!r || g_figures.opened[1].empty()) {
    state.SkipWithError("ours did not run");
    return;
  }
  QWebEngineView view;
  auto* page = new QWebEnginePage(&ui::mailWebEngineProfile(), &view);
  view.setPage(page);
  view.resize(720, 900);
  view.show();
  bool loaded = false;
  QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool) { loaded = true; });
  int number = 0;
  auto load = [&](const QString& html) {
    loaded = false;
    QElapsedTimer timer;
    timer.start();
    page->setHtml(html, QUrl(QStringLiteral("about:blank#doc%1").arg(++number)));
    return runUntil([&] { return loaded; }) ? static_cast<double>(timer.nsecsElapsed()) / 1e6 : -1.0;
  };
  // The renderer's start is not counted.
  load(QStringLiteral("<html><body></body></html>"));
  for (auto _ : state) {
    for (const Opened& opened : g_figures.opened[1]) {
      const double core = r->replay(opened);
      const double paint = load(opened.document);
      if (core < 0 || paint < 0 || opened.document.isEmpty()) {
        state.SkipWithError("the floor did not finish");
        break;
      }
      g_figures.floorCore[1].push_back(core);
      g_figures.floorPaint[1].push_back(paint);
      g_figures.floor[1].push_back(core + paint);
      settle(50);
    }
    for (int i = 0; i < kTimed; ++i) {
      const double ms = load(QStringLiteral("<html><body><!-- %1 --></body></html>").arg(i));
      if (ms >= 0) g_figures.empty.push_back(ms);
    }
  }
  state.counters["median_ms"] = median(g_figures.floor[1]);
}

void print(const char* kind, int k) {
  const double ours = median(g_figures.ours[k]), floor = median(g_figures.floor[k]);
  std::printf("  %-5s ours: selectThread to the newest body painted   %8.2f ms\n", kind, ours);
  std::printf("  %-5s floor: the same commands, decoded, + the paint  %8.2f ms   (%.2f + %.2f)\n", kind, floor,
              median(g_figures.floorCore[k]), median(g_figures.floorPaint[k]));
  std::vector<double> detail, card;
  for (const Opened& opened : g_figures.opened[k]) {
    detail.push_back(opened.detailMs);
    card.push_back(opened.cardMs);
  }
  // The pane builds the conversation in the turn after the detail came.
  std::printf("  %-5s   of ours: the detail in the model %.2f ms, the newest card built %.2f ms\n", kind,
              median(detail), median(card));
  std::printf("  %-5s ratio ours / floor                              %8.2f   (target <= 1.3)\n", kind,
              floor > 0 ? ours / floor : 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS")) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
  ui::registerMailURLSchemes();
  bench::TracingApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  auto add = [](const char* name, auto fn) {
    benchmark::RegisterBenchmark(name, fn)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  add("thread_open/ours_plain_8k", [](benchmark::State& s) { BM_Ours(s, Kind::plain); });
  add("thread_open/ours_html_60k", [](benchmark::State& s) { BM_Ours(s, Kind::html); });
  add("thread_open/floor_plain_8k", BM_FloorPlain);
  add("thread_open/floor_html_60k", BM_FloorHtml);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::size_t commands = 0;
  std::set<std::string> methods;
  for (const auto& kind : g_figures.opened)
    for (const Opened& opened : kind)
      for (const auto& command : opened.commands) methods.insert(command.first);
  for (const Opened& opened : g_figures.opened[0])
    for (const auto& command : opened.commands) commands += command.first == "mail.getThread" ? 1 : 0;
  std::string sent;
  for (const std::string& method : methods) sent += (sent.empty() ? "" : ", ") + method;
  g_rig.reset();
  if (!g_figures.failure.empty()) std::printf("\nnot measured: %s\n", g_figures.failure.c_str());
  std::printf("\nopening %d-message threads with stored bodies, medians of %d threads of each kind\n", kMessages,
              kTimed);
  print("plain", 0);
  print("html", 1);
  std::printf("  pane 720 px wide, %d px (plain) and %d px (html) tall: the whole conversation on screen\n",
              g_figures.paneHeight[0], g_figures.paneHeight[1]);
  std::printf("  plain floor's paint: its label %d px wide in a window of the pane's size; the label alone,\n"
              "  720 wide in a window of its own (as measured before), paints in %.2f ms\n",
              g_figures.opened[0].empty() ? 0 : g_figures.opened[0].front().plainWidth,
              median(g_figures.bareLabelPaint));
  std::printf("  an empty page's load in the plain view              %8.2f ms\n", median(g_figures.empty));
  std::printf("  \"mail.getThread\" the model sent per plain thread   %8.1f\n",
              g_figures.opened[0].empty() ? 0.0 : static_cast<double>(commands) / g_figures.opened[0].size());
  std::printf("  commands the model sent while opening: %s\n", sent.c_str());
  std::printf("  GUI thread's longest stall while ours ran           %8lld ms\n",
              static_cast<long long>(g_figures.stall));
  std::printf("  resident memory after 10 threads (plain)            %8.1f MB\n", g_figures.residentAfterPlain);
  std::printf("  resident memory after 20 threads (plain + html)     %8.1f MB\n", g_figures.residentAfterAll);
  std::printf("  peer: none (no Debian program reads this core's store)\n");
  for (int k = 0; k < 2; ++k)
    if (!g_figures.trace[k].empty())
      std::printf("\nThe GUI thread's events of the last %s open, of at least 0.05 ms (PIMO_BENCH_TRACE):\n%s",
                  k == 0 ? "plain" : "html", g_figures.trace[k].c_str());
  return 0;
}

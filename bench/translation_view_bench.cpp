// Opening a conversation in the reading pane with every loaded body under
// its translation bar, over a real core on a temporary storage root:
// 20-message threads whose bodies are stored, one set with 8 KB plain-text
// bodies, one with 60 KB HTML bodies. Offscreen (QT_QPA_PLATFORM=offscreen
// unless set), without the GPU.
//
//   Ours:   one ThreadDetailView with this computer's translator (apertium),
//           built once and reused across threads as in the window, over a
//           MailboxModel on the core; from selectThread to the newest
//           message's body painted: for plain text the first paint of its
//           label ("message.<id>.plainBody"), for HTML its body view's
//           `isContentReady`. Every body of the thread sits in an
//           InlineMailTranslationBody (checked on the newest). Ten threads
//           of each kind, each opened once (an eleventh of each opened
//           first, untimed, starts the renderer and fills the caches).
//   Floor:  the same pane, told to leave bodies bare, opening the same
//           thread the same way right after ours (each open preceded by a
//           thread of the other kind, so the conversation is built anew),
//           plus one `supportedLanguages()` of a fresh apertium backend
//           (what the pane reads once for its bars).
// Medians of the ten threads. Printed: ours, the floor, the ratio (target
// at most 1.3), and the language list's read alone.
//
// Then "Translate" pressed on a 10-piece English mail under its bar
// (eng-spa): to the first progress line painted and to the translation
// painted, beside translateInSegments alone on the same text over a fresh
// session of the pair (to its first progress call and to the text).
// Medians of five runs, each with a fresh view, backend and session.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PimoMac/intelligence/ApertiumTranslationBackend.h"
#include "PimoMac/intelligence/MailTranslationModel.h"
#include "PimoMac/intelligence/MailTranslationRunner.h"
#include "PimoMac/intelligence/MailTranslationView.h"
#include "PimoMac/intelligence/TranslationBackend.h"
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
#include "app_core_root.h"
#include "mail_thread_corpus.h"
#include "reading_pane_rig.h"
#include "bench_stats.h"
#include "event_trace.h"

namespace fs = std::filesystem;
using namespace pimo;
using pimo::bench::median;

namespace {

using namespace pimo::bench::reading_corpus;
constexpr int kTranslateRuns = 5;

struct Figures {
  std::vector<double> ours[2], floor[2], floorOpen[2], languages;
  int paneHeight[2] = {0, 0};  // after fitting each kind's conversation
  std::vector<double> progress, translated, runnerProgress, runnerTranslated;
  qsizetype pieces = 0;
  std::string failure;
};
Figures g_figures;

struct Rig : ReadingPaneRig {
  Rig() : ReadingPaneRig("pimo-translation-view-bench-", "bench.pimo.translationview") {}

  // Opens thread t and runs the loop until its newest body is painted; the
  // milliseconds, or a negative value on a timeout. `wrapped` is set to
  // whether the newest body sat under a translation bar. Untimed, a plain
  // body's label is enough: it may be off screen before the pane fits the
  // conversation.
  double open(Kind kind, int t, bool timed, bool* wrapped) {
    wire::MailThreadSummary summary;
    summary.accountId = kAccount;
    summary.threadId = threadID(kind, t);
    summary.subject = "Thread " + summary.threadId;
    summary.sender = "Sender";
    summary.senderEmail = "news@example.org";
    summary.timeLabel = "Mon";
    const QString label =
        QStringLiteral("message.") + QString::fromStdString(messageID(kind, t, kMessages - 1)) + QStringLiteral(".plainBody");
    paints.paintedAt.reset();
    paints.target = kind == Kind::plain ? label : QString();
    std::optional<qint64> readyAt;
    const qint64 start = elapsed.nsecsElapsed();
    auto task = mailbox->selectThread(summary);
    const bool done = runUntil([&] {
      if (kind == Kind::plain)
        return paints.paintedAt.has_value() || (!timed && pane->findChild<QLabel*>(label) != nullptr);
      ui::MessageContent* content = newestContent(kind, t);
      if (!readyAt && htmlViewOf(content) && htmlViewOf(content)->isContentReady())
        readyAt = elapsed.nsecsElapsed();
      return readyAt.has_value();
    });
    if (!done) return -1;
    const qint64 end = kind == Kind::plain ? paints.paintedAt.value_or(start) : *readyAt;
    paints.target.clear();
    if (wrapped) {
      ui::MessageContent* content = newestContent(kind, t);
      *wrapped = content && content->translationBody() != nullptr;
    }
    // The rest of the open (the reading session, late layout) ends untimed.
    runUntil([&] { return task.isFinished() && mailbox->loadingMessageBodyIDs().isEmpty(); });
    settle(150);
    return static_cast<double>(end - start) / 1e6;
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

// One read of the language list of a fresh apertium backend: the
// milliseconds, or a negative value.
double readLanguages(Rig& r) {
  ui::ApertiumTranslationBackend backend(r.clock);
  QElapsedTimer timer;
  timer.start();
  auto task = backend.supportedLanguages();
  if (!runUntil([&] { return task.isFinished(); })) return -1;
  benchmark::DoNotOptimize(task.takeResult().size());
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Opens a thread of another kind first, so the next open builds its
// conversation anew with the pane's setting.
bool reopenAs(Rig& r, Kind kind, bool wrapping) {
  r.pane->setWrapsBodiesForTranslation(wrapping);
  return r.open(kind == Kind::plain ? Kind::html : Kind::plain, kTimed, false, nullptr) >= 0;
}

// Ours and the floor in turn on each thread, so both see the same caches.
void BM_Open(benchmark::State& state, Kind kind) {
  Rig* r = rig();
  if (!r) {
    state.SkipWithError(g_figures.failure.c_str());
    return;
  }
  const int k = static_cast<int>(kind);
  r->pane->setWrapsBodiesForTranslation(true);
  if (r->open(kind, kTimed, false, nullptr) < 0) {
    state.SkipWithError("the untimed thread did not open");
    return;
  }
  r->fitConversation();
  g_figures.paneHeight[k] = r->pane->height();
  for (auto _ : state) {
    for (int t = 0; t < kTimed; ++t) {
      for (const bool wrapping : {true, false}) {
        bool wrapped = false;
        if (!reopenAs(*r, kind, wrapping)) {
          state.SkipWithError("the other thread did not open");
          return;
        }
        const double ms = r->open(kind, t, true, &wrapped);
        if (ms < 0) {
          state.SkipWithError("the newest body was not painted");
          return;
        }
        if (wrapped != wrapping) {
          state.SkipWithError(wrapping ? "the newest body was not under a translation bar"
                                       : "the newest body was under a translation bar");
          return;
        }
        if (wrapping) {
          g_figures.ours[k].push_back(ms);
          continue;
        }
        const double languages = readLanguages(*r);
        if (languages < 0) {
          state.SkipWithError("the language list was not read");
          return;
        }
        g_figures.languages.push_back(languages);
        g_figures.floorOpen[k].push_back(ms);
        g_figures.floor[k].push_back(ms + languages);
      }
    }
  }
  r->pane->setWrapsBodiesForTranslation(true);
  state.counters["median_ms"] = median(g_figures.ours[k]);
  state.counters["floor_ms"] = median(g_figures.floor[k]);
}

// A 10-piece English mail: ten lines of 1,000 characters, the segmenter
// cutting after each line feed.
QString tenPieceMail() {
  const QString sentences = QStringLiteral(
      "The house is red and the garden is very large. My friend reads a book every evening. We will meet at the "
      "station tomorrow morning and take the train to the city. The weather was cold but the people were kind. ");
  QString mail;
  for (int line = 0; line < 10; ++line)
    mail += sentences.repeated(6).left(999).trimmed().leftJustified(1000, u'.') + u'\n';
  return mail.trimmed();
}

// "Translate" pressed on a body under its bar (eng-spa, this computer's
// apertium): to the first progress line painted and to the translation
// painted; a fresh view, backend and session for each run.
bool translateInView(Rig& r, const QString& mail, double& progressMs, double& translatedMs) {
  ui::ApertiumTranslationBackend backend(r.clock);
  QWidget window;
  window.resize(720, 900);
  auto* content = new QLabel(mail);
  content->setTextFormat(Qt::PlainText);
  content->setWordWrap(true);
  auto model = std::make_unique<ui::MailTranslationModel>(mail, *r.defaults, backend, nullptr);
  auto* body = new ui::InlineMailTranslationBody(std::move(model), backend, content, QStringLiteral("bench"), &window);
  body->setGeometry(0, 0, 720, 900);
  window.show();
  // The view's on-screen task (the languages) ends before the press.
  settle(500);
  body->model().setSourceIdentifier(QStringLiteral("en"));
  body->model().setTargetIdentifier(QStringLiteral("es"));
  settle(100);
  std::optional<qint64> progressAt, resultAt;
  PaintWatch progress, result;
  progress.clock = result.clock = &r.elapsed;
  progress.target = QStringLiteral("translation.progress");
  result.target = QStringLiteral("translation.result");
  qApp->installEventFilter(&progress);
  qApp->installEventFilter(&result);
  const qint64 start = r.elapsed.nsecsElapsed();
  body->startTranslation();
  const bool done = runUntil([&] { return result.paintedAt.has_value(); });
  qApp->removeEventFilter(&progress);
  qApp->removeEventFilter(&result);
  const bool translated = done && progress.paintedAt && body->resultLabel() && !body->resultLabel()->text().isEmpty() &&
                          body->model().state().which == ui::MailTranslationState::Case::translated;
  if (!translated) return false;
  progressMs = static_cast<double>(*progress.paintedAt - start) / 1e6;
  translatedMs = static_cast<double>(*result.paintedAt - start) / 1e6;
  return true;
}

// The runner alone on the same text: a fresh session of the pair, the
// pieces one after another; to the first progress call and to the text.
bool translateByRunner(Rig& r, const QString& mail, double& progressMs, double& translatedMs) {
  ui::ApertiumTranslationBackend backend(r.clock);
  ui::TranslationConfiguration configuration;
  configuration.source = ui::TranslationLanguage(QStringLiteral("en"));
  configuration.target = ui::TranslationLanguage(QStringLiteral("es"));
  QElapsedTimer timer;
  std::optional<qint64> firstAt;
  auto progress = [&firstAt, &timer](std::int64_t, std::int64_t) -> ui::Task<void> {
    if (!firstAt) firstAt = timer.nsecsElapsed();
    co_return;
  };
  timer.start();
  ui::Task<QString> task = ui::translateInSegments(mail, backend.makeSession(configuration), progress);
  if (!runUntil([&] { return task.isFinished(); })) return false;
  const qint64 end = timer.nsecsElapsed();
  try {
    if (task.takeResult().isEmpty() || !firstAt) return false;
  } catch (const std::exception&) {
    return false;
  }
  progressMs = static_cast<double>(*firstAt) / 1e6;
  translatedMs = static_cast<double>(end) / 1e6;
  return true;
}

void BM_Translate(benchmark::State& state) {
  Rig* r = rig();
  if (!r) {
    state.SkipWithError(g_figures.failure.c_str());
    return;
  }
  const QString mail = tenPieceMail();
  g_figures.pieces = ui::translationSegments(mail, ui::kMaximumSegmentCharacters).size();
  for (auto _ : state) {
    for (int run = 0; run < kTranslateRuns; ++run) {
      double progress = 0, translated = 0, runnerProgress = 0, runnerTranslated = 0;
      if (!translateInView(*r, mail, progress, translated)) {
        state.SkipWithError("the view did not paint a translation");
        return;
      }
      if (!translateByRunner(*r, mail, runnerProgress, runnerTranslated)) {
        state.SkipWithError("the runner did not translate");
        return;
      }
      g_figures.progress.push_back(progress);
      g_figures.translated.push_back(translated);
      g_figures.runnerProgress.push_back(runnerProgress);
      g_figures.runnerTranslated.push_back(runnerTranslated);
    }
  }
  state.counters["median_ms"] = median(g_figures.translated);
}

void print(const char* kind, int k) {
  const double ours = median(g_figures.ours[k]), floor = median(g_figures.floor[k]);
  std::printf("  %-5s ours: selectThread to the newest body painted, bodies under the bar  %8.2f ms\n", kind, ours);
  std::printf("  %-5s floor: the same open, bodies bare, + one supportedLanguages()        %8.2f ms   (%.2f + %.2f)\n",
              kind, floor, median(g_figures.floorOpen[k]), median(g_figures.languages));
  std::printf("  %-5s ratio ours / floor                                                  %8.2f   (target <= 1.3)\n",
              kind, floor > 0 ? ours / floor : 0);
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
  add("translation_view/open_plain_8k", [](benchmark::State& s) { BM_Open(s, Kind::plain); });
  add("translation_view/open_html_60k", [](benchmark::State& s) { BM_Open(s, Kind::html); });
  add("translation_view/translate_10_pieces", BM_Translate);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_rig.reset();
  if (!g_figures.failure.empty()) std::printf("\nnot measured: %s\n", g_figures.failure.c_str());
  std::printf("\nopening %d-message threads with stored bodies, medians of %d threads of each kind\n", kMessages,
              kTimed);
  print("plain", 0);
  print("html", 1);
  std::printf("  one supportedLanguages() of a fresh apertium backend                    %8.2f ms\n",
              median(g_figures.languages));
  std::printf("  pane 720 px wide, %d px (plain) and %d px (html) tall\n", g_figures.paneHeight[0],
              g_figures.paneHeight[1]);
  std::printf("\n\"Translate\" on a %lld-piece English mail (eng-spa), medians of %d runs\n",
              static_cast<long long>(g_figures.pieces), kTranslateRuns);
  std::printf("  ours: to the first progress line painted                                %8.2f ms\n",
              median(g_figures.progress));
  std::printf("  ours: to the translation painted                                        %8.2f ms\n",
              median(g_figures.translated));
  std::printf("  the runner alone: to its first progress call                            %8.2f ms\n",
              median(g_figures.runnerProgress));
  std::printf("  the runner alone: to the translation                                    %8.2f ms\n",
              median(g_figures.runnerTranslated));
  std::printf("  ratio ours / the runner alone (translation)                             %8.2f\n",
              median(g_figures.runnerTranslated) > 0 ? median(g_figures.translated) / median(g_figures.runnerTranslated)
                                                      : 0);
  return 0;
}

// Opening the Drafts & Outbox window on 500 drafts and 200 outbox items, to
// the first painted card (offscreen, 720 x 560, fixed 96 DPI, one run).
//
//   drafts_outbox_window_bench [--benchmark_filter=...]
//
//   Ours:  a composer centre and a DraftsOutboxView that reloads as it
//          appears: "drafts.list" and "send.list" through the client (their
//          replies answered at once by a transport holding the bytes the
//          core would send), the lists decoded and filtered, the cards
//          built near the viewport, until the paint pass that draws the
//          first draft card has drawn every card it shows.
//   Floor: the same two replies through the same client, decoded, then a
//          720 x 560 window holding as many empty card surfaces as ours
//          painted, of the same sizes, until the same paint pass ends.
// Each iteration starts both from nothing (a new centre, a new window), ours
// first, then the floor, so both meet the same load of the machine.
// Target: ours at most 1.3 times the floor; both medians and the ratio are
// printed. No other program's window can be opened in this process, so no
// peer is measured.
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/composer/ComposerCenterModel.h"
#include "PimoMac/composer/ComposerRepository.h"
#include "PimoMac/composer/DraftsOutboxCards.h"
#include "PimoMac/composer/DraftsOutboxView.h"
#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/client/CoreCommandCatalogue.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/ManualClock.h"
#include "bench_stats.h"

using namespace pimo;
using json = nlohmann::json;

namespace {

constexpr int kDrafts = 500;
constexpr int kOutbox = 200;
constexpr int kIterations = 30;

QByteArray okReply(const json& data) {
  return QByteArray::fromStdString(json{{"ok", true}, {"data", data}, {"error", nullptr}}.dump());
}

std::string paragraph(int i) {
  std::string text = "Hello Ann,\n\nHere are the figures for the quarter we talked about on Thursday, draft " +
                     std::to_string(i) + ". ";
  while (text.size() < 600) text += "The venue and the agenda follow once the budget is agreed. ";
  return text;
}

// The replies the core gives for one account's lists, of the usual spread of
// states (most drafts synced, a few queued, checking or in conflict; the
// outbox mostly sent, some failed, queued or unknown).
QByteArray draftsReply() {
  static const char* const states[] = {"synced", "synced", "synced", "queued", "local_only", "outcome_unknown"};
  json drafts = json::array();
  for (int i = 0; i < kDrafts; ++i) {
    const std::string body = paragraph(i);
    json d = {{"draftId", "draft-" + std::to_string(i)},
              {"accountId", "acct-1"},
              {"recipientsTo", json::array({"ann" + std::to_string(i % 40) + "@pimo.test"})},
              {"recipientsCc", i % 5 ? json::array() : json::array({"bob@pimo.test"})},
              {"recipientsBcc", json::array()},
              {"subject", "Quarterly figures, part " + std::to_string(i)},
              {"bodyText", body},
              {"bodyHtml", "<p>" + body + "</p>"},
              {"attachmentsJson", "[]"},
              {"createdAtMs", 1'700'000'000'000 + i * 60'000LL},
              {"updatedAtMs", 1'700'000'000'000 + i * 61'000LL},
              {"localRevision", 1 + i % 7},
              {"rfcMessageId", "<draft-" + std::to_string(i) + "@pimo.test>"},
              {"syncState", states[i % 6]}};
    if (i % 50 == 7) {
      d["syncState"] = "conflicted";
      d["conflictGroupId"] = "group-" + std::to_string(i);
      d["conflictRole"] = "local";
      d["conflictKind"] = "content_changed";
    }
    drafts.push_back(std::move(d));
  }
  return okReply({{"drafts", std::move(drafts)}});
}

QByteArray outboxReply() {
  json items = json::array();
  for (int i = 0; i < kOutbox; ++i) {
    const bool failed = i % 10 == 3, unknown = i % 25 == 9;
    const std::string status = failed ? "failed" : unknown ? "deliveryUnknown" : "sent";
    json item = {{"queueId", "sq-" + std::to_string(i)},
                 {"accountId", "acct-1"},
                 {"recipient", "ann" + std::to_string(i % 40) + "@pimo.test"},
                 {"subject", "Sent note " + std::to_string(i)},
                 {"status", status},
                 {"attemptCount", failed ? 2 : 1},
                 {"createdAtMs", 1'700'000'000'000 + i * 90'000LL},
                 {"updatedAtMs", 1'700'000'000'000 + i * 91'000LL},
                 {"deliveryStage", unknown ? "outcome_unknown" : failed ? "failed" : "sent"},
                 {"canRetry", failed},
                 {"canCancel", false},
                 {"deliveryMayBeUnknown", unknown},
                 {"canReconcile", unknown},
                 {"canCreateReplacementDraft", unknown}};
    if (failed) item["lastError"] = "554 5.7.1 Message refused by the server's policy";
    items.push_back(std::move(item));
  }
  return okReply({{"items", std::move(items)}});
}

// A core that answers the two lists at once with the same bytes every time.
class CannedTransport : public client::CoreTransport {
 public:
  QByteArray drafts = draftsReply();
  QByteArray outbox = outboxReply();
  ui::Task<QByteArray> send(std::string method, QByteArray) override {
    if (method == "drafts.list") co_return drafts;
    if (method == "send.list") co_return outbox;
    std::fprintf(stderr, "unexpected command %s\n", method.c_str());
    std::exit(1);
  }
};

std::shared_ptr<CannedTransport> transport() {
  static auto t = std::make_shared<CannedTransport>();
  return t;
}

// Watches the paints of the cards (widgets whose objectName starts with the
// prefix): the cards drawn, and the moment the paint pass that drew the
// first of them was over (the first event after it that is not a paint or
// a palette change).
class PaintWatch : public QObject {
 public:
  PaintWatch(QString prefix, const QElapsedTimer& since) : prefix_(std::move(prefix)), since_(since) {
    qApp->installEventFilter(this);
  }
  ~PaintWatch() override { qApp->removeEventFilter(this); }
  std::vector<QWidget*> painted;
  double endMs = -1;

  void stamp() {
    if (!painted.empty() && endMs < 0) endMs = static_cast<double>(since_.nsecsElapsed()) / 1e6;
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    // Labels take the palette of the appearance as they paint.
    if (event->type() == QEvent::PaletteChange) return false;
    if (event->type() != QEvent::Paint) {
      stamp();
      return false;
    }
    if (endMs >= 0 || !object->isWidgetType() || !object->objectName().startsWith(prefix_)) return false;
    auto* widget = static_cast<QWidget*>(object);
    if (std::find(painted.begin(), painted.end(), widget) == painted.end()) painted.push_back(widget);
    return false;
  }

 private:
  QString prefix_;
  const QElapsedTimer& since_;
};

// Runs the event loop until a card was drawn and its paint pass was over;
// gives that moment, in milliseconds since the watch's start.
double untilPainted(PaintWatch& watch, const QElapsedTimer& since) {
  while (watch.endMs < 0) {
    if (since.elapsed() > 30'000) {
      std::fprintf(stderr, "no card was painted\n");
      std::exit(1);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    watch.stamp();
  }
  return watch.endMs;
}

struct Figures {
  std::vector<double> ours, floor;
  std::size_t cards = 0;  // the cards ours painted in its first pass
} g_figures;

// Ours: the time to the end of the first card's paint pass, and the sizes
// of the cards that pass drew.
double openOurs(std::vector<QSize>& cardSizes) {
  ui::ManualClock clock;
  auto repository = std::make_shared<ui::CoreComposerRepository>(client::CoreAPIClient(transport()));
  QElapsedTimer elapsed;
  PaintWatch watch(QStringLiteral("draftCard."), elapsed);
  elapsed.start();
  ui::ComposerCenterModel center(repository, clock);
  ui::DraftsOutboxView view(&center, QStringLiteral("acct-1"), true, {});
  view.resize(720, 560);
  view.show();
  const double ms = untilPainted(watch, elapsed);
  if (center.drafts().size() != static_cast<std::size_t>(kDrafts) ||
      center.outbox().size() != static_cast<std::size_t>(kOutbox)) {
    std::fprintf(stderr, "the centre holds %zu drafts and %zu outbox items\n", center.drafts().size(),
                 center.outbox().size());
    std::exit(1);
  }
  cardSizes.clear();
  for (QWidget* card : watch.painted) cardSizes.push_back(card->size());
  return ms;
}

// The floor: the same replies decoded through the same client, then empty
// card surfaces of those sizes painted in a window of the same size.
double openFloor(const std::vector<QSize>& cardSizes) {
  client::CoreAPIClient api(transport());
  QElapsedTimer elapsed;
  PaintWatch watch(QStringLiteral("floorCard"), elapsed);
  elapsed.start();
  ui::Task<wire::DraftListResponse> drafts = client::commands::draftsList(api, {.accountId = "acct-1"});
  ui::Task<wire::OutboxListResponse> outbox = client::commands::sendList(api, {.accountId = "acct-1"});
  while (!drafts.isFinished() || !outbox.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents);
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(12);
  for (const QSize& size : cardSizes) {
    auto* card = new ui::CardSurface(&window);
    card->setObjectName(QStringLiteral("floorCard"));
    card->setFixedSize(size);
    column->addWidget(card);
  }
  column->addStretch(1);
  window.resize(720, 560);
  window.show();
  return untilPainted(watch, elapsed);
}

// Each iteration opens ours, then the floor, so both meet the same load of
// the machine; the reported time is ours.
void BM_Open(benchmark::State& state) {
  std::vector<QSize> cardSizes;
  for (auto _ : state) {
    const double ours = openOurs(cardSizes);
    const double floor = openFloor(cardSizes);
    state.SetIterationTime(ours / 1e3);
    g_figures.ours.push_back(ours);
    g_figures.floor.push_back(floor);
  }
  g_figures.cards = cardSizes.size();
  state.counters["ours_ms"] = bench::median(g_figures.ours);
  state.counters["floor_ms"] = bench::median(g_figures.floor);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_FONT_DPI", "96");
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication app(argc, argv);
  ui::installCatalogue(ui::Language::english);
  benchmark::Initialize(&argc, argv);
  transport();  // the replies made before anything is timed
  benchmark::RegisterBenchmark("drafts_outbox_window/open", BM_Open)
      ->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseManualTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_figures.ours.empty() || g_figures.floor.empty()) return 0;
  const double ours = bench::median(g_figures.ours), floor = bench::median(g_figures.floor);
  std::printf("\nOpening the window on %d drafts and %d outbox items, to the first painted card (median of %d):\n",
              kDrafts, kOutbox, kIterations);
  std::printf("  ours  %7.3f ms  (%zu cards painted)\n", ours, g_figures.cards);
  std::printf("  floor %7.3f ms  (the two replies decoded, %zu empty cards painted)\n", floor, g_figures.cards);
  std::printf("  ratio %.2fx   target: ours <= 1.3x floor\n", ours / std::max(floor, 1e-9));
  return 0;
}

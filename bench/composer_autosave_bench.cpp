// The composer's autosave of a long draft beside the one round trip it needs.
//
// A QCoreApplication's event loop is the GUI thread; a real core runs on a
// fresh storage root with one custom account (its servers unreachable: the
// drafts' provider worker fails in the background, as on a computer
// offline). The draft: a 10,000-word body (about 60 KB of text) and its HTML,
// three recipients and two attachments imported into the core's store.
//
//   Ours:    one edit of the body, then the 5 s debounce fired on the manual
//            clock; from the firing to `state` editing again with the new
//            revision (the record built on the GUI thread, encoded and
//            decoded on the coding pool, the core's upsert). Beside it the
//            GUI thread's CPU time during the save.
//   Floor:   the same "drafts.upsert" parameter text (the one ours sent, on a
//            draft of its own) through the same CoreAPIClient and core
//            service: the one round trip the save needs, decoded.
//   Direct:  the same text through pimo_core_invoke awaited directly.
// p50 and p95 over 200 saves, each figure beside its floor; target: ours at
// most 1.3 times the client floor at both, and at most 2 ms of GUI-thread CPU
// per save. No program on Debian saves a draft through this core, so there is
// no peer figure.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtCore/QUrl>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/composer/ComposerCenterModel.h"
#include "PimoMac/client/EventStream.h"
#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/support/ManualClock.h"
#include "bench_stats.h"

namespace fs = std::filesystem;
using namespace pimo;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int kSaves = 200;
constexpr char kAccount[] = "acct-0";

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "composer_autosave_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// Runs the event loop until `done` holds, sleeping while nothing is posted;
// a slow timer wakes it for what ends on other threads.
void runUntil(const std::function<bool()>& done) {
  QTimer wake;
  wake.start(20);
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

template <class T>
T finish(ui::Task<T> task) {
  runUntil([&] { return task.isFinished(); });
  return task.takeResult();
}

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double msSince(SteadyClock::time_point start) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5))];
}

// The account store's own form of one custom account.
void writeAccount(const fs::path& root) {
  nlohmann::json store = {{kAccount,
                           {{"account_id", kAccount},      {"provider", "custom"},
                            {"identity", "ann@bench.test"}, {"auth_type", "auth_code"},
                            {"refresh_token", nullptr},     {"refresh_token_present", false},
                            {"created_at_ms", 1},           {"updated_at_ms", 1},
                            {"imap_host", "127.0.0.1"},     {"imap_port", 9},
                            {"imap_security", "ssl"},       {"smtp_host", "127.0.0.1"},
                            {"smtp_port", 9},               {"smtp_security", "ssl"}}}};
  const fs::path path = root / "account_store.json";
  std::ofstream(path) << store.dump(2);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

// Ten thousand words of plain text, and the same in paragraphs of HTML.
QString longBody() {
  static const char* words[] = {"invoice", "quarterly", "meeting", "report", "attached", "please", "review",
                                "numbers", "before", "Friday", "thanks", "regards"};
  QString text;
  for (int i = 0; i < 10'000; ++i) {
    text += QString::fromLatin1(words[(i * 7) % 12]);
    text += (i % 120 == 119) ? QStringLiteral("\n\n") : QStringLiteral(" ");
  }
  return text;
}

QString htmlOf(const QString& text) {
  QString html = QStringLiteral("<html><body>");
  for (const QString& paragraph : text.split(QStringLiteral("\n\n")))
    html += QStringLiteral("<p>") + paragraph.toHtmlEscaped() + QStringLiteral("</p>");
  return html + QStringLiteral("</body></html>");
}

// The core service's transport, keeping the last "drafts.upsert" text sent.
class RecordingTransport final : public client::CoreTransport {
 public:
  explicit RecordingTransport(std::shared_ptr<client::CoreTransport> inner) : inner_(std::move(inner)) {}
  // Noted on the application's thread: the client starts the task from its pool.
  ui::Task<QByteArray> send(std::string method, QByteArray params) override {
    if (method == "drafts.upsert") lastUpsert = params;
    co_return co_await inner_->send(std::move(method), std::move(params));
  }
  QByteArray lastUpsert;

 private:
  std::shared_ptr<client::CoreTransport> inner_;
};

// Parameter text sent as it is: the client encodes nothing for it.
struct Encoded {
  QByteArray text;
};
QByteArray encodeCommandParams(const Encoded& params) { return params.text; }

// The event pump's consumer, as the application's: every event to the centre.
ui::Task<void> handOut(client::EventStream events, ui::ComposerCenterModel* center) {
  while (auto event = co_await events.next()) center->handleCoreEvent(*event);
}

struct Rig {
  fs::path dir;
  std::shared_ptr<client::PimoCoreService> service;
  client::EventStream events;
  std::optional<ui::Task<void>> pump;
  std::shared_ptr<RecordingTransport> transport;
  std::unique_ptr<client::CoreAPIClient> client;
  ui::ManualClock clock;
  std::unique_ptr<ui::ComposerCenterModel> center;
  ui::ComposerPointer composer;
};

Rig& rig() {
  static Rig* made = [] {
    application();
    auto* r = new Rig;
    r->dir = fs::temp_directory_path() / ("pimo-composer-bench-" + std::to_string(::getpid()));
    fs::remove_all(r->dir);
    const fs::path root = r->dir / "io.tesmor.pimo";
    fs::create_directories(root);
    fs::permissions(r->dir, fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("pimo-composer-bench-" + std::to_string(::getpid()))); });
    ::setenv("PIMO_KEYCHAIN_NAMESPACE", ("bench.pimo.composer" + std::to_string(::getpid())).c_str(), 1);
    writeAccount(root);
    r->service = client::PimoCoreService::create(QString::fromStdString(root.string()));
    r->transport = std::make_shared<RecordingTransport>(r->service);
    r->client = std::make_unique<client::CoreAPIClient>(r->transport);
    r->center = std::make_unique<ui::ComposerCenterModel>(std::make_shared<ui::CoreComposerRepository>(*r->client),
                                                          r->clock);
    r->pump.emplace(handOut(r->events, r->center.get()));
    r->service->startEventPump(r->events);
    r->composer = r->center->makeComposer(ui::ComposerSeed::blank(QString::fromLatin1(kAccount)));
    r->center->registerComposer(r->composer);

    // Two attachment records, imported into the core's store as a person's
    // files are.
    std::vector<QUrl> files;
    for (const char* name : {"notes.txt", "figures.csv"}) {
      const fs::path path = r->dir / name;
      std::ofstream(path) << std::string(4096, 'x');
      files.push_back(QUrl::fromLocalFile(QString::fromStdString(path.string())));
    }
    finish(r->composer->attachFiles(files));
    if (r->composer->attachments().size() != 2) throw std::runtime_error("the attachments were not imported");
    r->composer->setToText(QStringLiteral("bo@bench.test, cy@bench.test"));
    r->composer->setCcText(QStringLiteral("di@bench.test"));
    r->composer->setSubject(QStringLiteral("The long draft"));
    const QString body = longBody();
    r->composer->setBody(body);
    r->composer->setBodyHTML(htmlOf(body));
    finish(r->composer->saveDraft());
    if (r->composer->localRevision() < 1) throw std::runtime_error("the first save failed");
    return r;
  }();
  return *made;
}

bool isEditing(const ui::ComposerModel& composer) {
  return std::holds_alternative<ui::composer_state::Editing>(composer.state());
}

std::vector<double> g_ours, g_cpu, g_floor, g_direct;
std::vector<QByteArray> g_texts;

// The autosaves: an edit, the debounce fired, until editing again.
void BM_ComposerAutosave(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state) {
    for (int i = 0; i < kSaves; ++i) {
      r.composer->setBody(r.composer->body() + (i % 2 ? QStringLiteral(".") : QStringLiteral(",")));
      const qint64 before = r.composer->localRevision();
      runUntil([&] { return r.composer->hasPendingAutosave(); });
      const double cpu = threadCpuMs();
      const auto start = SteadyClock::now();
      r.clock.advance(ui::kComposerAutosaveDelay);
      runUntil([&] { return r.composer->localRevision() > before && isEditing(*r.composer) &&
                            !r.composer->isSaveInFlight(); });
      g_ours.push_back(msSince(start));
      g_cpu.push_back(threadCpuMs() - cpu);
      g_texts.push_back(r.transport->lastUpsert);
    }
  }
  state.counters["p50_ms"] = quantile(g_ours, 0.5);
  state.counters["p95_ms"] = quantile(g_ours, 0.95);
  state.counters["gui_cpu_p50_ms"] = quantile(g_cpu, 0.5);
}
BENCHMARK(BM_ComposerAutosave)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ours' texts on a draft of the floor's own, each with the revision it follows.
std::vector<QByteArray> floorTexts(const std::string& draftID, std::int64_t firstBase) {
  std::vector<QByteArray> out;
  std::int64_t base = firstBase;
  for (const QByteArray& text : g_texts) {
    nlohmann::json params = nlohmann::json::parse(text.toStdString());
    params["draftId"] = draftID;
    params["sendIdempotencyKey"] = "compose_" + draftID;
    params["baseRevision"] = base++;
    out.push_back(QByteArray::fromStdString(params.dump()));
  }
  return out;
}

void BM_FloorClientUpsert(benchmark::State& state) {
  Rig& r = rig();
  const std::vector<QByteArray> texts = floorTexts("0f1c2d3e-0000-4000-8000-00000000f100", 0);
  for (auto _ : state) {
    for (const QByteArray& text : texts) {
      const auto start = SteadyClock::now();
      const auto reply = finish(r.client->request<wire::DraftUpsertResponse>("drafts.upsert", Encoded{text}));
      g_floor.push_back(msSince(start));
      benchmark::DoNotOptimize(reply.localRevision);
    }
  }
  state.counters["p50_ms"] = quantile(g_floor, 0.5);
  state.counters["p95_ms"] = quantile(g_floor, 0.95);
}
BENCHMARK(BM_FloorClientUpsert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DirectUpsert(benchmark::State& state) {
  Rig& r = rig();
  const std::vector<QByteArray> texts = floorTexts("0f1c2d3e-0000-4000-8000-00000000d100", 0);
  for (auto _ : state) {
    for (const QByteArray& text : texts) {
      const auto start = SteadyClock::now();
      client::BridgeCall call = r.service->core().invoke("drafts.upsert", text.toStdString());
      benchmark::DoNotOptimize(call.blockingWait());
      g_direct.push_back(msSince(start));
    }
  }
  state.counters["p50_ms"] = quantile(g_direct, 0.5);
  state.counters["p95_ms"] = quantile(g_direct, 0.95);
}
BENCHMARK(BM_DirectUpsert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double o50 = quantile(g_ours, 0.5), o95 = quantile(g_ours, 0.95);
  const double f50 = quantile(g_floor, 0.5), f95 = quantile(g_floor, 0.95);
  const double d50 = quantile(g_direct, 0.5), d95 = quantile(g_direct, 0.95);
  const std::size_t bytes = g_texts.empty() ? 0 : static_cast<std::size_t>(g_texts.back().size());
  std::printf("\nautosave of a %zu-byte draft, %d saves          p50 ms     p95 ms\n", bytes, kSaves);
  std::printf("  ours (debounce fired -> editing)          %8.2f   %8.2f\n", o50, o95);
  std::printf("  floor (same text, same client and core)   %8.2f   %8.2f\n", f50, f95);
  std::printf("  direct pimo_core_invoke                   %8.2f   %8.2f\n", d50, d95);
  std::printf("  ratio ours / floor                        %8.2f   %8.2f   (target <= 1.3)\n", f50 > 0 ? o50 / f50 : 0,
              f95 > 0 ? o95 / f95 : 0);
  std::printf("  GUI thread CPU per save                   %8.2f   %8.2f   (target <= 2 ms)\n", quantile(g_cpu, 0.5),
              quantile(g_cpu, 0.95));
  std::printf("  peer: none (no program on Debian saves a draft through this core)\n");
  return 0;
}

// The local model's generation through its sidecar, from the C++ side:
// SidecarQwenTextGenerator::generate on the tiny synthetic qwen3 model
// (tools/tiny_gguf.py), loaded before timing, one thread, a context of 1024
// tokens, the provider's sampling, a fixed prompt and 256 tokens an answer;
// against its floor measured in the same run: bench/sidecar_floor.mjs, the
// runtime's own LlamaChatSession.prompt with the same model, settings,
// template and prompt in one Node process (no pipe, no JSON).
//
// Prints, as medians of the runs: time per token and tokens per second,
// first-token latency, each with the floor's and the ratio ours/floor
// (target at most 1.3 for both); the raw LlamaContextSequence.evaluate
// greedy rate of the same model (the runtime's ceiling); and the cold load
// (process start to loaded) beside the floor's loadModel.
//
//   local_model_sidecar_bench [--runs N]     (default 21)
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "PimoMac/intelligence/SidecarQwenRuntime.h"
#include "PimoMac/support/JsonTemplates.h"
#include "bench_paths.h"
#include "bench_stats.h"

using pimo::bench::median;
using pimo::bench::msSince;

using namespace pimo::ui;
using Clock = std::chrono::steady_clock;

namespace {

const QString kPrompt = QStringLiteral("Summarise this mail: the quarterly review moves to Thursday at 3pm in room 4.");
constexpr int kMaxTokens = 256;

template <typename T>
T finish(Task<T> task) {
  while (!task.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  return task.takeResult();
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "local_model_sidecar_bench: %s\n", what);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int runs = 21;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));

  QTemporaryDir folder;
  const QString model = folder.filePath(QStringLiteral("model.gguf"));
  if (QProcess::execute(QStringLiteral("python3"), {QStringLiteral(PIMO_TINY_GGUF_SCRIPT), model}) != 0)
    fail("the tiny model could not be written");

  std::atomic<std::int64_t> firstPieceNs{0};
  SidecarRuntimeSettings settings = SidecarRuntimeSettings::fromBuildSettings();
  if (!settings.runtimePresent()) fail("the local model runtime is not installed (tools/install-deps.sh)");
  settings.threads = 1;
  settings.initialContextTokens = 1024;
  settings.pieceObserver = [&](int pieces) {
    if (pieces == 1) firstPieceNs = Clock::now().time_since_epoch().count();
  };
  SidecarQwenRuntimeLoader loader(settings);

  // Cold loads: a new process each, start to loaded.
  std::vector<double> cold;
  std::shared_ptr<SidecarQwenTextGenerator> generator;
  for (int i = 0; i < 3; ++i) {
    generator.reset();
    const auto start = Clock::now();
    generator = finish(loader.loadSidecarGenerator(folder.path()));
    cold.push_back(msSince(start));
  }

  (void)finish(generator->stream(kPrompt, kMaxTokens));  // warm
  std::vector<double> perToken, first;
  int tokens = 0;
  for (int i = 0; i < runs; ++i) {
    firstPieceNs = 0;
    const auto start = Clock::now();
    const SidecarQwenTextGenerator::Generation generation = finish(generator->stream(kPrompt, kMaxTokens));
    const double total = msSince(start);
    tokens = generation.tokens;
    if (tokens <= 0) fail("an empty answer");
    perToken.push_back(total / tokens);
    first.push_back(std::chrono::duration<double, std::milli>(Clock::time_point(Clock::duration(firstPieceNs.load())) - start).count());
  }
  generator.reset();

  QProcess floor;
  floor.start(settings.node, {QStringLiteral(PIMO_SIDECAR_FLOOR_SCRIPT), settings.sidecarDir, model, kPrompt,
                              QString::number(kMaxTokens), QString::number(runs)});
  if (!floor.waitForFinished(300000) || floor.exitCode() != 0) fail("the floor did not run");
  const auto result = nlohmann::json::parse(floor.readAllStandardOutput().toStdString(), nullptr, false);
  if (!result.is_object()) fail("the floor printed no result");
  std::vector<double> floorPerToken, floorFirst;
  for (std::size_t i = 0; i < result["totalMs"].size(); ++i) {
    floorPerToken.push_back(result["totalMs"][i].get<double>() / result["tokens"][i].get<double>());
    floorFirst.push_back(result["firstTokenMs"][i].get<double>());
  }

  const double ours = median(perToken), base = median(floorPerToken);
  const double oursFirst = median(first), baseFirst = median(floorFirst);
  std::printf("local model sidecar, tiny qwen3, 1 thread, context 1024, %d tokens an answer, median of %d runs\n",
              tokens, runs);
  std::printf("  time per token   ours %.3f ms (%.0f tokens/s)   floor %.3f ms (%.0f tokens/s)   ratio %.2f (target <= 1.3)\n",
              ours, 1000 / ours, base, 1000 / base, ours / base);
  std::printf("  first token      ours %.2f ms   floor %.2f ms   ratio %.2f (target <= 1.3)\n", oursFirst, baseFirst,
              oursFirst / baseFirst);
  std::printf("  ceiling          LlamaContextSequence.evaluate greedy %.0f tokens/s (%.3f ms a token)\n",
              result["evaluateTokensPerSecond"].get<double>(), 1000 / result["evaluateTokensPerSecond"].get<double>());
  std::printf("  cold load        ours %.0f ms (process start to loaded)   floor loadModel %.1f ms\n", median(cold),
              result["loadModelMs"].get<double>());
  return 0;
}

// Saving a 50,000,000-byte attachment from the core's blob store to a file on
// the same file system, beside the least any export must do.
//
// A real core runs on a new temporary storage root; the blob is written there
// in the blob store's own layout (blobs/ab/cd/DIGEST, folders 0700, file
// 0600), and every export goes to a folder beside the root.
//   Floor:                 pimo_export_blob straight to a new path in that
//                          folder: its read, SHA-256 check, write, flush and
//                          rename are work any export must do
//   Exporter:              CoreAttachmentExporter::exportBlob, replace false,
//                          to a new path
//   FloorOverExisting:     pimo_export_blob onto a file of the same size
//                          already there (the old content is freed as well)
//   ExporterReplace:       exportBlob, replace true, over such a file
//   Peer_cp_sync:          cp of the blob file, then sync -f on the copy
//                          (coreutils)
// Between rounds, untimed: the destination is removed or put back, and its
// file system synced. Target: the exporter's median at most 1.15 times the
// floor's (printed with the ratios and the peer).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QEventLoop>
#include <QtCore/QUrl>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/mail/CoreAttachmentExporter.h"
#include "PimoMac/client/PimoCoreService.h"
#include "core/pimo_core.h"
#include "bench_stats.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace pimo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kBlobBytes = 50'000'000;
constexpr int kRounds = 15;

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "attachment_export_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// Runs the event loop until the task ends, looking every 100 microseconds.
template <class T>
T finish(ui::Task<T> task) {
  while (!task.isFinished()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (!task.isFinished()) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return task.takeResult();
}

void check(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error(what);
}

void makePrivateFolder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throw std::runtime_error("cannot make " + path.string());
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
}

void writeFile(const fs::path& path, const std::string& bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  check(fd >= 0, "cannot create " + path.string());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    check(n > 0, "cannot write " + path.string());
    done += std::size_t(n);
  }
  check(::fsync(fd) == 0, "cannot flush " + path.string());
  ::close(fd);
}

struct Rig {
  fs::path dir;
  fs::path root;
  fs::path exports;
  fs::path blob;
  std::string content;
  std::string sha256;
  std::shared_ptr<client::PimoCoreService> service;
  std::vector<double> floorMs, exporterMs, floorOverMs, replaceMs, peerMs;
};

fs::path benchFolder() { return fs::temp_directory_path() / ("pimo-attachment-bench-" + std::to_string(::getpid())); }

Rig& rig() {
  static Rig* made = [] {
    application();
    auto* r = new Rig;
    r->dir = benchFolder();
    fs::remove_all(r->dir);
    makePrivateFolder(r->dir);
    std::atexit([] { fs::remove_all(benchFolder()); });
    r->root = r->dir / "io.tesmor.pimo";
    r->exports = r->dir / "exports";
    makePrivateFolder(r->root);
    makePrivateFolder(r->exports);
    ::setenv("PIMO_KEYCHAIN_NAMESPACE", ("bench.pimo.attachments" + std::to_string(::getpid())).c_str(), 1);
    r->service = client::PimoCoreService::create(QString::fromStdString(r->root.string()));
    finish(r->service->send("account.list", "{}"));

    r->content.resize(kBlobBytes);
    std::mt19937_64 random(79);
    for (std::size_t i = 0; i + 8 <= kBlobBytes; i += 8) {
      const std::uint64_t word = random();
      std::memcpy(r->content.data() + i, &word, 8);
    }
    r->sha256 = QCryptographicHash::hash(QByteArrayView(r->content.data(), qsizetype(r->content.size())),
                                         QCryptographicHash::Sha256)
                    .toHex()
                    .toStdString();
    fs::path folder = r->root / "blobs";
    makePrivateFolder(folder);
    for (const std::string& part : {r->sha256.substr(0, 2), r->sha256.substr(2, 2)}) {
      folder /= part;
      makePrivateFolder(folder);
    }
    r->blob = folder / r->sha256;
    writeFile(r->blob, r->content, 0600);
    return r;
  }();
  return *made;
}

using pimo::bench::median;

// Flushes whatever earlier rounds left for the destination's file system.
void settle(const Rig& r) {
  const int fd = ::open(r.exports.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
}

// A new path for a round: nothing stands there.
fs::path freshDestination(const Rig& r) {
  const fs::path path = r.exports / "report.bin";
  fs::remove(path);
  settle(r);
  return path;
}

// A path where a file of the blob's size already stands, on disk.
fs::path occupiedDestination(const Rig& r) {
  const fs::path path = r.exports / "report.bin";
  std::string old = r.content;
  std::reverse(old.begin(), old.end());
  writeFile(path, old, 0644);
  settle(r);
  return path;
}

bool holdsBlob(const fs::path& path) {
  std::error_code ec;
  return fs::file_size(path, ec) == kBlobBytes && !ec;
}

// pimo_export_blob's reply: the bytes written, or the failure.
std::string floorExport(const Rig& r, const fs::path& destination, std::uint64_t& written) {
  char* reply = pimo_export_blob(r.sha256.c_str(), destination.c_str());
  const auto parsed = nlohmann::json::parse(reply ? reply : "", nullptr, false);
  pimo_string_free(reply);
  if (parsed.is_discarded() || parsed.value("ok", false) != true) return parsed.dump();
  written = parsed["data"]["bytesWritten"].get<std::uint64_t>();
  return {};
}

void runFloor(benchmark::State& state, bool overExisting, std::vector<double>& times) {
  Rig& r = rig();
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path destination = overExisting ? occupiedDestination(r) : freshDestination(r);
    state.ResumeTiming();
    std::uint64_t written = 0;
    const auto start = Clock::now();
    const std::string failure = floorExport(r, destination, written);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!failure.empty() || written != kBlobBytes || !holdsBlob(destination)) {
      state.SkipWithError(("pimo_export_blob failed: " + failure).c_str());
      break;
    }
    state.SetIterationTime(seconds);
    times.push_back(seconds * 1000);
  }
  state.counters["median_ms"] = median(times);
}

void runExporter(benchmark::State& state, bool replaceExisting, std::vector<double>& times) {
  Rig& r = rig();
  ui::CoreAttachmentExporter exporter;
  const QString sha256 = QString::fromStdString(r.sha256);
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path destination = replaceExisting ? occupiedDestination(r) : freshDestination(r);
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(destination.string()));
    state.ResumeTiming();
    qint64 written = 0;
    std::string failure;
    const auto start = Clock::now();
    try {
      written = finish(exporter.exportBlob(sha256, url, replaceExisting));
    } catch (const ui::AttachmentExportError& e) {
      failure = e.what();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!failure.empty() || written != qint64(kBlobBytes) || !holdsBlob(destination)) {
      state.SkipWithError(("exportBlob failed: " + failure).c_str());
      break;
    }
    state.SetIterationTime(seconds);
    times.push_back(seconds * 1000);
  }
  state.counters["median_ms"] = median(times);
}

void Floor(benchmark::State& state) { runFloor(state, false, rig().floorMs); }
void Exporter(benchmark::State& state) { runExporter(state, false, rig().exporterMs); }
void FloorOverExisting(benchmark::State& state) { runFloor(state, true, rig().floorOverMs); }
void ExporterReplace(benchmark::State& state) { runExporter(state, true, rig().replaceMs); }

// Runs a program found on PATH and waits for it; true when it exits with 0.
bool runProgram(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Peer_cp_sync(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path destination = freshDestination(r);
    state.ResumeTiming();
    const auto start = Clock::now();
    const bool ok =
        runProgram({"cp", r.blob.string(), destination.string()}) && runProgram({"sync", "-f", destination.string()});
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok || !holdsBlob(destination)) {
      state.SkipWithError("cp or sync -f failed");
      break;
    }
    state.SetIterationTime(seconds);
    r.peerMs.push_back(seconds * 1000);
  }
  state.counters["median_ms"] = median(r.peerMs);
}

// The figures side by side; then the core is let go.
void Summary(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state) state.SetIterationTime(0);
  const double floor = median(r.floorMs), ours = median(r.exporterMs), over = median(r.floorOverMs),
               replace = median(r.replaceMs), peer = median(r.peerMs);
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::fprintf(stderr,
               "attachment export, 50,000,000 bytes, medians of %d rounds:\n"
               "  replace false: exportBlob %.1f ms, floor pimo_export_blob to a new path %.1f ms "
               "(ratio %.2f, target <= 1.15)\n"
               "  replace true:  exportBlob %.1f ms (ratio %.2f to the floor above; %.2f to pimo_export_blob "
               "over an existing file, %.1f ms)\n"
               "  peer cp + sync -f: %.1f ms\n",
               kRounds, ours, floor, ratio(ours, floor), replace, ratio(replace, floor),
               ratio(replace, over), over, peer);
  if (r.service) {
    finish(r.service->prepareForTermination());
    finish(r.service->releaseAfterTermination());
    r.service.reset();
  }
}

}  // namespace

BENCHMARK(Floor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);
BENCHMARK(Exporter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);
BENCHMARK(FloorOverExisting)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);
BENCHMARK(ExporterReplace)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);
BENCHMARK(Peer_cp_sync)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);
BENCHMARK(Summary)->UseManualTime()->Iterations(1);

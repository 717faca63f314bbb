// send::write_outgoing_message of a 10 MB message (a 1 MB text body and
// 9 MB of attachments in three blobs of the store), beside, in the same run:
//   floor   the least work any writer of the message must do: read the
//           attachment blobs, write the body and the base64 lines of the
//           attachments into a file under one SHA-256 pass over the output,
//           fsync and rename;
//   python  Python's email package building the same message (EmailMessage,
//           add_attachment) and writing it with BytesGenerator to a file
//           (timed inside the interpreter, fsync included).
// Prints MB/s of each (message bytes written per second) and the ratios,
// and the growth of the peak resident set while the writer runs.
//
// Targets: the writer within 1.3x the floor's time; peak RSS growth under
// 2 MB. Set PIMO_BENCH_DIR to run on another volume (default: the temporary
// folder).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/base64url.h"
#include "core/blob_store.h"
#include "core/db.h"
#include "core/send/message_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pimo;

constexpr std::size_t kBodyBytes = 1'000'000;
constexpr std::size_t kAttachmentBytes = 3'000'000;
constexpr int kAttachments = 3;

double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  }
  return -1;
}

struct Setup {
  fs::path dir;
  fs::path db_path;
  blob_store::StoreContext ctx;
  send::MessagePlan plan;
  std::vector<fs::path> blob_files;
  std::uint64_t message_bytes = 0;
  int round = 0;

  Setup() {
    const char* base = std::getenv("PIMO_BENCH_DIR");
    dir = fs::path(base != nullptr ? base : fs::temp_directory_path().c_str()) /
          ("pimo-mime-writer-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    db_path = dir / "mail_cache.db";
    sqlite3* db = nullptr;
    sqlite3_open(db_path.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; CREATE TABLE attachment_blobs (sha256 TEXT PRIMARY KEY, size_bytes "
                 "INTEGER NOT NULL, fetched_at_ms INTEGER NOT NULL)",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ctx.root = dir / "blobs";
    // One connection kept open, as the process's pool keeps its own.
    auto opened = db::Connection::open(db_path);
    if (!opened || !(*opened)->exec("PRAGMA busy_timeout=5000;PRAGMA journal_mode=WAL;PRAGMA foreign_keys=ON;")) {
      std::abort();
    }
    blob_store::Connection pooled(std::move(*opened));
    ctx.connect = [pooled]() -> std::expected<blob_store::Connection, std::string> { return pooled; };

    plan.sender_address = "sender@pimo.test";
    plan.sender_display_name = "Bench Sender";
    plan.to = {"bob@pimo.test", "carol@pimo.test"};
    plan.subject = "Quarterly figures";
    plan.alternative_boundary = "alt_1700000000000";
    plan.mixed_boundary = "mixed_1700000000001";
    plan.date_ms = 1'700'000'000'000;
    // 1 MB of ASCII lines of 72 characters.
    std::mt19937_64 rng(7);
    while (plan.text_body.size() < kBodyBytes) {
      std::string line(70, ' ');
      for (char& c : line) c = static_cast<char>('a' + rng() % 26);
      plan.text_body += line + "\r\n";
    }
    plan.text_body.resize(kBodyBytes - 2);
    plan.text_body += "\r\n";
    for (int i = 0; i < kAttachments; ++i) {
      std::string content(kAttachmentBytes, '\0');
      for (std::size_t k = 0; k + 8 <= content.size(); k += 8) {
        const std::uint64_t v = rng();
        std::memcpy(content.data() + k, &v, 8);
      }
      auto digest = blob_store::store(ctx, content);
      if (!digest) std::abort();
      blob_files.push_back(*blob_store::path_for(ctx, *digest));
      plan.attachments.push_back({"scan-" + std::to_string(i) + ".pdf", "application/pdf",
                                  static_cast<std::int64_t>(content.size()), std::nullopt, *digest});
    }
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // A plan with its own Message-ID, so every run stores new bytes.
  send::MessagePlan next_plan() {
    send::MessagePlan p = plan;
    p.message_id = "pimo.bench" + std::to_string(++round) + "@pimo.test";
    return p;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

struct Timing {
  double wall = -1;
  double cpu = 0;
};

// The floor: the body and the attachments' base64 lines written through a
// 256 KiB buffer under one SHA-256, fsync, rename.
Timing floor_run(Setup& s, int round) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = thread_cpu_seconds();
  const fs::path temporary = s.dir / ("floor-" + std::to_string(round) + ".partial");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  blob_store::Sha256 hash;
  std::string buffer(256 * 1024, '\0');
  std::size_t used = 0;
  auto drain = [&] {
    hash.update(buffer.data(), used);
    if (::write(fd, buffer.data(), used) != static_cast<ssize_t>(used)) std::abort();
    used = 0;
  };
  auto put = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t n = std::min(bytes.size(), buffer.size() - used);
      std::memcpy(buffer.data() + used, bytes.data(), n);
      used += n;
      bytes.remove_prefix(n);
      if (used == buffer.size()) drain();
    }
  };
  put(s.plan.text_body);
  std::string chunk(57 * 1149, '\0');
  for (const auto& path : s.blob_files) {
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    for (;;) {
      const ssize_t n = ::read(in, chunk.data(), chunk.size());
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; i += 57) {
        if (buffer.size() - used < 80) drain();
        used += base64url::encode_standard_to(std::string_view(chunk.data() + i, std::min<ssize_t>(57, n - i)),
                                              buffer.data() + used);
        buffer[used++] = '\r';
        buffer[used++] = '\n';
      }
    }
    ::close(in);
  }
  drain();
  ::fsync(fd);
  ::close(fd);
  benchmark::DoNotOptimize(hash.hex());
  const fs::path final_path = s.dir / ("floor-" + std::to_string(round) + ".eml");
  fs::rename(temporary, final_path);
  Timing timing{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                thread_cpu_seconds() - cpu_start};
  fs::remove(final_path);
  return timing;
}

// Python's email package; the seconds it reports, or -1.
double python_run(Setup& s, int round) {
  const fs::path script = s.dir / "build.py";
  if (!fs::exists(script)) {
    std::ofstream out(script);
    out << R"(import os, sys, time
from email.message import EmailMessage
from email.generator import BytesGenerator
from email import policy
body_path, out_path = sys.argv[1], sys.argv[2]
blobs = sys.argv[3:]
body = open(body_path, 'r', newline='').read()
start = time.perf_counter()
msg = EmailMessage()
msg['From'] = 'Bench Sender <sender@pimo.test>'
msg['To'] = 'bob@pimo.test, carol@pimo.test'
msg['Subject'] = 'Quarterly figures'
msg['Message-ID'] = '<pimo.python@pimo.test>'
msg.set_content(body)
for i, path in enumerate(blobs):
    with open(path, 'rb') as f:
        msg.add_attachment(f.read(), maintype='application', subtype='pdf', filename='scan-%d.pdf' % i)
with open(out_path, 'wb') as f:
    BytesGenerator(f, policy=policy.SMTP).flatten(msg)
    f.flush()
    os.fsync(f.fileno())
print(time.perf_counter() - start)
)";
    std::ofstream(s.dir / "body.txt", std::ios::binary) << s.plan.text_body;
  }
  const fs::path out = s.dir / ("python-" + std::to_string(round) + ".eml");
  std::string command = "python3 '" + script.string() + "' '" + (s.dir / "body.txt").string() + "' '" + out.string() + "'";
  for (const auto& path : s.blob_files) command += " '" + path.string() + "'";
  double seconds = -1;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char line[64] = {0};
    if (std::fgets(line, sizeof line, pipe)) seconds = std::atof(line);
    ::pclose(pipe);
  }
  std::error_code ec;
  fs::remove(out, ec);
  return seconds;
}

void BM_WriteOutgoingMessage10MB(benchmark::State& state) {
  Setup& s = setup();
  std::vector<double> ours, floors, pythons, ours_cpu, floors_cpu;
  long growth_kib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    send::MessagePlan plan = s.next_plan();
    ::sync();
    const long before = status_kib("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    state.ResumeTiming();
    auto written = send::write_outgoing_message(plan, s.ctx);
    state.PauseTiming();
    ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ours_cpu.push_back(thread_cpu_seconds() - cpu_start);
    growth_kib = std::max(growth_kib, status_kib("VmHWM:") - before);
    if (!written) {
      state.SkipWithError(written.error().c_str());
      break;
    }
    s.message_bytes = written->size_bytes;
    ::sync();
    const Timing floor = floor_run(s, s.round);
    floors.push_back(floor.wall);
    floors_cpu.push_back(floor.cpu);
    ::sync();
    pythons.push_back(python_run(s, s.round));
    state.ResumeTiming();
  }
  if (ours.empty()) return;
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double mb = static_cast<double>(s.message_bytes) / 1e6;
  const double ours_s = median(ours), floor_s = median(floors), python_s = median(pythons);
  state.counters["message_mb"] = mb;
  state.counters["ours_mb_s"] = mb / ours_s;
  state.counters["floor_mb_s"] = mb / floor_s;
  state.counters["python_mb_s"] = python_s > 0 ? mb / python_s : 0;
  state.counters["ours_over_floor"] = ours_s / floor_s;
  state.counters["ours_cpu_ms"] = median(ours_cpu) * 1000;
  state.counters["floor_cpu_ms"] = median(floors_cpu) * 1000;
  state.counters["cpu_ours_over_floor"] = median(ours_cpu) / median(floors_cpu);
  state.counters["python_over_ours"] = python_s > 0 ? python_s / ours_s : 0;
  state.counters["peak_rss_growth_kib"] = static_cast<double>(growth_kib);
}
BENCHMARK(BM_WriteOutgoingMessage10MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

}  // namespace

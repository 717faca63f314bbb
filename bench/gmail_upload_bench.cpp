// A 25 MiB draft uploaded to the Google fake with the resumable upload
// (gmail_upload::upload_message: the initiation and one media request
// streamed from the blob store), and beside it, in the same run, the same
// two requests made by curl: a POST of the metadata, then `curl
// --upload-file` of the same file to the session address it answered. curl
// sends the two round trips and the bytes and nothing more, the floor no
// client can go below. Also the growth of the peak resident set during one
// upload (VmHWM, reset through /proc/self/clear_refs): the message is
// streamed, never held whole.
//
// Targets: at most 1.3x curl's wall time; at most 8 MiB of peak growth.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/blob_store.h"
#include "core/gmail_drafts.h"
#include "core/gmail_upload.h"
#include "core/runtime.h"
#include "google_bench_peers.h"

namespace {

using namespace pimo::bench;
namespace gu = pimo::gmail_upload;

constexpr std::uint64_t kSize = 26'214'400;

Setup& setup() { return pimo::bench::setup("pimo-gmail-upload-bench"); }

struct Source {
  fs::path file;
  std::string sha;
};

const Source& source() {
  static const Source made = [] {
    auto& s = setup();
    Source out;
    out.file = s.dir / "draft-25mib.eml";
    {
      std::ofstream f(out.file, std::ios::binary);
      std::string head = "Message-ID: <bench.upload@drafts.pimo.invalid>\r\nSubject: 25 MiB\r\n\r\n";
      f << head;
      std::string line(76, 'x');
      line += "\r\n";
      std::uint64_t written = head.size();
      while (written + line.size() <= kSize) {
        f << line;
        written += line.size();
      }
      f << std::string(kSize - written, 'y');
    }
    auto stored = pimo::blob_store::store_file(out.file, kSize);
    if (!stored || stored->size_bytes != kSize) throw std::runtime_error("the source was not stored");
    out.sha = stored->sha256;
    return out;
  }();
  return made;
}

// The fake keeps every stored draft in memory: each run's goes again.
void forget_draft(Setup& s, const std::string& id) { s.peers->command({{"cmd", "gmail_draft_remove"}, {"id", id}}); }

// The created draft's id.
std::string ours(Setup& s) {
  auto target = gu::GmailResumableUpload::draft_create();
  if (!target) throw std::runtime_error("no upload target");
  std::function<boost::asio::awaitable<gu::UploadResult<json>>()> body = [&s, t = *target] {
    return gu::upload_message(t, s.token, pimo::gmail_drafts::GmailDraftApi::draft_upload_metadata(std::nullopt),
                              source().sha, kSize);
  };
  auto done = pimo::runtime::run_blocking_future(body);
  if (!done) throw std::runtime_error("upload failed: " + std::string(done.error().code));
  return done->at("id").get<std::string>();
}

std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    if (::pclose(pipe) != 0) throw std::runtime_error("command failed: " + command);
  }
  return out;
}

// The created draft's id.
std::string with_curl(Setup& s) {
  const std::string common = "curl -s --cacert '" + s.ca_bundle + "' -H 'Authorization: Bearer " + s.token + "' ";
  const std::string headers = run_command(
      common + "-D - -o /dev/null -X POST -H 'X-Upload-Content-Type: message/rfc822' -H 'X-Upload-Content-Length: " +
      std::to_string(kSize) + "' -H 'Content-Type: application/json' --data '{\"message\":{}}' '" + s.origin +
      "/upload/gmail/v1/users/me/drafts?uploadType=resumable'");
  std::string location;
  for (std::size_t at = 0; at < headers.size();) {
    const auto end = headers.find('\n', at);
    std::string line = headers.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 10 && (line.starts_with("Location: ") || line.starts_with("location: "))) location = line.substr(10);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (location.empty()) throw std::runtime_error("curl's initiation had no Location");
  const auto answer = run_command(common + "-H 'Expect:' -H 'Content-Type: message/rfc822' --upload-file '" +
                                  source().file.string() + "' '" + location + "'");
  return json::parse(answer).at("id").get<std::string>();
}

// The fake saw exactly the initiation and one whole media request.
void check_two_requests(Setup& s, std::size_t mark) {
  const auto sent = requests_since(s, mark);
  int posts = 0;
  int puts = 0;
  for (const auto& r : sent) {
    if (!r.value("path", "").starts_with("/upload/")) continue;
    if (r["method"] == "POST") ++posts;
    if (r["method"] == "PUT" && r.value("body_length", 0LL) == static_cast<long long>(kSize)) ++puts;
  }
  if (posts != 1 || puts != 1) throw std::runtime_error("not one initiation and one whole media request");
}

void BM_GmailDraftUpload25MiB(benchmark::State& state) {
  auto& s = setup();
  source();
  double ours_ms = 0;
  double curl_ms = 0;
  double growth_kib = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::size_t mark = request_mark(s);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long baseline = status_kib("VmRSS:");
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    const std::string created = ours(s);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    growth_kib += static_cast<double>(status_kib("VmHWM:") - baseline);
    check_two_requests(s, mark);
    forget_draft(s, created);
    mark = request_mark(s);
    t0 = std::chrono::steady_clock::now();
    const std::string by_curl = with_curl(s);
    curl_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    check_two_requests(s, mark);
    forget_draft(s, by_curl);
    ours_ms += ms;
    ++runs;
    state.ResumeTiming();
  }
  if (runs == 0) return;
  state.counters["ours_ms"] = ours_ms / runs;
  state.counters["curl_ms"] = curl_ms / runs;
  state.counters["x_curl"] = ours_ms / curl_ms;
  state.counters["rss_growth_mib"] = growth_kib / runs / 1024.0;
}
BENCHMARK(BM_GmailDraftUpload25MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);

}  // namespace

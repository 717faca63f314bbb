// Downloading a 300 KB invoice PDF linked from a stored message, 200 times,
// from the fake issuer platform on loopback over TLS: the whole download
// (detection, the guarded fetch with its address checks and cookie store,
// the staging file, the blob store, the attachment projection and the task
// record) beside the floor in the same run, the landed client's plain GET of
// the same URL into memory and `blob_store::store` of its bytes, and
// Debian's curl fetching the same URL. Target: within 1.3x of the floor.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_paths.h"
#include "peer_supervisor.h"
#include "core/blob_store.h"
#include "core/db.h"
#include "core/http_platform.h"
#include "core/invoice/remote_original/download.h"
#include "core/invoice/remote_original/platforms.h"
#include "core/runtime.h"

namespace {

namespace fs = std::filesystem;
namespace ro = pimo::invoice::remote_original;
using namespace pimo;

constexpr int kDownloads = 200;
constexpr std::size_t kPdfBytes = 300 * 1024;

struct Setup {
  fs::path dir;
  std::unique_ptr<bench::Supervisor> peers;
  std::string ca_bundle;
  std::vector<std::string> connect_to;
  std::string connect_to_text;
  int port = 0;

  Setup() {
    dir = fs::temp_directory_path() / ("pimo-invoice-remote-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    peers = std::make_unique<bench::Supervisor>(dir / "peers", "issuer");
    std::ifstream in(peers->description());
    const auto d = nlohmann::json::parse(in);
    ca_bundle = d.at("ca_bundle").get<std::string>();
    connect_to_text = d.at("issuer").at("connect_to").get<std::string>();
    port = d.at("issuer").at("port").get<int>();
    for (std::size_t at = 0; at < connect_to_text.size();) {
      const auto comma = connect_to_text.find(',', at);
      connect_to.push_back(connect_to_text.substr(at, comma - at));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    ::setenv("SSL_CERT_FILE", ca_bundle.c_str(), 1);
    ::setenv(std::string(ro::kPlatformDomainsOverride).c_str(), d.at("issuer").at("domains").dump().c_str(), 1);
    ::setenv(std::string(ro::kConnectToOverride).c_str(), connect_to_text.c_str(), 1);
    ::setenv("PIMO_MAIL_DB_PATH", (dir / "mail_cache.db").c_str(), 1);
    auto conn = db::conn();
    if (!conn) throw std::runtime_error(conn.error());
  }
  ~Setup() {
    peers.reset();
    fs::remove_all(dir);
  }
  // A distinct link per message, so that no download finds the cache.
  static std::string url(int i) {
    return "https://nuonuo.pimo.test/big?bytes=" + std::to_string(kPdfBytes) + "&n=" + std::to_string(i);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_RemoteDownload(benchmark::State& state) {
  (void)setup();
  int i = 0;
  {
    auto conn = db::conn();
    (void)(*conn)->exec("DELETE FROM mail_attachments; DELETE FROM invoice_original_tasks; DELETE FROM mail_messages;");
    for (int m = 0; m < kDownloads * 2; ++m) {
      const std::string id = "m" + std::to_string(m);
      (void)(*conn)->exec("INSERT INTO mail_messages (account_id, message_id, thread_id, body_text) VALUES ('a1', '" +
                          id + "', 't', '下载发票 " + Setup::url(m) + "')");
    }
  }
  for (auto _ : state) {
    const std::string id = "m" + std::to_string(i);
    const std::string text = "下载发票 " + Setup::url(i++);
    std::function<boost::asio::awaitable<std::expected<std::int64_t, ro::DownloadFailure>>()> body = [&] {
      return ro::download("a1", id, text);
    };
    auto stored = runtime::run_blocking_future<std::expected<std::int64_t, ro::DownloadFailure>>(body);
    if (!stored || *stored != 1) state.SkipWithError("download failed");
  }
}
BENCHMARK(BM_RemoteDownload)->Iterations(kDownloads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FloorPlainGetAndStore(benchmark::State& state) {
  auto& s = setup();
  int i = 0;
  for (auto _ : state) {
    http_client::GuardedRequest guarded;
    guarded.request.url = Setup::url(kDownloads + i++);
    guarded.request.max_body_bytes = 20 * 1024 * 1024;
    guarded.policy.public_only = false;
    guarded.policy.connect_to = s.connect_to;
    std::function<boost::asio::awaitable<http_client::Result>()> body = [&] {
      return http_client::perform_guarded(http_client::invoice_platform(), guarded);
    };
    auto response = runtime::run_blocking_future<http_client::Result>(body);
    if (!response || !response->success()) {
      state.SkipWithError("plain GET failed");
      break;
    }
    if (!blob_store::store(response->body)) state.SkipWithError("store failed");
  }
}
BENCHMARK(BM_FloorPlainGetAndStore)->Iterations(kDownloads)->Unit(benchmark::kMillisecond)->UseRealTime();

// Debian's curl on the same URL (a process each, as a shell would run it).
void BM_PeerCurl(benchmark::State& state) {
  auto& s = setup();
  const std::string command = "curl -s -o /dev/null --cacert '" + s.ca_bundle + "' --connect-to nuonuo.pimo.test:443:127.0.0.1:" +
                              std::to_string(s.port) + " '" + Setup::url(0) + "'";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
}
BENCHMARK(BM_PeerCurl)->Iterations(kDownloads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

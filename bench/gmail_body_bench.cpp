// "mail.getThread" of a metadata-only Gmail message whose body is fetched on
// demand from the Google fake, for resources of about 100 KiB, 5 MiB and
// 16 MiB (Arg: the resource size in KiB), through dispatcher::invoke.
// Beside it, in the same run, its anchor: curl fetching the same resource
// from the fake plus one UPDATE storing the same body in the sqlite3 shell
// (".timer on") on the same database. Also the growth of the peak resident
// set during one fetch (VmHWM, reset through /proc/self/clear_refs).
//
// Targets: within 1.5x the anchor; peak RSS growth under 3x the resource.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "bench_paths.h"
#include "core/account.h"
#include "core/credential_store.h"
#include "core/db.h"
#include "core/dispatcher.h"
#include "core/storage_paths.h"

namespace fs = std::filesystem;
namespace db = pimo::db;
using nlohmann::json;

namespace {

// The peers' supervisor, answering one JSON command per line.
class Supervisor {
 public:
  explicit Supervisor(const fs::path& dir) {
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::close(to_child[1]);
      ::close(from_child[0]);
      ::execl("/usr/bin/python3", "python3", PIMO_PEERS_SCRIPT, "serve", "--dir", dir.c_str(), "--peers", "google",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = ::fdopen(to_child[1], "w");
    out_ = ::fdopen(from_child[0], "r");
    const std::string ready = line();
    if (!ready.starts_with("READY ")) throw std::runtime_error("peers did not start: " + ready);
    description_ = ready.substr(6);
  }
  ~Supervisor() {
    if (in_) std::fclose(in_);
    if (out_) std::fclose(out_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  json command(const json& request) {
    const std::string text = request.dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), in_);
    std::fflush(in_);
    auto reply = json::parse(line());
    if (reply.value("ok", false) != true) throw std::runtime_error("peer command failed: " + reply.dump());
    return reply;
  }
  const std::string& description() const { return description_; }

 private:
  std::string line() {
    std::string out;
    for (int c = std::fgetc(out_); c != EOF && c != '\n'; c = std::fgetc(out_)) out.push_back(static_cast<char>(c));
    return out;
  }
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  std::string description_;
};

struct Setup {
  fs::path dir;
  std::unique_ptr<Supervisor> peers;
  std::string origin;
  std::string ca_bundle;
  std::string account_id;
  std::string token;
  ~Setup() {
    peers.reset();
    fs::remove_all(dir);
  }
};

std::string invoke(const std::string& method, const json& params) {
  boost::asio::io_context ctx(1);
  std::string reply;
  boost::asio::co_spawn(ctx, pimo::dispatcher::invoke(method, params.dump()),
                        [&](std::exception_ptr, std::string r) { reply = std::move(r); });
  ctx.run();
  return reply;
}

void exec(const std::string& sql) {
  auto c = db::conn();
  if (!c) throw std::runtime_error(c.error());
  if (auto done = c->get().exec(sql); !done) throw std::runtime_error(done.error().text());
}

Setup& setup() {
  static Setup* s = [] {
    auto* out = new Setup;
    out->dir = fs::temp_directory_path() / ("pimo-gmail-body-bench-" + std::to_string(::getpid()));
    fs::remove_all(out->dir);
    fs::create_directories(out->dir);
    fs::permissions(out->dir, fs::perms::owner_all, fs::perm_options::replace);
    out->peers = std::make_unique<Supervisor>(out->dir / "peers");
    std::ifstream in(out->peers->description());
    auto d = json::parse(in);
    out->origin = d["google"]["origin"];
    out->ca_bundle = d["ca_bundle"];
    ::setenv("SSL_CERT_FILE", out->ca_bundle.c_str(), 1);
    ::setenv("PIMO_TEST_GOOGLE_ORIGIN", out->origin.c_str(), 1);
    ::setenv("PIMO_GMAIL_CLIENT_ID", d["google"]["client_id"].get<std::string>().c_str(), 1);
    pimo::storage_paths::Overrides paths;
    paths.account_store_path = out->dir / "account_store.json";
    paths.mail_db_path = out->dir / "mail_cache.db";
    pimo::storage_paths::configure(paths);
    pimo::credential_store::set_for_tests(std::make_shared<pimo::credential_store::MemoryStore>());

    auto started = json::parse(invoke("account.oauthStart", {{"identity", "alice@gmail.test"},
                                                             {"redirectUri", "http://127.0.0.1:1/cb"}}));
    auto added = json::parse(invoke("account.add", {{"provider", "gmail"},
                                                    {"authCode", d["google"]["auth_code"]},
                                                    {"oauthState", started["data"]["state"]}}));
    if (added["ok"] != true) throw std::runtime_error("account.add: " + added.dump());
    out->account_id = added["data"]["accountId"];
    auto token = pimo::account::load_access_token(out->account_id);
    if (!token || !*token) throw std::runtime_error("no access token stored");
    out->token = **token;
    return out;
  }();
  return *s;
}

// The message of `kib` KiB of resource: its body, base64url-encoded by the
// fake, takes three quarters of that.
std::string prepare_message(std::int64_t kib) {
  auto& s = setup();
  const std::string id = "body-" + std::to_string(kib);
  static std::set<std::string> made;
  if (made.insert(id).second) {
    const std::size_t body_bytes = static_cast<std::size_t>(kib) * 1024 / 4 * 3 - 1024;
    std::string body(body_bytes, 'x');
    for (std::size_t i = 0; i < body.size(); i += 64) body[i] = '\n';
    s.peers->command({{"cmd", "gmail_add_messages"},
                      {"messages", {{{"id", id}, {"threadId", "t-" + id}, {"body", body}}}}});
    std::ofstream(s.dir / (id + ".txt"), std::ios::binary) << body;
    exec("INSERT INTO mail_threads (account_id, folder, thread_id, message_id, internal_ts) VALUES ('" +
         s.account_id + "', 'inbox', 't-" + id + "', '" + id + "', 1);"
         "INSERT INTO mail_messages (message_id, thread_id, account_id, folder, label_ids, internal_ts) VALUES ('" +
         id + "', 't-" + id + "', '" + s.account_id + "', 'inbox', 'INBOX', 1);");
  }
  exec("UPDATE mail_messages SET body_materialized = 0, body_text = NULL, body_html = NULL WHERE message_id = '" +
       id + "'");
  return id;
}

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return 0;
}

// Seconds curl takes for the resource, and the sqlite3 shell for one UPDATE
// of the same body.
std::pair<double, double> anchor(const std::string& id) {
  auto& s = setup();
  const std::string url = s.origin + "/gmail/v1/users/me/messages/" + id + "?format=full";
  const std::string curl = "curl -s -o /dev/null -w '%{time_total}' --cacert '" + s.ca_bundle +
                           "' -H 'Authorization: Bearer " + s.token + "' '" + url + "'";
  double fetch = 0;
  if (FILE* pipe = ::popen(curl.c_str(), "r")) {
    std::array<char, 64> out{};
    if (std::fgets(out.data(), out.size(), pipe)) fetch = std::atof(out.data());
    ::pclose(pipe);
  }
  const auto script = s.dir / "anchor.sql";
  std::ofstream(script) << "PRAGMA journal_mode=WAL;\nCREATE TABLE IF NOT EXISTS bench_anchor (k INTEGER PRIMARY KEY, "
                           "v TEXT);\nINSERT OR IGNORE INTO bench_anchor VALUES (1, '');\n.timer on\n"
                        << "UPDATE bench_anchor SET v = CAST(readfile('" << (s.dir / (id + ".txt")).string()
                        << "') AS TEXT) WHERE k = 1;\n";
  const std::string shell = "sqlite3 '" + (s.dir / "mail_cache.db").string() + "' < '" + script.string() + "' 2>&1";
  double update = 0;
  if (FILE* pipe = ::popen(shell.c_str(), "r")) {
    std::array<char, 512> line{};
    const std::regex real(R"(Run Time: real ([0-9.]+))");
    while (std::fgets(line.data(), line.size(), pipe)) {
      std::cmatch m;
      if (std::regex_search(line.data(), m, real)) update += std::stod(m[1]);
    }
    ::pclose(pipe);
  }
  return {fetch, update};
}

void BM_GetThreadFetchesGmailBody(benchmark::State& state) {
  auto& s = setup();
  const std::int64_t kib = state.range(0);
  long growth_kib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = prepare_message(kib);
    const long before = status_kib("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";
    state.ResumeTiming();
    auto reply = json::parse(invoke("mail.getThread", {{"accountId", s.account_id}, {"threadId", "t-" + id},
                                                      {"messageId", id}}));
    state.PauseTiming();
    growth_kib = std::max(growth_kib, status_kib("VmHWM:") - before);
    if (reply["data"]["thread"]["messages"][0]["bodyState"] != "available") {
      state.SkipWithError(reply.dump().substr(0, 300).c_str());
    }
    state.ResumeTiming();
  }
  const auto [fetch, update] = anchor("body-" + std::to_string(kib));
  state.counters["anchor_ms"] = (fetch + update) * 1000;
  state.counters["anchor_curl_ms"] = fetch * 1000;
  state.counters["anchor_update_ms"] = update * 1000;
  state.counters["peak_rss_growth_x_resource"] = static_cast<double>(growth_kib) / static_cast<double>(kib);
}
BENCHMARK(BM_GetThreadFetchesGmailBody)
    ->Arg(100)
    ->Arg(5 * 1024)
    ->Arg(16 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

// A Gmail account signed in against the Google fake of a peers supervisor
// started for one benchmark program, with the process storage paths on a
// private temporary folder, and the helpers the Gmail benchmarks share:
// the generated mailbox, an emptied local store, and the plain replay of
// the Gmail requests one run sent (bench/gmail_replay.py) beside it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "bench_paths.h"
#include "core/account.h"
#include "core/credential_store.h"
#include "core/db.h"
#include "core/dispatcher.h"
#include "core/storage_paths.h"
#include "core/sync_gmail/metadata.h"

namespace pimo::bench {

namespace fs = std::filesystem;
namespace db = pimo::db;
using nlohmann::json;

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

inline std::string invoke(const std::string& method, const json& params) {
  boost::asio::io_context ctx(1);
  std::string reply;
  boost::asio::co_spawn(ctx, pimo::dispatcher::invoke(method, params.dump()),
                        [&](std::exception_ptr, std::string r) { reply = std::move(r); });
  ctx.run();
  return reply;
}

inline void exec(const std::string& sql) {
  auto c = db::conn();
  if (!c) throw std::runtime_error(c.error());
  if (auto done = c->get().exec(sql); !done) throw std::runtime_error(done.error().text());
}

// Built on first use. The peers also stop when the program ends without
// running its exit handlers, as the supervisor stops at the end of its input.
inline Setup& setup(const std::string& name) {
  static Setup* s = [&name] {
    auto* out = new Setup;
    out->dir = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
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
  // At exit the peers stop and the folder (the store of a large mailbox
  // among it) goes.
  static const bool removed_at_exit = (std::atexit([] { delete s; }), true);
  (void)removed_at_exit;
  return *s;
}

// Gmail metadata batches without the production pacing.
inline void unpaced_metadata() {
  pimo::sync_gmail::MetadataTiming timing;
  timing.pacing_per_id = std::chrono::milliseconds(0);
  pimo::sync_gmail::set_metadata_timing_for_tests(timing);
}

// `count` Inbox messages generated by the fake ("bench000000".. newest
// first, one second apart), made once per program.
inline void generate_inbox(Setup& s, int count) {
  static int made = 0;
  if (made == 0) s.peers->command({{"cmd", "gmail_generate"}, {"count", count}, {"prefix", "bench"}});
  if (made != 0 && made != count) throw std::runtime_error("the generated Inbox has another size");
  made = count;
}

// Forgets every Gmail row of the local store, the account's sync state
// included, so the next pass bootstraps.
inline void clear_gmail_store() {
  exec("DELETE FROM gmail_reconcile_seen; DELETE FROM gmail_reconcile_state; DELETE FROM gmail_metadata_retry; "
       "DELETE FROM mail_attachments; DELETE FROM mail_threads_fts; DELETE FROM mail_threads; "
       "DELETE FROM mail_messages; DELETE FROM gmail_folder_sync_state; DELETE FROM account_state");
}

inline std::int64_t store_count(const std::string& sql) {
  auto c = db::conn();
  if (!c) throw std::runtime_error(c.error());
  auto stmt = c->get().prepare("SELECT CAST((" + sql + ") AS TEXT)");
  if (!stmt) throw std::runtime_error(stmt.error().text());
  auto row = stmt->step();
  if (!row || !*row) return -1;
  return std::stoll(stmt->optional_text_at(0).value_or("-1"));
}

// "(?,?,..),(?,?,..)": `n` rows of `columns` parameters.
inline std::string value_rows(std::size_t n, int columns) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += i ? ",(" : "(";
    for (int c = 0; c < columns; ++c) out += c ? ",?" : "?";
    out += ")";
  }
  return out;
}

// The number of requests the fake has recorded so far.
inline std::size_t request_mark(Setup& s) {
  return s.peers->command({{"cmd", "google_requests"}, {"since", std::int64_t{1} << 40}})["total"].get<std::size_t>();
}

inline json requests_since(Setup& s, std::size_t mark) {
  return s.peers->command({{"cmd", "google_requests"}, {"since", mark}})["requests"];
}

// The fake's own time over the requests: received to answer ready.
inline double fake_ms(const json& requests) {
  double total = 0;
  for (const auto& r : requests) total += r.value("end_ms", 0.0) - r.value("t_ms", 0.0);
  return total;
}

struct ReplayRun {
  std::size_t requests = 0;
  double wall_ms = 0;
  double fake_ms = 0;
};

// Replays `requests` with bench/gmail_replay.py against the fake (`fresh`:
// a new TLS context and connection per request) and reads back the
// replay's own log entries. Any answer other than 200 fails. With `bodies`,
// the replay also writes the answers there (untimed).
inline ReplayRun replay(Setup& s, const json& requests, bool fresh = false, const fs::path& bodies = {}) {
  const fs::path log = s.dir / "replay-log.json";
  std::ofstream(log) << requests.dump();
  const std::size_t mark = request_mark(s);
  const std::string command = "python3 '" + std::string(PIMO_GMAIL_REPLAY_SCRIPT) + "' " +
                              (fresh ? "--fresh " : "") +
                              (bodies.empty() ? std::string() : "--bodies '" + bodies.string() + "' ") + "'" +
                              s.origin + "' '" + log.string() + "'";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    if (::pclose(pipe) != 0) throw std::runtime_error("replay failed: " + out);
  }
  const auto answer = json::parse(out);
  for (const auto& [status, n] : answer["statuses"].items()) {
    if (status != "200") throw std::runtime_error("replay answers " + answer["statuses"].dump());
  }
  return {answer["requests"].get<std::size_t>(), answer["wall_ms"].get<double>(), fake_ms(requests_since(s, mark))};
}

// Our run beside the replay of the Gmail requests it sent, per iteration;
// the counters are the means over the iterations of one repetition. With
// `fresh`, also the replay that reuses neither TLS context nor connection.
struct ReplayComparison {
  bool fresh = false;
  // When set, the plain replay writes the answers of the last run there.
  fs::path bodies{};
  double ours_ms = 0;
  double replay_ms = 0;
  double fresh_replay_ms = 0;
  double requests = 0;
  double ours_fake_ms = 0;
  double replay_fake_ms = 0;
  int runs = 0;

  // Times `ours` on the wall clock (the caller's timing is running), then
  // with timing paused replays what the fake recorded during it.
  template <class F>
  void run(benchmark::State& state, Setup& s, F&& ours) {
    state.PauseTiming();
    const std::size_t mark = request_mark(s);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    ours();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    json sent = json::array();
    for (auto& r : requests_since(s, mark)) {
      const std::string path = r.value("path", "");
      if (path.starts_with("/gmail/") || path.starts_with("/batch/")) sent.push_back(std::move(r));
    }
    const ReplayRun plain = replay(s, sent, false, bodies);
    if (plain.requests != sent.size()) throw std::runtime_error("the replay sent another number of requests");
    if (fresh) fresh_replay_ms += replay(s, sent, true).wall_ms;
    ours_ms += ms;
    replay_ms += plain.wall_ms;
    requests += static_cast<double>(sent.size());
    ours_fake_ms += fake_ms(sent);
    replay_fake_ms += plain.fake_ms;
    ++runs;
    state.ResumeTiming();
  }

  void set_counters(benchmark::State& state) const {
    if (runs == 0) return;
    const double n = runs;
    state.counters["ours_ms"] = ours_ms / n;
    state.counters["replay_ms"] = replay_ms / n;
    state.counters["x_replay"] = ours_ms / replay_ms;
    state.counters["requests"] = requests / n;
    state.counters["fake_ms_ours"] = ours_fake_ms / n;
    state.counters["fake_ms_replay"] = replay_fake_ms / n;
    if (fresh) state.counters["fresh_replay_ms"] = fresh_replay_ms / n;
  }
};

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:").
inline long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return 0;
}

}  // namespace pimo::bench

// A Gmail account signed in against the Google fake of a peers supervisor
// started for one benchmark program, with the process storage paths on a
// private temporary folder, and the helpers the Gmail benchmarks share.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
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

// Built on first use; at exit the supervisor stops its peers and the folder
// is removed. The peers also stop when the program ends without running its
// exit handlers, as the supervisor stops at the end of its input.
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
    std::atexit([] { delete s; });
    return out;
  }();
  return *s;
}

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

// The test peers' supervisor (tests/peers/pimo_peers.py serve) started for
// one benchmark program, answering one JSON command per line. It stops when
// its input ends, also when the program ends without its exit handlers.
//
//   Supervisor peers(dir / "peers", "google,keyring");
//   std::ifstream in(peers.description());   // the peers' peers.json
//   peers.command({{"cmd", "gmail_generate"}, {"count", 1}});
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_paths.h"

namespace pimo::bench {

class Supervisor {
 public:
  // `peers`: the comma-separated set of pimo_peers.py's --peers.
  explicit Supervisor(const std::filesystem::path& dir, const std::string& peers = "google") {
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::close(to_child[1]);
      ::close(from_child[0]);
      ::execl("/usr/bin/python3", "python3", PIMO_PEERS_SCRIPT, "serve", "--dir", dir.c_str(), "--peers",
              peers.c_str(), static_cast<char*>(nullptr));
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
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  nlohmann::json command(const nlohmann::json& request) {
    const std::string text = request.dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), in_);
    std::fflush(in_);
    auto reply = nlohmann::json::parse(line());
    if (reply.value("ok", false) != true) throw std::runtime_error("peer command failed: " + reply.dump());
    return reply;
  }
  // The path of the peers' description (peers.json).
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

}  // namespace pimo::bench

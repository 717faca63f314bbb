// The test peers' supervisor (tests/peers/pimo_peers.py serve) started for
// one benchmark program, answering one JSON command per line. It stops when
// its input ends, also when the program ends without its exit handlers.
//
//   Supervisor peers(dir / "peers", "google,keyring");
//   std::ifstream in(peers.description());   // the peers' peers.json
//   peers.command({{"cmd", "gmail_generate"}, {"count", 1}});
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_paths.h"
#include "peer_process.h"

namespace pimo::bench {

class Supervisor {
 public:
  // `peers`: the comma-separated set of pimo_peers.py's --peers.
  explicit Supervisor(const std::filesystem::path& dir, const std::string& peers = "google")
      : process_({"/usr/bin/python3", PIMO_PEERS_SCRIPT, "serve", "--dir", dir.string(), "--peers", peers}) {
    const std::string& ready = process_.first_line();
    if (!ready.starts_with("READY ")) throw std::runtime_error("peers did not start: " + ready);
    description_ = ready.substr(6);
  }

  nlohmann::json command(const nlohmann::json& request) {
    auto reply = nlohmann::json::parse(process_.ask(request.dump()));
    if (reply.value("ok", false) != true) throw std::runtime_error("peer command failed: " + reply.dump());
    return reply;
  }
  // The path of the peers' description (peers.json).
  const std::string& description() const { return description_; }

 private:
  LinePeer process_;
  std::string description_;
};

}  // namespace pimo::bench

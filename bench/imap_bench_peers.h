// What the IMAP benchmarks share: a private set of test peers (Dovecot
// only) whose first user's INBOX is written as a Maildir corpus before the
// first login, and a raw reader that speaks IMAP over loopback TLS without
// parsing (the anchors).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <nlohmann/json.hpp>

#include "bench_paths.h"
#include "imap_corpus.h"

namespace pimo::bench {

namespace fs = std::filesystem;
namespace asio = boost::asio;

struct BenchPeers {
  fs::path dir;
  int port = 0;
  int smtp_port = 0;
  std::string user, password, email;
  fs::path imap_log;
  fs::path mail_dir;  // Dovecot's mail root: <mail_dir>/<user>/Maildir
  BenchPeers() = default;
  BenchPeers(const BenchPeers&) = delete;
  BenchPeers& operator=(const BenchPeers&) = delete;
  ~BenchPeers() {
    if (!dir.empty()) {
      std::string stop = "/usr/bin/python3 '" + std::string(PIMO_PEERS_SCRIPT) + "' stop --dir '" + dir.string() + "'";
      (void)std::system(stop.c_str());
      fs::remove_all(dir);
    }
  }
};

// The peak resident set (VmHWM) in KiB, and its reset to the current size.
inline long peak_rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmHWM:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 20, '\n');
  }
  return 0;
}
inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The logins of `user` that Dovecot's log at `log` holds.
inline int login_count(const fs::path& log, const std::string& user) {
  std::ifstream in(log);
  const std::string mark = "Login: user=<" + user + ">";
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find(mark) != std::string::npos) ++n;
  return n;
}

inline void chown_tree(const fs::path& root, uid_t uid, gid_t gid) {
  (void)::chown(root.c_str(), uid, gid);
  for (const auto& e : fs::recursive_directory_iterator(root)) (void)::chown(e.path().c_str(), uid, gid);
}

// Starts the peers in a folder named after `stem` and writes `messages`
// corpus messages into the first user's INBOX (all \Seen); `kinds` names
// the peers to start ("imap", "imap,smtp").
inline BenchPeers* start_bench_peers(const std::string& stem, std::size_t messages,
                                     const std::string& kinds = "imap") {
  auto dir = fs::temp_directory_path() / (stem + "-" + std::to_string(::getpid()));
  std::string start = "/usr/bin/python3 '" + std::string(PIMO_PEERS_SCRIPT) + "' start --dir '" + dir.string() +
                      "' --peers " + kinds + " > /dev/null";
  if (std::system(start.c_str()) != 0) return nullptr;
  auto* peers = new BenchPeers;
  peers->dir = dir;
  std::ifstream in(dir / "peers.json");
  auto d = nlohmann::json::parse(in);
  peers->port = d["imap"]["tls_port"];
  peers->user = d["users"][0]["name"];
  peers->password = d["users"][0]["password"];
  peers->email = d["users"][0]["email"];
  peers->imap_log = d["imap"]["log"].get<std::string>();
  if (d.contains("smtp")) peers->smtp_port = d["smtp"]["tls_port"];
  ::setenv("SSL_CERT_FILE", d["ca_bundle"].get<std::string>().c_str(), 1);
  fs::path mail = fs::path(d["imap"]["mail_dir"].get<std::string>());
  peers->mail_dir = mail;
  fs::path maildir = mail / peers->user / "Maildir";
  for (auto sub : {"cur", "new", "tmp"}) fs::create_directories(maildir / sub);
  for (std::size_t i = 1; i <= messages; ++i) {
    auto text = corpus_message(i);
    auto name = std::to_string(1796000000 + i) + ".M" + std::to_string(i) + "P1.bench,S=" +
                std::to_string(text.size()) + ":2,S";
    std::ofstream(maildir / "cur" / name, std::ios::binary) << text;
  }
  struct stat st {};
  ::stat(mail.c_str(), &st);
  chown_tree(mail / peers->user, st.st_uid, st.st_gid);
  return peers;
}

// account.add's parameters for the peers' first user as a custom account
// on their IMAP peer (TLS) and the SMTP peer at `smtp_port` with
// `smtp_security` ("ssl", "starttls").
inline nlohmann::json custom_account_params(const BenchPeers& peers, int smtp_port,
                                            const std::string& smtp_security) {
  return {{"provider", "custom"},
          {"identity", peers.email},
          {"password", peers.password},
          {"imapHost", "127.0.0.1"},
          {"imapPort", peers.port},
          {"imapSecurity", "SSL"},
          {"smtpHost", "127.0.0.1"},
          {"smtpPort", smtp_port},
          {"smtpSecurity", smtp_security}};
}

// A raw IMAP connection: commands written as given, answers read as bytes
// up to the tagged line, never parsed.
class RawImap {
 public:
  explicit RawImap(const BenchPeers& peers) : ctx_(asio::ssl::context::tls_client), s_(io_, ctx_) {
    ctx_.set_default_verify_paths();
    ctx_.set_verify_mode(asio::ssl::verify_peer);
    s_.next_layer().connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), peers.port));
    SSL_set1_host(s_.native_handle(), "127.0.0.1");
    s_.handshake(asio::ssl::stream_base::client);
    until("* OK ");
  }
  ~RawImap() {
    boost::system::error_code ec;
    asio::write(s_, asio::buffer(std::string("z LOGOUT\r\n")), ec);
  }
  // Sends "<tag> <text>" and reads to the line starting with "<tag> ";
  // gives the bytes of the answer.
  std::string command(const std::string& tag, const std::string& text) {
    buf_.clear();
    asio::write(s_, asio::buffer(tag + " " + text + "\r\n"));
    auto end = until(tag + " ");
    return buf_.substr(0, end);
  }
  // Sends "<tag> <text>" without waiting for its answer; `finish` reads to
  // that tag's line later and drops what it read.
  void send(const std::string& tag, const std::string& text) {
    asio::write(s_, asio::buffer(tag + " " + text + "\r\n"));
  }
  void finish(const std::string& tag) { buf_.erase(0, until(tag + " ")); }
  // Sends the commands in one write and reads to the completion of the
  // last one.
  void pipeline(const std::vector<std::pair<std::string, std::string>>& commands) {
    buf_.clear();
    std::string out;
    for (const auto& [tag, text] : commands) out += tag + " " + text + "\r\n";
    asio::write(s_, asio::buffer(out));
    until(commands.back().first + " ");
  }

 private:
  std::size_t until(const std::string& tag) {
    std::size_t line = 0;
    char chunk[64 * 1024];
    while (true) {
      auto nl = buf_.find("\r\n", line);
      if (nl != std::string::npos) {
        if (buf_.compare(line, tag.size(), tag) == 0) return nl + 2;
        line = nl + 2;
        continue;
      }
      boost::system::error_code ec;
      auto n = s_.read_some(asio::buffer(chunk), ec);
      if (ec) throw std::runtime_error("raw reader: " + ec.message());
      buf_.append(chunk, n);
    }
  }
  asio::io_context io_;
  asio::ssl::context ctx_;
  asio::ssl::stream<asio::ip::tcp::socket> s_;
  std::string buf_;
};

}  // namespace pimo::bench

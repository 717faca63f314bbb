#include "support/imap_rawlog.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>

namespace pimo::test {

ImapRawlog::ImapRawlog(Peers& peers, const std::vector<std::string>& without) : peers_(peers) {
  static std::atomic<int> next{0};
  dir_ = peers.dir() / ("rawlog-" + std::to_string(::getpid()) + "-" + std::to_string(next++));
  std::filesystem::create_directories(dir_);
  // Dovecot's mail processes write here under their own user.
  std::filesystem::permissions(dir_, std::filesystem::perms::all);
  nlohmann::json request = {{"cmd", "imap_configure"}, {"settings", {{"rawlog_dir", dir_.string()}}}};
  if (!without.empty()) request["without"] = without;
  auto reply = peers.command(request);
  if (!reply) throw std::runtime_error("rawlog: " + reply.error());
}

ImapRawlog::~ImapRawlog() { (void)peers_.command({{"cmd", "imap_configure"}, {"settings", nlohmann::json::object()}}); }

std::string ImapRawlog::client_input() const {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    if (e.path().extension() == ".in") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::string out;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    out += s.str();
  }
  return out;
}

std::vector<std::string> ImapRawlog::commands() const {
  std::vector<std::string> out;
  std::istringstream in(client_input());
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Each line starts with its time ("1797493149.553819 ").
    if (auto stamp = line.find(' '); stamp != std::string::npos &&
                                     line.find_first_not_of("0123456789.") == stamp)
      line.erase(0, stamp + 1);
    auto space = line.find(' ');
    if (space == std::string::npos) continue;
    out.push_back(line.substr(space + 1));
  }
  return out;
}

}  // namespace pimo::test

// Dovecot's rawlog for one test: while it lives, every IMAP session the
// peers' Dovecot starts writes what the client sent into a private folder
// (after login, so no password reaches it).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/peers.h"

namespace pimo::test {

class ImapRawlog {
 public:
  // Turns the rawlog on; `without` capabilities are removed as well.
  explicit ImapRawlog(Peers& peers, const std::vector<std::string>& without = {});
  // Turns it off again and restores the capabilities.
  ~ImapRawlog();
  ImapRawlog(const ImapRawlog&) = delete;
  ImapRawlog& operator=(const ImapRawlog&) = delete;

  // Everything the clients sent so far, session after session, each line
  // with its time.
  std::string client_input() const;
  // The lines of client_input() without their time and first word (the
  // tag, for a command line: "UID STORE 7 ...").
  std::vector<std::string> commands() const;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  Peers& peers_;
  std::filesystem::path dir_;
};

}  // namespace pimo::test

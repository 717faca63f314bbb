// What the two IMAP benchmarks share: the corpus (message i of the mailbox
// the fetch benchmark writes for Dovecot, and the header fields a FETCH of
// the identity fields answers for it), the --messages=N option and the
// framing-and-parsing loop over a recorded answer.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/imap_client/parser.h"

namespace pimo::bench {

// The identity header fields of message i (From, To, Subject, Date,
// Message-ID), in the order the message carries them.
inline std::string corpus_identity_fields(std::size_t i) {
  const std::string n = std::to_string(i);
  return "From: Sender " + n + " <sender" + n + "@example.com>\r\nTo: Bench <bench@example.com>\r\n"
         "Subject: Benchmark message number " + n + "\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\n"
         "Message-ID: <bench-" + n + "@example.com>\r\n";
}

// Message i: text/plain and a named PDF attachment.
inline std::string corpus_message(std::size_t i) {
  const std::string n = std::to_string(i);
  return corpus_identity_fields(i) + "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=b" + n + "\r\n\r\n--b" + n +
         "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello " + n + "\r\n--b" + n +
         "\r\nContent-Type: application/pdf; name=\"invoice-" + n + ".pdf\"\r\n"
         "Content-Disposition: attachment; filename=\"invoice-" + n + ".pdf\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b" + n + "--\r\n";
}

// Takes --messages=N out of the arguments (N stays `count` without it) and
// gives the others.
inline std::vector<char*> take_messages_option(int argc, char** argv, std::size_t& count) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--messages=", 11) == 0) count = std::strtoull(argv[i] + 11, nullptr, 10);
    else args.push_back(argv[i]);
  }
  return args;
}

// Takes --page=P out of the arguments (at least 1; `page` stays as it is
// without it).
inline void take_page_option(std::vector<char*>& args, std::size_t& page) {
  std::erase_if(args, [&](char* a) {
    if (std::strncmp(a, "--page=", 7) != 0) return false;
    page = std::max<std::size_t>(std::strtoull(a + 7, nullptr, 10), 1);
    return true;
  });
}

// Frames and parses every response of `answer` in turn, up to the first that
// is incomplete; `each` gets every parse result.
template <class Each>
void parse_each_response(std::string_view answer, Each&& each) {
  imap_client::ParseLimits limits;
  while (!answer.empty()) {
    imap_client::FrameScan scan;
    auto framed = imap_client::frame_response(answer, scan, limits);
    if (framed.kind != imap_client::FrameResult::Kind::Complete) break;
    auto parsed = imap_client::parse_response(answer.substr(0, framed.length), limits);
    each(parsed);
    answer.remove_prefix(framed.length);
  }
}

}  // namespace pimo::bench

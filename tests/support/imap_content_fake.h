// A scripted IMAP server holding one message for the content fetches: its
// BODYSTRUCTURE, RFC822.SIZE and section bytes, answering UID FETCH of byte
// ranges and of whole sections, with switches for servers that refuse or
// ignore ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/imap_fakes.h"

namespace pimo::test {

struct FakeContentMessage {
  std::uint32_t uid_validity = 7;
  std::uint32_t uid = 5;
  std::string body_structure;
  // Section bytes; "" is the whole message.
  std::map<std::string, std::string> sections;
  // RFC822.SIZE; the whole message's length unless given.
  std::optional<std::uint64_t> rfc822_size;
  // Every range request is answered NO.
  bool refuse_ranges = false;
  // The range request at this offset is answered NO.
  std::optional<std::uint64_t> refuse_range_at;
  // Bytes per range answer (more than 1 MiB: a server ignoring the bound).
  std::size_t range_answer = 1'048'576;
};

FakeImapServer::Script fake_content_script(FakeContentMessage message);

// BODYSTRUCTURE pieces: a text part, a single part with a file name, a
// multipart/mixed of parts.
std::string text_part(std::uint64_t size, const std::string& subtype = "PLAIN", const std::string& charset = "utf-8",
                      const std::string& encoding = "7BIT");
std::string file_part(const std::string& type, const std::string& subtype, const std::string& name,
                      std::uint64_t size, const std::string& encoding = "7BIT");
std::string mixed(const std::vector<std::string>& parts);

// How many received command lines contain `text`.
std::size_t count_sent(const FakeImapServer& server, std::string_view text);

}  // namespace pimo::test

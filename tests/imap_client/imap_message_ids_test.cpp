// Canonical Message-IDs, the stable draft Message-ID and the Message-ID of
// a remote draft's source.
#include "core/imap_client/message_ids.h"
#include "core/imap_draft_sync.h"
#include "core/send.h"

namespace ic = pimo::imap_client;

namespace {

TEST(ImapMessageIds, CanonicalForms) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {" <ABC@XY7> ", "abc@xy7"},
      {"abc@xy7", "abc@xy7"},
      {"  <<ABC@xy7>>  ", "abc@xy7"},
      {"<ABC@XY7", "abc@xy7"},
      {"< Mixed.Ünï@Host >", "mixed.Ünï@host"},
      {"<>", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ic::canonical_rfc_message_id(c.in), c.out);
    EXPECT_EQ(pimo::send::canonical_message_id(c.in), c.out);
    EXPECT_EQ(pimo::imap_draft_sync::canonical_message_id(c.in), c.out);
  }
}

TEST(ImapMessageIds, StableDraftMessageId) {
  const std::string at = "@h";
  struct Case {
    const char* name;
    std::string id;
    bool stable;
  } cases[] = {
      {"998 bytes", std::string(996, 'a') + at, true},
      {"999 bytes", std::string(997, 'a') + at, false},
      {"no at sign", "<abc.example>", false},
      {"line break", "<a\r\nb@h>", false},
      {"NUL", std::string("<a\0b@h>", 7), false},
      {"empty", "<>", false},
      {"bracketed", "<A@H>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ic::validate_draft_message_id(c.id);
    EXPECT_EQ(r.has_value(), c.stable);
    if (!r) {
      EXPECT_EQ(r.error(), ic::ImapError::protocol("invalid stable Draft Message-ID"));
    }
  }
}

TEST(ImapMessageIds, RemoteDraftMessageId) {
  using R = ic::ImapResult<std::optional<std::string>>;
  std::string long_headers = "Subject: x\r\n";
  while (long_headers.size() <= ic::kRemoteDraftHeaderLimit) long_headers += "X-Pad: " + std::string(100, 'p') + "\r\n";
  struct Case {
    const char* name;
    std::string source;
    R expected;
  } cases[] = {
      {"CRLF header block", "Message-ID: <One@Host>\r\nSubject: s\r\n\r\nMessage-ID: <body@host>\r\n", std::optional<std::string>("one@host")},
      {"LF header block", "Subject: s\nMessage-ID: <Two@Host>\n\nbody\n", std::optional<std::string>("two@host")},
      {"no Message-ID", "Subject: s\r\n\r\nbody", std::optional<std::string>()},
      {"unstable Message-ID", "Message-ID: <nohost>\r\n\r\nbody", std::optional<std::string>()},
      {"300 bytes without a blank line", "Message-ID: <w@h>\r\nX-Pad: " + std::string(260, 'x') + "\r\n",
       std::optional<std::string>("w@h")},
      {"headers past the bound", long_headers, R(std::unexpected(ic::ImapError::protocol(
                                                   "remote Draft headers exceed the bounded parser limit")))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ic::draft_rfc_message_id(c.source), c.expected);
  }
}

}  // namespace

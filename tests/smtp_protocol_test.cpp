// The SMTP reply reader and the EHLO keywords, over bytes.
#include <gtest/gtest.h>

#include "core/smtp_protocol.h"

namespace sp = pimo::smtp_protocol;

namespace {

// One row of the parser table. Defaults let a row name just the fields of its own outcome: a row
// with neither incomplete nor error set expects a complete reply.
struct ReplyCase {
  const char* name;
  std::string bytes;
  // Expected outcome: a reply (code, lines, bytes consumed), more bytes
  // needed, or a response error whose cause is given.
  int code = 0;
  // One entry per reply line, with code and separator stripped. A bare "250" still gives one empty
  // entry, not an empty list.
  std::vector<std::string> lines{};
  // Counts the line ends too: "220 smtp.test ESMTP" is 19 characters, plus CR and LF makes 21. In
  // the three-line row 15 + 16 + 10 = 41, so the "221 next" reply stays in the buffer for the next
  // call.
  std::size_t consumed = 0;
  bool incomplete = false;
  const char* error = nullptr;
};

TEST(SmtpReply, ParsesCompleteRepliesAndRefusesMalformedOnes) {
  // The endless line row has no line end at all, so the length limit must apply before one is
  // found; otherwise the parser would ask for more bytes without bound.
  const std::vector<ReplyCase> cases = {
      {.name = "one line", .bytes = "220 smtp.test ESMTP\r\n", .code = 220, .lines = {"smtp.test ESMTP"}, .consumed = 21},
      {.name = "several lines, only the first reply taken",
       .bytes = "250-smtp.test\r\n250-AUTH PLAIN\r\n250 HELP\r\n221 next\r\n",
       .code = 250,
       .lines = {"smtp.test", "AUTH PLAIN", "HELP"},
       .consumed = 41},
      {.name = "bare code", .bytes = "250\r\n", .code = 250, .lines = {""}, .consumed = 5},
      {.name = "bare line feed", .bytes = "235 ok\n", .code = 235, .lines = {"ok"}, .consumed = 7},
      {.name = "no line end yet", .bytes = "250 O", .incomplete = true},
      {.name = "continuation without its last line", .bytes = "250-a\r\n250 b", .incomplete = true},
      {.name = "empty", .bytes = "", .incomplete = true},
      {.name = "not a code", .bytes = "hello\r\n", .error = "invalid reply code"},
      {.name = "code out of range", .bytes = "199 x\r\n", .error = "invalid reply code"},
      {.name = "short code", .bytes = "25\r\n", .error = "invalid reply code"},
      {.name = "codes differ", .bytes = "250-a\r\n251 b\r\n", .error = "reply lines carry different codes"},
      {.name = "bad separator", .bytes = "250_x\r\n", .error = "invalid reply separator"},
      {.name = "endless line", .bytes = "250 " + std::string(sp::kMaxReplyLine + 1, 'a'), .error = "reply line too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = sp::parse_reply(c.bytes);
    // The result has two layers: the outer one holds an error or a success, the inner one a reply
    // or nothing. Errors are checked first because the inner layer exists just on success.
    if (c.error) {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().kind, sp::ClientError::Kind::Response);
      EXPECT_EQ(parsed.error().cause, c.error);
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error().describe();
    // Needing more bytes is a success with an empty inner value, so a reader can tell "read on"
    // from "give up".
    if (c.incomplete) {
      EXPECT_FALSE(parsed->has_value());
      continue;
    }
    ASSERT_TRUE(parsed->has_value());
    EXPECT_EQ((*parsed)->reply.code, c.code);
    EXPECT_EQ((*parsed)->reply.lines, c.lines);
    EXPECT_EQ((*parsed)->consumed, c.consumed);
  }
}

TEST(SmtpReply, BoundsTheNumberOfLines) {
  std::string many;
  // Each line is a continuation, so the reply never ends. The parser has to fail on the line count
  // here instead of reporting an incomplete reply.
  for (std::size_t i = 0; i < sp::kMaxReplyLines + 1; ++i) many += "250-x\r\n";
  auto parsed = sp::parse_reply(many);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().cause, "reply too long");
}

TEST(SmtpExtensions, ReadsTheKeywordsOfTheEhloReply) {
  // Mixed case, a repeated mechanism, the older "AUTH=" form and an empty line are all put into
  // one reply.
  const sp::Reply ehlo{250,
                       {"smtp.test greets you", "size 1000", "starttls", "AUTH login Plain", "AUTH=CRAM-MD5 LOGIN",
                        "8BITMIME", "SMTPUTF8", ""}};
  const auto ext = sp::parse_extensions(ehlo);
  EXPECT_TRUE(ext.starttls);
  EXPECT_TRUE(ext.smtputf8);
  EXPECT_TRUE(ext.eight_bit_mime);
  // Names are upper-cased and kept in order of first appearance. LOGIN comes from both AUTH lines
  // but is listed once, and CRAM-MD5 is added from the "AUTH=" line.
  EXPECT_EQ(ext.auth, (std::vector<std::string>{"LOGIN", "PLAIN", "CRAM-MD5"}));
  // The lookup ignores case as well: "plain" finds the stored "PLAIN".
  EXPECT_TRUE(ext.offers_auth("plain"));
  EXPECT_FALSE(ext.offers_auth("XOAUTH2"));
  // Eight reply lines went in and seven entries are kept.
  EXPECT_EQ(ext.lines.size(), 7u);

  // The greeting line is no keyword line.
  const auto bare = sp::parse_extensions(sp::Reply{250, {"STARTTLS"}});
  EXPECT_FALSE(bare.starttls);
}

TEST(SmtpClientError, DescribesEachClassWithItsPhrase) {
  using K = sp::ClientError::Kind;
  // The numeric code appears just in the transient and permanent phrases. Network and Timeout
  // share one prefix, so their text differs by cause alone, and an empty cause drops the colon
  // too.
  const std::vector<std::pair<sp::ClientError, std::string>> cases = {
      {{K::Transient, 454, "4.7.0 try later"}, "transient error (454): 4.7.0 try later"},
      {{K::Permanent, 535, "bad credentials"}, "permanent error (535): bad credentials"},
      {{K::Response, 0, "invalid reply code"}, "response error: invalid reply code"},
      {{K::Client, 0, "no mechanism"}, "internal client error: no mechanism"},
      {{K::Connection, 0, "Connection refused"}, "Connection error: Connection refused"},
      {{K::Network, 0, "connection closed by the server"}, "network error: connection closed by the server"},
      {{K::Timeout, 0, "reading the reply timed out"}, "network error: reading the reply timed out"},
      {{K::Tls, 0, ""}, "tls error"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.describe(), text);
}

}  // namespace

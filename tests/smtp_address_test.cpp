// Mailbox addresses of the SMTP envelope: the forms people and programs write
// them in, and the local parts and domains the rules refuse.
#include "core/smtp_address.h"

namespace pimo::smtp_client {
namespace {

TEST(SmtpAddress, ParsesTheWrittenFormsToOneBareAddress) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  } cases[] = {
      {"ann@x.test", "ann@x.test"},
      {" ann@x.test ", "ann@x.test"},
      {"Ann <ann@x.test>", "ann@x.test"},
      {"\"Doe, Ann\" <ann@x.test>", "ann@x.test"},
      {"< ann @ x.test >", "ann@x.test"},
      {"Ann.Lee+tag@Sub.Example-Mail.test", "Ann.Lee+tag@Sub.Example-Mail.test"},
      {"\"ann lee\"@x.test", "\"ann lee\"@x.test"},
      {"\"a\\\"b\"@x.test", "\"a\\\"b\"@x.test"},
      {"postmaster@[192.0.2.1]", "postmaster@[192.0.2.1]"},
      {"a@[IPv6:2001:db8::1]", "a@[IPv6:2001:db8::1]"},
      {"\xe7\x94\xa8\xe6\x88\xb7@\xe4\xbe\x8b\xe5\xad\x90.test", "\xe7\x94\xa8\xe6\x88\xb7@\xe4\xbe\x8b\xe5\xad\x90.test"},
      {"localhost-user@localhost", "localhost-user@localhost"},
      // Refused.
      {"a@b@c.test", std::nullopt},  // split at the last "@": "a@b" is no local part
      {"not an address", std::nullopt},
      {"", std::nullopt},
      {"@x.test", std::nullopt},
      {"ann@", std::nullopt},
      {".ann@x.test", std::nullopt},
      {"ann.@x.test", std::nullopt},
      {"a..b@x.test", std::nullopt},
      {"a b@x.test", std::nullopt},
      {"a,b@x.test", std::nullopt},
      {"\"\"@x.test", std::nullopt},
      {"\"a\"b\"@x.test", std::nullopt},
      {"a@x..test", std::nullopt},
      {"a@x.test.", std::nullopt},
      {"a@-x.test", std::nullopt},
      {"a@x-.test", std::nullopt},
      {"a@x_y.test", std::nullopt},
      {"a@[300.1.1.1]", std::nullopt},
      {"a@[IPv6:zz]", std::nullopt},
      {"a@[tag:general]", std::nullopt},
      {"a\x01@x.test", std::nullopt},
      {"a@x\r\n.test", std::nullopt},
      {"\xff@x.test", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_mailbox_address(c.text), c.want) << c.text;
  // The table sees just the joined text, so this checks that the parser keeps local part and
  // domain as separate fields.
  auto parsed = parse_mailbox_address("Ann <ann@x.test>");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, (MailboxAddress{"ann", "x.test"}));
}

// Each limit is tried on both sides: a local part of 64 bytes passes and one of 65 fails, a domain
// label of 63 passes and one of 64 fails.
TEST(SmtpAddress, LengthLimits) {
  const std::string local64(64, 'a');
  const std::string label63(63, 'b');
  EXPECT_TRUE(normalize_mailbox_address(local64 + "@x.test"));
  EXPECT_FALSE(normalize_mailbox_address(local64 + "a@x.test"));
  EXPECT_TRUE(normalize_mailbox_address("a@" + label63 + ".test"));
  EXPECT_FALSE(normalize_mailbox_address("a@" + label63 + "b.test"));
  // Built from ten-byte steps, nine letters and a dot, so the loop ends at exactly 250 bytes with
  // a trailing dot and every label far below its own limit.
  std::string domain;
  while (domain.size() < 250) domain += label63.substr(0, 9) + ".";
  // The cut at 251 keeps all 250 bytes, so with `test` this domain is 254 bytes long.
  EXPECT_TRUE(is_valid_domain(domain.substr(0, 255 - 4) + "test"));
  EXPECT_FALSE(is_valid_domain(domain + "testab"));  // 256 bytes
}

}  // namespace
}  // namespace pimo::smtp_client

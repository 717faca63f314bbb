/*
 * Checks how server settings are read, compared and recognised. Security words and host names are
 * normalized before comparison, Netease addresses select a server pair by domain, and hand-entered
 * settings are traced back to a known provider when address and servers both fit. The last step
 * builds on the earlier ones, since its rows also vary host case, trailing dots and the security
 * word.
 */
#include "core/provider/endpoints.h"

#include <gtest/gtest.h>

#include "core/provider/netease163.h"
#include "core/provider/qq.h"

namespace pimo::provider {
namespace {

// Only the outer white space is removed, so "start tls" is not accepted, and "tls" is no synonym
// for either word.
TEST(ImapSecurity, WordsTrimmedAndWithoutRegardToAsciiCase) {
  struct Case {
    const char* text;
    std::optional<ImapSecurity> security;
  };
  const Case cases[] = {
      {"  StartTLS ", ImapSecurity::StartTls},
      {"SSL", ImapSecurity::Ssl},
      {"\tssl\n", ImapSecurity::Ssl},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"tls", std::nullopt},
      {"start tls", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(imap_security_from_wire(c.text), c.security) << c.text;
  EXPECT_EQ(as_wire(ImapSecurity::StartTls), "starttls");
}

TEST(HostsMatch, TrimmedWithoutTrailingDotsIgnoringAsciiCase) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  };
  // An empty host and "..." both reduce to nothing and therefore match. The string literals are
  // split after the escapes because a hex escape takes in every hex digit that follows, and the c
  // of "cher" is one. Only ASCII letters are folded, so the last row, with two different byte
  // pairs, does not match.
  const Case cases[] = {
      {"imap.qq.com", "IMAP.QQ.COM", true},
      {" imap.qq.com.. ", "imap.qq.com", true},
      {"imap.qq.com", "imap.qq.co", false},
      {"imap.qq.com", "mail.imap.qq.com", false},
      {"", "...", true},
      {"\tSMTP.Example.COM.\n", "smtp.example.com", true},
      {"smtp-1.example.com", "smtp_1.example.com", false},
      {"mail.b\xc3\xbc" "cher.de", "MAIL.B\xc3\xbc" "CHER.DE", true},  // the same non-ASCII bytes
      {"mail.b\xc3\xbc" "cher.de", "mail.b\xc3\x9c" "cher.de", false},  // a non-ASCII letter in another case
  };
  for (const auto& c : cases) EXPECT_EQ(hosts_match(c.a, c.b), c.match) << c.a << " / " << c.b;
}

TEST(NeteaseServerChoice, FollowsTheUntrimmedAddressDomain) {
  struct Case {
    const char* identity;
    std::string_view imap_host;
  };
  // The trailing space in the second row hides the 126.com suffix, so the address falls back to
  // the 163 servers, as unknown domains and an empty address do.
  const Case cases[] = {
      {"BOB@126.COM", "imap.126.com"},
      {"BOB@126.COM ", "imap.163.com"},  // not trimmed before the suffix test
      {"bob@yeah.net", "imap.yeah.net"},
      {"bob@163.com", "imap.163.com"},
      {"bob@example.com", "imap.163.com"},
      {"", "imap.163.com"},
  };
  for (const auto& c : cases) {
    auto endpoints = netease163::NETEASE163_ADAPTER.endpoints_for_identity(c.identity);
    ASSERT_TRUE(endpoints) << c.identity;
    EXPECT_EQ(endpoints->imap_host, c.imap_host) << c.identity;
    EXPECT_EQ(endpoints->smtp_port, 465);
    EXPECT_TRUE(endpoints->requires_imap_id);
  }
}

// Returns a fresh copy each time, so a test can change one field without touching the preset.
ProviderEndpoints qq_preset() { return qq::kDefaultEndpoints.to_endpoints(); }

// The address domain selects the preset, and the ports, hosts and IMAP security must then agree
// with it. The variants below each start from a matching preset and change what the row is about.
TEST(CustomProviderInference, RecognisesOnlyExactPresets) {
  ProviderEndpoints mixed_case = qq_preset();
  mixed_case.imap_host = "IMAP.QQ.com.";
  mixed_case.smtp_host = " Smtp.QQ.COM";
  ProviderEndpoints plain_port = qq_preset();
  plain_port.imap_port = 143;
  ProviderEndpoints starttls = qq_preset();
  starttls.imap_security = ImapSecurity::StartTls;
  ProviderEndpoints other_id = qq_preset();
  other_id.requires_imap_id = true;  // not compared
  const ProviderEndpoints netease126 = netease163::k126Endpoints.to_endpoints();
  const ProviderEndpoints icloud{"imap.mail.me.com", "smtp.mail.me.com", 993, 587, ImapSecurity::Ssl, false};

  struct Case {
    const char* name;
    const char* address;
    ProviderEndpoints endpoints;
    std::optional<std::string_view> smtp_security;
    std::optional<ProviderKind> kind;
  };
  // A missing security word skips that check, while an empty one is compared and fails. A given
  // word must suit the SMTP port: ssl on 465, starttls on 587. The 126 servers fit only a 126
  // address, although 126 and 163 share one kind.
  const Case cases[] = {
      {"exact", "bob@qq.com", qq_preset(), std::nullopt, ProviderKind::Qq},
      {"foxmail", "bob@foxmail.com", qq_preset(), std::nullopt, ProviderKind::Qq},
      {"domain with dots, hosts in other case", " bob@QQ.com.. ", mixed_case, std::nullopt, ProviderKind::Qq},
      {"IMAP port 143", "bob@qq.com", plain_port, std::nullopt, std::nullopt},
      {"IMAP security differs", "bob@qq.com", starttls, std::nullopt, std::nullopt},
      {"IMAP ID not compared", "bob@qq.com", other_id, std::nullopt, ProviderKind::Qq},
      {"no at sign", "bob.qq.com", qq_preset(), std::nullopt, std::nullopt},
      {"empty local part", "@qq.com", qq_preset(), std::nullopt, std::nullopt},
      {"lone at sign", "bob@", qq_preset(), std::nullopt, std::nullopt},
      {"only dots after the at sign", "bob@...", qq_preset(), std::nullopt, std::nullopt},
      {"subdomain", "bob@mail.qq.com", qq_preset(), std::nullopt, std::nullopt},
      {"ssl word on 465", "bob@qq.com", qq_preset(), " SSL ", ProviderKind::Qq},
      {"starttls word on 465", "bob@qq.com", qq_preset(), "starttls", std::nullopt},
      {"empty word", "bob@qq.com", qq_preset(), "", std::nullopt},
      {"starttls word on 587", "bob@me.com", icloud, "STARTTLS", ProviderKind::ICloud},
      {"126 pair for a 126 address", "bob@126.com", netease126, std::nullopt, ProviderKind::Netease163},
      {"126 pair for a 163 address", "bob@163.com", netease126, std::nullopt, std::nullopt},
      {"gmail never", "bob@gmail.com", qq_preset(), std::nullopt, std::nullopt},
      {"outlook never", "bob@outlook.com", qq_preset(), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(infer_fixed_provider_from_custom(c.address, c.endpoints, c.smtp_security), c.kind) << c.name;
  }
}

}  // namespace
}  // namespace pimo::provider

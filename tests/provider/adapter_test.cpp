/*
 * Checks the provider adapters through tables of expected results: descriptors, default endpoints,
 * sync strategies, folder roles and the mapping of failures to user actions. Adapters are looked
 * up by kind and compared by address where identity matters. Folder and failure tables run both
 * the free function and one or more adapters over the same rows, so the two routes cannot drift
 * apart unnoticed. Many rows hold input that fits several rules, and these fix the order in which
 * the rules are tried.
 */
#include "core/provider/adapter.h"

#include <gtest/gtest.h>

#include "core/provider/custom.h"
#include "core/provider/gmail.h"
#include "core/provider/microsoft.h"
#include "core/provider/netease163.h"

namespace pimo::provider {
namespace {

using errors::DomainCode;

// Kept by hand: a kind missing from this list is skipped by the loops over it without any test
// failing.
constexpr ProviderKind kAllKinds[] = {ProviderKind::Gmail,   ProviderKind::Microsoft, ProviderKind::Netease163,
                                      ProviderKind::Qq,      ProviderKind::Mail139,   ProviderKind::Mail189,
                                      ProviderKind::Aliyun,  ProviderKind::ICloud,    ProviderKind::Custom};

// Compares each kind's fixed data with a table. The size limits are whole multiples of 1024 *
// 1024, for example 26214400 = 25 * 1048576, and Custom has none. The flags are compared by
// position, so their order here must be that of the descriptor.
TEST(ProviderAdapters, DescriptorsAndDefaultEndpoints) {
  struct Case {
    ProviderKind kind;
    std::optional<std::uint64_t> size_limit;
    std::string_view scheme;
    std::array<bool, 4> flags;
    std::optional<std::uint16_t> smtp_port;  // none: no default endpoints
    bool requires_imap_id;
  };
  const Case cases[] = {
      {ProviderKind::Gmail, 26214400, "gmail_labels", {false, true, true, false}, std::nullopt, false},
      {ProviderKind::Microsoft, 36700160, "outlook_defaults", {false, true, true, true}, 587, false},
      {ProviderKind::Netease163, 52428800, "imap_common", {true, true, true, true}, 465, true},
      {ProviderKind::Qq, 52428800, "imap_common", {true, true, true, true}, 465, false},
      {ProviderKind::Mail139, 52428800, "imap_common", {true, true, true, true}, 465, true},
      {ProviderKind::Mail189, 52428800, "imap_common", {true, true, true, true}, 465, false},
      {ProviderKind::Aliyun, 52428800, "imap_common", {true, true, true, true}, 465, false},
      {ProviderKind::ICloud, 20971520, "imap_common", {true, true, true, true}, 587, false},
      {ProviderKind::Custom, std::nullopt, "imap_common", {true, true, true, true}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const ProviderAdapter& adapter = adapter_for(c.kind);
    const std::string name(as_wire(c.kind));
    EXPECT_EQ(adapter.descriptor().kind, c.kind) << name;
    EXPECT_EQ(adapter.descriptor().size_limit, c.size_limit) << name;
    EXPECT_EQ(adapter.descriptor().folder_naming_scheme, c.scheme) << name;
    EXPECT_EQ(adapter.descriptor().capability_flags, c.flags) << name;
    const DefaultEndpoints* defaults = adapter.default_endpoints();
    // Stops the test on a mismatch. After it, a non-null defaults pointer means that smtp_port
    // holds a value, which the dereference further down relies on.
    ASSERT_EQ(defaults != nullptr, c.smtp_port.has_value()) << name;
    // Gmail and Custom take this branch. They must give no endpoints for an address either, and
    // the checks below would read through a null pointer.
    if (!defaults) {
      EXPECT_FALSE(adapter.endpoints_for_identity("someone@example.com")) << name;
      continue;
    }
    EXPECT_EQ(defaults->imap_port, 993) << name;
    EXPECT_EQ(defaults->imap_security, ImapSecurity::Ssl) << name;
    EXPECT_EQ(defaults->smtp_port, *c.smtp_port) << name;
    EXPECT_EQ(defaults->requires_imap_id, c.requires_imap_id) << name;
    EXPECT_FALSE(defaults->imap_host.empty()) << name;
    // An address at a domain that belongs to no provider gets the plain defaults. This holds even
    // for Netease163, which picks its servers by the address domain.
    EXPECT_EQ(adapter.endpoints_for_identity("someone@example.com"), defaults->to_endpoints()) << name;
  }
}

// Adapters and strategies are single shared objects, so the checks compare addresses and not
// contents.
TEST(ProviderAdapters, LookupsAndStrategies) {
  for (auto kind : kAllKinds) {
    const ProviderAdapter* fixed = adapter_for_kind(kind);
    // The two lookups differ only for Custom: adapter_for_kind gives null, while adapter_for gives
    // the custom adapter.
    if (kind == ProviderKind::Custom) {
      EXPECT_EQ(fixed, nullptr);
    } else {
      EXPECT_EQ(fixed, &adapter_for(kind)) << as_wire(kind);
    }
  }
  EXPECT_EQ(&adapter_for(ProviderKind::Custom), &custom::CUSTOM_ADAPTER);
  EXPECT_EQ(adapter_for(ProviderKind::Gmail).sync_strategy(), &strategy::GMAIL_SYNC_STRATEGY);
  EXPECT_EQ(adapter_for(ProviderKind::Custom).sync_strategy(), &strategy::IMAP_SYNC_STRATEGY);
  EXPECT_EQ(adapter_for(ProviderKind::Qq).sync_strategy(), &strategy::IMAP_SYNC_STRATEGY);
  // Microsoft has default endpoints but no sync strategy, so a caller must test the strategy
  // pointer before using it.
  EXPECT_EQ(microsoft::MICROSOFT_ADAPTER.sync_strategy(), nullptr);
  EXPECT_NE(microsoft::MICROSOFT_ADAPTER.default_endpoints(), nullptr);
}

// Names are matched by the words they contain, after trimming and without regard to case. A name
// without a known word, or an empty one, has no role.
TEST(FolderRoles, CommonAndGmailRules) {
  struct Case {
    const char* name;
    std::optional<FolderRole> common;
    std::optional<FolderRole> gmail;
  };
  // Several rows fit two roles and show which wins: "Sent Archive" is Sent, "Inbox/Junk" is Inbox
  // and "Deleted Drafts" is Drafts. The columns differ only for "Sent [Gmail]/All Mail", where
  // Gmail looks for its all-mail folder before the common words and gives Archive.
  const Case cases[] = {
      {"  INBOX ", FolderRole::Inbox, FolderRole::Inbox},
      {"Junk E-mail", FolderRole::Spam, FolderRole::Spam},
      {"Sent Archive", FolderRole::Sent, FolderRole::Sent},
      {"Inbox/Junk", FolderRole::Inbox, FolderRole::Inbox},
      {"Deleted Drafts", FolderRole::Drafts, FolderRole::Drafts},
      {"Deleted Items", FolderRole::Trash, FolderRole::Trash},
      {"[Gmail]/ALL MAIL", FolderRole::Archive, FolderRole::Archive},
      {"Sent [Gmail]/All Mail", FolderRole::Sent, FolderRole::Archive},
      {" all mail ", FolderRole::Archive, FolderRole::Archive},
      {"Receipts", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folder_role_from_name(c.name), c.common) << c.name;
    // Qq stands for the adapters that use the common rules unchanged.
    EXPECT_EQ(adapter_for(ProviderKind::Qq).normalize_folder_role(c.name), c.common) << c.name;
    EXPECT_EQ(adapter_for(ProviderKind::Gmail).normalize_folder_role(c.name), c.gmail) << c.name;
  }
}

// Failures that carry a status or response code are classified by it first, and by their text
// where the code does not decide.
TEST(FailureMapping, StructuredFailures) {
  struct Case {
    const char* name;
    ProviderFailure failure;
    MappedProviderError mapped;
  };
  // The last flag is independent of the action: 503 and 404 both give retry_later with
  // NetworkTimeout, but only 503 is retryable. A 401 depends on its body, where invalid_grant in
  // either case asks for a new authorization and an empty body for a new login. IMAP codes ignore
  // case, and an undecided code such as ALERT falls through to the text. An SMTP code other than
  // 421 counts as a rejection in these rows, even 250.
  const Case cases[] = {
      {"401 invalid_grant", HttpFailure{401, R"({"error":"INVALID_GRANT"})"},
       {"re_authorize", DomainCode::AuthProviderDenied, false}},
      {"401", HttpFailure{401, ""}, {"relogin", DomainCode::AuthTokenExpired, false}},
      {"403", HttpFailure{403, ""}, {"re_authorize", DomainCode::AuthProviderDenied, false}},
      {"408", HttpFailure{408, ""}, {"retry_later", DomainCode::NetworkTimeout, true}},
      {"429", HttpFailure{429, ""}, {"retry_later", DomainCode::RateLimited, true}},
      {"503", HttpFailure{503, ""}, {"retry_later", DomainCode::NetworkTimeout, true}},
      {"404", HttpFailure{404, ""}, {"retry_later", DomainCode::NetworkTimeout, false}},
      {"imap authenticationfailed", ImapFailure{"authenticationfailed", "no"},
       {"re_authorize", DomainCode::AuthProviderDenied, false}},
      {"imap UNAVAILABLE", ImapFailure{"UNAVAILABLE", ""}, {"retry_later", DomainCode::NetworkTimeout, true}},
      {"imap OVERQUOTA", ImapFailure{"OVERQUOTA", ""}, {"retry_later", DomainCode::RateLimited, true}},
      {"imap other code, disabled text", ImapFailure{"ALERT", "IMAP disabled for this account"},
       {"enable_imap", DomainCode::ProtocolImapDisabled, false}},
      {"imap unsafe login", ImapFailure{std::nullopt, "Unsafe Login. Please contact"},
       {"enable_imap", DomainCode::ProtocolImapDisabled, false}},
      {"imap other", ImapFailure{std::nullopt, "BAD"}, {"retry_later", DomainCode::NetworkTimeout, true}},
      {"smtp 421", SmtpFailure{421}, {"retry_later", DomainCode::RateLimited, true}},
      {"smtp 250", SmtpFailure{250}, {"check_smtp_settings", DomainCode::ProtocolSmtpRejected, false}},
      {"smtp 535", SmtpFailure{535}, {"check_smtp_settings", DomainCode::ProtocolSmtpRejected, false}},
      {"tls", TransportFailure{"TLS handshake failed"}, {"check_network", DomainCode::NetworkTimeout, false}},
      {"reset", TransportFailure{"connection reset"}, {"retry_later", DomainCode::NetworkTimeout, true}},
      {"other", OtherFailure{"?"}, {"retry_later", DomainCode::Internal, false}},
  };
  for (const auto& c : cases) {
    // The free function and the Gmail adapter must give the same answer for every row.
    EXPECT_EQ(classify_error_scaffold(c.failure), c.mapped) << c.name;
    EXPECT_EQ(adapter_for(ProviderKind::Gmail).classify_error(c.failure), c.mapped) << c.name;
  }
}

// Here only a message text is known, so the mapping rests on words found in it, without regard to
// case.
TEST(FailureMapping, FailureTexts) {
  struct Case {
    const char* text;
    MappedProviderError mapped;
  };
  // The order of the rules shows where two fit. "invalid_grant: token expired" gives relogin, so
  // the expired token is tested before the grant, and "smtp 5.7.0 rate limit exceeded" stays an
  // SMTP rejection and is not retried. Blank or unrecognised text ends in the retryable network
  // default, so "session expired" lands there for want of the word "token".
  const Case cases[] = {
      {"  Access TOKEN has EXPIRED ", {"relogin", DomainCode::AuthTokenExpired, false}},
      {"invalid_grant", {"re_authorize", DomainCode::AuthProviderDenied, false}},
      {"Provider denied the request", {"re_authorize", DomainCode::AuthProviderDenied, false}},
      {"IMAP disabled", {"enable_imap", DomainCode::ProtocolImapDisabled, false}},
      {"SMTP 5.7.8 auth", {"check_smtp_settings", DomainCode::ProtocolSmtpRejected, false}},
      {"Too Many Requests", {"retry_later", DomainCode::RateLimited, true}},
      {"db locked", {"retry_later", DomainCode::LocalDbLocked, true}},
      {"connection timed out", {"retry_later", DomainCode::NetworkTimeout, true}},
      {"", {"retry_later", DomainCode::NetworkTimeout, true}},
      {" \t\n ", {"retry_later", DomainCode::NetworkTimeout, true}},
      {"session expired", {"retry_later", DomainCode::NetworkTimeout, true}},  // no "token"
      {"invalid_grant: token expired", {"relogin", DomainCode::AuthTokenExpired, false}},
      {"Access denied", {"re_authorize", DomainCode::AuthProviderDenied, false}},
      {"SMTP rejected the sender", {"check_smtp_settings", DomainCode::ProtocolSmtpRejected, false}},
      {"smtp 5.7.0 rate limit exceeded", {"check_smtp_settings", DomainCode::ProtocolSmtpRejected, false}},
      {"Rate limit reached", {"retry_later", DomainCode::RateLimited, true}},
      {"TOO MANY REQUESTS", {"retry_later", DomainCode::RateLimited, true}},
      {"connection reset by peer", {"retry_later", DomainCode::NetworkTimeout, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(netease163::classify_auth_error(c.text), c.mapped) << c.text;
    // No kind may change the shared text mapping, so each row is repeated for every listed
    // adapter.
    for (auto kind : kAllKinds) EXPECT_EQ(adapter_for(kind).map_error(c.text), c.mapped) << c.text;
  }
}

}  // namespace
}  // namespace pimo::provider

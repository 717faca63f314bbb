/*
 * Pins down how sync errors are built, worded and sorted into categories. One test bounds the
 * length of the debug text, one maps credential error envelopes to sync errors, and one pairs
 * errors with their debug text and failure kind. The last two are tables in which a row is an
 * input with its expected result, so a change to a mapping needs its row changed too.
 */
#include "core/sync_types.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace pimo::sync_types {
namespace {

// Fills in just the two codes that the mapping rows vary; the other fields keep their defaults.
errors::ErrorEnvelope envelope(std::string domain, std::optional<std::string> provider = std::nullopt) {
  errors::ErrorEnvelope e;
  e.domain_code = std::move(domain);
  e.provider_code = std::move(provider);
  return e;
}

// A failure's text may carry a server's reply: the reported line, its
// prefix included, keeps to 4,096 bytes and never splits a character.
TEST(SyncErrorDebugMessage, KeepsToTheReportedTextBound) {
  // The reply is 4090 + 2 + 100 = 4192 bytes, over the bound even without a prefix. Its two-byte
  // character starts at offset 4090: behind the four bytes of "db: " it fills the last two places
  // of the bound, and behind the six of "auth: " it begins just past it.
  const std::string reply = std::string(4'090, 'x') + "\xC3\xA9" + std::string(100, 'y');
  const std::pair<SyncError, std::string> cases[] = {
      {SyncError::network(reply), "network: "}, {SyncError::auth_denied(reply), "auth: "},
      {SyncError::db(reply), "db: "},           {SyncError::parse(reply), "parse: "},
      {SyncError::other(reply), ""},
  };
  for (const auto& [error, prefix] : cases) {
    const std::string text = error.debug_message();
    EXPECT_LE(text.size(), 4'096u) << prefix;
    // The floor sits two bytes under the bound, which leaves room to drop a partial character but
    // fails a cut that throws away more.
    EXPECT_GE(text.size(), 4'094u) << prefix;
    EXPECT_TRUE(text.starts_with(prefix + "xxx")) << prefix;
    EXPECT_TRUE(text::is_valid_utf8(text)) << prefix;
  }
  EXPECT_EQ(SyncError::parse("short").debug_message(), "parse: short");
}

TEST(SyncErrorFromCredentialEnvelope, MapsEveryRow) {
  struct Case {
    // Empty means that no envelope came back, which has its own error code, distinct from the one
    // for an envelope with an unlisted domain.
    std::optional<errors::ErrorEnvelope> input;
    SyncError expected;
  };
  // The domain code is weighed before the provider code: RATE_LIMITED wins even beside
  // invalid_grant. AUTH_X shows that the auth rows go by the AUTH_ prefix, which plain AUTH lacks,
  // while NETWORK_OFFLINE shows that a NETWORK_ prefix alone is not enough. Provider codes match
  // by case, so Invalid_Grant falls back to the general denial. The five storage codes under
  // INTERNAL become network errors, not db errors.
  const Case cases[] = {
      {std::nullopt, SyncError::other("CREDENTIAL_RESPONSE_INVALID")},
      {envelope("RATE_LIMITED", "invalid_grant"), SyncError::rate_limited()},
      {envelope("LOCAL_DB_BUSY"), SyncError::db("CREDENTIAL_STORAGE_UNAVAILABLE")},
      {envelope("LOCAL_DB_LOCKED"), SyncError::db("CREDENTIAL_STORAGE_UNAVAILABLE")},
      {envelope("NETWORK_TIMEOUT"), SyncError::network("CREDENTIAL_NETWORK_UNAVAILABLE")},
      {envelope("NETWORK_DNS_FAIL"), SyncError::network("CREDENTIAL_NETWORK_UNAVAILABLE")},
      {envelope("NETWORK_TLS_FAIL"), SyncError::network("CREDENTIAL_NETWORK_UNAVAILABLE")},
      {envelope("NETWORK_OFFLINE"), SyncError::other("CREDENTIAL_CONFIGURATION_UNAVAILABLE")},
      {envelope("AUTH_TOKEN_EXPIRED"), SyncError::auth_denied("GMAIL_AUTHORIZATION_DENIED")},
      {envelope("AUTH_TOKEN_EXPIRED", "invalid_grant"), SyncError::auth_denied("GMAIL_AUTHORIZATION_EXPIRED")},
      {envelope("AUTH_X", "invalid_token"), SyncError::auth_denied("GMAIL_AUTHORIZATION_EXPIRED")},
      {envelope("AUTH_X", "insufficient_scope"), SyncError::auth_denied("GMAIL_REQUIRED_SCOPE_MISSING")},
      {envelope("AUTH_X", "GMAIL_REQUIRED_SCOPE_MISSING"), SyncError::auth_denied("GMAIL_REQUIRED_SCOPE_MISSING")},
      {envelope("AUTH_X", "REFRESH_TOKEN_MISSING"), SyncError::auth_denied("REFRESH_TOKEN_MISSING")},
      {envelope("AUTH_X", "Invalid_Grant"), SyncError::auth_denied("GMAIL_AUTHORIZATION_DENIED")},
      {envelope("AUTH"), SyncError::other("CREDENTIAL_CONFIGURATION_UNAVAILABLE")},
      {envelope("INTERNAL", "KEYCHAIN_READ_FAILED"), SyncError::network("CREDENTIAL_STORE_UNAVAILABLE")},
      {envelope("INTERNAL", "ACCOUNT_PERSIST_FAILED"), SyncError::network("CREDENTIAL_STORE_UNAVAILABLE")},
      {envelope("INTERNAL", "ACCESS_TOKEN_READ_FAILED"), SyncError::network("CREDENTIAL_STORE_UNAVAILABLE")},
      {envelope("INTERNAL", "CREDENTIAL_COMMIT_FAILED"), SyncError::network("CREDENTIAL_STORE_UNAVAILABLE")},
      {envelope("INTERNAL", "ACCESS_TOKEN_PERSIST_FAILED"), SyncError::network("CREDENTIAL_STORE_UNAVAILABLE")},
      {envelope("INTERNAL"), SyncError::other("CREDENTIAL_CONFIGURATION_UNAVAILABLE")},
      {envelope("INTERNAL", "OTHER"), SyncError::other("CREDENTIAL_CONFIGURATION_UNAVAILABLE")},
  };
  for (const auto& c : cases) {
    auto got = SyncError::from_credential_envelope(c.input);
    EXPECT_EQ(got, c.expected) << (c.input ? c.input->domain_code : "none") << " -> " << got.debug_message();
  }
}

TEST(SyncError, DebugTextAndCategory) {
  struct Case {
    SyncError error;
    const char* debug;
    const char* kind;
  };
  // The kind does not follow from the constructor alone: three BODY_FETCH codes move a network
  // error into kinds of their own, so changing such a code's text also changes its category. An
  // error made by other has no prefix in its debug text and shares the provider kind with
  // history_gone.
  const Case cases[] = {
      {SyncError::network("CREDENTIAL_STORE_UNAVAILABLE"), "network: CREDENTIAL_STORE_UNAVAILABLE", "network"},
      {SyncError::network("BODY_FETCH_TARGET_CHANGED"), "network: BODY_FETCH_TARGET_CHANGED", "providerChanged"},
      {SyncError::network("BODY_FETCH_DEADLINE_EXCEEDED"), "network: BODY_FETCH_DEADLINE_EXCEEDED", "serverTimeout"},
      {SyncError::network("BODY_FETCH_INCOMPLETE_RESPONSE"), "network: BODY_FETCH_INCOMPLETE_RESPONSE",
       "providerIncomplete"},
      {SyncError::auth_denied("GMAIL_AUTHORIZATION_DENIED"), "auth: GMAIL_AUTHORIZATION_DENIED", "authentication"},
      {SyncError::rate_limited(), "rate limited", "rateLimited"},
      {SyncError::history_gone(), "history watermark expired", "provider"},
      {SyncError::cancelled(), "cancelled", "cancelled"},
      {SyncError::db("locked"), "db: locked", "localStorage"},
      {SyncError::parse("bad"), "parse: bad", "messageFormat"},
      {SyncError::other("x"), "x", "provider"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.debug_message(), c.debug);
    EXPECT_EQ(c.error.failure_kind(), c.kind) << c.debug;
  }
}

}  // namespace
}  // namespace pimo::sync_types

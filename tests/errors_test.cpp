/*
 * Pins how an error envelope is built from a domain code and how it is written out. build_error
 * derives the text, display key and retry flag from the code and carries the caller's other values
 * along, shortening only a long debug message. The remaining tests compare exact JSON texts, so a
 * renamed or reordered member fails here.
 */
#include "core/errors.h"

#include <gtest/gtest.h>

#include "core/apple_bridge.h"

namespace pimo::errors {
namespace {

TEST(BuildError, FixesDisplayKeyAndRetryFromTheCode) {
  struct Case {
    DomainCode code;
    const char* text;
    const char* key;
    bool retryable;
  };
  const Case cases[] = {
      {DomainCode::LocalDbBusy, "LOCAL_DB_BUSY", "error.local.dbBusy", true},
      {DomainCode::UnknownMethod, "UNKNOWN_METHOD", "error.internal", false},
      {DomainCode::NetworkTimeout, "NETWORK_TIMEOUT", "error.network.timeout", true},
      {DomainCode::NetworkDnsFail, "NETWORK_DNS_FAIL", "error.network.dnsFail", true},
      {DomainCode::NetworkTlsFail, "NETWORK_TLS_FAIL", "error.network.tlsFail", true},
      {DomainCode::RateLimited, "RATE_LIMITED", "error.network.rateLimited", true},
      {DomainCode::LocalDbLocked, "LOCAL_DB_LOCKED", "error.local.dbLocked", false},
      {DomainCode::Internal, "INTERNAL", "error.internal", false},
  };
  for (const auto& c : cases) {
    // Each row passes the same other arguments, so whatever differs between the envelopes comes
    // from the code alone.
    auto e = build_error(c.code, std::nullopt, 500, std::nullopt);
    EXPECT_EQ(e.domain_code, c.text);
    EXPECT_EQ(e.display_key, c.key);
    EXPECT_EQ(e.retryable, c.retryable) << c.text;
    EXPECT_EQ(e.http_or_proto_code, 500);
    EXPECT_FALSE(e.provider_code.has_value());
    EXPECT_FALSE(e.debug_message.has_value());
  }
  int retryable = 0;
  // Walks the codes by number from 0, each true adding 1. The table above already holds five
  // retryable rows, so a total of 5 means no code outside it is retryable; a new retryable code
  // has to raise this number.
  for (int i = 0; i < kDomainCodeCount; ++i) retryable += is_retryable(static_cast<DomainCode>(i));
  EXPECT_EQ(retryable, 5);
}

// A debug message may carry a provider's reply: it keeps to 4,096 bytes and
// never splits a character.
TEST(BuildError, CutsALongDebugMessageAtACharacterBoundary) {
  // The prefix is 14 bytes, so with 4,081 x's the two-byte character fills bytes 4,095 and 4,096
  // counted from 0. A plain cut at 4,096 would keep its first half, so the whole character goes
  // and 4,095 bytes remain.
  const std::string reply = "Gmail failed: " + std::string(4'081, 'x') + "\xC3\xA9" + std::string(50, 'y');
  const auto cut = build_error(DomainCode::NetworkTimeout, "X", 503, reply);
  EXPECT_EQ(cut.debug_message, reply.substr(0, 4'095));
  EXPECT_EQ(build_error(DomainCode::NetworkTimeout, "X", 503, "short").debug_message, "short");
  EXPECT_EQ(build_error(DomainCode::NetworkTimeout, "X", 503, std::nullopt).debug_message, std::nullopt);
}

// Empty and absent are different: an empty provider code is written as an empty string, while an
// absent protocol code is written as null.
TEST(BuildError, KeepsAnEmptyProviderCode) {
  auto e = build_error(DomainCode::Internal, std::string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(e.provider_code.has_value());
  EXPECT_EQ(to_json_value(e)["providerCode"], "");
  EXPECT_TRUE(to_json_value(e)["httpOrProtoCode"].is_null());
}

TEST(BridgeReplies, MembersInByteOrder) {
  // The caller's code lands in providerCode; the domain code stays INTERNAL, which also fixes the
  // display key. Members are sorted at both levels, and data is present as null.
  EXPECT_EQ(apple_bridge::bridge_error("CORE_TERMINATING", "The native core is preparing to terminate"),
            R"({"data":null,"error":{"debugMessage":"The native core is preparing to terminate",)"
            R"("displayKey":"error.internal","domainCode":"INTERNAL","httpOrProtoCode":500,)"
            R"("providerCode":"CORE_TERMINATING","retryable":false},"ok":false})");
  EXPECT_EQ(apple_bridge::cancelled_bridge_response(),
            R"({"data":null,"error":{"debugMessage":"The native request was cancelled",)"
            R"("displayKey":"error.cancelled","domainCode":"CANCELLED","httpOrProtoCode":499,)"
            R"("providerCode":"REQUEST_CANCELLED","retryable":false},"ok":false})");
}

TEST(ErrorEnvelope, DeclaredOrderAndDebugRendering) {
  auto e = build_error(DomainCode::NotFound, std::string("X"), 404, std::string("gone"));
  // Unlike the bridge replies, this form follows the order of declaration, with domainCode first.
  EXPECT_EQ(to_json_declared(e),
            R"({"domainCode":"NOT_FOUND","providerCode":"X","httpOrProtoCode":404,)"
            R"("retryable":false,"displayKey":"error.notFound","debugMessage":"gone"})");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test and
  // leaves the rest of the rendering open.
  EXPECT_EQ(debug_string(e).rfind("ErrorEnvelope { domain_code: ", 0), 0u);
}

}  // namespace
}  // namespace pimo::errors

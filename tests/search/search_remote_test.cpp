// The pieces of a provider page that need no provider: the projection of
// stored hits (one item per thread), the mappings to the IMAP engine's
// records, and the error reply of each failure variant.
#include "core/handler_support.h"
#include "core/search_remote.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/store_fixture.h"

namespace pimo::search {
namespace {

using json = nlohmann::json;
using sync_types::SyncError;

// Seeds a small store in which thread ta is complete, message m3 has neither a thread row nor any
// text, and m4 belongs to another account. The tests pick their hits from these to reach the
// fallbacks and the failures.
class SearchHitProjection : public test::StoreTest {
 protected:
  void SetUp() override {
    test::StoreTest::SetUp();
    exec("INSERT INTO mail_threads (account_id, folder, thread_id, message_id, subject, time_label, internal_ts) "
         "VALUES ('acc', 'inbox', 'ta', 'm1', 'Thread A', 'Mar 5', 30)");
    // m2 has an address but no sender name, so its from field falls back to the address. The NULL
    // columns of m3 have to come out as empty strings and not as JSON nulls.
    exec("INSERT INTO mail_messages (message_id, thread_id, account_id, sender, sender_email, subject, snippet, "
         "internal_ts) VALUES "
         "('m1', 'ta', 'acc', 'Ann', 'ann@pimo.test', 'Invoice', 'first', 30), "
         "('m2', 'ta', 'acc', NULL, 'ann@pimo.test', 'Re: Invoice', 'second', 20), "
         "('m3', 'tb', 'acc', NULL, NULL, NULL, NULL, 10), "
         "('m4', 'tc', 'other', 'Eve', 'eve@pimo.test', 'Elsewhere', '', 5)");
  }
};

TEST_F(SearchHitProjection, OneItemPerThreadInHitOrder) {
  // m2 and m1 share thread ta. The first hit stands for the thread, so m2 is kept although m1 is
  // newer (30 against 20), and the result follows the order of the hits and not the time.
  auto items = load_provider_hits(c(), "acc", {"m2", "m3", "m1"});
  ASSERT_TRUE(items.has_value()) << items.error();
  // The displayed time is the thread's label, while internalTs is the message's own value, so the
  // first item pairs Mar 5 with 20 and not with the thread's 30.
  EXPECT_EQ(*items, (std::vector<json>{
                        {{"threadId", "ta"}, {"messageId", "m2"}, {"subject", "Re: Invoice"}, {"snippet", "second"},
                         {"from", "ann@pimo.test"}, {"timestamp", "Mar 5"}, {"internalTs", 20}},
                        // No thread row: the time is the message's own.
                        {{"threadId", "tb"}, {"messageId", "m3"}, {"subject", ""}, {"snippet", ""}, {"from", ""},
                         {"timestamp", "10"}, {"internalTs", 10}},
                    }));
  // No hits is a valid page and gives an empty list, not an error.
  EXPECT_TRUE(load_provider_hits(c(), "acc", {}).value().empty());
  // A hit of another account, or none stored, has no projection.
  EXPECT_EQ(load_provider_hits(c(), "acc", {"m1", "m4"}).error(),
            "provider search metadata committed without a local projection");
  EXPECT_EQ(load_provider_hits(c(), "acc", {"gone"}).error(),
            "provider search metadata committed without a local projection");
}

TEST_F(SearchHitProjection, AStatementThatCannotBePreparedFails) {
  // The projection reads mail_threads, so dropping the table makes the statement fail to prepare.
  // The error then carries SQLite's own text behind a prefix that names the step.
  exec("DROP TABLE mail_threads");
  EXPECT_EQ(load_provider_hits(c(), "acc", {"m1"}).error(),
            "prepare provider search projection: no such table: mail_threads");
}

// The records hold the same values in a different member order: the position begins with the
// mailbox index, while the engine's cursor ends with it. Distinct sample values make a swapped
// pair visible.
TEST(SearchEngineMappings, FieldForField) {
  const ImapSearchPosition position{3, 77, 9, std::string(64, 'e'), true};
  const auto engine = to_engine_cursor(position);
  EXPECT_EQ(engine, (sync_imap::ImapSearchCursor{std::string(64, 'e'), 77, 9, 3}));
  // The engine's cursor has no place for the header flag, so the caller has to pass it again on
  // the way back. Without it the round trip could not restore the position.
  EXPECT_EQ(from_engine_cursor(engine, true), position);
  EXPECT_EQ(from_engine_cursor(sync_imap::ImapSearchCursor{"d", std::nullopt, std::nullopt, 1}, false),
            (ImapSearchPosition{1, std::nullopt, std::nullopt, "d", false}));

  // The first member, UNSEEN, does not appear in the client filter. The two flags differ, so
  // exchanging them would fail the comparison.
  const ImapHeaderFilterPlan plan{"UNSEEN", 1000, 5000, "ann", "bob", "report", true, false};
  EXPECT_EQ(to_client_header_filter(plan),
            (sync_imap::ClientHeaderFilter{1000, 5000, "ann", "bob", "report", true, false}));
  // Criteria that are not set have to stay unset. Turning an absent text into an empty one would
  // no longer equal the expected record.
  EXPECT_EQ(to_client_header_filter(ImapHeaderFilterPlan{"ALL", 7, std::nullopt, "ann", std::nullopt, std::nullopt, std::nullopt,
                                                         std::nullopt}),
            (sync_imap::ClientHeaderFilter{7, std::nullopt, "ann", std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt}));
}

// Different failures may share a reply: an unparsable response and an ignored criterion both
// become SEARCH_PROVIDER_RESPONSE_INVALID with status 502.
TEST(SearchProviderErrors, EachVariant) {
  struct Case {
    SyncError failure;
    const char* domain;
    const char* code;
    int status;
    const char* message;
  } cases[] = {
      {SyncError::network("dns"), "NETWORK_TIMEOUT", "SEARCH_PROVIDER_NETWORK_FAILED", 504,
       "Remote search could not reach the provider"},
      {SyncError::auth_denied("no token"), "AUTH_PROVIDER_DENIED", "SEARCH_PROVIDER_AUTH_REQUIRED", 401,
       "Remote search authorization is unavailable"},
      {SyncError::rate_limited(), "RATE_LIMITED", "SEARCH_PROVIDER_RATE_LIMITED", 429,
       "Remote search is temporarily rate limited"},
      {SyncError::history_gone(), "VALIDATION_FAILED", "SEARCH_PROVIDER_CURSOR_EXPIRED", 409,
       "The provider search cursor expired; restart the search"},
      {SyncError::cancelled(), "VALIDATION_FAILED", "SEARCH_CANCELLED", 499, "Remote search was cancelled"},
      {SyncError::db("disk full"), "INTERNAL", "SEARCH_PROVIDER_COMMIT_FAILED", 500,
       "Remote search metadata could not be committed"},
      {SyncError::parse("bad json"), "INTERNAL", "SEARCH_PROVIDER_RESPONSE_INVALID", 502,
       "Remote search returned an invalid response"},
      {SyncError::other(std::string(kImapIgnoredCriterion)), "INTERNAL", "SEARCH_PROVIDER_RESPONSE_INVALID", 502,
       "Remote search returned an invalid response"},
  };
  for (const auto& c : cases) {
    // The reply's message is fixed for each kind of failure. Details such as disk full or no
    // token, given to the failure above, do not appear in the expected debug message.
    const auto reply = provider_error_response(c.failure);
    ASSERT_FALSE(reply.ok);
    // Has to stop the test when the error is absent, since the lines below dereference it.
    ASSERT_TRUE(reply.error.has_value());
    EXPECT_EQ(reply.error->domain_code, c.domain) << c.code;
    EXPECT_EQ(reply.error->provider_code, c.code);
    EXPECT_EQ(reply.error->http_or_proto_code, c.status) << c.code;
    EXPECT_EQ(reply.error->debug_message, c.message) << c.code;
  }
}

}  // namespace
}  // namespace pimo::search

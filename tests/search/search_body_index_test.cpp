// Body indexing of a date range: the request checks in order, the range
// digest, the signed cursor (tampering, another process's key, reordered
// members), the candidates read from a seeded store, the byte budgets, and
// one page with fake runners in place of the server, the store and the
// downloads.
#include "core/handler_support.h"
#include "core/search_body_index.h"

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base64url.h"
#include "core/runtime.h"
#include "support/store_fixture.h"

namespace pimo::search {
namespace {

namespace asio = boost::asio;
using json = nlohmann::json;
using sync_types::SyncError;

json body_params(json extra = json::object()) {
  json p{{"accountId", "acc"}, {"afterDate", "2024-03-01"}, {"beforeDate", "2024-03-31"}, {"limit", 2}};
  for (auto& [k, v] : extra.items()) p[k] = v;
  return p;
}

BodyIndexCursor body_cursor(const std::string& account = "acc", const std::string& after = "2024-03-01",
                            const std::string& before = "2024-03-31") {
  BodyIndexCursor c;
  c.version = 1;
  c.account_id = account;
  c.range_sha256 = body_index_range_digest(account, after, before);
  c.mailbox_index = 1;
  c.before_uid = 40;
  c.mailbox_uid_validity = 7;
  c.mailboxes_sha256 = std::string(64, 'b');
  c.processed_candidates = 4;
  c.failed_candidates = 1;
  c.scoped_bytes = 1000;
  c.estimated_transfer_bytes = 600;
  return c;
}

std::string signed_text(const BodyIndexCursor& c) { return sign_body_index_cursor(c).value(); }

TEST(BodyIndexRequest, ChecksInOrder) {
  const std::string invalid = "Body index request fields are invalid";
  const std::string range = "Body indexing requires a positive date range of at most 31 days";
  auto other_account = body_cursor("other");
  auto too_many = body_cursor();
  too_many.processed_candidates = 501;
  auto more_failed = body_cursor();
  more_failed.failed_candidates = 5;
  auto too_big = body_cursor();
  too_big.scoped_bytes = kBodyIndexMaxBytes + 1;
  auto version = body_cursor();
  version.version = 2;
  struct Case {
    const char* name;
    json params;
    const char* code;
    std::string message;
  } cases[] = {
      {"not an object", json::array(), "BODY_INDEX_REQUEST_INVALID", invalid},
      {"missing limit", [] { auto p = body_params(); p.erase("limit"); return p; }(), "BODY_INDEX_REQUEST_INVALID",
       invalid},
      {"negative limit", body_params({{"limit", -1}}), "BODY_INDEX_REQUEST_INVALID", invalid},
      {"fractional limit", body_params({{"limit", 2.0}}), "BODY_INDEX_REQUEST_INVALID", invalid},
      {"numeric date", body_params({{"afterDate", 20240301}}), "BODY_INDEX_REQUEST_INVALID", invalid},
      {"cursor of the wrong type", body_params({{"cursor", 5}}), "BODY_INDEX_REQUEST_INVALID", invalid},
      {"blank account", body_params({{"accountId", " "}, {"afterDate", "x"}}), "BODY_INDEX_ACCOUNT_REQUIRED",
       "accountId is required"},
      {"bad after date", body_params({{"afterDate", "2024-02-30"}, {"beforeDate", "x"}}), "BODY_INDEX_DATE_INVALID",
       "afterDate must be a valid YYYY-MM-DD date"},
      {"bad before date", body_params({{"beforeDate", "2024-13-01"}, {"limit", 9}}), "BODY_INDEX_DATE_INVALID",
       "beforeDate must be a valid YYYY-MM-DD date"},
      {"32 days", body_params({{"beforeDate", "2024-04-02"}}), "BODY_INDEX_RANGE_TOO_LARGE", range},
      {"equal dates", body_params({{"beforeDate", "2024-03-01"}}), "BODY_INDEX_RANGE_TOO_LARGE", range},
      {"backwards", body_params({{"beforeDate", "2024-02-01"}, {"limit", 9}}), "BODY_INDEX_RANGE_TOO_LARGE", range},
      {"limit 6", body_params({{"limit", 6}}), "BODY_INDEX_LIMIT_INVALID", "Body index page size must be between 1 and 5"},
      {"limit 0", body_params({{"limit", 0}}), "BODY_INDEX_LIMIT_INVALID", "Body index page size must be between 1 and 5"},
      {"padded cursor", body_params({{"cursor", signed_text(body_cursor()) + "="}}), "BODY_INDEX_CURSOR_INVALID",
       "body index cursor is not valid Base64url"},
      {"other account", body_params({{"cursor", signed_text(other_account)}}), "BODY_INDEX_CURSOR_MISMATCH",
       "Body index cursor does not belong to this account and date range"},
      {"other range", body_params({{"beforeDate", "2024-03-30"}, {"cursor", signed_text(body_cursor())}}),
       "BODY_INDEX_CURSOR_MISMATCH", "Body index cursor does not belong to this account and date range"},
      {"501 candidates", body_params({{"cursor", signed_text(too_many)}}), "BODY_INDEX_CURSOR_MISMATCH",
       "Body index cursor does not belong to this account and date range"},
      {"more failed than processed", body_params({{"cursor", signed_text(more_failed)}}), "BODY_INDEX_CURSOR_MISMATCH",
       "Body index cursor does not belong to this account and date range"},
      {"over the byte bound", body_params({{"cursor", signed_text(too_big)}}), "BODY_INDEX_CURSOR_MISMATCH",
       "Body index cursor does not belong to this account and date range"},
      {"version 2", body_params({{"cursor", signed_text(version)}}), "BODY_INDEX_CURSOR_MISMATCH",
       "Body index cursor does not belong to this account and date range"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_body_index_request(c.params);
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed.error(), (RequestFailure{c.code, c.message})) << c.name;
  }

  for (const json& accepted :
       {body_params(), body_params({{"beforeDate", "2024-04-01"}, {"limit", 5}}), body_params({{"cursor", nullptr}}),
        body_params({{"cursor", ""}, {"extra", true}}),
        body_params({{"accountId", " acc "}, {"afterDate", " 2024-03-01"}, {"beforeDate", "2024-03-31 "},
                     {"cursor", signed_text(body_cursor())}})}) {
    auto parsed = parse_body_index_request(accepted);
    ASSERT_TRUE(parsed.has_value()) << accepted.dump() << ": " << parsed.error().message;
    // The digest is of the trimmed texts.
    EXPECT_EQ(parsed->account_id, "acc");
    EXPECT_EQ(parsed->after_date, "2024-03-01");
    EXPECT_EQ(parsed->range_digest, body_index_range_digest("acc", "2024-03-01", parsed->before_date));
    EXPECT_EQ(parsed->after, *parse_search_date("2024-03-01"));
  }
}

TEST(BodyIndexCursorSigning, TamperingAndCanonicalForm) {
  const auto cursor = body_cursor();
  const std::string text = signed_text(cursor);
  EXPECT_EQ(verify_body_index_cursor(text).value(), cursor);

  auto outer = json::parse(*base64url::decode(text));
  const std::string mac = outer["mac"];
  EXPECT_EQ(mac.size(), 64u);
  const auto with = [&](const json& payload, const std::string& m) {
    return base64url::encode(json{{"payload", payload}, {"mac", m}}.dump());
  };
  json changed = outer["payload"];
  changed["processedCandidates"] = 3;
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: verifies
  } cases[] = {
      {"a changed counter", with(changed, mac), "body index cursor integrity check failed"},
      {"a changed mac", with(outer["payload"], std::string(64, '0')), "body index cursor integrity check failed"},
      {"a shorter mac", with(outer["payload"], mac.substr(0, 62)), "body index cursor integrity check failed"},
      {"an odd mac", with(outer["payload"], mac.substr(0, 63)), "body index cursor integrity check is invalid"},
      {"a mac that is no hex", with(outer["payload"], "zz" + mac.substr(2)), "body index cursor integrity check is invalid"},
      {"an upper-case mac", with(outer["payload"], [&] {
         std::string up = mac;
         for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return up;
       }()),
       ""},
      {"no mac", base64url::encode(json{{"payload", outer["payload"]}}.dump()), "body index cursor payload is invalid"},
      {"too long", std::string(8193, 'A'), "body index cursor exceeds the maximum encoded size"},
      {"not base64url", "a+b/", "body index cursor is not valid Base64url"},
  };
  for (const auto& c : cases) {
    auto verified = verify_body_index_cursor(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(verified.has_value()) << c.name << ": " << verified.error();
    } else {
      ASSERT_FALSE(verified.has_value()) << c.name;
      EXPECT_EQ(verified.error(), c.error) << c.name;
    }
  }

  // The members written in another order still verify: the proof covers
  // the canonical form.
  const auto& p = outer["payload"];
  std::string reordered = "{\"mac\":\"" + mac + "\",\"payload\":{";
  bool first = true;
  for (auto it = p.items().begin(); it != p.items().end(); ++it) {  // sorted keys, not the declared order
    reordered += (first ? "" : ",") + json(it.key()).dump() + ":" + it.value().dump();
    first = false;
  }
  reordered += "}}";
  ASSERT_NE(reordered.find("\"accountId\""), std::string::npos);
  EXPECT_EQ(verify_body_index_cursor(base64url::encode(reordered)).value(), cursor);
}

TEST(BodyIndexCursorSigning, DigestOfTheTrimmedInputs) {
  EXPECT_EQ(body_index_range_digest("acc", "2024-03-01", "2024-03-31").size(), 64u);
  EXPECT_NE(body_index_range_digest("acc", "2024-03-01", "2024-03-31"),
            body_index_range_digest("acc", "2024-03-01", "2024-3-31"));
  EXPECT_NE(body_index_range_digest("ac", "c2024-03-01", "2024-03-31"),
            body_index_range_digest("acc", "2024-03-01", "2024-03-31"));
}

class BodyIndexCandidates : public test::StoreTest {};

TEST_F(BodyIndexCandidates, SizesAndAddresses) {
  exec("INSERT INTO mail_messages (message_id, thread_id, account_id, imap_mailbox, imap_uid, imap_uidvalidity, "
       "imap_body_materialized, imap_rfc822_size) VALUES "
       "('known', 't', 'acc', 'INBOX', 1, 7, 0, 1200), "
       "('stored', 't', 'acc', 'INBOX', 2, 7, 1, 500), "
       "('unknown', 't', 'acc', 'INBOX', 3, 7, NULL, NULL), "
       "('zero', 't', 'acc', 'INBOX', 4, 7, 0, 0), "
       "('largest', 't', 'acc', 'INBOX', 5, 7, 0, 33554431), "
       "('too large', 't', 'acc', 'INBOX', 6, 7, 0, 33554432), "
       "('no address', 't', 'acc', NULL, 7, 7, 0, 10)");
  auto candidates = load_body_index_candidates(c(), "acc", {"stored", "known", "unknown", "zero", "largest", "too large"});
  ASSERT_TRUE(candidates.has_value()) << candidates.error();
  EXPECT_EQ(*candidates, (std::vector<BodyIndexCandidate>{{"stored", 500, 0, true},
                                                          {"known", 1200, 1200, false},
                                                          {"unknown", 33'554'432, 33'554'432, false},
                                                          {"zero", 33'554'432, 33'554'432, false},
                                                          {"largest", 33'554'431, 33'554'431, false},
                                                          {"too large", 33'554'432, 33'554'432, false}}));
  EXPECT_EQ(load_body_index_candidates(c(), "acc", {"known", "no address"}).error(),
            "provider body index metadata committed without a physical IMAP address");
  EXPECT_EQ(load_body_index_candidates(c(), "other", {"known"}).error(),
            "provider body index metadata committed without a physical IMAP address");
}

TEST(BodyIndexBudget, SumsAndBounds) {
  const BodyIndexCandidate unknown{"u", kBodyIndexUnknownSize, kBodyIndexUnknownSize, false};
  const BodyIndexCandidate stored{"s", kBodyIndexUnknownSize, 0, true};
  EXPECT_EQ(body_index_totals({unknown, stored}, 10, 5), (BodyIndexTotals{2 * kBodyIndexUnknownSize + 10, kBodyIndexUnknownSize + 5}));
  // Eight of 32 MiB fill the 256 MiB exactly; a ninth, stored or not, is past it.
  std::vector<BodyIndexCandidate> eight(8, unknown);
  EXPECT_EQ(body_index_totals(eight, 0, 0), (BodyIndexTotals{kBodyIndexMaxBytes, kBodyIndexMaxBytes}));
  eight.push_back(stored);
  EXPECT_FALSE(body_index_totals(eight, 0, 0).has_value());
  EXPECT_FALSE(body_index_totals({unknown}, kBodyIndexMaxBytes, 0).has_value());
  EXPECT_FALSE(body_index_totals({BodyIndexCandidate{"x", UINT64_MAX, 0, true}}, 1, 0).has_value());
  EXPECT_EQ(body_index_totals({}, kBodyIndexMaxBytes, kBodyIndexMaxBytes),
            (BodyIndexTotals{kBodyIndexMaxBytes, kBodyIndexMaxBytes}));
}

struct FakeBodyIndex {
  std::optional<provider::ProviderKind> kind = provider::ProviderKind::Custom;
  std::expected<sync_imap::RemoteSearchPage, SyncError> page = sync_imap::RemoteSearchPage{};
  std::vector<BodyIndexCandidate> candidates;
  std::map<std::string, mail::BodyFetchResult> fetches;
  std::optional<sync_imap::RemoteSearchRequest> searched;
  std::vector<std::string> fetched;

  BodyIndexRunners runners() {
    BodyIndexRunners r;
    r.provider_kind = [this](std::string) -> asio::awaitable<std::optional<provider::ProviderKind>> { co_return kind; };
    r.search = [this](sync_imap::RemoteSearchRequest request)
        -> asio::awaitable<std::expected<sync_imap::RemoteSearchPage, SyncError>> {
      searched = request;
      co_return page;
    };
    r.candidates = [this](std::string, std::vector<std::string>)
        -> asio::awaitable<std::expected<std::vector<BodyIndexCandidate>, std::string>> { co_return candidates; };
    r.fetch = [this](std::string, std::string id) -> asio::awaitable<mail::BodyFetchResult> {
      fetched.push_back(id);
      auto it = fetches.find(id);
      co_return it == fetches.end() ? mail::BodyFetchResult(true) : it->second;
    };
    return r;
  }
  handler_support::CoreResponseEnvelope run(const json& params) {
    auto request = parse_body_index_request(params);
    EXPECT_TRUE(request.has_value());
    const BodyIndexRunners r = runners();
    return runtime::run_blocking_future<handler_support::CoreResponseEnvelope>(
        [&]() -> asio::awaitable<handler_support::CoreResponseEnvelope> {
          co_return co_await index_body_range(r, *request);
        });
  }
};

std::string error_of(const handler_support::CoreResponseEnvelope& reply) {
  if (reply.ok) return "ok";
  return reply.error->domain_code + " " + reply.error->provider_code.value_or("") + " " +
         std::to_string(reply.error->http_or_proto_code.value_or(0)) + " " + reply.error->debug_message.value_or("");
}

TEST(BodyIndexPage, CountsCursorAndReply) {
  FakeBodyIndex fake;
  sync_imap::ImapSearchCursor next{std::string(64, 'c'), 30, 7, 0};
  fake.page = sync_imap::RemoteSearchPage{{"m1", "m2", "m3"}, next, 4};
  fake.candidates = {{"m1", 100, 100, false}, {"m2", 200, 0, true}, {"m3", 300, 300, false}};
  auto reply = fake.run(body_params({{"limit", 3}}));
  ASSERT_TRUE(reply.ok) << error_of(reply);
  json data = *reply.data;
  const std::string cursor_text = data["nextCursor"];
  data.erase("nextCursor");
  EXPECT_EQ(data, (json{{"processed", 3}, {"fetched", 2}, {"alreadyAvailable", 1}, {"failed", 0}, {"failedTotal", 0},
                        {"processedTotal", 3}, {"estimatedTransferBytes", 400}, {"hasMore", true}, {"complete", false}}));
  EXPECT_EQ(fake.fetched, (std::vector<std::string>{"m1", "m3"}));
  ASSERT_TRUE(fake.searched.has_value());
  EXPECT_EQ(fake.searched->scope, "anywhere");
  EXPECT_EQ(fake.searched->criteria, "SINCE 1-Mar-2024 BEFORE 31-Mar-2024");
  EXPECT_TRUE(fake.searched->negative_controls.empty());
  EXPECT_FALSE(fake.searched->header_filter.has_value());
  EXPECT_FALSE(fake.searched->attachment_filter.has_value());
  EXPECT_FALSE(fake.searched->cursor.has_value());
  EXPECT_EQ(fake.searched->limit, 3u);

  auto cursor = verify_body_index_cursor(cursor_text);
  ASSERT_TRUE(cursor.has_value());
  BodyIndexCursor want = body_cursor();
  want.mailbox_index = 0;
  want.before_uid = 30;
  want.mailboxes_sha256 = std::string(64, 'c');
  want.processed_candidates = 3;
  want.failed_candidates = 0;
  want.scoped_bytes = 600;
  want.estimated_transfer_bytes = 400;
  EXPECT_EQ(*cursor, want);

  // The next page continues at the cursor's position; a failed download
  // leaves the pass incomplete.
  FakeBodyIndex later;
  later.page = sync_imap::RemoteSearchPage{{"m4"}, std::nullopt, 1};
  later.candidates = {{"m4", 50, 50, false}};
  later.fetches.emplace("m4", false);
  auto last = later.run(body_params({{"limit", 3}, {"cursor", cursor_text}}));
  ASSERT_TRUE(last.ok) << error_of(last);
  EXPECT_EQ(*later.searched->cursor, next);
  EXPECT_EQ(*last.data, (json{{"processed", 1}, {"fetched", 0}, {"alreadyAvailable", 0}, {"failed", 1},
                              {"failedTotal", 1}, {"processedTotal", 4}, {"estimatedTransferBytes", 450},
                              {"nextCursor", ""}, {"hasMore", false}, {"complete", false},
                              {"warningCode", "BODY_INDEX_MESSAGE_FAILED"}}));

  FakeBodyIndex done;
  done.page = sync_imap::RemoteSearchPage{};
  auto empty = done.run(body_params());
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ((*empty.data)["complete"], true);
  EXPECT_FALSE(empty.data->contains("warningCode"));
}

TEST(BodyIndexPage, Refusals) {
  const BodyIndexCandidate unknown{"u", kBodyIndexUnknownSize, kBodyIndexUnknownSize, false};
  auto near_full = body_cursor();
  near_full.processed_candidates = 499;
  near_full.failed_candidates = 0;
  struct Case {
    const char* name;
    std::optional<provider::ProviderKind> kind;
    json params;
    std::expected<sync_imap::RemoteSearchPage, SyncError> page;
    std::vector<BodyIndexCandidate> candidates;
    std::map<std::string, mail::BodyFetchResult> fetches;
    std::string want;
  };
  const auto hits = [](std::vector<std::string> ids) { return sync_imap::RemoteSearchPage{std::move(ids), std::nullopt, 0}; };
  const Case cases[] = {
      {"gone", std::nullopt, body_params(), hits({}), {}, {}, "NOT_FOUND BODY_INDEX_ACCOUNT_NOT_FOUND 404 Mail account no longer exists"},
      {"gmail", provider::ProviderKind::Gmail, body_params(), hits({}), {}, {},
       "VALIDATION_FAILED BODY_INDEX_PROVIDER_UNSUPPORTED 400 Bounded body indexing is currently available for IMAP accounts"},
      {"microsoft", provider::ProviderKind::Microsoft, body_params(), hits({}), {}, {},
       "VALIDATION_FAILED BODY_INDEX_PROVIDER_UNSUPPORTED 400 Bounded body indexing is currently available for IMAP accounts"},
      {"one-digit month", provider::ProviderKind::Custom, body_params({{"afterDate", "2024-3-05"}}), hits({}), {}, {},
       "VALIDATION_FAILED BODY_INDEX_QUERY_INVALID 400 invalid IMAP search date"},
      {"search unreachable", provider::ProviderKind::Custom, body_params(), std::unexpected(SyncError::network("x")), {}, {},
       "NETWORK_TIMEOUT BODY_INDEX_PROVIDER_NETWORK_FAILED 504 Mail body download could not reach the provider"},
      {"search answer unusable", provider::ProviderKind::Custom, body_params(), std::unexpected(SyncError::parse("x")), {}, {},
       "INTERNAL BODY_INDEX_PROVIDER_RESPONSE_INVALID 502 Mail body download returned an invalid response"},
      {"mailbox changed", provider::ProviderKind::Custom, body_params(), std::unexpected(SyncError::history_gone()), {}, {},
       "VALIDATION_FAILED BODY_INDEX_CURSOR_EXPIRED 409 The mailbox changed; restart body indexing for this date range"},
      {"501 messages", provider::ProviderKind::Custom, body_params({{"cursor", signed_text(near_full)}}), hits({"a", "b"}),
       {}, {}, "VALIDATION_FAILED BODY_INDEX_SCOPE_TOO_LARGE 400 This date range exceeds the 500-message body index safety limit"},
      {"nine of unknown size", provider::ProviderKind::Custom, body_params(), hits({"u"}),
       std::vector<BodyIndexCandidate>(9, unknown), {},
       "VALIDATION_FAILED BODY_INDEX_TRANSFER_TOO_LARGE 400 This date range exceeds the 256 MiB body index transfer safety limit"},
      {"rate limited download", provider::ProviderKind::Custom, body_params(), hits({"a"}), {{"a", 1, 1, false}},
       {{"a", std::unexpected(SyncError::rate_limited())}},
       "RATE_LIMITED BODY_INDEX_PROVIDER_RATE_LIMITED 429 Mail body download is temporarily rate limited"},
      {"cancelled download", provider::ProviderKind::Custom, body_params(), hits({"a"}), {{"a", 1, 1, false}},
       {{"a", std::unexpected(SyncError::cancelled())}}, "VALIDATION_FAILED BODY_INDEX_CANCELLED 499 Mail body indexing was cancelled"},
      {"download store failure", provider::ProviderKind::Custom, body_params(), hits({"a"}), {{"a", 1, 1, false}},
       {{"a", std::unexpected(SyncError::db("x"))}}, "INTERNAL BODY_INDEX_COMMIT_FAILED 500 Mail body index could not be committed"},
      {"download denied", provider::ProviderKind::Custom, body_params(), hits({"a"}), {{"a", 1, 1, false}},
       {{"a", std::unexpected(SyncError::auth_denied("x"))}},
       "AUTH_PROVIDER_DENIED BODY_INDEX_PROVIDER_AUTH_REQUIRED 401 Mail body download authorization is unavailable"},
      {"unusable downloads count as failed", provider::ProviderKind::Custom, body_params(), hits({"a", "b"}),
       {{"a", 1, 1, false}, {"b", 1, 1, false}},
       {{"a", std::unexpected(SyncError::parse("x"))}, {"b", std::unexpected(SyncError::other("y"))}}, "ok"},
  };
  for (const auto& c : cases) {
    FakeBodyIndex fake;
    fake.kind = c.kind;
    fake.page = c.page;
    fake.candidates = c.candidates;
    fake.fetches = c.fetches;
    EXPECT_EQ(error_of(fake.run(c.params)), c.want) << c.name;
  }
}

}  // namespace
}  // namespace pimo::search

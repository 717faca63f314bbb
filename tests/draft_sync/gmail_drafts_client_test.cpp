// The Gmail drafts client's pure parts: the failure mapping of an error
// answer, the outcome of a 2xx answer, the list query, the URL join and the
// upload metadata.
#include "core/gmail_drafts.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pimo::gmail_drafts {
namespace {

using Class = GmailDraftFailureClass;

// Gives errors one entry per reason, in order. An empty string becomes an entry with a message but
// no reason key, so {"", "quotaExceeded"} yields two entries of which just the second carries a
// reason, and an empty vector yields an empty array. The inner code stays 403 for every row, so
// the 401, 404, 429 and 400 rows also show that the status argument decides, not the number in the
// body.
std::string error_body(const std::vector<std::string>& reasons) {
  nlohmann::json errors = nlohmann::json::array();
  for (const auto& r : reasons) {
    if (r.empty()) {
      errors.push_back({{"message", "no reason"}});
    } else {
      errors.push_back({{"reason", r}});
    }
  }
  return nlohmann::json{{"error", {{"code", 403}, {"errors", errors}}}}.dump();
}

TEST(GmailDraftFailureMapping, StatusAndFirstReasonChooseCodeAndClass) {
  // A body of nullopt stands for an answer whose body was not read, which is distinct from a body
  // that does not parse. The code member views string literals, so it stays valid however the rows
  // are copied.
  struct Case {
    long status;
    std::optional<std::string> body;
    std::string_view code;
    Class failure_class;
  };
  // The same reason gives different results by status: quotaExceeded is QuotaExceeded under 403,
  // but 429 stays RateLimited and 400 falls through to Rejected. The 599 and 600 rows pin the
  // upper end of the transient range.
  const std::vector<Case> cases = {
      {401, error_body({"authError"}), "GMAIL_DRAFT_AUTHENTICATION", Class::Authentication},
      {403, error_body({"insufficientPermissions"}), "GMAIL_REQUIRED_SCOPE_MISSING", Class::Permission},
      {403, error_body({"domainPolicy"}), "GMAIL_DOMAIN_POLICY_DENIED", Class::Permission},
      {403, error_body({"accessNotConfigured"}), "GMAIL_API_UNAVAILABLE", Class::Permission},
      {403, error_body({"serviceDisabled"}), "GMAIL_API_UNAVAILABLE", Class::Permission},
      {403, error_body({"rateLimitExceeded"}), "GMAIL_DRAFT_RATE_LIMITED", Class::RateLimited},
      {403, error_body({"userRateLimitExceeded"}), "GMAIL_DRAFT_RATE_LIMITED", Class::RateLimited},
      {403, error_body({"dailyLimitExceeded"}), "GMAIL_DRAFT_RATE_LIMITED", Class::RateLimited},
      {403, error_body({"quotaExceeded"}), "GMAIL_DRAFT_QUOTA_EXCEEDED", Class::QuotaExceeded},
      {403, error_body({"storageQuotaExceeded"}), "GMAIL_DRAFT_QUOTA_EXCEEDED", Class::QuotaExceeded},
      // The first detail that carries a reason decides.
      {403, error_body({"", "quotaExceeded", "insufficientPermissions"}), "GMAIL_DRAFT_QUOTA_EXCEEDED",
       Class::QuotaExceeded},
      // Reasons are compared exactly.
      {403, error_body({"QuotaExceeded"}), "GMAIL_DRAFT_AUTHORIZATION", Class::Permission},
      {403, error_body({}), "GMAIL_DRAFT_AUTHORIZATION", Class::Permission},
      {403, std::string("<html>forbidden</html>"), "GMAIL_DRAFT_AUTHORIZATION", Class::Permission},
      // A duplicated key or trailing text is no envelope at all.
      {403, std::string(R"({"error":{"errors":[{"reason":"quotaExceeded"}]},"error":null})"),
       "GMAIL_DRAFT_AUTHORIZATION", Class::Permission},
      {403, error_body({"quotaExceeded"}) + " x", "GMAIL_DRAFT_AUTHORIZATION", Class::Permission},
      {403, std::nullopt, "GMAIL_DRAFT_AUTHORIZATION", Class::Permission},
      {404, error_body({"notFound"}), "GMAIL_DRAFT_NOT_FOUND", Class::NotFound},
      {408, std::nullopt, "GMAIL_DRAFT_PROVIDER_TIMEOUT", Class::ProviderTransient},
      {429, error_body({"quotaExceeded"}), "GMAIL_DRAFT_RATE_LIMITED", Class::RateLimited},
      {500, std::nullopt, "GMAIL_DRAFT_PROVIDER_TRANSIENT", Class::ProviderTransient},
      {503, std::nullopt, "GMAIL_DRAFT_PROVIDER_TRANSIENT", Class::ProviderTransient},
      {599, std::nullopt, "GMAIL_DRAFT_PROVIDER_TRANSIENT", Class::ProviderTransient},
      {409, std::nullopt, "FALLBACK", Class::Rejected},
      {400, error_body({"quotaExceeded"}), "FALLBACK", Class::Rejected},
      {302, std::nullopt, "FALLBACK", Class::Rejected},
      {600, std::nullopt, "FALLBACK", Class::Rejected},
  };
  for (const auto& k : cases) {
    std::optional<std::string_view> body;
    // The view points into the row's own string, which outlives the call. Assigning it just when a
    // body exists keeps an unread body apart from an empty one.
    if (k.body) body = *k.body;
    for (bool retry_allowed : {false, true}) {
      // "FALLBACK" is the caller's own code; it must come back unchanged for statuses without a
      // code of their own, such as 409 and 302.
      auto f = map_failure(k.status, body, "FALLBACK", retry_allowed);
      // The retry flag needs both the caller's permission and a transient status: 503 with
      // retry_allowed gives true, while 429 with retry_allowed still gives false.
      const bool transient = k.status == 408 || (k.status >= 500 && k.status <= 599);
      // The parentheses around the braced value are needed because the macro would otherwise split
      // it at its commas.
      EXPECT_EQ(f, (GmailDraftFailure{k.code, static_cast<std::uint16_t>(k.status), retry_allowed && transient,
                                      k.failure_class}))
          << k.status << " " << k.body.value_or("(unread)") << " retry " << retry_allowed;
    }
  }
}

// The flag is set independently of the body's real length, so a short body can play the part of
// one that was cut off.
http_client::Response answer(long status, std::string body, bool over = false) {
  http_client::Response r;
  r.status = status;
  r.body = std::move(body);
  r.body_over_limit = over;
  return r;
}

TEST(GmailDraftFailureMapping, CallOutcomes) {
  // The rows below show the roles: the first code is for a rejected or oversized answer, the
  // second for a transport failure, and the flag permits a retry. A 503 therefore differs between
  // list and delete in the retry flag alone.
  const CallCodes list{"GMAIL_DRAFT_LIST_INVALID", "GMAIL_DRAFT_LIST_NETWORK", false};
  const CallCodes del{"GMAIL_DRAFT_DELETE_REJECTED", "GMAIL_DRAFT_DELETE_TRANSPORT_UNKNOWN", true};
  struct Case {
    const char* name;
    http_client::Result result;
    CallCodes codes;
    GmailDraftFailure failure;
  };
  // Transport failures carry no status, hence nullopt. In the last row the text holds a readable
  // quotaExceeded, so the result can be Permission just because the over-limit flag is honoured.
  const std::vector<Case> cases = {
      {"list transport", std::unexpected(std::string("reset")), list,
       {"GMAIL_DRAFT_LIST_NETWORK", std::nullopt, false, Class::Transport}},
      {"delete transport", std::unexpected(std::string("reset")), del,
       {"GMAIL_DRAFT_DELETE_TRANSPORT_UNKNOWN", std::nullopt, true, Class::Transport}},
      {"2xx too large", answer(200, "{", true), list, {"GMAIL_DRAFT_LIST_INVALID", 200, false, Class::ResponseTooLarge}},
      {"409 list", answer(409, "{}"), list, {"GMAIL_DRAFT_LIST_INVALID", 409, false, Class::Rejected}},
      {"409 delete", answer(409, "{}"), del, {"GMAIL_DRAFT_DELETE_REJECTED", 409, false, Class::Rejected}},
      {"503 list", answer(503, "{}"), list, {"GMAIL_DRAFT_PROVIDER_TRANSIENT", 503, false, Class::ProviderTransient}},
      {"503 delete", answer(503, "{}"), del, {"GMAIL_DRAFT_PROVIDER_TRANSIENT", 503, true, Class::ProviderTransient}},
      // An error body past 64 KiB carries no reason.
      {"403 huge body", answer(403, error_body({"quotaExceeded"}), true), list,
       {"GMAIL_DRAFT_AUTHORIZATION", 403, false, Class::Permission}},
  };
  for (const auto& k : cases) {
    auto out = classify_answer(k.result, k.codes);
    // Stops the test here on an unexpected success, since error() may be read only from a failure.
    ASSERT_FALSE(out) << k.name;
    EXPECT_EQ(out.error(), k.failure) << k.name;
  }
  // A 2xx answer with an empty body is still a success, as for a delete, and the response is
  // handed through.
  auto ok = classify_answer(answer(204, ""), del);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 204);
}

TEST(GmailDraftRecords, ListPageDecode) {
  // A page without a drafts key is a valid empty page, not a decoding failure.
  auto empty = read_draft_list_page(R"({"resultSizeEstimate": 0})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->drafts.empty());
  EXPECT_FALSE(empty->next_page_token);
  // Unknown keys and trailing whitespace are tolerated.
  auto page = read_draft_list_page(
      R"({"drafts":[{"id":"r1","message":{"id":"m1","threadId":"t1"}}],"nextPageToken":"n","extra":[1]} )");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->drafts.size(), 1U);
  EXPECT_EQ(page->drafts[0].message.thread_id, "t1");
  EXPECT_EQ(page->next_page_token, "n");
  // In order: trailing text, a duplicated key, drafts as an object, a draft without its message,
  // and a token that is not a string. Each makes the whole page fail.
  for (const char* bad : {R"({"drafts":[]} trailing)", R"({"drafts":[],"drafts":[]})", R"({"drafts":{}})",
                          R"({"drafts":[{"id":"r1"}]})", R"({"nextPageToken":7})"}) {
    EXPECT_FALSE(read_draft_list_page(bad)) << bad;
  }
}

TEST(GmailDraftRequests, ListQueryUrlJoinPathAndMetadata) {
  // The page size is clamped to 1 through 500, so 0 becomes 1 and 501 becomes 500. Absent token
  // and query leave their parameters out.
  EXPECT_EQ(list_query(std::nullopt, std::nullopt, 0), "maxResults=1");
  EXPECT_EQ(list_query(std::nullopt, std::nullopt, 500), "maxResults=500");
  EXPECT_EQ(list_query(std::nullopt, std::nullopt, 501), "maxResults=500");
  EXPECT_EQ(list_query(std::string("a b&c"), std::string("rfc822msgid:<x@y> in:draft"), 20),
            "maxResults=20&pageToken=a+b%26c&q=rfc822msgid%3A%3Cx%40y%3E+in%3Adraft");
  // Slashes on both sides of the join collapse into exactly one.
  EXPECT_EQ(GmailDraftApi::url("https://h/gmail/v1//", "//users/me/drafts"), "https://h/gmail/v1/users/me/drafts");
  EXPECT_EQ(GmailDraftApi::url("https://h/gmail/v1", "users"), "https://h/gmail/v1/users");
  // The id must remain a single path segment, so its slash becomes %2F. A space is %20 here,
  // whereas the query string above uses a plus.
  EXPECT_EQ(draft_path("a/b c"), "users/me/drafts/a%2Fb%20c");
  EXPECT_EQ(draft_path("r-1._~"), "users/me/drafts/r-1._~");
  // The message object is present even without a thread id.
  EXPECT_EQ(GmailDraftApi::draft_upload_metadata(std::nullopt).dump(), R"({"message":{}})");
  EXPECT_EQ(GmailDraftApi::draft_upload_metadata(std::string("t1")).dump(), R"({"message":{"threadId":"t1"}})");
}

}  // namespace
}  // namespace pimo::gmail_drafts

/*
 * Feeds literal JSON to the readers of Gmail drafts and Google error replies, then compares the
 * resulting record or the exact failure text. The error replies share one table, which
 * check_error_envelopes runs through both the drafts reader and the accounts reader. Failures that
 * name the record type differ between the two, so each test checks those itself.
 */
#include "core/gmail_drafts.h"

#include <gtest/gtest.h>

#include "core/account.h"

namespace pimo {
namespace {

// A successful read gives a marker that equals no expected text, so a case that should fail but
// reads shows up as a plain mismatch and error() is never called on a value.
template <class T>
std::string failure(const record::Result<T>& r) {
  return r ? std::string("<read ok>") : r.error().text();
}

TEST(GmailDraftRecords, DraftResourceAndMessage) {
  // "labelIds" has no place in the expected record, which shows that a member the record does not
  // hold is passed over without failing the read.
  auto d = gmail_drafts::read_draft_resource(
      R"({"id": "r1", "message": {"id": "m1", "threadId": "t1", "labelIds": ["DRAFT"], "raw": "UmF3",
          "internalDate": "1700000000000"}})");
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->id, "r1");
  EXPECT_EQ(d->message, (gmail_drafts::GmailDraftMessage{"m1", "t1", "UmF3", "1700000000000"}));

  // A null "threadId" and the absent "raw" and "internalDate" all end as nullopt.
  auto no_thread = gmail_drafts::read_draft_message(std::string_view(R"({"id": "m2", "threadId": null})"));
  ASSERT_TRUE(no_thread);
  EXPECT_EQ(*no_thread, (gmail_drafts::GmailDraftMessage{"m2", std::nullopt, std::nullopt, std::nullopt}));

  struct Case {
    const char* json;
    const char* text;
  };
  // Null stands for absence only in optional members: the required "message" refuses it.
  // "internalDate" must be a string, so the same digits as a number are refused.
  const Case cases[] = {
      {R"({"id": "r1"})", "missing field `message`"},
      {R"({"id": "r1", "message": {"threadId": "t"}})", "missing field `id`"},
      {R"({"id": "r1", "message": {"id": "m", "internalDate": 1700000000000}})",
       "invalid type: integer `1700000000000`, expected a string"},
      {R"({"id": "r1", "message": null})", "invalid type: null, expected struct GmailDraftMessage"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(gmail_drafts::read_draft_resource(c.json)), c.text) << c.json;
}

TEST(GmailDraftRecords, MessageFromAParsedValueFollowsTheSameRules) {
  const std::string text = R"({"id": "m1", "threadId": "t1", "snippet": "x"})";
  auto from_text = gmail_drafts::read_draft_message(std::string_view(text));
  auto from_value = gmail_drafts::read_draft_message(nlohmann::json::parse(text));
  ASSERT_TRUE(from_text);
  ASSERT_TRUE(from_value);
  EXPECT_EQ(*from_text, *from_value);
  auto missing = gmail_drafts::read_draft_message(nlohmann::json::parse(R"({"threadId": "t1"})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing field `id`");
  // A value that is already parsed has no source text to point into, so its error carries no
  // position.
  EXPECT_FALSE(missing.error().position());
}

// The drafts and the accounts subsystems read the same error shape into their
// own record types; both follow one table.
template <class Read>
void check_error_envelopes(Read read) {
  struct Case {
    const char* json;
    // One entry per item of "errors", in order, with nullopt where the item's reason is null.
    std::vector<std::optional<std::string>> reasons;  // when it reads
    bool has_error;
    const char* text;  // nullptr: reads
  };
  // A null or absent "error" reads as no error, and an absent "errors" as an empty list, but a
  // null "errors" is refused. A repeated member is refused even when both copies are equal.
  const Case cases[] = {
      {R"({"error": {"code": 403, "message": "x", "status": "PERMISSION_DENIED",
          "errors": [{"domain": "global", "reason": "insufficientPermissions", "message": "y"}]}})",
       {"insufficientPermissions"}, true, nullptr},
      {R"({"error": {"code": 404}})", {}, true, nullptr},
      {R"({"error": null})", {}, false, nullptr},
      {R"({})", {}, false, nullptr},
      {R"({"error": {"errors": [{"reason": null}, {"reason": "rateLimitExceeded"}]}})",
       {std::nullopt, "rateLimitExceeded"}, true, nullptr},
      {R"({"error": {"errors": []}})", {}, true, nullptr},
      {R"({"error": {"errors": [{"reason": 7}]}})", {}, true, "invalid type: integer `7`, expected a string"},
      {R"({"error": {"errors": null}})", {}, true, "invalid type: null, expected a sequence"},
      {R"({"error": {"errors": [], "errors": []}})", {}, true, "duplicate field `errors`"},
  };
  for (const auto& c : cases) {
    auto r = read(c.json);
    if (c.text) {
      EXPECT_EQ(failure(r), c.text) << c.json;
      // A refused read has no record, so the reasons and has_error of such a row are not compared.
      continue;
    }
    ASSERT_TRUE(r) << c.json << ": " << r.error().message();
    ASSERT_EQ(r->error.has_value(), c.has_error) << c.json;
    if (!r->error) continue;
    std::vector<std::optional<std::string>> reasons;
    for (const auto& item : r->error->errors) reasons.push_back(item.reason);
    EXPECT_EQ(reasons, c.reasons) << c.json;
  }
}

TEST(GoogleErrorRecords, DraftsErrorEnvelope) {
  check_error_envelopes(
      [](std::string_view t) { return gmail_drafts::read_error_envelope(t); });
  EXPECT_EQ(failure(gmail_drafts::read_error_envelope(R"({"error": "invalid_grant"})")),
            "invalid type: string \"invalid_grant\", expected struct GoogleError");
  // The record also reads from a JSON array, and an empty one leaves the error list empty.
  auto array_form = record::read<gmail_drafts::GoogleError>("[]");
  ASSERT_TRUE(array_form);
  EXPECT_TRUE(array_form->errors.empty());
}

TEST(GoogleErrorRecords, AccountsErrorEnvelope) {
  check_error_envelopes(
      [](std::string_view t) { return account::read_google_api_error(t); });
  // The same refusal as in the drafts test, but with the accounts record's own name in the text,
  // which is why this case stays out of the shared table.
  EXPECT_EQ(failure(account::read_google_api_error(R"({"error": 401})")),
            "invalid type: integer `401`, expected struct GoogleApiErrorBody");
  auto array_form = record::read<account::GoogleApiErrorBody>("[]");
  ASSERT_TRUE(array_form);
  EXPECT_TRUE(array_form->errors.empty());
}

}  // namespace
}  // namespace pimo

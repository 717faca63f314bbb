/*
 * Pins down how Gmail send-as lists, the identity source words and the Tencent admin action words
 * are read, and which texts a failed read gives. A good input is decoded and compared with the
 * expected value, a bad one by its full error text. The wording and the order of the listed
 * variants are therefore part of what is tested, so a change to either in the readers has to be
 * made here too.
 */
#include "core/account_identity.h"

#include <gtest/gtest.h>

#include "core/tencent_admin_aliases.h"

namespace pimo {
namespace {

using account_identity::GmailSendAsEntry;

// Turns a successful read into a marker that matches none of the expected texts, so a bad input
// that is wrongly accepted shows up as an ordinary mismatch and error() is not called on a good
// result.
template <class T>
std::string failure(const record::Result<T>& r) {
  return r ? std::string("<read ok>") : r.error().text();
}

// Missing or null optional strings become nullopt, and missing flags become false. A key the entry
// does not know is skipped, even with a nested value. The array form is read by position and may
// stop early: five elements fill the first five members and leave the last three at their
// defaults.
TEST(GmailSendAsEntry, PresenceRulesOfTheEntry) {
  struct Case {
    const char* name;
    const char* json;
    GmailSendAsEntry want;
  };
  const Case cases[] = {
      {"only the address and isPrimary", R"([{"sendAsEmail": "me@example.com", "isPrimary": true}])",
       {"me@example.com", std::nullopt, std::nullopt, std::nullopt, true, false, false, std::nullopt}},
      {"every key",
       R"([{"sendAsEmail": "a@example.com", "displayName": "A", "replyToAddress": "r@example.com",
            "signature": "<b>A</b>", "isPrimary": false, "isDefault": true, "treatAsAlias": true,
            "verificationStatus": "accepted"}])",
       {"a@example.com", "A", "r@example.com", "<b>A</b>", false, true, true, "accepted"}},
      {"null optional strings", R"([{"sendAsEmail": "b@example.com", "displayName": null, "signature": null}])",
       {"b@example.com", std::nullopt, std::nullopt, std::nullopt, false, false, false, std::nullopt}},
      {"nested object under an unnamed key",
       R"([{"smtpMsa": {"host": "smtp.example.com", "port": 587, "tls": [true]}, "sendAsEmail": "c@example.com"}])",
       {"c@example.com", std::nullopt, std::nullopt, std::nullopt, false, false, false, std::nullopt}},
      {"array form with the address only", R"([["d@example.com"]])",
       {"d@example.com", std::nullopt, std::nullopt, std::nullopt, false, false, false, std::nullopt}},
      {"array form up to isPrimary", R"([["e@example.com", "E", null, null, true]])",
       {"e@example.com", "E", std::nullopt, std::nullopt, true, false, false, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto r = account_identity::decode_send_as_list_json(c.json);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    ASSERT_EQ(r->size(), 1u) << c.name;
    EXPECT_EQ(r->front(), c.want) << c.name;
  }
}

// Null is fine for an optional string but not for a flag, and it does not stand for an empty list
// either. In the fourth case the first entry is valid, yet the missing address in the second fails
// the whole read, so a caller gets no partial list.
TEST(GmailSendAsEntry, OneBadEntryFailsTheWholeList) {
  struct Case {
    const char* json;
    const char* text;
  };
  const Case cases[] = {
      {R"([{"sendAsEmail": "a@example.com", "isDefault": null}])", "invalid type: null, expected a boolean"},
      {R"([{"sendAsEmail": "a@example.com", "treatAsAlias": "true"}])",
       "invalid type: string \"true\", expected a boolean"},
      {R"([{"sendAsEmail": "a@example.com", "displayName": 5}])", "invalid type: integer `5`, expected a string"},
      {R"([{"sendAsEmail": "a@example.com"}, {"displayName": "B"}])", "missing field `sendAsEmail`"},
      {R"([{"sendAsEmail": "a@example.com", "sendAsEmail": "b@example.com"}])", "duplicate field `sendAsEmail`"},
      {"null", "invalid type: null, expected a sequence"},
      {R"([[]])", "invalid length 0, expected struct GmailSendAsEntry with 8 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(account_identity::decode_send_as_list_json(c.json)), c.text) << c.json;

  auto empty = account_identity::decode_send_as_list_json("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// A missing sendAs key means no aliases, but an explicit null or a repeated key is an error, even
// when both lists are empty. The z address comes before the a address to show that nothing is
// sorted.
TEST(GmailSendAsResponse, MissingListIsEmptyAndEntriesKeepReplyOrder) {
  auto none = account_identity::decode_send_as_response_json("{}");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->send_as.empty());
  auto two = account_identity::decode_send_as_response_json(
      R"({"sendAs": [{"sendAsEmail": "z@example.com"}, {"sendAsEmail": "a@example.com", "isDefault": true}]})");
  ASSERT_TRUE(two);
  ASSERT_EQ(two->send_as.size(), 2u);
  EXPECT_EQ(two->send_as[0].send_as_email, "z@example.com");
  EXPECT_TRUE(two->send_as[1].is_default);
  EXPECT_EQ(failure(account_identity::decode_send_as_response_json(R"({"sendAs": [], "sendAs": []})")),
            "duplicate field `sendAs`");
  EXPECT_EQ(failure(account_identity::decode_send_as_response_json(R"({"sendAs": null})")),
            "invalid type: null, expected a sequence");
}

TEST(IdentitySource, WordsInOrder) {
  using account_identity::IdentitySource;
  EXPECT_EQ(account_identity::to_string(IdentitySource::primary), "primary");
  EXPECT_EQ(account_identity::to_string(IdentitySource::manual), "manual");
  EXPECT_EQ(account_identity::to_string(IdentitySource::gmail_send_as), "gmailSendAs");
  EXPECT_EQ(account_identity::to_string(IdentitySource::imap_autodetect), "imapAutodetect");
  EXPECT_EQ(record::parse_enum<IdentitySource>("gmailSendAs"), IdentitySource::gmail_send_as);
  // Matching is exact in letter case: gmailSendAs is a word, GmailSendAs is not.
  auto unknown = record::parse_enum<IdentitySource>("GmailSendAs");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(),
            "unknown variant `GmailSendAs`, expected one of `primary`, `manual`, `gmailSendAs`, `imapAutodetect`");
}

TEST(TencentAdminAction, ReadFromParsedParameters) {
  using tencent_admin_aliases::Action;
  const std::pair<const char*, Action> words[] = {
      {"status", Action::status}, {"preview", Action::preview}, {"import", Action::import}, {"disconnect", Action::disconnect}};
  for (const auto& [word, action] : words) {
    auto r = tencent_admin_aliases::read_action(nlohmann::json(word));
    ASSERT_TRUE(r) << word;
    EXPECT_EQ(*r, action);
    EXPECT_EQ(tencent_admin_aliases::to_string(action), word);
  }
  auto wrong_case = tencent_admin_aliases::read_action(nlohmann::json("Import"));
  ASSERT_FALSE(wrong_case);
  EXPECT_EQ(wrong_case.error().message(),
            "unknown variant `Import`, expected one of `status`, `preview`, `import`, `disconnect`");
  // The action comes from a JSON value that is already parsed, so the error has no place in a text
  // to point to.
  EXPECT_FALSE(wrong_case.error().position());
}

}  // namespace
}  // namespace pimo

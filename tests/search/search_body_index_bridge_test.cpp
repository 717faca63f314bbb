// "search.indexBodyRange" through the C bridge against the peers' Dovecot:
// the request replies, a whole pass over a date range with its signed
// cursors, a repeated pass, and cursors that were tampered with, belong to
// another range or come from another process.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base64url.h"
#include "support/imap_bridge_account.h"
#include "support/imap_cli.h"
#include "support/temp_dir.h"

namespace pimo::search {
namespace {

using json = nlohmann::json;

class BodyIndexBridge : public test::ImapBridgeAccountTest {
 protected:
  json page(const std::string& after, const std::string& before, int limit, const std::string& cursor = "") {
    json params{{"accountId", account_}, {"afterDate", after}, {"beforeDate", before}, {"limit", limit}};
    if (!cursor.empty()) params["cursor"] = cursor;
    return call("search.indexBodyRange", params);
  }
  void append_at(const std::string& subject, const std::string& word, long long epoch_seconds) {
    auto done = peers().command({{"cmd", "imap_append"},
                                 {"user", user_.name},
                                 {"folder", "INBOX"},
                                 {"message", "From: ann@pimo.test\r\nTo: me@pimo.test\r\nSubject: " + subject +
                                                 "\r\nMessage-ID: <" + word + "@pimo.test>\r\n"
                                                 "Date: Tue, 5 Mar 2024 10:00:00 +0000\r\n\r\nThe body says " + word +
                                                 "\r\n"},
                                 {"flags", json::array()},
                                 {"internal_date", epoch_seconds}});
    ASSERT_TRUE(done) << done.error();
  }
  static std::string error_of(const json& reply) {
    if (reply["ok"] == true) return "ok";
    const auto& e = reply["error"];
    return e["domainCode"].get<std::string>() + " " + e["providerCode"].get<std::string>() + " " +
           std::to_string(e["httpOrProtoCode"].get<int>()) + " " + e["debugMessage"].get<std::string>();
  }
};

TEST_F(BodyIndexBridge, RequestReplies) {
  struct Case {
    const char* name;
    json params;
    std::string want;
  } cases[] = {
      {"32 days", {{"afterDate", "2024-03-01"}, {"beforeDate", "2024-04-02"}, {"limit", 2}},
       "VALIDATION_FAILED BODY_INDEX_RANGE_TOO_LARGE 400 Body indexing requires a positive date range of at most 31 days"},
      {"equal dates", {{"afterDate", "2024-03-01"}, {"beforeDate", "2024-03-01"}, {"limit", 2}},
       "VALIDATION_FAILED BODY_INDEX_RANGE_TOO_LARGE 400 Body indexing requires a positive date range of at most 31 days"},
      {"limit 6", {{"afterDate", "2024-03-01"}, {"beforeDate", "2024-04-01"}, {"limit", 6}},
       "VALIDATION_FAILED BODY_INDEX_LIMIT_INVALID 400 Body index page size must be between 1 and 5"},
      {"no limit", {{"afterDate", "2024-03-01"}, {"beforeDate", "2024-04-01"}},
       "VALIDATION_FAILED BODY_INDEX_REQUEST_INVALID 400 Body index request fields are invalid"},
      {"no such day", {{"afterDate", "2024-02-30"}, {"beforeDate", "2024-03-10"}, {"limit", 2}},
       "VALIDATION_FAILED BODY_INDEX_DATE_INVALID 400 afterDate must be a valid YYYY-MM-DD date"},
      {"one-digit month", {{"afterDate", "2024-3-05"}, {"beforeDate", "2024-03-10"}, {"limit", 2}},
       "VALIDATION_FAILED BODY_INDEX_QUERY_INVALID 400 invalid IMAP search date"},
  };
  for (auto& c : cases) {
    json params = c.params;
    params["accountId"] = account_;
    EXPECT_EQ(error_of(call("search.indexBodyRange", params)), c.want) << c.name;
  }
  EXPECT_EQ(error_of(call("search.indexBodyRange",
                          {{"accountId", "gone"}, {"afterDate", "2024-03-01"}, {"beforeDate", "2024-04-01"}, {"limit", 2}})),
            "NOT_FOUND BODY_INDEX_ACCOUNT_NOT_FOUND 404 Mail account no longer exists");
}

TEST_F(BodyIndexBridge, APassOverARangeWithSignedCursors) {
  append_at("Early", "aardvark", 1'707'559'200);    // 2024-02-10
  append_at("One", "zebrafish", 1'709'632'800);     // 2024-03-05
  append_at("Two", "quokka", 1'710'237'600);        // 2024-03-12
  append_at("Three", "narwhal", 1'710'928'800);     // 2024-03-20
  append_at("Late", "pangolin", 1'712'743'200);     // 2024-04-10

  auto first = page("2024-03-01", "2024-04-01", 2);
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(first["data"]["processed"], 2);
  EXPECT_EQ(first["data"]["fetched"], 2);
  EXPECT_EQ(first["data"]["hasMore"], true);
  const std::string cursor = first["data"]["nextCursor"];
  ASSERT_FALSE(cursor.empty());

  // The same range with blanks around the dates continues the pass.
  auto last = page(" 2024-03-01", "2024-04-01 ", 2, cursor);
  ASSERT_EQ(last["ok"], true) << last.dump();
  const json& d = last["data"];
  EXPECT_EQ(d["processedTotal"], 3);
  EXPECT_EQ(d["hasMore"], false);
  EXPECT_EQ(d["complete"], true);
  EXPECT_EQ(d["nextCursor"], "");
  EXPECT_FALSE(d.contains("warningCode"));
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_messages WHERE imap_body_materialized = 1"), "3");
  EXPECT_EQ(value("SELECT group_concat(subject, ',') FROM (SELECT subject FROM mail_messages "
                  "WHERE imap_body_materialized = 1 ORDER BY subject)"),
            "One,Three,Two");

  auto again = page("2024-03-01", "2024-04-01", 5);
  ASSERT_EQ(again["ok"], true) << again.dump();
  EXPECT_EQ(again["data"]["fetched"], 0);
  EXPECT_EQ(again["data"]["alreadyAvailable"], again["data"]["processed"]);
  EXPECT_EQ(again["data"]["processed"], 3);

  // A changed counter under the old mac; the members reordered under it.
  auto outer = json::parse(*base64url::decode(cursor));
  json changed = outer;
  changed["payload"]["processedCandidates"] = 0;
  EXPECT_EQ(error_of(page("2024-03-01", "2024-04-01", 2, base64url::encode(changed.dump()))),
            "VALIDATION_FAILED BODY_INDEX_CURSOR_INVALID 400 body index cursor integrity check failed");
  // nlohmann writes the members sorted, not in their declared order.
  auto reordered = page("2024-03-01", "2024-04-01", 2, base64url::encode(outer.dump()));
  EXPECT_EQ(reordered["ok"], true) << reordered.dump();
  EXPECT_EQ(error_of(page("2024-03-01", "2024-03-31", 2, cursor)),
            "VALIDATION_FAILED BODY_INDEX_CURSOR_MISMATCH 400 Body index cursor does not belong to this account and "
            "date range");

  // Another core process has another key.
  test::TempDir other;
  const json params{{"accountId", account_}, {"afterDate", "2024-03-01"}, {"beforeDate", "2024-04-01"},
                    {"limit", 2}, {"cursor", cursor}};
  auto lines = test::run_cli_lines((other.path() / "root").string(), {"invoke", "search.indexBodyRange", params.dump()});
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(error_of(test::cli_answer(lines)),
            "VALIDATION_FAILED BODY_INDEX_CURSOR_INVALID 400 body index cursor integrity check failed");
}

}  // namespace
}  // namespace pimo::search

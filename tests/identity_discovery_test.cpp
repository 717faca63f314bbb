// Identity suggestions from cached mail: the shared address-list reader and
// the discovery rules over a small mail table.
#include "core/identity_discovery.h"

#include <gtest/gtest.h>

#include "core/account_identity.h"
#include "support/schema_support.h"

namespace pimo {
namespace {

using nlohmann::json;
using Addresses = std::vector<std::string>;

std::string group_of(int members) {
  std::string value = "Team:";
  for (int i = 0; i < members; ++i) value += (i ? ", m" : " m") + std::to_string(i) + "@pimo.test";
  return value + ";";
}

TEST(NormalizedAddresses, ReadsListsAndGroups) {
  struct Case {
    const char* name;
    std::string value;
    Addresses want;
  };
  // Expected lists are compared in order. The first case names B before a yet wants a first, so
  // output is sorted, lower-cased and free of duplicates. The 70,010-byte value gives an empty
  // list, not a shortened one.
  const Case cases[] = {
      {"names and case", "\"B, Person\" <B@Pimo.Test>, a@pimo.test, a@PIMO.test", {"a@pimo.test", "b@pimo.test"}},
      {"group members", "Friends: x@pimo.test, \"Y\" <y@pimo.test>;, z@pimo.test",
       {"x@pimo.test", "y@pimo.test", "z@pimo.test"}},
      {"empty", "", {}},
      {"too long", std::string(70'000, 'a') + "@pimo.test", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(identity_discovery::normalized_addresses(c.value), c.want) << c.name;
  // Two hundred members take only a few thousand bytes, so the cut to 128 comes from the address
  // count and not from the length limit.
  EXPECT_EQ(identity_discovery::normalized_addresses(group_of(200)).size(), 128u);
}

TEST(CandidateOrder, NewestFirstThenEmail) {
  std::vector<json> rows{{{"email", "b@x"}, {"lastSeenAtMs", 100}},
                         {{"email", "a@x"}, {"lastSeenAtMs", 100}},
                         {{"email", "c@x"}, {"lastSeenAtMs", 200}}};
  // b@x precedes a@x in the input with the same timestamp. A stable sort would keep that order if
  // the comparison called them equal, so this also proves the email tie-break.
  std::stable_sort(rows.begin(), rows.end(), identity_discovery::candidate_before);
  EXPECT_EQ(rows[0]["email"], "c@x");
  EXPECT_EQ(rows[1]["email"], "a@x");
  EXPECT_EQ(rows[2]["email"], "b@x");
}

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs on a
    // half-built schema.
    ASSERT_TRUE(test::migrate_to(db_, db::SCHEMA_VERSION));
    const auto env = environment::system();
    ASSERT_TRUE(account_identity::ensure_primary_identity(conn(), "acc", "me@corp.test", std::nullopt, std::nullopt, env));
    ASSERT_TRUE(account_identity::create(conn(), "acc", "Known@corp.test", std::nullopt, std::nullopt, std::nullopt,
                                         account_identity::IdentitySource::manual, env));
  }
  db::Connection& conn() { return *db_.conn; }

  // Tests fill this by position, so the field order is part of every add() call. The value of ts
  // comes back as lastSeenAtMs.
  struct Message {
    std::string folder;
    std::string sender;
    std::string to;
    std::string cc;
    std::string delivery;
    std::int64_t ts;
    std::optional<std::string> rfc_id;
  };
  void add(const Message& m) {
    // Ids run m1, m2 and so on. ?1 is bound to both message_id and thread_id, which puts every
    // message in its own thread.
    const std::string id = "m" + std::to_string(++count_);
    auto done = conn().execute(
        "INSERT INTO mail_messages (message_id, thread_id, account_id, folder, sender_email, recipients_to, "
        "recipients_cc, delivery_addresses, internal_ts, rfc_message_id) VALUES (?1, ?1, 'acc', ?2, ?3, ?4, ?5, ?6, "
        "?7, ?8)",
        id, m.folder, m.sender, m.to, m.cc, m.delivery, m.ts, m.rfc_id);
    // ASSERT returns from this helper only; the calling test carries on.
    ASSERT_TRUE(done) << done.error().text();
  }
  json run() {
    auto out = identity_discovery::discover(conn(), "acc");
    // ASSERT needs a void function, so a failure is recorded here and a null JSON value goes back,
    // which then fails the caller's comparison.
    EXPECT_TRUE(out) << out.error();
    return out ? *out : json();
  }

  test::TestDb db_ = test::open_memory_db();
  int count_ = 0;
};

TEST_F(Discovery, NoMailAndNoPrimary) {
  EXPECT_EQ(run(), (json{{"candidates", json::array()}, {"scannedMessageCount", 0}, {"truncated", false}}));
  auto none = identity_discovery::discover(conn(), "other");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Account identity unavailable");
}

TEST_F(Discovery, EvidenceRules) {
  add({"Sent", "Me.Alt@corp.test", "", "", "", 500, std::nullopt});              // sent, once: reported
  add({"INBOX", "x@else.test", "", "", "Alias@corp.test", 300, "<a@x>"});       // delivery
  add({"Archive", "x@else.test", "", "", "alias@corp.test", 300, "<a@x>"});     // same message again
  add({"INBOX", "x@else.test", "team@corp.test", "", "", 200, std::nullopt});   // recipient once
  add({"INBOX", "x@else.test", "team@corp.test", "", "", 100, std::nullopt});   // and twice: reported
  add({"INBOX", "x@else.test", "solo@corp.test", "", "", 400, std::nullopt});   // recipient once only
  // The next three pairs occur twice, which would satisfy the repeat rule on its own. Their
  // absence from the result must therefore come from the Cc, the second To address or the foreign
  // domain.
  add({"INBOX", "x@else.test", "cc@corp.test", "me@corp.test", "", 400, std::nullopt});   // Cc is personal
  add({"INBOX", "x@else.test", "cc@corp.test", "me@corp.test", "", 401, std::nullopt});
  add({"INBOX", "x@else.test", "a@corp.test, b@corp.test", "", "", 400, std::nullopt});  // two To
  add({"INBOX", "x@else.test", "a@corp.test, b@corp.test", "", "", 401, std::nullopt});
  add({"INBOX", "x@else.test", "far@other.test", "", "", 400, std::nullopt});   // other domain
  add({"INBOX", "x@else.test", "far@other.test", "", "", 401, std::nullopt});
  add({"Sent", "KNOWN@corp.test", "", "", "", 600, std::nullopt});              // already an identity
  // The four excluded folders come in mixed case and with the newest timestamps, so a leak would
  // show at the head of the candidates.
  add({"Trash", "trash@corp.test", "", "", "", 700, std::nullopt});
  add({"junk", "", "", "", "junk@corp.test", 700, std::nullopt});
  add({"DRAFTS", "drafts@corp.test", "", "", "", 700, std::nullopt});
  add({"Spam", "", "", "", "spam@corp.test", 700, std::nullopt});

  const json out = run();
  // All 17 rows count as scanned, including duplicates and those in excluded folders.
  EXPECT_EQ(out["scannedMessageCount"], 17);
  EXPECT_EQ(out["truncated"], false);
  const json want = json::array({
      {{"email", "me.alt@corp.test"}, {"evidence", {"sent"}}, {"messageCount", 1}, {"lastSeenAtMs", 500}},
      {{"email", "alias@corp.test"}, {"evidence", {"delivery"}}, {"messageCount", 1}, {"lastSeenAtMs", 300}},
      {{"email", "team@corp.test"}, {"evidence", {"recipient"}}, {"messageCount", 2}, {"lastSeenAtMs", 200}},
  });
  EXPECT_EQ(out["candidates"], want);
}

TEST_F(Discovery, ReadsTheNewest2000Messages) {
  for (int i = 0; i < 2000; ++i) add({"Trash", "", "", "", "", i, std::nullopt});
  EXPECT_EQ(run()["scannedMessageCount"], 2000);
  EXPECT_EQ(run()["truncated"], false);
  // At timestamp -1 this row is inserted last but is the oldest of 2001. It falls outside the
  // window, so truncated turns true and its sender is not reported.
  add({"Sent", "old@corp.test", "", "", "", -1, std::nullopt});
  const json out = run();
  EXPECT_EQ(out["scannedMessageCount"], 2000);
  EXPECT_EQ(out["truncated"], true);
  EXPECT_EQ(out["candidates"], json::array());
}

TEST_F(Discovery, CapsTheTableAndTheReply) {
  // 200 one-off recipients fill the table without being reported; an older
  // sender met afterwards finds no room.
  for (int i = 0; i < 200; ++i) {
    add({"INBOX", "x@else.test", "r" + std::to_string(i) + "@corp.test", "", "", 10'000 - i, std::nullopt});
  }
  add({"Sent", "late@corp.test", "", "", "", 1, std::nullopt});
  EXPECT_EQ(run()["candidates"], json::array());
}

TEST_F(Discovery, ReportsTheNewest50) {
  // A smaller i is newer: s0 has 10,000 and s59 has 9,941, so s50 to s59 are the ones cut.
  for (int i = 0; i < 60; ++i) add({"Sent", "s" + std::to_string(i) + "@corp.test", "", "", "", 10'000 - i, std::nullopt});
  const json out = run();
  ASSERT_EQ(out["candidates"].size(), 50u);
  EXPECT_EQ(out["candidates"][0]["email"], "s0@corp.test");
  EXPECT_EQ(out["candidates"][49]["email"], "s49@corp.test");
}

}  // namespace
}  // namespace pimo

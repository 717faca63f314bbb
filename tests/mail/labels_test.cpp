/*
 * Checks the label store and the reader of Gmail's label answer directly, without the bridge or a
 * server. The store tests write labels for two accounts into a new database at the latest schema
 * and read them back as JSON text, so order, defaults and in-place updates show in one comparison.
 * The answer tests run response bodies through the strict reader and then turn the first of them
 * into the records that the store takes. The last test covers the cut that keeps provider text
 * within its size limit.
 */
#include "core/mail/labels.h"

#include <gtest/gtest.h>

#include "core/mail/commands.h"
#include "support/schema_support.h"

namespace pimo::mail {
namespace {

class LabelStore : public ::testing::Test {
 protected:
  void SetUp() override { db_ = std::make_unique<test::TestDb>(test::database_at(db::kLatestSchemaVersion)); }
  // Each label becomes its JSON text, so a single comparison covers the fields and the order. With
  // `all` set, the account list plays no part and is passed empty.
  std::vector<std::string> listed(bool all, std::vector<std::string> accounts) {
    auto labels = list_stored_labels(*db_->conn, all, accounts);
    EXPECT_TRUE(labels) << labels.error();
    std::vector<std::string> out;
    for (const auto& l : *labels) out.push_back(l.dump());
    return out;
  }
  std::unique_ptr<test::TestDb> db_;
};

TEST_F(LabelStore, UpsertInPlaceAndListByTypeThenName) {
  upsert_stored_labels(*db_->conn, "a", {{"L1", "beta", "#fff", "user"}, {"INBOX", "INBOX", "", "system"}}, 10);
  upsert_stored_labels(*db_->conn, "b", {{"L2", "Alpha", "", "user"}}, 10);
  // Same account and label id as the first call, so L1 is changed and no fourth row appears.
  upsert_stored_labels(*db_->conn, "a", {{"L1", "Beta", "#000", "user"}}, 20);
  // An empty batch does not clear anything: the rows of "a" stay as they are.
  upsert_stored_labels(*db_->conn, "a", {}, 30);
  EXPECT_EQ(test::query_value(db_->get(), "SELECT COUNT(*) FROM mail_labels"), "3");
  // Name, colour and time are joined into one text: "Beta", "#000" and 20 give "Beta#00020", all
  // three from the later upsert.
  EXPECT_EQ(test::query_value(db_->get(), "SELECT name || color || updated_at_ms FROM mail_labels WHERE label_id = 'L1'"),
            "Beta#00020");
  EXPECT_EQ(listed(true, {}), (std::vector<std::string>{
                                  R"({"accountId":"b","color":"","id":"L2","name":"Alpha","type":"user"})",
                                  R"({"accountId":"a","color":"#000","id":"L1","name":"Beta","type":"user"})",
                                  R"({"accountId":"a","color":"","id":"INBOX","name":"INBOX","type":"system"})"}));
  // The two accounts have three labels between them; the two expected here are as many as "a" has
  // alone.
  EXPECT_EQ(listed(false, {"a", "b"}).size(), 2u);
  // An empty account list means no labels, not the labels of all accounts.
  EXPECT_EQ(listed(false, {}).size(), 0u);
  ASSERT_TRUE(test::exec_sql(db_->get(), "INSERT INTO mail_labels (account_id, label_id, name, color, label_type) "
                                         "VALUES ('a', 'N', 'nullcolor', NULL, 'user')"));
  // Index 1, because "nullcolor" sorts after "Beta" among the user labels and the system label
  // comes last.
  EXPECT_EQ(listed(false, {"a"})[1], R"({"accountId":"a","color":"","id":"N","name":"nullcolor","type":"user"})");
}

TEST(GmailLabelsAnswer, ReadStrictlyAndTurnedIntoUpserts) {
  struct Case {
    const char* body;
    const char* outcome;  // "ok N" or the start of the error
  };
  // The first case has to stay first, since it is read again below. White space after the object
  // is accepted, while other trailing bytes, a repeated member or a label without an id are
  // refused.
  const Case cases[] = {
      {R"({"labels":[{"id":"L1","name":"Work","color":{"backgroundColor":"#fff","textColor":"#000"}},{"id":"INBOX","name":"INBOX","type":"system"}],"resultSizeEstimate":2})",
       "ok 2"},
      {R"({})", "ok 0"},
      {"{\"labels\":[]}  \n", "ok 0"},
      {R"({"labels":[],"labels":[]})", "duplicate field `labels`"},
      {R"({"labels":[]} x)", "trailing characters"},
      {R"({"labels":[{"name":"x"}]})", "missing field `id`"},
  };
  for (const auto& c : cases) {
    auto read = labels::read_gmail_labels_response(c.body);
    // An absent `labels` and an empty one both count as 0. Errors are compared by their start, so
    // a message may go on with details.
    const std::string outcome =
        read ? "ok " + std::to_string(read->labels ? read->labels->size() : 0) : read.error().message();
    EXPECT_TRUE(outcome.starts_with(c.outcome)) << c.body << " -> " << outcome;
  }
  auto read = labels::read_gmail_labels_response(cases[0].body);
  ASSERT_TRUE(read && read->labels);
  auto upserts = labels::to_upserts(*read->labels);
  ASSERT_EQ(upserts.size(), 2u);
  // The colour is the background colour, and the text colour "#000" is dropped.
  EXPECT_EQ(upserts[0].color, "#fff");
  EXPECT_EQ(upserts[0].label_type, "user");
  EXPECT_EQ(upserts[1].color, "");
  EXPECT_EQ(upserts[1].label_type, "system");
}

TEST(GmailLabelsAnswer, ProviderTextIsBoundedAtACharacterBoundary) {
  EXPECT_EQ(bounded_provider_text("short"), "short");
  const std::string ascii(5000, 'x');
  EXPECT_EQ(bounded_provider_text(ascii).size(), 4096u);
  // "é" is two bytes; one straddling the limit is left out whole.
  const std::string accented = std::string(4095, 'x') + "\xC3\xA9" + "tail";
  // The "é" fills bytes 4,096 and 4,097. A cut at 4,096 would split it, so the text ends at 4,095
  // and the tail is lost with it.
  EXPECT_EQ(bounded_provider_text(accented), std::string(4095, 'x'));
}

}  // namespace
}  // namespace pimo::mail

// The enterprise alias import's rules that need no network: the strict
// request record, the credential check, the member reply and the import.
#include "core/tencent_admin_aliases.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/account_identity.h"
#include "support/schema_support.h"

namespace pimo {
namespace {

using namespace tencent_admin_aliases;
using nlohmann::json;

TEST(TencentAdminRequest, ReadsOnlyTheFiveKeys) {
  struct Case {
    const char* params;
    bool ok;
  };
  // An explicit null in an optional key is accepted like an absent one, but a wrong type is
  // refused, as with a plain string for emails. An unknown key or action also fails the whole
  // request.
  const Case cases[] = {
      {R"({"accountId": "a", "action": "status"})", true},
      {R"({"accountId": "a", "action": "preview", "corpId": null, "corpSecret": null, "emails": null})", true},
      {R"({"accountId": "a", "action": "import", "emails": ["x@y.z"]})", true},
      {R"({"accountId": "a", "action": "status", "extra": 1})", false},
      {R"({"accountId": "a", "action": "rename"})", false},
      {R"({"accountId": "a"})", false},
      {R"({"action": "status"})", false},
      {R"({"accountId": 5, "action": "status"})", false},
      {R"({"accountId": "a", "action": "import", "emails": "x@y.z"})", false},
      {R"(["a", "status"])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_request(json::parse(c.params)).has_value(), c.ok) << c.params;
}

// The result has two layers: the outer one tells whether the request is acceptable, the inner one
// whether it brought new credentials.
TEST(TencentAdminCredentials, BothOnlyForPreviewAndWellFormed) {
  auto request = [](Action action, std::optional<std::string> id, std::optional<std::string> secret) {
    Request r;
    r.account_id = "acc";
    r.action = action;
    r.corp_id = std::move(id);
    r.corp_secret = std::move(secret);
    return r;
  };
  auto none = new_credentials(request(Action::status, std::nullopt, std::nullopt), "me@corp.test");
  ASSERT_TRUE(none);
  // Leaving out both values is valid and yields an empty inner value, not a failure.
  EXPECT_FALSE(*none);
  // The spaces around the corp id are trimmed: " corp-1_A " is expected back as "corp-1_A".
  auto given = new_credentials(request(Action::preview, " corp-1_A ", "s3cr3t!~"), "me@corp.test");
  ASSERT_TRUE(given && *given);
  EXPECT_EQ(**given, (Credentials{"me@corp.test", "corp-1_A", "s3cr3t!~"}));
  // Compared as text, so the key names and their order are fixed along with the values.
  EXPECT_EQ(record::to_text(**given), R"({"account_email":"me@corp.test","corp_id":"corp-1_A","corp_secret":"s3cr3t!~"})");

  // Credentials sent with status or import are refused, not ignored, and so is half a pair. Inner
  // spaces fail in either value, and an empty secret counts as malformed, not as absent. The long
  // rows use an id of 129 characters and a secret of 513.
  const Request refused[] = {
      request(Action::status, "corp", "secret"),
      request(Action::import, "corp", "secret"),
      request(Action::preview, "corp", std::nullopt),
      request(Action::preview, std::nullopt, "secret"),
      request(Action::preview, "co rp", "secret"),
      request(Action::preview, std::string(129, 'c'), "secret"),
      request(Action::preview, "corp", "sec ret"),
      request(Action::preview, "corp", ""),
      request(Action::preview, "corp", std::string(513, 's')),
  };
  for (const auto& r : refused) {
    auto got = new_credentials(r, "me@corp.test");
    ASSERT_FALSE(got) << r.corp_id.value_or("-") << " / " << r.corp_secret.value_or("-");
    EXPECT_EQ(got.error(), Failure::request_invalid);
  }
}

TEST(TencentAdminMember, AliasesOfTheMember) {
  struct Case {
    const char* name;
    MemberResponse member;
    Result<std::vector<std::string>> want;
  };
  using List = std::vector<std::string>;
  const Case cases[] = {
      {"own address left out, sorted, lower-cased",
       {0, "ME@corp.test", List{"Zed@corp.test", " me@CORP.test", "alpha@corp.test", "zed@corp.test"}},
       List{"alpha@corp.test", "zed@corp.test"}},
      {"rate limited", {45009, std::nullopt, std::nullopt}, std::unexpected(Failure::rate_limited)},
      {"other errcode", {60111, std::nullopt, std::nullopt}, std::unexpected(Failure::access_denied)},
      {"another member", {0, "other@corp.test", List{}}, std::unexpected(Failure::response_invalid)},
      {"no slaves", {0, "me@corp.test", std::nullopt}, std::unexpected(Failure::response_invalid)},
      {"too many", {0, "me@corp.test", List(129, "a@corp.test")}, std::unexpected(Failure::response_invalid)},
      {"unusable address", {0, "me@corp.test", List{"a@corp.test", "x<y>@corp.test"}},
       std::unexpected(Failure::response_invalid)},
      {"header break", {0, "me@corp.test", List{"a@corp.test\r\nBcc: z@z.z"}}, std::unexpected(Failure::response_invalid)},
  };
  for (const auto& c : cases) EXPECT_EQ(member_aliases(c.member, "me@corp.test"), c.want) << c.name;
}

// Each test gets its own in-memory database holding two identities for one account, the primary
// and a manual one, so expected row counts start from two.
class TencentImport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tables have to exist before the identities below can be stored.
    ASSERT_TRUE(test::migrate_to(db_, db::SCHEMA_VERSION));
    ASSERT_TRUE(account_identity::ensure_primary_identity(conn(), "acc", "me@corp.test", std::nullopt, std::nullopt, env_));
    ASSERT_TRUE(account_identity::create(conn(), "acc", "Known@corp.test", std::nullopt, std::nullopt, std::nullopt,
                                         account_identity::IdentitySource::manual, env_));
  }
  db::Connection& conn() { return *db_.conn; }
  std::size_t count() { return account_identity::list_for_account(conn(), "acc")->size(); }

  test::TestDb db_ = test::open_memory_db();
  environment::Environment env_ = environment::system();
  // The addresses an import may choose from, passed as the list that requested ones are checked
  // against.
  const std::vector<std::string> aliases_{"a@corp.test", "b@corp.test", "known@corp.test"};
};

TEST_F(TencentImport, CreatesMarkedIdentitiesForNewAliasesOnly) {
  auto added = import_aliases(conn(), "acc", {"A@corp.test", "a@corp.test", "known@corp.test"}, aliases_, env_);
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, 1u);
  auto rows = account_identity::list_for_account(conn(), "acc").value();
  ASSERT_EQ(rows.size(), 3u);
  auto it = std::find_if(rows.begin(), rows.end(), [](const auto& row) { return row.email == "a@corp.test"; });
  // Stops the test before the iterator is dereferenced if the row is missing.
  ASSERT_NE(it, rows.end());
  const auto& imported = *it;
  // The source is the same as for an identity added by hand; what marks the row as imported is
  // discoverySource in its metadata.
  EXPECT_EQ(imported.source, account_identity::IdentitySource::manual);
  EXPECT_EQ(*imported.provider_meta,
            json::parse(R"({"pimoIdentity":{"addressKind":"personalAlias","sendEnabled":false,"discoverySource":"tencentAdmin"}})"));
  // Receive-only: never a sender, whatever else it says.
  EXPECT_FALSE(imported.send_enabled());
  EXPECT_EQ(imported.send_status(), "receiveOnly");
  // Importing an existing alias again succeeds with a count of zero, so a repeated request is
  // harmless.
  auto again = import_aliases(conn(), "acc", {"a@corp.test"}, aliases_, env_);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
}

// Aliases an earlier import stored as sending identities become
// receive-only (and lose the default they may have had); identities the user
// set up or switched on to send, the primary and other identities stay as
// they are.
TEST_F(TencentImport, CorrectsEarlierImportsOnly) {
  const json earlier =
      json::parse(R"({"pimoIdentity":{"addressKind":"personalAlias","sendEnabled":true,"discoverySource":"tencentAdmin"}})");
  json verified = earlier;
  // The verification entry is what sets this metadata apart from a plain earlier import.
  verified["pimoIdentity"]["verification"] = {{"status", "deliveryVerified"}};
  auto make = [&](const char* email, const json& meta) {
    auto created = account_identity::create(conn(), "acc", email, std::nullopt, std::nullopt, std::nullopt,
                                            account_identity::IdentitySource::manual, env_);
    EXPECT_TRUE(created);
    // Writes the metadata straight into the row, since the case needs a state that import_aliases
    // no longer produces. The statement leaves updated_at_ms alone, and the switched_on case below
    // depends on the gap between the two times.
    EXPECT_TRUE(conn().execute("UPDATE account_identities SET provider_meta = ?1 WHERE identity_id = ?2", meta.dump(),
                               created->identity_id));
    return created->identity_id;
  };
  const std::string old_import = make("a@corp.test", earlier);
  const std::string set_up = make("b@corp.test", verified);
  // Sending switched on by the user a day after the import: the same marker.
  const std::string switched_on = make("known2@corp.test", earlier);
  // This row's metadata equals that of old_import, so the later update time is what tells the
  // correction to leave it alone.
  ASSERT_TRUE(conn().execute("UPDATE account_identities SET updated_at_ms = created_at_ms + 86400000 WHERE identity_id = ?1",
                             switched_on));
  // The comparison gives 1 for the matching row and 0 for the others, so one statement moves the
  // default to the old import and leaves no second one.
  ASSERT_TRUE(conn().execute("UPDATE account_identities SET is_default_compose = (identity_id = ?1) WHERE account_id = 'acc'",
                             old_import));

  auto corrected = correct_imported_aliases(conn(), "acc", env_);
  ASSERT_TRUE(corrected);
  EXPECT_EQ(*corrected, 1u);
  const auto rows = account_identity::list_for_account(conn(), "acc").value();
  for (const auto& row : rows) {
    if (row.identity_id == old_import) {
      EXPECT_EQ(row.send_status(), "receiveOnly");
      EXPECT_FALSE(row.is_default_compose);
      // The marker must outlive the correction, as it still records where the alias came from.
      EXPECT_EQ(row.provider_meta->at("pimoIdentity").at("discoverySource"), "tencentAdmin");
    } else {
      // Covers the two fixture identities as well as the verified and the switched-on one.
      EXPECT_TRUE(row.send_enabled()) << row.email;
    }
    if (row.identity_id == set_up) {
      EXPECT_EQ(*row.provider_meta, verified);
    }
  }
  // A corrected row no longer qualifies, so the correction can be run repeatedly.
  auto again = correct_imported_aliases(conn(), "acc", env_);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
}

TEST_F(TencentImport, RefusesUnlistedAddressesAndRollsBack) {
  auto unlisted = import_aliases(conn(), "acc", {"a@corp.test", "c@corp.test"}, aliases_, env_);
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error(), Failure::request_invalid);
  ASSERT_TRUE(conn().exec(
      "CREATE TRIGGER refuse_b BEFORE INSERT ON account_identities WHEN NEW.email = 'b@corp.test' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  // Both addresses are listed, so the request passes that check and fails in the database, which
  // is reported as a different failure.
  auto failed = import_aliases(conn(), "acc", {"a@corp.test", "b@corp.test"}, aliases_, env_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), Failure::import_failed);
  // Just the two fixture identities remain, which shows that neither failed call left a row
  // behind.
  EXPECT_EQ(count(), 2u);
}

}  // namespace
}  // namespace pimo

// Queries of the live account registry.
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "core/account.h"
#include "core/account_health.h"
#include "core/account_identity.h"
#include "core/db.h"
#include "core/storage_paths.h"
#include "support/accounts.h"
#include "support/temp_dir.h"

namespace pimo::account {
namespace {

// Records with the same provider and address are one mailbox, and one of them owns it. The list
// holds owners only, sorted by the owner's update time and then by id.
TEST(AccountRegistry, AllAccountIdsListsTheOwnerOfEachMailboxMostRecentFirst) {
  test::TempDir dir;
  // The optional last argument marks a record as chosen owner at that time. Without it, ownership
  // falls back to the update time.
  auto rec = [](std::string id, std::string provider, std::string identity, std::int64_t updated,
                std::optional<std::int64_t> selected = std::nullopt) {
    auto r = test::account_record(std::move(id), std::move(provider), std::move(identity), updated);
    r.duplicate_owner_selected_at_ms = selected;
    return r;
  };
  test::use_accounts(dir.path(), {
                                     // One mailbox: provider case and blanks, address case.
                                     rec("g1", "gmail", "me@example.com", 10),
                                     rec("g2", " Gmail\t", "ME@Example.com ", 30),
                                     // Selected owners win over later updates; the later selection first.
                                     rec("q1", "qq", "q@example.com", 90),
                                     rec("q2", "qq", "q@example.com", 5, 100),
                                     rec("q3", "qq", "q@example.com", 6, 200),
                                     // Same update time: the smaller id owns, and lists first.
                                     rec("b", "custom", "c@example.com", 20),
                                     rec("a", "custom", "c@example.com", 20),
                                     rec("z", "icloud", "z@example.com", 20),
                                     // Another provider is another mailbox.
                                     rec("m", "microsoft", "me@example.com", 1),
                                 });
  // The owners' update times are g2 30, a 20, z 20, q3 6 and m 1. Although q3 was selected at 200,
  // the list ranks it by its update time 6, and q1 with its later update 90 does not appear.
  EXPECT_EQ(all_account_ids(), (std::vector<std::string>{"g2", "a", "z", "q3", "m"}));
  // Records that lost the ownership are still stored, so this list has all nine.
  EXPECT_EQ(all_stored_account_ids().size(), 9u);

  // A lookup by id also finds records that do not own their mailbox, here q2, which lost to q3.
  ASSERT_TRUE(get_account("q2"));
  EXPECT_EQ(get_account("q2")->duplicate_owner_selected_at_ms, 100);
  EXPECT_FALSE(get_account("Q2"));  // exact match
  test::use_accounts(dir.path(), {});
  EXPECT_TRUE(all_account_ids().empty());
}

// Builds a custom account that is complete by default: ports 993 and 465 and no security word.
// Tests then spoil one setting at a time. The update time is fixed at 1, so it sorts behind
// records with later times.
AccountRecord custom_record(std::string id, std::string identity, std::string imap_host, std::string smtp_host,
                            std::optional<std::string> imap_security = std::nullopt,
                            std::optional<std::uint16_t> imap_port = 993, std::uint16_t smtp_port = 465) {
  auto r = test::account_record(std::move(id), "custom", std::move(identity), 1);
  r.imap_host = std::move(imap_host);
  r.smtp_host = std::move(smtp_host);
  r.imap_port = imap_port;
  r.smtp_port = smtp_port;
  r.imap_security = std::move(imap_security);
  return r;
}

// Endpoints come either complete or not at all. An unset security word means implicit TLS, but an
// unknown or empty word does not fall back to it. Port 0 counts as missing, and the provider name
// may differ in case but not in blanks.
TEST(AccountRegistry, CustomEndpointsNeedCompleteSettings) {
  struct Case {
    const char* name;
    AccountRecord record;
    std::optional<provider::ImapSecurity> security;  // none: no endpoints
  };
  // Both helpers take the record by value, so the shared base stays unchanged for the other cases.
  auto with_provider = [](AccountRecord r, std::string provider) {
    r.provider = std::move(provider);
    return r;
  };
  auto without_smtp_host = [](AccountRecord r) {
    r.smtp_host.reset();
    return r;
  };
  const auto base = custom_record("c", "c@example.com", "imap.example.com", "smtp.example.com");
  const Case cases[] = {
      {"unset security is implicit TLS", base, provider::ImapSecurity::Ssl},
      {"starttls word", custom_record("c", "c@example.com", "i", "s", " STARTTLS "), provider::ImapSecurity::StartTls},
      {"unknown word", custom_record("c", "c@example.com", "i", "s", "tls"), std::nullopt},
      {"empty word", custom_record("c", "c@example.com", "i", "s", ""), std::nullopt},
      {"IMAP port 0", custom_record("c", "c@example.com", "i", "s", std::nullopt, 0), std::nullopt},
      {"no IMAP port", custom_record("c", "c@example.com", "i", "s", std::nullopt, std::nullopt), std::nullopt},
      {"no SMTP host", without_smtp_host(base), std::nullopt},
      {"provider in capitals", with_provider(base, "CUSTOM"), provider::ImapSecurity::Ssl},
      {"provider with blanks", with_provider(base, " custom"), std::nullopt},
      {"fixed provider", with_provider(base, "qq"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto endpoints = custom_endpoints_for(c.record);
    // Presence is asserted first because the expected security is read only when endpoints exist.
    // A mismatch ends the test at that case, named in the message.
    ASSERT_EQ(endpoints.has_value(), c.security.has_value()) << c.name;
    if (endpoints) {
      EXPECT_EQ(endpoints->imap_security, *c.security) << c.name;
      EXPECT_FALSE(endpoints->requires_imap_id) << c.name;
    }
  }
}

// The queries differ in how strictly they compare provider names. The record whose provider is
// stored as " gmail" shows where blanks are trimmed and where they are not.
TEST(AccountRegistry, QueriesCopyRecordsInListAndOwnerOrder) {
  test::TempDir dir;
  auto rec = [](std::string id, std::string provider, std::string identity, std::int64_t updated) {
    return test::account_record(std::move(id), std::move(provider), std::move(identity), updated);
  };
  auto custom = custom_record("cu", "c@example.com", "imap.example.com", "smtp.example.com", "ssl");
  custom.smtp_security = "ssl";
  custom.display_name = "Custom";
  test::use_accounts(dir.path(), {
                                     rec("g-old", "gmail", "me@example.com", 10),
                                     rec("g-new", "GMAIL", "Me@Example.com", 20),
                                     rec("g-blank", " gmail", "other@example.com", 30),
                                     rec("q", "qq", "q@qq.com", 5),
                                     custom,
                                 });
  // Sorted by update time: 30, 20, 10, 5 and then the custom record's 1.
  EXPECT_EQ(all_stored_account_ids(), (std::vector<std::string>{"g-blank", "g-new", "g-old", "q", "cu"}));
  // Here g-old drops out, since g-new has the same mailbox with a later update.
  EXPECT_EQ(all_account_ids(), (std::vector<std::string>{"g-blank", "g-new", "q", "cu"}));
  // This query does not trim the stored provider, so g-blank is missing although its kind resolves
  // to Gmail below. Case is ignored, so "GMAIL" counts.
  EXPECT_EQ(deduped_gmail_account_ids(), (std::vector<std::string>{"g-new"}));
  EXPECT_TRUE(account_exists("q"));
  EXPECT_FALSE(account_exists("Q"));
  EXPECT_EQ(provider_kind_for_account("g-blank"), provider::ProviderKind::Gmail);
  EXPECT_EQ(provider_kind_for_account("missing"), std::nullopt);

  // The address is trimmed and compared without case. Both g-old and g-new match, and the owner is
  // returned.
  auto found = find_account_by_provider_identity("gmail", " ME@example.com ");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->account_id, "g-new");  // the owner
  EXPECT_FALSE(find_account_by_provider_identity(" gmail", "me@example.com"));  // provider not trimmed
  // The stored provider is not trimmed here either, so g-blank cannot be found by its address.
  EXPECT_EQ(find_account_by_provider_identity("gmail", "other@example.com"), std::nullopt);

  auto lookup = lookup_account("cu");
  ASSERT_TRUE(lookup);
  EXPECT_EQ(lookup->smtp_security, "ssl");
  // The lookup adds endpoints for a complete custom account. The account of a fixed provider has
  // none and leaves its security word unset.
  ASSERT_TRUE(lookup->custom_endpoints);
  EXPECT_EQ(lookup->custom_endpoints->imap_host, "imap.example.com");
  EXPECT_EQ(lookup->display_name, "Custom");
  auto fixed = lookup_account("q");
  ASSERT_TRUE(fixed);
  EXPECT_FALSE(fixed->custom_endpoints);
  EXPECT_FALSE(fixed->smtp_security);

  auto fields = identity_fields_for("q");
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->identity, "q@qq.com");
  EXPECT_FALSE(identity_fields_for("missing"));
}

// One upsert has four effects that must agree: the store file, the registry in memory, the health
// snapshot and the primary identity row.
TEST(AccountRegistry, UpsertWritesTheFileSwapsAndUpdatesHealth) {
  test::TempDir dir;
  test::use_accounts(dir.path(), {test::account_record("a", "qq", "a@qq.com", 1)});
  // The write seeds the primary sending identity in the database.
  storage_paths::Overrides paths;
  // The database path must be set before the upsert, or the identity would not be written to the
  // database in this test's directory.
  paths.mail_db_path = dir.path() / "mail_cache.db";
  storage_paths::configure(paths);
  auto record = test::account_record("b", "qq", "b@qq.com", 2);
  record.display_name = "Bee";
  record.refresh_token_present = true;
  ASSERT_TRUE(upsert_account(record));
  std::ifstream in(dir.path() / "account_store.json");
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The file is read back with the store's own parser and the whole record compared, so a field
  // lost in writing shows up. The size 2 proves that the write kept account a.
  auto stored = read_account_store(text);
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->size(), 2u);
  EXPECT_EQ(stored->at("b"), record);
  EXPECT_EQ(get_account("b"), record);
  auto health = account_health::snapshot_one("b");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->display_name, "Bee");
  EXPECT_EQ(health->provider, "qq");
  auto conn = db::conn();
  ASSERT_TRUE(conn) << conn.error();
  auto primary = account_identity::get_primary(conn->get(), "b");
  // There are two layers to check: the query can fail, or it can succeed and find no primary
  // identity.
  ASSERT_TRUE(primary && *primary);
  EXPECT_EQ((*primary)->email, "b@qq.com");
  // The identity takes its name and address from the record, and it also becomes the default for
  // composing.
  EXPECT_EQ((*primary)->display_name, "Bee");
  EXPECT_TRUE((*primary)->is_default_compose);
  EXPECT_TRUE(health->refresh_token_present);
}

// A custom account is moved to a fixed provider only if both servers and the security settings
// match it, and if no other record already holds the address under that provider.
TEST(AccountStoreNormalization, RelabelsCustomAccountsOnAFixedProvidersServers) {
  struct Case {
    const char* name;
    std::vector<AccountRecord> records;
    // How many records the call is expected to relabel, followed by the provider each id must have
    // afterwards.
    std::size_t changed;
    std::map<std::string, std::string> providers;
  };
  auto qq = [](std::string id, std::string identity) {
    return custom_record(std::move(id), std::move(identity), "imap.qq.com", "smtp.qq.com");
  };
  // Changes only the SMTP word, to show that matching hosts alone are not enough.
  auto with_smtp_security = [](AccountRecord r, std::string word) {
    r.smtp_security = std::move(word);
    return r;
  };
  const Case cases[] = {
      {"one custom QQ account", {qq("c1", "bob@qq.com")}, 1, {{"c1", "qq"}}},
      {"two of one address: the first id only",
       {qq("c2", "Bob@qq.com"), qq("c1", "bob@QQ.com")},
       1,
       {{"c1", "qq"}, {"c2", "custom"}}},
      {"the address exists under its provider",
       {qq("c1", "bob@qq.com"), qq("c2", "bob@qq.com"), test::account_record("q", "QQ", " bob@qq.com", 1)},
       0,
       {{"c1", "custom"}, {"c2", "custom"}, {"q", "QQ"}}},
      {"other servers", {custom_record("c1", "bob@qq.com", "imap.example.com", "smtp.qq.com")}, 0, {{"c1", "custom"}}},
      {"wrong SMTP word", {with_smtp_security(qq("c1", "bob@qq.com"), "starttls")}, 0, {{"c1", "custom"}}},
      {"NetEase 126 pair",
       {custom_record("c1", "bob@126.com", "imap.126.com", "smtp.126.com")},
       1,
       {{"c1", "netease163"}}},
  };
  for (const auto& c : cases) {
    AccountStore store;
    // The second case lists c2 before c1, yet c1 is relabelled: the id decides, not the order in
    // the case.
    for (const auto& r : c.records) store[r.account_id] = r;
    // The store is changed in place and the count returned. A relabel of both c1 and c2 would
    // leave two records for one mailbox. The stored "QQ" keeps its capitals.
    EXPECT_EQ(normalize_account_store(store), c.changed) << c.name;
    for (const auto& [id, provider] : c.providers) EXPECT_EQ(store.at(id).provider, provider) << c.name << " " << id;
  }
}

}  // namespace
}  // namespace pimo::account

// The identity store on a migrated in-memory database: the address check,
// the derived JSON keys, the writes with their refusals and atomicity,
// sender resolution and the Gmail send-as merge.
#include <gtest/gtest.h>

#include <regex>

#include "core/account_identity.h"
#include "support/schema_support.h"

namespace pimo {
namespace {

using namespace account_identity;
using nlohmann::json;

TEST(IdentityAddress, NormalisesOrGivesTheReason) {
  struct Case {
    std::string input;
    std::string want;  // the address, or "!" + the reason
  };
  // Spaces and tabs at the ends are trimmed and letter case is kept. The address is split at the
  // last @, which decides the reason given: in the Bcc case the line break comes before the last @
  // and so spoils the local part, while a trailing CR LF falls in the domain. The strings with a
  // NUL pass their length of 16, since the bare literal would end at the NUL.
  const Case cases[] = {
      {"  Alias@Pimo.test \t", "Alias@Pimo.test"},
      {"a@b@pimo.test", "a@b@pimo.test"},
      {"", "!empty"},
      {"   ", "!empty"},
      {"alias.pimo.test", "!missing @"},
      {"@pimo.test", "!invalid local part"},
      {"al ias@pimo.test", "!invalid local part"},
      {"alias @pimo.test", "!invalid local part"},
      {"alias@localhost", "!invalid domain"},
      {"alias@", "!invalid domain"},
      {"alias@pimo .test", "!invalid domain"},
      // Bytes that end a header line are refused anywhere, also where
      // trimming would have removed them.
      {"alias@pimo.test\r\n", "!invalid domain"},
      {"alias@pimo.test\nBcc: x@y.z", "!invalid local part"},
      {"\r\nalias@pimo.test", "!invalid local part"},
      {std::string("ali\0as@pimo.test", 16), "!invalid local part"},
      {std::string("alias@pimo.te\0st", 16), "!invalid domain"},
  };
  for (const auto& c : cases) {
    auto got = normalize_email(c.input);
    const std::string text = got ? *got : "!" + got.error();
    EXPECT_EQ(text, c.want) << json(c.input).dump();
  }
}

// The primary sends and reports accountAddress whatever its sendEnabled setting says, but
// addressKind is still taken from its settings, hence group in the first case. On a send-as row a
// false sendEnabled gives receiveOnly; otherwise it is providerVerified, even with a restricted
// status stored. A manual row reports the stored status, or unverified when there is none. A
// shared mailbox stays in reply-all, but a primary is left out even when its kind is group.
TEST(IdentityJson, DerivedKeysFollowPrimarySourceAndMeta) {
  struct Case {
    const char* name;
    bool primary;
    IdentitySource source;
    const char* meta;  // nullptr: none
    const char* kind;
    bool send_enabled;
    const char* status;
    bool exclude;
  };
  const Case cases[] = {
      {"primary ignores its meta", true, IdentitySource::primary,
       R"({"pimoIdentity":{"sendEnabled":false,"addressKind":"group"}})", "group", true, "accountAddress", true},
      {"manual without meta", false, IdentitySource::manual, nullptr, "personalAlias", true, "unverified", true},
      {"send-as without meta", false, IdentitySource::gmail_send_as, nullptr, "personalAlias", true,
       "providerVerified", true},
      {"receive-only send-as", false, IdentitySource::gmail_send_as, R"({"pimoIdentity":{"sendEnabled":false}})",
       "personalAlias", false, "receiveOnly", true},
      {"send-as before verification", false, IdentitySource::gmail_send_as,
       R"({"pimoIdentity":{"verification":{"status":"restricted"}}})", "personalAlias", true, "providerVerified", true},
      {"verified manual shared mailbox", false, IdentitySource::manual,
       R"({"pimoIdentity":{"addressKind":"sharedMailbox","verification":{"status":"deliveryVerified"}}})",
       "sharedMailbox", true, "deliveryVerified", false},
      {"settings that are no object", false, IdentitySource::manual, R"({"pimoIdentity":"x"})", "personalAlias", true,
       "unverified", true},
  };
  for (const auto& c : cases) {
    Identity identity;
    identity.is_primary = c.primary;
    identity.source = c.source;
    if (c.meta) identity.provider_meta = json::parse(c.meta);
    const json out = identity.to_json();
    // The count is the same with and without metadata, so the set of keys does not depend on it.
    // Adding a key to to_json means raising this number.
    EXPECT_EQ(out.size(), 16u) << c.name;
    EXPECT_EQ(out["addressKind"], c.kind) << c.name;
    EXPECT_EQ(out["sendEnabled"], c.send_enabled) << c.name;
    EXPECT_EQ(out["sendStatus"], c.status) << c.name;
    EXPECT_EQ(out["excludeFromReplyAll"], c.exclude) << c.name;
  }
}

TEST(IdentityId, TimeInHexAndSixRandomDigits) {
  const std::regex form("ident_[0-9a-f]+_[0-9a-f]{6}");
  const std::string a = new_identity_id(), b = new_identity_id();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, b);
}

// gtest makes a new fixture object for each test, and with it a new in-memory database in which
// account "acc" has one row, the primary. Row counts below start from that 1. primary_ is a copy
// taken at set-up, so it also serves to check that the stored row has not changed.
class IdentityStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::migrate_to(db_, db::SCHEMA_VERSION)) << "migration";
    auto primary = ensure_primary_identity(conn(), "acc", "Owner@Pimo.test", "Owner", std::nullopt, env_);
    ASSERT_TRUE(primary) << primary.error().display();
    primary_ = *primary;
  }
  db::Connection& conn() { return *db_.conn; }
  // ASSERT macros return without a value and cannot be used in a function that returns an
  // Identity. A failed create is reported by EXPECT and an empty Identity handed back, so later
  // checks in the same test may fail as a consequence.
  Identity make(const std::string& email, IdentitySource source = IdentitySource::manual) {
    auto made = create(conn(), "acc", email, std::nullopt, std::nullopt, std::nullopt, source, env_);
    EXPECT_TRUE(made) << made.error().display();
    return made ? *made : Identity{};
  }
  std::vector<Identity> rows() { return list_for_account(conn(), "acc").value(); }
  int defaults() {
    int n = 0;
    for (const auto& row : rows()) n += row.is_default_compose ? 1 : 0;
    return n;
  }

  test::TestDb db_ = test::open_memory_db();
  environment::Environment env_ = environment::system();
  Identity primary_;
};

// A second ensure for the same account returns the stored row and ignores the new address; the
// sync call is what changes it. The sync also takes the name as given, so passing nullopt clears
// "Owner". For an account without a primary it succeeds but holds nothing.
TEST_F(IdentityStore, PrimaryIsCreatedOnceAndFollowsTheAccountAddress) {
  EXPECT_TRUE(primary_.is_primary);
  EXPECT_TRUE(primary_.is_default_compose);
  EXPECT_EQ(primary_.source, IdentitySource::primary);
  auto again = ensure_primary_identity(conn(), "acc", "other@pimo.test", std::nullopt, std::nullopt, env_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->identity_id, primary_.identity_id);
  EXPECT_EQ(again->email, "Owner@Pimo.test");

  // Letter case alone is not written; a new address or name is.
  auto same = sync_primary_identity_email(conn(), "acc", "owner@pimo.test", "Owner", env_);
  ASSERT_TRUE(same && *same);
  EXPECT_EQ((*same)->email, "Owner@Pimo.test");
  auto moved = sync_primary_identity_email(conn(), "acc", " new@pimo.test ", std::nullopt, env_);
  ASSERT_TRUE(moved && *moved);
  EXPECT_EQ((*moved)->email, "new@pimo.test");
  EXPECT_EQ((*moved)->display_name, std::nullopt);
  auto none = sync_primary_identity_email(conn(), "other-account", "x@pimo.test", std::nullopt, env_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// Addresses are compared without regard to letter case, both with the stored rows and between
// address and reply-to. An empty reply-to is not the same as none: it is checked as an address and
// refused. A bad reply-to gives the same kind as a bad address, with the reason in detail.
TEST_F(IdentityStore, CreateRefusals) {
  struct Case {
    const char* email;
    std::optional<std::string> reply_to;
    IdentityErrorKind want;
    const char* detail;
  };
  const Case cases[] = {
      {"OWNER@pimo.test", std::nullopt, IdentityErrorKind::duplicate_email, ""},
      {"Alias@pimo.test", "alias@PIMO.test", IdentityErrorKind::reply_to_loop, ""},
      {"Alias@pimo.test", "", IdentityErrorKind::invalid_email, "empty"},
      {"Alias@pimo.test", "reply@pimo.test\r\n", IdentityErrorKind::invalid_email, "invalid domain"},
      {"   ", std::nullopt, IdentityErrorKind::invalid_email, "empty"},
  };
  for (const auto& c : cases) {
    auto made = create(conn(), "acc", c.email, std::nullopt, c.reply_to, std::nullopt, IdentitySource::manual, env_);
    ASSERT_FALSE(made) << c.email;
    EXPECT_EQ(made.error().kind, c.want) << c.email;
    EXPECT_EQ(made.error().detail, c.detail) << c.email;
  }
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(IdentityStore, CreateStoresTheCheckedTrimmedAddresses) {
  auto made = create(conn(), "acc", "  Alias@pimo.test ", "Alias", "  reply@pimo.test\t", std::nullopt,
                     IdentitySource::manual, env_);
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(made->email, "Alias@pimo.test");
  EXPECT_EQ(made->reply_to, "reply@pimo.test");
  EXPECT_EQ(made->source, IdentitySource::manual);
  EXPECT_FALSE(made->is_default_compose);
}

// Members of the patch that are not set leave the stored value alone, as the second update shows:
// it clears the name and the kind stays group. An empty signature is stored as an empty string,
// not as null.
TEST_F(IdentityStore, UpdatePatchesCapabilitiesAndTexts) {
  Identity alias = make("alias@pimo.test");
  IdentityPatch patch;
  patch.address_kind = "group";
  patch.display_name = std::optional<std::string>("Team");
  patch.signature_html = std::optional<std::string>("");
  auto updated = update(conn(), alias.identity_id, patch, env_);
  ASSERT_TRUE(updated) << updated.error().display();
  EXPECT_EQ(updated->address_kind(), "group");
  EXPECT_EQ(updated->display_name, "Team");
  EXPECT_EQ(updated->signature_html, "");
  EXPECT_EQ(updated->to_json()["excludeFromReplyAll"], false);

  IdentityPatch clear;
  // The patch holds an optional inside an optional. Assigning an empty optional string sets the
  // outer one with nothing inside, which means clear; assigning std::nullopt would unset the outer
  // one, which means leave as is.
  clear.display_name = std::optional<std::string>{};
  updated = update(conn(), alias.identity_id, clear, env_);
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->display_name, std::nullopt);
  EXPECT_EQ(updated->address_kind(), "group");
}

TEST_F(IdentityStore, UpdateRefusalsChangeNothing) {
  Identity alias = make("alias@pimo.test");
  struct Case {
    const char* name;
    std::string id;
    IdentityPatch patch;
    IdentityErrorKind want;
  };
  IdentityPatch receive_only;
  receive_only.send_enabled = false;
  IdentityPatch group;
  group.address_kind = "group";
  IdentityPatch unknown_kind;
  unknown_kind.address_kind = "personal";
  IdentityPatch loop;
  // This patch also carries an acceptable name change, so the row comparison at the end would show
  // if the name were written before the reply-to was refused.
  loop.display_name = std::optional<std::string>("Changed");
  loop.reply_to = std::optional<std::string>("ALIAS@pimo.test");
  const Case cases[] = {
      {"primary made receive-only", primary_.identity_id, receive_only, IdentityErrorKind::invalid_capabilities},
      {"primary given another kind", primary_.identity_id, group, IdentityErrorKind::invalid_capabilities},
      {"unknown kind", alias.identity_id, unknown_kind, IdentityErrorKind::invalid_capabilities},
      {"reply-to loop", alias.identity_id, loop, IdentityErrorKind::reply_to_loop},
      {"missing identity", "ident_missing", group, IdentityErrorKind::not_found},
  };
  const auto before = rows();
  for (const auto& c : cases) {
    auto updated = update(conn(), c.id, c.patch, env_);
    ASSERT_FALSE(updated) << c.name;
    EXPECT_EQ(updated.error().kind, c.want) << c.name;
  }
  EXPECT_EQ(rows(), before);
}

// The trigger fires when a statement sets signature_html, and RAISE(ABORT) undoes just that
// statement, leaving an open transaction open. So update itself has to roll back whatever it wrote
// before, such as the kind or the name.
TEST_F(IdentityStore, FailedUpdateRollsBackItsEarlierStatements) {
  Identity alias = make("alias@pimo.test");
  ASSERT_TRUE(conn().exec(
      "CREATE TRIGGER refuse_signature BEFORE UPDATE OF signature_html ON account_identities "
      "BEGIN SELECT RAISE(ABORT, 'signature refused'); END;"));
  IdentityPatch patch;
  patch.address_kind = "sharedMailbox";
  patch.display_name = std::optional<std::string>("Shared");
  patch.signature_html = std::optional<std::string>("<p>sig</p>");
  auto updated = update(conn(), alias.identity_id, patch, env_);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().kind, IdentityErrorKind::db);
  EXPECT_NE(updated.error().detail.find("signature refused"), std::string::npos);
  auto stored = get(conn(), alias.identity_id).value().value();
  EXPECT_EQ(stored, alias);
  // Autocommit is off while a transaction is open. One left behind by the failed update would take
  // in later writes on this connection.
  EXPECT_TRUE(conn().autocommit());
}

// Choosing a new default clears the old one, so the count stays at 1. Taking away the right to
// send also takes the default away and does not hand it back to the primary, so an account can
// have no default at all.
TEST_F(IdentityStore, DefaultComposeMovesAndIsLostWithTheSendingRight) {
  Identity alias = make("alias@pimo.test");
  auto moved = set_default_compose(conn(), alias.identity_id, env_);
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_TRUE(moved->is_default_compose);
  EXPECT_EQ(defaults(), 1);
  EXPECT_FALSE(get(conn(), primary_.identity_id).value()->is_default_compose);

  IdentityPatch receive_only;
  receive_only.send_enabled = false;
  auto updated = update(conn(), alias.identity_id, receive_only, env_);
  ASSERT_TRUE(updated);
  EXPECT_FALSE(updated->is_default_compose);
  EXPECT_EQ(defaults(), 0);
  auto refused = set_default_compose(conn(), alias.identity_id, env_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, IdentityErrorKind::invalid_capabilities);

  // A restricted identity cannot become the default either.
  Identity restricted = make("restricted@pimo.test");
  // Sending is still enabled on this row, so the stored status alone causes the refusal. It
  // matters that the row is manual: on a send-as row the same status is overridden and reads as
  // providerVerified.
  ASSERT_TRUE(conn().execute("UPDATE account_identities SET provider_meta = ?1 WHERE identity_id = ?2",
                             R"({"pimoIdentity":{"verification":{"status":"restricted"}}})", restricted.identity_id));
  refused = set_default_compose(conn(), restricted.identity_id, env_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, IdentityErrorKind::invalid_capabilities);
}

TEST_F(IdentityStore, RemoveRefusesThePrimary) {
  Identity alias = make("alias@pimo.test");
  auto refused = remove(conn(), primary_.identity_id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, IdentityErrorKind::primary_cannot_be_removed);
  ASSERT_TRUE(remove(conn(), alias.identity_id));
  auto gone = remove(conn(), alias.identity_id);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, IdentityErrorKind::not_found);
  EXPECT_EQ(rows().size(), 1u);
}

// The order is the requested identity, then the account's default, then its primary, which is used
// again once the default alias is removed. A requested identity has to exist and belong to the
// account; if not, the call fails with a text and does not fall back.
TEST_F(IdentityStore, SenderResolutionAndTheGmailGate) {
  Identity alias = make("alias@pimo.test");
  Identity send_as = make("sendas@pimo.test", IdentitySource::gmail_send_as);
  ASSERT_TRUE(ensure_primary_identity(conn(), "acc2", "two@pimo.test", std::nullopt, std::nullopt, env_));

  EXPECT_EQ(resolve_sender_identity_in(conn(), "acc", std::nullopt)->identity_id, primary_.identity_id);
  ASSERT_TRUE(set_default_compose(conn(), alias.identity_id, env_));
  EXPECT_EQ(resolve_sender_identity_in(conn(), "acc", std::nullopt)->identity_id, alias.identity_id);
  ASSERT_TRUE(remove(conn(), alias.identity_id));
  EXPECT_EQ(resolve_sender_identity_in(conn(), "acc", std::nullopt)->identity_id, primary_.identity_id);
  EXPECT_EQ(resolve_sender_identity_in(conn(), "acc", send_as.identity_id)->identity_id, send_as.identity_id);
  EXPECT_EQ(resolve_sender_identity_in(conn(), "acc2", send_as.identity_id).error(),
            "identity " + send_as.identity_id + " belongs to account acc, not acc2");
  // An empty id is looked up like any other and does not count as no request. The message has two
  // spaces in a row because the id between them is empty.
  EXPECT_EQ(resolve_sender_identity_in(conn(), "acc", std::string("")).error(), "identity  not found");
  EXPECT_EQ(resolve_sender_identity_in(conn(), "empty", std::nullopt).error(), "no identity rows for account empty");

  EXPECT_EQ(gate_for_gmail(primary_), std::nullopt);
  EXPECT_EQ(gate_for_gmail(send_as), std::nullopt);
  // nullopt from the gate means sending is allowed. The gate takes no connection and works on the
  // Identity it is given, so it can judge alias although its row was removed above. The manual
  // source is what holds it back.
  EXPECT_EQ(gate_for_gmail(alias),
            "Gmail rejects a From header that isn't a configured Send-As alias. Add 'alias@pimo.test' under "
            "Settings \u2192 Accounts \u2192 Send mail as in Gmail, then re-sync identities.");
}

GmailSendAsEntry entry(std::string email, std::optional<std::string> status = "accepted") {
  GmailSendAsEntry e;
  e.send_as_email = std::move(email);
  e.verification_status = std::move(status);
  return e;
}

TEST_F(IdentityStore, SendAsMergeAddsUpdatesSkipsAndRemoves) {
  Identity manual = make("Manual@pimo.test");
  IdentityPatch kind;
  kind.address_kind = "sharedMailbox";
  kind.display_name = std::optional<std::string>("Kept name");
  ASSERT_TRUE(update(conn(), manual.identity_id, kind, env_));

  GmailSendAsEntry own = entry("owner@pimo.test");
  own.is_primary = true;
  GmailSendAsEntry converted = entry(" manual@PIMO.test ");
  converted.display_name = "";
  converted.is_default = true;
  const std::vector<GmailSendAsEntry> first{own, entry("OWNER@pimo.test"), converted, entry("new@pimo.test"),
                                            entry("pending@pimo.test", "pending"), entry("  ")};
  auto report = reconcile_gmail_send_as(conn(), "acc", first, env_);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (SendAsSyncReport{1, 1, 0, 2}));
  auto after = get(conn(), manual.identity_id).value().value();
  EXPECT_EQ(after.source, IdentitySource::gmail_send_as);
  EXPECT_EQ(after.email, "Manual@pimo.test");
  EXPECT_EQ(after.display_name, "Kept name");
  EXPECT_EQ(after.address_kind(), "sharedMailbox");
  // Gmail's default flag is kept in the metadata beside the address kind. It does not move the
  // compose default, since the next check finds the primary unchanged.
  EXPECT_EQ((*after.provider_meta)["isDefault"], true);
  EXPECT_EQ(get(conn(), primary_.identity_id).value().value(), primary_);

  // Gmail no longer lists them (or lists one as pending): both send-as rows
  // go, the hand-made and primary rows stay.
  Identity hand_made = make("hand@pimo.test");
  // The row that began as manual is one of the two removed, because the first merge changed its
  // source. An address made by hand is thus deleted once Gmail has listed and then dropped it. The
  // pending entry is not counted as skipped.
  report = reconcile_gmail_send_as(conn(), "acc", {entry("new@pimo.test", "pending")}, env_);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (SendAsSyncReport{0, 0, 2, 0}));
  std::vector<std::string> left;
  for (const auto& row : rows()) left.push_back(row.email);
  EXPECT_EQ(left, (std::vector<std::string>{"Owner@Pimo.test", hand_made.email}));
}

TEST_F(IdentityStore, SendAsNamesThatCouldBreakAHeaderAreNotTaken) {
  GmailSendAsEntry good = entry("kept@pimo.test");
  good.display_name = "Kept";
  ASSERT_TRUE(reconcile_gmail_send_as(conn(), "acc", {good}, env_));
  const std::vector<std::pair<std::string, std::string>> names = {
      {"kept@pimo.test", "Kept\r\nBcc: spy@pimo.test"},
      {"cr@pimo.test", "Evil\rName"},
      {"lf@pimo.test", "Evil\nName"},
      {"nul@pimo.test", std::string("Evil\0Name", 9)},
  };
  std::vector<GmailSendAsEntry> hostile;
  for (const auto& [email, name] : names) {
    hostile.push_back(entry(email));
    hostile.back().display_name = name;
  }
  auto report = reconcile_gmail_send_as(conn(), "acc", hostile, env_);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (SendAsSyncReport{0, 0, 0, 4}));
  std::vector<std::string> left;
  for (const auto& row : rows()) {
    if (row.identity_id != primary_.identity_id) left.push_back(row.email + "|" + row.display_name.value_or(""));
  }
  EXPECT_EQ(left, (std::vector<std::string>{"kept@pimo.test|Kept"}));
}

TEST_F(IdentityStore, FailedSendAsMergeLeavesNothing) {
  ASSERT_TRUE(reconcile_gmail_send_as(conn(), "acc", {entry("old@pimo.test")}, env_));
  const auto before = rows();
  ASSERT_TRUE(conn().exec(
      "CREATE TRIGGER refuse_insert BEFORE INSERT ON account_identities "
      "WHEN NEW.email = 'late@pimo.test' BEGIN SELECT RAISE(ABORT, 'insert refused'); END;"));
  auto report = reconcile_gmail_send_as(conn(), "acc", {entry("first@pimo.test"), entry("late@pimo.test")}, env_);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "insert alias: insert refused");
  EXPECT_EQ(rows(), before);
}

}  // namespace
}  // namespace pimo

// The account commands through the C bridge, on a core created over a
// storage root whose account store was written beforehand. The registry is
// loaded once per process: each test stands alone (ctest runs each in its
// own process).
#include "core/account_commands.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/account.h"
#include "core/db.h"
#include "core/sync_types.h"
#include "support/bridge_client.h"
#include "support/temp_dir.h"

namespace pimo::account {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Builds one member of the store object, key included, without the braces around the whole store.
// The texts are inserted unescaped, so they must be valid inside a JSON string, and extra must
// begin with a comma.
std::string record_json(std::string_view id, std::string_view provider, std::string_view identity,
                        std::int64_t updated_at_ms, std::string_view extra = "") {
  return "\"" + std::string(id) + R"(":{"account_id":")" + std::string(id) + R"(","provider":")" +
         std::string(provider) + R"(","identity":")" + std::string(identity) +
         R"(","auth_type":"auth_code","created_at_ms":1,"updated_at_ms":)" + std::to_string(updated_at_ms) +
         std::string(extra) + "}";
}

// A core over a fresh root whose store holds `records` (member texts).
class AccountCommands : public ::testing::Test {
 protected:
  // A non-empty raw text replaces the records, which lets a test write a broken store. An ASSERT
  // in a helper only leaves the helper, so each caller checks HasFatalFailure() before it uses the
  // core.
  void start(const std::vector<std::string>& records, std::string raw = {}) {
    std::string text = raw;
    if (text.empty()) {
      text = "{";
      for (std::size_t i = 0; i < records.size(); ++i) text += (i ? "," : "") + records[i];
      text += "}";
    }
    // The stream is a temporary and closes at the end of this statement, so the whole text is in
    // the file before the core is created and loads it.
    std::ofstream(root.path() / "account_store.json") << text;
    core = std::make_unique<test::CoreOnRoot>(root.path().string());
    ASSERT_EQ(core->init_failure(), "");
  }
  // Goes the same way as a client: parameters out as JSON text, reply back as text and parsed
  // here. A reply that is not JSON throws and fails the test.
  json call(const std::string& method, const json& params = json::object()) {
    return json::parse(test::invoke(core->core, method, params.dump()));
  }
  // An empty message skips the comparison of the debug text, for cases where only the codes matter
  // or the text is checked separately. The whole reply is printed on a mismatch.
  static void expect_error(const json& reply, std::string_view domain, std::string_view code, int http,
                           std::string_view message) {
    EXPECT_EQ(reply["ok"], false) << reply.dump();
    EXPECT_EQ(reply["error"]["domainCode"], domain) << reply.dump();
    EXPECT_EQ(reply["error"]["providerCode"], code) << reply.dump();
    EXPECT_EQ(reply["error"]["httpOrProtoCode"], http) << reply.dump();
    if (!message.empty()) {
      EXPECT_EQ(reply["error"]["debugMessage"], message) << reply.dump();
    }
  }
  // Returns the file's characters unparsed, so two calls can show that a command did not rewrite
  // the store with other content.
  std::string store_text() {
    std::ifstream in(root.path() / "account_store.json");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Declared before the core and therefore destroyed after it: the core is gone before its
  // directory object is.
  test::TempDir root;
  std::unique_ptr<test::CoreOnRoot> core;
};

// The first two records name one mailbox once the space after "QQ " is trimmed and letter case is
// ignored. With neither chosen by the user, the later update, 200 against 100, makes qq_new the
// active one. The Gmail record has no duplicate.
const std::vector<std::string> kDuplicates{
    record_json("qq_old", "QQ ", "Bob@qq.test", 100, R"(,"access_token_preview":"abcdef...wxyz")"),
    record_json("qq_new", "qq", "bob@QQ.test", 200),
    record_json("gm", "gmail", "me@gmail.test", 50, R"(,"refresh_token_present":true)"),
};

// Three records make two rows: the duplicates collapse into the active account, and the hidden one
// is still reachable through the conflict. The conflict lists both accounts, the active one first.
TEST_F(AccountCommands, ListShowsEachMailboxOnceWithItsConflict) {
  start(kDuplicates);
  if (HasFatalFailure()) return;
  auto reply = call("account.list");
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const json& data = reply["data"];
  // The total counts the rows shown, not the records in the store.
  EXPECT_EQ(data["total"], 2);
  ASSERT_EQ(data["accounts"].size(), 2u);
  EXPECT_EQ(data["accounts"][0]["accountId"], "qq_new");
  EXPECT_EQ(data["accounts"][1]["accountId"], "gm");
  ASSERT_EQ(data["duplicateConflicts"].size(), 1u);
  const json& conflict = data["duplicateConflicts"][0];
  // The conflict itself carries the normalised provider and identity, while the account rows
  // inside it keep the stored spelling.
  EXPECT_EQ(conflict["provider"], "qq");
  EXPECT_EQ(conflict["identity"], "bob@qq.test");
  EXPECT_EQ(conflict["activeAccountId"], "qq_new");
  ASSERT_EQ(conflict["accounts"].size(), 2u);
  EXPECT_EQ(conflict["accounts"][0]["accountId"], "qq_new");
  EXPECT_EQ(conflict["accounts"][1]["accountId"], "qq_old");
  const json& old = conflict["accounts"][1];
  EXPECT_EQ(old["provider"], "QQ ");  // as stored
  EXPECT_EQ(old["oauth"]["accessTokenPreview"], "abcdef...wxyz");
  EXPECT_EQ(old["supportsTencentAdminAliases"], false);
  // Absent OAuth values are still present in the reply as null, so a reader finds the same keys
  // for each account.
  EXPECT_EQ(data["accounts"][1]["oauth"].dump(),
            R"({"accessTokenPreview":null,"expiresAtMs":null,"refreshTokenPresent":true,"scope":null,)"
            R"("tokenType":null})");

  // The filter ignores letter case and also applies to the conflicts: the duplicate belongs to qq,
  // so none is left.
  auto gmail = call("account.list", {{"provider", "GMAIL"}});
  ASSERT_EQ(gmail["data"]["total"], 1);
  EXPECT_EQ(gmail["data"]["accounts"][0]["accountId"], "gm");
  EXPECT_TRUE(gmail["data"]["duplicateConflicts"].empty());
  EXPECT_EQ(call("account.list", {{"provider", 7}})["data"]["total"], 2);  // not a string: no filter
  EXPECT_EQ(json::parse(test::invoke(core->core, "account.list", "null"))["data"]["total"], 2);

  // Method names are matched whole and exactly. Other letter case, a trailing space, a shortened
  // name and a longer one are all answered as unknown.
  for (const char* method : {"Account.list", "account.list ", "account.lis", "account.removeAll"}) {
    auto declined = call(method);
    EXPECT_EQ(declined["error"]["domainCode"], "UNKNOWN_METHOD") << method;
  }
}

// Walks one store through a change of owner, a repeated choice, a choice without a duplicate, the
// way back, bad input and a failed write. The steps build on each other, so their order matters.
TEST_F(AccountCommands, ResolveDuplicateMakesTheChoiceTheOwner) {
  start(kDuplicates);
  if (HasFatalFailure()) return;
  // The ID is trimmed before the lookup, and the reply gives it without the spaces.
  auto reply = call("account.resolveDuplicate", {{"accountId", " qq_old "}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  // remainingConflict stays true after a choice, because both records remain and only the active
  // one has changed.
  EXPECT_EQ(reply["data"].dump(),
            R"({"accountId":"qq_old","activeAccountId":"qq_old","changed":true,)"
            R"("eventHint":"account.duplicateResolved","remainingConflict":true})");

  // The event named in eventHint must really be sent, with the chosen account in its payload.
  auto e = test::next_event_named(core->core, "account.duplicateResolved");
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["payload"]["accountId"], "qq_old");

  // Reads the file and not the registry, to show that the choice was saved: the selection time is
  // set and the update time has moved past the 200 of the other record.
  auto stored = read_account_store(store_text());
  ASSERT_TRUE(stored) << stored.error().message();
  ASSERT_TRUE(stored->at("qq_old").duplicate_owner_selected_at_ms);
  EXPECT_GT(stored->at("qq_old").updated_at_ms, 200);
  EXPECT_EQ(call("account.list")["data"]["duplicateConflicts"][0]["activeAccountId"], "qq_old");

  // Choosing the account that is already active reports no change and must leave the file byte for
  // byte the same.
  const std::string before = store_text();
  auto again = call("account.resolveDuplicate", {{"accountId", "qq_old"}});
  EXPECT_EQ(again["data"]["changed"], false);
  EXPECT_EQ(again["data"]["remainingConflict"], true);
  EXPECT_EQ(store_text(), before);
  // An account without a duplicate is accepted too; there is nothing to change and no conflict
  // remains.
  auto single = call("account.resolveDuplicate", {{"accountId", "gm"}});
  EXPECT_EQ(single["data"]["changed"], false);
  EXPECT_EQ(single["data"]["remainingConflict"], false);

  // Back to the other one even though the clock may not have moved.
  ASSERT_EQ(call("account.resolveDuplicate", {{"accountId", "qq_new"}})["data"]["changed"], true);
  EXPECT_EQ(call("account.list")["data"]["duplicateConflicts"][0]["activeAccountId"], "qq_new");

  // Only spaces are left empty by the trimming, so this counts as a missing ID. A number is
  // treated the same way, while a well-formed but unknown ID gives 404.
  expect_error(call("account.resolveDuplicate", {{"accountId", "  "}}), "VALIDATION_FAILED", "ACCOUNT_ID_REQUIRED",
               400, "accountId is required for account.resolveDuplicate.");
  expect_error(call("account.resolveDuplicate", {{"accountId", 5}}), "VALIDATION_FAILED", "ACCOUNT_ID_REQUIRED", 400,
               "");
  expect_error(call("account.resolveDuplicate", {{"accountId", "nobody"}}), "NOT_FOUND", "ACCOUNT_NOT_FOUND", 404,
               "The selected account no longer exists.");

  // A store that cannot be written keeps the registry as it was.
  const fs::path store = root.path() / "account_store.json";
  // A directory in the place of the store file makes the next save fail.
  fs::remove(store);
  fs::create_directory(store);
  auto refused = call("account.resolveDuplicate", {{"accountId", "qq_old"}});
  expect_error(refused, "INTERNAL", "ACCOUNT_PERSIST_FAILED", 500, "");
  // Only the beginning is compared, as the rest of the text is not fixed by this test.
  EXPECT_TRUE(refused["error"]["debugMessage"].get<std::string>().starts_with("Failed to secure account store "))
      << refused.dump();
  // The list is answered from the registry in memory, which must still name qq_new: a choice that
  // could not be saved must not take effect there either.
  EXPECT_EQ(call("account.list")["data"]["duplicateConflicts"][0]["activeAccountId"], "qq_new");
}

TEST_F(AccountCommands, ListOfAnUnreadableStoreFailsWithTheLoadFailure) {
  // The comma before the closing brace makes the store invalid JSON. The core still starts without
  // an init failure, so the problem first shows when the accounts are asked for.
  start({}, "{" + kDuplicates[0] + ",}");
  if (HasFatalFailure()) return;
  auto failure = load_failure();
  ASSERT_TRUE(failure);
  // The reply passes on the recorded load failure word for word, instead of an empty list that
  // would look like having no accounts.
  expect_error(call("account.list"), "INTERNAL", "ACCOUNT_STORE_LOAD_FAILED", 500, *failure);
}

// Checks the row for an account without stored data first, then the order of the rows once two
// accounts have a profile and one is the default sender.
TEST_F(AccountCommands, HealthDefaultsAndTheDefaultSenderFirst) {
  start({record_json("acc_a", "qq", "a@qq.test", 10), record_json("acc_b", "qq", "b@qq.test", 20),
         record_json("acc_c", "qq", "C@qq.test", 30)});
  if (HasFatalFailure()) return;
  // Health does not refuse an unknown ID, unlike update and setDefault: it answers one row filled
  // with defaults.
  auto unknown = call("account.health", {{"accountId", "no-snapshot"}});
  ASSERT_EQ(unknown["ok"], true) << unknown.dump();
  ASSERT_EQ(unknown["data"]["accounts"].size(), 1u);
  const json& row = unknown["data"]["accounts"][0];
  EXPECT_EQ(row["accountId"], "no-snapshot");
  EXPECT_EQ(row["profile"].dump(),
            R"({"accentColor":null,"displayNameOverride":null,"isDefaultSender":false,"showInAllInboxes":true,)"
            R"("signatureHtml":null,"sortOrder":0,"syncEnabled":true,"syncWindowDays":30})");
  EXPECT_EQ(row["pendingModifyCount"], 0);
  EXPECT_EQ(row["mailboxSyncFailureCount"], 0);
  EXPECT_TRUE(row["state"]["nextRetryAtMs"].is_null());
  EXPECT_EQ(unknown["data"]["cleanup"].dump(),
            R"({"available":true,"failedTaskCount":0,"lastErrorCode":null,"pendingSteps":[],"pendingTaskCount":0})");
  // An empty text still counts as an ID and gives one row, not the three accounts of the store.
  // Only a value that is not a text, such as the 7 below, drops the filter.
  EXPECT_EQ(call("account.health", {{"accountId", ""}})["data"]["accounts"].size(), 1u);

  // Gives acc_b the highest sort order, 9, and below acc_a gets 1, while acc_c keeps the default
  // 0. By sort order alone acc_b would come last, so its first place can only come from the
  // default mark.
  auto updated = call("account.update", {{"accountId", "acc_b"}, {"sortOrder", 9}});
  ASSERT_EQ(updated["ok"], true) << updated.dump();
  ASSERT_EQ(call("account.update", {{"accountId", "acc_a"}, {"sortOrder", 1}})["ok"], true);
  auto marked = call("account.setDefault", {{"accountId", "acc_b"}});
  ASSERT_EQ(marked["ok"], true) << marked.dump();
  EXPECT_EQ(marked["data"].dump(), R"({"accountId":"acc_b","defaultSender":true})");

  auto all = call("account.health", {{"accountId", 7}});  // not a text: every account
  ASSERT_EQ(all["data"]["accounts"].size(), 3u);
  EXPECT_EQ(all["data"]["accounts"][0]["accountId"], "acc_b");
  EXPECT_EQ(all["data"]["accounts"][0]["profile"]["sortOrder"], 9);
  EXPECT_EQ(all["data"]["accounts"][1]["accountId"], "acc_c");  // sort order 0
  EXPECT_EQ(all["data"]["accounts"][2]["accountId"], "acc_a");  // sort order 1
  EXPECT_EQ(all["data"]["accounts"][1]["identity"], "C@qq.test");

  // The mark moves.
  ASSERT_EQ(call("account.setDefault", {{"accountId", "acc_a"}})["ok"], true);
  // acc_a leads although acc_c has the lower sort order, so the mark is now on acc_a and no longer
  // puts acc_b in front.
  EXPECT_EQ(call("account.health")["data"]["accounts"][0]["accountId"], "acc_a");
}

// The calls share one profile row, so each expectation also depends on the patches before it.
TEST_F(AccountCommands, UpdateReadsTheProfilePatch) {
  start({record_json("acc_u", "icloud", "u@icloud.test", 10)});
  if (HasFatalFailure()) return;
  // Sends one patch and returns the whole resulting profile. The argument {} arrives as a JSON
  // null, which the first subscript with a key turns into an object.
  auto profile = [&](const json& params) {
    json request = params;
    request["accountId"] = "acc_u";
    auto reply = call("account.update", request);
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["data"]["accountId"], "acc_u");
    return reply["data"]["profile"];
  };
  EXPECT_EQ(profile({})["syncWindowDays"], 30);  // creates the row, answers the defaults
  // A negative window is stored as given, without being clamped. The next two calls show that only
  // a JSON integer is taken: 30.0 and "30" are ignored without an error, and -5 stays.
  EXPECT_EQ(profile({{"syncWindowDays", -5}})["syncWindowDays"], -5);
  EXPECT_EQ(profile({{"syncWindowDays", 30.0}})["syncWindowDays"], -5);
  EXPECT_EQ(profile({{"syncWindowDays", "30"}})["syncWindowDays"], -5);
  // One request can set several fields. An empty signature is stored as an empty text and is not
  // turned into null.
  auto set = profile({{"displayNameOverride", "Work"}, {"accentColor", "#ff0000"}, {"showInAllInboxes", false},
                      {"syncEnabled", false}, {"signatureHtml", ""}});
  EXPECT_EQ(set["displayNameOverride"], "Work");
  EXPECT_EQ(set["accentColor"], "#ff0000");
  EXPECT_EQ(set["showInAllInboxes"], false);
  EXPECT_EQ(set["syncEnabled"], false);
  EXPECT_EQ(set["signatureHtml"], "");
  EXPECT_EQ(profile({{"accentColor", 3}})["accentColor"], "#ff0000");  // another type: unchanged
  // An explicit null clears the field, whereas a field that is absent keeps its value, as the
  // colour does here.
  auto cleared = profile({{"displayNameOverride", nullptr}});
  EXPECT_TRUE(cleared["displayNameOverride"].is_null());
  EXPECT_EQ(cleared["accentColor"], "#ff0000");
  // Health must show the same profile that update returned, so the patches were stored and not
  // just echoed.
  auto health = call("account.health", {{"accountId", "acc_u"}})["data"]["accounts"][0]["profile"];
  EXPECT_EQ(health, cleared);

  expect_error(call("account.update", {{"accountId", ""}}), "VALIDATION_FAILED", "ACCOUNT_ID_REQUIRED", 400,
               "accountId is required for account.update.");
  expect_error(call("account.update", json::object()), "VALIDATION_FAILED", "ACCOUNT_ID_REQUIRED", 400, "");
  expect_error(call("account.setDefault", {{"accountId", ""}}), "VALIDATION_FAILED", "ACCOUNT_ID_REQUIRED", 400,
               "accountId is required for account.setDefault.");
}

TEST_F(AccountCommands, UnknownAccountsAreRefusedWithoutWriting) {
  start({record_json("acc_real", "qq", "r@qq.test", 10)});
  if (HasFatalFailure()) return;
  // Gives acc_real the default mark first, so that the last query can tell whether a refused
  // setDefault took it away.
  ASSERT_EQ(call("account.setDefault", {{"accountId", "acc_real"}})["ok"], true);
  expect_error(call("account.update", {{"accountId", "ghost"}, {"sortOrder", 2}}), "NOT_FOUND", "ACCOUNT_NOT_FOUND",
               404, "The account no longer exists.");
  expect_error(call("account.setDefault", {{"accountId", "ghost"}}), "NOT_FOUND", "ACCOUNT_NOT_FOUND", 404,
               "The account no longer exists.");
  // These commands look up the ID as given. The leading space makes it unknown, whereas
  // account.resolveDuplicate trims its ID.
  expect_error(call("account.update", {{"accountId", " acc_real"}}), "NOT_FOUND", "ACCOUNT_NOT_FOUND", 404, "");
  auto conn = db::conn();
  ASSERT_TRUE(conn) << conn.error();
  // Asks the database directly, because account.health would answer defaults for "ghost" whether
  // or not a row had been written.
  EXPECT_EQ((*conn)->query_int64("SELECT COUNT(*) FROM account_profile WHERE account_id = 'ghost'"), 0);
  // Moving the mark means clearing the old one, so the check for the account has to come before
  // that. If it came after, a refused call would leave no default sender.
  EXPECT_EQ((*conn)->query_int64("SELECT is_default_sender FROM account_profile WHERE account_id = 'acc_real'"), 1);
}

// ---- Without the bridge ----------------------------------------------------------

TEST(AccountSortKeys, HealthRows) {
  auto row = [](std::string identity, json profile) {
    return json{{"identity", std::move(identity)}, {"profile", std::move(profile)}};
  };
  // The keys are the default mark, then the sort order, then the identity. dee leads in spite of
  // its 5, then comes the row with -1. big and bob both count as 0 and are ordered by name, as are
  // Amy and zed with 1.
  std::vector<json> rows{
      row("zed", {{"sortOrder", 1}}),
      row("Amy", {{"sortOrder", 1}}),
      row("dee", {{"sortOrder", 5}, {"isDefaultSender", true}}),
      row("bob", {{"sortOrder", 1.5}}),  // fractional: 0
      row("big", {{"sortOrder", std::numeric_limits<std::uint64_t>::max()}}),  // beyond the signed range: 0
      json{{"profile", {{"sortOrder", -1}}}},                                  // no identity: empty
  };
  std::stable_sort(rows.begin(), rows.end(), health_row_before);
  std::vector<std::string> order;
  // The row without an identity is shown as "-" so that it can be told apart in the expected
  // order.
  for (const auto& r : rows) order.push_back(r.value("identity", "-"));
  EXPECT_EQ(order, (std::vector<std::string>{"dee", "-", "big", "bob", "Amy", "zed"}));
}

TEST(AccountSortKeys, ListRows) {
  // Provider first, identity second. A missing provider counts as empty and sorts first. "QQ" and
  // "qq" must compare as equal, since otherwise b@x with its uppercase provider would come before
  // A@x.
  std::vector<json> rows{
      json{{"provider", "QQ"}, {"identity", "b@x"}},
      json{{"provider", "qq"}, {"identity", "A@x"}},
      json{{"provider", "gmail"}, {"identity", "z@x"}},
      json{{"identity", "m@x"}},  // no provider: empty
  };
  std::stable_sort(rows.begin(), rows.end(), account_list_row_before);
  std::vector<std::string> order;
  for (const auto& r : rows) order.push_back(r["identity"]);
  EXPECT_EQ(order, (std::vector<std::string>{"m@x", "z@x", "A@x", "b@x"}));
}

TEST(SyncErrorDebugRendering, CaseNameThenTheQuotedText) {
  using sync_types::SyncError;
  struct Case {
    SyncError error;
    const char* text;
  };
  // Cases without a text print the bare name, and an empty text still prints its quotes. Quotes,
  // backslashes and line breaks are escaped, so the line break in the network row comes out as a
  // backslash and an n, and the result stays on one line.
  const Case cases[] = {
      {SyncError::rate_limited(), "RateLimited"},
      {SyncError::history_gone(), "HistoryGone"},
      {SyncError::cancelled(), "Cancelled"},
      {SyncError::db("disk full"), R"(Db("disk full"))"},
      {SyncError::network("say \"hi\"\\\n"), R"(Network("say \"hi\"\\\n"))"},
      {SyncError::auth_denied(""), R"(AuthDenied(""))"},
      {SyncError::parse("p"), R"(Parse("p"))"},
      {SyncError::other("o"), R"(Other("o"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.debug_repr(), c.text);
}

}  // namespace
}  // namespace pimo::account

// The "account.identities.*" commands through the C bridge: the identity
// store on accounts stored by the registry (which seeds their primary
// identity), discovery from the mail cache, the Gmail send-as sync against
// the Google fake and the enterprise alias import against the enterprise
// administration fake, with the test peers' Secret Service.
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "core/account.h"
#include "core/credential_store.h"
#include "core/db.h"
#include "core/storage_paths.h"
#include "support/bridge_client.h"
#include "support/peers.h"
#include "support/temp_dir.h"

namespace pimo {
namespace {

using nlohmann::json;

// Reads the Secret Service from outside the core, so a test sees what was really stored and not
// what the core reports. The answer is empty if the tool cannot be started or exits with a
// failure, as it does when nothing matches.
std::optional<std::string> secret_tool_lookup(const std::string& service, const std::string& account) {
  // Both values are placed between single quotes in a shell command, so they must not contain a
  // single quote. The tests pass the suite's namespace and fixed account ids.
  const std::string command = "secret-tool lookup service '" + service + "' account '" + account + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // The exit status decides whether there is an answer; text read before a failing exit is thrown
  // away.
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

// Builds a password account with fixed ports and times. The hosts are parameters because they
// decide whether the enterprise alias commands support the account.
account::AccountRecord custom_account(std::string id, std::string address, std::string imap_host,
                                      std::string smtp_host) {
  account::AccountRecord r;
  r.account_id = std::move(id);
  r.provider = "custom";
  r.identity = std::move(address);
  r.auth_type = "password";
  r.created_at_ms = r.updated_at_ms = 1'000;
  r.imap_host = std::move(imap_host);
  r.imap_port = 993;
  r.smtp_host = std::move(smtp_host);
  r.smtp_port = 465;
  return r;
}

// One core and one root directory serve the whole suite, so identities, events and credentials
// left by one test are still there for a later test in the same process.
class IdentityBridge : public test::PeersTest {
 protected:
  // The environment is filled in before the core is built, so the core finds the fakes' origins
  // and the test namespace from its start. If an assertion fails early, the pointers not yet set
  // stay null and the teardown can still delete them.
  static void SetUpTestSuite() {
    auto* shared = test::Peers::shared();
    ASSERT_NE(shared, nullptr);
    dir_ = new test::TempDir();
    // The process id keeps the secrets of test processes running side by side apart in a shared
    // Secret Service.
    namespace_ = "test.pimo.identities" + std::to_string(::getpid());
    ::setenv("PIMO_KEYCHAIN_NAMESPACE", namespace_.c_str(), 1);
    ::setenv("PIMO_GMAIL_CLIENT_ID", shared->google_client_id().c_str(), 1);
    ::setenv("PIMO_TEST_GOOGLE_ORIGIN", shared->google_origin().c_str(), 1);
    // The enterprise administration fake answers on the Google fake's origin.
    ::setenv("PIMO_TEST_TENCENT_ADMIN_ORIGIN", shared->google_origin().c_str(), 1);
    storage_paths::reset_for_tests();
    // With no substitute store set, credentials go to the Secret Service, where secret_tool_lookup
    // finds them.
    credential_store::set_for_tests(nullptr);
    core_ = new test::CoreOnRoot((dir_->path() / "root").string());
    // The enterprise account's IMAP host has spaces around it, capitals and a closing dot. The
    // account is still reported as supported in the preview test.
    for (const auto& r : {custom_account(kPlain, "Owner@pimo.test", "imap.pimo.test", "smtp.pimo.test"),
                          custom_account(kOther, "other@pimo.test", "imap.pimo.test", "smtp.pimo.test"),
                          custom_account(kEnterprise, "boss@corp.test", " IMAP.exmail.qq.com. ", "smtp.exmail.qq.com")}) {
      auto stored = account::upsert_account(r);
      ASSERT_TRUE(stored) << stored.error();
    }
  }
  static void TearDownTestSuite() {
    // The core goes first, because it works inside the directory that the next line deletes.
    delete core_;
    delete dir_;
    ::unsetenv("PIMO_TEST_TENCENT_ADMIN_ORIGIN");
    ::unsetenv("PIMO_TEST_GOOGLE_ORIGIN");
    ::unsetenv("PIMO_GMAIL_CLIENT_ID");
  }
  void SetUp() override {
    test::PeersTest::SetUp();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a core that did not start
    // gives one clear failure and not a string of confusing ones.
    ASSERT_EQ(core_->init_failure(), "");
  }

  // Sends the parameters as JSON text and returns the whole reply, success or failure. Tests of
  // refusals use this directly, while ok() is for calls that must succeed.
  static json call(const std::string& method, const json& params) {
    return json::parse(test::invoke(core_->core, method, params.dump()));
  }
  static json ok(const std::string& method, const json& params) {
    auto reply = call(method, params);
    // This is an EXPECT because a function that returns a value cannot use ASSERT. After a failed
    // call, "data" is null if the reply has none, and the test goes on with that.
    EXPECT_EQ(reply["ok"], true) << method << ": " << reply.dump();
    return reply["data"];
  }
  static json identities(const std::string& account_id) {
    return ok("account.identities.list", {{"accountId", account_id}})["identities"];
  }

  // The payload of the next "account.identitiesChanged" event (other events
  // are passed over), or with an account id the next one for that account.
  static json next_identities_event(const std::optional<std::string>& account_id = std::nullopt) {
    // Reading an event takes it off the queue, so the events passed over here, including those of
    // other accounts, are lost to later calls. After 100 events without a match the test is marked
    // as failed and null is returned.
    for (int i = 0; i < 100; ++i) {
      test::PendingReply event;
      pimo_core_next_event(event.context(), test::PendingReply::callback, core_->core);
      auto e = json::parse(event.wait());
      if (e["event"] != "account.identitiesChanged") continue;
      if (!account_id || e["payload"]["accountId"] == *account_id) return e["payload"];
    }
    ADD_FAILURE() << "no account.identitiesChanged event";
    return {};
  }

  // The two optional arguments work differently. Without an HTTP code the reply's code must be
  // null, whereas without a debug text that field is not checked at all.
  static void expect_error(const json& reply, const char* domain, const char* provider, std::optional<int> http,
                           std::optional<std::string> debug = std::nullopt) {
    // This returns from the helper only; the calling test carries on with its next step.
    ASSERT_EQ(reply["ok"], false) << reply.dump();
    const auto& e = reply["error"];
    EXPECT_EQ(e["domainCode"], domain) << reply.dump();
    EXPECT_EQ(e["providerCode"], provider) << reply.dump();
    if (http) {
      EXPECT_EQ(e["httpOrProtoCode"], *http) << reply.dump();
    } else {
      EXPECT_TRUE(e["httpOrProtoCode"].is_null()) << reply.dump();
    }
    if (debug) {
      EXPECT_EQ(e["debugMessage"], *debug) << reply.dump();
    }
  }

  // Signs the Google fake's address in and answers the account id.
  std::string sign_in_gmail() {
    // The state returned by oauthStart has to be sent back with the code in account.add, so the
    // two calls belong together and in this order.
    auto started = ok("account.oauthStart", {{"identity", "alice@gmail.test"}, {"redirectUri", "http://127.0.0.1:53682/cb"}});
    auto added = ok("account.add", {{"provider", "gmail"}, {"authCode", peers().google_auth_code()},
                                    {"oauthState", started["state"]}});
    return added["accountId"];
  }

  json enterprise(const json& request) {
    // A command the peers refuse marks the test as failed and yields null JSON, so callers need no
    // check of their own.
    auto reply = peers().command(request);
    EXPECT_TRUE(reply) << (reply ? "" : reply.error());
    return reply ? *reply : json();
  }

  static constexpr const char* kPlain = "acc_custom_1";
  static constexpr const char* kOther = "acc_custom_2";
  static constexpr const char* kEnterprise = "acc_custom_3";
  // SetUpTestSuite allocates both objects and TearDownTestSuite deletes them; the tests only
  // borrow them.
  static inline test::TempDir* dir_ = nullptr;
  static inline test::CoreOnRoot* core_ = nullptr;
  static inline std::string namespace_;
};

TEST_F(IdentityBridge, PrimaryIdentityAndHandMadeAliases) {
  // The list is kept for the whole test because `primary` refers into it and is used again after
  // later calls.
  const json listed = identities(kPlain);
  ASSERT_EQ(listed.size(), 1u);
  const json& primary = listed[0];
  EXPECT_EQ(primary["email"], "Owner@pimo.test");
  EXPECT_EQ(primary["isPrimary"], true);
  EXPECT_EQ(primary["isDefaultCompose"], true);
  EXPECT_EQ(primary["source"], "primary");
  EXPECT_EQ(primary["sendStatus"], "accountAddress");
  EXPECT_EQ(primary["excludeFromReplyAll"], true);
  // An account without rows is answered with an empty list, while an empty account id is an error.
  EXPECT_EQ(ok("account.identities.list", {{"accountId", "acc_without_rows"}}), (json{{"identities", json::array()}}));
  expect_error(call("account.identities.list", {{"accountId", ""}}), "VALIDATION_FAILED", "FIELD_REQUIRED", 400,
               "'accountId' is required.");

  struct Refusal {
    json params;
    const char* provider;
    int http;
    const char* message;
  };
  // Addresses are compared without regard to case, so the reply-to loop and the duplicate are both
  // caught although their capitals differ. The text "yes" is not taken as a boolean, and an
  // address made of spaces counts as empty.
  const Refusal refusals[] = {
      {{{"email", "Alias@pimo.test"}, {"replyTo", "alias@PIMO.test"}}, "REPLY_TO_LOOP", 400,
       "reply_to must not equal the identity's own email."},
      {{{"email", "owner@PIMO.test"}}, "DUPLICATE_EMAIL", 409,
       "This email is already registered as an identity on the account."},
      {{{"email", "Alias@pimo.test"}, {"addressKind", "personal"}}, "INVALID_IDENTITY_CAPABILITIES", 400,
       "Choose a valid address type and a sending-enabled identity."},
      {{{"email", "Alias@pimo.test"}, {"sendEnabled", "yes"}}, "INVALID_IDENTITY_CAPABILITIES", 400,
       "Choose a valid address type and a sending-enabled identity."},
      {{{"email", "   "}}, "INVALID_EMAIL", 400, "Invalid email address: empty"},
  };
  // Each entry is taken by value because the account id is added to its parameters before the
  // call.
  for (auto refusal : refusals) {
    refusal.params["accountId"] = kPlain;
    expect_error(call("account.identities.create", refusal.params), "VALIDATION_FAILED", refusal.provider,
                 refusal.http, refusal.message);
  }
  // Only the primary identity is there, so none of the five refusals stored a row.
  EXPECT_EQ(identities(kPlain).size(), 1u);

  // The spaces around the address are cut off but its capitals stay. With sending switched off,
  // the status is receiveOnly.
  const json created =
      ok("account.identities.create", {{"accountId", kPlain}, {"email", " Alias@pimo.test "}, {"sendEnabled", false}})["identity"];
  EXPECT_EQ(created["email"], "Alias@pimo.test");
  EXPECT_EQ(created["source"], "manual");
  EXPECT_EQ(created["sendStatus"], "receiveOnly");
  EXPECT_EQ(created["sendEnabled"], false);
  EXPECT_TRUE(std::regex_match(created["identityId"].get<std::string>(), std::regex("ident_[0-9a-f]+_[0-9a-f]{6}")))
      << created.dump();
  // This takes the event of the create call off the queue. An event sent by one of the refusals
  // would still be waiting and would show up in the next unfiltered read.
  EXPECT_EQ(next_identities_event(), (json{{"taskId", kPlain}, {"accountId", kPlain}}));

  expect_error(call("account.identities.remove", {{"identityId", primary["identityId"]}}), "VALIDATION_FAILED",
               "PRIMARY_IDENTITY_CANNOT_BE_REMOVED", 400, "Primary identity cannot be removed.");
  // The id has the right shape but names no row, so the answer is 404 and not a validation error.
  expect_error(call("account.identities.remove", {{"identityId", "ident_0_000000"}}), "NOT_FOUND",
               "IDENTITY_NOT_FOUND", 404, "Identity not found.");
  expect_error(call("account.identities.update", {{"identityId", primary["identityId"]}, {"addressKind", "group"}}),
               "VALIDATION_FAILED", "INVALID_IDENTITY_CAPABILITIES", 400);
  // The alias is receive-only at this point, and such an identity cannot become the default for
  // composing. The same call succeeds further down, once sending is enabled.
  expect_error(call("account.identities.setDefaultCompose", {{"identityId", created["identityId"]}}),
               "VALIDATION_FAILED", "INVALID_IDENTITY_CAPABILITIES", 400);

  // None of the failures above sent an event: the next one is this change
  // of another account.
  const json other = ok("account.identities.create", {{"accountId", kOther}, {"email", "team@pimo.test"}})["identity"];
  EXPECT_EQ(next_identities_event()["accountId"], kOther);

  // Enabling sending moves the status from receiveOnly to unverified; the update alone does not
  // make the address a verified one.
  const json sending = ok("account.identities.update",
                          {{"identityId", created["identityId"]}, {"sendEnabled", true}, {"displayName", "Alias"}})["identity"];
  EXPECT_EQ(sending["displayName"], "Alias");
  EXPECT_EQ(sending["sendStatus"], "unverified");
  EXPECT_EQ(next_identities_event(kPlain)["accountId"], kPlain);
  ok("account.identities.setDefaultCompose", {{"identityId", created["identityId"]}});
  // Choosing a new default must also clear the old one. The sum over all rows shows that exactly
  // one is left, and the next check shows that it is the alias.
  int defaults = 0;
  for (const auto& row : identities(kPlain)) defaults += row["isDefaultCompose"] == true ? 1 : 0;
  EXPECT_EQ(defaults, 1);
  EXPECT_EQ(identities(kPlain)[1]["isDefaultCompose"], true);

  const json removed = ok("account.identities.remove", {{"identityId", other["identityId"]}});
  EXPECT_EQ(removed, (json{{"identityId", other["identityId"]}, {"ok", true}}));
  EXPECT_TRUE(identities(kOther).size() == 1u);
}

// Texts that a message header carries (the From address and display name,
// Reply-To, the account's sender name) may hold no CR, LF or NUL: each
// command refuses them before anything is stored. A value stored before
// still loads.
TEST_F(IdentityBridge, HeaderTextsWithLineBreaksOrNulAreRefusedAndNothingIsStored) {
  // The alias gives the update cases an existing identity to work on.
  const json alias = ok("account.identities.create",
                        {{"accountId", kPlain}, {"email", "alias@pimo.test"}, {"displayName", "Alias"}})["identity"];
  // Reads the profile back through the bridge, so the comparison covers what a client would see.
  auto profile = [] {
    return call("account.health", {{"accountId", kPlain}})["data"]["accounts"][0]["profile"];
  };
  ASSERT_EQ(call("account.update", {{"accountId", kPlain}, {"displayNameOverride", "Owner"}})["ok"], true);
  // Both baselines are taken after the alias and the override are in place. Any later difference
  // must then come from a command that should have been refused.
  const json profile_before = profile();
  const json identities_before = identities(kPlain);

  // The NUL entry passes its length, because a string built from the bare literal would stop at
  // the NUL and come out empty.
  const std::pair<const char*, std::string> breaks[] = {
      {"LF", "\nBcc: eve@evil.test"},
      {"CR", "\r"},
      {"CRLF", "\r\nBcc: eve@evil.test"},
      {"NUL", std::string("\0x", 2)},
  };
  // The break sits between two pieces of text, so trimming the ends of a value cannot remove it
  // before the check.
  struct Field {
    const char* method;
    const char* key;
    json params;
    std::string before, after;  // the value is before + break + after
  };
  // Six fields with four breaks each make 24 refused calls. Where the email is not the field under
  // test, the create calls carry a valid new address, so the break is the only reason to refuse
  // them.
  const Field fields[] = {
      {"account.identities.create", "displayName", {{"accountId", kPlain}, {"email", "new@pimo.test"}}, "New", "Name"},
      {"account.identities.create", "replyTo", {{"accountId", kPlain}, {"email", "new@pimo.test"}}, "re", "@pimo.test"},
      {"account.identities.create", "email", {{"accountId", kPlain}}, "new", "@pimo.test"},
      {"account.identities.update", "displayName", {{"identityId", alias["identityId"]}}, "Alias", "2"},
      {"account.identities.update", "replyTo", {{"identityId", alias["identityId"]}}, "re", "@pimo.test"},
      {"account.update", "displayNameOverride", {{"accountId", kPlain}}, "Owner", "2"},
  };
  for (const auto& field : fields) {
    for (const auto& [name, text] : breaks) {
      // The checks run inside expect_error, so without this trace a failure would not tell which
      // of the combinations caused it.
      SCOPED_TRACE(std::string(field.method) + " " + field.key + " " + name);
      json params = field.params;
      params[field.key] = field.before + text + field.after;
      expect_error(call(field.method, params), "VALIDATION_FAILED", "INVALID_HEADER_TEXT", 400,
                   "'" + std::string(field.key) + "' must not contain CR, LF or NUL.");
    }
  }
  // Complete lists are compared, so an extra identity and a changed field would both be noticed.
  EXPECT_EQ(identities(kPlain), identities_before);
  EXPECT_EQ(profile(), profile_before);

  {
    // The update goes straight to the table, since the commands would refuse this name. The braces
    // let go of the connection before the bridge reads the identities again.
    auto conn = db::conn();
    ASSERT_TRUE(conn) << conn.error();
    auto stored = conn->get().execute(
        "UPDATE account_identities SET display_name = 'Old\r\nName' WHERE identity_id = ?1",
        alias["identityId"].get<std::string>());
    ASSERT_TRUE(stored) << stored.error().text();
  }
  // Any row may hold the name, so the check does not depend on the order of the list.
  bool loaded = false;
  for (const auto& row : identities(kPlain)) loaded = loaded || row["displayName"] == "Old\r\nName";
  EXPECT_TRUE(loaded);
}

TEST_F(IdentityBridge, DiscoverSuggestsSendersOfTheSentFolder) {
  // With no mail stored for the account, discovery succeeds with zero messages scanned and no
  // candidates.
  EXPECT_EQ(ok("account.identities.discover", {{"accountId", kOther}}),
            (json{{"candidates", json::array()}, {"scannedMessageCount", 0}, {"truncated", false}}));
  {
    auto conn = db::conn();
    ASSERT_TRUE(conn) << conn.error();
    // The sender has a display name and capitals. The candidate below holds only the address, in
    // lower case, and takes its last-seen time from internal_ts.
    auto inserted = conn->get().execute(
        "INSERT INTO mail_messages (message_id, thread_id, account_id, folder, sender_email, internal_ts) "
        "VALUES ('disc-1', 'disc-1', ?1, 'Sent', 'Other Me <Me.Too@pimo.test>', 1234)",
        std::string(kOther));
    ASSERT_TRUE(inserted) << inserted.error().text();
  }
  const json found = ok("account.identities.discover", {{"accountId", kOther}});
  EXPECT_EQ(found["scannedMessageCount"], 1);
  EXPECT_EQ(found["candidates"], json::array({{{"email", "me.too@pimo.test"},
                                               {"evidence", {"sent"}},
                                               {"lastSeenAtMs", 1234},
                                               {"messageCount", 1}}}));
  // A number as account id is treated like a missing one.
  expect_error(call("account.identities.discover", {{"accountId", 7}}), "VALIDATION_FAILED",
               "IDENTITY_OPERATION_FAILED", 400, "accountId is required");
  // Unlike the list command, which answers with an empty list here, discovery refuses an account
  // that has no identities.
  expect_error(call("account.identities.discover", {{"accountId", "acc_without_rows"}}), "VALIDATION_FAILED",
               "IDENTITY_OPERATION_FAILED", 400, "Account identity unavailable");
}

TEST_F(IdentityBridge, GmailSendAsSync) {
  const std::string account_id = sign_in_gmail();
  // Of the three addresses only the second is added. The primary one is already the account's own
  // identity and the third is still pending, and neither is counted as skipped.
  peers().google_state({{"sendAs", json::array({
      {{"sendAsEmail", "alice@gmail.test"}, {"isPrimary", true}, {"verificationStatus", "accepted"}},
      {{"sendAsEmail", "work@pimo.test"}, {"displayName", "Alice at work"}, {"verificationStatus", "accepted"}},
      {{"sendAsEmail", "later@pimo.test"}, {"verificationStatus", "pending"}},
  })}});
  const json synced = ok("account.identities.syncGmailSendAs", {{"accountId", account_id}});
  EXPECT_EQ(synced, (json{{"accountId", account_id},
                          {"report", {{"added", 1}, {"removed", 0}, {"skipped", 0}, {"updated", 0}}}}));
  EXPECT_EQ(next_identities_event(account_id)["accountId"], account_id);
  const json listed = identities(account_id);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1]["email"], "work@pimo.test");
  EXPECT_EQ(listed[1]["source"], "gmailSendAs");
  EXPECT_EQ(listed[1]["sendStatus"], "providerVerified");
  EXPECT_EQ(listed[1]["displayName"], "Alice at work");

  // The rule replaces the fake's answer with an object that has no sendAs list. The sync takes
  // that as "no aliases", so the address imported above is removed and the report says 1.
  test::GoogleRule empty;
  empty.method = "GET";
  empty.path = "/gmail/v1/users/me/settings/sendAs";
  empty.body = json::object();
  peers().google_rule(empty);
  EXPECT_EQ(ok("account.identities.syncGmailSendAs", {{"accountId", account_id}})["report"]["removed"], 1);
  EXPECT_EQ(identities(account_id).size(), 1u);

  // Copying the earlier rule keeps its method and path, so only the answer changes.
  test::GoogleRule scope = empty;
  scope.status = 403;
  scope.body = json{{"error", {{"code", 403}, {"message", "Request had insufficient authentication scopes."}}}};
  peers().google_rule(scope);
  expect_error(call("account.identities.syncGmailSendAs", {{"accountId", account_id}}), "AUTH_SCOPE_INSUFFICIENT",
               "GMAIL_SEND_AS_SCOPE_MISSING", 403);

  // A 500 whose body holds the digits 401 and 403 is still a plain failure.
  test::GoogleRule server = empty;
  server.status = 500;
  server.body = json{{"error", {{"code", 500}, {"message", "backend 401 403 insufficient\nfailure"}}}};
  peers().google_rule(server);
  const json failed = call("account.identities.syncGmailSendAs", {{"accountId", account_id}});
  // The reply carries 502 and not the 500 that the provider sent; the provider's own status
  // appears only in the debug text.
  expect_error(failed, "AUTH_PROVIDER_DENIED", "GMAIL_SEND_AS_SYNC_FAILED", 502);
  const std::string debug = failed["error"]["debugMessage"];
  EXPECT_TRUE(debug.starts_with("Gmail sendAs HTTP 500 Internal Server Error: ")) << debug;
  // The provider's message contains a line break, yet the debug text has to stay on a single line.
  EXPECT_EQ(debug.find('\n'), std::string::npos) << debug;

  // An account that is not a Gmail one gets the same general sync failure, not a validation error.
  expect_error(call("account.identities.syncGmailSendAs", {{"accountId", kPlain}}), "AUTH_PROVIDER_DENIED",
               "GMAIL_SEND_AS_SYNC_FAILED", 502);
}

TEST_F(IdentityBridge, EnterpriseAliasesNeedTheEnterpriseHosts) {
  // Asking for the status is allowed on any stored account and reports supported as false here.
  // The preview that follows is refused for the same account.
  EXPECT_EQ(ok("account.identities.tencentAdmin", {{"accountId", kPlain}, {"action", "status"}}),
            (json{{"aliases", json::array()}, {"configured", false}, {"importedCount", 0}, {"supported", false}}));
  expect_error(call("account.identities.tencentAdmin", {{"accountId", kPlain}, {"action", "preview"}}), "VALIDATION_FAILED", "TENCENT_ADMIN_UNSUPPORTED", std::nullopt);
  expect_error(call("account.identities.tencentAdmin", {{"accountId", "acc_missing"}, {"action", "status"}}),
               "NOT_FOUND", "ACCOUNT_NOT_FOUND", std::nullopt);

  // Each entry breaks the form of the request: an unknown key, an import without addresses, a list
  // of 129, a corp id without its secret, addresses sent with a status request, and a blank
  // account id. These carry code 400, while the failures above have no code.
  const json invalid[] = {
      {{"accountId", kPlain}, {"action", "status"}, {"extra", true}},
      {{"accountId", kEnterprise}, {"action", "import"}},
      {{"accountId", kEnterprise}, {"action", "import"}, {"emails", std::vector<std::string>(129, "a@corp.test")}},
      {{"accountId", kEnterprise}, {"action", "preview"}, {"corpId", "pimo-corp"}},
      {{"accountId", kEnterprise}, {"action", "status"}, {"emails", {"a@corp.test"}}},
      {{"accountId", "   "}, {"action", "status"}},
  };
  for (const auto& params : invalid) {
    expect_error(call("account.identities.tencentAdmin", params), "VALIDATION_FAILED", "TENCENT_ADMIN_REQUEST_INVALID",
                 400);
  }
}

TEST_F(IdentityBridge, EnterpriseAliasPreviewImportAndDisconnect) {
  // This has to match the service name the core stores the credentials under, or the lookups below
  // would find nothing and the checks for absence would prove nothing.
  const std::string service = namespace_ + ".tencent_admin_aliases";
  // The member's list includes the account's own address and one with a capital letter. The
  // preview leaves out the first and lowers the second.
  enterprise({{"cmd", "enterprise_state"},
              {"changes", {{"members", {{"boss@corp.test", {"Sales@corp.test", "boss@corp.test", "help@corp.test"}}}}}}});
  // Adds the enterprise account's id to the given keys, so each call below names only what
  // differs.
  auto admin = [](const json& extra) {
    json params{{"accountId", kEnterprise}};
    params.update(extra);
    return call("account.identities.tencentAdmin", params);
  };
  EXPECT_EQ(admin({{"action", "status"}})["data"]["supported"], true);
  // Nothing has been saved yet, so a preview without credentials cannot run.
  expect_error(admin({{"action", "preview"}}), "VALIDATION_FAILED", "TENCENT_ADMIN_NOT_CONFIGURED", std::nullopt);

  // Credentials the interface refuses are not kept.
  expect_error(admin({{"action", "preview"}, {"corpId", "pimo-corp"}, {"corpSecret", "wrong-secret"}}),
               "AUTH_SCOPE_INSUFFICIENT", "TENCENT_ADMIN_ACCESS_DENIED", std::nullopt);
  EXPECT_EQ(secret_tool_lookup(service, kEnterprise), std::nullopt);

  // A preview that succeeds with these credentials also saves them, and the later calls rely on
  // that and send none. The corp id is stored without the spaces around it.
  const json credentials{{"action", "preview"}, {"corpId", " pimo-corp "}, {"corpSecret", "pimo-corp-secret"}};
  const json preview = admin(credentials);
  ASSERT_EQ(preview["ok"], true) << preview.dump();
  // The aliases come back in lower case and sorted, so "help" precedes "sales" although the fake
  // lists them the other way round.
  EXPECT_EQ(preview["data"], (json{{"aliases", {{{"alreadyAdded", false}, {"email", "help@corp.test"}},
                                                {{"alreadyAdded", false}, {"email", "sales@corp.test"}}}},
                                   {"configured", true},
                                   {"importedCount", 0},
                                   {"supported", true}}));
  EXPECT_EQ(secret_tool_lookup(service, kEnterprise),
            R"({"account_email":"boss@corp.test","corp_id":"pimo-corp","corp_secret":"pimo-corp-secret"})");
  // The secret is kept in the store only and is not echoed to the caller.
  EXPECT_EQ(preview.dump().find("pimo-corp-secret"), std::string::npos);

  struct Scripted {
    json rule;
    const char* domain;
    const char* provider;
    bool retryable;
  };
  // The path chooses the step that fails, the token request or the member lookup. Rate limits and
  // connection failures can be retried; a refused access or an unusable response cannot. A
  // redirect counts as a connection failure, and an errcode of 0 without a token as an invalid
  // response.
  const Scripted scripted[] = {
      {{{"path", "/cgi-bin/gettoken"}, {"errcode", 45009}}, "RATE_LIMITED", "TENCENT_ADMIN_RATE_LIMITED", true},
      {{{"path", "/cgi-bin/user/get"}, {"errcode", 45009}}, "RATE_LIMITED", "TENCENT_ADMIN_RATE_LIMITED", true},
      {{{"path", "/cgi-bin/gettoken"}, {"status", 429}}, "RATE_LIMITED", "TENCENT_ADMIN_RATE_LIMITED", true},
      {{{"path", "/cgi-bin/user/get"}, {"status", 403}}, "AUTH_SCOPE_INSUFFICIENT", "TENCENT_ADMIN_ACCESS_DENIED", false},
      {{{"path", "/cgi-bin/gettoken"}, {"status", 503}}, "NETWORK_TIMEOUT", "TENCENT_ADMIN_CONNECTION_FAILED", true},
      {{{"path", "/cgi-bin/gettoken"}, {"status", 302}, {"headers", {{"Location", "/cgi-bin/user/get"}}}},
       "NETWORK_TIMEOUT", "TENCENT_ADMIN_CONNECTION_FAILED", true},
      {{{"path", "/cgi-bin/user/get"}, {"oversize", 65'600}}, "AUTH_PROVIDER_DENIED", "TENCENT_ADMIN_RESPONSE_INVALID",
       false},
      {{{"path", "/cgi-bin/gettoken"}, {"body", "not json"}}, "AUTH_PROVIDER_DENIED", "TENCENT_ADMIN_RESPONSE_INVALID",
       false},
      {{{"path", "/cgi-bin/gettoken"}, {"body", {{"errcode", 0}}}}, "AUTH_PROVIDER_DENIED",
       "TENCENT_ADMIN_RESPONSE_INVALID", false},
  };
  for (const auto& s : scripted) {
    json rule = s.rule;
    rule["cmd"] = "enterprise_rule";
    // The rule serves one request and is then used up, so it cannot spill over into the next case.
    rule["times"] = 1;
    enterprise(rule);
    // No credentials are passed, so each scripted preview uses the saved ones. It also shows that
    // the failure before it did not remove them.
    const json reply = admin({{"action", "preview"}});
    expect_error(reply, s.domain, s.provider, std::nullopt);
    EXPECT_EQ(reply["error"]["retryable"], s.retryable) << s.rule.dump();
  }
  // The redirect was answered, not followed.
  std::size_t member_reads = 0;
  // The list is fetched after the last scripted preview, so it covers all of them. The preview
  // with the wrong secret adds no member lookup to the count.
  const json recorded = enterprise({{"cmd", "enterprise_requests"}});
  for (const auto& r : recorded["requests"]) {
    member_reads += r["path"] == "/cgi-bin/user/get" ? 1 : 0;
  }
  // The first preview and the three rules past the token step; a followed
  // redirect would have made it four.
  EXPECT_EQ(member_reads, 4u);

  // An address that is not among the member's aliases cannot be imported.
  expect_error(admin({{"action", "import"}, {"emails", {"nobody@corp.test"}}}), "LOCAL_DB_LOCKED",
               "TENCENT_ADMIN_IMPORT_FAILED", std::nullopt);
  // The request is matched without regard to case, and the identity is stored in the lower-case
  // form that the preview showed.
  const json imported = admin({{"action", "import"}, {"emails", {"SALES@corp.test"}}});
  ASSERT_EQ(imported["ok"], true) << imported.dump();
  EXPECT_EQ(imported["data"]["importedCount"], 1);
  // "sales" is at index 1 because the list is sorted, and it is now marked as already added.
  EXPECT_EQ(imported["data"]["aliases"][1], (json{{"alreadyAdded", true}, {"email", "sales@corp.test"}}));
  EXPECT_EQ(next_identities_event(kEnterprise)["accountId"], kEnterprise);
  const json rows = identities(kEnterprise);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["email"], "sales@corp.test");
  EXPECT_EQ(rows[1]["source"], "manual");
  // Receive-only, as the sheet tells the person: never offered as a sender.
  EXPECT_EQ(rows[1]["providerMeta"],
            (json{{"pimoIdentity", {{"addressKind", "personalAlias"}, {"discoverySource", "tencentAdmin"}, {"sendEnabled", false}}}}));
  EXPECT_EQ(rows[1]["sendEnabled"], false);
  EXPECT_EQ(rows[1]["sendStatus"], "receiveOnly");
  // Importing the same address again is not an error; it simply counts 0.
  EXPECT_EQ(admin({{"action", "import"}, {"emails", {"sales@corp.test"}}})["data"]["importedCount"], 0);

  // Disconnecting deletes the stored credentials, so configured turns false. Supported stays true,
  // because that depends on the account's hosts and not on the credentials.
  const json disconnected = admin({{"action", "disconnect"}});
  EXPECT_EQ(disconnected["data"],
            (json{{"aliases", json::array()}, {"configured", false}, {"importedCount", 0}, {"supported", true}}));
  EXPECT_EQ(secret_tool_lookup(service, kEnterprise), std::nullopt);
  // With nothing left to delete, a second disconnect still succeeds, so it can be repeated.
  EXPECT_EQ(admin({{"action", "disconnect"}})["ok"], true);
}

}  // namespace
}  // namespace pimo

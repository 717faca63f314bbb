// "account.add" for IMAP/SMTP accounts through the C bridge, against the
// Dovecot, SMTP and Secret Service peers under a private keyring namespace:
// custom servers over implicit TLS and STARTTLS, the login failures of both
// servers, the request checks, and the password kept when the record cannot
// be written.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/account.h"
#include "core/credential_store.h"
#include "core/storage_paths.h"
#include "support/accounts.h"
#include "support/bridge_client.h"
#include "support/peers.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace pimo {
namespace {

// Exercises "account.add" end to end: JSON text goes in through the C bridge, the core logs in at
// the IMAP and SMTP peers, and the outcome is judged from three places, namely the reply, the
// store file and the keyring. One core, folder and keyring namespace are made for the whole suite,
// so accounts from earlier tests are still present in later ones. Refusal tests therefore take a
// snapshot of both stores before the call and compare it afterwards instead of expecting empty
// stores. Tests that need an existing account add it themselves first.
class ConnectBridge : public test::PeersTest {
 protected:
  // The order matters: the namespace goes into the environment before the paths are reset and
  // before the core is created, so neither starts out with another namespace.
  static void SetUpTestSuite() {
    ASSERT_NE(test::Peers::shared(), nullptr);
    dir_ = new test::TempDir();
    // The process id keeps two test runs on the same machine out of each other's keyring items.
    namespace_ = "test.pimo.connect" + std::to_string(::getpid());
    ::setenv("PIMO_KEYCHAIN_NAMESPACE", namespace_.c_str(), 1);
    storage_paths::reset_for_tests();
    // Null means no substitute store is installed; the tests look for the items with secret-tool,
    // which an in-memory store would not show.
    credential_store::set_for_tests(nullptr);
    core_ = new test::CoreOnRoot((dir_->path() / "root").string());
  }
  // The core goes first because its root folder lies inside the temporary directory.
  static void TearDownTestSuite() {
    delete core_;
    delete dir_;
  }
  void SetUp() override {
    test::PeersTest::SetUp();
    // Asked again before each test, so a core that failed to start reports its reason there and
    // not as a puzzling reply later on.
    ASSERT_EQ(core_->init_failure(), "");
  }

  static nlohmann::json call(const std::string& method, const nlohmann::json& params) {
    // A reply that is not valid JSON makes parse throw, which gtest reports as a failure of the
    // running test.
    return nlohmann::json::parse(test::invoke(core_->core, method, params.dump()));
  }

  // A custom add of `user` at the peers over implicit TLS.
  nlohmann::json custom(const test::PeerUser& user) { return peers().custom_account(user); }

  // Put together by hand rather than taken from storage_paths, so a changed service name shows up
  // as a missing item.
  static std::string passwords_service() { return namespace_ + ".imap_passwords"; }

  static nlohmann::json stored_records() {
    std::ifstream in(account::account_store_path());
    // Before the first add there is no file. Answering an empty object lets a snapshot taken at
    // that point be compared like any other.
    if (!in) return nlohmann::json::object();
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
  }

  // What the store file and the Secret Service hold.
  struct Written {
    nlohmann::json records;
    std::vector<std::string> password_items;
    bool operator==(const Written&) const = default;
  };
  // Reads the file and the keyring anew on each call, so two calls around a request give
  // independent snapshots.
  static Written written() { return {stored_records(), test::secret_tool_accounts(passwords_service())}; }
  // Nothing of a refused add is left: no record, no password item.
  static void expect_unchanged(const Written& before) {
    const Written after = written();
    // Compared one by one, so a failure tells whether the record or the password was left behind.
    EXPECT_EQ(after.records, before.records);
    EXPECT_EQ(after.password_items, before.password_items);
  }

  // The debug text is compared as a prefix because some messages end with words from the server;
  // an empty prefix accepts any text. An absent http leaves the protocol code unchecked.
  static void expect_error(const nlohmann::json& reply, const std::string& domain, const std::string& code,
                           std::optional<int> http, const std::string& debug_begins) {
    // The error object is read only after this check, since a successful reply need not have one.
    // A failed assertion leaves this helper but not the test that called it.
    ASSERT_EQ(reply["ok"], false) << reply.dump();
    const auto& e = reply["error"];
    EXPECT_EQ(e["domainCode"], domain) << reply.dump();
    EXPECT_EQ(e["providerCode"], code) << reply.dump();
    if (http) {
      EXPECT_EQ(e["httpOrProtoCode"], *http) << reply.dump();
    }
    const std::string debug = e.value("debugMessage", "");
    EXPECT_TRUE(debug.starts_with(debug_begins)) << debug;
  }

  // Static because the suite-level setup runs without a fixture object; every test in the suite
  // sees the same three values.
  static inline test::TempDir* dir_ = nullptr;
  static inline test::CoreOnRoot* core_ = nullptr;
  static inline std::string namespace_;
};

TEST_F(ConnectBridge, AddsCustomAccountsOverImplicitTlsAndStarttls) {
  // A second user gives the STARTTLS variant an account of its own; with alice again it would be a
  // repeated add of the first variant's account.
  const auto carol = peers().add_user("carol");
  struct Variant {
    test::PeerUser user;
    // Laid over the implicit TLS request, so a variant names just the fields in which it differs.
    nlohmann::json changes;
    std::string imap_security;
    std::string smtp_security;
  };
  // The second row sends "STARTTLS" for IMAP and "starttls" for SMTP and expects lower case for
  // both: letter case is accepted on input and normalised in the reply and the record.
  const std::vector<Variant> variants = {
      {peers().user("alice"), nlohmann::json::object(), "ssl", "ssl"},
      {carol,
       {{"imapPort", peers().imap_starttls_port()},
        {"imapSecurity", "STARTTLS"},
        {"smtpPort", peers().smtp_starttls_port()},
        {"smtpSecurity", "starttls"}},
       "starttls",
       "starttls"},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.user.name);
    nlohmann::json params = custom(v.user);
    params.update(v.changes);
    const auto reply = call("account.add", params);
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const auto& data = reply["data"];
    const std::string id = data["accountId"];
    EXPECT_TRUE(id.starts_with("acc_custom_")) << id;
    // The prefix "acc_custom_" is 11 characters long, so the search starts right behind it, and
    // npos means nothing but digits follows. In "acc_custom_1a" it would stop at the "a" and fail.
    EXPECT_EQ(id.find_first_not_of("0123456789", 11), std::string::npos) << id;
    EXPECT_EQ(data["eventHint"], "account.added");
    EXPECT_EQ(data["authType"], "auth_code");
    EXPECT_EQ(data["provider"], "custom");
    EXPECT_EQ(data["identity"], v.user.email);
    EXPECT_EQ(data["displayName"], v.user.name);
    // Matches a JSON null, not an empty string.
    EXPECT_EQ(data["avatarUrl"], nullptr);
    EXPECT_EQ(data["emailVerified"], true);
    // The expected port comes from the request as sent, so the same check covers the TLS ports and
    // the replaced STARTTLS ports.
    EXPECT_EQ(data["imap"], (nlohmann::json{{"host", "127.0.0.1"},
                                            {"port", params["imapPort"]},
                                            {"security", v.imap_security}}));
    EXPECT_EQ(data["smtp"], (nlohmann::json{{"host", "127.0.0.1"},
                                            {"port", params["smtpPort"]},
                                            {"security", v.smtp_security}}));

    // The record is copied out of a temporary object. A reference here would dangle as soon as the
    // statement ends.
    const auto record = stored_records()[id];
    EXPECT_EQ(record["auth_type"], "auth_code");
    EXPECT_EQ(record["provider"], "custom");
    EXPECT_EQ(record["imap_security"], v.imap_security);
    EXPECT_EQ(record["smtp_security"], v.smtp_security);
    EXPECT_EQ(record["imap_port"], params["imapPort"]);
    EXPECT_EQ(record["display_name"], v.user.name);
    EXPECT_EQ(record["requires_imap_id"], false);
    // Holds for an account's first add. alice must not be in the store before this test, because a
    // repeated add keeps the older creation time.
    EXPECT_EQ(record["created_at_ms"], record["updated_at_ms"]);
    // The keyring item is filed under the account id, not under the email address.
    EXPECT_EQ(test::secret_tool_lookup(passwords_service(), id), v.user.password);
    // The secret stays out of the reply and the store file.
    EXPECT_EQ(reply.dump().find(v.user.password), std::string::npos);
    EXPECT_EQ(stored_records().dump().find(v.user.password), std::string::npos);
  }
}

// The provider and identity of the second request are those of the first, so it has to land on the
// existing record instead of opening a new one.
TEST_F(ConnectBridge, ReAddingAnAccountKeepsItsIdAndCreationTime) {
  const auto alice = peers().user("alice");
  const auto first = call("account.add", custom(alice));
  ASSERT_EQ(first["ok"], true) << first.dump();
  const std::string id = first["data"]["accountId"];
  const auto created = stored_records()[id]["created_at_ms"];
  // Counted after the first add, so it makes no difference whether alice was new or left by an
  // earlier test.
  const auto count = stored_records().size();
  const auto again = call("account.add", custom(alice));
  ASSERT_EQ(again["ok"], true) << again.dump();
  EXPECT_EQ(again["data"]["accountId"], id);
  EXPECT_EQ(stored_records().size(), count);
  EXPECT_EQ(stored_records()[id]["created_at_ms"], created);
}

TEST_F(ConnectBridge, AWrongPasswordIsRefusedByTheImapServer) {
  const Written before = written();
  auto params = custom(peers().user("alice"));
  params["password"] = "wrong-password";
  const auto reply = call("account.add", params);
  // The expected text stops at "Original: " because the server's own wording follows it.
  expect_error(reply, "AUTH_PROVIDER_DENIED", "IMAP_AUTH_DENIED", 400,
               "IMAP server 127.0.0.1:" + std::to_string(peers().imap_tls_port()) +
                   " rejected login. Please confirm the username/password and that IMAP is enabled. Original: ");
  // The message quotes the server's answer, so the whole reply is searched for the password that
  // was sent.
  EXPECT_EQ(reply.dump().find("wrong-password"), std::string::npos);
  expect_unchanged(before);
}

// Checks that failures which a user must handle differently stay distinct: a bad credential, a
// busy server, a refused session and a closed port.
TEST_F(ConnectBridge, ServerRefusalsGetPreciseMessages) {
  const auto alice = peers().user("alice");
  const std::uint16_t closed = test::closed_loopback_port();
  const struct {
    const char* name;
    const char* step;  // SMTP refusal, or nullptr
    int code;
    std::uint16_t imap_port;  // 0: Dovecot's
    std::uint16_t smtp_port;  // 0: the SMTP peer's
    const char* domain;
    const char* provider_code;
    std::string debug_begins;
    // Follows the SMTP reply classes: 4xx is transient, so 454 may be retried, while 535 and 554
    // are permanent. A refused connection counts as retryable too.
    bool retryable;
  } cases[] = {
      {"SMTP refuses the credential", "AUTH", 535, 0, 0, "AUTH_PROVIDER_DENIED", "SMTP_AUTH_DENIED",
       "The SMTP server rejected this account credential", false},
      {"SMTP is busy", "AUTH", 454, 0, 0, "RATE_LIMITED", "SMTP_PREFLIGHT_TRANSIENT",
       "The SMTP server is temporarily unavailable; try connecting the account again later", true},
      {"SMTP refuses the session", "EHLO", 554, 0, 0, "PROTOCOL_SMTP_REJECTED", "SMTP_PREFLIGHT_REJECTED",
       "The SMTP server did not accept a send-capable authenticated session", false},
      // A closed port refuses: told apart from a server that cannot be reached.
      {"IMAP port closed", nullptr, 0, closed, 0, "NETWORK_TIMEOUT", "IMAP_CONNECTION_REFUSED",
       "The server 127.0.0.1:" + std::to_string(closed) + " refused the connection", true},
      {"SMTP port closed", nullptr, 0, 0, closed, "NETWORK_TIMEOUT", "SMTP_CONNECTION_REFUSED",
       "The SMTP server 127.0.0.1:" + std::to_string(closed) + " refused the connection", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Written before = written();
    // Must come before smtp_refuse and run for each case: the last two cases set no refusal and
    // rely on none being left from the rows above.
    peers().reset();
    if (c.step) peers().smtp_refuse(c.step, c.code, "Refused by test", "", -1);
    auto params = custom(alice);
    // Zero keeps the port that custom() filled in, so just one server is out of reach in a
    // closed-port case.
    if (c.imap_port) params["imapPort"] = c.imap_port;
    if (c.smtp_port) params["smtpPort"] = c.smtp_port;
    const auto reply = call("account.add", params);
    // The protocol code is 400 in all five cases; the SMTP code 535, 454 or 554 shows only in how
    // the error is classified.
    expect_error(reply, c.domain, c.provider_code, 400, c.debug_begins);
    EXPECT_EQ(reply["error"]["retryable"], c.retryable);
    expect_unchanged(before);
  }
}

// The rows pin down how strict the checks are. A port must be a number from 1 to 65535, so the
// string "993", 0 and 70000 fail alike. Blank hosts and passwords count as missing. The provider
// is trimmed and lower-cased, as " QQ " is reported as qq, while " ssl " with its spaces is
// refused as a security value.
TEST_F(ConnectBridge, RequestsAreCheckedBeforeAnyServerIsContacted) {
  const auto alice = peers().user("alice");
  // Each row spoils a request that would otherwise succeed, so the expected error can be traced to
  // the fields named in that row.
  const struct {
    nlohmann::json changes;
    const char* domain;
    const char* code;
    const char* text;
  } cases[] = {
      {{{"imapPort", "993"}}, "VALIDATION_FAILED", "IMAP_PORT_REQUIRED", "imapPort is required for custom provider."},
      {{{"imapPort", 0}}, "VALIDATION_FAILED", "IMAP_PORT_REQUIRED", "imapPort is required for custom provider."},
      {{{"imapPort", 70000}}, "VALIDATION_FAILED", "IMAP_PORT_REQUIRED", "imapPort is required for custom provider."},
      {{{"imapSecurity", "tls"}}, "VALIDATION_FAILED", "IMAP_SECURITY_INVALID", "imapSecurity must be 'ssl' or 'starttls'."},
      {{{"smtpPort", 0}}, "PROTOCOL_SMTP_REJECTED", "SMTP_PORT_REQUIRED", "smtpPort is required for custom provider."},
      {{{"smtpSecurity", " ssl "}}, "PROTOCOL_SMTP_REJECTED", "SMTP_SECURITY_INVALID",
       "smtpSecurity must be 'ssl' or 'starttls'."},
      {{{"imapHost", "  "}}, "VALIDATION_FAILED", "ENDPOINTS_REQUIRED",
       "imapHost and smtpHost are required for custom provider."},
      {{{"password", "   "}}, "VALIDATION_FAILED", "PASSWORD_REQUIRED", "password is required for custom IMAP/SMTP add."},
      {{{"identity", "alice"}}, "VALIDATION_FAILED", "IDENTITY_REQUIRED",
       "identity (full email address) is required for custom add."},
      {{{"provider", "microsoft"}}, "VALIDATION_FAILED", "UNSUPPORTED_PROVIDER",
       "Provider 'microsoft' is declared but not yet wired for account.add."},
      {{{"provider", "yahoo"}}, "VALIDATION_FAILED", "UNSUPPORTED_PROVIDER",
       "Provider 'yahoo' is not supported. Use 'gmail', 'netease163', 'qq', 'mail139', 'mail189', 'aliyun', "
       "'icloud', or 'custom'."},
      {{{"provider", " QQ "}, {"identity", "bob"}}, "VALIDATION_FAILED", "IDENTITY_REQUIRED",
       "identity (full email address) is required for qq add."},
      // "password" decides whenever it is present, even when empty.
      {{{"provider", "qq"}, {"identity", "bob@qq.com"}, {"password", ""}, {"authCode", "x"}}, "VALIDATION_FAILED",
       "AUTH_CODE_REQUIRED", "password (QQ 邮箱 授权码) is required."},
      {{{"provider", "aliyun"}, {"identity", "bob@aliyun.com"}, {"password", nullptr}}, "VALIDATION_FAILED",
       "AUTH_CODE_REQUIRED", "password (阿里云邮箱 客户端专用密码) is required."},
  };
  // One snapshot covers the whole table, since none of the rows may write anything.
  const Written before = written();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changes.dump());
    auto params = custom(alice);
    // update() stores a null value as null and does not remove the key, so the aliyun row really
    // sends "password": null.
    params.update(c.changes);
    expect_error(call("account.add", params), c.domain, c.code, 400, c.text);
  }
  expect_unchanged(before);
}

// The first add leaves a working account; the second passes both logins and fails only when the
// record is written. Undoing that second add by deleting the password item would leave the
// existing account without its password.
TEST_F(ConnectBridge, AFailedRecordWriteLeavesTheAccountItsPassword) {
  const auto alice = peers().user("alice");
  const auto first = call("account.add", custom(alice));
  ASSERT_EQ(first["ok"], true) << first.dump();
  const std::string id = first["data"]["accountId"];
  // The store file becomes a folder: the next write cannot replace it.
  const auto store = account::account_store_path();
  // The file has to go first, because a directory cannot be created on a path that a file
  // occupies.
  std::filesystem::remove(store);
  // The folder stays for the rest of the suite, which shares this core, so a test that needs the
  // store file must be defined above this one.
  std::filesystem::create_directory(store);

  const auto again = call("account.add", custom(alice));
  // The empty prefix leaves the message open; the codes and the status 500 are what is fixed here.
  expect_error(again, "INTERNAL", "ACCOUNT_PERSIST_FAILED", 500, "");
  EXPECT_EQ(test::secret_tool_lookup(passwords_service(), id), alice.password);
}

}  // namespace
}  // namespace pimo

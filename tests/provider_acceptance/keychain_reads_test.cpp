// The audit run in this process on a store that pimo-core-cli made and
// synced, with a credential store that counts its reads, and with the
// certification's steps wrapped where a case changes the server between
// them (this process opens no store before the audit: the run's copy must be
// the first database it opens, and a process makes one copy, so each case is
// a test program run of its own).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/credential_store.h"
#include "core/provider_acceptance/certify.h"
#include "core/provider_acceptance/credentials.h"
#include "core/provider_acceptance/front.h"
#include "core/storage_paths.h"
#include "support/files.h"
#include "support/imap_cli.h"
#include "support/peers.h"
#include "support/temp_dir.h"

namespace pimo::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The process's store, each read counted with its service name.
class CountingStore final : public credential_store::CredentialStore {
 public:
  explicit CountingStore(std::shared_ptr<credential_store::CredentialStore> inner) : inner_(std::move(inner)) {}
  credential_store::Result<> store(std::string_view service, std::string_view account, std::string_view secret) override {
    return inner_->store(service, account, secret);
  }
  credential_store::Result<std::optional<std::string>> load(std::string_view service, std::string_view account) override {
    {
      std::lock_guard lock(mutex_);
      services_.emplace_back(service);
    }
    return inner_->load(service, account);
  }
  credential_store::Result<> remove(std::string_view service, std::string_view account) override {
    return inner_->remove(service, account);
  }
  std::vector<std::string> services() const {
    std::lock_guard lock(mutex_);
    return services_;
  }

 private:
  std::shared_ptr<credential_store::CredentialStore> inner_;
  mutable std::mutex mutex_;
  std::vector<std::string> services_;
};

// Every "provider" member of the stored accounts set to `provider`.
void set_stored_provider(json& node, const std::string& provider) {
  if (node.is_object()) {
    for (auto& [key, value] : node.items()) {
      if (key == "provider" && value.is_string()) value = provider;
      else set_stored_provider(value, provider);
    }
  } else if (node.is_array()) {
    for (auto& value : node) set_stored_provider(value, provider);
  }
}

class AuditInProcess : public PeersTest {
 protected:
  void SetUp() override {
    PeersTest::SetUp();
    if (HasFatalFailure()) return;
    const std::string keyring = "test.pimo.auditreads" + std::to_string(::getpid());
    ::setenv("PIMO_KEYCHAIN_NAMESPACE", keyring.c_str(), 1);
    root_ = tmp_.path() / "root";
    user_ = peers().add_user("reads" + std::to_string(::getpid()));
    for (int n = 1; n <= 3; ++n) ASSERT_TRUE(peers().imap_append(user_.name, "INBOX", message(n)).has_value());
    const json added =
        cli_answer(run_cli_lines(root_.string(), {"invoke", "account.add", peers().custom_account(user_).dump()}));
    ASSERT_EQ(added["ok"], true) << added.dump();
    account_ = added["data"]["accountId"];
    const json refreshed =
        cli_answer(run_cli_lines(root_.string(), {"invoke", "mail.refresh", json{{"accountId", account_}}.dump()}));
    ASSERT_EQ(refreshed["ok"], true) << refreshed.dump();
    write_file(root_ / "config.toml", "", 0600);
    // The item is there: a preflight would find it.
    storage_paths::reset_for_tests();
    counting_ = std::make_shared<CountingStore>(credential_store::current());
    credential_store::set_for_tests(counting_);
  }
  void TearDown() override {
    provider_acceptance::set_certify_engine_for_tests(std::nullopt);
    credential_store::set_for_tests(nullptr);
    PeersTest::TearDown();
  }

  void store_as(const std::string& provider) {
    json store = json::parse(read_file(root_ / "account_store.json"));
    set_stored_provider(store, provider);
    write_file(root_ / "account_store.json", store.dump(), 0600);
  }

  static std::string message(int n) {
    return "From: sender@example.com\r\nTo: reads@example.com\r\nSubject: note " + std::to_string(n) +
           "\r\nMessage-ID: <reads-" + std::to_string(n) + "-" + std::to_string(::getpid()) +
           "@example.com>\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nbody\r\n";
  }

  TempDir tmp_;
  fs::path root_;
  PeerUser user_;
  std::string account_;
  std::shared_ptr<CountingStore> counting_;
};

TEST_F(AuditInProcess, AMicrosoftSearchEndsAtItsGateWithoutReadingTheKeychain) {
  store_as("microsoft");
  const json request = {{"schemaVersion", 1},      {"operation", "search"},       {"accountId", account_},
                        {"searchQuery", "anything"}, {"minimumVisibleThreadCount", 1}};
  const auto run = provider_acceptance::execute_private_request_json(root_.string(), request.dump());
  const json document = json::parse(run.output_json);
  EXPECT_EQ(run.exit_code, 1) << run.output_json;
  EXPECT_EQ(document["errorCode"], "PROVIDER_NOT_CERTIFIABLE");
  EXPECT_EQ(counting_->services(), std::vector<std::string>{});
  // The counter sees this process's reads: the preflight itself reads the
  // item once.
  EXPECT_TRUE(provider_acceptance::preflight_imap_keychain(account_));
  EXPECT_EQ(counting_->services(), std::vector<std::string>{storage_paths::imap_password_service()});
}

TEST_F(AuditInProcess, AMicrosoftCertificationEndsAtItsGateWithoutReadingTheKeychain) {
  store_as("microsoft");
  const json request = {{"schemaVersion", 1}, {"accountId", account_}, {"refreshFirst", true}};
  const auto run = provider_acceptance::execute_private_request_json(root_.string(), request.dump());
  const json document = json::parse(run.output_json);
  EXPECT_EQ(run.exit_code, 1) << run.output_json;
  EXPECT_EQ(document["errorCode"], "PROVIDER_NOT_CERTIFIABLE");
  EXPECT_EQ(counting_->services(), std::vector<std::string>{});
}

// Mail that arrives between the refresh and the audit: the live server's
// audit finds the copy's UIDNEXT behind, which the certification catches up
// with one more round before it compares again.
TEST_F(AuditInProcess, MailArrivingAfterTheRefreshIsCaughtUpFromTheServersOwnCheckpointText) {
  const auto real = provider_acceptance::engine_steps();
  std::vector<std::string> audit_failures;
  int audits = 0;
  auto steps = real;
  steps.imap_audit = [&](std::string_view account_id, std::string_view folder, std::uint64_t max_messages,
                         std::string_view salt, std::uint64_t sample_limit) {
    if (audits++ == 0) {
      EXPECT_TRUE(peers().imap_append(user_.name, "INBOX", message(4)).has_value());
    }
    auto diff = real.imap_audit(account_id, folder, max_messages, salt, sample_limit);
    if (!diff) audit_failures.push_back(diff.error().payload());
    return diff;
  };
  provider_acceptance::set_certify_engine_for_tests(steps);

  const json request = {{"schemaVersion", 1}, {"accountId", account_}, {"refreshFirst", true}, {"maxMessages", 200}};
  testing::internal::CaptureStderr();
  const auto run = provider_acceptance::execute_private_request_json(root_.string(), request.dump());
  std::istringstream progress(testing::internal::GetCapturedStderr());
  const json document = json::parse(run.output_json);
  ASSERT_EQ(run.exit_code, 0) << run.output_json;
  EXPECT_EQ(document["result"], "equal");
  EXPECT_EQ(document["diff"]["remoteCount"], 4);
  EXPECT_EQ(document["diff"]["localCount"], 4);
  EXPECT_EQ(audit_failures, std::vector<std::string>{"local IMAP UIDNEXT checkpoint is behind provider snapshot"});
  EXPECT_EQ(audits, 2);
  EXPECT_EQ(document["refresh"]["added"], 1);
  std::vector<std::string> reconvergence;
  for (std::string line; std::getline(progress, line);) {
    const json parsed = json::parse(line, nullptr, false);
    if (parsed.is_object() && parsed.value("phase", "") == "checkpointReconvergence")
      reconvergence.push_back(parsed["status"].get<std::string>() + " " + std::to_string(parsed["added"].get<int>()));
  }
  EXPECT_EQ(reconvergence, (std::vector<std::string>{"started 0", "completed 1", "started 1", "completed 1"}));
}

}  // namespace
}  // namespace pimo::test

// The audit run in this process, with a credential store that counts its
// reads, on a store that pimo-core-cli made (this process opens no store
// before the audit: the run's copy must be the first database it opens, and
// a process makes one copy, so each case is a test program run of its own).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/credential_store.h"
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

class AuditKeychainReads : public PeersTest {
 protected:
  void SetUp() override {
    PeersTest::SetUp();
    if (HasFatalFailure()) return;
    const std::string keyring = "test.pimo.auditreads" + std::to_string(::getpid());
    ::setenv("PIMO_KEYCHAIN_NAMESPACE", keyring.c_str(), 1);
    root_ = tmp_.path() / "root";
    const PeerUser user = peers().add_user("reads" + std::to_string(::getpid()));
    const json added = cli_answer(run_cli_lines(root_.string(), {"invoke", "account.add", peers().custom_account(user).dump()}));
    ASSERT_EQ(added["ok"], true) << added.dump();
    account_ = added["data"]["accountId"];
    write_file(root_ / "config.toml", "", 0600);
    // The item is there: a preflight would find it.
    storage_paths::reset_for_tests();
    counting_ = std::make_shared<CountingStore>(credential_store::current());
    credential_store::set_for_tests(counting_);
  }
  void TearDown() override {
    credential_store::set_for_tests(nullptr);
    PeersTest::TearDown();
  }

  void store_as(const std::string& provider) {
    json store = json::parse(read_file(root_ / "account_store.json"));
    set_stored_provider(store, provider);
    write_file(root_ / "account_store.json", store.dump(), 0600);
  }

  TempDir tmp_;
  fs::path root_;
  std::string account_;
  std::shared_ptr<CountingStore> counting_;
};

TEST_F(AuditKeychainReads, AMicrosoftSearchEndsAtItsGateWithoutReadingTheKeychain) {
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

}  // namespace
}  // namespace pimo::test

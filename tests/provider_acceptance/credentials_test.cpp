// The keychain preflight against stores that answer, lack the item, fail and
// block, and the audit code of every kind of sync failure.
#include "core/provider_acceptance/credentials.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/account.h"
#include "core/credential_store.h"

namespace pimo::provider_acceptance {
namespace {

using namespace std::chrono_literals;
using sync_types::SyncError;

// A store whose reads can be held until the test lets them go.
class HeldStore final : public credential_store::CredentialStore {
 public:
  credential_store::Result<> store(std::string_view, std::string_view, std::string_view) override { return {}; }
  credential_store::Result<std::optional<std::string>> load(std::string_view, std::string_view) override {
    // Counted before the wait, so the test can see that a read was begun while it is still
    // blocked.
    ++reads;
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups, and since open_ is never set back, a load
    // that comes after release() does not wait.
    released_.wait(lock, [&] { return open_; });
    return std::optional<std::string>("peer-secret");
  }
  credential_store::Result<> remove(std::string_view, std::string_view) override { return {}; }
  void release() {
    {
      // open_ changes under the mutex, so a reader cannot check it, find it false and then miss
      // the notification. The lock is dropped before notifying so that the woken reader can take
      // it at once.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    released_.notify_all();
  }
  // Raised by the thread that reads the store and looked at by the test thread without the mutex,
  // hence atomic.
  std::atomic<int> reads{0};

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = false;
};

class KeychainPreflight : public ::testing::Test {
 protected:
  // Both overrides reach beyond one test. Resetting them here also covers a test that leaves early
  // through a failed ASSERT.
  void TearDown() override {
    set_keychain_deadline_for_tests(std::nullopt);
    credential_store::set_for_tests(nullptr);
  }
};

TEST_F(KeychainPreflight, StoredMissingAndFailingItemsGiveTheirCodes) {
  auto memory = std::make_shared<credential_store::MemoryStore>();
  credential_store::set_for_tests(memory);
  // The password is written through the account layer and not into the store directly, so the
  // preflight must look it up the same way that layer stored it.
  ASSERT_TRUE(account::store_imap_password("acct-present", "peer-secret"));
  EXPECT_TRUE(preflight_imap_keychain("acct-present"));

  auto missing = preflight_imap_keychain("acct-without-item");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), failure("IMAP_CREDENTIAL_MISSING"));

  memory->fail_with("locked collection");
  // This id has not been used before in the test, so no earlier answer for it can stand in for the
  // failing read.
  auto failed = preflight_imap_keychain("acct-uncached-failing");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), failure("KEYCHAIN_READ_FAILED"));
}

TEST_F(KeychainPreflight, ABlockedStoreTimesOutAndItsLateAnswerIsDropped) {
  auto held = std::make_shared<HeldStore>();
  credential_store::set_for_tests(held);
  set_keychain_deadline_for_tests(200ms);
  // The steady clock keeps a change of the system time from distorting the measured wait.
  const auto start = std::chrono::steady_clock::now();
  auto outcome = preflight_imap_keychain("acct-held");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(outcome);
  // A timeout is marked retryable, since the store may still answer on another attempt.
  EXPECT_EQ(outcome.error(), failure("KEYCHAIN_AUTHORIZATION_TIMEOUT", true));
  EXPECT_GE(waited, 200ms);
  // The store gives no answer before release(), so returning at all shows that the deadline ended
  // the wait. The lower bound rules out giving up early, and the upper one is wide to allow for a
  // slow machine.
  EXPECT_LT(waited, 5s);
  EXPECT_EQ(held->reads.load(), 1);
  // The probe thread answers after nobody listens: it must neither block nor
  // fail, and a later preflight is not confused by the old answer.
  held->release();
  // Gives the released probe time to finish before the store is replaced.
  std::this_thread::sleep_for(50ms);
  // A wide deadline, so that the next result comes from the store's answer and not from a timeout.
  set_keychain_deadline_for_tests(5s);
  auto memory = std::make_shared<credential_store::MemoryStore>();
  credential_store::set_for_tests(memory);
  auto after = preflight_imap_keychain("acct-after-held");
  ASSERT_FALSE(after);
  // The held store's late answer was a found secret. Had it leaked into this preflight, the result
  // would be a success; only the new, empty store can make the item missing.
  EXPECT_EQ(after.error(), failure("IMAP_CREDENTIAL_MISSING"));
}

TEST(CredentialProbe, AProbeThatEndsWithoutAnOutcomeIsAReadFailure) {
  struct Case {
    std::function<std::optional<CredentialProbeOutcome>()> probe;
    // No expected failure means that the probe has to succeed.
    std::optional<AuditFailure> expected;
  };
  // The last three rows share one code: a reported read failure, a probe that returns nothing and
  // one that throws. The exception must therefore be turned into a failure and not reach the
  // caller. All of these probes end at once, so the five seconds are never used up.
  const std::vector<Case> cases = {
      {[] { return CredentialProbeOutcome::Present; }, std::nullopt},
      {[] { return CredentialProbeOutcome::Missing; }, failure("IMAP_CREDENTIAL_MISSING")},
      {[] { return CredentialProbeOutcome::ReadFailed; }, failure("KEYCHAIN_READ_FAILED")},
      {[]() -> std::optional<CredentialProbeOutcome> { return std::nullopt; }, failure("KEYCHAIN_READ_FAILED")},
      {[]() -> std::optional<CredentialProbeOutcome> { throw std::runtime_error("boom"); },
       failure("KEYCHAIN_READ_FAILED")},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto outcome = await_credential_probe(cases[i].probe, 5s);
    if (!cases[i].expected) {
      EXPECT_TRUE(outcome) << i;
    } else {
      ASSERT_FALSE(outcome) << i;
      EXPECT_EQ(outcome.error(), *cases[i].expected) << i;
    }
  }
}

// The rows with a trailing space show that a text is matched whole: "invalid_grant" asks for a
// reconnect, while "invalid_grant " gets the general authentication code.
TEST(SyncFailureClassification, EachRuleInItsOrder) {
  struct Case {
    SyncError error;
    std::string code;
    bool retryable;
  };
  // A text of the other kind that matches no rule falls back to PROVIDER_PROTOCOL_FAILED and is
  // not retryable. The same code is retryable for the network rows and not for history_gone, so
  // the flag cannot be derived from the code alone. Changing a message text where it is raised
  // changes its code here.
  const std::vector<Case> cases = {
      {SyncError::auth_denied("invalid_grant"), "PROVIDER_RECONNECT_REQUIRED", false},
      {SyncError::auth_denied("invalid_token"), "PROVIDER_RECONNECT_REQUIRED", false},
      {SyncError::auth_denied("REFRESH_TOKEN_MISSING"), "PROVIDER_RECONNECT_REQUIRED", false},
      {SyncError::auth_denied("invalid_grant "), "PROVIDER_AUTHENTICATION_FAILED", false},
      {SyncError::auth_denied("KEYCHAIN_READ_FAILED"), "KEYCHAIN_READ_FAILED", false},
      {SyncError::cancelled(), "OPERATION_CANCELLED", false},
      {SyncError::other("mailbox unavailable"), "MAILBOX_UNAVAILABLE", true},
      {SyncError::other("IMAP folder has no mailbox mapping"), "FOLDER_MAPPING_UNAVAILABLE", false},
      {SyncError::other("GMAIL_CLIENT_ID_MISSING"), "CLIENT_CONFIGURATION_MISSING", false},
      {SyncError::other("local IMAP UIDNEXT checkpoint is ahead of provider snapshot"), "LOCAL_UIDNEXT_AHEAD", true},
      {SyncError::other("remote IMAP STATUS and UID snapshot disagree; retry after quiescence"),
       "PROVIDER_SNAPSHOT_INCOMPLETE", true},
      {SyncError::other("remote IMAP STATUS and SELECT snapshot disagree; retry after quiescence"),
       "PROVIDER_SNAPSHOT_INCOMPLETE", true},
      {SyncError::other("remote IMAP SELECT and UID snapshot disagree; retry after quiescence"),
       "PROVIDER_SNAPSHOT_INCOMPLETE", true},
      {SyncError::other("remote IMAP mailbox changed during manifest audit; retry after quiescence"),
       "PROVIDER_SNAPSHOT_MOVED", true},
      {SyncError::other("mailbox unavailable "), "PROVIDER_PROTOCOL_FAILED", false},
      {SyncError::other("gmail manifest page token repeated"), "PROVIDER_PROTOCOL_FAILED", false},
      {SyncError::db("disk I/O error"), "LOCAL_SNAPSHOT_FAILED", true},
      {SyncError::parse("bad literal"), "PROVIDER_RESPONSE_INVALID", false},
      {SyncError::network("connection reset"), "PROVIDER_NETWORK_FAILED", true},
      {SyncError::rate_limited(), "PROVIDER_RATE_LIMITED", true},
      // Network errors of another category: the protocol code, still retryable.
      {SyncError::network("BODY_FETCH_DEADLINE_EXCEEDED"), "PROVIDER_PROTOCOL_FAILED", true},
      {SyncError::network("BODY_FETCH_TARGET_CHANGED"), "PROVIDER_PROTOCOL_FAILED", true},
      {SyncError::network("BODY_FETCH_INCOMPLETE_RESPONSE"), "PROVIDER_PROTOCOL_FAILED", true},
      {SyncError::history_gone(), "PROVIDER_PROTOCOL_FAILED", false},
  };
  // Code and flag are compared together, and the error's debug text names the failing row.
  for (const auto& c : cases)
    EXPECT_EQ(classify_sync_error(c.error), failure(c.code, c.retryable)) << c.error.debug_repr();
}

}  // namespace
}  // namespace pimo::provider_acceptance

/*
 * Reads a credential under a time limit and turns sync engine errors into audit codes. The read
 * runs on a detached thread that owns the sending end of a one-outcome slot, while the caller
 * waits on the same slot; shared ownership lets either side leave first. A sent outcome or the
 * sender's destruction closes the slot, so the wait ends with an answer, with a thread that gave
 * none, or at the deadline. The error classification is independent of this and goes from exact
 * texts to general categories.
 */
#include "core/provider_acceptance/credentials.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/account.h"

namespace pimo::provider_acceptance {
namespace {

using Clock = std::chrono::steady_clock;

constexpr Clock::duration kKeychainDeadline = std::chrono::seconds(30);
std::atomic<Clock::rep> g_deadline_override{0};  // 0: none

Clock::duration keychain_deadline() {
  const auto ticks = g_deadline_override.load();
  return ticks > 0 ? Clock::duration(ticks) : kKeychainDeadline;
}

// Room for one outcome: the sender never waits, whether or not anyone still
// listens, and the receiver learns when the sender went without sending.
struct OutcomeSlot {
  std::mutex mutex;
  std::condition_variable ready;
  // Empty with closed set means that the thread ended without an answer; empty with closed unset
  // means that no answer has come yet. Both fields are read and written under the mutex.
  std::optional<CredentialProbeOutcome> outcome;
  bool closed = false;
};

class OutcomeSender {
 public:
  explicit OutcomeSender(std::shared_ptr<OutcomeSlot> slot) : slot_(std::move(slot)) {}
  // A moved-from sender holds no slot, so its destructor does nothing; otherwise moving the lambda
  // into the thread would close the slot at once. Move assignment is deleted because it would drop
  // a held slot without closing it.
  OutcomeSender(OutcomeSender&&) = default;
  OutcomeSender& operator=(OutcomeSender&&) = delete;
  ~OutcomeSender() { close(std::nullopt); }
  void send(CredentialProbeOutcome outcome) { close(outcome); }

 private:
  void close(std::optional<CredentialProbeOutcome> outcome) {
    if (!slot_) return;
    {
      std::lock_guard lock(slot_->mutex);
      if (!slot_->closed) {
        slot_->outcome = outcome;
        slot_->closed = true;
      }
    }
    // The pointer is released only after the notify, which keeps the slot alive even if the waiter
    // has already left. Once it is released, the destructor's close after a send returns at once.
    slot_->ready.notify_all();
    slot_.reset();
  }
  std::shared_ptr<OutcomeSlot> slot_;
};

void name_this_thread() {
  // Thread names hold 15 characters here.
  static constexpr std::string_view kName = "provider-audit-keychain";
  // The array starts zeroed and the copy fills at most 15 of its 16 bytes, so the name stays
  // terminated; here it becomes "provider-audit-".
  std::array<char, 16> name{};
  kName.substr(0, name.size() - 1).copy(name.data(), name.size() - 1);
  pthread_setname_np(pthread_self(), name.data());
}

struct ExactRule {
  std::string_view text;
  std::string_view code;
  bool retryable;
};

// Other texts of the sync engines with a code of their own.
constexpr std::array kOtherTexts = {
    ExactRule{"mailbox unavailable", "MAILBOX_UNAVAILABLE", true},
    ExactRule{"GMAIL_CLIENT_ID_MISSING", "CLIENT_CONFIGURATION_MISSING", false},
    ExactRule{"IMAP folder has no mailbox mapping", "FOLDER_MAPPING_UNAVAILABLE", false},
    ExactRule{"local IMAP reconciliation checkpoint is missing", "LOCAL_CHECKPOINT_MISSING", true},
    ExactRule{"local IMAP UIDNEXT checkpoint is behind provider snapshot", "LOCAL_UIDNEXT_BEHIND", true},
    ExactRule{"local IMAP UIDNEXT checkpoint is ahead of provider snapshot", "LOCAL_UIDNEXT_AHEAD", true},
    ExactRule{"local IMAP MODSEQ checkpoint does not match provider snapshot", "LOCAL_MODSEQ_NOT_CURRENT", true},
    ExactRule{"local IMAP UIDNEXT checkpoint does not match provider snapshot", "LOCAL_UIDNEXT_NOT_CURRENT", true},
    ExactRule{"local IMAP UIDVALIDITY checkpoint does not match provider snapshot", "LOCAL_UIDVALIDITY_NOT_CURRENT",
              true},
    ExactRule{"local IMAP reconciliation checkpoint does not match provider snapshot", "LOCAL_CHECKPOINT_NOT_CURRENT",
              true},
    ExactRule{"remote IMAP STATUS and UID snapshot disagree; retry after quiescence", "PROVIDER_SNAPSHOT_INCOMPLETE",
              true},
    // The manifest audit's other two disagreements are the same moving
    // mailbox: a retry after quiescence can pass.
    ExactRule{"remote IMAP STATUS and SELECT snapshot disagree; retry after quiescence",
              "PROVIDER_SNAPSHOT_INCOMPLETE", true},
    ExactRule{"remote IMAP SELECT and UID snapshot disagree; retry after quiescence", "PROVIDER_SNAPSHOT_INCOMPLETE",
              true},
    ExactRule{"remote IMAP mailbox changed during manifest audit; retry after quiescence", "PROVIDER_SNAPSHOT_MOVED",
              true},
};

}  // namespace

std::expected<void, AuditFailure> await_credential_probe(
    std::function<std::optional<CredentialProbeOutcome>()> probe, Clock::duration deadline) {
  auto slot = std::make_shared<OutcomeSlot>();
  try {
    std::thread thread([sender = OutcomeSender(slot), probe = std::move(probe)]() mutable {
      name_this_thread();
      std::optional<CredentialProbeOutcome> outcome;
      // An exception leaving a thread's function ends the whole process, so anything thrown
      // becomes a missing outcome.
      try {
        outcome = probe();
      } catch (...) {
        outcome.reset();
      }
      if (outcome) sender.send(*outcome);
    });
    // Joining would wait for as long as the probe blocks, and destroying a thread that is still
    // joinable ends the process.
    thread.detach();
  } catch (const std::system_error&) {
    return std::unexpected(failure("KEYCHAIN_PREFLIGHT_START_FAILED", true));
  }
  std::unique_lock lock(slot->mutex);
  // The predicate covers an outcome that arrived before the wait began, and wakeups without cause.
  if (!slot->ready.wait_until(lock, Clock::now() + deadline, [&] { return slot->closed; }))
    return std::unexpected(failure("KEYCHAIN_AUTHORIZATION_TIMEOUT", true));
  if (!slot->outcome) return std::unexpected(failure("KEYCHAIN_READ_FAILED"));
  switch (*slot->outcome) {
    case CredentialProbeOutcome::Present:
      return {};
    case CredentialProbeOutcome::Missing:
      return std::unexpected(failure("IMAP_CREDENTIAL_MISSING"));
    case CredentialProbeOutcome::ReadFailed:
      break;
  }
  return std::unexpected(failure("KEYCHAIN_READ_FAILED"));
}

std::expected<void, AuditFailure> preflight_imap_keychain(std::string_view account_id) {
  // The id is copied because the thread can outlive this call and, with it, the text behind the
  // caller's view.
  return await_credential_probe(
      [id = std::string(account_id)]() -> std::optional<CredentialProbeOutcome> {
        auto password = account::load_imap_password(id);
        if (!password) return CredentialProbeOutcome::ReadFailed;
        return password->has_value() ? CredentialProbeOutcome::Present : CredentialProbeOutcome::Missing;
      },
      keychain_deadline());
}

AuditFailure classify_sync_error(const sync_types::SyncError& error) {
  using Kind = sync_types::SyncError::Kind;
  const auto kind = error.kind();
  const std::string_view text = error.payload();
  if (kind == Kind::AuthDenied && (text == "invalid_grant" || text == "invalid_token" ||
                                   text == "ACCESS_TOKEN_MISSING" || text == "REFRESH_TOKEN_MISSING"))
    return failure("PROVIDER_RECONNECT_REQUIRED");
  if (kind == Kind::AuthDenied && text == "KEYCHAIN_READ_FAILED") return failure("KEYCHAIN_READ_FAILED");
  if (kind == Kind::Cancelled) return failure("OPERATION_CANCELLED");
  if (kind == Kind::Other) {
    // Texts are matched whole and only for this kind. "mailbox unavailable" gives
    // MAILBOX_UNAVAILABLE and may be retried; an unlisted text falls through to the category and
    // is not retryable.
    for (const auto& rule : kOtherTexts)
      if (rule.text == text) return failure(rule.code, rule.retryable);
  }
  // The retry flag follows the kind while the code below follows the category, so the two are
  // decided separately.
  const bool retryable = kind == Kind::Network || kind == Kind::RateLimited || kind == Kind::Db;
  const std::string_view category = error.failure_kind();
  std::string_view code = "PROVIDER_PROTOCOL_FAILED";
  if (category == "network") code = "PROVIDER_NETWORK_FAILED";
  else if (category == "rateLimited") code = "PROVIDER_RATE_LIMITED";
  else if (category == "localStorage") code = "LOCAL_SNAPSHOT_FAILED";
  else if (category == "messageFormat") code = "PROVIDER_RESPONSE_INVALID";
  else if (category == "authentication") code = "PROVIDER_AUTHENTICATION_FAILED";
  return failure(code, retryable);
}

#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
void set_keychain_deadline_for_tests(std::optional<Clock::duration> deadline) {
  // Zero stands for no override, so a given deadline of zero or less is stored as one tick, which
  // expires almost at once.
  g_deadline_override.store(deadline ? std::max<Clock::rep>(deadline->count(), 1) : 0);
}
#endif

}  // namespace pimo::provider_acceptance

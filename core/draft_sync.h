// Provider draft sync workers: the bookkeeping shared by the Gmail and the
// IMAP draft workers, and the Gmail ones.
//
// A draft worker exists only while its account has work: a wake starts it,
// it runs passes back to back while work keeps coming (a wake during a pass,
// a pass that asks for more, or a full batch of 16 operations), then ends.
// At most one worker per account; a wake that reaches a running worker is
// remembered and turns into one more pass. The pass itself (queued draft
// operations and the scan of the provider's drafts) is installed by the
// draft sync engine.
//
// Lock order: active accounts before pending wakes; worker tasks before
// active accounts. No mutex is held across an await.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/environment.h"
#include "core/provider/provider_kind.h"
#include "core/runtime.h"

namespace pimo::draft_sync {

namespace asio = boost::asio;

// One successful pass: operations handled (at most 16) and whether the pass
// asked for another one.
struct PassSummary {
  std::uint64_t processed = 0;
  bool more = false;
};
using PassResult = std::expected<PassSummary, std::string>;
using Pass = std::function<asio::awaitable<PassResult>(std::string account_id)>;

inline constexpr std::uint64_t kPassBatch = 16;

// The epoch clock of the draft sync.
inline std::int64_t now_millis() { return environment::now_millis(); }

class DraftWorkers {
 public:
  struct Traits {
    bool (*accepts)(provider::ProviderKind kind);
    const char* log_target;       // warnings of a failed pass
    const char* failure_message;  // "... synchronization pass stopped"
    const char* error_class;
  };
  explicit DraftWorkers(Traits traits) : traits_(traits) {}
  DraftWorkers(const DraftWorkers&) = delete;
  DraftWorkers& operator=(const DraftWorkers&) = delete;

  // Without a pass installed, wakes start nothing.
  void set_pass(Pass pass);

  // Starts the account's worker, or records one more pass for the running
  // one. Ignores unknown accounts and accounts of other providers; does
  // nothing once termination has begun.
  void wake(std::string_view account_id);

  // Termination: takes every task handle out, puts a fresh token in place of
  // the shared one and cancels the old one, then forgets the pending wakes.
  std::vector<runtime::TaskHandle> stop_all();
  // Forgets the pending wakes (after unfinished workers were aborted).
  void clear_pending_wakes();

  bool is_active(std::string_view account_id);
  bool has_pending_wake(std::string_view account_id);
  // Handles kept in the task list (finished ones go at the next start).
  std::size_t task_count();

  // Tests only: stops the workers and drops the pass and the sets.
  void reset_for_tests();

 private:
  // Removes the account from the active set when the worker ends.
  struct ActiveAccountGuard {
    DraftWorkers* owner;
    std::string account_id;
    ~ActiveAccountGuard();
  };
  bool take_pending_wake(const std::string& account_id);
  asio::awaitable<void> worker(std::string account_id, runtime::CancellationToken token, Pass pass);

  const Traits traits_;
  std::mutex pass_mutex_;
  Pass pass_;
  std::mutex active_mutex_;
  std::set<std::string, std::less<>> active_;
  std::mutex pending_mutex_;
  std::set<std::string, std::less<>> pending_;
  std::mutex tasks_mutex_;
  std::vector<runtime::TaskHandle> tasks_;
  runtime::CancellationToken shutdown_;
};

// The Gmail draft workers (process-wide).
DraftWorkers& gmail_draft_workers();

// Wakes (or starts) the Gmail draft worker of a Gmail account.
void wake_gmail_account(std::string_view account_id);

}  // namespace pimo::draft_sync

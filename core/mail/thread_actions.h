// The thread actions: read state, star and the four moves of one thread (or
// one message of it). Each projects the change into the local store and
// stages it durably in one transaction, tries the staged changes against the
// provider at once, wakes the account's worker when something is left over
// and answers with the queue counts.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/errors.h"
#include "core/handler_support_fwd.h"
#include "core/mail/mutations.h"

namespace pimo::mail {

// The trimmed "threadId", or VALIDATION_FAILED "THREAD_ID_REQUIRED".
std::expected<std::string, errors::ErrorEnvelope> required_thread_id(const nlohmann::json& params);

// The local change of a thread action.
struct LocalProjection {
  enum class Kind { ReadState, StarToggle, FolderMove };
  Kind kind = Kind::ReadState;
  bool unread = false;             // ReadState
  std::string source_folder;       // FolderMove
  std::string destination_folder;  // FolderMove
};

struct ThreadMutationJob {
  std::string account_id;
  std::string thread_id;
  std::optional<std::string> message_id;
  std::optional<std::string> source_folder;  // finds the targets
  bool is_imap = false;
  std::vector<std::string> add_label_ids;
  std::vector<std::string> remove_label_ids;
  LocalProjection local;
};

struct ThreadMutationResult {
  std::vector<mutations::StagedMutation> staged;  // one per target, in order
  std::optional<bool> starred;                     // the star toggle's new value
};

struct MutationTarget {
  std::string id;
  std::string kind;  // "message" or "thread"
  bool operator==(const MutationTarget&) const = default;
};

// The targets of a change: the named message; for an IMAP account without
// one every message of the thread with an IMAP location (in the source
// folder when given), oldest first; otherwise the thread itself.
std::expected<std::vector<MutationTarget>, std::string> mutation_targets_in_tx(
    db::Connection& conn, const std::string& account_id, const std::string& thread_id,
    const std::optional<std::string>& message_id, const std::optional<std::string>& source_folder, bool is_imap);

// The blocking body: one transaction with the targets, the local change and
// one staged record per target.
std::expected<ThreadMutationResult, std::string> stage_thread_mutation_in_connection(db::Connection& conn,
                                                                                    const ThreadMutationJob& job);
// The body on the blocking pool, then the account's counts recorded.
boost::asio::awaitable<std::expected<ThreadMutationResult, std::string>> stage_thread_mutation(ThreadMutationJob job);

// Executes each staged change in order; false when any is not confirmed (the
// account's worker is then started and woken).
boost::asio::awaitable<bool> wake_sync_worker(std::string account_id, std::vector<mutations::StagedMutation> staged);

// The account's queue counts, or the "MUTATION_INTENT_NOT_DURABLE" failure.
boost::asio::awaitable<std::expected<mutations::MutationCounts, errors::ErrorEnvelope>> mutation_counts_for_reply(
    std::string account_id);

// "mail.markRead" (unread false) and "mail.markUnread" (unread true).
boost::asio::awaitable<handler_support::CoreResponseEnvelope> apply_flag_mutation(const nlohmann::json& params,
                                                                                 bool unread);
// "mail.toggleStar".
boost::asio::awaitable<handler_support::CoreResponseEnvelope> apply_star_toggle(const nlohmann::json& params);
// "mail.archive", "mail.trash", "mail.spam", "mail.moveToInbox".
boost::asio::awaitable<handler_support::CoreResponseEnvelope> apply_move_mutation(
    const nlohmann::json& params, std::string status, std::string destination_folder, std::string default_source_folder,
    std::vector<std::string> add_label_ids, std::vector<std::string> remove_label_ids);

// Rewrites the label text of every message of the thread: the adds put in,
// then the removes taken out.
std::expected<void, std::string> rewrite_thread_message_labels(db::Connection& conn, const std::string& account_id,
                                                               const std::string& thread_id,
                                                               const std::vector<std::string>& add_label_ids,
                                                               const std::vector<std::string>& remove_label_ids,
                                                               std::int64_t now_ms);

}  // namespace pimo::mail

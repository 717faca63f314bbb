// The bookkeeping that proves a fetch complete before a checkpoint may
// advance: QRESYNC known-UID sets, response codes and VANISHED ranges, the
// choice of new and retried UIDs, coverage checks, complete-snapshot counts
// and time limits, and the UID FETCH 1:* flag snapshot. All pure except
// fetch_flag_snapshot.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/imap_client/engine.h"
#include "core/imap_client/errors.h"
#include "core/imap_client/fetched_message.h"
#include "core/imap_client/parser.h"
#include "core/imap_client/selection.h"

namespace pimo::imap_client {

struct ImapRemoteMessageState {
  std::uint32_t uid = 0;
  bool seen = false;
  bool flagged = false;
  std::optional<std::uint64_t> modseq{};
  bool operator==(const ImapRemoteMessageState&) const = default;
};

struct ImapMailboxSnapshot {
  std::optional<std::uint64_t> highest_modseq;
  std::uint32_t uid_validity = 0;
  std::uint32_t uid_next = 0;
  std::uint32_t messages = 0;
  std::uint32_t unseen = 0;
  bool operator==(const ImapMailboxSnapshot&) const = default;
};

struct QresyncSelectState {
  std::optional<std::uint64_t> highest_modseq;
  std::optional<std::uint32_t> uid_next;
  std::optional<std::uint32_t> uid_validity;
  bool operator==(const QresyncSelectState&) const = default;
};

struct RecoveredMetadataFetch {
  std::vector<FetchedMessage> messages;
  std::vector<std::uint32_t> fallback_uids;
  std::vector<std::uint32_t> failed_singletons;
  std::vector<std::uint32_t> deferred_uids;  // ascending, unique

  // Keeps what was fetched below the smallest pending or remaining UID and
  // defers the rest; false (nothing changed) after a failed singleton, with
  // nothing to defer, or when no message would remain.
  bool defer_remaining_prefix(const std::vector<std::uint32_t>& pending,
                              const std::vector<std::vector<std::uint32_t>>& remaining_batches);
};

struct UidSelection {
  std::vector<std::uint32_t> uids;
  bool more = false;
  bool operator==(const UidSelection&) const = default;
};

// The attributes of one QRESYNC SELECT FETCH item.
ImapResult<ImapRemoteMessageState> parse_qresync_flag_state(const FetchData& item);

ImapResult<void> apply_qresync_response_code(QresyncSelectState& state, const std::optional<ResponseCode>& code);

// "1:3,7,9:10"; none for no non-zero UIDs or a text past `max_length`.
std::optional<std::string> format_qresync_known_uid_set(std::vector<std::uint32_t> uids, std::size_t max_length);

ImapResult<std::vector<std::uint32_t>> intersect_vanished_with_known(const std::vector<std::uint32_t>& known,
                                                                     std::vector<UidRange> ranges);

UidSelection select_reconciliation_new_uids(const std::vector<std::uint32_t>& remote,
                                            std::optional<std::uint32_t> last_uid,
                                            const std::vector<std::uint32_t>& known,
                                            std::optional<std::uint32_t> gap_floor, std::size_t page_limit);

UidSelection merge_reconciliation_retry_uids(const std::vector<std::uint32_t>& remote, bool retries_allowed,
                                             UidSelection new_uids, const std::vector<std::uint32_t>& retries,
                                             std::size_t page_limit);

ImapResult<ImapMailboxSnapshot> mailbox_state_from_status_and_select(std::string_view mailbox,
                                                                     const StatusData& status,
                                                                     const SelectAnswer& select,
                                                                     std::optional<std::uint32_t> unseen);

bool uid_snapshot_covers(const std::vector<std::uint32_t>& requested, const std::vector<std::uint32_t>& fetched);

// "UID FETCH omitted requested content in <context>; checkpoint withheld".
ImapResult<void> ensure_fetch_covered(const std::vector<std::uint32_t>& requested,
                                      const std::vector<FetchedMessage>& fetched, std::string_view context);

ImapResult<std::uint32_t> complete_uid_total(const std::vector<std::uint32_t>& uids);
ImapResult<std::uint32_t> complete_flag_unseen_count(const std::vector<ImapRemoteMessageState>& states);

// min(base + 2 ms x count, 300 s), saturating.
std::chrono::milliseconds complete_snapshot_timeout(std::chrono::milliseconds base, std::uint64_t count);

// What the flag snapshot ends with: the states sorted by UID, or a refusal
// (tagged NO or BAD) whose text the caller chooses.
struct FlagSnapshot {
  bool refused = false;
  std::vector<ImapRemoteMessageState> states;
};

// Answer lines of a flag snapshot between two calls of its activity callback.
inline constexpr std::size_t kSnapshotActivityLines = 1'000;

// "UID FETCH 1:* <items>" on the selected mailbox under one deadline.
// `activity`, when given, is called after every 1,000 answer lines.
asio::awaitable<ImapResult<FlagSnapshot>> fetch_flag_snapshot(Session& session, std::string items,
                                                              std::chrono::milliseconds limit,
                                                              std::function<void()> activity = {});

UidSelection newest_uid_page(std::vector<std::uint32_t> uids, std::size_t page_size);

}  // namespace pimo::imap_client

// Downloading the metadata of known UIDs: the chunked UID FETCH (25 UIDs a
// command, several commands in flight, one deadline over all chunks, a progress
// event per message), the recovery page that retries a list on a fresh
// session, and the bounded recovery that splits failing lists until the
// broken message is isolated.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/imap_client/engine.h"
#include "core/imap_client/errors.h"
#include "core/imap_client/fetched_message.h"
#include "core/imap_client/opening.h"
#include "core/imap_client/snapshot.h"

namespace pimo::imap_client {

// The item list the sync engine fetches for every new message.
inline constexpr std::string_view kSyncMetadataItems =
    "(UID INTERNALDATE FLAGS BODY.PEEK[HEADER.FIELDS (DATE FROM SUBJECT MESSAGE-ID REFERENCES IN-REPLY-TO TO CC "
    "DELIVERED-TO X-ORIGINAL-TO ENVELOPE-TO LIST-UNSUBSCRIBE LIST-ID)] BODYSTRUCTURE RFC822.SIZE)";
inline constexpr std::size_t kMetadataChunkUids = 25;
// UID FETCH commands of one chunked fetch on their way at once: enough that
// the server always has the next chunks at hand while the client parses the
// answers of earlier ones. At about 400 bytes a command they fit in the
// sockets' buffers, so sending them never waits for answers to be read.
inline constexpr std::size_t kMetadataChunksInFlight = 64;
inline constexpr std::uint32_t kMetadataRecoveryAttempts = 32;
// The deadline of one whole metadata fetch of a window, page or recovery page.
inline constexpr std::chrono::milliseconds kMetadataFetchDeadline{120'000};

// Who hears of the progress of a fetch ("mail.syncProgress").
struct ProgressTarget {
  std::string account_id;
  std::uint64_t total = 0;
};

// "UID FETCH <uid,uid,...> <items>" for at most 25 UIDs at a time, in the
// given order, under one deadline ("UID FETCH timed out"). Two commands are
// on their way at once: the next is sent before the answers of the previous
// one end. The messages come in the order the server sent them; answers that
// are no message are skipped, and nothing is filtered by UID. When a command
// is refused (NO or BAD), the one still in flight is read off to its tagged
// line, its messages dropped, before the refusal is returned; after a broken
// stream or the deadline the session may still have commands in flight and
// is only fit for a LOGOUT whose outcome is ignored, or to be dropped.
asio::awaitable<ImapResult<std::vector<FetchedMessage>>> fetch_metadata_chunks(
    Session& session, const std::vector<std::uint32_t>& uids, const std::string& items,
    std::chrono::milliseconds limit, const std::optional<ProgressTarget>& progress);

// How a recovery page fetches: in place, without progress (remote search
// and invoice pages), or through the chunked fetch with progress (history,
// QRESYNC and full-snapshot reconciliation).
enum class RecoveryPageForm : std::uint8_t { InPlace, WithProgress };

struct MetadataRecoveryPageRequest {
  ImapConnectionRequest connection;
  std::string mailbox;
  std::uint32_t expected_uid_validity = 0;
  std::vector<std::uint32_t> uids;
  std::string items;
  std::chrono::milliseconds fetch_deadline = kMetadataFetchDeadline;
  std::optional<ProgressTarget> progress;  // none for the in-place form
};

// One attempt on a session of its own: SELECT, the UIDVALIDITY check
// ("metadata recovery mailbox changed UIDVALIDITY", TargetChanged), the
// fetch, coverage ("metadata recovery page") and the closing NOOP.
asio::awaitable<ImapResult<std::vector<FetchedMessage>>> fetch_metadata_recovery_page(
    MetadataRecoveryPageRequest request);

// A time limit over a whole recovery, with the caller's time-out text.
struct RecoveryTimeLimit {
  std::chrono::milliseconds limit{0};
  std::string timeout_text;
};

struct MetadataRecoveryRequest {
  ImapConnectionRequest connection;
  std::string account_id;  // progress events of the WithProgress form
  std::string mailbox;
  std::uint32_t expected_uid_validity = 0;
  std::vector<std::uint32_t> uids;  // every UID of the fetch that failed
  std::string items;
  std::chrono::milliseconds page_deadline = kMetadataFetchDeadline;
  RecoveryPageForm form = RecoveryPageForm::WithProgress;
  bool allow_deferral = false;
  std::optional<RecoveryTimeLimit> overall;
};

// The recovery of a page whose one UID FETCH failed: the same UIDs and
// items again on fresh sessions, in place, never deferred.
MetadataRecoveryRequest in_place_recovery(const ImapConnectionRequest& connection, std::string mailbox,
                                          std::uint32_t uid_validity, std::vector<std::uint32_t> uids,
                                          std::string items);

// The page runner of a recovery; tests and callers with their own page may
// pass one, the default runs fetch_metadata_recovery_page.
using RecoveryPageRunner =
    std::function<asio::awaitable<ImapResult<std::vector<FetchedMessage>>>(MetadataRecoveryPageRequest)>;

// Retries the UIDs page by page on fresh sessions: a failing list is split
// in halves, a single failing UID is tried once more without
// " BODYSTRUCTURE" (then reduced, or unavailable), AuthDenied, TargetChanged
// and ImapDisabled end the recovery at once, and after 32 attempts the rest
// is deferred (when allowed and a contiguous prefix was recovered) or the
// recovery fails with the last failure ("metadata UID FETCH recovery limit
// reached" when there was none). Messages come sorted by UID, one per UID.
asio::awaitable<ImapResult<RecoveredMetadataFetch>> recover_metadata_uid_fetches(
    MetadataRecoveryRequest request, RecoveryPageRunner runner = {});

// The item list without " BODYSTRUCTURE".
std::string without_body_structure(std::string_view items);

}  // namespace pimo::imap_client

// What every Drafts operation of the production transport shares: the
// argument check of the expected UIDVALIDITY, the opening of the Drafts
// mailbox on a fresh connection that holds the account's lane, and the
// shapes of its failures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/imap_client/errors.h"
#include "core/imap_client/lanes.h"
#include "core/imap_draft_sync/transport.h"

namespace pimo::imap_draft_sync {

template <class T>
DraftResult<T> failed(imap_client::ImapError e) {
  return DraftResult<T>(std::unexpected(std::move(e)));
}

inline DraftWriteResult write_failed(imap_client::ImapError e, bool outcome_unknown) {
  return DraftWriteResult(std::unexpected(ImapDraftWriteFailure{std::move(e), outcome_unknown, false}));
}

// "expected Draft UIDVALIDITY must be non-zero" (Protocol) for 0, checked
// before any connection is made.
std::optional<imap_client::ImapError> check_uid_validity(std::uint32_t uid_validity);

// Takes the lane and an authenticated connection, then EXAMINE (read-only)
// or SELECT of `mailbox` against `uid_validity`, `step` naming the step in
// the failure texts. A failure drops the connection without LOGOUT.
asio::awaitable<DraftResult<imap_client::ImapConnection>> open_drafts(const ImapDraftAccess& access,
                                                                      std::string mailbox, std::uint32_t uid_validity,
                                                                      std::string step, bool read_only);

}  // namespace pimo::imap_draft_sync

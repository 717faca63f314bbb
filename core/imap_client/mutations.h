// Changes to mail on the server: flag changes and moves of a UID set under a
// UIDVALIDITY guard (UID MOVE, or UID COPY + UID STORE \Deleted + UID
// EXPUNGE of exactly those UIDs, never a plain EXPUNGE), the UID STORE step,
// empty Trash and the verified removal of one proven source copy. Each
// operation takes and ends its own session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/imap_client/engine.h"
#include "core/imap_client/errors.h"
#include "core/imap_client/lanes.h"
#include "core/imap_client/opening.h"
#include "core/imap_client/step_commands.h"

namespace pimo::imap_client {

struct MarkRead {
  bool operator==(const MarkRead&) const = default;
};
struct MarkUnread {
  bool operator==(const MarkUnread&) const = default;
};
struct Star {
  bool operator==(const Star&) const = default;
};
struct Unstar {
  bool operator==(const Unstar&) const = default;
};
// A move to the destination for a role: candidates most preferred first.
struct MoveTo {
  std::vector<std::string> candidates;
  std::string role;
  bool operator==(const MoveTo&) const = default;
};
using MailboxMutation = std::variant<MarkRead, MarkUnread, Star, Unstar, MoveTo>;

// The STORE item of a flag change ("+FLAGS.SILENT (\Seen)", ...); none for
// a move.
std::optional<std::string_view> store_item(const MailboxMutation& mutation);

inline constexpr std::string_view kDeletedStoreItem = "+FLAGS.SILENT (\\Deleted)";

struct MutationRequest {
  ImapConnectionRequest connection;
  std::string mailbox;  // wire form
  std::uint32_t uid_validity = 0;
  std::vector<std::uint32_t> uids;
  MailboxMutation mutation;
};

asio::awaitable<ImapResult<void>> apply_mutation(MutationRequest request);

// Where a move sent the message, and the server's COPYUID when it gave one
// (on an untagged OK of MOVE, or on the tagged OK of COPY).
struct MovedTo {
  std::string destination;  // wire form
  std::optional<ResponseCode> copyuid;
};

// The move of `set` on the selected mailbox as apply_mutation sends it: UID
// MOVE, or UID COPY + UID STORE \Deleted + UID EXPUNGE of exactly the set.
asio::awaitable<ImapResult<MovedTo>> move_selected(Session& session, std::string set, MoveTo move);

// UID STORE on the selected mailbox; its untagged FETCH answers are read and
// dropped.
asio::awaitable<ImapResult<void>> store_uid_flags(Session& session, std::string uid_set, std::string item);
// As one step under the command deadline, failing with `texts`.
asio::awaitable<ImapResult<void>> store_uid_flags(Session& session, std::string uid_set, std::string item,
                                                  StepTexts texts);
// UID EXPUNGE of exactly `uid_set` as one step under the command deadline,
// failing with `texts`; its untagged answers are read and dropped.
asio::awaitable<ImapResult<void>> uid_expunge(Session& session, std::string uid_set, StepTexts texts);

struct EmptyTrashRequest {
  ImapConnectionRequest connection;
  std::string mailbox;  // wire form
  // The UIDVALIDITY the user's view of the mailbox was built from, when known.
  std::optional<std::uint32_t> uid_validity;
  // The mailbox was chosen by its usual name only: it is emptied only when
  // the server's LIST marks it \Trash, or when the server has no
  // SPECIAL-USE at all; otherwise the operation fails with
  // kTrashRoleUnconfirmed and changes nothing.
  bool require_server_trash = false;
};

inline constexpr std::string_view kTrashRoleUnconfirmed = "the server does not mark this mailbox as its Trash";

// The number of messages expunged.
asio::awaitable<ImapResult<std::uint64_t>> empty_trash(EmptyTrashRequest request);

struct VerifiedCleanupRequest {
  ImapConnectionRequest connection;
  std::string mailbox;  // wire form
  std::string expected_identity;
  std::uint32_t uid_validity = 0;
  std::uint32_t uid = 0;
};

asio::awaitable<ImapResult<void>> expunge_uid_safely(VerifiedCleanupRequest request);

// "UIDVALIDITY mismatch: server <S>, cached row <C>" (TargetChanged).
ImapError uid_validity_mismatch(std::uint32_t server, std::uint32_t cached);

// Ends a session whose change the server has already confirmed: a LOGOUT
// that fails or times out no longer matters to the caller, so it is logged
// (operation, step and kind only) and the change stands.
asio::awaitable<void> logout_after_change(ImapConnection connection, std::string_view operation);

// Ends a session with LOGOUT under the command deadline, its outcome
// ignored (a refused precondition).
asio::awaitable<void> logout_ignoring(ImapConnection connection);

}  // namespace pimo::imap_client

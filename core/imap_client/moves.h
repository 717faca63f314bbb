// Moves proven by the message's immutable identity: the identity header
// fetch, the destination mailbox (found by role or name, created for the
// roles that may be created), the preparation that records where the
// message will land, and the proof that looks for it there afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/imap_client/engine.h"
#include "core/imap_client/errors.h"
#include "core/imap_client/fetched_message.h"
#include "core/imap_client/opening.h"

namespace pimo::imap_client {

inline constexpr std::string_view kIdentityFetchItems =
    "(UID BODY.PEEK[HEADER.FIELDS (DATE FROM SUBJECT MESSAGE-ID TO CC)] RFC822.SIZE)";
inline constexpr std::size_t kIdentityFetchChunk = 25;
inline constexpr std::size_t kMoveProofWindow = 5'000;
inline constexpr std::size_t kMoveProofPage = 250;

struct MovePlan {
  std::string source_identity;
  std::string destination;  // wire form
  std::uint32_t destination_uidvalidity = 0;
  std::uint32_t destination_uidnext = 0;
  // The message already sits in the destination (a move whose undo came
  // before it reached the server): nothing is to be moved.
  bool already_there = false;
  bool operator==(const MovePlan&) const = default;
};

struct MoveProof {
  std::uint64_t destination_matches = 0;
  bool source_uidvalidity_matches = false;
  bool source_present = false;
  bool source_identity_matches = false;
  bool destination_uidvalidity_matches = false;
  // The destination UID of the only match.
  std::optional<std::uint32_t> destination_uid;
  bool operator==(const MoveProof&) const = default;
};

// The identity headers of the UIDs on the selected mailbox, in answer order,
// under one 120 s deadline; nothing is sent for no UIDs.
asio::awaitable<ImapResult<std::vector<FetchedMessage>>> fetch_identity_headers(Session& session,
                                                                               std::vector<std::uint32_t> uids);

// The destination for a role: the special-use mailbox or the first candidate
// that exists, else (for "drafts", "archive" and "sent" only) a created one.
asio::awaitable<ImapResult<std::string>> ensure_destination_mailbox(Session& session, std::vector<std::string> candidates,
                                                                    std::string role);

struct MovePreparationRequest {
  ImapConnectionRequest connection;
  std::string mailbox;  // source, wire form
  std::vector<std::string> candidates;
  std::string role;
  std::optional<std::string> expected_identity;
  std::uint32_t uid_validity = 0;
  std::uint32_t uid = 0;
};

// Proves the source and records the destination; sends no MOVE.
asio::awaitable<ImapResult<MovePlan>> prepare_move(MovePreparationRequest request);

struct MoveProofRequest {
  ImapConnectionRequest connection;
  std::string mailbox;  // source, wire form
  std::string expected_identity;
  MovePlan plan;
  std::uint32_t uid_validity = 0;
  std::uint32_t uid = 0;
};

asio::awaitable<ImapResult<MoveProof>> prove_move(MoveProofRequest request);

// The destination UID a COPYUID code gives the one source UID: none unless
// it is COPYUID for `destination_uidvalidity` and maps exactly `source_uid`
// to one UID.
std::optional<std::uint32_t> copied_uid(const ResponseCode& code, std::uint32_t destination_uidvalidity,
                                        std::uint32_t source_uid);

struct LocatedMoveRequest {
  ImapConnectionRequest connection;
  std::string mailbox;  // source, wire form
  std::string expected_identity;
  MovePlan plan;
  std::string role;
  std::uint32_t uid_validity = 0;
  std::uint32_t uid = 0;
};

// Moves the one message to the plan's destination and says where it landed:
// the server's COPYUID, else the message's identity found exactly once among
// the destination's UIDs from the plan's UIDNEXT. None when the move was made
// but its new place is not proven (the caller forgets the old place).
asio::awaitable<ImapResult<std::optional<std::uint32_t>>> move_and_locate(LocatedMoveRequest request);

}  // namespace pimo::imap_client

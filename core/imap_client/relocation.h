// Finding a cached message again after another client moved it: the
// cached Message-ID is searched in a short list of the account's mailboxes
// and every hit is proven against the cached immutable identity. Exactly
// one proven match at a new address is recorded in the store; no proof,
// several proofs or too many candidates end the attempt. Never downloads a
// body.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/db.h"
#include "core/imap_client/errors.h"
#include "core/imap_client/opening.h"

namespace pimo::imap_client {

inline constexpr std::size_t kRelocationCandidateMailboxes = 8;
inline constexpr std::size_t kRelocationCandidateUids = 20;

// The cached message as the store holds it.
struct CachedImapMessage {
  std::string account_id;
  std::string message_id;  // the local id
  std::string mailbox;
  std::string logical_folder;
  std::uint32_t uid_validity = 0;
  std::uint32_t uid = 0;
  std::string rfc_message_id;
  std::optional<std::string> identity_proof;  // 64 hexadecimal characters
};

// A mailbox to search: its name and lower-cased logical folder.
struct RelocationCandidate {
  std::string mailbox;
  std::string logical_folder;
  bool operator==(const RelocationCandidate&) const = default;
};

struct RelocatedAddress {
  std::string mailbox;
  std::string logical_folder;
  std::uint32_t uid_validity = 0;
  std::uint32_t uid = 0;
  bool operator==(const RelocatedAddress&) const = default;
};

enum class RelocationOutcome : std::uint8_t {
  Relocated,    // one proven match elsewhere; the store holds the new address
  SameAddress,  // the only proven match is the cached address itself
  NotFound,     // no proven match, or nothing to search with
};

struct RelocationResult {
  RelocationOutcome outcome = RelocationOutcome::NotFound;
  std::optional<RelocatedAddress> address;  // with Relocated
};

// Records the proven new address in one store operation (the sync engine's
// relocation writer); a failure text otherwise.
using RelocationStoreWrite =
    std::function<std::expected<void, std::string>(db::Connection&, const CachedImapMessage&, const RelocatedAddress&)>;
// Where the store operations get their connection (db::conn unless given).
using StoreCheckout = std::function<std::expected<db::PooledConn, std::string>()>;

struct RelocationRequest {
  ImapConnectionRequest connection;
  CachedImapMessage cached;
  RelocationStoreWrite persist;
  StoreCheckout checkout;
};

// The account's mailboxes of imap_mailbox_state to search, best first: the
// cached mailbox, the same logical folder, "all", "archive", the rest; most
// recently synced first within each; retired and "__" mailboxes left out;
// at most 8.
std::expected<std::vector<RelocationCandidate>, std::string> relocation_candidates(db::Connection& connection,
                                                                                   std::string_view account_id,
                                                                                   std::string_view mailbox,
                                                                                   std::string_view logical_folder);

// The canonical Message-ID when it is safe to search for: 1 to 998
// characters, no control character (C0, DEL or C1).
std::optional<std::string> safe_relocation_message_id(std::string_view message_id);

// HEADER Message-ID "<id>" with backslashes doubled and quotes escaped.
std::string relocation_search_criterion(std::string_view canonical_id);

asio::awaitable<ImapResult<RelocationResult>> relocate_cached_message(RelocationRequest request);

}  // namespace pimo::imap_client

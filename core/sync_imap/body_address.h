// The store side of an on-demand IMAP body: where a cached message lives on
// the server, which mailboxes a moved message may be found in, and the two
// writers that store a fetched body and a proven new address. Each runs on
// one pooled connection on the blocking pool; the writers hand the
// connection to the sync engine's own persistence.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "core/imap_client/relocation.h"
#include "core/sync_imap/body_persistence.h"
#include "core/sync_imap/body_preparation.h"

namespace pimo::sync_imap {

// One mail_messages row with a complete IMAP address.
struct CachedImapBodyAddress {
  std::string folder;   // the logical folder
  std::string mailbox;  // the server's mailbox name
  std::int64_t uid = 0;
  std::int64_t uid_validity = 0;
  std::int64_t body_materialized = 0;  // 1: the IMAP body was stored before
  std::string rfc_message_id;          // "" when unknown
  std::optional<std::string> identity_hash;
  bool operator==(const CachedImapBodyAddress&) const = default;
};

// Nothing when the row has no mailbox, UID or UIDVALIDITY; failures read
// "lookup IMAP body address: " and the database's text.
std::expected<std::optional<CachedImapBodyAddress>, std::string> lookup_imap_body_address(db::Connection& conn,
                                                                                     std::string_view account_id,
                                                                                     std::string_view message_id);

// The stored UID and UIDVALIDITY as the unsigned 32-bit values IMAP knows,
// or "invalid persisted IMAP UID" / "invalid persisted IMAP UIDVALIDITY".
struct CheckedImapAddress {
  std::uint32_t uid = 0;
  std::uint32_t uid_validity = 0;
};
std::expected<CheckedImapAddress, std::string> checked_imap_address(const CachedImapBodyAddress& address);

// At most 8 mailboxes of the account's mailbox state, best first (the last
// known mailbox, the message's logical folder, "all", "archive", the rest;
// most recently synced first within each), without internal ("__") and
// retired ones, and without a second name that differs only in ASCII case.
std::expected<std::vector<imap_client::RelocationCandidate>, std::string> imap_body_relocation_mailboxes(
    db::Connection& conn, std::string_view account_id, std::string_view last_mailbox, std::string_view folder);

// Stores a prepared body fetched from `address` (the engine's guarded
// write): true when stored, false when the row no longer has that address.
std::expected<bool, std::string> persist_materialized_imap_content(db::Connection& conn,
                                                                   const ImapBodyAddress& address,
                                                                   const MaterializedImapBody& body);

// Records the address the IMAP client proved for a moved message (the
// relocation writer it is handed).
std::expected<void, std::string> persist_relocated_imap_body_address(db::Connection& conn,
                                                                     const imap_client::CachedImapMessage& cached,
                                                                     const imap_client::RelocatedAddress& address);

}  // namespace pimo::sync_imap

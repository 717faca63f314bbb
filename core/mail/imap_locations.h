// Where the store believes a message lives on an IMAP server: its location
// groups (mailbox, UIDVALIDITY and UIDs) for the IMAP execution of durable
// mailbox changes, and the clearing of a location found to be stale.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace pimo::db {
class Connection;
}

namespace pimo::mail {

struct ImapMutationGroup {
  std::string mailbox;
  std::int64_t uidvalidity = 0;  // as stored: the executor checks that it fits 32 bits
  std::vector<std::uint32_t> uids;
  bool operator==(const ImapMutationGroup&) const = default;
};

// The IMAP locations of one message of the account, grouped by mailbox and
// UIDVALIDITY (groups in no fixed order).
std::expected<std::vector<ImapMutationGroup>, std::string> imap_mutation_groups_for_message(
    db::Connection& connection, std::string_view account_id, std::string_view message_id);

// Clears the IMAP location of every message of the thread (scope exactly
// "thread") or of the one message with that id (any other scope), stamping
// updated_at_ms with `now_ms`. Fails with "clear stale IMAP location: " and
// the cause.
std::expected<void, std::string> clear_stale_imap_location(db::Connection& connection, std::int64_t now_ms,
                                                           std::string_view account_id, std::string_view scope_kind,
                                                           std::string_view id);

}  // namespace pimo::mail

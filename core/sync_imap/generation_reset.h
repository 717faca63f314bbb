// A mailbox whose UIDVALIDITY changed: its cached messages, their
// attachments and receive failures are dropped, the threads that lost
// messages rebuilt, and the new generation checkpointed as an empty
// mailbox, all in one transaction, so the store never mixes generations.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/db.h"
#include "core/sync_types.h"

namespace pimo::sync_imap {

// The number of message rows deleted.
std::expected<std::uint64_t, sync_types::SyncError> reset_imap_generation(db::Connection& conn,
                                                                          std::string_view account_id,
                                                                          std::string_view mailbox,
                                                                          std::string_view folder,
                                                                          std::uint32_t new_uidvalidity);
std::expected<std::uint64_t, sync_types::SyncError> reset_imap_generation(std::string_view account_id,
                                                                          std::string_view mailbox,
                                                                          std::string_view folder,
                                                                          std::uint32_t new_uidvalidity);

}  // namespace pimo::sync_imap

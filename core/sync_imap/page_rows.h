// The one-pass writer of a page of IMAP messages that are all new to the
// store, as a first sync and its history pages bring them: a few batched
// reads prove that writing the page row by row would only insert (no stored
// copy to replace or keep, no thread whose markers need settling again),
// then the page's thread, message and attachment rows go in with one
// multi-row statement per table and batch.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "core/db.h"
#include "core/sync_imap/message_content.h"
#include "core/sync_types.h"

namespace pimo::sync_imap {

// Stores the rows of one page (one account, folder, mailbox and UIDVALIDITY)
// exactly as persist_parsed_row over them in order would, when all of them
// are new: the store holds no row at their addresses or local ids, no
// digest-addressed or Message-ID copy of them in the folder and no
// attachment rows for them, no two of them share a local id, and each of
// their threads is unknown to the store or has a thread row whose markers
// already match its stored messages. Thread rows keep the order in which
// the page first names them, messages and attachments the page's order.
// The account's stored size grows by the new rows' (db_stored_size.h).
// False, having written nothing, for any other page: the caller then writes
// it row by row. Inside the caller's transaction; the full-text rows are
// the caller's.
std::expected<bool, sync_types::SyncError> store_new_rows_in_one_pass(db::Connection& conn,
                                                                      std::span<const ParsedRow> rows,
                                                                      std::int64_t now_ms);

}  // namespace pimo::sync_imap

// The store operations behind throwing away an account's cached mail: the
// count of its durable mailbox changes that the provider has not confirmed
// yet, and the one-transaction delete of everything the next sync fetches
// again. The account, its credentials, profile, identities, drafts and
// Outbox are left alone. Both run on a pooled connection that the caller
// holds on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/db.h"

namespace pimo::mail {

// The account's rows of pending_modify_ops. Failure: "count pending mailbox
// changes: " + the database error.
std::expected<std::int64_t, std::string> count_pending_changes_in_connection(db::Connection& conn,
                                                                              std::string_view account_id);

// Deletes the account's cached rows (fourteen tables, then its rows of the
// full-text table) in one transaction and answers {table: rows deleted}.
// Failures, after which nothing is deleted: "begin cache rebuild: ",
// "clear <table>: ", "commit cache rebuild: ", each followed by the error.
std::expected<nlohmann::json, std::string> rebuild_cache_in_connection(db::Connection& conn,
                                                                       std::string_view account_id);

}  // namespace pimo::mail

// The full-text rows of mail threads (mail_threads_fts) beside the whole
// refresh of core/db.h.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "core/db.h"

namespace pimo::db {

// Deletes the full-text rows of the listed threads of an account through
// the full-text index, one phrase lookup per thread, when that reads fewer
// rows than one pass over the table; false when it did not run (the caller
// then deletes in one pass).
SqlResult<bool> delete_thread_fts_rows_by_phrase(Connection& conn, std::string_view account_id,
                                                 const std::set<std::string>& thread_ids);

}  // namespace pimo::db

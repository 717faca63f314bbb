// Letting go of the process-wide connection pool of core/db.h, for the
// core's end alone (kept apart from core/db.h, which most units include).
#pragma once

namespace pimo::db {

// Lets go of the process-wide pool: its connections and its maintenance
// thread end once the last checked-out connection is back, and the next
// try_pool opens the database again.
void close_pool();

}  // namespace pimo::db

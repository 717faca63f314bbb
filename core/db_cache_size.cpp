/*
 * Raises the connection's cache size and remembers the old setting only if that succeeded, so the
 * destructor knows whether to restore.
 */
#include "core/db_cache_size.h"

#include <string>

namespace pimo::db {

// "PRAGMA cache_size" counts pages when positive and KiB when negative.
CacheSizeScope::CacheSizeScope(Connection& conn, std::int64_t kib) : conn_(conn) {
  auto current = conn.query_int64("PRAGMA cache_size");
  if (!current) return;
  const std::int64_t page_size = conn.query_int64("PRAGMA page_size").value_or(4096);
  // Both forms become KiB: -2000 gives 2000, and 500 pages of 4096 bytes also give 2000.
  const std::int64_t current_kib = *current < 0 ? -*current : *current * page_size / 1024;
  if (kib <= current_kib) return;
  if (conn.exec("PRAGMA cache_size = -" + std::to_string(kib))) previous_ = *current;
}

CacheSizeScope::~CacheSizeScope() {
  // The raw value keeps its sign, and so its unit.
  if (previous_) (void)conn_.exec("PRAGMA cache_size = " + std::to_string(*previous_));
}

}  // namespace pimo::db

// A connection's page cache raised for the length of one large write.
#pragma once

#include <cstdint>
#include <optional>

#include "core/db.h"

namespace pimo::db {

// Raises a connection's page cache for one large write and puts the previous
// size back, which also frees what it held beyond, when it ends. A write of
// thousands of rows touches more index pages than the default cache holds:
// SQLite then reads them again from the file and spills changed ones to the
// log before the commit. A size at or below the current one changes nothing;
// so does a failed read of the current size.
class CacheSizeScope {
 public:
  CacheSizeScope(Connection& conn, std::int64_t kib);
  CacheSizeScope(const CacheSizeScope&) = delete;
  CacheSizeScope& operator=(const CacheSizeScope&) = delete;
  ~CacheSizeScope();

 private:
  Connection& conn_;
  std::optional<std::int64_t> previous_;
};

}  // namespace pimo::db

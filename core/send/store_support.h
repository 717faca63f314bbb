// Small pieces the Outbox store steps share: failure texts that name the
// failed action and append the database's cause, and time sums that stop at
// the ends of the signed 64-bit range instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "core/db.h"

namespace pimo::send::store_support {

// `prefix` (which ends in ": ") followed by the database error's text.
inline std::string failure(std::string_view prefix, const db::DbError& error) {
  return std::string(prefix) + error.text();
}

inline std::int64_t plus_saturating(std::int64_t time, std::int64_t amount) {
  if (amount > 0 && time > std::numeric_limits<std::int64_t>::max() - amount) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return time + amount;
}

inline std::int64_t minus_saturating(std::int64_t time, std::int64_t amount) {
  if (amount > 0 && time < std::numeric_limits<std::int64_t>::min() + amount) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return time - amount;
}

}  // namespace pimo::send::store_support

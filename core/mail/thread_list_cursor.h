// Thread lists: the keyset cursor record that continues a list spanning
// several accounts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"

namespace pimo::mail {

// Where the next page of one account's threads continues. Strict, all keys
// required.
struct ThreadListAccountPosition {
  std::int64_t internal_ts = 0;
  std::string account_id;
  std::string thread_id;

  bool operator==(const ThreadListAccountPosition&) const = default;
};

const record::Schema<ThreadListAccountPosition>& record_schema(record::Tag<ThreadListAccountPosition>);

// Strict: a key other than "version" and "positions" fails the read.
struct ThreadListKeysetCursor {
  std::uint8_t version = 0;
  std::vector<ThreadListAccountPosition> positions;

  bool operator==(const ThreadListKeysetCursor&) const = default;
};

const record::Schema<ThreadListKeysetCursor>& record_schema(record::Tag<ThreadListKeysetCursor>);

// The cursor's JSON (taken out of its opaque text) -> cursor, or the reader's message.
record::Result<ThreadListKeysetCursor> read_thread_list_cursor(std::string_view json);
// Compact JSON in declared key order.
std::string write_thread_list_cursor(const ThreadListKeysetCursor& cursor);

}  // namespace pimo::mail

// Two ways an Outbox item becomes a composer draft again, each in one
// immediate transaction: undo of a send whose scheduled time has not come
// (the item is cancelled), and the replacement draft of a send whose outcome
// stays unknown after Sent was checked (the item keeps its status and records
// the replacement, so the same message is not offered twice). Only the
// draft columns that carry the payload's content are written.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/db.h"

namespace pimo::send {

struct UndoResult {
  std::string queue_id;
  std::string draft_id;
  std::string send_idempotency_key;
  std::string account_id;  // the restored draft's
};

std::expected<UndoResult, std::string> undo_in_connection(db::Connection& conn, std::string_view queue_id,
                                                          std::string_view draft_id,
                                                          std::string_view send_idempotency_key, std::int64_t now);

struct UnknownResolution {
  std::string draft_id;
  std::int64_t resolved_at_ms = 0;
  bool created = false;
  std::string account_id;  // the new draft's; empty when none was created
};

struct UnknownResolutionError {
  enum class Kind { NotFound, WrongState, ReconciliationRequired, MissingPayload, InvalidPayload, Database };
  Kind kind;
  // The parse error or the field ("accountId", "recipients") of an invalid
  // payload; the database text of a database failure.
  std::string detail;
};

std::expected<UnknownResolution, UnknownResolutionError> resolve_unknown_in_connection(
    db::Connection& conn, std::string_view queue_id, std::string_view draft_id, std::string_view send_idempotency_key,
    std::int64_t now);

}  // namespace pimo::send

// The store side of an on-demand body fetch: which message of a thread still
// needs its body, and the one transaction that stores a fetched Gmail body
// with its attachment rows.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace pimo::mail {

// The newest message of the thread (or the given one) whose body has not
// been stored, or whose attachments are flagged but not listed.
std::expected<std::optional<std::string>, std::string> find_body_materialization_target(
    db::Connection& conn, std::string_view account_id, std::string_view thread_id,
    const std::optional<std::string>& message_id);

struct FetchedAttachment {
  std::string filename;
  std::string mime_type;
  std::optional<std::string> gmail_attachment_id;
  std::uint64_t size_bytes = 0;
};

struct FetchedBody {
  std::string account_id;
  std::string message_id;
  std::string plain_text;
  std::string html;
  std::vector<FetchedAttachment> attachments;
  // Absent: keep the stored value.
  std::optional<bool> authentication_concern;
};

// The bodies a fetch has just stored, handed to the reader of the message
// in place of reading them back from the row. `updated_at_ms` is the stamp
// the store gave the row: a row that still carries it (and the stored-body
// flag) still holds exactly these bodies.
struct StoredBodies {
  std::string message_id;
  std::string plain_text;
  std::string html;
  std::int64_t updated_at_ms = 0;
};

// Stores the body, replaces the message's attachment rows ("<id>_att_<n>"),
// updates the thread's attachment flag and full-text row; all or nothing.
// `now_ms` stamps the rows.
std::expected<void, std::string> persist_full_body(db::Connection& conn, const FetchedBody& body, std::int64_t now_ms);

// The thread's attachment flag (0 or 1) from its messages.
db::SqlResult<std::int64_t> thread_has_attachment(db::Connection& conn, std::string_view account_id,
                                                  std::string_view thread_id);

}  // namespace pimo::mail

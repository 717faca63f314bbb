// "mail.getThread": one conversation read from the local store, a page of
// its messages as message records, their attachments, and the placeholders
// answered when the thread is missing or cannot be read.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/body_store.h"
#include "core/db.h"

namespace pimo::mail {

// Why a body the router just tried to fetch is not shown.
struct BodyLoadFailure {
  std::string code;
  bool retryable = false;
};
using BodyFailureMap = std::map<std::string, BodyLoadFailure>;

struct ThreadDetailQuery {
  std::string account_id;
  std::string thread_id;
  std::optional<std::string> message_id;
  BodyFailureMap body_failures;
  std::uint64_t message_offset = 0;
};

inline constexpr std::uint64_t kThreadMessagePageSize = 20;

// {"thread": MailThreadDetail} or the failure text of the step that failed.
// Bodies a fetch just stored (`handed`, see read_thread_messages) are moved
// into the reply when the page shows their message.
std::expected<nlohmann::json, std::string> read_thread_detail(db::Connection& conn, const ThreadDetailQuery& query,
                                                              StoredBodies* handed = nullptr);

// The page of messages (newest `offset` skipped, at most `limit`), oldest
// first; duplicate copies of one message are shown once. With `handed`: its
// message's row, when it still carries the stamp of that store and the
// stored-body flag, gives its bodies from `handed` (moved out) instead of
// being read, the same text without a copy of each read back.
std::expected<std::vector<nlohmann::json>, std::string> read_thread_messages(
    db::Connection& conn, std::string_view account_id, std::string_view thread_id, const BodyFailureMap& failures,
    std::uint64_t offset, std::uint64_t limit, const std::optional<std::string>& message_id,
    StoredBodies* handed = nullptr);

// The page statement of `read_thread_messages` (?1 account, ?2 thread,
// ?3 limit, ?4 offset, ?5 message id or NULL; ?6 and ?7 the message id and
// stamp of bodies handed in, or NULL: those two body columns are NULL and
// the last column 1 for a row that still holds them).
std::string_view thread_message_page_sql();

// Every stored attachment of the thread.
std::expected<std::vector<nlohmann::json>, std::string> read_thread_attachments(db::Connection& conn,
                                                                                std::string_view account_id,
                                                                                std::string_view thread_id);

// One attachment row: attachment_id, message_id, filename, mime_type,
// size_bytes, gmail_attachment_id.
std::expected<nlohmann::json, std::string> thread_attachment_json(const db::Statement& row);

// One row of the message page query (28 columns) as a MailMessage record;
// a row marked as holding the bodies of `handed` takes them from there.
std::expected<nlohmann::json, std::string> thread_message_row_to_json(const BodyFailureMap& failures,
                                                                      const db::Statement& row,
                                                                      StoredBodies* handed = nullptr);

// The "Thread not available" reply carrying the failure text.
nlohmann::json thread_read_error_response(std::string_view thread_id, std::string_view failure);

}  // namespace pimo::mail

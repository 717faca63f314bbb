#include "core/mail/thread_list_cursor.h"

#include <algorithm>
#include <limits>

#include "core/base64url.h"
#include "core/text.h"
#include "core/text_scan.h"

namespace pimo::mail {

const record::Schema<ThreadListAccountPosition>& record_schema(record::Tag<ThreadListAccountPosition>) {
  using R = ThreadListAccountPosition;
  static const auto& schema = *new record::Schema<R>{"ThreadListAccountPosition",
                                        {record::required("internalTs", &R::internal_ts),
                                         record::required("accountId", &R::account_id),
                                         record::required("threadId", &R::thread_id)},
                                        record::strict};
  return schema;
}

const record::Schema<ThreadListKeysetCursor>& record_schema(record::Tag<ThreadListKeysetCursor>) {
  using R = ThreadListKeysetCursor;
  static const auto& schema = *new record::Schema<R>{
      "ThreadListKeysetCursor",
      {record::required("version", &R::version), record::required("positions", &R::positions)},
      record::strict};
  return schema;
}

record::Result<ThreadListKeysetCursor> read_thread_list_cursor(std::string_view json) {
  return record::read<ThreadListKeysetCursor>(json);
}

std::string write_thread_list_cursor(const ThreadListKeysetCursor& cursor) { return record::to_text(cursor); }

}  // namespace pimo::mail

// ---- Page positions --------------------------------------------------------

namespace pimo::mail {

namespace {

constexpr std::string_view kUnsupported = "mail thread cursor has an unsupported format";
constexpr std::string_view kOutsideSize = "mail thread cursor is outside the size limit";
constexpr std::string_view kNotBase64 = "mail thread cursor is not valid base64url";
constexpr std::string_view kPayloadSize = "mail thread cursor payload is outside the size limit";
constexpr std::string_view kMalformed = "mail thread cursor payload is malformed";
constexpr std::string_view kInvalid = "mail thread cursor payload is invalid";
constexpr std::string_view kUnencodable = "mail thread cursor could not be encoded";

constexpr std::string_view kOrder = "ORDER BY t.internal_ts DESC, t.account_id ASC, t.thread_id ASC";

ThreadListPagePosition offset_page(std::uint64_t offset) {
  return ThreadListPagePosition{std::min(offset, kMaxThreadListOffset), std::nullopt};
}

// C0 controls, DEL and the C1 controls (U+0080..U+009F, encoded C2 80..C2 9F).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool valid_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxThreadListCursorIdBytes && !has_control_character(id);
}

bool valid_cursor(const ThreadListKeysetCursor& cursor) {
  if (cursor.version != kThreadListCursorVersion) return false;
  if (cursor.positions.empty() || cursor.positions.size() > kMaxThreadListCursorPositions) return false;
  std::vector<std::string_view> seen;
  for (const auto& p : cursor.positions) {
    if (!valid_id(p.account_id) || !valid_id(p.thread_id)) return false;
    if (std::find(seen.begin(), seen.end(), p.account_id) != seen.end()) return false;
    seen.push_back(p.account_id);
  }
  return true;
}

// Decimal digits with at most one leading "+", fitting 64 unsigned bits.
std::optional<std::uint64_t> legacy_offset(std::string_view text) { return text::parse_plus_decimal(text); }

}  // namespace

std::expected<ThreadListPagePosition, std::string> parse_thread_list_page_position(const nlohmann::json& request) {
  if (request.is_object()) {
    auto offset = request.find("offset");
    if (offset != request.end()) {
      if (offset->is_number_unsigned()) return offset_page(offset->get<std::uint64_t>());
      if (offset->is_number_integer() && offset->get<std::int64_t>() >= 0) {
        return offset_page(static_cast<std::uint64_t>(offset->get<std::int64_t>()));
      }
    }
  }
  const nlohmann::json* cursor_value = nullptr;
  if (request.is_object()) {
    auto it = request.find("cursor");
    if (it != request.end() && it->is_string()) cursor_value = &*it;
  }
  if (!cursor_value) return offset_page(0);
  std::string_view text = cursor_value->get_ref<const std::string&>();

  constexpr std::string_view kRemote = "__remote__:";
  constexpr std::string_view kGmail = "__gmail__:";
  if (text.size() > 10 && text.starts_with(kRemote)) {
    text.remove_prefix(kRemote.size());
  } else if (text.size() >= 10 && text.starts_with(kGmail)) {
    text.remove_prefix(kGmail.size());
  }
  if (text.empty()) return offset_page(0);
  if (text == "+" || text == "-") return std::unexpected(std::string(kUnsupported));
  if (auto offset = legacy_offset(text)) return offset_page(*offset);
  if (!text.starts_with("k2.")) return std::unexpected(std::string(kUnsupported));
  if (text.size() < 4 || text.size() > 8'195) return std::unexpected(std::string(kOutsideSize));

  auto decoded = base64url::decode(text.substr(3));
  if (!decoded) return std::unexpected(std::string(kNotBase64));
  if (decoded->size() > kMaxThreadListCursorJson) return std::unexpected(std::string(kPayloadSize));
  auto cursor = read_thread_list_cursor(*decoded);
  if (!cursor) return std::unexpected(std::string(kMalformed));
  if (!valid_cursor(*cursor)) return std::unexpected(std::string(kInvalid));
  return ThreadListPagePosition{0, std::move(*cursor)};
}

std::expected<std::string, std::string> encode_thread_list_cursor(const ThreadListKeysetCursor& cursor) {
  for (const auto& p : cursor.positions) {
    if (!text::is_valid_utf8(p.account_id) || !text::is_valid_utf8(p.thread_id)) {
      return std::unexpected(std::string(kUnencodable));
    }
  }
  const std::string json = write_thread_list_cursor(cursor);
  if (json.size() > kMaxThreadListCursorJson) return std::unexpected(std::string(kPayloadSize));
  return "k2." + base64url::encode(json);
}

std::optional<ThreadListKeysetCursor> advance_thread_list_cursor(const ThreadListPagePosition& position,
                                                                 const std::vector<ThreadListRowKey>& rows) {
  ThreadListKeysetCursor next;
  if (position.keyset) {
    next = *position.keyset;
  } else {
    next.version = kThreadListCursorVersion;
  }
  for (const auto& row : rows) {
    auto it = std::find_if(next.positions.begin(), next.positions.end(),
                           [&](const ThreadListAccountPosition& p) { return p.account_id == row.account_id; });
    ThreadListAccountPosition moved{row.internal_ts, row.account_id, row.thread_id};
    if (it != next.positions.end()) {
      *it = std::move(moved);
    } else {
      next.positions.push_back(std::move(moved));
    }
  }
  if (next.positions.empty()) return std::nullopt;
  std::stable_sort(next.positions.begin(), next.positions.end(),
                   [](const ThreadListAccountPosition& a, const ThreadListAccountPosition& b) {
                     return a.account_id < b.account_id;
                   });
  return next;
}

void append_account_position_bound(std::string& sql, std::vector<SqlValue>& values,
                                   const ThreadListPagePosition& position,
                                   const std::optional<std::string>& account_id) {
  if (!account_id || !position.keyset) return;
  for (const auto& p : position.keyset->positions) {
    if (p.account_id != *account_id) continue;
    values.emplace_back(p.internal_ts);
    sql += " AND t.internal_ts <= ?" + std::to_string(values.size());
    return;
  }
}

void append_thread_list_pagination(std::string& sql, std::vector<SqlValue>& values,
                                   const ThreadListPagePosition& position, std::int64_t limit) {
  const std::size_t k = values.size();
  if (!position.keyset) {
    values.emplace_back(limit);
    values.emplace_back(static_cast<std::int64_t>(position.offset));
    sql += " " + std::string(kOrder) + "\n LIMIT ?" + std::to_string(k + 1) + " OFFSET ?" + std::to_string(k + 2);
    return;
  }
  std::string accounts;
  std::string conditions;
  for (std::size_t i = 0; i < position.keyset->positions.size(); ++i) {
    const auto& p = position.keyset->positions[i];
    const std::size_t a = k + 3 * i + 1;
    const std::size_t s = a + 1;
    const std::size_t h = a + 2;
    values.emplace_back(p.account_id);
    values.emplace_back(p.internal_ts);
    values.emplace_back(p.thread_id);
    if (i > 0) {
      accounts += ", ";
      conditions += "\n        OR ";
    }
    accounts += "?" + std::to_string(a);
    conditions += "(t.account_id = ?" + std::to_string(a) + " AND (t.internal_ts < ?" + std::to_string(s) +
                  " OR (t.internal_ts = ?" + std::to_string(s) + " AND t.thread_id > ?" + std::to_string(h) + ")))";
  }
  values.emplace_back(limit);
  sql += " AND (\n      t.account_id NOT IN (" + accounts + ")\n      OR " + conditions + "\n    )\n    " +
         std::string(kOrder) + "\n    LIMIT ?" + std::to_string(values.size());
}

}  // namespace pimo::mail

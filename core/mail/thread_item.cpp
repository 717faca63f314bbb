#include "core/mail/thread_item.h"


#include "core/mail/neighbours.h"
#include "core/text.h"

#include <vector>

namespace pimo::mail {

namespace {

// Comma-separated ids, empty pieces dropped, nothing trimmed.
nlohmann::json split_label_ids(std::string_view text) {
  auto out = nlohmann::json::array();
  std::size_t start = 0;
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    if (comma > start) out.push_back(std::string(text.substr(start, comma - start)));
    start = comma + 1;
  }
  return out;
}

}  // namespace

std::expected<ThreadItemRow, std::string> row_to_thread_item(const db::Statement& row) {
  static constexpr const char* kTextKeys[] = {"accountId", "threadId", "sender",   "senderEmail",
                                              "subject",   "snippet",  "timeLabel"};
  static constexpr const char* kFlagKeys[] = {"unread", "starred", "hasAttachment"};
  ThreadItemRow out;
  out.item = nlohmann::json::object();
  for (int col = 0; col < 7; ++col) {
    auto value = required_text_column(row, col);
    if (!value) return std::unexpected(value.error());
    out.item[kTextKeys[col]] = std::move(*value);
  }
  for (int col = 7; col < 10; ++col) {
    auto value = required_int_column(row, col);
    if (!value) return std::unexpected(value.error());
    out.item[kFlagKeys[col - 7]] = *value == 1;
  }
  out.item["labelIds"] = sqlite3_column_type(row.handle(), 10) == SQLITE_TEXT ? split_label_ids(row.text_at(10))
                                                                             : nlohmann::json::array();
  out.item["isNewsletter"] = sqlite3_column_type(row.handle(), 11) == SQLITE_INTEGER && row.int64_at(11) == 1;
  auto internal_ts = required_int_column(row, 12);
  if (!internal_ts) return std::unexpected(internal_ts.error());
  out.internal_ts = *internal_ts;
  out.account_id = out.item["accountId"].get<std::string>();
  out.thread_id = out.item["threadId"].get<std::string>();
  return out;
}

namespace {

// The pieces of an address list: split at commas outside a quoted display
// name and outside angle brackets ("Doe, Jane" <jane@x.test> is one). Inside
// quotes a backslash keeps the next character.
std::vector<std::string_view> address_pieces(std::string_view input) {
  std::vector<std::string_view> pieces;
  bool quoted = false;
  bool angle = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (quoted) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      angle = true;
    } else if (c == '>') {
      angle = false;
    } else if (c == ',' && !angle) {
      pieces.push_back(input.substr(start, i - start));
      start = i + 1;
    }
  }
  pieces.push_back(input.substr(start));
  return pieces;
}

// A display name without its enclosing quotes and with the backslash pairs
// of a quoted string undone.
std::string display_name(std::string_view name) {
  const bool quoted = name.size() >= 2 && name.front() == '"' && name.back() == '"';
  while (name.starts_with('"')) name.remove_prefix(1);
  while (name.ends_with('"')) name.remove_suffix(1);
  if (!quoted) return std::string(name);
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 1 < name.size()) ++i;
    out.push_back(name[i]);
  }
  return out;
}

}  // namespace

nlohmann::json address_list_to_json(std::string_view input) {
  auto out = nlohmann::json::array();
  if (text::trim_unicode(input).empty()) return out;
  for (std::string_view raw : address_pieces(input)) {
    std::string_view piece = text::trim_unicode(raw);
    if (piece.empty()) continue;
    std::string name;
    std::string email;
    if (auto lt = piece.rfind('<'); lt != std::string_view::npos) {
      name = display_name(text::trim_unicode(piece.substr(0, lt)));
      std::string_view e = piece.substr(lt + 1);
      while (e.ends_with('>')) e.remove_suffix(1);
      email = std::string(text::trim_unicode(e));
    } else {
      email = std::string(piece);
    }
    out.push_back(nlohmann::json{{"name", name.empty() ? email : name}, {"email", email}});
  }
  return out;
}

std::string recipients_label(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_array()) return {};
  std::string out;
  bool first = true;
  for (const auto& element : value) {
    if (!element.is_string()) continue;
    if (!first) out += ", ";
    out += element.get_ref<const std::string&>();
    first = false;
  }
  return out;
}

std::string resolve_account_id(const nlohmann::json& request) {
  if (request.is_object()) {
    auto it = request.find("accountId");
    if (it != request.end() && it->is_string()) return it->get<std::string>();
  }
  auto gmail = neighbours::deduped_gmail_account_ids();
  return gmail.empty() ? std::string() : gmail.front();
}

std::expected<nlohmann::json, std::string> search_row_to_json(const db::Statement& row) {
  static constexpr const char* kKeys[] = {"threadId", "messageId", "subject", "snippet", "from", "timestamp"};
  auto out = nlohmann::json::object();
  for (int col = 0; col < 6; ++col) {
    auto value = required_text_column(row, col);
    if (!value) return std::unexpected(value.error());
    out[kKeys[col]] = std::move(*value);
  }
  auto internal_ts = required_int_column(row, 6);
  if (!internal_ts) return std::unexpected(internal_ts.error());
  out["internalTs"] = *internal_ts;
  return out;
}

std::expected<nlohmann::json, std::string> invoice_source_row_to_json(const db::Statement& row) {
  auto out = nlohmann::json::object();
  auto account = required_text_column(row, 0);
  if (!account) return std::unexpected(account.error());
  out["accountId"] = std::move(*account);
  auto message = required_text_column(row, 1);
  if (!message) return std::unexpected(message.error());
  out["messageId"] = std::move(*message);
  if (row.is_null(2)) {
    out["threadId"] = nullptr;
  } else {
    auto thread = required_text_column(row, 2);
    if (!thread) return std::unexpected(thread.error());
    out["threadId"] = std::move(*thread);
  }
  return out;
}

std::optional<std::string> member_text(const nlohmann::json& object, std::string_view camel_key,
                                       std::string_view snake_key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(camel_key);
  if (it == object.end()) it = object.find(snake_key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace pimo::mail

/*
 * Turns the JSON request of a remote search into a typed request, runs one page of the search and
 * turns that page back into JSON. Small member readers tell three outcomes apart (missing, value,
 * refusal text), and the parsers hand a refusal up, so no search runs on a half-read request. The
 * cursor goes out with one page and can come back in a later request, so its writer and its reader
 * must agree on member names and ranges. Nothing is kept here between calls.
 */
#include "core/sync_imap/search_commands.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "core/runtime.h"
#include "core/sync_imap/support_command.h"

namespace pimo::sync_imap {

namespace asio = boost::asio;
using json = nlohmann::json;

namespace {

// The outer level holds a refusal text, the inner one tells a missing member from a value. Callers
// therefore test twice: `!value` is a refusal, `!*value` is absent or null.
template <class T>
using Member = std::expected<std::optional<T>, std::string>;

std::string quoted(const char* key) { return std::string("\"") + key + "\""; }

// Each of these reads an absent or null member as none and refuses any
// other value of the wrong type.
const json* present(const json& object, const char* key) {
  // On a JSON value that is not an object, find returns end() and every member would look absent,
  // so the parsers check is_object first. The returned pointer aims into the object and must not
  // outlive it.
  auto found = object.find(key);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

Member<std::string> text_member(const json& object, const char* key) {
  const json* value = present(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) return std::unexpected(quoted(key) + " must be text");
  return value->get<std::string>();
}

Member<bool> flag_member(const json& object, const char* key) {
  const json* value = present(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_boolean()) return std::unexpected(quoted(key) + " must be true, false or null");
  return value->get<bool>();
}

Member<std::uint64_t> count_member(const json& object, const char* key) {
  const json* value = present(object, key);
  if (value == nullptr) return std::nullopt;
  // Parsed non-negative numbers are stored as unsigned, while a json built from a signed C++
  // integer keeps its sign, so the sign is tested only for that form. 5 passes in both forms; -1
  // and 5.0 are refused.
  if (!value->is_number_integer() || (!value->is_number_unsigned() && value->get<std::int64_t>() < 0))
    return std::unexpected(quoted(key) + " must be a whole number of at least 0");
  return value->get<std::uint64_t>();
}

Member<std::int64_t> millis_member(const json& object, const char* key) {
  const json* value = present(object, key);
  if (value == nullptr) return std::nullopt;
  // Negative times pass, as moments before 1970. Only an unsigned value beyond the signed range is
  // refused, because 9223372036854775808 would turn negative in the conversion below.
  if (!value->is_number_integer() ||
      (value->is_number_unsigned() && value->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(quoted(key) + " must be epoch milliseconds");
  return value->get<std::int64_t>();
}

Member<std::uint32_t> uid_member(const json& object, const char* key) {
  auto value = count_member(object, key);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::nullopt;
  // The range is tested before the cast, which would turn 4294967296 into 0. Zero is refused and
  // not read as "none", since IMAP has no UID or UIDVALIDITY of 0.
  if (**value == 0 || **value > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(quoted(key) + " must be from 1 to 4294967295");
  return static_cast<std::uint32_t>(**value);
}

// Reads all members even after a refusal and reports the first one in the order below: if
// "afterMs" and "from" are both wrong, the text names "afterMs". Members with other names are
// ignored.
std::expected<ClientHeaderFilter, std::string> header_filter_from_json(const json& value) {
  if (!value.is_object()) return std::unexpected("\"headerFilter\" must be an object or null");
  ClientHeaderFilter filter;
  std::optional<std::string> refused;
  // Generic, because the times, texts and tri-states come as different Member types. An absent
  // member is assigned as an empty optional, which leaves that criterion unset.
  auto take = [&refused](auto member, auto& field) {
    if (member)
      field = std::move(*member);
    else if (!refused)
      refused = std::move(member.error());
  };
  take(millis_member(value, "afterMs"), filter.after_ms);
  take(millis_member(value, "beforeMs"), filter.before_ms);
  take(text_member(value, "from"), filter.from);
  take(text_member(value, "to"), filter.to);
  take(text_member(value, "subject"), filter.subject);
  take(flag_member(value, "unread"), filter.unread);
  take(flag_member(value, "flagged"), filter.flagged);
  if (refused) return std::unexpected(std::move(*refused));
  return filter;
}

json optional_number(const std::optional<std::uint32_t>& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

bool is_search_support_operation(std::string_view operation) { return operation == "remoteSearch"; }

// Stops at the first refusal. The two required members are tested for a wrong type first and for
// absence second, so each case gets its own text.
std::expected<std::optional<ImapSearchCursor>, std::string> search_cursor_from_json(const json& cursor) {
  if (cursor.is_null()) return std::optional<ImapSearchCursor>();
  if (!cursor.is_object()) return std::unexpected("\"cursor\" must be an object or null");
  auto index = count_member(cursor, "mailboxIndex");
  if (!index) return std::unexpected(std::move(index.error()));
  if (!*index) return std::unexpected("\"mailboxIndex\" is required");
  auto digest = text_member(cursor, "planDigest");
  if (!digest) return std::unexpected(std::move(digest.error()));
  if (!*digest) return std::unexpected("\"planDigest\" is required");
  auto next = uid_member(cursor, "nextMaxUid");
  if (!next) return std::unexpected(std::move(next.error()));
  auto validity = uid_member(cursor, "uidValidity");
  if (!validity) return std::unexpected(std::move(validity.error()));
  // A UID has a meaning only under the UIDVALIDITY it was seen with, so one without the other
  // cannot be resumed from. Null counts as absent: {"nextMaxUid": 500, "uidValidity": null} is
  // refused.
  if (next->has_value() != validity->has_value())
    return std::unexpected("\"nextMaxUid\" and \"uidValidity\" are given together or not at all");
  ImapSearchCursor out;
  // The first star opens the expected, the second the optional; both were tested above.
  out.plan_digest = std::move(**digest);
  out.next_max_uid = *next;
  out.uid_validity = *validity;
  out.mailbox_index = static_cast<std::size_t>(**index);
  return std::optional<ImapSearchCursor>(std::move(out));
}

// Writes missing UIDs as null, not as 0, because uid_member reads null back as none but refuses 0.
json search_cursor_json(const std::optional<ImapSearchCursor>& cursor) {
  if (!cursor) return nullptr;
  return {{"mailboxIndex", cursor->mailbox_index},
          {"nextMaxUid", optional_number(cursor->next_max_uid)},
          {"planDigest", cursor->plan_digest},
          {"uidValidity", optional_number(cursor->uid_validity)}};
}

// Checks the members one after the other and returns at the first that does not fit, so a caller
// sees one text at a time. On success the required members are set and the optional ones hold what
// was given.
std::expected<RemoteSearchRequest, std::string> remote_search_request(const json& request) {
  if (!request.is_object()) return std::unexpected("the request must be an object");
  RemoteSearchRequest out;
  auto account = text_member(request, "accountId");
  // A wrong type and a missing member share this text, as the member is required. An empty text
  // passes.
  if (!account || !*account) return std::unexpected("\"accountId\" must be text");
  out.account_id = std::move(**account);
  auto criteria = text_member(request, "criteria");
  if (!criteria || !*criteria) return std::unexpected("\"criteria\" must be text");
  out.criteria = std::move(**criteria);
  if (const json* controls = present(request, "negativeControls")) {
    auto is_text = [](const json& c) { return c.is_string(); };
    // The whole list is checked before anything is copied, because get<std::string> throws on an
    // element of another type.
    if (!controls->is_array() || !std::all_of(controls->begin(), controls->end(), is_text))
      return std::unexpected("\"negativeControls\" must be a list of texts");
    for (const auto& c : *controls) out.negative_controls.push_back(c.get<std::string>());
  }
  auto scope = text_member(request, "scope");
  if (!scope) return std::unexpected(std::move(scope.error()));
  out.scope = std::move(*scope);
  if (const json* filter = present(request, "headerFilter")) {
    auto parsed = header_filter_from_json(*filter);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    out.header_filter = std::move(*parsed);
  }
  auto attachments = flag_member(request, "attachmentFilter");
  if (!attachments) return std::unexpected(std::move(attachments.error()));
  out.attachment_filter = *attachments;
  // Looked up without `present`, as the cursor parser takes null itself.
  if (auto found = request.find("cursor"); found != request.end()) {
    auto cursor = search_cursor_from_json(*found);
    if (!cursor) return std::unexpected(std::move(cursor.error()));
    out.cursor = std::move(*cursor);
  }
  auto limit = count_member(request, "limit");
  // Required, unlike the deadline. 0 is accepted here and passed on.
  if (!limit || !*limit) return std::unexpected("\"limit\" must be a whole number of at least 0");
  // Capped before the narrowing: where size_t has 32 bits, a plain cast would turn 4294967297 into
  // 1.
  out.limit = static_cast<std::size_t>(std::min<std::uint64_t>(**limit, std::numeric_limits<std::size_t>::max()));
  auto deadline = count_member(request, "deadlineMs");
  if (!deadline) return std::unexpected(std::move(deadline.error()));
  // Without the member the request keeps the deadline it was constructed with. A given value is
  // capped at the signed maximum, since a larger one would become a negative duration.
  if (*deadline)
    out.deadline = std::chrono::milliseconds(
        static_cast<std::int64_t>(std::min<std::uint64_t>(**deadline, std::numeric_limits<std::int64_t>::max())));
  return out;
}

json run_search_support_operation(const RemoteSearchRequest& request) {
  using PageResult = std::expected<RemoteSearchPage, sync_types::SyncError>;
  // The lambda owns a copy of the request, and `body` stays in this frame while the call below
  // blocks, so the coroutine's argument outlives the search.
  std::function<asio::awaitable<PageResult>()> body = [request] { return search_remote_mailboxes(request); };
  auto page = runtime::run_blocking_future<PageResult>(body);
  if (!page) return error_answer(page.error());
  return {{"ok", true},
          {"result",
           {{"estimatedTotal", page->estimated_total},
            {"messageIds", page->message_ids},
            {"nextCursor", search_cursor_json(page->next_cursor)}}}};
}

}  // namespace pimo::sync_imap

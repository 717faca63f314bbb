#include "core/search.h"

#include <utility>
#include <vector>

#include "core/base64url.h"

namespace pimo::search {

const record::Enumeration<SearchCursorSource>& record_enum(record::Tag<SearchCursorSource>) {
  using S = SearchCursorSource;
  static const auto& e = *new record::Enumeration<S>{"SearchCursorSource",
                                        {{S::local, "local"}, {S::gmail, "gmail"}, {S::imap, "imap"}}};
  return e;
}

record::Result<SearchCursorSource> read_search_cursor_source(std::string_view word) {
  return record::parse_enum<SearchCursorSource>(word);
}

const record::Schema<LocalSearchPosition>& record_schema(record::Tag<LocalSearchPosition>) {
  using R = LocalSearchPosition;
  static const auto& schema = *new record::Schema<R>{"LocalSearchPosition",
                                        {record::required("before_internal_ts", &R::before_internal_ts),
                                         record::required("before_thread_id", &R::before_thread_id)}};
  return schema;
}

const record::Schema<GmailSearchPosition>& record_schema(record::Tag<GmailSearchPosition>) {
  using R = GmailSearchPosition;
  static const auto& schema = *new record::Schema<R>{"GmailSearchPosition", {record::required("page_token", &R::page_token)}};
  return schema;
}

const record::Schema<ImapSearchPosition>& record_schema(record::Tag<ImapSearchPosition>) {
  using R = ImapSearchPosition;
  static const auto& schema = *new record::Schema<R>{"ImapSearchPosition",
                                        {record::required("mailbox_index", &R::mailbox_index),
                                         record::optional("before_uid", &R::before_uid),
                                         record::optional("mailbox_uid_validity", &R::mailbox_uid_validity),
                                         record::required("mailboxes_sha256", &R::mailboxes_sha256),
                                         record::defaulted("client_filtered_headers", &R::client_filtered_headers)}};
  return schema;
}

const record::Schema<BodyIndexCursor>& record_schema(record::Tag<BodyIndexCursor>) {
  using R = BodyIndexCursor;
  static const auto& schema = *new record::Schema<R>{"BodyIndexCursor",
                                        {record::required("version", &R::version),
                                         record::required("accountId", &R::account_id),
                                         record::required("rangeSha256", &R::range_sha256),
                                         record::required("mailboxIndex", &R::mailbox_index),
                                         record::optional("beforeUid", &R::before_uid),
                                         record::optional("mailboxUidValidity", &R::mailbox_uid_validity),
                                         record::required("mailboxesSha256", &R::mailboxes_sha256),
                                         record::required("processedCandidates", &R::processed_candidates),
                                         record::required("failedCandidates", &R::failed_candidates),
                                         record::required("scopedBytes", &R::scoped_bytes),
                                         record::required("estimatedTransferBytes", &R::estimated_transfer_bytes)}};
  return schema;
}

const record::Schema<SignedBodyIndexCursor>& record_schema(record::Tag<SignedBodyIndexCursor>) {
  using R = SignedBodyIndexCursor;
  static const auto& schema = *new record::Schema<R>{
      "SignedBodyIndexCursor", {record::required("payload", &R::payload), record::required("mac", &R::mac)}};
  return schema;
}

std::string body_index_cursor_json(const BodyIndexCursor& cursor) { return record::to_text(cursor); }

namespace {

template <class T>
std::expected<T, std::string> decode_cursor_text(std::string_view text, std::string_view what) {
  if (text.size() > kMaxCursorTextLength)
    return std::unexpected(std::string(what) + " exceeds the maximum encoded size");
  auto bytes = base64url::decode(text);
  if (!bytes) return std::unexpected(std::string(what) + " is not valid base64url");
  auto cursor = record::read<T>(*bytes);
  if (!cursor) return std::unexpected(cursor.error().message());
  return std::move(*cursor);
}

}  // namespace

std::string encode_search_cursor(const SearchCursor& cursor) { return base64url::encode(record::to_text(cursor)); }

std::expected<SearchCursor, std::string> decode_search_cursor(std::string_view text) {
  return decode_cursor_text<SearchCursor>(text, "search cursor");
}

std::string encode_body_index_cursor(const SignedBodyIndexCursor& cursor) {
  return base64url::encode(record::to_text(cursor));
}

std::expected<SignedBodyIndexCursor, std::string> decode_body_index_cursor(std::string_view text) {
  return decode_cursor_text<SignedBodyIndexCursor>(text, "body index cursor");
}

}  // namespace pimo::search

namespace pimo::record {

namespace {

// Reads a position record from the keys the cursor did not name itself. The
// keys come from the cursor's own object, so a failure is reported where the
// cursor's object ended.
template <class P>
bool read_position(Reader& outer, std::string_view text, search::SearchCursorPosition& out) {
  Reader sub(text, Reader::Source::value);
  P position{};
  if (!Codec<P>::read(sub, position) || !sub.finish()) return outer.fail(sub.error().text());
  out = std::move(position);
  return true;
}

}  // namespace

bool Codec<search::SearchCursor>::read(Reader& r, search::SearchCursor& out) {
  static const std::string expecting = "struct SearchCursor";
  if (r.peek() != Kind::object) return r.fail_invalid_type(expecting);
  if (!r.begin_object()) return false;
  bool has_version = false;
  bool has_account = false;
  bool has_query = false;
  // Keys other than the three common ones, with their raw values, in order.
  std::vector<std::pair<std::string, std::string_view>> rest;
  for (;;) {
    std::string_view key;
    bool more = false;
    if (!r.next_key(key, more)) return false;
    if (!more) break;
    bool* seen = nullptr;
    if (key == "version") {
      seen = &has_version;
    } else if (key == "accountId") {
      seen = &has_account;
    } else if (key == "querySha256") {
      seen = &has_query;
    }
    if (seen) {
      if (*seen) return r.fail(duplicate_field(key));
      *seen = true;
      const bool ok = key == "version"     ? r.read_integer(out.version)
                      : key == "accountId" ? r.read_string(out.account_id)
                                           : r.read_string(out.query_sha256);
      if (!ok) return false;
      continue;
    }
    std::string k(key);
    std::string_view raw;
    if (!r.skip_value(&raw)) return false;
    rest.emplace_back(std::move(k), raw);
  }
  if (!has_version) return r.fail(missing_field("version"));
  if (!has_account) return r.fail(missing_field("accountId"));
  if (!has_query) return r.fail(missing_field("querySha256"));

  std::optional<std::string_view> source_raw;
  std::string position_text = "{";
  for (const auto& [k, raw] : rest) {
    if (k == "source") {
      if (source_raw) return r.fail(duplicate_field("source"));
      source_raw = raw;
      continue;
    }
    if (position_text.size() > 1) position_text += ',';
    append_quoted(position_text, k);
    position_text += ':';
    position_text += raw;
  }
  position_text += '}';
  if (!source_raw) return r.fail(missing_field("source"));
  Reader source_reader(*source_raw, Reader::Source::value);
  search::SearchCursorSource source{};
  if (!Codec<search::SearchCursorSource>::read(source_reader, source)) return r.fail(source_reader.error().text());
  switch (source) {
    case search::SearchCursorSource::local:
      return read_position<search::LocalSearchPosition>(r, position_text, out.position);
    case search::SearchCursorSource::gmail:
      return read_position<search::GmailSearchPosition>(r, position_text, out.position);
    case search::SearchCursorSource::imap:
      return read_position<search::ImapSearchPosition>(r, position_text, out.position);
  }
  return false;
}

void Codec<search::SearchCursor>::write(Writer& w, const search::SearchCursor& cursor) {
  w.begin_object();
  w.key("version");
  w.unsigned_integer(cursor.version);
  w.key("accountId");
  w.string(cursor.account_id);
  w.key("querySha256");
  w.string(cursor.query_sha256);
  w.key("source");
  Codec<search::SearchCursorSource>::write(w, cursor.source());
  std::visit([&](const auto& p) { record_schema(Tag<std::decay_t<decltype(p)>>{}).write_fields(w, &p); },
             cursor.position);
  w.end_object();
}

}  // namespace pimo::record

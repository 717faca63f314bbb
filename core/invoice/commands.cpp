/*
 * Checks the JSON parameters of the list, search and get requests, runs one database operation per
 * request through db::spawn_db, and turns its result into a reply envelope. A detail is put
 * together in load_detail from several queries on one connection, and its documents come early
 * because the blob hash and the health state are corrected against them. Reading a detail can also
 * write, since each stored original is checked on the way and the outcome recorded. Failures
 * travel up as text in std::unexpected and become a database error in the handler, while an
 * invoice that is not found travels as an empty optional and becomes a 404.
 */
#include "core/invoice/commands.h"

#include <algorithm>
#include <utility>

#include "core/blob_store.h"
#include "core/db.h"
#include "core/db_columns.h"
#include "core/db_spawn.h"
#include "core/environment.h"
#include "core/handler_support.h"
#include "core/invoice/fts.h"
#include "core/invoice/original_tasks.h"
#include "core/invoice/remote_original/detect.h"
#include "core/invoice/search.h"
#include "core/mail/thread_item.h"
#include "core/record.h"

namespace pimo::invoice::commands {
namespace {

using nlohmann::json;
using errors::DomainCode;

// Turns an empty optional into JSON null, so a reply keeps the key for a value that is not set
// instead of dropping it.
template <class T>
json opt(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// Takes both spellings of a member name, because a stored reference may hold "accountId" or
// "account_id". An empty result becomes null through opt().
std::optional<std::string> string_member(const json& object, std::string_view camel, std::string_view snake) {
  return mail::member_text(object, camel, snake);
}

// The LEFT JOIN keeps a source that has no matching mail message, with a NULL thread_id. The order
// by first sight, then source_id, is fixed even for equal times, and load_detail relies on it when
// it takes the first source that has a thread.
std::expected<json, std::string> query_sources(db::Connection& conn, std::string_view invoice_id) {
  auto stmt = conn.prepare_cached(
      "SELECT s.account_id, s.provider_message_key, m.thread_id FROM invoice_sources s"
      " LEFT JOIN mail_messages m ON m.account_id = s.account_id AND m.message_id = s.provider_message_key"
      " WHERE s.invoice_id = ?1 ORDER BY s.first_seen_at_ms, s.source_id");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind(1, invoice_id);
  json out = json::array();
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error().text());
    if (!*more) break;
    auto row = mail::invoice_source_row_to_json(*stmt);
    if (!row) return std::unexpected(row.error());
    out.push_back(std::move(*row));
  }
  return out;
}

}  // namespace

// The result reads the other way round from a success flag: nullopt means the id was accepted and
// `out` may be used, and a value is the refusal to send back.
std::optional<Envelope> check_invoice_id(const json& params, std::string& out) {
  const json* v = handler_support::field(params, "invoiceId");
  if (!v || !v->is_string()) return invalid_args("invoiceId is required");
  out = v->get<std::string>();
  if (out.empty()) return invalid_args("invoiceId must be non-empty");
  return std::nullopt;
}

Envelope invalid_args(std::string message) {
  return handler_support::failure(DomainCode::ValidationFailed, "INVALID_ARGS", 400, std::move(message));
}
Envelope db_error(std::string text) {
  return handler_support::failure(DomainCode::LocalDbBusy, "DB_ERROR", 500, std::move(text));
}
// A clock reading below zero becomes 0, so -5 gives 0 and no caller receives a negative time. The
// explicit template argument gives both operands of max one type.
std::int64_t now_ms() { return std::max<std::int64_t>(environment::process_default()->wall_ms(), 0); }

// load_detail calls this first on the connection it was handed, before any of its queries run
// there.
std::expected<void, std::string> register_original_health(db::Connection& conn) {
  return library::register_blob_present(conn);
}

// ---------------------------------------------------------------------------
// Detail

json InvoiceDetailRow::to_json(const json& remote_original, const json& documents, const json& line_items,
                               const json& linked_void) const {
  // Parsing with exceptions turned off yields a discarded value for malformed text. That becomes
  // an empty array, so one bad tags column does not make the whole invoice unreadable.
  json parsed_tags = json::array();
  if (tags) {
    parsed_tags = json::parse(*tags, nullptr, false);
    if (parsed_tags.is_discarded()) parsed_tags = json::array();
  }
  // Each key is written whether or not its column holds a value. load_detail later adds its own
  // members to this object and may replace "sourceRef".
  return {{"invoiceId", invoice_id},
          {"scopeId", scope_id},
          {"providerKind", provider_kind},
          {"status", status},
          {"currency", currency},
          {"amountTotalMinor", amount_total_minor},
          {"amountTaxMinor", opt(amount_tax_minor)},
          {"amountExclTaxMinor", opt(amount_excl_tax_minor)},
          {"taxRateBp", opt(tax_rate_bp)},
          {"systemFlags", system_flags},
          {"issuedAtMs", opt(issued_at_ms)},
          {"issuer", opt(issuer)},
          {"issuerTaxId", opt(issuer_tax_id)},
          {"buyer", opt(buyer)},
          {"buyerTaxId", opt(buyer_tax_id)},
          {"invoiceNumber", opt(invoice_number)},
          {"invoiceCode", opt(invoice_code)},
          {"checkCode", opt(check_code)},
          {"externalRef", opt(external_ref)},
          {"ocrEngine", opt(ocr_engine)},
          {"confidenceBp", opt(confidence)},
          {"tags", std::move(parsed_tags)},
          {"notes", opt(notes)},
          {"createdAtMs", created_at_ms},
          {"updatedAtMs", updated_at_ms},
          {"deletedAtMs", opt(deleted_at_ms)},
          {"sourceRef", normalized_source_ref(source_ref)},
          {"blobSha256", opt(blob_sha256)},
          {"remoteOriginal", remote_original},
          {"documents", documents},
          {"lineItems", line_items},
          {"linkedVoid", linked_void}};
}

std::expected<std::optional<InvoiceDetailRow>, std::string> query_detail(db::Connection& conn,
                                                                         std::string_view invoice_id) {
  // The CASE yields the hash only if the blob catalogue has it with a size above 0, otherwise
  // NULL. This looks at the catalogue alone; load_detail later compares the hash with the
  // documents verified on disk. The WHERE clause admits live invoices only, so deleted_at_ms is
  // NULL in any row returned.
  auto stmt = conn.prepare_cached(
      "SELECT i.invoice_id, i.scope_id, i.provider_kind, i.status, i.currency, i.amount_total_minor,"
      " i.amount_tax_minor, i.amount_excl_tax_minor, i.tax_rate_bp, i.system_flags, i.issued_at_ms, i.issuer,"
      " i.issuer_tax_id, i.buyer, i.buyer_tax_id, i.invoice_number, i.invoice_code, i.check_code, i.external_ref,"
      " i.ocr_engine, i.confidence, i.tags, i.notes, i.created_at_ms, i.updated_at_ms, i.deleted_at_ms,"
      " i.source_ref,"
      " CASE WHEN EXISTS (SELECT 1 FROM attachment_blobs b WHERE b.sha256 = i.blob_sha256 AND b.size_bytes > 0)"
      " THEN i.blob_sha256 END"
      " FROM invoices i WHERE i.invoice_id = ?1 AND i.deleted_at_ms IS NULL LIMIT 1");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind(1, invoice_id);
  auto more = stmt->step();
  if (!more) return std::unexpected(more.error().text());
  // No row is a success holding an empty optional, which lets the caller tell a missing or deleted
  // invoice from a failed query.
  if (!*more) return std::optional<InvoiceDetailRow>{};
  InvoiceDetailRow r;
  db::ColumnReader read(*stmt);
  // The reads name no column, so their order has to follow the SELECT list exactly. A column added
  // to the query needs its read at the same position, or the later fields receive the wrong
  // values. One check of failure() after the last read covers them all.
  read(r.invoice_id), read(r.scope_id), read(r.provider_kind), read(r.status), read(r.currency);
  read(r.amount_total_minor), read(r.amount_tax_minor), read(r.amount_excl_tax_minor), read(r.tax_rate_bp);
  read(r.system_flags), read(r.issued_at_ms), read(r.issuer), read(r.issuer_tax_id), read(r.buyer);
  read(r.buyer_tax_id), read(r.invoice_number), read(r.invoice_code), read(r.check_code), read(r.external_ref);
  read(r.ocr_engine), read(r.confidence), read(r.tags), read(r.notes), read(r.created_at_ms);
  read(r.updated_at_ms), read(r.deleted_at_ms), read(r.source_ref), read(r.blob_sha256);
  if (read.failure()) return std::unexpected(*read.failure());
  return std::optional<InvoiceDetailRow>(std::move(r));
}

// Works in two passes: it first copies the catalogue rows into `rows`, then checks each one
// against the blob store and moves those that pass into `verified`. The query's order is kept
// among the survivors.
std::expected<json, std::string> query_documents(db::Connection& conn, std::string_view invoice_id,
                                                 std::int64_t now_ms) {
  // The join drops a document whose recorded size differs from that of its blob. The primary
  // document comes first whatever its format, then the format rank decides, then the file name
  // without regard to ASCII case. A primary xml therefore precedes a pdf, and among the others a
  // pdf (0) precedes an ofd (1).
  auto stmt = conn.prepare_cached(
      "SELECT d.document_id, d.attachment_id, d.filename, d.mime_type, d.size_bytes, d.blob_sha256, d.format,"
      " d.is_primary FROM invoice_documents d JOIN attachment_blobs b ON b.sha256 = d.blob_sha256"
      " WHERE d.invoice_id = ?1 AND d.size_bytes > 0 AND b.size_bytes = d.size_bytes"
      " ORDER BY d.is_primary DESC,"
      " CASE d.format WHEN 'pdf' THEN 0 WHEN 'ofd' THEN 1 WHEN 'xml' THEN 2 WHEN 'image' THEN 3 ELSE 4 END,"
      " d.filename COLLATE NOCASE");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind(1, invoice_id);
  json rows = json::array();
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error().text());
    if (!*more) break;
    std::string document_id, filename, mime, sha, format;
    std::optional<std::string> attachment_id;
    std::int64_t size = 0, primary = 0;
    db::ColumnReader read(*stmt);
    read(document_id), read(attachment_id), read(filename), read(mime), read(size), read(sha), read(format);
    read(primary);
    if (read.failure()) return std::unexpected(*read.failure());
    rows.push_back({{"documentId", document_id},
                    {"attachmentId", opt(attachment_id)},
                    {"filename", filename},
                    {"mimeType", mime},
                    {"sizeBytes", size},
                    {"blobSha256", sha},
                    {"format", format},
                    {"isPrimary", primary != 0}});
  }
  // The cursor is released before the second pass, because refresh_presence and invalidate work on
  // this same connection.
  stmt->reset();
  // Each original is read once, streamed through the digest, never whole.
  json verified = json::array();
  const auto& ctx = blob_store::default_context();
  for (auto& doc : rows) {
    const std::string sha = doc["blobSha256"].get<std::string>();
    // The query admits only sizes above 0, so the change to an unsigned type cannot wrap.
    const auto size = static_cast<std::uint64_t>(doc["sizeBytes"].get<std::int64_t>());
    if (blob_store::open_validated(ctx, sha, size, kMaxDocumentBytes)) {
      // A file put back outside the store is present again from here on.
      if (auto r = blob_store::refresh_presence(conn, ctx, sha); !r) return std::unexpected(r.error());
      verified.push_back(std::move(doc));
      continue;
    }
    // An original that fails its check does not fail the request; the loop goes on with the next
    // one. Only an error while recording the failure ends the query.
    if (auto r = original_tasks::invalidate(conn, invoice_id, sha, now_ms); !r) return std::unexpected(r.error());
  }
  return verified;
}

// An invoice without lines gives an empty array, not null and not a failure. Lines come in line_no
// order, with unset optional columns sent as null.
std::expected<json, std::string> query_line_items(db::Connection& conn, std::string_view invoice_id) {
  auto stmt = conn.prepare_cached(
      "SELECT line_no, name, spec, unit, quantity_milli, unit_price_minor, amount_minor, tax_rate_bp,"
      " tax_amount_minor FROM invoice_line_items WHERE invoice_id = ?1 ORDER BY line_no");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind(1, invoice_id);
  json out = json::array();
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error().text());
    if (!*more) break;
    std::int64_t line_no = 0, amount = 0;
    std::string name;
    std::optional<std::string> spec, unit;
    std::optional<std::int64_t> quantity, unit_price, tax_rate, tax_amount;
    // Each row gets its own reader, which starts again at the first column with no failure carried
    // over.
    db::ColumnReader read(*stmt);
    read(line_no), read(name), read(spec), read(unit), read(quantity), read(unit_price), read(amount);
    read(tax_rate), read(tax_amount);
    if (read.failure()) return std::unexpected(*read.failure());
    out.push_back({{"lineNo", line_no},
                   {"name", name},
                   {"spec", opt(spec)},
                   {"unit", opt(unit)},
                   {"quantityMilli", opt(quantity)},
                   {"unitPriceMinor", opt(unit_price)},
                   {"amountMinor", amount},
                   {"taxRateBp", opt(tax_rate)},
                   {"taxAmountMinor", opt(tax_amount)}});
  }
  return out;
}

// The id may stand on either side of the void record, so the same lookup serves the voided invoice
// and the one that voids it.
std::expected<json, std::string> query_linked_void(db::Connection& conn, std::string_view invoice_id) {
  auto stmt = conn.prepare_cached(
      "SELECT original_invoice_id, void_invoice_id, amount_minor, reason, voided_at_ms FROM invoice_voids"
      " WHERE original_invoice_id = ?1 OR void_invoice_id = ?1 LIMIT 1");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind(1, invoice_id);
  auto more = stmt->step();
  if (!more) return std::unexpected(more.error().text());
  if (!*more) return json(nullptr);
  std::string original, void_id, reason;
  std::int64_t amount = 0, at = 0;
  db::ColumnReader read(*stmt);
  read(original), read(void_id), read(amount), read(reason), read(at);
  if (read.failure()) return std::unexpected(*read.failure());
  // The counterpart is whichever id was not asked for. With original A and void B, asking for A
  // gives B, and asking for B gives A.
  return json{{"counterpartInvoiceId", original == invoice_id ? void_id : original},
              {"amountMinor", amount},
              {"reason", reason},
              {"voidedAtMs", at}};
}

// Anything without a recognised kind becomes null: an unset column, malformed JSON, a value that
// is not an object, or an unknown kind. A non-null result always has all seven members, which
// load_detail depends on when it indexes them.
json normalized_source_ref(const std::optional<std::string>& source_ref) {
  if (!source_ref) return nullptr;
  const json stored = json::parse(*source_ref, nullptr, false);
  if (stored.is_discarded() || !stored.is_object()) return nullptr;
  const auto kind = stored.find("kind");
  if (kind == stored.end() || !kind->is_string()) return nullptr;
  const auto& k = kind->get_ref<const std::string&>();
  std::string canonical;
  // Two spellings of each mail kind are accepted and one is sent, so a stored "email_body" goes
  // out as "email.body".
  if (k == "url" || k == "manual") canonical = k;
  else if (k == "email_body" || k == "email.body") canonical = "email.body";
  else if (k == "email_attachment" || k == "email.attachment") canonical = "email.attachment";
  else return nullptr;
  // The url member has a single spelling and is kept only if it is a string; another type becomes
  // null.
  const auto url = stored.find("url");
  return {{"kind", canonical},
          {"accountId", opt(string_member(stored, "accountId", "account_id"))},
          {"messageId", opt(string_member(stored, "messageId", "message_id"))},
          {"threadId", opt(string_member(stored, "threadId", "thread_id"))},
          {"attachmentId", opt(string_member(stored, "attachmentId", "attachment_id"))},
          {"fileUri", opt(string_member(stored, "fileUri", "file_uri"))},
          {"url", url != stored.end() && url->is_string() ? *url : json(nullptr)}};
}

// The order of steps matters. query_documents runs before the blob hash is settled and before the
// health is read, because both depend on which originals passed, and the sources are moved into
// the record only after the fallback has searched them.
std::expected<std::optional<json>, std::string> load_detail(db::Connection& conn, std::string_view invoice_id,
                                                            std::int64_t now_ms) {
  if (auto r = register_original_health(conn); !r) return std::unexpected(r.error());
  auto row = query_detail(conn, invoice_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<json>{};
  auto documents = query_documents(conn, invoice_id, now_ms);
  if (!documents) return std::unexpected(documents.error());
  // Remote metadata is optional here: when there is none, value_or supplies null and the detail
  // still loads.
  const json remote = remote_original::candidate_metadata(conn, invoice_id, (*row)->source_ref).value_or(nullptr);
  // The invoice's own hash is kept only if a verified document carries it, so the record does not
  // name a blob that its document list leaves out.
  if ((*row)->blob_sha256) {
    const bool listed = std::ranges::any_of(*documents, [&](const json& d) { return d["blobSha256"] == *(*row)->blob_sha256; });
    if (!listed) (*row)->blob_sha256.reset();
  }
  auto lines = query_line_items(conn, invoice_id);
  if (!lines) return std::unexpected(lines.error());
  auto linked = query_linked_void(conn, invoice_id);
  if (!linked) return std::unexpected(linked.error());
  json detail = (*row)->to_json(remote, *documents, *lines, *linked);
  auto kinds = library::source_kinds(conn, invoice_id);
  if (!kinds) return std::unexpected(kinds.error());
  detail["sourceKinds"] = std::move(*kinds);
  auto health = original_tasks::health(conn, invoice_id);
  if (!health) return std::unexpected(health.error());
  // "complete" cannot stand when no document passed verification, so it is lowered to
  // "needs_action". Other states are left as they are.
  if (documents->empty() && (*health)["state"] == "complete") (*health)["state"] = "needs_action";
  detail["originalHealth"] = std::move(*health);
  auto sources = query_sources(conn, invoice_id);
  if (!sources) return std::unexpected(sources.error());
  const json& ref = detail["sourceRef"];
  // The test for null has to come first, because a const json null cannot be indexed. Indexing a
  // const object also requires the key to exist, which holds for each non-null result of
  // normalized_source_ref.
  if (ref.is_null() || ref["accountId"].is_null() || ref["threadId"].is_null()) {
    for (const auto& s : *sources) {
      if (!s["threadId"].is_string()) continue;
      // The first source with a thread replaces the whole reference, with four members instead of
      // seven. If no source has a thread, the stored reference or null stays.
      detail["sourceRef"] = {{"kind", "email.body"},
                             {"accountId", s["accountId"]},
                             {"messageId", s["messageId"]},
                             {"threadId", s["threadId"]}};
      break;
    }
  }
  detail["sources"] = std::move(*sources);
  return std::optional<json>(std::move(detail));
}

// ---------------------------------------------------------------------------
// Handlers

boost::asio::awaitable<Envelope> handle_list(const json& params) {
  auto filter = library::parse_request(params);
  if (!filter) co_return invalid_args(std::move(filter.error()));
  auto op = [f = std::move(*filter)](db::Connection& c) { return library::list_page(c, f); };
  auto reply = co_await db::spawn_db(std::move(op));
  if (!reply) co_return db_error(std::move(reply.error()));
  co_return handler_support::success_text(std::move(*reply));
}

// Picks one of three paths: an empty reply without touching the database when there is neither a
// search text nor a filter, a query by filters alone when only the text is missing, and the
// full-text query otherwise. A "q" that is not a string counts as missing, whereas a "scopeId" of
// the wrong type is refused.
boost::asio::awaitable<Envelope> handle_search(const json& params) {
  std::string scope = "personal";
  if (const json* v = handler_support::field(params, "scopeId")) {
    if (!v->is_string()) co_return invalid_args("scopeId must be a string when provided");
    scope = v->get<std::string>();
  }
  std::string match;
  if (const json* q = handler_support::field(params, "q"); q && q->is_string())
    match = fts::prepare_query(q->get_ref<const std::string&>());
  // Stands in for absent filters. It has the same type as *filters_value, so the conditional below
  // yields a reference and copies nothing.
  static const json kNull = nullptr;
  const json* filters_value = handler_support::field(params, "filters");
  auto filters = search::parse_filters(filters_value ? *filters_value : kNull);
  if (!filters) co_return invalid_args(std::move(filters.error()));
  std::int64_t page_size = library::kDefaultPageSize;
  if (const json* v = handler_support::field(params, "pageSize")) {
    // is_number_integer also accepts unsigned numbers, and one above INT64_MAX would turn negative
    // in get<std::int64_t>(). It is refused here as not a usable integer. A value such as 3.0 is a
    // float and is refused too.
    if (!v->is_number_integer() || (v->is_number_unsigned() && v->get<std::uint64_t>() > INT64_MAX))
      co_return invalid_args("pageSize must be an integer when provided");
    page_size = v->get<std::int64_t>();
    if (page_size < 1 || page_size > library::kMaxPageSize) co_return invalid_args("pageSize must be between 1 and 500");
  }
  std::optional<std::string> cursor;
  if (const json* v = handler_support::field(params, "cursor")) {
    if (!v->is_string() && !v->is_null()) co_return invalid_args("cursor must be a string or null when provided");
    if (v->is_string()) cursor = v->get<std::string>();
  }
  if (match.empty() && !filters->any())
    co_return handler_support::success(json{{"results", json::array()}, {"nextCursor", nullptr}});
  // The cursor stands for a row offset, as written into "nextCursor" below. Without a cursor, or
  // with one that gives no offset, the search starts at the first row.
  const std::int64_t offset = search::cursor_as_offset(cursor).value_or(0);
  // The outer error carries a failure of the database work as a whole. The inner one carries a
  // QueryFailure, which tells a bad search expression from a failed query. std::in_place builds
  // the inner result as the outer value, so a query's failure is not mistaken for an outer error.
  auto op = [match, scope, f = std::move(*filters), page_size, offset](db::Connection& c)
      -> std::expected<std::expected<search::Page, search::QueryFailure>, std::string> {
    using Outer = std::expected<std::expected<search::Page, search::QueryFailure>, std::string>;
    // One row more than the page is requested, to learn whether another page exists without a
    // count query. page_size is at most 500 here, so adding 1 cannot overflow.
    if (match.empty()) return Outer(std::in_place, search::query_page_filters_only(c, scope, f, page_size + 1, offset));
    return Outer(std::in_place, search::query_page_fts(c, match, scope, f, page_size + 1, offset));
  };
  auto page = co_await db::spawn_db(std::move(op));
  if (!page) co_return db_error(std::move(page.error()));
  if (!*page) {
    // A search expression that cannot be run is the caller's mistake and gets a 400; other query
    // failures are reported as a 500.
    if (page->error().invalid_expression) co_return invalid_args("invalid search expression");
    co_return db_error(std::move(page->error().text));
  }
  auto& rows = **page;
  // With a page size of 50 and offset 100, 51 rows mean there is more: the extra row is cut and
  // "nextCursor" becomes "150". With 50 rows or fewer it is null, which ends the paging.
  const bool more = static_cast<std::int64_t>(rows.size()) > page_size;
  if (more) rows.resize(static_cast<std::size_t>(page_size));
  // {"nextCursor", "results"}: the members in ascending byte order.
  std::string out;
  record::Writer w(out);
  w.begin_object();
  w.key("nextCursor");
  if (more) w.string(std::to_string(offset + page_size));
  else w.null();
  w.key("results");
  w.begin_array();
  for (const auto& r : rows) r.write(w);
  w.end_array();
  w.end_object();
  co_return handler_support::success_text(std::move(out));
}

boost::asio::awaitable<Envelope> handle_get(const json& params) {
  std::string id;
  if (auto refused = check_invoice_id(params, id)) co_return std::move(*refused);
  // The id is captured by copy because the not-found message below still needs it after the wait.
  // now_ms() is called inside the operation, so the time is that of the actual work and not of the
  // request's arrival.
  auto op = [id](db::Connection& c) { return load_detail(c, id, now_ms()); };
  auto detail = co_await db::spawn_db(std::move(op));
  if (!detail) co_return db_error(std::move(detail.error()));
  // An empty optional means that no live invoice has the id, so an invoice in the trash also
  // answers 404.
  if (!*detail)
    co_return handler_support::failure(errors::DomainCode::NotFound, "NOT_FOUND", 404, "invoice " + id + " not found");
  co_return handler_support::success(json{{"invoice", std::move(**detail)}});
}

}  // namespace pimo::invoice::commands

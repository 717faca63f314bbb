// Corrections of one invoice, bulk edits and the trash.
#include <algorithm>
#include <utility>
#include <variant>

#include "core/db.h"
#include "core/db_columns.h"
#include "core/db_spawn.h"
#include "core/events.h"
#include "core/handler_support.h"
#include "core/invoice/commands.h"
#include "core/invoice/persist.h"
#include "core/invoice/records.h"
#include "core/text.h"

namespace pimo::invoice::commands {
namespace {

using nlohmann::json;

// These are the member names parse_patch accepts. A key missing from this list is refused before
// its value is looked at, so a new patch member has to be added here as well as parsed below. The
// bulk patch does not consult the list.
constexpr std::string_view kPatchMembers[] = {
    "amountExclTaxMinor", "amountTaxMinor", "amountTotalMinor", "buyer",      "buyerTaxId", "checkCode",
    "currency",           "invoiceCode",    "invoiceNumber",    "issuedAtMs", "issuer",     "issuerTaxId",
    "notes",              "status",         "tags",             "taxRateBp"};

// The JSON library keeps integers as signed or unsigned, and an unsigned one above INT64_MAX would
// wrap to a negative number in get<std::int64_t>(). So -5 and 9223372036854775807 pass, while
// 9223372036854775808 and the float 1.0 are refused.
bool fits_i64(const json& v) {
  return v.is_number_integer() && (!v.is_number_unsigned() || v.get<std::uint64_t>() <= INT64_MAX);
}

// A null pointer means the key is absent, which the patches treat differently from a key that is
// present with JSON null. The pointer refers into the patch object and is valid only as long as
// that object lives.
const json* member(const json& patch, std::string_view key) {
  const auto it = patch.find(key);
  return it == patch.end() ? nullptr : &*it;
}

// status, notes and tags, read the same way by both patches.
std::expected<void, std::string> read_common(const json& patch, std::optional<std::string>& status,
                                             Patched<std::string>& notes, Patched<std::string>& tags) {
  // A null status counts as not given, because the status can be replaced but not cleared. For
  // notes and tags below, null is a request to clear the column.
  if (const json* v = member(patch, "status"); v && !v->is_null()) {
    if (!v->is_string()) return std::unexpected("status must be a string");
    if (!parse_status(v->get_ref<const std::string&>())) return std::unexpected(std::string(kInvalidStatusMessage));
    status = v->get<std::string>();
  }
  if (const json* v = member(patch, "notes")) {
    if (v->is_null()) notes = Patched<std::string>::null();
    else if (v->is_string()) notes = Patched<std::string>::of(v->get<std::string>());
    else return std::unexpected("notes must be a string or null");
  }
  if (const json* v = member(patch, "tags")) {
    if (v->is_null()) {
      tags = Patched<std::string>::null();
    } else if (v->is_array()) {
      // An empty array passes this test and is stored as the text "[]", which is distinct from the
      // NULL that a null member writes.
      if (!std::ranges::all_of(*v, [](const json& e) { return e.is_string(); }))
        return std::unexpected("tags must be an array of strings");
      // Tags are kept in one text column as serialized JSON, so the list a, b is stored as
      // ["a","b"].
      tags = Patched<std::string>::of(v->dump());
    } else {
      return std::unexpected("tags must be an array or null");
    }
  }
  return {};
}

// Adds "column = NULL" or "column = ?" (with its value) for a present member.
template <class T>
void assign(std::string& sql, std::vector<std::variant<std::string, std::int64_t>>& values, std::string_view column,
            const Patched<T>& p) {
  // The SQL text and the value list must grow in step, since the placeholders carry no numbers and
  // are bound by position. Notes "x" followed by cleared tags gives "notes = ?, tags = NULL" and a
  // single value. Column names go straight into the SQL, so they must be literals from the code
  // and not input.
  if (!p.present) return;
  if (!sql.empty()) sql += ", ";
  sql += std::string(column) + (p.value ? " = ?" : " = NULL");
  if (p.value) values.emplace_back(*p.value);
}
template <class T>
void assign(std::string& sql, std::vector<std::variant<std::string, std::int64_t>>& values, std::string_view column,
            const std::optional<T>& v) {
  // For columns that can be replaced but not cleared: an empty optional adds nothing, and this
  // overload cannot produce "= NULL".
  if (v) assign(sql, values, column, Patched<T>::of(*v));
}

// Looks the invoice up and returns its scope, which callers need later for the change event. There
// are three outcomes: an error text for a database failure, an empty optional when no row matches,
// and the scope. The deleted argument selects which side is searched, so a trashed invoice is not
// found with false and a live one is not found with true.
std::expected<std::optional<std::string>, std::string> live_scope(db::Connection& conn, std::string_view id,
                                                                  bool deleted) {
  auto stmt = conn.prepare_cached(deleted ? "SELECT scope_id FROM invoices WHERE invoice_id = ?1 AND deleted_at_ms IS NOT NULL LIMIT 1"
                                          : "SELECT scope_id FROM invoices WHERE invoice_id = ?1 AND deleted_at_ms IS NULL LIMIT 1");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind(1, id);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error().text());
  if (!*row) return std::optional<std::string>{};
  auto scope = db::required_text_column(*stmt, 0);
  if (!scope) return std::unexpected(scope.error());
  return std::optional<std::string>(std::move(*scope));
}

// Expects the SQL to hold one "?" for each value, in the same order, and then a last "?" for the
// invoice id. With three values they are bound at 1 to 3 and the id at 4. The visit picks the text
// or the integer overload of bind.
std::expected<void, std::string> run_update(db::Connection& conn, const std::string& sql,
                                            const std::vector<std::variant<std::string, std::int64_t>>& values,
                                            std::string_view id) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error().text());
  int index = 1;
  for (const auto& v : values) std::visit([&](const auto& x) { stmt->bind(index++, x); }, v);
  stmt->bind(index, id);
  if (auto r = stmt->run(); !r) return std::unexpected(r.error().text());
  return {};
}

// An empty result means that out is usable, and an Envelope is the refusal to send back. Out is
// written before the range check, so after a refusal it may hold the rejected number and must not
// be used.
std::optional<Envelope> read_page_size(const json& params, std::int64_t& out) {
  out = library::kDefaultPageSize;
  const json* v = handler_support::field(params, "pageSize");
  if (!v) return std::nullopt;
  if (!fits_i64(*v)) return invalid_args("pageSize must be an integer when provided");
  out = v->get<std::int64_t>();
  // The message spells out the limit, so it has to be changed together with kMaxPageSize.
  if (out < 1 || out > library::kMaxPageSize) return invalid_args("pageSize must be between 1 and 500");
  return std::nullopt;
}

Envelope not_found(std::string message) {
  return handler_support::failure(errors::DomainCode::NotFound, "NOT_FOUND", 404, std::move(message));
}

// "patch": required and an object.
std::optional<Envelope> check_patch_object(const json& params, const json*& out) {
  // On success, out points to the patch inside params rather than to a copy. Both handlers parse
  // it into their own structure before they first suspend, so the database job does not depend on
  // params.
  out = handler_support::field(params, "patch");
  if (!out) return invalid_args("patch is required");
  if (!out->is_object()) return invalid_args("patch must be an object");
  return std::nullopt;
}

}  // namespace

// Works out which system flags an edit clears and which it sets; an empty result leaves the column
// alone. Only the status "reviewed" clears kLowConfidence. With any other status, a changed field
// sets that flag, because the new values have not been confirmed yet.
std::optional<FlagMasks> correction_flag_masks(std::string_view effective_status, bool amount_given,
                                               bool fields_changed) {
  namespace bits = system_flags;
  // A total amount in the patch lifts kAmountMissing whatever the status is. Without one this mask
  // is 0, so the flag keeps its state.
  const std::int64_t amount = amount_given ? bits::kAmountMissing : 0;
  if (effective_status == "reviewed")
    return FlagMasks{bits::kLowConfidence | amount, fields_changed ? bits::kUserCorrected : 0};
  // A patch with just notes, tags or a status other than "reviewed" ends here and does not touch
  // the flags.
  if (!amount_given && !fields_changed) return std::nullopt;
  return FlagMasks{amount, fields_changed ? bits::kLowConfidence | bits::kUserCorrected : 0};
}

// ---------------------------------------------------------------------------
// Patches

std::expected<Patched<std::int64_t>, std::string> nullable_i64_patch(const json& patch, std::string_view name) {
  const json* v = member(patch, name);
  if (!v) return Patched<std::int64_t>::absent();
  if (v->is_null()) return Patched<std::int64_t>::null();
  if (!fits_i64(*v)) return std::unexpected(std::string(name) + " must be an integer or null");
  return Patched<std::int64_t>::of(v->get<std::int64_t>());
}

std::expected<Patched<std::string>, std::string> nullable_string_patch(const json& patch, std::string_view name) {
  const json* v = member(patch, name);
  if (!v) return Patched<std::string>::absent();
  if (v->is_null()) return Patched<std::string>::null();
  if (!v->is_string()) return std::unexpected(std::string(name) + " must be a string or null");
  const std::string trimmed(text::trim_unicode(v->get_ref<const std::string&>()));
  // Text made of white space alone clears the column, just as null does: "  ACME " is stored as
  // "ACME", but "   " becomes NULL. The result is still marked present, so it counts as a changed
  // field.
  if (trimmed.empty()) return Patched<std::string>::null();
  return Patched<std::string>::of(trimmed);
}

// Turns the JSON patch into typed members, or returns the text of the first problem found. Unknown
// keys are checked first, so a misspelled name is reported ahead of a bad value. For {"issuer": "
// ACME "} the result has issuer "ACME", fields_changed true and effective_status "inbox".
std::expected<InvoicePatch, std::string> parse_patch(const json& patch) {
  InvoicePatch p;
  for (const auto& [key, value] : patch.items())  // ascending byte order
    if (std::ranges::find(kPatchMembers, std::string_view(key)) == std::end(kPatchMembers))
      return std::unexpected("unknown invoice patch field: " + key);
  if (auto r = read_common(patch, p.status, p.notes, p.tags); !r) return std::unexpected(r.error());
  if (const json* v = member(patch, "currency")) {
    if (!v->is_string()) return std::unexpected("currency must be a string");
    std::string code(text::trim_unicode(v->get_ref<const std::string&>()));
    // Just the ASCII letters are raised, independent of any locale, so " eur " is accepted and
    // stored as "EUR". The test that follows refuses everything else, including null, which
    // already failed as not being a string.
    for (char& c : code)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (code.size() != 3 || !std::ranges::all_of(code, [](char c) { return c >= 'A' && c <= 'Z'; }))
      return std::unexpected("currency must be a three-letter ISO code");
    p.currency = std::move(code);
  }
  if (const json* v = member(patch, "amountTotalMinor")) {
    // Null is refused here because it is not an integer; unlike the amounts in the table below,
    // the total cannot be cleared.
    if (!fits_i64(*v)) return std::unexpected("amountTotalMinor must be an integer");
    p.amount_total_minor = v->get<std::int64_t>();
  }
  // Each name is paired with the member it fills, so one loop can serve all four. The names must
  // match kPatchMembers exactly: a name that differs would be read as absent and the edit would be
  // lost without an error.
  const std::pair<std::string_view, Patched<std::int64_t>*> ints[] = {{"amountTaxMinor", &p.amount_tax_minor},
                                                                      {"amountExclTaxMinor", &p.amount_excl_tax_minor},
                                                                      {"taxRateBp", &p.tax_rate_bp},
                                                                      {"issuedAtMs", &p.issued_at_ms}};
  for (const auto& [name, target] : ints) {
    auto v = nullable_i64_patch(patch, name);
    if (!v) return std::unexpected(v.error());
    *target = *v;
    // Both limits apply only when there is a number, so null still clears the column. A rate of 0
    // or 10000 passes and 10001 does not; for issuedAtMs, 0 is refused and 1 passes.
    if (name == "taxRateBp" && target->value && (*target->value < 0 || *target->value > 10'000))
      return std::unexpected("taxRateBp must be between 0 and 10000");
    if (name == "issuedAtMs" && target->value && *target->value <= 0)
      return std::unexpected("issuedAtMs must be positive");
  }
  const std::pair<std::string_view, Patched<std::string>*> texts[] = {
      {"issuer", &p.issuer},           {"issuerTaxId", &p.issuer_tax_id},     {"buyer", &p.buyer},
      {"buyerTaxId", &p.buyer_tax_id}, {"invoiceNumber", &p.invoice_number}, {"invoiceCode", &p.invoice_code},
      {"checkCode", &p.check_code}};
  for (const auto& [name, target] : texts) {
    auto v = nullable_string_patch(patch, name);
    if (!v) return std::unexpected(v.error());
    *target = std::move(*v);
  }
  // What counts is that a member was sent, not that its value differs from the stored one. Sending
  // the issuer the row already has, or null for an empty column, therefore also sets the flags and
  // moves the invoice to the inbox. Status, notes and tags are left out on purpose of this test,
  // as they do not correct invoice data.
  p.fields_changed = p.currency || p.amount_total_minor || p.amount_tax_minor.present ||
                     p.amount_excl_tax_minor.present || p.tax_rate_bp.present || p.issued_at_ms.present ||
                     p.issuer.present || p.issuer_tax_id.present || p.buyer.present || p.buyer_tax_id.present ||
                     p.invoice_number.present || p.invoice_code.present || p.check_code.present;
  // Both {} and {"status": null} end here, since a null status was read as not given.
  if (!p.status && !p.notes.present && !p.tags.present && !p.fields_changed) return std::unexpected("patch is empty");
  // A status in the patch wins. Without one, a changed field sends the invoice back to "inbox",
  // while a patch of notes or tags alone keeps the status it has.
  p.effective_status = p.status ? p.status : p.fields_changed ? std::optional<std::string>("inbox") : std::nullopt;
  return p;
}

// The bulk form covers status, notes and tags only. Other members are not read, so a patch made up
// of nothing else is reported as empty.
std::expected<BulkPatch, std::string> parse_bulk_patch(const json& patch) {
  BulkPatch p;
  if (auto r = read_common(patch, p.status, p.notes, p.tags); !r) return std::unexpected(r.error());
  if (!p.status && !p.notes.present && !p.tags.present) return std::unexpected("patch is empty");
  return p;
}

// ---------------------------------------------------------------------------
// Store operations

std::expected<std::optional<std::string>, std::string> apply_patch(db::Connection& conn, std::string_view invoice_id,
                                                                   const InvoicePatch& p, std::int64_t now_ms) {
  // The columns and the full-text row change together or not at all.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(tx.error().text());
  // The lookup runs inside the transaction, so the invoice cannot be moved to the trash by another
  // writer between this check and the update. When nothing is found, the function leaves without a
  // commit and passes the empty result on.
  auto scope = live_scope(conn, invoice_id, false);
  if (!scope || !*scope) return scope;
  std::string sql;
  std::vector<std::variant<std::string, std::int64_t>> values;
  assign(sql, values, "status", p.effective_status);
  assign(sql, values, "notes", p.notes);
  assign(sql, values, "tags", p.tags);
  assign(sql, values, "currency", p.currency);
  assign(sql, values, "amount_total_minor", p.amount_total_minor);
  assign(sql, values, "amount_tax_minor", p.amount_tax_minor);
  assign(sql, values, "amount_excl_tax_minor", p.amount_excl_tax_minor);
  assign(sql, values, "tax_rate_bp", p.tax_rate_bp);
  assign(sql, values, "issued_at_ms", p.issued_at_ms);
  assign(sql, values, "issuer", p.issuer);
  assign(sql, values, "issuer_tax_id", p.issuer_tax_id);
  assign(sql, values, "buyer", p.buyer);
  assign(sql, values, "buyer_tax_id", p.buyer_tax_id);
  assign(sql, values, "invoice_number", p.invoice_number);
  assign(sql, values, "invoice_code", p.invoice_code);
  assign(sql, values, "check_code", p.check_code);
  // Without an effective status, the empty text selects the branch for statuses other than
  // "reviewed". For a patch of notes alone both booleans are false as well, so there are no masks
  // and system_flags stays out of the statement.
  const auto masks = correction_flag_masks(p.effective_status.value_or(""), p.amount_total_minor.has_value(),
                                           p.fields_changed);
  if (masks) {
    // The flags are computed from the stored value within the statement, so bits outside the two
    // masks survive. With flags 6, clear 2 and set 8, the result is (6 & ~2) | 8 = 12. The two
    // values must be added in this order, the inverted clear mask first.
    sql += ", system_flags = (system_flags & ?) | ?";
    values.emplace_back(~masks->clear);
    values.emplace_back(masks->set);
  }
  sql += ", updated_at_ms = ?";
  values.emplace_back(now_ms);
  // The clauses above bring their own leading comma. It is left over only when no column was
  // assigned before them, which a patch from parse_patch does not cause but a hand-built empty one
  // would.
  if (sql.starts_with(", ")) sql.erase(0, 2);
  if (auto r = run_update(conn, "UPDATE invoices SET " + sql + " WHERE invoice_id = ?", values, invoice_id); !r)
    return std::unexpected(r.error());
  // Has to come after the update, so that the search row is rebuilt from the new columns, and
  // before the commit, so that a failure here keeps the column changes from being committed.
  if (auto r = persist::refresh_fts_row(conn, invoice_id); !r) return std::unexpected(r.error());
  if (auto r = tx->commit(); !r) return std::unexpected(db::commit_error_text(r.error()));
  return scope;
}

// Applies one patch to many invoices in a single transaction and returns the scope and id of each
// one updated. Ids that are unknown or in the trash are skipped, but a database error ends the
// whole call before the commit. An id given twice is updated and listed twice. The system flags
// are not changed here.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> bulk_update(
    db::Connection& conn, const std::vector<std::string>& invoice_ids, const BulkPatch& p, std::int64_t now_ms) {
  std::string sql;
  std::vector<std::variant<std::string, std::int64_t>> values;
  assign(sql, values, "status", p.status);
  assign(sql, values, "notes", p.notes);
  assign(sql, values, "tags", p.tags);
  // The time is always present, so the SET list cannot be empty. The text is the same for every
  // id, which is why it is built once, ahead of the loop.
  assign(sql, values, "updated_at_ms", std::optional<std::int64_t>(now_ms));
  const std::string update = "UPDATE invoices SET " + sql + " WHERE invoice_id = ? AND deleted_at_ms IS NULL";
  // Status does not take part in this test, so a pure status change skips the search refresh for
  // each invoice.
  const bool text_changes = p.notes.present || p.tags.present;
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(tx.error().text());
  std::vector<std::pair<std::string, std::string>> updated;
  for (const auto& id : invoice_ids) {
    auto scope = live_scope(conn, id, false);
    if (!scope) return std::unexpected(scope.error());
    if (!*scope) continue;
    if (auto r = run_update(conn, update, values, id); !r) return std::unexpected(r.error());
    if (text_changes)
      if (auto r = persist::refresh_fts_row(conn, id); !r) return std::unexpected(r.error());
    updated.emplace_back(std::move(**scope), id);
  }
  if (auto r = tx->commit(); !r) return std::unexpected(db::commit_error_text(r.error()));
  return updated;
}

// Limits how many events one bulk edit sends. Up to kMaxBulkEvents, each invoice keeps its own
// pair; above that, each scope gets one pair without an invoice id. Updates in scopes a, b, a then
// shrink to two pairs, for a and b, in the order in which the scopes first appear.
std::vector<std::pair<std::string, std::string>> bulk_events(
    const std::vector<std::pair<std::string, std::string>>& updated) {
  if (updated.size() <= kMaxBulkEvents) return updated;
  std::vector<std::pair<std::string, std::string>> per_scope;
  for (const auto& [scope, id] : updated)
    if (std::ranges::none_of(per_scope, [&](const auto& e) { return e.first == scope; }))
      per_scope.emplace_back(scope, "");
  return per_scope;
}

// Deleting only stamps the row, which stays in the table and can be restored. An invoice already
// in the trash is not found by the lookup, so its first deletion time is kept.
std::expected<std::optional<std::string>, std::string> soft_delete(db::Connection& conn, std::string_view invoice_id,
                                                                   std::int64_t now_ms) {
  auto scope = live_scope(conn, invoice_id, false);
  if (!scope || !*scope) return scope;
  if (auto r = conn.execute("UPDATE invoices SET deleted_at_ms = ?1, updated_at_ms = ?1 WHERE invoice_id = ?2", now_ms,
                            invoice_id);
      !r)
    return std::unexpected(r.error().text());
  return scope;
}

// Looks only among trashed rows, so a live invoice gives an empty result. Merge markers in the
// notes of other invoices are not touched here; split_merged in the dedupe code restores a row and
// removes those too.
std::expected<std::optional<std::string>, std::string> restore(db::Connection& conn, std::string_view invoice_id,
                                                               std::int64_t now_ms) {
  auto scope = live_scope(conn, invoice_id, true);
  if (!scope || !*scope) return scope;
  if (auto r = conn.execute("UPDATE invoices SET deleted_at_ms = NULL, updated_at_ms = ?1 WHERE invoice_id = ?2",
                            now_ms, invoice_id);
      !r)
    return std::unexpected(r.error().text());
  return scope;
}

// Returns the most recently deleted invoices of one scope, at most limit of them. Invoices trashed
// by a merge carry the same stamp and are listed as well.
std::expected<json, std::string> list_trash(db::Connection& conn, std::string_view scope_id, std::int64_t limit) {
  auto stmt = conn.prepare_cached(
      "SELECT invoice_id, scope_id, provider_kind, status, currency, amount_total_minor, system_flags, issued_at_ms,"
      " issuer, buyer, invoice_number, confidence, deleted_at_ms FROM invoices"
      " WHERE scope_id = ?1 AND deleted_at_ms IS NOT NULL ORDER BY deleted_at_ms DESC LIMIT ?2");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind(1, scope_id).bind(2, limit);
  json out = json::array();
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error().text());
    if (!*more) break;
    search::InvoiceSummaryRow r;
    std::int64_t deleted = 0;
    // The reader takes the columns one after another, so the reads must follow the order of the
    // SELECT list exactly. A failed read is kept and checked once after the last one, before any
    // value is used.
    db::ColumnReader read(*stmt);
    read(r.invoice_id), read(r.scope_id), read(r.provider_kind), read(r.status), read(r.currency);
    read(r.amount_total_minor), read(r.system_flags), read(r.issued_at_ms), read(r.issuer), read(r.buyer);
    read(r.invoice_number), read(r.confidence), read(deleted);
    if (read.failure()) return std::unexpected(*read.failure());
    json row = r.to_json();
    row["deletedAtMs"] = deleted;
    out.push_back(std::move(row));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Handlers

boost::asio::awaitable<Envelope> handle_update(const json& params) {
  std::string id;
  if (auto refused = check_invoice_id(params, id)) co_return std::move(*refused);
  const json* patch_value = nullptr;
  if (auto refused = check_patch_object(params, patch_value)) co_return std::move(*refused);
  auto patch = parse_patch(*patch_value);
  if (!patch) co_return invalid_args(std::move(patch.error()));
  // The job owns a copy of the id, since the original is still needed for the error, the event and
  // the reply. The clock is read when the job runs, not when the request arrives.
  auto op = [id, p = std::move(*patch)](db::Connection& c) { return apply_patch(c, id, p, now_ms()); };
  auto scope = co_await db::spawn_db(std::move(op));
  if (!scope) co_return db_error(std::move(scope.error()));
  if (!*scope) co_return not_found("invoice " + id + " not found");
  // Sent only after the job has committed, so a listener that reloads the invoice finds the new
  // values. The reply is then read afresh through handle_get instead of being put together from
  // the patch.
  events::emit_invoices_changed(**scope, id, "updated");
  const json get_params = {{"invoiceId", id}};
  co_return co_await handle_get(get_params);
}

boost::asio::awaitable<Envelope> handle_bulk_update(const json& params) {
  const json* ids_value = handler_support::field(params, "invoiceIds");
  if (!ids_value || !ids_value->is_array()) co_return invalid_args("invoiceIds is required");
  if (ids_value->empty()) co_return invalid_args("invoiceIds must not be empty");
  // The text names the limit, so it must be kept in line with kMaxBulkIds.
  if (ids_value->size() > kMaxBulkIds) co_return invalid_args("invoiceIds capped at 500 per call");
  std::vector<std::string> ids;
  for (const auto& entry : *ids_value) {
    if (!entry.is_string()) co_return invalid_args("invoiceIds entries must be strings");
    if (entry.get_ref<const std::string&>().empty()) co_return invalid_args("invoiceIds contains empty string");
    ids.push_back(entry.get<std::string>());
  }
  const json* patch_value = nullptr;
  if (auto refused = check_patch_object(params, patch_value)) co_return std::move(*refused);
  auto patch = parse_bulk_patch(*patch_value);
  if (!patch) co_return invalid_args(std::move(patch.error()));
  auto op = [ids = std::move(ids), p = std::move(*patch)](db::Connection& c) { return bulk_update(c, ids, p, now_ms()); };
  auto updated = co_await db::spawn_db(std::move(op));
  if (!updated) co_return db_error(std::move(updated.error()));
  // The events may be reduced to one per scope, but the reply below lists every updated id.
  // Skipped ids are not an error: a call in which none matched still succeeds, with updatedCount
  // 0.
  for (const auto& [scope, id] : bulk_events(*updated)) events::emit_invoices_changed(scope, id, "bulk_updated");
  json listed = json::array();
  for (const auto& [scope, id] : *updated) listed.push_back(id);
  co_return handler_support::success(
      json{{"updatedCount", static_cast<std::int64_t>(updated->size())}, {"invoiceIds", std::move(listed)}});
}

namespace {

using TrashOp = std::expected<std::optional<std::string>, std::string> (*)(db::Connection&, std::string_view,
                                                                           std::int64_t);

// Shared path for deleting and restoring: check the id, run the operation, then send the event and
// the reply. The two views are used after the coroutine has been suspended, so callers must pass
// text that outlives the call, as the string literals below do.
boost::asio::awaitable<Envelope> move_invoice(const json& params, TrashOp move, std::string_view reason,
                                              std::string_view missing) {
  std::string id;
  if (auto refused = check_invoice_id(params, id)) co_return std::move(*refused);
  auto op = [id, move](db::Connection& c) { return move(c, id, now_ms()); };
  auto scope = co_await db::spawn_db(std::move(op));
  if (!scope) co_return db_error(std::move(scope.error()));
  // Dumping the id as JSON puts it in quotes and escapes special characters, giving for example:
  // invoice "A1" not found in trash.
  if (!*scope) co_return not_found("invoice " + json(id).dump() + std::string(missing));
  events::emit_invoices_changed(**scope, id, std::string(reason));
  co_return handler_support::success(json{{"invoiceId", id}});
}

}  // namespace

boost::asio::awaitable<Envelope> handle_delete(const json& params) {
  co_return co_await move_invoice(params, &soft_delete, "deleted", " not found or already deleted");
}

boost::asio::awaitable<Envelope> handle_restore(const json& params) {
  co_return co_await move_invoice(params, &restore, "restored", " not found in trash");
}

boost::asio::awaitable<Envelope> handle_list_trash(const json& params) {
  // This scope applies when the request names none. A scope without trashed invoices, or one that
  // does not exist, gives an empty list and not an error.
  std::string scope = "personal";
  if (const json* v = handler_support::field(params, "scopeId")) {
    if (!v->is_string()) co_return invalid_args("scopeId must be a string when provided");
    scope = v->get<std::string>();
  }
  std::int64_t page_size = 0;
  if (auto refused = read_page_size(params, page_size)) co_return std::move(*refused);
  auto op = [scope, page_size](db::Connection& c) { return list_trash(c, scope, page_size); };
  auto rows = co_await db::spawn_db(std::move(op));
  if (!rows) co_return db_error(std::move(rows.error()));
  co_return handler_support::success(json{{"invoices", std::move(*rows)}});
}

}  // namespace pimo::invoice::commands

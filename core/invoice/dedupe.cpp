/*
 * Finds groups of invoices in a scope that look like duplicates, and lets the user merge two of
 * them, undo a merge or mark invoices so that they are left alone. The merge, split and dismiss
 * handlers check their parameters, run one store function as a database job, and send events once
 * its transaction has committed. A merge fills the gaps of the primary invoice, moves the
 * secondary to the trash and leaves a marker line in the primary's notes. That marker is the only
 * record tying the two together, and a split searches for it to clean up the notes.
 */
#include "core/invoice/dedupe.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/db.h"
#include "core/db_columns.h"
#include "core/db_spawn.h"
#include "core/events.h"
#include "core/handler_support.h"
#include "core/invoice/commands.h"
#include "core/invoice/persist.h"
#include "core/invoice/records.h"
#include "core/invoice/scopes.h"
#include "core/text.h"

namespace pimo::invoice::dedupe {
namespace {

using nlohmann::json;

// Writes an absent value as JSON null, so the key is there in every reply.
template <class T>
json opt(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

Envelope not_found(std::string message) {
  return handler_support::failure(errors::DomainCode::NotFound, "NOT_FOUND", 404, std::move(message));
}

// Returns a reference to one of its arguments, so both must outlive the use of the result. An
// empty text in the primary counts as a value and wins over the secondary; notes are chosen with
// has_text instead, which treats empty text as missing.
template <class T>
const std::optional<T>& first_of(const std::optional<T>& primary, const std::optional<T>& secondary) {
  return primary ? primary : secondary;
}

bool has_text(const std::optional<std::string>& v) { return v && !v->empty(); }

}  // namespace

// For secondary B merged at 1000 this gives "[merged from B @ 1000]". The same wording is repeated
// in strip_merged_marker and in the search of split_merged, so all three have to change together,
// and markers already stored would no longer be recognised.
std::string merge_marker(std::string_view secondary_id, std::int64_t merged_at_ms) {
  return "[merged from " + std::string(secondary_id) + " @ " + std::to_string(merged_at_ms) + "]";
}

// Goes through the notes line by line and drops each line that is a marker of this id, whatever
// its time. "Paid\n[merged from B @ 1000]" becomes "Paid" for id B. The " @ " that closes the
// prefix keeps id A1 from matching a marker of A10.
std::string strip_merged_marker(std::string_view notes, std::string_view invoice_id) {
  const std::string prefix = "[merged from " + std::string(invoice_id) + " @ ";
  std::string out;
  bool first = true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = notes.find('\n', start);
    std::string_view line = notes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Without this, a marker line ending in "\r\n" would not end with "]" and would be kept. As a
    // side effect, kept lines are joined again with "\n" alone.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!(line.starts_with(prefix) && line.ends_with(']'))) {
      // The separator depends on the first flag and not on whether out is empty, because a blank
      // first line that is kept must still be followed by its newline.
      if (!first) out.push_back('\n');
      out.append(line);
      first = false;
    }
    // The part after the last newline is handled before this exit, so a marker on the final line
    // is dropped too.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Trailing white space only: the kept text ends where its trimmed form does.
  const std::string_view trimmed = text::trim_unicode(out);
  // The trimmed view points into out, so the distance from the start of out to the end of the view
  // is the length to keep, leading white space included. For "  a \n" the view covers index 2, and
  // out is cut to 3 characters, "  a". An empty view is handled apart, as its position says
  // nothing.
  out.resize(trimmed.empty() ? 0 : static_cast<std::size_t>(trimmed.data() + trimmed.size() - out.data()));
  return out;
}

// The key members are the three values the invoices share; keyIssuerTaxId is null when the group
// has no tax id. The count comes from the grouping query and is not recomputed from the rows.
json CandidateGroup::to_json() const {
  json invoices = json::array();
  for (const auto& r : rows)
    invoices.push_back({{"invoiceId", r.invoice_id},
                        {"providerKind", r.provider_kind},
                        {"currency", r.currency},
                        {"amountTotalMinor", r.amount_total_minor},
                        {"systemFlags", r.system_flags},
                        {"issuedAtMs", opt(r.issued_at_ms)},
                        {"issuer", opt(r.issuer)},
                        {"buyer", opt(r.buyer)},
                        {"invoiceNumber", opt(r.invoice_number)},
                        {"confidenceBp", opt(r.confidence)},
                        {"createdAtMs", r.created_at_ms}});
  return {{"keyIssuerTaxId", opt(issuer_tax_id)},
          {"keyAmountMinor", amount_minor},
          {"keyCurrency", currency},
          {"count", count},
          {"invoices", std::move(invoices)}};
}

// Reads the members of one group. The scope, trash and flag conditions and the COALESCE on the tax
// id must stay the same as in list_candidate_groups, or the rows would no longer fit the group's
// count. An empty tax_id selects rows with NULL as well as with empty text.
std::expected<std::vector<CandidateRow>, std::string> fetch_group_rows(db::Connection& conn, std::string_view scope_id,
                                                                       std::int64_t amount, std::string_view currency,
                                                                       std::string_view tax_id) {
  // "issued_at_ms IS NULL" sorts as 0 or 1, so dated invoices come first, newest on top, and
  // undated ones last. Equal dates are ordered by creation time, newest first.
  auto stmt = conn.prepare_cached(
      "SELECT invoice_id, provider_kind, currency, amount_total_minor, system_flags, issued_at_ms, issuer, buyer,"
      " invoice_number, confidence, created_at_ms FROM invoices WHERE scope_id = ?1 AND deleted_at_ms IS NULL"
      " AND (system_flags & 16) = 0 AND amount_total_minor = ?2 AND currency = ?3"
      " AND COALESCE(issuer_tax_id, '') = ?4"
      " ORDER BY issued_at_ms IS NULL ASC, issued_at_ms DESC, created_at_ms DESC");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind_all(scope_id, amount, currency, tax_id);
  auto map = [](const db::Statement& row) -> std::expected<CandidateRow, std::string> {
    CandidateRow r;
    db::ColumnReader read(row);
    // The reads follow the SELECT list column by column; a column added to one must be added at
    // the same place in the other.
    read(r.invoice_id), read(r.provider_kind), read(r.currency), read(r.amount_total_minor), read(r.system_flags);
    read(r.issued_at_ms), read(r.issuer), read(r.buyer), read(r.invoice_number), read(r.confidence);
    read(r.created_at_ms);
    if (read.failure()) return std::unexpected(*read.failure());
    return r;
  };
  return db::map_rows<CandidateRow>(*stmt, map);
}

// Groups the live invoices of a scope by tax id, total amount and currency, and keeps groups of
// two or more, the largest first and at most kMaxGroups. Invoices without a tax id are grouped
// too, so two of them with the same amount and currency form a candidate pair.
std::expected<std::vector<CandidateGroup>, std::string> list_candidate_groups(db::Connection& conn,
                                                                              std::string_view scope_id) {
  std::vector<CandidateGroup> groups;
  // Runs parallel to groups, with the same index. It keeps the tax text as the query returned it,
  // because the group itself stores empty text as no value, while fetch_group_rows needs the text.
  std::vector<std::string> tax_texts;
  {
    // The enclosing block ends the grouping statement before the queries for the single groups
    // start.
    auto stmt = conn.prepare_cached(
        "SELECT COALESCE(issuer_tax_id, '') AS tax, amount_total_minor, currency, COUNT(*) AS n FROM invoices"
        " WHERE scope_id = ?1 AND deleted_at_ms IS NULL AND (system_flags & 16) = 0"
        " GROUP BY tax, amount_total_minor, currency HAVING n >= 2 ORDER BY n DESC LIMIT ?2");
    if (!stmt) return std::unexpected(stmt.error().text());
    stmt->bind(1, scope_id).bind(2, kMaxGroups);
    for (;;) {
      auto more = stmt->step();
      if (!more) return std::unexpected(more.error().text());
      if (!*more) break;
      CandidateGroup g;
      std::string tax;
      db::ColumnReader read(*stmt);
      read(tax), read(g.amount_minor), read(g.currency), read(g.count);
      if (read.failure()) return std::unexpected(*read.failure());
      if (!tax.empty()) g.issuer_tax_id = tax;
      // The text is moved only after the line above has copied it into the group. Both lists grow
      // in the same pass, which keeps their indexes aligned.
      tax_texts.push_back(std::move(tax));
      groups.push_back(std::move(g));
    }
  }
  for (std::size_t i = 0; i < groups.size(); ++i) {
    auto rows = fetch_group_rows(conn, scope_id, groups[i].amount_minor, groups[i].currency, tax_texts[i]);
    if (!rows) return std::unexpected(rows.error());
    groups[i].rows = std::move(*rows);
  }
  return groups;
}

// Loads what a merge needs to know about one live invoice. The result is empty when the id is
// unknown or already in the trash, so a secondary that was merged once cannot be merged again
// until it is restored.
std::expected<std::optional<MergeRow>, std::string> fetch_merge_row(db::Connection& conn, std::string_view invoice_id) {
  auto row = db::first_row(conn,
                           "SELECT scope_id, system_flags, issuer, issuer_tax_id, buyer, buyer_tax_id, invoice_number,"
                           " invoice_code, check_code, external_ref, issued_at_ms, amount_tax_minor,"
                           " amount_excl_tax_minor, tax_rate_bp, notes FROM invoices"
                           " WHERE invoice_id = ?1 AND deleted_at_ms IS NULL",
                           invoice_id, "");
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<MergeRow>{};
  MergeRow m;
  db::ColumnReader read(**row);
  read(m.scope_id), read(m.system_flags), read(m.issuer), read(m.issuer_tax_id), read(m.buyer), read(m.buyer_tax_id);
  read(m.invoice_number), read(m.invoice_code), read(m.check_code), read(m.external_ref), read(m.issued_at_ms);
  read(m.amount_tax_minor), read(m.amount_excl_tax_minor), read(m.tax_rate_bp), read(m.notes);
  if (read.failure()) return std::unexpected(*read.failure());
  return std::optional<MergeRow>(std::move(m));
}

// Runs as one transaction: both rows are read, the primary is filled, the secondary is trashed and
// the search row is refreshed, or nothing is committed. An empty result means that at least one
// invoice is missing or trashed. The primary keeps its own total amount, currency, status and
// tags, as the update does not mention them.
std::expected<std::optional<MergeOutcome>, std::string> merge_pair(db::Connection& conn, std::string_view primary_id,
                                                                   std::string_view secondary_id, std::int64_t now_ms) {
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(tx.error().text());
  auto primary = fetch_merge_row(conn, primary_id);
  if (!primary) return std::unexpected(primary.error());
  auto secondary = fetch_merge_row(conn, secondary_id);
  if (!secondary) return std::unexpected(secondary.error());
  if (!*primary || !*secondary) return std::optional<MergeOutcome>{};
  const MergeRow& p = **primary;
  const MergeRow& s = **secondary;
  // Checked before the first write. The single scope returned at the end can therefore stand for
  // both invoices when the events are sent.
  if (p.scope_id != s.scope_id) return std::unexpected(std::string("primary and secondary belong to different scopes"));
  const std::string marker = merge_marker(secondary_id, now_ms);
  // The secondary's notes are used only when the primary has none; they are not joined. With
  // "Paid" on the primary and "Copy" on the secondary B, the result is "Paid\n[merged from B @
  // 1000]". With no notes on either side, the marker stands alone.
  const std::optional<std::string>& kept = has_text(p.notes) ? p.notes : s.notes;
  const std::string notes = has_text(kept) ? *kept + "\n" + marker : marker;
  // A flag set on either invoice ends up on the primary, except for the bits in kReserved, which
  // are removed even if the primary had them.
  const std::int64_t flags = (p.system_flags | s.system_flags) & ~system_flags::kReserved;
  auto stmt = conn.prepare_cached(
      "UPDATE invoices SET issuer = COALESCE(issuer, ?2), issuer_tax_id = COALESCE(issuer_tax_id, ?3),"
      " buyer = COALESCE(buyer, ?4), buyer_tax_id = COALESCE(buyer_tax_id, ?5),"
      " invoice_number = COALESCE(invoice_number, ?6), invoice_code = COALESCE(invoice_code, ?7),"
      " check_code = COALESCE(check_code, ?8), external_ref = COALESCE(external_ref, ?9),"
      " issued_at_ms = COALESCE(issued_at_ms, ?10), amount_tax_minor = COALESCE(amount_tax_minor, ?11),"
      " amount_excl_tax_minor = COALESCE(amount_excl_tax_minor, ?12), tax_rate_bp = COALESCE(tax_rate_bp, ?13),"
      " notes = ?14, system_flags = ?15, updated_at_ms = ?16 WHERE invoice_id = ?1");
  if (!stmt) return std::unexpected(stmt.error().text());
  // The values must be listed in the order ?1 to ?16, starting with the primary's id, although ?1
  // appears last in the SQL. For the twelve filled columns, the primary's value wins and the
  // secondary's is used only where the primary has NULL.
  stmt->bind_all(primary_id, first_of(p.issuer, s.issuer), first_of(p.issuer_tax_id, s.issuer_tax_id),
                 first_of(p.buyer, s.buyer), first_of(p.buyer_tax_id, s.buyer_tax_id),
                 first_of(p.invoice_number, s.invoice_number), first_of(p.invoice_code, s.invoice_code),
                 first_of(p.check_code, s.check_code), first_of(p.external_ref, s.external_ref),
                 first_of(p.issued_at_ms, s.issued_at_ms), first_of(p.amount_tax_minor, s.amount_tax_minor),
                 first_of(p.amount_excl_tax_minor, s.amount_excl_tax_minor), first_of(p.tax_rate_bp, s.tax_rate_bp),
                 notes, flags, now_ms);
  if (auto r = stmt->run(); !r) return std::unexpected(r.error().text());
  // The secondary keeps all its own values and is only stamped as deleted, which is what makes a
  // later split possible. The stamp is the same time as in the marker and in the result.
  if (auto r = conn.execute("UPDATE invoices SET deleted_at_ms = ?2, updated_at_ms = ?2 WHERE invoice_id = ?1",
                            secondary_id, now_ms);
      !r)
    return std::unexpected(r.error().text());
  // The primary's searchable texts (issuer, buyer, number, notes) changed.
  if (auto r = persist::refresh_fts_row(conn, primary_id); !r) return std::unexpected(r.error());
  if (auto r = tx->commit(); !r) return std::unexpected(db::commit_error_text(r.error()));
  return std::optional<MergeOutcome>(
      MergeOutcome{p.scope_id, std::string(primary_id), std::string(secondary_id), now_ms});
}

// Restores a trashed invoice and removes its markers from the notes of live invoices. The invoice
// need not come from a merge: with no marker found, it is simply restored. Fields, notes and flags
// that the primary took over in the merge stay there, since nothing records which ones they were.
std::expected<std::optional<std::pair<std::string, std::string>>, std::string> split_merged(db::Connection& conn,
                                                                                            std::string_view invoice_id,
                                                                                            std::int64_t now_ms) {
  using Out = std::optional<std::pair<std::string, std::string>>;
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(tx.error().text());
  auto row = db::first_row(conn, "SELECT scope_id FROM invoices WHERE invoice_id = ?1 AND deleted_at_ms IS NOT NULL",
                           invoice_id, "");
  if (!row) return std::unexpected(row.error());
  if (!*row) return Out{};
  auto scope = db::required_text_column(**row, 0);
  if (!scope) return std::unexpected(scope.error());
  // The scope has been read out by now, so the select can be released before the same row is
  // updated.
  row->reset();
  if (auto r = conn.execute("UPDATE invoices SET deleted_at_ms = NULL, updated_at_ms = ?2 WHERE invoice_id = ?1",
                            invoice_id, now_ms);
      !r)
    return std::unexpected(r.error().text());
  // The id is a bound value matched byte for byte: "%" or "_" in it select
  // nothing but markers of that very id.
  std::vector<std::pair<std::string, std::string>> marked;
  {
    // The matches are collected first and updated afterwards, so the table is not changed while
    // this statement is still stepping through it. Rows without notes drop out, because instr on
    // NULL gives NULL.
    auto stmt = conn.prepare_cached(
        "SELECT invoice_id, COALESCE(notes, '') FROM invoices WHERE deleted_at_ms IS NULL"
        " AND instr(notes, '[merged from ' || ?1 || ' @ ') > 0");
    if (!stmt) return std::unexpected(stmt.error().text());
    stmt->bind(1, invoice_id);
    for (;;) {
      auto more = stmt->step();
      if (!more) return std::unexpected(more.error().text());
      if (!*more) break;
      marked.emplace_back(stmt->text_at(0), stmt->text_at(1));
    }
  }
  for (const auto& [id, notes] : marked) {
    const std::string stripped = strip_merged_marker(notes, invoice_id);
    // The search finds the marker's beginning anywhere in the notes, but just whole marker lines
    // are stripped. Notes such as "see [merged from B @ 1000]" come back unchanged, and the row is
    // then neither written nor given a new update time.
    if (stripped == notes) continue;
    // Notes that held nothing but the marker go back to NULL instead of staying as empty text.
    auto r =
        stripped.empty()
            ? conn.execute("UPDATE invoices SET notes = NULL, updated_at_ms = ?2 WHERE invoice_id = ?1", id, now_ms)
            : conn.execute("UPDATE invoices SET notes = ?2, updated_at_ms = ?3 WHERE invoice_id = ?1", id, stripped,
                           now_ms);
    if (!r) return std::unexpected(r.error().text());
    if (auto fts = persist::refresh_fts_row(conn, id); !fts) return std::unexpected(fts.error());
  }
  if (auto r = tx->commit(); !r) return std::unexpected(db::commit_error_text(r.error()));
  return Out(std::in_place, std::move(*scope), std::string(invoice_id));
}

// Sets the flag on each live invoice in one transaction and returns the scope and id of those it
// marked. Unknown or trashed ids are skipped, and an id given twice is returned twice.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> dismiss_candidates(
    db::Connection& conn, const std::vector<std::string>& invoice_ids, std::int64_t now_ms) {
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(tx.error().text());
  std::vector<std::pair<std::string, std::string>> marked;
  for (const auto& id : invoice_ids) {
    auto scope =
        conn.query_optional_text("SELECT scope_id FROM invoices WHERE invoice_id = ?1 AND deleted_at_ms IS NULL", id);
    if (!scope) return std::unexpected(scope.error().text());
    if (!*scope) continue;
    // The bit is added to the stored value by the statement itself, so other flags survive and
    // marking an invoice again changes only its update time.
    if (auto r = conn.execute("UPDATE invoices SET system_flags = system_flags | ?2, updated_at_ms = ?3"
                              " WHERE invoice_id = ?1",
                              id, system_flags::kNoDuplicateDetection, now_ms);
        !r)
      return std::unexpected(r.error().text());
    marked.emplace_back(std::move(**scope), id);
  }
  if (auto r = tx->commit(); !r) return std::unexpected(db::commit_error_text(r.error()));
  return marked;
}

// ---------------------------------------------------------------------------
// Handlers

boost::asio::awaitable<Envelope> handle_list_candidates(const json& params) {
  // Supplies just the query and the name "groups" for the result; the request parameters are
  // passed on untouched to answer_scope_listing.
  const scopes::ScopeListing listing = [](db::Connection& c, const std::string& scope) {
    return scopes::json_rows(list_candidate_groups(c, scope));
  };
  co_return co_await scopes::answer_scope_listing(params, "groups", listing);
}

boost::asio::awaitable<Envelope> handle_merge(const json& params) {
  const json* p = handler_support::field(params, "primaryInvoiceId");
  if (!p || !p->is_string()) co_return commands::invalid_args("primaryInvoiceId is required");
  const json* s = handler_support::field(params, "secondaryInvoiceId");
  if (!s || !s->is_string()) co_return commands::invalid_args("secondaryInvoiceId is required");
  std::string primary = p->get<std::string>(), secondary = s->get<std::string>();
  // With the same id on both sides, merge_pair would fill the row from itself and then move it to
  // the trash, leaving no live invoice.
  if (primary == secondary) co_return commands::invalid_args("primary and secondary must differ");
  auto op = [primary, secondary](db::Connection& c) { return merge_pair(c, primary, secondary, commands::now_ms()); };
  auto merged = co_await db::spawn_db(std::move(op));
  if (!merged) co_return commands::db_error(std::move(merged.error()));
  if (!*merged) co_return not_found("one or both invoices were not found or already soft-deleted");
  const auto& m = **merged;
  // Both rows changed, so each gets its own event. The duplicates event is sent once, since the
  // two invoices share a scope.
  events::emit_invoices_changed(m.scope_id, m.primary_id, "merged");
  events::emit_invoices_changed(m.scope_id, m.secondary_id, "merged");
  events::emit_duplicates_changed(m.scope_id);
  co_return handler_support::success(
      json{{"primaryInvoiceId", m.primary_id}, {"secondaryInvoiceId", m.secondary_id}, {"mergedAtMs", m.merged_at_ms}});
}

boost::asio::awaitable<Envelope> handle_split(const json& params) {
  const json* v = handler_support::field(params, "invoiceId");
  if (!v || !v->is_string()) co_return commands::invalid_args("invoiceId is required");
  std::string id = v->get<std::string>();
  auto op = [id](db::Connection& c) { return split_merged(c, id, commands::now_ms()); };
  auto split = co_await db::spawn_db(std::move(op));
  if (!split) co_return commands::db_error(std::move(split.error()));
  // This answer covers an unknown id as well as a live invoice, because split_merged searches only
  // the trash.
  if (!*split) co_return not_found("invoice not found or not soft-deleted");
  events::emit_invoices_changed((*split)->first, id, "split");
  events::emit_duplicates_changed((*split)->first);
  co_return handler_support::success(json{{"invoiceId", id}});
}

boost::asio::awaitable<Envelope> handle_dismiss(const json& params) {
  const json* ids_value = handler_support::field(params, "invoiceIds");
  if (!ids_value || !ids_value->is_array()) co_return commands::invalid_args("invoiceIds is required");
  if (ids_value->empty()) co_return commands::invalid_args("invoiceIds must not be empty");
  // The number in the text has to follow kMaxDismissIds when that changes.
  if (ids_value->size() > kMaxDismissIds) co_return commands::invalid_args("invoiceIds capped at 100 per call");
  std::vector<std::string> ids;
  for (const auto& entry : *ids_value) {
    if (!entry.is_string()) co_return commands::invalid_args("invoiceIds entries must be strings");
    if (entry.get_ref<const std::string&>().empty())
      co_return commands::invalid_args("invoiceIds contains empty string");
    ids.push_back(entry.get<std::string>());
  }
  auto op = [ids = std::move(ids)](db::Connection& c) { return dismiss_candidates(c, ids, commands::now_ms()); };
  auto marked = co_await db::spawn_db(std::move(op));
  if (!marked) co_return commands::db_error(std::move(marked.error()));
  // Collects each scope once, so that the duplicates event is not repeated for every invoice.
  // Three marked invoices in scopes a, b, a lead to three invoice events but only two duplicates
  // events, for a and then b.
  std::set<std::string> scopes_touched;  // ascending byte order
  json listed = json::array();
  for (const auto& [scope, id] : *marked) {
    events::emit_invoices_changed(scope, id, "dup_dismissed");
    scopes_touched.insert(scope);
    listed.push_back(id);
  }
  for (const auto& scope : scopes_touched) events::emit_duplicates_changed(scope);
  co_return handler_support::success(
      json{{"dismissedCount", static_cast<std::int64_t>(marked->size())}, {"invoiceIds", std::move(listed)}});
}

}  // namespace pimo::invoice::dedupe

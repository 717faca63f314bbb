/*
 * Turns the filter object of a request into SQL conditions and reads one page of invoice
 * summaries, either joined to the full-text index or straight from the invoices table.
 * parse_filters checks the JSON and fills Filters; clauses_of then produces the condition text and
 * its values together, page_sql puts the text into the statement and bind_clauses binds the
 * values. The text and the values come from separate calls of clauses_of, so both calls must see
 * the same Filters or the placeholders no longer match what is bound.
 */
#include "core/invoice/search.h"

#include <algorithm>
#include <charconv>
#include <variant>
#include <utility>

#include "core/db.h"
#include "core/text.h"

namespace pimo::invoice::search {
namespace {

using nlohmann::json;

constexpr std::string_view kStatuses[] = {"inbox", "reviewed", "pending_submit", "reimbursed", "archived", "void"};
constexpr std::string_view kListKeys[] = {"status", "providerKind", "hasTag"};
// parse_filters pairs these keys by position with its array of target fields, so the order here
// and there must change together.
constexpr std::string_view kIntKeys[] = {"minAmountMinor", "maxAmountMinor", "issuedAfterMs", "issuedBeforeMs"};

// Builds the list quoted in the refusal of an unknown status, in the form ["inbox", "reviewed",
// ...]. A size above 1 means something already follows the bracket, so a comma is due.
std::string allowed_statuses() {
  std::string out = "[";
  for (const auto s : kStatuses) {
    if (out.size() > 1) out += ", ";
    out += "\"" + std::string(s) + "\"";
  }
  return out + "]";
}

// The first bad entry refuses the whole list. Entries are stored trimmed and the status check runs
// on the trimmed text, so " inbox " passes as "inbox"; provider kinds and tags are not held
// against a list. Duplicates are kept.
std::expected<std::vector<std::string>, std::string> read_list(const json& v, std::string_view key) {
  const std::string name = "filters." + std::string(key);
  if (!v.is_array()) return std::unexpected(name + " must be an array of strings");
  if (v.empty()) return std::unexpected(name + " must not be an empty array");
  std::vector<std::string> out;
  for (const auto& entry : v) {
    if (!entry.is_string()) return std::unexpected(name + " entries must be strings");
    const std::string trimmed(text::trim_unicode(entry.get_ref<const std::string&>()));
    if (trimmed.empty()) return std::unexpected(name + " contains empty string");
    if (key == "status" && std::ranges::find(kStatuses, std::string_view(trimmed)) == std::end(kStatuses))
      return std::unexpected(name + " value '" + trimmed + "' is not allowed (expected one of " + allowed_statuses() +
                             ")");
    out.push_back(trimmed);
  }
  return out;
}

// The filter clauses, each joined with " AND ", and their bound values.
struct Clauses {
  // Starts with " AND " when not empty, so it can only follow a WHERE condition that is already
  // there; without filters it is empty.
  std::string sql;
  // One value for each "?" in `sql`, in the same order. Integers stay integers, so that they are
  // bound as numbers.
  std::vector<std::variant<std::string, std::int64_t>> values;
};

// Two statuses and a minimum of 500 give " AND i.status IN (?,?) AND i.amount_total_minor >= ?"
// with three values: the two texts, then 500. Request values go into `values`, not into the SQL
// text.
Clauses clauses_of(const Filters& f) {
  Clauses c;
  // An empty list means no restriction; without the early return it would produce "IN ()", which
  // matches no row.
  auto in_list = [&](std::string_view column, const std::vector<std::string>& values) {
    if (values.empty()) return;
    c.sql += " AND " + std::string(column) + " IN (";
    for (std::size_t i = 0; i < values.size(); ++i) {
      c.sql += i ? ",?" : "?";
      c.values.emplace_back(values[i]);
    }
    c.sql += ")";
  };
  in_list("i.status", f.status);
  in_list("i.provider_kind", f.provider_kind);
  // A tag is carried when one text element of the tags array equals it.
  for (const auto& tag : f.has_tag) {
    // Each tag adds its own condition, so a row must satisfy them all. json_each raises an error
    // on malformed JSON, and CASE makes sure json_valid is tested first; a row with malformed or
    // NULL tags simply does not match.
    c.sql +=
        " AND CASE WHEN json_valid(i.tags) THEN EXISTS (SELECT 1 FROM json_each(i.tags) t"
        " WHERE t.type = 'text' AND t.value = ?) ELSE 0 END";
    c.values.emplace_back(tag);
  }
  // The bounds are inclusive. A row whose column is NULL fails the comparison, so undated invoices
  // drop out as soon as either date bound is set.
  auto bound = [&](std::string_view condition, const std::optional<std::int64_t>& v) {
    if (!v) return;
    c.sql += " AND " + std::string(condition);
    c.values.emplace_back(*v);
  };
  bound("i.amount_total_minor >= ?", f.min_amount_minor);
  bound("i.amount_total_minor <= ?", f.max_amount_minor);
  bound("i.issued_at_ms >= ?", f.issued_after_ms);
  bound("i.issued_at_ms <= ?", f.issued_before_ms);
  return c;
}

// run_page reads these columns by position, so a column added or moved here changes the indexes
// there.
constexpr std::string_view kColumns =
    "SELECT i.invoice_id, i.scope_id, i.provider_kind, i.status, i.currency, i.amount_total_minor, i.system_flags,"
    " i.issued_at_ms, i.issuer, i.buyer, i.invoice_number, i.confidence";

// Binds in the order in which the placeholders stand in page_sql. With a match expression and one
// filter value the indexes are 1 match, 2 scope, 3 filter, 4 limit, 5 offset; without the
// expression everything moves down by one.
void bind_clauses(db::Statement& stmt, std::optional<std::string_view> match, std::string_view scope_id,
                  const Clauses& clauses, std::int64_t limit, std::int64_t offset) {
  int index = 1;
  if (match) stmt.bind(index++, *match);
  stmt.bind(index++, scope_id);
  for (const auto& v : clauses.values) std::visit([&](const auto& x) { stmt.bind(index++, x); }, v);
  stmt.bind(index++, limit);
  stmt.bind(index++, offset);
}

std::expected<Page, QueryFailure> run_page(db::Connection& conn, const std::string& sql,
                                           std::optional<std::string_view> match, std::string_view scope_id,
                                           const Clauses& clauses, std::int64_t limit, std::int64_t offset) {
  // The SQL text depends on which filters are set and how long their lists are, not on their
  // values, so requests of the same shape ask for the same statement.
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(QueryFailure{stmt.error().text()});
  bind_clauses(*stmt, match, scope_id, clauses, limit, offset);
  Page rows;
  for (;;) {
    auto more = stmt->step();
    if (!more) {
      // The full-text parser answers a plain SQL error for an expression
      // it cannot read; busy, locked, I/O and corruption have codes of
      // their own and stay store failures.
      const bool invalid = match.has_value() && more.error().code == SQLITE_ERROR;
      // A failure part way through discards the rows already read; the caller gets a full page or
      // an error.
      return std::unexpected(QueryFailure{more.error().text(), invalid});
    }
    if (!*more) break;
    InvoiceSummaryRow r;
    r.invoice_id = stmt->text_at(0);
    r.scope_id = stmt->text_at(1);
    r.provider_kind = stmt->text_at(2);
    r.status = stmt->text_at(3);
    r.currency = stmt->text_at(4);
    r.amount_total_minor = stmt->int64_at(5);
    r.system_flags = stmt->int64_at(6);
    r.issued_at_ms = stmt->optional_int64_at(7);
    r.issuer = stmt->optional_text_at(8);
    r.buyer = stmt->optional_text_at(9);
    r.invoice_number = stmt->optional_text_at(10);
    r.confidence = stmt->optional_int64_at(11);
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace

// A bound counts by being present, not by its value: a minimum of 0 is still a filter.
bool Filters::any() const {
  return !status.empty() || !provider_kind.empty() || !has_tag.empty() || min_amount_minor || max_amount_minor ||
         issued_after_ms || issued_before_ms;
}

// Null gives empty Filters. Unknown keys are looked for before any value is read, so a misspelled
// key is reported ahead of a bad value.
std::expected<Filters, std::string> parse_filters(const json& value) {
  Filters f;
  if (value.is_null()) return f;
  if (!value.is_object()) return std::unexpected("filters must be an object");
  for (const auto& [key, v] : value.items()) {
    const bool known = std::ranges::find(kListKeys, std::string_view(key)) != std::end(kListKeys) ||
                       std::ranges::find(kIntKeys, std::string_view(key)) != std::end(kIntKeys);
    if (!known) return std::unexpected("filters." + key + " is not supported");
  }
  for (const auto key : kListKeys) {
    const auto it = value.find(key);
    // A key set to null counts as absent, whereas an empty array is refused by read_list.
    if (it == value.end() || it->is_null()) continue;
    auto list = read_list(*it, key);
    if (!list) return std::unexpected(list.error());
    (key == "status" ? f.status : key == "providerKind" ? f.provider_kind : f.has_tag) = std::move(*list);
  }
  // Same order as kIntKeys; the loop below joins the two by index.
  std::optional<std::int64_t>* targets[] = {&f.min_amount_minor, &f.max_amount_minor, &f.issued_after_ms,
                                             &f.issued_before_ms};
  for (std::size_t i = 0; i < std::size(kIntKeys); ++i) {
    const auto it = value.find(kIntKeys[i]);
    if (it == value.end() || it->is_null()) continue;
    // The JSON library keeps non-negative parsed integers as unsigned, so a value above INT64_MAX
    // has to be caught here, before the conversion to a signed type could turn it negative. A
    // number written as 5.0 is a float and is refused.
    const bool fits = it->is_number_integer() && (!it->is_number_unsigned() || it->get<std::uint64_t>() <= INT64_MAX);
    if (!fits) return std::unexpected("filters." + std::string(kIntKeys[i]) + " must be an integer");
    *targets[i] = it->get<std::int64_t>();
  }
  // Equal bounds are allowed and select exactly that value.
  if (f.min_amount_minor && f.max_amount_minor && *f.min_amount_minor > *f.max_amount_minor)
    return std::unexpected("minAmountMinor must be <= maxAmountMinor");
  if (f.issued_after_ms && f.issued_before_ms && *f.issued_after_ms > *f.issued_before_ms)
    return std::unexpected("issuedAfterMs must be <= issuedBeforeMs");
  return f;
}

// "+20" gives 20 and "-5" gives 0, while "", "++5", "12a" and " 20" give none. from_chars does not
// take a leading plus, which is why one is stripped first.
std::optional<std::int64_t> cursor_as_offset(const std::optional<std::string>& cursor) {
  if (!cursor) return 0;
  std::string_view text = *cursor;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return std::max<std::int64_t>(value, 0);
}

std::string page_sql(bool with_text, const Filters& filters) {
  const std::string clauses = clauses_of(filters).sql;
  // bm25 gives smaller numbers to better matches, so ascending order puts the best first.
  if (with_text)
    return std::string(kColumns) +
           " FROM invoices_fts JOIN invoices i ON i.invoice_id = invoices_fts.invoice_id"
           " WHERE invoices_fts MATCH ? AND i.scope_id = ? AND i.deleted_at_ms IS NULL" +
           clauses +
           " ORDER BY bm25(invoices_fts), (i.issued_at_ms IS NULL), i.issued_at_ms DESC,"
           " i.invoice_id DESC LIMIT ? OFFSET ?";
  // "IS NULL" sorts as 0 before 1, which puts undated invoices last. The invoice id settles equal
  // dates, so that rows keep a fixed order from one offset page to the next.
  return std::string(kColumns) + " FROM invoices i WHERE i.scope_id = ? AND i.deleted_at_ms IS NULL" + clauses +
         " ORDER BY (i.issued_at_ms IS NULL), i.issued_at_ms DESC, i.invoice_id DESC LIMIT ? OFFSET ?";
}

// The expression must be given exactly when the statement was built with `with_text`, and
// `filters` must be those page_sql received.
void bind_page(db::Statement& stmt, std::optional<std::string_view> match_expression, std::string_view scope_id,
               const Filters& filters, std::int64_t limit, std::int64_t offset) {
  bind_clauses(stmt, match_expression, scope_id, clauses_of(filters), limit, offset);
}

std::expected<Page, QueryFailure> query_page_fts(db::Connection& conn, std::string_view match_expression,
                                                 std::string_view scope_id, const Filters& filters,
                                                 std::int64_t limit, std::int64_t offset) {
  return run_page(conn, page_sql(true, filters), match_expression, scope_id, clauses_of(filters), limit, offset);
}

// Without a match expression run_page leaves `invalid_expression` false for every failure.
std::expected<Page, QueryFailure> query_page_filters_only(db::Connection& conn, std::string_view scope_id,
                                                          const Filters& filters, std::int64_t limit,
                                                          std::int64_t offset) {
  return run_page(conn, page_sql(false, filters), std::nullopt, scope_id, clauses_of(filters), limit, offset);
}

}  // namespace pimo::invoice::search

// The invoice library listing: the two SQL functions the library queries
// call (party keys and the presence of an original on disk), the listing
// filter read from a request, one keyset page of a scope newest first, and
// the facets and totals of what the filter selects, all read in one read
// transaction. Also the invoice-number match the worker uses to tie a
// document to one invoice.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pimo::db {
class Connection;
class Statement;
}  // namespace pimo::db
namespace pimo::record {
class Writer;
}

namespace pimo::invoice::library {

// ---------------------------------------------------------------------------
// SQL functions

// The party key of a name and a tax identifier (absent counts as empty):
// "tax:" + the tax id without any Unicode white space, upper-cased with the
// full case mapping; else "name:" + the name's words joined by single spaces,
// lower-cased; else "unknown".
std::string party_key(std::string_view name, std::string_view tax_id);

// Whether the blob of `sha256` is a regular file of exactly `size_bytes` in
// the blob store (not following a symbolic link); 0 for a size of 0 or less
// and for anything that cannot be examined.
bool blob_file_present(std::string_view sha256, std::int64_t size_bytes);

// Registers invoice_blob_present(digest, size) on the connection, once per
// connection, and empties the connection's cache of its answers. Each store
// operation calls it before its queries, so one listing looks at each blob
// once and a blob deleted or replaced since an earlier operation is seen as
// it is now. A failure is the database's text.
std::expected<void, std::string> register_blob_present(db::Connection& conn);

// How many times the blob check has looked at the file system in this
// process (cache misses); the benchmark prints it beside the blob count.
std::uint64_t blob_checks_made();

// Registers invoice_blob_present and invoice_party_key on the connection.
std::expected<void, std::string> register_functions(db::Connection& conn);

// ---------------------------------------------------------------------------
// The listing filter

struct Cursor {
  std::optional<std::int64_t> issued_at_ms;  // none: an invoice without issue time
  std::string invoice_id;
  bool operator==(const Cursor&) const = default;
};

// Reads "<issued at>:<invoice id>", split at the first colon: the id must
// not be empty; the left part is "null", -1 (no issue time) or a decimal
// integer with an optional sign that fits 64 bits.
std::optional<Cursor> parse_cursor(std::string_view text);
// "<issued at or -1>:<invoice id>".
std::string cursor_text(const std::optional<std::int64_t>& issued_at_ms, std::string_view invoice_id);

inline constexpr std::int64_t kDefaultPageSize = 50;
inline constexpr std::int64_t kMaxPageSize = 500;
inline constexpr std::size_t kMaxQueryBytes = 512;
inline constexpr std::size_t kMaxPartyKeys = 100;
inline constexpr std::size_t kMaxPartyKeyBytes = 1024;

struct Filter {
  std::string scope_id = "personal";
  std::optional<std::string> account_id;
  std::optional<std::int64_t> issued_after_ms;
  std::optional<std::int64_t> issued_before_ms;
  std::string original_state = "all";  // "all", "ready", "missing"
  std::string query;                   // lower-cased
  std::string source_kind = "all";     // "all", "mail", "manual"
  std::string issuer_keys = "[]";      // compact JSON array text
  std::string buyer_keys = "[]";
  bool needs_review_only = false;
  std::int64_t page_size = kDefaultPageSize;
  std::optional<Cursor> cursor;
  bool include_facets = false;

  // Binds the ten filter values to ?1 .. ?10 in table order.
  void bind_values(db::Statement& stmt) const;
};

// A party-key list of the request ("issuerKeys" or "buyerKeys"): absent or
// null gives "[]"; an array of at most 100 texts of 1 to 1024 bytes gives
// its compact JSON text; anything else fails with KEY + " must contain at
// most 100 non-empty party keys".
std::expected<std::string, std::string> keys(const nlohmann::json& request, std::string_view key);

// The request's filter, checked in the listing's order; the failure is the
// message of the refused check.
std::expected<Filter, std::string> parse_request(const nlohmann::json& request);

// ---------------------------------------------------------------------------
// Store operations (blocking; the caller gives the connection)

// The data object of "invoices.list" as compact JSON text, written as it is
// read (keys in ascending byte order, stored text in
// record::append_quoted_replacing's form): one page ("invoices",
// "nextCursor") and, with include_facets, "issuers", "buyers" and "totals",
// read in one read transaction. Registers both functions first. Failures
// are the database's text.
std::expected<std::string, std::string> list_page(db::Connection& conn, const Filter& filter);

// Writes the facets of the live invoices of a scope for the party column
// "issuer" or "buyer" to `w`: an array of {"count","key","name","taxId"}
// ordered by name without regard to ASCII case (no name first), then key.
std::expected<void, std::string> write_facets(db::Connection& conn, std::string_view scope_id, std::string_view column,
                                              record::Writer& w);

// ["mail"], ["manual"], both or [] for one invoice; [] for an unknown id.
std::expected<nlohmann::json, std::string> source_kinds(db::Connection& conn, std::string_view invoice_id);

// The statements of a listing (the benchmark runs them as its floor): the
// page (?1 .. ?10 the filter, ?11 .. ?13 the cursor, ?14 the limit), the
// counts and the amounts of the totals (?1 .. ?10), and the facets of a
// party column (?1 the scope).
const std::string& page_sql();
const std::string& counts_sql();
const std::string& amounts_sql();
const std::string& facets_sql(std::string_view column);
// The one seller, as its invoices store it, that the filter's issuer keys
// name among the scope's live invoices; none when they name none, several,
// or no issuer keys are given. A listing of one seller reads its invoices
// from the sellers' index, newest first, instead of walking the scope: the
// seller statements, whose ?15 and ?16 are the seller's name and tax id and
// whose ?8 (the keys) is bound to "[]", the pair standing for it.
struct Seller {
  std::optional<std::string> name;
  std::optional<std::string> tax_id;
  bool operator==(const Seller&) const = default;
};
std::expected<std::optional<Seller>, std::string> one_seller(db::Connection& conn, const Filter& filter);
// The stored pairs `one_seller` reads (?1 the scope, ?8 the issuer keys).
const std::string& seller_pairs_sql();
// One seller's totals from the sellers' index alone (?1 the scope, ?15 and
// ?16 the seller), which the listing runs instead of the seller's counts
// and amounts when `seller_totals_from_kept_state` says so: the filter names
// that seller and nothing else, and every live invoice of the seller has
// its kept original state.
const std::string& seller_kept_counts_sql();
const std::string& seller_kept_amounts_sql();
std::expected<bool, std::string> seller_totals_from_kept_state(db::Connection& conn, const Filter& filter,
                                                               const Seller& seller);
const std::string& seller_page_sql();
const std::string& seller_counts_sql();
const std::string& seller_amounts_sql();
// The totals of a whole scope read from the totals index (?1 the scope),
// which the listing runs instead of the counts and the amounts when
// `totals_from_kept_state` says so: the filter selects the whole scope and
// every live invoice of it has its kept original state.
const std::string& kept_counts_sql();
const std::string& kept_amounts_sql();
std::expected<bool, std::string> totals_from_kept_state(db::Connection& conn, const Filter& filter);

// One step of the fill of the kept original state of a store from before it
// was kept (run off the GUI path, in steps, until `more` is false): up to
// `limit` blob rows looked at, or when none is left unknown, up to `limit`
// invoices after `after_rowid` given their state. The caller passes the
// answer's `after_rowid` to the next step.
struct KeptStateFill {
  std::int64_t blobs = 0;
  std::int64_t invoices = 0;
  std::int64_t after_rowid = 0;
  bool more = false;
};
std::expected<KeptStateFill, std::string> fill_kept_state(db::Connection& conn, std::int64_t limit,
                                                          std::int64_t after_rowid);

// ---------------------------------------------------------------------------
// Invoice numbers

// The one candidate of 8 to 20 ASCII digits that stands in `text` as a whole
// run of ASCII digits; none when no candidate does or when two different
// candidates do.
std::optional<std::string> unique_number_match(std::span<const std::string> candidates, std::string_view text);

}  // namespace pimo::invoice::library

/*
 * Answers a JSON invoice-list request with one JSON object built from SQLite reads: a page of
 * invoices, a cursor for the next page and, on request, the party lists and totals. parse_request
 * turns the request into a Filter; list_page then registers two SQL functions on the connection,
 * opens a read transaction, picks the statements that fit the filter and writes rows straight into
 * the output. The general statements can serve every filter, while narrower ones read an index
 * when the filter names one stored seller or nothing at all, and must give the same numbers. Both
 * paths to the totals depend on kept_original_ready, which fill_kept_state fills in batches. State
 * shared across calls is a per-connection cache of blob file answers and a process-wide registry
 * of connections already set up.
 */
#include "core/invoice/library.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <charconv>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "core/blob_store.h"
#include "core/db.h"
#include "core/db_write_scope.h"
#include "core/invoice/records.h"
#include "core/invoice/root_case.h"
#include "core/record.h"
#include "core/storage_security.h"
#include "core/text.h"

namespace pimo::invoice::library {
namespace {

using nlohmann::json;

// Process-wide tally of blob checks, over all connections. Relaxed order is enough because no
// other data is published through it. Answers served from a BlobCache do not add to it, and
// neither do sizes of zero or less.
std::atomic<std::uint64_t> g_blob_checks{0};

// The text must be fetched before the byte count: sqlite3_value_text may convert the value, and
// sqlite3_value_bytes then gives the length of that converted text. The view points into memory
// SQLite owns, so it must not outlive the SQL function call. NULL gives an empty view.
std::string_view column_text(sqlite3_value* value) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return bytes ? std::string_view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(value))) : std::string_view();
}

// Reads a text-or-NULL argument; false (with the statement failed) for any
// other type or for text that is not UTF-8.
bool optional_text_arg(sqlite3_context* ctx, sqlite3_value* value, std::string_view& out) {
  const int type = sqlite3_value_type(value);
  // NULL and empty text become the same empty view, so party_key treats a missing name or tax id
  // like a blank one.
  if (type == SQLITE_NULL) {
    out = {};
    return true;
  }
  if (type != SQLITE_TEXT) {
    sqlite3_result_error(ctx, "invoice_party_key: arguments must be text or NULL", -1);
    return false;
  }
  out = column_text(value);
  if (!text::is_valid_utf8(out)) {
    sqlite3_result_error(ctx, "invoice_party_key: text is not valid UTF-8", -1);
    return false;
  }
  return true;
}

// The SQL side of party_key. When an argument is refused, optional_text_arg has already set the
// error on the context, so returning without a result is enough to fail the statement.
void party_key_fn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  std::string_view name, tax_id;
  if (argc != 2 || !optional_text_arg(ctx, argv[0], name) || !optional_text_arg(ctx, argv[1], tax_id)) return;
  const std::string key = party_key(name, tax_id);
  // SQLITE_TRANSIENT makes SQLite copy the bytes before this returns; the key is a local string
  // and is gone afterwards.
  sqlite3_result_text(ctx, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
}

// The answers of invoice_blob_present on one connection, and the blob root
// as the current store operation found it: securing the root walks and
// opens every folder of its path, so it is done once per operation, not
// once per blob.
struct BlobCache {
  // Guards the two members below. blob_present_fn holds it through the file check, and
  // register_blob_present takes it to empty the cache.
  std::mutex mutex;
  // Keyed by the digest as the row spells it, together with the size, so the same digest with
  // another size is a separate question.
  std::map<std::pair<std::string, std::int64_t>, bool, std::less<>> answers;
  std::optional<std::optional<std::filesystem::path>> root;  // outer: looked at yet; inner: none when unusable
  // The connection's serial, kept here because drop_blob_cache gets nothing but this object and
  // needs it to find the registry entry.
  std::uint64_t serial = 0;
};

// Whether `path` is a regular file of exactly `size_bytes`, not following a
// symbolic link.
bool regular_file_of_size(const std::filesystem::path& path, std::int64_t size_bytes) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && static_cast<std::int64_t>(st.st_size) == size_bytes;
}

// The blob file check under a root secured by this operation.
bool blob_file_present_under(BlobCache& cache, std::string_view sha256, std::int64_t size_bytes) {
  // A blob without bytes counts as absent, decided before the tally and before the root is
  // touched.
  if (size_bytes <= 0) return false;
  g_blob_checks.fetch_add(1, std::memory_order_relaxed);
  // The root is secured when the first blob is asked about, so an operation that needs no file
  // check never pays for it. A failure is remembered too: the outer optional is then set and the
  // inner one empty, and the remaining blobs of the operation answer false without another try.
  if (!cache.root) {
    const auto& ctx = blob_store::default_context();
    cache.root = storage_security::ensure_private_directory(ctx.root) ? std::optional(ctx.root) : std::nullopt;
  }
  // The digest has to be proven hex before it is used to build a path, since it comes from a table
  // row and fanout_path turns it into folder and file names.
  if (!*cache.root || !blob_store::is_sha256_hex(sha256)) return false;
  return regular_file_of_size(blob_store::fanout_path(**cache.root, blob_store::normalize_digest(sha256)), size_bytes);
}

// The connections (by serial) that hold our functions. Registering a
// function again would expire every prepared statement of the connection
// (SQLite re-prepares them all), so each connection registers once and a
// store operation only empties its cache. Entries leave when SQLite drops
// the function with its connection. Never destroyed: connections may close
// during the process's exit.
struct Registrations {
  // Guards both collections. Where a cache's mutex is needed as well, this one is taken first;
  // blob_present_fn takes the cache's mutex without this one, so the order cannot be reversed
  // there.
  std::mutex mutex;
  std::map<std::uint64_t, BlobCache*> blob_caches;
  std::set<std::uint64_t> party_keys;
};
Registrations& registrations() {
  static auto* r = new Registrations();
  return *r;
}

// Destructor callback SQLite runs when it lets go of invoice_blob_present. The cache is taken out
// of the registry before it is deleted, so register_blob_present cannot find a pointer to freed
// memory.
void drop_blob_cache(void* p) {
  auto* cache = static_cast<BlobCache*>(p);
  {
    auto& r = registrations();
    std::lock_guard lock(r.mutex);
    const auto it = r.blob_caches.find(cache->serial);
    // After a failed registration the cache was never entered, so there may be nothing to erase.
    // Comparing the pointer makes sure that only this cache's own entry is removed.
    if (it != r.blob_caches.end() && it->second == cache) r.blob_caches.erase(it);
  }
  delete cache;
}

// Destructor callback for invoice_party_key. Its user data is a heap copy of the connection's
// serial, which party_key_fn does not read; it exists so that this callback knows which
// registration has ended.
void drop_party_key(void* p) {
  auto* serial = static_cast<std::uint64_t*>(p);
  {
    auto& r = registrations();
    std::lock_guard lock(r.mutex);
    r.party_keys.erase(*serial);
  }
  delete serial;
}

// The SQL function behind original_ready for invoices without a kept state. A wrong argument type
// fails the whole statement instead of counting the original as missing.
void blob_present_fn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 2 || sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_error(ctx, "invoice_blob_present: the digest must be text", -1);
    return;
  }
  if (sqlite3_value_type(argv[1]) != SQLITE_INTEGER) {
    sqlite3_result_error(ctx, "invoice_blob_present: the size must be an integer", -1);
    return;
  }
  const std::string_view digest = column_text(argv[0]);
  if (!text::is_valid_utf8(digest)) {
    sqlite3_result_error(ctx, "invoice_blob_present: the digest is not valid UTF-8", -1);
    return;
  }
  const std::int64_t size = sqlite3_value_int64(argv[1]);
  auto* cache = static_cast<BlobCache*>(sqlite3_user_data(ctx));
  // Held until the result is set, because the lookup, the lazily secured root and the insertion
  // all change the same cache.
  std::lock_guard lock(cache->mutex);
  auto key = std::make_pair(std::string(digest), size);
  auto it = cache->answers.find(key);
  // The file is looked at on the first question alone. Later rows and statements of the same
  // operation reuse the answer, so a page and its totals agree even if a file appears or vanishes
  // between them.
  if (it == cache->answers.end())
    it = cache->answers.emplace(std::move(key), blob_file_present_under(*cache, digest, size)).first;
  sqlite3_result_int(ctx, it->second ? 1 : 0);
}

// The row query: every live invoice of the scope with its six computed
// columns. Whether an original is ready is the kept state; only an invoice
// whose files the store has not looked at yet has its files looked at.
constexpr std::string_view kLibraryCte =
    "WITH library AS (SELECT i.*,"
    " invoice_party_key(i.issuer, i.issuer_tax_id) AS issuer_key,"
    " invoice_party_key(i.buyer, i.buyer_tax_id) AS buyer_key,"
    " (i.source LIKE 'email.%' OR EXISTS (SELECT 1 FROM invoice_sources s WHERE s.invoice_id = i.invoice_id))"
    " AS mail_origin,"
    " (i.source = 'manual'"
    " OR EXISTS (SELECT 1 FROM invoice_documents d WHERE d.invoice_id = i.invoice_id"
    " AND d.document_id LIKE 'doc-manual-%')"
    " OR EXISTS (SELECT 1 FROM invoice_local_imports l WHERE l.invoice_id = i.invoice_id)) AS manual_origin,"
    " COALESCE(i.kept_original_ready,"
    " EXISTS (SELECT 1 FROM attachment_blobs b WHERE b.sha256 = i.blob_sha256 AND b.size_bytes > 0"
    " AND invoice_blob_present(b.sha256, b.size_bytes))"
    " OR EXISTS (SELECT 1 FROM invoice_documents d JOIN attachment_blobs b ON b.sha256 = d.blob_sha256"
    " WHERE d.invoice_id = i.invoice_id AND d.size_bytes > 0 AND b.size_bytes = d.size_bytes"
    " AND invoice_blob_present(b.sha256, b.size_bytes))) AS original_ready,"
    " (SELECT GROUP_CONCAT(DISTINCT d.format) FROM invoice_documents d WHERE d.invoice_id = i.invoice_id)"
    " AS formats"
    " FROM invoices i WHERE i.scope_id = ?1 AND i.deleted_at_ms IS NULL) ";

// The library of one seller, as stored (?15 its name, ?16 its tax id): its
// invoices read from the sellers' index, in its page order.
constexpr std::string_view kScopeRows = "FROM invoices i WHERE i.scope_id = ?1 AND i.deleted_at_ms IS NULL) ";
// IS is used instead of = because a stored name or tax id may be NULL, and NULL = NULL is not true
// in SQL. INDEXED BY makes the statement fail to prepare when the index is missing, rather than
// fall back to a slow scan. Numbers 15 and 16 stay clear of 1 to 14, which the filter and the page
// use.
constexpr std::string_view kSellerRows =
    "FROM invoices i INDEXED BY idx_invoice_issuers WHERE i.issuer IS ?15 AND i.issuer_tax_id IS ?16"
    " AND i.scope_id = ?1 AND i.deleted_at_ms IS NULL) ";

// Swaps the FROM clause of a whole-scope statement for the seller's. kScopeRows must stay
// identical, character for character, to the end of kLibraryCte: if it is not found, find gives
// npos and replace throws std::out_of_range.
std::string seller_library(std::string sql) {
  const auto at = sql.find(kScopeRows);
  sql.replace(at, kScopeRows.size(), kSellerRows);
  return sql;
}

// The filter over `library`; every text of the request is a bound value.
constexpr std::string_view kFilterCondition =
    "(?2 IS NULL OR account_id = ?2 OR EXISTS (SELECT 1 FROM invoice_sources s"
    " WHERE s.invoice_id = library.invoice_id AND s.account_id = ?2))"
    " AND (?3 IS NULL OR issued_at_ms >= ?3) AND (?4 IS NULL OR issued_at_ms <= ?4)"
    " AND (?5 = 'all' OR (?5 = 'ready' AND original_ready) OR (?5 = 'missing' AND NOT original_ready))"
    " AND (?6 = '' OR INSTR(LOWER(COALESCE(issuer, '') || ' ' || COALESCE(buyer, '') || ' ' ||"
    " COALESCE(issuer_tax_id, '') || ' ' || COALESCE(buyer_tax_id, '') || ' ' || COALESCE(invoice_number, '') ||"
    " ' ' || provider_kind), ?6) > 0)"
    " AND (?7 = 'all' OR (?7 = 'mail' AND mail_origin) OR (?7 = 'manual' AND manual_origin))"
    " AND (json_array_length(?8) = 0 OR issuer_key IN (SELECT value FROM json_each(?8)))"
    " AND (json_array_length(?9) = 0 OR buyer_key IN (SELECT value FROM json_each(?9)))"
    " AND (NOT ?10 OR (system_flags & 34) != 0)";

// Continues after the last row of the previous page by its values, not by an offset, so rows added
// in between shift nothing. SQLite sorts NULL lowest, so with DESC the undated invoices come last.
// After the cursor (1000, b) follow the rows at 1000 with an id below b, the rows dated before
// 1000, then the undated ones; after an undated cursor, just undated rows with a smaller id. ?11 =
// 0 marks a first page.
constexpr std::string_view kPageTail =
    " AND (?11 = 0"
    " OR (?12 IS NULL AND issued_at_ms IS NULL AND invoice_id < ?13)"
    " OR (?12 IS NOT NULL AND issued_at_ms IS NULL)"
    " OR (?12 IS NOT NULL AND issued_at_ms < ?12)"
    " OR (?12 IS NOT NULL AND issued_at_ms = ?12 AND invoice_id < ?13))"
    " ORDER BY issued_at_ms DESC, invoice_id DESC LIMIT ?14";

const std::string& page_sql_text() {
  static const std::string sql =
      std::string(kLibraryCte) + "SELECT * FROM library WHERE " + std::string(kFilterCondition) + std::string(kPageTail);
  return sql;
}
// write_totals reads these four columns by position: total, ready, needing review, amount missing.
// SUM over no rows is NULL, hence the COALESCE. The mask 34 is 32 + 2, so an invoice with flag 32
// counts both as needing review and as missing its amount, while one with flag 2 counts for review
// alone.
const std::string& counts_sql_text() {
  static const std::string sql = std::string(kLibraryCte) +
                                 "SELECT COUNT(*), COALESCE(SUM(original_ready), 0),"
                                 " COALESCE(SUM((system_flags & 34) != 0), 0), COALESCE(SUM((system_flags & 32) != 0), 0)"
                                 " FROM library WHERE " +
                                 std::string(kFilterCondition);
  return sql;
}
// Invoices with flag 32 are left out of the sums, since they are the ones reported as missing
// their amount. Grouping by currency keeps different currencies from being added together.
const std::string& amounts_sql_text() {
  static const std::string sql = std::string(kLibraryCte) +
                                 "SELECT currency, SUM(amount_total_minor) FROM library WHERE " +
                                 std::string(kFilterCondition) +
                                 " AND (system_flags & 32) = 0 GROUP BY currency ORDER BY currency";
  return sql;
}
// Still contains the full filter condition with its ?8 clause, which is why Statements::bind has
// to neutralise that parameter for a seller.
const std::string& seller_page_sql_text() {
  static const std::string sql = seller_library(page_sql_text());
  return sql;
}
const std::string& seller_counts_sql_text() {
  static const std::string sql = seller_library(counts_sql_text());
  return sql;
}
const std::string& seller_amounts_sql_text() {
  static const std::string sql = seller_library(amounts_sql_text());
  return sql;
}

// The statements of a filter, and how they bind beyond the filter's values:
// the whole scope's, or one seller's (its stored pair instead of its key).
struct Statements {
  // These point at function-local statics, which live until the process ends, so a Statements can
  // be copied and returned freely.
  const std::string* page;
  const std::string* counts;
  const std::string* amounts;
  std::optional<Seller> seller;
  void bind(db::Statement& stmt, const Filter& f) const {
    // The filter's values go first because the lines below replace one of them.
    f.bind_values(stmt);
    if (!seller) return;
    // An empty array makes the seller-key clause true for every row. The rows are already narrowed
    // to the seller by ?15 and ?16, so computing and comparing a key per row would be wasted work.
    stmt.bind(8, std::string_view("[]"));
    stmt.bind(15, seller->name);
    stmt.bind(16, seller->tax_id);
  }
};

// Chooses between the two sets of statements. The seller's set is taken when the filter's keys
// lead to exactly one stored name and tax id pair; in the other cases the general set compares
// keys row by row.
std::expected<Statements, std::string> statements_of(db::Connection& conn, const Filter& f) {
  auto seller = one_seller(conn, f);
  if (!seller) return std::unexpected(seller.error());
  if (*seller) return Statements{&seller_page_sql_text(), &seller_counts_sql_text(), &seller_amounts_sql_text(), *seller};
  return Statements{&page_sql_text(), &counts_sql_text(), &amounts_sql_text(), std::nullopt};
}

// The totals read from an index alone, over `rows` (its FROM and WHERE).
std::string kept_counts_over(std::string_view rows) {
  // SUM skips NULL, so an invoice with an unknown kept state would silently be counted as not
  // ready. Callers must first make sure that there is none among the rows.
  return "SELECT COUNT(*), COALESCE(SUM(kept_original_ready), 0), COALESCE(SUM((system_flags & 34) != 0), 0),"
         " COALESCE(SUM((system_flags & 32) != 0), 0)" +
         std::string(rows);
}
// The given rows text has to end inside a WHERE clause, because another AND is appended directly
// to it.
std::string kept_amounts_over(std::string_view rows) {
  return "SELECT currency, SUM(amount_total_minor)" + std::string(rows) +
         " AND (system_flags & 32) = 0 GROUP BY currency ORDER BY currency";
}

// The totals of a whole scope, when every live invoice of it has its kept
// original state: from the totals index alone.
constexpr std::string_view kTotalsIndexRows =
    " FROM invoices INDEXED BY idx_invoice_totals WHERE scope_id = ?1 AND deleted_at_ms IS NULL";
const std::string& kept_counts_sql_text() {
  static const std::string sql = kept_counts_over(kTotalsIndexRows);
  return sql;
}
const std::string& kept_amounts_sql_text() {
  static const std::string sql = kept_amounts_over(kTotalsIndexRows);
  return sql;
}

// One seller's totals from the sellers' index alone, for a filter that
// names that seller and nothing else, when every live invoice of the
// seller has its kept original state (?1 the scope, ?15 and ?16 the
// seller).
constexpr std::string_view kSellerIndexRows =
    " FROM invoices INDEXED BY idx_invoice_issuers WHERE issuer IS ?15 AND issuer_tax_id IS ?16 AND scope_id = ?1"
    " AND deleted_at_ms IS NULL";
const std::string& seller_kept_counts_sql_text() {
  static const std::string sql = kept_counts_over(kSellerIndexRows);
  return sql;
}
const std::string& seller_kept_amounts_sql_text() {
  static const std::string sql = kept_amounts_over(kSellerIndexRows);
  return sql;
}

// Whether the filter selects the whole scope.
bool whole_scope(const Filter& f) {
  // The page size, the cursor and the facets flag are not looked at, as they do not change which
  // invoices the totals cover. Comparing with the text [] works because keys() gives exactly that
  // for an absent, null or empty list.
  return !f.account_id && !f.issued_after_ms && !f.issued_before_ms && f.original_state == "all" && f.query.empty() &&
         f.source_kind == "all" && f.issuer_keys == "[]" && f.buyer_keys == "[]" && !f.needs_review_only;
}

// Writes the page's rows to `w` as an array, each row as it is read; gives
// the cursor of the next page, none on the last.
std::expected<std::optional<std::string>, std::string> write_page(db::Connection& conn, const Filter& f,
                                                                  const Statements& sql, record::Writer& w) {
  auto stmt = conn.prepare_cached(*sql.page);
  if (!stmt) return std::unexpected(stmt.error().text());
  sql.bind(*stmt, f);
  // Separates a first page from a cursor that has no date; both have NULL in ?12, but the second
  // must still skip the rows already shown.
  stmt->bind(11, f.cursor ? 1 : 0);
  if (f.cursor) {
    stmt->bind(12, f.cursor->issued_at_ms);
    stmt->bind(13, f.cursor->invoice_id);
  } else {
    // SQLite keeps bound values when a statement is reset, so a reused statement could otherwise
    // carry the previous request's cursor.
    stmt->bind(12, nullptr);
    stmt->bind(13, nullptr);
  }
  // One row more than the page holds tells whether a next page exists without a second query. With
  // a page size of 50, a 51st row is read but not written, and the cursor is made from the 50th.
  stmt->bind(14, f.page_size + 1);
  w.begin_array();
  std::vector<int> columns;
  std::int64_t written = 0;
  std::optional<std::string> next;
  std::optional<std::int64_t> last_issued_at_ms;
  std::string last_id;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error().text());
    if (!*more) break;
    auto row = read_row(*stmt, &columns);
    if (!row) return std::unexpected(row.error());
    if (written == f.page_size) {
      // The row past the page: the page has a next one.
      next = cursor_text(last_issued_at_ms, last_id);
      break;
    }
    write_row(*row, w);
    ++written;
    last_issued_at_ms = row->issued_at_ms;
    // The id may be moved out because write_row has already used the row. Date and id together
    // form the cursor, so they must come from the same, last written row.
    last_id = std::move(row->invoice_id);
  }
  // After the break above the statement still stands in the middle of its result; the reset ends
  // that read.
  stmt->reset();
  w.end_array();
  return next;
}

// Writes the "totals" object to `w`.
std::expected<void, std::string> write_totals(db::Connection& conn, const Filter& f, const Statements& sql,
                                              record::Writer& w) {
  // The totals come from one of three sources, cheapest first: the whole scope from its totals
  // index, one seller from the sellers' index, or the general statements with the full filter.
  auto kept = totals_from_kept_state(conn, f);
  if (!kept) return std::unexpected(kept.error());
  // Starts as false so that the seller's check is skipped, and the general path chosen, when the
  // first shortcut applies or the statements are not for a single seller.
  std::expected<bool, std::string> seller_kept = false;
  if (!*kept && sql.seller) seller_kept = seller_totals_from_kept_state(conn, f, *sql.seller);
  if (!seller_kept) return std::unexpected(seller_kept.error());
  // Must make the same choice as the two statement selections below, since each kind has its own
  // parameters: the whole-scope shortcut has ?1 alone, the seller's adds ?15 and ?16, and the
  // general ones take the entire filter.
  auto bind = [&](db::Statement& stmt) {
    if (*kept) {
      stmt.bind(1, f.scope_id);
    } else if (*seller_kept) {
      stmt.bind(1, f.scope_id);
      stmt.bind(15, sql.seller->name);
      stmt.bind(16, sql.seller->tax_id);
    } else {
      sql.bind(stmt, f);
    }
  };
  auto counts = conn.prepare_cached(*kept          ? kept_counts_sql_text()
                                    : *seller_kept ? seller_kept_counts_sql_text()
                                                   : *sql.counts);
  if (!counts) return std::unexpected(counts.error().text());
  bind(*counts);
  auto row = counts->step();
  if (!row) return std::unexpected(row.error().text());
  // An aggregate without GROUP BY gives one row even over no invoices, so a missing row is an
  // error and not an empty library.
  if (!*row) return std::unexpected(std::string("totals: no row"));
  // Copied into locals before the reset, after which the statement's columns can no longer be
  // read.
  const std::int64_t total = counts->int64_at(0), ready = counts->int64_at(1), review = counts->int64_at(2),
                     missing = counts->int64_at(3);
  counts->reset();
  auto amounts = conn.prepare_cached(*kept          ? kept_amounts_sql_text()
                                     : *seller_kept ? seller_kept_amounts_sql_text()
                                                    : *sql.amounts);
  if (!amounts) return std::unexpected(amounts.error().text());
  bind(*amounts);
  w.begin_object();
  // Keys are written in byte order here as well, which puts amountMissingCount before amounts:
  // they first differ at M and s, and capitals sort before small letters. The values were all read
  // above so that they can be written in this order.
  w.key("amountMissingCount");
  w.signed_integer(missing);
  w.key("amounts");
  w.begin_array();
  for (;;) {
    auto more = amounts->step();
    if (!more) return std::unexpected(more.error().text());
    if (!*more) break;
    w.begin_object();
    w.key("amountTotalMinor");
    w.signed_integer(amounts->int64_at(1));
    w.key("currency");
    w.string_replacing(amounts->text_at(0));
    w.end_object();
  }
  w.end_array();
  w.key("needsReviewCount");
  w.signed_integer(review);
  w.key("originalReadyCount");
  w.signed_integer(ready);
  w.key("totalCount");
  w.signed_integer(total);
  w.end_object();
  return {};
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  // std::from_chars does not accept a leading plus, so a single one is removed first; a second one
  // is refused by the next check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be a number that fits. 12x stops early and is refused, and a value
  // beyond 64 bits comes back as an error code instead of wrapping.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// nlohmann::json keeps a parsed non-negative integer as unsigned, so 9223372036854775808 would
// pass the integer test and turn negative when read as int64. The range check refuses it. A number
// such as 1.0 is a float and is refused too.
bool is_json_i64(const json& v) { return v.is_number_integer() && (v.is_number_unsigned() ? v.get<std::uint64_t>() <= INT64_MAX : true); }

}  // namespace

// ---------------------------------------------------------------------------

std::string party_key(std::string_view name, std::string_view tax_id) {
  // A tax id wins over the name, so invoices that spell a seller's name differently still share a
  // key when the tax id agrees. The tax id 12 ab gives tax:12AB, whatever the name; without a tax
  // id, the name Acme Ltd gives name:acme ltd.
  std::string tax = text::collapse_unicode_white_space(tax_id);
  // Spacing inside a tax id carries no meaning, so 12 34 and 1234 must give one key. A name keeps
  // its spaces between words.
  std::erase(tax, ' ');
  if (!tax.empty()) return "tax:" + root_case::root_upper(tax);
  const std::string words = text::collapse_unicode_white_space(name);
  if (!words.empty()) return "name:" + root_case::root_lower(words);
  // Has no prefix, so it cannot be mistaken for a party whose name happens to be unknown; that one
  // gets name:unknown.
  return "unknown";
}

// The check for use outside a query: it asks the blob store for the path on every call and keeps
// no answer, unlike blob_file_present_under.
bool blob_file_present(std::string_view sha256, std::int64_t size_bytes) {
  if (size_bytes <= 0) return false;
  g_blob_checks.fetch_add(1, std::memory_order_relaxed);
  auto path = blob_store::path_for(blob_store::default_context(), sha256);
  return path && regular_file_of_size(*path, size_bytes);
}

// Tells whether the whole-scope shortcut gives correct totals: the filter must select everything,
// and no live invoice may have a NULL kept state. A single unknown one is enough to refuse,
// because the ready count could then be one too low. False is a normal answer that sends the
// caller to another statement.
std::expected<bool, std::string> totals_from_kept_state(db::Connection& conn, const Filter& filter) {
  if (!whole_scope(filter)) return false;
  auto unknown = conn.prepare_cached(
      "SELECT EXISTS (SELECT 1 FROM invoices INDEXED BY idx_invoices_ready_unknown WHERE scope_id = ?1"
      " AND kept_original_ready IS NULL AND deleted_at_ms IS NULL)");
  if (!unknown) return std::unexpected(unknown.error().text());
  unknown->bind(1, filter.scope_id);
  auto row = unknown->step();
  if (!row) return std::unexpected(row.error().text());
  const bool any = *row && unknown->int64_at(0) != 0;
  unknown->reset();
  return !any;
}

// The same question for a single seller. The seller must be the one that one_seller found for this
// filter, since the keys themselves are not compared with it here.
std::expected<bool, std::string> seller_totals_from_kept_state(db::Connection& conn, const Filter& filter,
                                                               const Seller& seller) {
  // With the seller's keys removed from a copy, whole_scope answers whether the seller is the
  // filter's sole condition. A date range or a search text, for example, makes the index totals
  // unusable.
  Filter others = filter;
  others.issuer_keys = "[]";
  if (!whole_scope(others)) return false;
  auto unknown = conn.prepare_cached("SELECT EXISTS (SELECT 1" + std::string(kSellerIndexRows) +
                                     " AND kept_original_ready IS NULL)");
  if (!unknown) return std::unexpected(unknown.error().text());
  unknown->bind(1, filter.scope_id);
  unknown->bind(15, seller.name);
  unknown->bind(16, seller.tax_id);
  auto row = unknown->step();
  if (!row) return std::unexpected(row.error().text());
  const bool any = *row && unknown->int64_at(0) != 0;
  unknown->reset();
  return !any;
}

const std::string& seller_kept_counts_sql() { return seller_kept_counts_sql_text(); }
const std::string& seller_kept_amounts_sql() { return seller_kept_amounts_sql_text(); }
const std::string& kept_counts_sql() { return kept_counts_sql_text(); }
const std::string& kept_amounts_sql() { return kept_amounts_sql_text(); }

// Does one bounded step of the filling and is meant to be called again with the returned
// after_rowid while more is true. Blob files are looked at first and invoices afterwards, because
// an invoice's state is derived from what is known about its files.
std::expected<KeptStateFill, std::string> fill_kept_state(db::Connection& conn, std::int64_t limit,
                                                          std::int64_t after_rowid) {
  KeptStateFill out;
  out.after_rowid = after_rowid;
  auto blobs = blob_store::fill_unknown_presence(conn, blob_store::default_context(), limit);
  if (!blobs) return std::unexpected(blobs.error());
  out.blobs = blobs->filled;
  // Invoices wait for a call that finds no blob left to fill. Until then the caller's position is
  // handed back unchanged, so no invoice is passed over.
  if (blobs->more || blobs->filled > 0) {
    out.more = true;
    return out;
  }
  // Every file looked at: the invoices whose state was never kept (those of
  // earlier versions) take it now from their trigger, in rowid order, found
  // by the index of those alone (a store with none reads nothing).
  std::vector<std::int64_t> rowids;
  {
    // The rowids are collected and the statement is reset before anything is written. The updates
    // below change kept_original_ready, the very column this index search depends on.
    auto next = conn.prepare_cached(
        "SELECT rowid FROM invoices INDEXED BY idx_invoices_ready_unknown"
        " WHERE kept_original_ready IS NULL AND deleted_at_ms IS NULL AND rowid > ?1"
        " ORDER BY rowid LIMIT ?2");
    if (!next) return std::unexpected(next.error().text());
    next->bind(1, after_rowid);
    // One more than the limit shows whether work remains. With a limit of 2 and waiting rowids 5,
    // 8 and 9, all three are read, 9 is dropped, 5 and 8 are updated, and the next call starts
    // after 8 and finds 9.
    next->bind(2, limit + 1);
    for (;;) {
      auto row = next->step();
      if (!row) return std::unexpected(row.error().text());
      if (!*row) break;
      rowids.push_back(next->int64_at(0));
    }
    next->reset();
  }
  out.more = static_cast<std::int64_t>(rowids.size()) > limit;
  if (out.more) rowids.pop_back();
  // Nothing is waiting, so no write transaction is opened.
  if (rowids.empty()) return out;
  auto tx = db::WriteScope::begin(conn);
  if (!tx) return std::unexpected(tx.error().text());
  // Setting the column to itself changes no data; SQLite still fires an update trigger for a
  // column named in SET, and that trigger computes the kept state.
  auto set = conn.prepare_cached(
      "UPDATE invoices SET blob_sha256 = blob_sha256 WHERE rowid = ?1");
  if (!set) return std::unexpected(set.error().text());
  for (const auto rowid : rowids) {
    set->bind(1, rowid);
    if (auto done = set->step(); !done) return std::unexpected(done.error().text());
    set->reset();
  }
  if (auto done = tx->commit(); !done) return std::unexpected(done.error().text());
  // Reported after the commit, so a failed batch never counts as done.
  out.invoices = static_cast<std::int64_t>(rowids.size());
  // Moving past the whole batch guarantees progress: should an invoice still have no state after
  // its update, it is not picked up again by the calls that continue from here.
  out.after_rowid = rowids.back();
  return out;
}

const std::string& page_sql() { return page_sql_text(); }
const std::string& seller_pairs_sql() {
  // The stored pairs of the scope's live invoices, each keyed once, as the
  // facets read them; two are enough to tell one from several.
  static const std::string sql =
      "SELECT party_name, party_tax_id FROM (SELECT issuer AS party_name, issuer_tax_id AS party_tax_id FROM invoices"
      " INDEXED BY idx_invoice_issuers WHERE scope_id = ?1 AND deleted_at_ms IS NULL GROUP BY issuer, issuer_tax_id)"
      " WHERE invoice_party_key(party_name, party_tax_id) IN (SELECT value FROM json_each(?8)) LIMIT 2";
  return sql;
}
const std::string& seller_page_sql() { return seller_page_sql_text(); }
const std::string& seller_counts_sql() { return seller_counts_sql_text(); }
const std::string& seller_amounts_sql() { return seller_amounts_sql_text(); }

// An empty optional means that the filter does not come down to one stored seller, which is not an
// error. The query calls invoice_party_key, so register_functions must have run on this connection
// first.
std::expected<std::optional<Seller>, std::string> one_seller(db::Connection& conn, const Filter& filter) {
  if (filter.issuer_keys == "[]") return std::optional<Seller>{};
  auto stmt = conn.prepare_cached(seller_pairs_sql());
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind(1, filter.scope_id);
  stmt->bind(8, filter.issuer_keys);
  std::vector<Seller> found;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error().text());
    if (!*row) break;
    found.push_back(Seller{stmt->optional_text_at(0), stmt->optional_text_at(1)});
  }
  stmt->reset();
  // Two rows can belong to a single key: tax ids stored as 1234 and 12 34 both give tax:1234, and
  // a search by one stored pair would miss the invoices of the other. No row means that no live
  // invoice matches. Both cases are left to the general statements.
  if (found.size() != 1) return std::optional<Seller>{};
  return std::optional<Seller>(std::move(found.front()));
}
const std::string& counts_sql() { return counts_sql_text(); }
const std::string& amounts_sql() { return amounts_sql_text(); }

std::uint64_t blob_checks_made() { return g_blob_checks.load(std::memory_order_relaxed); }

// Called at the start of a store operation. On a connection seen before it just empties the cache,
// so files and the root are looked at afresh; otherwise it registers the function with a new
// cache.
std::expected<void, std::string> register_blob_present(db::Connection& conn) {
  auto& r = registrations();
  {
    std::lock_guard lock(r.mutex);
    if (const auto it = r.blob_caches.find(conn.serial()); it != r.blob_caches.end()) {
      // Taken while the registry is still locked, so that drop_blob_cache cannot remove and delete
      // this cache in between.
      std::lock_guard cache_lock(it->second->mutex);
      it->second->answers.clear();
      it->second->root.reset();
      return {};
    }
  }
  // Belongs to SQLite from the registration on, so it is not deleted here on any path. The
  // function is registered without the deterministic flag because its answer depends on files, not
  // just on its arguments.
  auto* cache = new BlobCache();
  cache->serial = conn.serial();
  // SQLite calls the destructor itself when the registration fails.
  const int rc = sqlite3_create_function_v2(conn.handle(), "invoice_blob_present", 2, SQLITE_UTF8, cache,
                                            &blob_present_fn, nullptr, nullptr, &drop_blob_cache);
  if (rc != SQLITE_OK) return std::unexpected(db::last_error(conn.handle(), rc).text());
  // Locked only after the registration: when that fails, SQLite runs drop_blob_cache inside the
  // call, and it locks this same mutex, which is not recursive.
  std::lock_guard lock(r.mutex);
  r.blob_caches[conn.serial()] = cache;
  return {};
}

std::expected<void, std::string> register_functions(db::Connection& conn) {
  // Comes before the early return below, because the blob cache has to be emptied on every call
  // while invoice_party_key needs registering just once per connection.
  if (auto done = register_blob_present(conn); !done) return done;
  auto& r = registrations();
  {
    std::lock_guard lock(r.mutex);
    if (r.party_keys.contains(conn.serial())) return {};
  }
  // A heap copy that drop_party_key deletes, also when the registration fails.
  auto* serial = new std::uint64_t(conn.serial());
  // The deterministic flag promises SQLite that equal arguments give equal keys, so party_key must
  // go on depending on nothing but its two arguments.
  const int rc = sqlite3_create_function_v2(conn.handle(), "invoice_party_key", 2,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC, serial, &party_key_fn, nullptr,
                                            nullptr, &drop_party_key);
  if (rc != SQLITE_OK) return std::unexpected(db::last_error(conn.handle(), rc).text());
  std::lock_guard lock(r.mutex);
  r.party_keys.insert(conn.serial());
  return {};
}

// Writes the date, a colon and the id, as in 1000:b; an invoice without a date gets -1, which
// parse_cursor reads back as no date.
std::string cursor_text(const std::optional<std::int64_t>& issued_at_ms, std::string_view invoice_id) {
  return std::to_string(issued_at_ms.value_or(-1)) + ":" + std::string(invoice_id);
}

// Binds ?1 to ?10, the part shared by the page, counts and amounts statements; the numbers must
// match those in kFilterCondition. An unset account or date has to arrive as NULL, on which its
// clause is true. write_page adds ?11 to ?14, and Statements::bind ?15 and ?16.
void Filter::bind_values(db::Statement& stmt) const {
  stmt.bind(1, scope_id);
  stmt.bind(2, account_id);
  stmt.bind(3, issued_after_ms);
  stmt.bind(4, issued_before_ms);
  stmt.bind(5, original_state);
  stmt.bind(6, query);
  stmt.bind(7, source_kind);
  stmt.bind(8, issuer_keys);
  stmt.bind(9, buyer_keys);
  stmt.bind(10, needs_review_only ? 1 : 0);
}

// Checks a list of party keys and gives it back as JSON text, which the SQL unpacks with
// json_each. That way a list of any length is one bound value and the statement text stays the
// same. An absent or null list becomes [], meaning no restriction.
std::expected<std::string, std::string> keys(const json& request, std::string_view key) {
  const std::string failure = std::string(key) + " must contain at most 100 non-empty party keys";
  if (!request.is_object()) return std::string("[]");
  const auto it = request.find(key);
  if (it == request.end() || it->is_null()) return std::string("[]");
  if (!it->is_array() || it->size() > kMaxPartyKeys) return std::unexpected(failure);
  for (const auto& entry : *it) {
    if (!entry.is_string()) return std::unexpected(failure);
    const auto& s = entry.get_ref<const std::string&>();
    if (s.empty() || s.size() > kMaxPartyKeyBytes) return std::unexpected(failure);
  }
  // An empty list dumps as [] without spaces, the exact text that whole_scope and one_seller
  // compare with.
  return it->dump();
}

std::expected<Filter, std::string> parse_request(const json& request) {
  // Static because get returns a reference, which must still be valid after the lambda has
  // returned.
  static const json kNull = nullptr;
  auto get = [&](std::string_view key) -> const json& {
    if (!request.is_object()) return kNull;
    const auto it = request.find(key);
    return it == request.end() ? kNull : *it;
  };
  // Needed for the boolean fields, where null is refused: includeFacets set to null is an error,
  // whereas pageSize set to null means the default. get alone cannot tell null from absent.
  auto present = [&](std::string_view key) { return request.is_object() && request.contains(key); };
  for (const std::string_view key : {"scopeId", "accountId", "query", "originalState", "sourceKind", "cursor"})
    if (const auto& v = get(key); !v.is_null() && !v.is_string()) return std::unexpected("invoice text filters must be strings");
  for (const std::string_view key : {"pageSize", "issuedAfterMs", "issuedBeforeMs"})
    if (const auto& v = get(key); !v.is_null() && !is_json_i64(v))
      return std::unexpected("invoice numeric filters must be integers");
  for (const std::string_view key : {"includeFacets", "needsReviewOnly"})
    if (present(key) && !get(key).is_boolean()) return std::unexpected("invoice boolean filters must be booleans");

  Filter f;
  auto text_or = [&](std::string_view key, std::string fallback) {
    const auto& v = get(key);
    return v.is_string() ? v.get<std::string>() : fallback;
  };
  // Reads the number without checking it again; the type and range checks above must have run
  // first.
  auto int_of = [&](std::string_view key) -> std::optional<std::int64_t> {
    const auto& v = get(key);
    if (v.is_null()) return std::nullopt;
    return v.get<std::int64_t>();
  };
  f.scope_id = text_or("scopeId", "personal");
  if (const auto& v = get("accountId"); v.is_string()) f.account_id = v.get<std::string>();
  // Lowered here because the SQL searches in lowered text. INSTR looks for it literally, so % and
  // _ in a query are ordinary characters.
  f.query = root_case::root_lower(text_or("query", ""));
  f.original_state = text_or("originalState", "all");
  f.source_kind = text_or("sourceKind", "all");
  f.page_size = int_of("pageSize").value_or(kDefaultPageSize);
  f.issued_after_ms = int_of("issuedAfterMs");
  f.issued_before_ms = int_of("issuedBeforeMs");
  f.include_facets = get("includeFacets").is_boolean() && get("includeFacets").get<bool>();
  f.needs_review_only = get("needsReviewOnly").is_boolean() && get("needsReviewOnly").get<bool>();
  auto issuers = keys(request, "issuerKeys");
  if (!issuers) return std::unexpected(issuers.error());
  auto buyers = keys(request, "buyerKeys");
  if (!buyers) return std::unexpected(buyers.error());
  f.issuer_keys = std::move(*issuers);
  f.buyer_keys = std::move(*buyers);

  // An unknown state or source kind has to be refused here, because in the SQL it would match no
  // branch and give an empty page instead of an error. The query is measured in bytes after
  // lowering. Equal start and end dates are allowed, as both limits are inclusive.
  const bool bad = f.scope_id.empty() || f.page_size < 1 || f.page_size > kMaxPageSize ||
                   f.query.size() > kMaxQueryBytes ||
                   (f.original_state != "all" && f.original_state != "ready" && f.original_state != "missing") ||
                   (f.source_kind != "all" && f.source_kind != "mail" && f.source_kind != "manual") ||
                   (f.issued_after_ms && f.issued_before_ms && *f.issued_after_ms > *f.issued_before_ms);
  if (bad) return std::unexpected("invalid invoice filter");
  if (const auto& c = get("cursor"); c.is_string()) {
    auto parsed = parse_cursor(c.get_ref<const std::string&>());
    if (!parsed) return std::unexpected("invalid invoice cursor");
    f.cursor = std::move(*parsed);
  }
  return f;
}

std::optional<Cursor> parse_cursor(std::string_view text) {
  // Splits at the first colon, so an invoice id may itself contain colons: 1000:a:b gives the date
  // 1000 and the id a:b. A text with no colon or with nothing after it is refused.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon + 1 == text.size()) return std::nullopt;
  const std::string_view left = text.substr(0, colon);
  Cursor c;
  c.invoice_id = std::string(text.substr(colon + 1));
  // Both null and -1 before the colon stand for an invoice without a date.
  if (left == "null") return c;
  auto value = parse_i64(left);
  if (!value) return std::nullopt;
  if (*value != -1) c.issued_at_ms = *value;
  return c;
}

std::expected<std::string, std::string> list_page(db::Connection& conn, const Filter& filter) {
  // Must come before any statement is prepared, since the seller lookup, the facets and the page
  // call these functions. It also empties the blob cache for this operation.
  if (auto r = register_functions(conn); !r) return std::unexpected(r.error());
  auto tx = conn.begin(db::TxKind::Deferred);
  if (!tx) return std::unexpected(tx.error().text());
  // The members in ascending byte order of their keys; one read transaction
  // makes the order the statements run in irrelevant to what they read.
  std::string out;
  // Writes into the local string as rows are read. When a later step fails, the error is returned
  // and the partly written object is dropped with it.
  record::Writer w(out);
  w.begin_object();
  if (filter.include_facets) {
    w.key("buyers");
    if (auto r = write_facets(conn, filter.scope_id, "buyer", w); !r) return std::unexpected(r.error());
  }
  // Chosen once and used for both the page and the totals, so the two cannot disagree about which
  // seller the filter means.
  auto statements = statements_of(conn, filter);
  if (!statements) return std::unexpected(statements.error());
  w.key("invoices");
  auto next = write_page(conn, filter, *statements, w);
  if (!next) return std::unexpected(next.error());
  if (filter.include_facets) {
    w.key("issuers");
    if (auto r = write_facets(conn, filter.scope_id, "issuer", w); !r) return std::unexpected(r.error());
  }
  w.key("nextCursor");
  if (*next) w.string_replacing(**next);
  else w.null();
  if (filter.include_facets) {
    w.key("totals");
    if (auto r = write_totals(conn, filter, *statements, w); !r) return std::unexpected(r.error());
  }
  w.end_object();
  if (auto r = tx->commit(); !r) return std::unexpected(db::commit_error_text(r.error()));
  return out;
}

std::expected<void, std::string> write_facets(db::Connection& conn, std::string_view scope_id, std::string_view column,
                                              record::Writer& w) {
  // The column name selects one of two fixed statements and never becomes part of the SQL itself;
  // other names are refused before anything is prepared.
  const std::string& issuer_sql = facets_sql("issuer");
  const std::string& buyer_sql = facets_sql("buyer");
  if (column != "issuer" && column != "buyer") return std::unexpected("unknown party column " + std::string(column));
  auto stmt = conn.prepare_cached(column == "issuer" ? issuer_sql : buyer_sql);
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind(1, scope_id);
  // Name and tax id are NULL when every stored spelling of them under this key is blank, and are
  // then written as JSON null.
  auto optional_text = [&](int col) {
    if (auto v = stmt->optional_text_at(col)) w.string_replacing(*v);
    else w.null();
  };
  w.begin_array();
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error().text());
    if (!*more) break;
    w.begin_object();
    w.key("count");
    w.signed_integer(stmt->int64_at(3));
    w.key("key");
    w.string_replacing(stmt->text_at(0));
    w.key("name");
    optional_text(1);
    w.key("taxId");
    optional_text(2);
    w.end_object();
  }
  w.end_array();
  return {};
}

const std::string& facets_sql(std::string_view column) {
  // The live invoices grouped by their party's name and tax id as stored,
  // read from the party's index alone; the key is made once per distinct
  // pair and the pairs of one key are merged.
  auto sql = [](std::string_view party) {
    // The inner query counts per stored pair and the outer one merges pairs by key. With 3
    // invoices of Acme, 1234 and 2 of ACME, 12 34, both pairs get tax:1234 and one row comes out
    // with count 5. MAX picks the name shown: Acme, as c sorts after C. NULLIF keeps a blank
    // spelling from being shown while another exists. The party text is pasted into the SQL, so it
    // must be a fixed word from this function.
    const std::string p(party);
    return "SELECT invoice_party_key(party_name, party_tax_id) AS k, MAX(pair_name) AS n, MAX(pair_tax_id),"
           " SUM(pair_count) FROM (SELECT " + p + " AS party_name, " + p + "_tax_id AS party_tax_id,"
           " MAX(NULLIF(TRIM(" + p + "), '')) AS pair_name, MAX(NULLIF(TRIM(" + p + "_tax_id), '')) AS pair_tax_id,"
           " COUNT(*) AS pair_count FROM invoices INDEXED BY idx_invoice_" + p + "s"
           " WHERE scope_id = ?1 AND deleted_at_ms IS NULL"
           " GROUP BY " + p + ", " + p + "_tax_id)"
           " GROUP BY k ORDER BY n COLLATE NOCASE, k";
  };
  static const std::string issuer_sql = sql("issuer");
  static const std::string buyer_sql = sql("buyer");
  // Any text but buyer gives the issuer statement; write_facets does the strict check of the name.
  return column == "buyer" ? buyer_sql : issuer_sql;
}

// Gives mail, manual, both or neither for one invoice. The two conditions repeat mail_origin and
// manual_origin of the list query and have to change along with them, or an invoice's kinds would
// stop matching the sourceKind filter. Deleted invoices are not excluded here, and an unknown id
// gives an empty array.
std::expected<json, std::string> source_kinds(db::Connection& conn, std::string_view invoice_id) {
  auto stmt = conn.prepare_cached(
      "SELECT (i.source LIKE 'email.%' OR EXISTS (SELECT 1 FROM invoice_sources s WHERE s.invoice_id = i.invoice_id)),"
      " (i.source = 'manual' OR EXISTS (SELECT 1 FROM invoice_documents d WHERE d.invoice_id = i.invoice_id"
      " AND d.document_id LIKE 'doc-manual-%')"
      " OR EXISTS (SELECT 1 FROM invoice_local_imports l WHERE l.invoice_id = i.invoice_id))"
      " FROM invoices i WHERE i.invoice_id = ?1");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind(1, invoice_id);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error().text());
  json kinds = json::array();
  if (*row) {
    if (stmt->int64_at(0) != 0) kinds.push_back("mail");
    if (stmt->int64_at(1) != 0) kinds.push_back("manual");
  }
  return kinds;
}

// Finds the one candidate number that stands in the text as a complete run of digits. In No.
// 12345678 of 2024 the runs are 12345678 and 2024, so the candidate 12345678 is found.
std::optional<std::string> unique_number_match(std::span<const std::string> candidates, std::string_view text) {
  // Views into the text, which therefore must not change while the candidates are compared.
  std::vector<std::string_view> runs;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    runs.push_back(text.substr(start, i - start));
  }
  std::optional<std::string> found;
  for (const auto& c : candidates) {
    // Candidates that are not 8 to 20 ASCII digits are skipped, so a short number such as a year
    // cannot produce a match.
    if (c.size() < 8 || c.size() > 20 || !std::ranges::all_of(c, [](char ch) { return ch >= '0' && ch <= '9'; }))
      continue;
    // Compares with whole runs rather than searching inside them: the candidate 12345678 does not
    // match a text with 123456789.
    if (std::ranges::find(runs, std::string_view(c)) == runs.end()) continue;
    // The same number listed twice still counts as one match, but a second, different match makes
    // the answer ambiguous, and nothing is returned.
    if (!found) found = c;
    else if (*found != c) return std::nullopt;
  }
  return found;
}

}  // namespace pimo::invoice::library

// The invoice library's reads through dispatcher::invoke, warm, on libraries
// of 10,000 and 100,000 invoices with 1.5 documents each, stored by the
// library's own persistence (so the full-text rows hold the real segmented
// text); issuers from a vocabulary of Chinese and English company names drawn
// with Zipf-like frequency (fixed seed).
//
// "invoices.list": the first page with facets, a page 20 pages deep by its
// cursor, the invoices of one common seller (with facets, as a seller ticked
// in the filter bar asks; read from the sellers' index; target at 100,000:
// within 100 ms). "invoices.search": a rare word,
// a common word, a two-word Chinese query, filters alone, and the page 10
// pages deep.
//
// Floor, same run, interleaved: the same page, facet and totals statements
// with the same bound values (for one seller, its stored pair looked up as
// the listing does), prepared once on one connection of the same file with
// the same two SQL functions registered. Printed beside ours with the ratio
// (target: at most 1.3).
// The functions' share: the floor's statements on a copy of the file whose
// invoices and blob catalogue carry the party keys and the blob answers as
// columns, read by the same connection kind; the floor minus that figure.
// Peer: the sqlite3 shell (".timer on") running those statements on that
// copy, with the same values bound.
// Beside them, the blob checks one listing makes and the library's distinct
// blobs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench_stats.h"
#include "sqlite_shell.h"
#include "core/blob_store.h"
#include "core/db.h"
#include "core/dispatcher.h"
#include "core/invoice/fts.h"
#include "core/invoice/library.h"
#include "core/invoice/persist.h"
#include "core/invoice/search.h"
#include "core/pimo_core.h"
#include "dispatcher_invoke.h"

namespace {

namespace fs = std::filesystem;
namespace inv = pimo::invoice;
using nlohmann::json;

const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> names = [] {
    const char* heads[] = {"北京百度网讯", "上海携程商务", "深圳市腾讯计算机", "杭州阿里巴巴", "北京京东世纪",
                           "滴滴出行",     "美团点评",     "中国移动通信",     "中国石化销售", "顺丰速运"};
    const char* tails[] = {"科技有限公司", "信息技术有限公司", "网络科技有限公司", "贸易有限公司"};
    const char* english[] = {"Acme Corp", "Globex Ltd", "Initech Inc", "Umbrella Trading", "Stark Supplies",
                             "Wayne Services", "Hooli Cloud", "Vandelay Imports"};
    std::vector<std::string> out;
    for (auto h : heads)
      for (auto t : tails) out.push_back(std::string(h) + t);
    for (auto e : english) out.push_back(e);
    return out;
  }();
  return names;
}

// Rank r drawn with weight 1/(r+1).
class Zipf {
 public:
  explicit Zipf(std::size_t n) {
    double sum = 0;
    for (std::size_t r = 0; r < n; ++r) cumulative_.push_back(sum += 1.0 / static_cast<double>(r + 1));
  }
  std::size_t next(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(0, cumulative_.back());
    return static_cast<std::size_t>(std::lower_bound(cumulative_.begin(), cumulative_.end(), u(rng)) -
                                    cumulative_.begin());
  }

 private:
  std::vector<double> cumulative_;
};

struct Library {
  fs::path dir;
  PimoCore* core = nullptr;
  std::unique_ptr<pimo::db::Connection> conn;  // the floor's own connection
  fs::path peer_file;                          // the copy with precomputed columns
  std::unique_ptr<pimo::db::Connection> peer;  // a connection of that copy
  std::string first_cursor_20;                 // the cursor of page 20
  std::int64_t distinct_blobs = 0;
  std::int64_t size = 0;  // invoices seeded
  // The draws of the seed, kept so that a library grown later holds the
  // same invoices as one seeded at its full size at once.
  std::mt19937_64 rng{20241228};
  Zipf zipf{vocabulary().size()};

  explicit Library(std::int64_t invoices) {
    const char* base = std::getenv("PIMO_BENCH_DIR");
    dir = fs::path(base != nullptr ? base : fs::temp_directory_path().c_str()) /
          ("pimo-invoice-library-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    core = pimo_core_new((dir / "root").c_str());
    auto opened = pimo::db::Connection::open(dir / "root" / "mail_cache.db");
    if (!opened) throw std::runtime_error(opened.error().text());
    conn = std::move(*opened);
    (void)conn->exec("PRAGMA busy_timeout=5000;");
    grow_to(invoices);
  }
  ~Library() {
    peer.reset();
    conn.reset();
    pimo_core_free(core);
    if (std::getenv("PIMO_BENCH_KEEP") == nullptr) fs::remove_all(dir);
  }

  void make_peer_copy();

  // The seed writes its rows and files behind the store's back, as a store
  // of an earlier version holds them: the store looks at them once, as at
  // the upgrade.
  void fill_kept_state() {
    inv::library::KeptStateFill step;
    std::int64_t blobs = 0, invoices = 0;
    const auto start = std::chrono::steady_clock::now();
    do {
      auto done = inv::library::fill_kept_state(*conn, 2'000, step.after_rowid);
      if (!done) throw std::runtime_error(done.error());
      step = *done;
      blobs += step.blobs;
      invoices += step.invoices;
    } while (step.more);
    std::printf("kept original state filled: %lld blobs, %lld invoices in %.0f ms (in steps of 2,000 rows)\n",
                static_cast<long long>(blobs), static_cast<long long>(invoices),
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    std::fflush(stdout);
  }

  // The invoices up to `invoices` added, and the copy made again.
  void grow_to(std::int64_t invoices) {
    seed(invoices);
    fill_kept_state();
    make_peer_copy();
    first_cursor_20.clear();
  }

  void seed(std::int64_t invoices) {
    const inv::persist::ExtractionRecord record{"vat_cn_xml", "personal", 5, 9000, {}};
    // Each invoice is one persistence transaction; seeding skips the fsyncs.
    (void)conn->exec("PRAGMA synchronous=OFF;");
    for (std::int64_t i = size; i < invoices; ++i, ++size) {
      inv::extractor::ExtractionDraft d;
      d.provider_kind = "vat_cn_xml";
      const auto rank = zipf.next(rng);
      d.issuer = vocabulary()[rank];
      if (rank % 3 == 0) d.issuer_tax_id = "9111" + std::to_string(100000 + rank);
      d.buyer = vocabulary()[zipf.next(rng)];
      char number[24];
      std::snprintf(number, sizeof number, "24%018lld", static_cast<long long>(i));
      d.invoice_number = number;
      d.amount_total = {1000 + static_cast<std::int64_t>(rng() % 100000),
                        inv::money::Currency(i % 10 == 0 ? inv::money::CurrencyCode::USD : inv::money::CurrencyCode::CNY)};
      d.confidence_bp = i % 7 == 0 ? 6000 : 9500;
      d.issued_at_ms = 1'600'000'000'000 + static_cast<std::int64_t>(rng() % 100'000'000'000);
      char blob[65];
      std::snprintf(blob, sizeof blob, "%064llx", static_cast<unsigned long long>(i) * 2654435761ull + 1);
      d.blob_sha256 = blob;
      const inv::InvoiceSourceRef source{inv::ManualSource{std::nullopt}};
      auto out = inv::persist::run_persist(*conn, d, source, record);
      const auto* inserted = std::get_if<inv::persist::Inserted>(&out);
      if (!inserted) {
        const auto* merged = std::get_if<inv::persist::Merged>(&out);
        const auto* failed = std::get_if<inv::persist::Failure>(&out);
        throw std::runtime_error("seed: invoice " + std::to_string(i) + " not inserted: " +
                                 (merged ? "merged into " + merged->invoice_id : failed ? failed->error : "no thread"));
      }
      // 1.5 documents: every invoice its PDF, every second one its XML too;
      // one blob in ten is on disk.
      for (int k = 0; k < (i % 2 == 0 ? 2 : 1); ++k) {
        // The digests of the PDFs begin with zeros, so "f" in front names
        // no other document.
        const std::string sha = k == 0 ? std::string(blob) : "f" + std::string(blob).substr(1);
        const std::int64_t bytes = 100 + k;
        (void)conn->execute("INSERT OR IGNORE INTO attachment_blobs (sha256, size_bytes, fetched_at_ms) VALUES (?1, ?2, 1)",
                            sha, bytes);
        (void)conn->execute(
            "INSERT INTO invoice_documents (document_id, invoice_id, filename, mime_type, size_bytes, blob_sha256,"
            " format, is_primary, created_at_ms) VALUES (?1, ?2, ?3, 'application/pdf', ?4, ?5, ?6, ?7, 1)",
            "doc-" + inserted->invoice_id + "-" + std::to_string(k), inserted->invoice_id, k ? "a.xml" : "a.pdf",
            bytes, sha, k ? "xml" : "pdf", k ? 0 : 1);
        ++distinct_blobs;
        if (i % 10 == 0) {
          auto found = pimo::blob_store::path_for(pimo::blob_store::default_context(), sha);
          if (!found) throw std::runtime_error(found.error());
          const fs::path path = *found;
          fs::create_directories(path.parent_path());
          std::FILE* f = std::fopen(path.c_str(), "wb");
          if (f) {
            const std::string content(static_cast<std::size_t>(bytes), 'x');
            std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
          }
        }
      }
    }
    (void)conn->exec("PRAGMA synchronous=FULL;");
  }
};

void Library::make_peer_copy() {
  peer.reset();
  peer_file = dir / "peer.db";
  fs::remove(peer_file);
  if (auto done = conn->execute("VACUUM INTO ?1", peer_file.string()); !done) throw std::runtime_error(done.error().text());
  auto opened = pimo::db::Connection::open(peer_file);
  if (!opened) throw std::runtime_error(opened.error().text());
  peer = std::move(*opened);
  if (auto r = inv::library::register_functions(*peer); !r) throw std::runtime_error(r.error());
  const char* script =
      "ALTER TABLE invoices ADD COLUMN issuer_key_pc TEXT;"
      "ALTER TABLE invoices ADD COLUMN buyer_key_pc TEXT;"
      "UPDATE invoices SET issuer_key_pc = invoice_party_key(issuer, issuer_tax_id),"
      " buyer_key_pc = invoice_party_key(buyer, buyer_tax_id);"
      "ALTER TABLE attachment_blobs ADD COLUMN present_pc INTEGER NOT NULL DEFAULT 0;"
      "UPDATE attachment_blobs SET present_pc = invoice_blob_present(sha256, size_bytes);"
      "CREATE TABLE party_keys_pc (name TEXT, tax TEXT, k TEXT NOT NULL);"
      "INSERT INTO party_keys_pc SELECT DISTINCT issuer, issuer_tax_id, issuer_key_pc FROM invoices"
      " UNION SELECT DISTINCT buyer, buyer_tax_id, buyer_key_pc FROM invoices;";
  if (auto done = peer->exec(script); !done) throw std::runtime_error(done.error().text());
}

// The library of `size` invoices. The core's store is the process's (its
// database path is fixed at its first use), so the sizes share one library:
// the larger one is the smaller one grown, in the order the cases run.
Library& library(std::int64_t size) {
  static std::unique_ptr<Library> shared;
  if (!shared) shared = std::make_unique<Library>(size);
  if (shared->size > size)
    throw std::runtime_error("the library of " + std::to_string(size) + " invoices is asked for after the larger one");
  if (shared->size < size) shared->grow_to(size);
  return *shared;
}

using pimo::bench::invoke;

// A command's case: its request.
struct Case {
  std::string name;
  std::string method;
  std::function<json(Library&)> params;
};

double time_us(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

void step_all(pimo::db::Statement& stmt) {
  for (;;) {
    auto more = stmt.step();
    if (!more || !*more) break;
    benchmark::DoNotOptimize(stmt.column_count());
  }
  stmt.reset();
}

// One statement of a command's floor: the core's SQL and its values.
struct FloorStatement {
  std::string sql;
  std::function<void(pimo::db::Statement&)> bind;
};

// The statements a command runs: a listing's page and, with facets, the two
// facet statements and the two totals statements; a search's page.
std::vector<FloorStatement> floor_statements(pimo::db::Connection& conn, const std::string& method,
                                             const json& params) {
  std::vector<FloorStatement> out;
  if (method == "invoices.list") {
    const auto filter = *inv::library::parse_request(params);
    // One seller's listing reads from the sellers' index, as the listing does.
    (void)inv::library::register_functions(conn);
    auto one = inv::library::one_seller(conn, filter);
    if (!one) throw std::runtime_error(one.error());
    const std::optional<inv::library::Seller> seller = *one;

    const auto bind_filter = [filter, seller](pimo::db::Statement& s) {
      filter.bind_values(s);
      if (!seller) return;
      s.bind(8, std::string_view("[]"));
      s.bind(15, seller->name);
      s.bind(16, seller->tax_id);
    };
    const std::string& page = seller ? inv::library::seller_page_sql() : inv::library::page_sql();
    out.push_back({page, [filter, bind_filter](pimo::db::Statement& s) {
                     bind_filter(s);
                     s.bind(11, filter.cursor ? 1 : 0);
                     s.bind(12, filter.cursor ? filter.cursor->issued_at_ms : std::nullopt);
                     s.bind(13, filter.cursor ? std::optional<std::string>(filter.cursor->invoice_id) : std::nullopt);
                     s.bind(14, filter.page_size + 1);
                   }});
    if (filter.include_facets) {
      for (const char* column : {"issuer", "buyer"})
        out.push_back({inv::library::facets_sql(column),
                       [scope = filter.scope_id](pimo::db::Statement& s) { s.bind(1, scope); }});
      // The totals statements the listing picks for this filter and store.
      auto kept = inv::library::totals_from_kept_state(conn, filter);
      if (!kept) throw std::runtime_error(kept.error());
      if (*kept) {
        for (const auto* sql : {&inv::library::kept_counts_sql(), &inv::library::kept_amounts_sql()})
          out.push_back({*sql, [scope = filter.scope_id](pimo::db::Statement& s) { s.bind(1, scope); }});
      } else if (seller) {
        auto seller_kept = inv::library::seller_totals_from_kept_state(conn, filter, *seller);
        if (!seller_kept) throw std::runtime_error(seller_kept.error());
        if (*seller_kept) {
          for (const auto* sql : {&inv::library::seller_kept_counts_sql(), &inv::library::seller_kept_amounts_sql()})
            out.push_back({*sql, bind_filter});
        } else {
          for (const auto* sql : {&inv::library::seller_counts_sql(), &inv::library::seller_amounts_sql()})
            out.push_back({*sql, bind_filter});
        }
      } else {
        for (const auto* sql : {&inv::library::counts_sql(), &inv::library::amounts_sql()})
          out.push_back({*sql, [filter](pimo::db::Statement& s) { filter.bind_values(s); }});
      }
    }
    // The seller's stored pair, looked up first by the listing, last here:
    // the shell binds all statements with the first one's values.
    if (filter.issuer_keys != "[]")
      out.push_back({inv::library::seller_pairs_sql(), [filter](pimo::db::Statement& s) {
                       s.bind(1, filter.scope_id);
                       s.bind(8, filter.issuer_keys);
                     }});
    return out;
  }
  const std::string match = inv::fts::prepare_query(params.value("q", ""));
  const auto filters = *inv::search::parse_filters(params.value("filters", json(nullptr)));
  const std::int64_t page = params.value("pageSize", 50);
  const std::int64_t offset = params.contains("cursor") ? std::stoll(params["cursor"].get<std::string>()) : 0;
  out.push_back({inv::search::page_sql(!match.empty(), filters), [=](pimo::db::Statement& s) {
                   inv::search::bind_page(s, match.empty() ? std::nullopt : std::optional<std::string_view>(match),
                                          "personal", filters, page + 1, offset);
                 }});
  return out;
}

// The statements on the copy whose columns hold the functions' answers.
std::string precomputed(std::string sql) {
  const std::pair<std::string_view, std::string_view> calls[] = {
      {"invoice_party_key(i.issuer, i.issuer_tax_id)", "i.issuer_key_pc"},
      {"invoice_party_key(i.buyer, i.buyer_tax_id)", "i.buyer_key_pc"},
      {"invoice_party_key(issuer, issuer_tax_id)", "issuer_key_pc"},
      {"invoice_party_key(buyer, buyer_tax_id)", "buyer_key_pc"},
      {"invoice_blob_present(b.sha256, b.size_bytes)", "b.present_pc"},
      {"invoice_party_key(party_name, party_tax_id)",
       "(SELECT p.k FROM party_keys_pc p WHERE p.name IS party_name AND p.tax IS party_tax_id)"},
  };
  for (const auto& [call, column] : calls)
    for (auto at = sql.find(call); at != std::string::npos; at = sql.find(call, at + column.size()))
      sql.replace(at, call.size(), column);
  if (sql.find("invoice_party_key(") != std::string::npos || sql.find("invoice_blob_present(") != std::string::npos)
    throw std::runtime_error("a function call is left in: " + sql);
  return sql;
}

// Every statement run once on `c`, the listing's in one read transaction as
// the core runs them; `functions` registers the two functions first (which
// also empties the blob answers, as each store operation does).
void run_floor(pimo::db::Connection& c, const std::vector<FloorStatement>& statements, bool transaction,
               bool functions, bool on_copy) {
  if (functions) (void)inv::library::register_functions(c);
  std::optional<pimo::db::Transaction> tx;
  if (transaction) {
    auto begun = c.begin(pimo::db::TxKind::Deferred);
    if (begun) tx.emplace(std::move(*begun));
  }
  for (const auto& s : statements) {
    auto stmt = c.prepare_cached(on_copy ? precomputed(s.sql) : s.sql);
    if (!stmt) throw std::runtime_error(stmt.error().text());
    s.bind(*stmt);
    step_all(*stmt);
  }
  if (tx) (void)tx->commit();
}

// A statement's anonymous "?" numbered, so the shell binds them by name.
std::string numbered(const std::string& sql) {
  std::string out;
  int n = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    out += sql[i];
    if (sql[i] != '?') continue;
    if (i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9') {
      while (i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9') out += sql[++i];
      n = std::max(n, std::stoi(out.substr(out.rfind('?') + 1)));
    } else {
      out += std::to_string(++n);
    }
  }
  return out;
}

// The ".parameter set" arguments of a statement's values: bound to a
// "SELECT ?1, ..., ?N" and read back by type.
std::vector<std::string> shell_parameters(pimo::db::Connection& c, const FloorStatement& s) {
  auto real = c.prepare(precomputed(s.sql));
  if (!real) throw std::runtime_error(real.error().text());
  const int count = sqlite3_bind_parameter_count(real->handle());
  std::string select = "SELECT ";
  for (int i = 1; i <= count; ++i) select += (i > 1 ? ", ?" : "?") + std::to_string(i);
  auto echo = c.prepare(select);
  if (!echo) throw std::runtime_error(echo.error().text());
  s.bind(*echo);
  if (auto row = echo->step(); !row || !*row) throw std::runtime_error("parameters: no row");
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string value;
    switch (sqlite3_column_type(echo->handle(), i)) {
      case SQLITE_NULL: value = "NULL"; break;
      case SQLITE_INTEGER: value = std::to_string(echo->int64_at(i)); break;
      default: value = pimo::bench::shellTextParameter(echo->text_at(i)); break;
    }
    out.push_back("?" + std::to_string(i + 1) + " " + value);
  }
  return out;
}

// The shell's figure, in ms, for the statements on the copy.
double shell_ms(Library& lib, const std::vector<FloorStatement>& statements) {
  std::vector<std::string> sql;
  for (const auto& s : statements) sql.push_back(numbered(precomputed(s.sql)));
  // The listing's statements share one numbering of one filter: the page's
  // values (the most) bind them all.
  const auto parameters = shell_parameters(*lib.peer, statements.front());
  auto times = pimo::bench::shellTimes(lib.peer_file, parameters, sql, 5);
  if (!times.empty() && pimo::bench::median(times) < 5) times = pimo::bench::shellTimes(lib.peer_file, parameters, sql, 100);
  return times.empty() ? -1 : pimo::bench::shellFigure(times);
}

std::vector<Case> cases() {
  return {
      {"list first page with facets", "invoices.list", [](Library&) { return json{{"includeFacets", true}}; }},
      {"list page 20 by cursor", "invoices.list", [](Library& lib) { return json{{"cursor", lib.first_cursor_20}}; }},
      {"list one common seller", "invoices.list",
       [](Library&) {
         return json{{"issuerKeys", {inv::library::party_key(vocabulary()[1], "")}}, {"includeFacets", true}};
       }},
      {"search rare word", "invoices.search", [](Library&) { return json{{"q", "Vandelay"}}; }},
      {"search common word", "invoices.search", [](Library&) { return json{{"q", "百度"}}; }},
      {"search two Chinese words", "invoices.search", [](Library&) { return json{{"q", "携程 商务"}}; }},
      {"search filters only", "invoices.search",
       [](Library&) { return json{{"filters", {{"minAmountMinor", 50000}, {"status", {"inbox"}}}}}; }},
      {"search page 10 deep", "invoices.search",
       [](Library&) { return json{{"filters", {{"minAmountMinor", 0}}}, {"cursor", "450"}}; }},
  };
}

void BM_InvoiceLibrary(benchmark::State& state) {
  auto& lib = library(state.range(0));
  if (lib.first_cursor_20.empty()) {
    json req = json::object();
    for (int page = 0; page < 20; ++page) {
      const auto reply = json::parse(invoke("invoices.list", req));
      req["cursor"] = reply["data"]["nextCursor"];
    }
    lib.first_cursor_20 = req["cursor"].get<std::string>();
  }
  const auto all = cases();
  const Case& c = all[static_cast<std::size_t>(state.range(1))];
  const json params = c.params(lib);
  const bool listing = c.method == "invoices.list";
  const auto statements = floor_statements(*lib.conn, c.method, params);
  std::vector<double> ours, floor, copy;
  // Warm all three once.
  (void)invoke(c.method, params);
  run_floor(*lib.conn, statements, listing, listing, false);
  run_floor(*lib.peer, statements, listing, false, true);
  for (auto _ : state) {
    ours.clear();
    floor.clear();
    copy.clear();
    for (int i = 0; i < 5; ++i) {
      std::string reply;
      ours.push_back(time_us([&] { reply = invoke(c.method, params); }));
      if (reply.find("\"ok\":true") == std::string::npos) state.SkipWithError(reply.substr(0, 200).c_str());
      floor.push_back(time_us([&] { run_floor(*lib.conn, statements, listing, listing, false); }));
      copy.push_back(time_us([&] { run_floor(*lib.peer, statements, listing, false, true); }));
    }
  }
  const auto checks_before = inv::library::blob_checks_made();
  (void)invoke(c.method, params);
  const auto checks = inv::library::blob_checks_made() - checks_before;
  const double o = pimo::bench::median(ours) / 1000, f = pimo::bench::median(floor) / 1000;
  const double pc = pimo::bench::median(copy) / 1000;
  const double shell = shell_ms(lib, statements);
  state.SetLabel(c.name);
  state.counters["ours_ms"] = o;
  state.counters["floor_ms"] = f;
  state.counters["shell_ms"] = shell;
  state.counters["ratio"] = f > 0 ? o / f : 0;
  state.counters["functions_ms"] = f - pc;
  state.counters["blob_checks"] = static_cast<double>(checks);
  state.counters["distinct_blobs"] = static_cast<double>(lib.distinct_blobs);
  const bool seller_target = c.name == "list one common seller" && state.range(0) == 100'000;
  std::printf("%-7lld %-28s ours %9.3f ms  floor %9.3f ms  ratio %.2f (target <= 1.30%s)  shell %9.3f ms  functions"
              " %8.3f ms (%.0f%% of the floor)  blob checks %llu of %lld blobs\n",
              static_cast<long long>(state.range(0)), c.name.c_str(), o, f, f > 0 ? o / f : 0,
              seller_target ? ", ours <= 100 ms" : "", shell, f - pc, f > 0 ? 100 * (f - pc) / f : 0,
              static_cast<unsigned long long>(checks), static_cast<long long>(lib.distinct_blobs));
  std::fflush(stdout);
}

// What every command pays whatever its SQL: the dispatcher alone ("invoices.search"
// without words or filters answers before any store operation), and the
// dispatcher with one store operation on the blocking pool over a pooled
// connection ("invoices.listTrash" of an empty trash, one indexed probe).
void BM_CommandFixedCost(benchmark::State& state) {
  (void)library(10'000);
  const bool store = state.range(0) == 1;
  const std::string method = store ? "invoices.listTrash" : "invoices.search";
  std::vector<double> times;
  (void)invoke(method, json::object());
  for (auto _ : state) {
    times.clear();
    for (int i = 0; i < 201; ++i) times.push_back(time_us([&] { (void)invoke(method, json::object()); }));
  }
  const double median_ms = pimo::bench::median(times) / 1000;
  state.SetLabel(store ? "dispatcher and one store operation" : "dispatcher alone");
  state.counters["median_ms"] = median_ms;
  std::printf("fixed cost: %-36s %9.3f ms\n", store ? "dispatcher and one store operation" : "dispatcher alone",
              median_ms);
  std::fflush(stdout);
}
BENCHMARK(BM_CommandFixedCost)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void Args(benchmark::internal::Benchmark* b) {
  for (std::int64_t size : {10'000, 100'000})
    for (std::int64_t c = 0; c < static_cast<std::int64_t>(cases().size()); ++c) b->Args({size, c});
}
BENCHMARK(BM_InvoiceLibrary)->Apply(Args)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

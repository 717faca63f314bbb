// "invoices.export" through dispatcher::invoke: the CSV list, the workbook
// and the PDF pack of 10,000 invoices, and the reimbursement package of
// 1,000 invoices with one 300 KB PDF each (random bytes, so deflate has
// real work), generated with a fixed seed. Peak RSS of each export is read
// from VmHWM after resetting it.
//
// Floor, same run, interleaved: the row query alone (one prepared
// statement on its own connection) plus the library writing the same file
// alone in the same folder, with one fsync and a rename: the same bytes
// written through an 8 KiB buffer for the CSV and the PDF pack; a
// libxlsxwriter program writing the same cells for the workbook; libzip
// writing the same originals (deflate 6) from the same blob files for the
// package. Peer: the sqlite3 shell's ".once" CSV export of the row query.
// Printed: ours, the floor, the ratio (target at most 1.3), the peer.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "core/blob_store.h"
#include "core/db.h"
#include "core/dispatcher.h"
#include "core/pimo_core.h"
#include "dispatcher_invoke.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// These sizes are repeated as text in the labels of kCases ("csv 10k", "1k x 300 KB"), so a change
// here needs the same change there.
constexpr std::int64_t kListRows = 10'000;
constexpr std::int64_t kPackageRows = 1'000;
// Has to stay a multiple of 8, because seed() fills the buffer in 8-byte steps: 307,200 bytes are
// 38,400 whole steps, and a remainder would make the last copy run past the end.
constexpr std::size_t kOriginalBytes = 300 * 1024;

// ?1 is the scope; ?2 is a JSON array of invoice ids, or NULL to take the whole scope. Undated
// invoices sort last, and the id breaks ties between equal dates. Column positions matter:
// query_rows reads 17 columns and workbook_floor picks its numeric cells by index, so a new column
// goes at the end or both loops change.
constexpr const char* kRowQuery =
    "SELECT invoice_id, scope_id, provider_kind, status, currency, amount_total_minor, amount_tax_minor,"
    " issued_at_ms, issuer, issuer_tax_id, buyer, buyer_tax_id, invoice_number, invoice_code, check_code,"
    " confidence, system_flags FROM invoices WHERE scope_id = ?1 AND deleted_at_ms IS NULL"
    " AND (?2 IS NULL OR invoice_id IN (SELECT CAST(value AS TEXT) FROM json_each(?2)))"
    " ORDER BY issued_at_ms IS NULL ASC, issued_at_ms DESC, invoice_id DESC";

// Owns the run's folder, the core under test and a second connection to the same database, which
// seeds the rows and later runs the floors' queries.
struct Library {
  fs::path dir, out;
  PimoCore* core = nullptr;
  std::unique_ptr<pimo::db::Connection> conn;
  std::vector<fs::path> originals;  // the package's blob files in export order

  Library() {
    const char* base = std::getenv("PIMO_BENCH_DIR");
    dir = fs::path(base != nullptr ? base : fs::temp_directory_path().c_str()) /
          ("pimo-invoice-export-bench-" + std::to_string(::getpid()));
    // The folder name ends in the process id, which the system can reuse, so a folder kept from an
    // earlier run could be in the way.
    fs::remove_all(dir);
    out = dir / "out";
    fs::create_directories(out);
    // The core comes before the connection: seed() inserts into tables that nothing in this file
    // creates.
    core = pimo_core_new((dir / "root").c_str());
    auto opened = pimo::db::Connection::open(dir / "root" / "mail_cache.db");
    if (!opened) throw std::runtime_error(opened.error().text());
    conn = std::move(*opened);
    (void)conn->exec("PRAGMA busy_timeout=5000;");
    seed();
  }
  ~Library() {
    // The reverse of construction: the connection closes first, then the core goes, and the folder
    // is removed only when neither has the database open.
    conn.reset();
    pimo_core_free(core);
    if (std::getenv("PIMO_BENCH_KEEP") == nullptr) fs::remove_all(dir);
  }

  void seed() {
    std::mt19937_64 rng(20261229);
    // Two issuers carry a comma or double quotes, so the CSV has fields that need quoting and
    // escaping.
    const char* issuers[] = {"北京百度网讯科技有限公司", "上海携程商务有限公司", "Acme, Corp", "Globex \"Ltd\"",
                             "滴滴出行科技有限公司", "Initech Inc"};
    // CNY fills three of the five slots, so about 60% of the invoices are in CNY.
    const char* currencies[] = {"CNY", "CNY", "CNY", "USD", "JPY"};
    (void)conn->exec("BEGIN");
    // Inserts one invoice. Tax ids repeat every 5,000 rows (i = 3 and i = 5003 both end in
    // 100003), while the invoice number stays distinct within a scope: "24" and an 18-digit
    // number, 20 digits in all. The buyer's tax id and the check code are not set.
    auto insert = [&](const std::string& id, const std::string& scope, std::int64_t i) {
      (void)conn->execute(
          "INSERT INTO invoices (invoice_id, scope_id, source, provider_kind, issued_at_ms, issuer, issuer_tax_id,"
          " buyer, invoice_number, invoice_code, currency, amount_total_minor, amount_tax_minor, status, confidence,"
          " system_flags, created_at_ms, updated_at_ms) VALUES (?1, ?2, 'mail', 'vat_cn_xml', ?3, ?4, ?5, ?6, ?7,"
          " ?8, ?9, ?10, ?11, 'inbox', ?12, 0, 1, 1)",
          id, scope, static_cast<std::int64_t>(1'700'000'000'000 + (rng() % 40'000'000'000ULL)),
          issuers[rng() % std::size(issuers)], "91110000" + std::to_string(100000 + i % 5000), "Pimo Buyer Ltd",
          "24" + std::to_string(100000000000000000LL + i), "044031900111", currencies[rng() % std::size(currencies)],
          static_cast<std::int64_t>(rng() % 10'000'000), static_cast<std::int64_t>(rng() % 100'000),
          static_cast<std::int64_t>(7'500 + rng() % 2'000));
    };
    // One transaction around all the rows, so that SQLite does not commit, and sync, once per row.
    for (std::int64_t i = 0; i < kListRows; ++i) insert("inv-" + std::to_string(i), "personal", i);
    (void)conn->exec("COMMIT");
    std::string bytes(kOriginalBytes, '\0');
    for (std::int64_t i = 0; i < kPackageRows; ++i) {
      const std::string id = "pack-" + std::to_string(i);
      (void)conn->exec("BEGIN");
      // The invoice is committed before the blob is stored, so this connection holds no write lock
      // while the core's blob store works; SQLite admits one writer at a time.
      insert(id, "pack", i);
      (void)conn->exec("COMMIT");
      for (std::size_t k = 0; k < bytes.size(); k += 8) {
        const std::uint64_t v = rng();
        std::memcpy(bytes.data() + k, &v, 8);
      }
      // Written after the random fill, which would otherwise overwrite it; the 9 bytes are the PDF
      // mark with its newline.
      std::memcpy(bytes.data(), "%PDF-1.4\n", 9);
      auto sha = pimo::blob_store::store(bytes);
      if (!sha) throw std::runtime_error(sha.error());
      (void)conn->execute(
          "INSERT INTO invoice_documents (document_id, invoice_id, filename, mime_type, size_bytes, blob_sha256,"
          " format, is_primary, created_at_ms) VALUES (?1, ?2, 'invoice.pdf', 'application/pdf', ?3, ?4, 'pdf', 1, 1)",
          "doc-" + id, id, static_cast<std::int64_t>(bytes.size()), *sha);
    }
    // The package's originals in export order, for the floor.
    auto stmt = conn->prepare(
        "SELECT d.blob_sha256 FROM invoice_documents d JOIN invoices i ON i.invoice_id = d.invoice_id"
        " WHERE i.scope_id = 'pack' ORDER BY i.issued_at_ms DESC, i.invoice_id DESC");
    while (stmt && *stmt->step()) originals.push_back(*pimo::blob_store::path_for(pimo::blob_store::default_context(),
                                                                                    stmt->text_at(0)));
  }
};

// Built on the first call and shared by the four cases. BM_InvoiceExport calls it before its
// timing loop, so seeding is not measured.
Library& library() {
  static Library lib;
  return lib;
}

using pimo::bench::invoke;

double time_ms(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Peak resident memory since the last reset, in MiB.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
// The kernel gives the value in kB: for "VmHWM: 204800 kB" the text after the six-character label
// parses as 204800, stod stops at the unit, and the result is 200. Returns 0 if the line is
// absent.
double peak_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// The row query alone, each value read.
void query_rows(Library& lib, const char* scope) {
  auto stmt = lib.conn->prepare_cached(kRowQuery);
  stmt->bind(1, scope);
  // With NULL the id filter is true for each row, so the scope alone selects.
  stmt->bind(2, nullptr);
  while (*stmt->step()) {
    for (int c = 0; c < 17; ++c) benchmark::DoNotOptimize(stmt->is_null(c) ? std::string() : stmt->text_at(c));
  }
  stmt->reset();
}

// The writer must have closed the staging file first, so that its buffers have reached the kernel.
// A read-only descriptor is enough, since fsync flushes the file's data whichever descriptor wrote
// it. Both paths are in one folder, so the rename replaces an earlier target in one step.
void sync_and_rename(const fs::path& staging, const fs::path& target) {
  const int fd = ::open(staging.c_str(), O_RDONLY);
  ::fsync(fd);
  ::close(fd);
  fs::rename(staging, target);
}

void buffered_write(const std::string& bytes, const fs::path& target) {
  const fs::path staging = target.string() + ".partial";
  FILE* f = std::fopen(staging.c_str(), "wb");
  // The buffer has to be set before the first write to the stream.
  std::setvbuf(f, nullptr, _IOFBF, 8192);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  sync_and_rename(staging, target);
}

// The workbook's cells straight from the query, written by libxlsxwriter.
void workbook_floor(Library& lib, const fs::path& target) {
  const fs::path staging = target.string() + ".partial";
  lxw_workbook_options options{};
  // The option takes a pointer to writable characters, hence a copy of the path that lives until
  // the function returns.
  std::string tmp = lib.out.string();
  options.tmpdir = tmp.data();
  lxw_workbook* book = workbook_new_opt(staging.c_str(), &options);
  lxw_worksheet* summary = workbook_add_worksheet(book, "Summary");
  worksheet_write_string(summary, 0, 0, "Pimo Invoice Export", nullptr);
  lxw_worksheet* sheet = workbook_add_worksheet(book, "Invoices");
  auto stmt = lib.conn->prepare_cached(kRowQuery);
  stmt->bind(1, "personal");
  stmt->bind(2, nullptr);
  // Row 0 is left free, where a table has its headings.
  lxw_row_t row = 1;
  while (*stmt->step()) {
    for (int c = 0; c < 16; ++c) {
      if (stmt->is_null(c)) continue;
      // The two amounts, the issue time and the confidence. The cells hold doubles, which are
      // exact up to 2^53, so an issue time near 1.7 trillion ms loses nothing.
      const bool number = c == 5 || c == 6 || c == 7 || c == 15;
      if (number) worksheet_write_number(sheet, row, static_cast<lxw_col_t>(c), static_cast<double>(stmt->int64_at(c)), nullptr);
      else worksheet_write_string(sheet, row, static_cast<lxw_col_t>(c), stmt->text_at(c).c_str(), nullptr);
    }
    // Column 16 is a constant rather than a value from the query: the seeded invoices all have
    // system_flags 0.
    worksheet_write_string(sheet, row, 16, "FALSE", nullptr);
    ++row;
  }
  stmt->reset();
  // The file is assembled and written here, and the book and its sheets are freed, so this must
  // come before the sync and nothing may use them afterwards.
  workbook_close(book);
  sync_and_rename(staging, target);
}

// The same originals deflated at level 6 by libzip from their blob files.
void package_floor(Library& lib, const fs::path& target) {
  const fs::path staging = target.string() + ".partial";
  int error = 0;
  zip_t* za = zip_open(staging.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (std::size_t i = 0; i < lib.originals.size(); ++i) {
    // Only registers the file, from offset 0 to its end (-1).
    zip_source_t* source = zip_source_file(za, lib.originals[i].c_str(), 0, -1);
    const auto index = zip_file_add(za, ("o/" + std::to_string(i) + ".pdf").c_str(), source, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
  }
  // libzip reads and deflates the originals here, so the blob files must still exist and nearly
  // all of this floor's time is spent in this call.
  zip_close(za);
  sync_and_rename(staging, target);
}

double shell_csv_ms(Library& lib) {
  const fs::path target = lib.out / "shell.csv";
  std::string query = kRowQuery;
  const auto p1 = query.find("?1");
  query.replace(p1, 2, "'personal'");
  // The query names ?2 twice, and the loop ends because the replacement does not contain it. The
  // filter becomes "NULL IS NULL OR ...", which is true for each row.
  for (auto p = query.find("?2"); p != std::string::npos; p = query.find("?2")) query.replace(p, 2, "NULL");
  const std::string command = "sqlite3 -csv -header '" + (lib.dir / "root" / "mail_cache.db").string() +
                              "' \".once '" + target.string() + "'\" \"" + query + "\" >/dev/null 2>&1";
  // The time includes starting the shell and sqlite3 and opening the database.
  return time_ms([&] { (void)std::system(command.c_str()); });
}

struct Case {
  const char* name;
  const char* kind;
  const char* scope;
  const char* extension;
};
constexpr Case kCases[] = {
    {"csv 10k", "csv", "personal", "csv"},
    {"xlsx 10k", "xlsx", "personal", "xlsx"},
    {"pdf_pack 10k", "pdf_pack", "personal", "pdf"},
    {"reimbursement_zip 1k x 300 KB", "reimbursement_zip", "pack", "zip"},
};

void BM_InvoiceExport(benchmark::State& state) {
  auto& lib = library();
  const Case& c = kCases[state.range(0)];
  const fs::path ours_path = lib.out / (std::string("ours.") + c.extension);
  const fs::path floor_path = lib.out / (std::string("floor.") + c.extension);
  const json params = {{"template", c.kind},
                       {"scopeId", c.scope},
                       {"includeNeedsReview", true},
                       {"destinationPath", ours_path.string()}};
  // For csv and pdf_pack the floor copies the file our export wrote, so an export must have run
  // before it; reading that file back counts towards the floor's time.
  auto floor = [&] {
    query_rows(lib, c.scope);
    const std::string kind = c.kind;
    if (kind == "xlsx") return workbook_floor(lib, floor_path);
    if (kind == "reimbursement_zip") return package_floor(lib, floor_path);
    std::ifstream in(ours_path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    buffered_write(bytes, floor_path);
  };
  std::vector<double> ours, floors, peers;
  double peak = 0;
  (void)invoke("invoices.export", params);
  for (auto _ : state) {
    for (int i = 0; i < 5; ++i) {
      std::string reply;
      reset_peak();
      // Right after the reset the peak equals the current resident size, so this is the baseline:
      // 120 MiB before and a peak of 180 give a growth of 60. The largest growth of the five runs
      // is reported.
      const double before = peak_mib();
      ours.push_back(time_ms([&] { reply = invoke("invoices.export", params); }));
      peak = std::max(peak, peak_mib() - before);
      if (reply.find("\"ok\":true") == std::string::npos) state.SkipWithError(reply.substr(0, 300).c_str());
      floors.push_back(time_ms(floor));
      if (std::string(c.kind) == "csv") peers.push_back(shell_csv_ms(lib));
    }
  }
  const double o = pimo::bench::median(ours), f = pimo::bench::median(floors);
  state.SetLabel(c.name);
  state.counters["ours_ms"] = o;
  state.counters["floor_ms"] = f;
  state.counters["ratio"] = f > 0 ? o / f : 0;
  state.counters["peak_rss_growth_mib"] = peak;
  state.counters["file_mib"] = static_cast<double>(fs::file_size(ours_path)) / (1024.0 * 1024.0);
  if (!peers.empty()) state.counters["sqlite3_shell_ms"] = pimo::bench::median(peers);
}
// The range indexes kCases, four entries as 0 to 3, and has to grow with it. One iteration is
// enough because the body repeats the measurement five times and reports medians itself.
BENCHMARK(BM_InvoiceExport)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Invoice persistence: `run_persist` of a new invoice with 3 line items and a
// mail source on a library of 10,000 and 100,000 invoices, `prepare_for_fts`
// of a 20-character Chinese name, and the segmenter's cold load (time and
// resident memory, beside its budget of 500 ms and 100 MB).
//
// Floor, same run and file: the statements one insert needs (the three
// duplicate lookups, the invoices INSERT, 3 line-item INSERTs, the FTS
// INSERT of already segmented text, the extraction-run INSERT, the source
// INSERT, one commit) as prepared statements. Peer: the same statements for
// the same number of invoices in the sqlite3 shell, one process over a
// script (its start is spread over the invoices). Target: ours within 1.3x
// of the floor plus the segmenter's share (prepare_for_fts of the three
// texts). Issuer names are drawn from the real dictionary's words with a
// fixed seed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/invoice/fts.h"
#include "core/invoice/persist.h"
#include "core/invoice/segmenter.h"

namespace {

namespace fs = std::filesystem;
namespace inv = pimo::invoice;
using pimo::db::Connection;

std::int64_t resident_kb() {
  std::ifstream in("/proc/self/statm");
  std::int64_t size = 0, resident = 0;
  in >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double cold_ms = 0;
std::int64_t cold_kb = 0;

// Names of about 20 characters made of dictionary words.
class Names {
 public:
  Names() {
    for (auto w : inv::segmenter::instance().words()) {
      // Two- to four-character words of Chinese characters only.
      if (w.size() >= 6 && w.size() <= 12 && static_cast<unsigned char>(w[0]) >= 0xE4) words_.emplace_back(w);
    }
  }
  std::string next() {
    std::string out;
    while (out.size() < 16 * 3) out += words_[pick_(rng_) % words_.size()];
    return out + "有限公司";
  }

 private:
  std::vector<std::string> words_;
  std::mt19937_64 rng_{20240301};
  std::uniform_int_distribution<std::size_t> pick_;
};

Names& names() {
  static Names n;
  return n;
}

inv::extractor::ExtractionDraft draft(std::int64_t i) {
  inv::extractor::ExtractionDraft d;
  d.provider_kind = "vat_cn_xml";
  d.issuer = names().next();
  d.issuer_tax_id = "9111" + std::to_string(100000000000 + i);
  d.buyer = names().next();
  char number[21];
  std::snprintf(number, sizeof number, "24%018lld", static_cast<long long>(i));
  d.invoice_number = number;
  d.amount_total = {10000 + i % 977, inv::money::Currency(inv::money::CurrencyCode::CNY)};
  d.confidence_bp = 9500;
  char blob[65];
  std::snprintf(blob, sizeof blob, "%064llx", static_cast<unsigned long long>(i) * 2654435761ull + 1);
  d.blob_sha256 = blob;
  for (int n = 1; n <= 3; ++n) {
    inv::extractor::LineItem item;
    item.line_no = n;
    item.name = "服务费";
    item.quantity_milli = 1000;
    item.unit_price_minor = 100;
    item.amount_minor = 100 * n;
    d.line_items.push_back(std::move(item));
  }
  return d;
}

inv::InvoiceSourceRef mail_source(std::int64_t i) {
  return {inv::EmailAttachmentSource{"acct", "m" + std::to_string(i), "att", "t1"}};
}

// A library of `size` invoices in its own file, with one stored thread.
struct Library {
  fs::path dir;
  std::shared_ptr<pimo::db::Pool> pool;
  std::optional<pimo::db::PooledConn> conn;
  std::int64_t next = 0;

  explicit Library(std::int64_t size) {
    const char* base = std::getenv("PIMO_BENCH_DIR");
    dir = fs::path(base != nullptr ? base : fs::temp_directory_path().c_str()) /
          ("pimo-invoice-persist-bench-" + std::to_string(::getpid()) + "-" + std::to_string(size));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto opened = pimo::db::open_database(dir / "mail_cache.db");
    if (!opened) throw std::runtime_error(opened.error().display());
    pool = *opened;
    auto got = pool->get();
    if (!got) throw std::runtime_error(got.error());
    conn.emplace(std::move(*got));
    auto& c = conn->get();
    (void)c.exec("INSERT INTO mail_threads (account_id, folder, thread_id, message_id) VALUES ('acct', 'INBOX', 't1', 'm0')");
    // Seeded with plain statements: each row as persistence writes it, with
    // its segmented full-text row, a line item and a source.
    auto tx = c.begin(pimo::db::TxKind::Immediate);
    for (; next < size; ++next) {
      const auto d = draft(next);
      const auto id = "inv-seed-" + std::to_string(next);
      const auto msg = "m" + std::to_string(next);
      auto r = c.execute(
          "INSERT INTO invoices (invoice_id, scope_id, account_id, source, source_ref, blob_sha256, provider_kind, "
          "issuer, issuer_tax_id, buyer, invoice_number, currency, amount_total_minor, status, confidence, "
          "system_flags, created_at_ms, updated_at_ms) VALUES (?1, 'personal', 'acct', 'email.attachment', ?2, ?3, "
          "'vat_cn_xml', ?4, ?5, ?6, ?7, 'CNY', ?8, 'inbox', 9500, 0, 1, 1)",
          id, mail_source(next).to_json_text(), *d.blob_sha256, *d.issuer, *d.issuer_tax_id, *d.buyer,
          *d.invoice_number, d.amount_total.minor);
      if (r) r = c.execute("INSERT INTO invoices_fts (invoice_id, issuer, buyer, invoice_number, notes, tags) VALUES "
                           "(?1, ?2, ?3, ?4, '', '')",
                           id, inv::fts::prepare_for_fts(*d.issuer), inv::fts::prepare_for_fts(*d.buyer),
                           *d.invoice_number);
      if (r) r = c.execute("INSERT INTO invoice_line_items (line_id, invoice_id, line_no, name, amount_minor) VALUES "
                           "(?1 || '-1', ?1, 1, '服务费', 100)", id);
      if (r) r = c.execute("INSERT INTO invoice_sources (source_id, invoice_id, account_id, provider_kind, "
                           "provider_message_key, first_seen_at_ms, updated_at_ms) VALUES ('src-' || ?1, ?1, 'acct', "
                           "'vat_cn_xml', ?2, 1, 1)", id, msg);
      if (!r) throw std::runtime_error(r.error().text());
    }
    (void)tx->commit();
  }
  ~Library() {
    conn.reset();
    pool.reset();
    if (std::getenv("PIMO_BENCH_KEEP") == nullptr) fs::remove_all(dir);
  }
  Connection& c() { return conn->get(); }
};

Library& library(std::int64_t size) {
  static std::map<std::int64_t, std::unique_ptr<Library>> libraries;
  auto& slot = libraries[size];
  if (!slot) slot = std::make_unique<Library>(size);
  return *slot;
}

std::map<std::string, double> g_us;  // microseconds per invoice by figure

void BM_RunPersist(benchmark::State& state) {
  auto& lib = library(state.range(0));
  const inv::persist::ExtractionRecord record{"vat_cn_xml", "personal", 5, 9000, {}};
  for (auto _ : state) {
    state.PauseTiming();
    const auto d = draft(lib.next);
    const auto s = mail_source(lib.next);
    ++lib.next;
    state.ResumeTiming();
    auto out = inv::persist::run_persist(lib.c(), d, s, record);
    if (!std::holds_alternative<inv::persist::Inserted>(out)) state.SkipWithError("not inserted");
  }
}

// The floor's statements, prepared once on the same file.
void BM_Floor(benchmark::State& state) {
  auto& lib = library(state.range(0));
  auto& c = lib.c();
  auto prep = [&](const char* sql) {
    auto s = c.prepare(sql);
    if (!s) throw std::runtime_error(s.error().text());
    return std::move(*s);
  };
  auto by_doc = prep("SELECT invoice_id FROM invoices WHERE blob_sha256 = ?1 AND scope_id = ?2 AND deleted_at_ms IS "
                     "NULL UNION ALL SELECT i.invoice_id FROM invoice_documents d CROSS JOIN invoices i ON i.invoice_id = "
                     "d.invoice_id WHERE d.blob_sha256 = ?1 AND i.scope_id = ?2 AND i.deleted_at_ms IS NULL LIMIT 1");
  auto by_msg = prep("SELECT i.invoice_id FROM invoice_sources s CROSS JOIN invoices i ON i.invoice_id = s.invoice_id "
                     "WHERE s.account_id = ?1 AND s.provider_message_key = ?2 AND i.deleted_at_ms IS NULL LIMIT 1");
  auto by_id = prep("SELECT invoice_id FROM invoices WHERE +deleted_at_ms IS NULL AND +scope_id = ?1 AND invoice_number "
                    "= ?2 AND amount_total_minor = ?3 AND currency = ?4 AND issuer_tax_id = ?5 LIMIT 1");
  auto ins = prep("INSERT INTO invoices (invoice_id, scope_id, account_id, source, source_ref, blob_sha256, "
                  "provider_kind, issuer, issuer_tax_id, buyer, invoice_number, currency, amount_total_minor, status, "
                  "confidence, system_flags, created_at_ms, updated_at_ms) VALUES (?1, 'personal', 'acct', "
                  "'email.attachment', ?2, ?3, 'vat_cn_xml', ?4, ?5, ?6, ?7, 'CNY', ?8, 'inbox', 9500, 0, 1, 1)");
  auto line = prep("INSERT INTO invoice_line_items (line_id, invoice_id, line_no, name, amount_minor) VALUES (?1, ?2, "
                   "?3, '服务费', ?4)");
  auto fts = prep("INSERT INTO invoices_fts (invoice_id, issuer, buyer, invoice_number, notes, tags) VALUES (?1, ?2, "
                  "?3, ?4, '', '')");
  auto run = prep("INSERT INTO invoice_extraction_runs (run_id, invoice_id, extractor, duration_ms, probe_cheap_score, "
                  "confidence, outcome, ran_at_ms) VALUES (?1, ?2, 'vat_cn_xml', 5, 9000, 9500, 'success', 1)");
  auto src = prep("INSERT INTO invoice_sources (source_id, invoice_id, account_id, provider_kind, "
                  "provider_message_key, first_seen_at_ms, updated_at_ms) VALUES (?1, ?2, 'acct', 'vat_cn_xml', ?3, 1, "
                  "1)");
  auto step_all = [&](pimo::db::Statement& s) {
    auto r = s.run();
    s.reset();
    if (!r) state.SkipWithError(r.error().text().c_str());
  };
  for (auto _ : state) {
    state.PauseTiming();
    const auto i = lib.next++;
    const auto d = draft(i);
    const auto id = "inv-floor-" + std::to_string(i);
    const auto ref = mail_source(i).to_json_text();
    const auto issuer = inv::fts::prepare_for_fts(*d.issuer), buyer = inv::fts::prepare_for_fts(*d.buyer);
    state.ResumeTiming();
    auto tx = c.begin(pimo::db::TxKind::Immediate);
    by_doc.bind_all(*d.blob_sha256, "personal");
    step_all(by_doc);
    by_msg.bind_all("acct", "m" + std::to_string(i));
    step_all(by_msg);
    by_id.bind_all("personal", *d.invoice_number, d.amount_total.minor, "CNY", *d.issuer_tax_id);
    step_all(by_id);
    ins.bind_all(id, ref, *d.blob_sha256, *d.issuer, *d.issuer_tax_id, *d.buyer, *d.invoice_number, d.amount_total.minor);
    step_all(ins);
    for (int n = 1; n <= 3; ++n) {
      line.bind_all(id + "-" + std::to_string(n), id, n, 100 * n);
      step_all(line);
    }
    fts.bind_all(id, issuer, buyer, *d.invoice_number);
    step_all(fts);
    run.bind_all("run-" + id, id);
    step_all(run);
    src.bind_all("src-" + id, id, "m" + std::to_string(i));
    step_all(src);
    (void)tx->commit();
  }
}

void BM_PrepareForFts(benchmark::State& state) {
  const auto name = names().next();
  for (auto _ : state) benchmark::DoNotOptimize(inv::fts::prepare_for_fts(name));
}

// The three texts one insert segments: issuer, buyer and an ASCII number.
void BM_PrepareForFtsOfOneInvoice(benchmark::State& state) {
  const auto d = draft(7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(inv::fts::prepare_for_fts(*d.issuer));
    benchmark::DoNotOptimize(inv::fts::prepare_for_fts(*d.buyer));
    benchmark::DoNotOptimize(inv::fts::prepare_for_fts(*d.invoice_number));
  }
}

// The sqlite3 shell over a script of `count` inserts with the floor's
// statements, on a copy of the 10,000-invoice library: microseconds each.
double shell_us(std::int64_t count) {
  auto& lib = library(10'000);
  const auto copy = lib.dir / "shell.db";
  fs::remove(copy);
  if (auto r = lib.c().exec("VACUUM INTO '" + copy.string() + "'"); !r) return -1;
  const auto script = lib.dir / "shell.sql";
  {
    std::ofstream out(script);
    out << "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\n";
    for (std::int64_t k = 0; k < count; ++k) {
      const auto i = 1'000'000 + k;
      const auto d = draft(i);
      const auto id = "inv-shell-" + std::to_string(i);
      out << "BEGIN IMMEDIATE;\n"
          << "SELECT invoice_id FROM invoices WHERE blob_sha256='" << *d.blob_sha256 << "' AND scope_id='personal' AND "
          << "deleted_at_ms IS NULL UNION ALL SELECT i.invoice_id FROM invoice_documents x CROSS JOIN invoices i ON "
          << "i.invoice_id=x.invoice_id WHERE x.blob_sha256='" << *d.blob_sha256 << "' AND i.scope_id='personal' AND "
          << "i.deleted_at_ms IS NULL LIMIT 1;\n"
          << "SELECT i.invoice_id FROM invoice_sources s CROSS JOIN invoices i ON i.invoice_id=s.invoice_id WHERE "
          << "s.account_id='acct' AND s.provider_message_key='m" << i << "' AND i.deleted_at_ms IS NULL LIMIT 1;\n"
          << "SELECT invoice_id FROM invoices WHERE +deleted_at_ms IS NULL AND +scope_id='personal' AND invoice_number='"
          << *d.invoice_number << "' AND amount_total_minor=" << d.amount_total.minor << " AND currency='CNY' AND "
          << "issuer_tax_id='" << *d.issuer_tax_id << "' LIMIT 1;\n"
          << "INSERT INTO invoices (invoice_id, scope_id, account_id, source, source_ref, blob_sha256, provider_kind, "
          << "issuer, issuer_tax_id, buyer, invoice_number, currency, amount_total_minor, status, confidence, "
          << "system_flags, created_at_ms, updated_at_ms) VALUES ('" << id << "','personal','acct','email.attachment','"
          << mail_source(i).to_json_text() << "','" << *d.blob_sha256 << "','vat_cn_xml','" << *d.issuer << "','"
          << *d.issuer_tax_id << "','" << *d.buyer << "','" << *d.invoice_number << "','CNY',"
          << d.amount_total.minor << ",'inbox',9500,0,1,1);\n";
      for (int n = 1; n <= 3; ++n)
        out << "INSERT INTO invoice_line_items (line_id, invoice_id, line_no, name, amount_minor) VALUES ('" << id << "-"
            << n << "','" << id << "'," << n << ",'服务费'," << 100 * n << ");\n";
      out << "INSERT INTO invoices_fts (invoice_id, issuer, buyer, invoice_number, notes, tags) VALUES ('" << id
          << "','" << inv::fts::prepare_for_fts(*d.issuer) << "','" << inv::fts::prepare_for_fts(*d.buyer) << "','"
          << *d.invoice_number << "','','');\n"
          << "INSERT INTO invoice_extraction_runs (run_id, invoice_id, extractor, duration_ms, probe_cheap_score, "
          << "confidence, outcome, ran_at_ms) VALUES ('run-" << id << "','" << id
          << "','vat_cn_xml',5,9000,9500,'success',1);\n"
          << "INSERT INTO invoice_sources (source_id, invoice_id, account_id, provider_kind, provider_message_key, "
          << "first_seen_at_ms, updated_at_ms) VALUES ('src-" << id << "','" << id << "','acct','vat_cn_xml','m" << i
          << "',1,1);\nCOMMIT;\n";
    }
  }
  const auto start = std::chrono::steady_clock::now();
  const auto cmd = "sqlite3 '" + copy.string() + "' < '" + script.string() + "' > /dev/null";
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
         static_cast<double>(count);
}

}  // namespace

BENCHMARK(BM_RunPersist)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floor)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrepareForFts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrepareForFtsOfOneInvoice)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  const auto kb_before = resident_kb();
  const auto t = std::chrono::steady_clock::now();
  inv::segmenter::preload();
  cold_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
  cold_kb = resident_kb() - kb_before;
  std::printf("segmenter cold load: %.1f ms (budget 500 ms), resident +%.1f MB (budget 100 MB), %zu words\n", cold_ms,
              static_cast<double>(cold_kb) / 1024.0, inv::segmenter::instance().word_count());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const auto shell = shell_us(2'000);
  std::printf("sqlite3 shell, the floor's statements on the 10,000-invoice library: %.1f us per invoice\n", shell);
  std::printf("target: run_persist <= 1.3 x floor + prepare_for_fts of one invoice's three texts\n");
  benchmark::Shutdown();
  return 0;
}

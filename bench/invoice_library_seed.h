// The invoice library of the application's invoice benchmarks: n invoices
// written with SQLite into the database the core made (invoice i is issued
// i minutes before `reference`, one in ten needs review, sellers
// "Seller <i % sellers>", each searchable by its seller and number).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "app_core_root.h"

namespace pimo::bench {

// Fills invoices and invoices_fts through two prepared inserts that run in turn for each i inside
// one transaction, so both tables get the same ids, issuers and numbers. The tables must already
// exist, and `sellers` must not be zero when `n` is positive, because it is the divisor of a
// remainder. Nothing is random, so equal arguments give equal rows.
inline void seedInvoices(const std::filesystem::path& database, std::int64_t n, std::int64_t reference,
                         std::int64_t sellers = 500) {
  sqlite3* db = nullptr;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open the library");
  execSql(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; BEGIN");
  sqlite3_stmt* row = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO invoices (invoice_id, scope_id, source, provider_kind, issued_at_ms, issuer, "
                     "invoice_number, currency, amount_total_minor, status, system_flags, created_at_ms, "
                     "updated_at_ms) VALUES (?1, 'personal', 'manual', 'vat_cn', ?2, ?3, ?4, 'CNY', ?5, 'inbox', ?6, "
                     "1, 1)",
                     -1, &row, nullptr);
  sqlite3_stmt* text = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO invoices_fts (invoice_id, issuer, buyer, invoice_number, notes, tags) "
                     "VALUES (?1, ?2, '', ?3, '', '')",
                     -1, &text, nullptr);
  if (!row || !text) throw std::runtime_error(sqlite3_errmsg(db));
  for (std::int64_t i = 0; i < n; ++i) {
    const std::string id = "inv-" + std::to_string(i);
    // With 500 sellers, invoices 42, 542 and 1042 all get "Seller 42".
    const std::string issuer = "Seller " + std::to_string(i % sellers);
    const std::string number = std::to_string(10'000'000 + i);
    sqlite3_bind_text(row, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(row, 2, reference - i * 60'000);
    sqlite3_bind_text(row, 3, issuer.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(row, 4, number.c_str(), -1, SQLITE_TRANSIENT);
    // Amounts run from 100 to 100,099: i = 3 gives 211, and i = 2703 wraps to 111.
    sqlite3_bind_int64(row, 5, 100 + (i * 37) % 100'000);
    sqlite3_bind_int64(row, 6, i % 10 == 0 ? 2 : 0);
    if (sqlite3_step(row) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    // A stepped statement must be reset before its parameters can be bound again.
    sqlite3_reset(row);
    sqlite3_bind_text(text, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(text, 2, issuer.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(text, 3, number.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(text) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(text);
  }
  // An unfinalized statement would make sqlite3_close return SQLITE_BUSY and leave the connection
  // open.
  sqlite3_finalize(row);
  sqlite3_finalize(text);
  // The checkpoint has to follow COMMIT; it moves the log into the database file and empties it.
  execSql(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE); ANALYZE;");
  sqlite3_close(db);
}

}  // namespace pimo::bench

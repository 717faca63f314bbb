#include "support/recovery_core_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/recovery_fixture.h"
#include "support/schema_support.h"

namespace fs = std::filesystem;

namespace pimo::test {

OlderStorageRoot make_older_storage_root(const fs::path& root, int version, int blob_count, std::size_t blob_size,
                                         std::size_t filler_bytes) {
  OlderStorageRoot out{root, root / "mail_cache.db", {}, 0};
  fs::create_directories(root);
  ::chmod(root.c_str(), 0700);
  {
    // VACUUM INTO fails when the target is a non-empty file, so `root` must not hold a filled
    // database yet.
    auto db = database_at(version);
    EXPECT_EQ(exec_error(db.get(), "VACUUM INTO '" + out.database.string() + "'"), "");
  }
  ::chmod(out.database.c_str(), 0600);
  std::string sql = "BEGIN;";
  std::string attachments = "[";
  for (int i = 0; i < blob_count; ++i) {
    // The index suffix keeps blobs distinct once the letters repeat: with blob_size 100, blob 0 is
    // 100 'a' plus "0" (101 bytes) and blob 26 is 100 'a' plus "26" (102 bytes).
    std::string bytes(blob_size, static_cast<char>('a' + i % 26));
    bytes += std::to_string(i);
    const std::string digest = put_blob(root / "blobs", bytes);
    out.blobs.push_back(digest);
    out.blob_bytes += bytes.size();
    if (i > 0) attachments += ",";
    // Every other reference sits deeper inside the attachment object.
    attachments += i % 2 == 0 ? "{\"blobSha256\":\"" + digest + "\"}"
                              : "{\"part\":{\"source\":{\"blobSha256\":\"" + digest + "\"}}}";
    sql += "INSERT INTO attachment_blobs(sha256, size_bytes, fetched_at_ms) VALUES('" + digest + "', " +
           std::to_string(bytes.size()) + ", 1);";
  }
  attachments += "]";
  sql += "INSERT INTO composer_drafts(draft_id, attachments_json, created_at_ms, updated_at_ms) VALUES('draft-1', '" +
         attachments + "', 1, 1);";
  if (filler_bytes > 0) {
    sql += "CREATE TABLE test_filler(body TEXT);";
    // hex() turns 2000 random bytes into 4000 characters per row, so 10000 filler bytes give 10000
    // / 4000 + 1 = 3 rows, or 12000 characters.
    const std::size_t rows = filler_bytes / 4000 + 1;
    sql += "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
           ") INSERT INTO test_filler SELECT hex(randomblob(2000)) FROM n;";
  }
  sql += "COMMIT;";
  exec_on(out.database, sql);
  return out;
}

namespace {
std::int64_t read_pragma(const fs::path& database, const char* sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  const auto value = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return value;
}
}  // namespace

std::int64_t user_version_of(const fs::path& database) { return read_pragma(database, "PRAGMA user_version"); }

std::uint64_t database_estimate(const fs::path& database) {
  return static_cast<std::uint64_t>(read_pragma(database, "PRAGMA page_count") *
                                    read_pragma(database, "PRAGMA page_size"));
}

}  // namespace pimo::test

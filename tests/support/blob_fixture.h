// A private blob store in a temporary folder with its own SQLite catalog and
// an injected clock, for tests of the blob store and its users.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/blob_store.h"
#include "support/fake_environment.h"
#include "support/files.h"

namespace pimo::test {

class BlobFixture {
 public:
  // With `full_schema` the catalog database holds the complete current
  // schema instead of the few tables the store touches.
  explicit BlobFixture(bool full_schema = false);
  ~BlobFixture();
  BlobFixture(const BlobFixture&) = delete;
  BlobFixture& operator=(const BlobFixture&) = delete;

  const blob_store::StoreContext& ctx() const { return ctx_; }
  const std::filesystem::path& dir() const { return dir_; }
  const std::filesystem::path& root() const { return ctx_.root; }
  std::filesystem::path staging() const { return root() / ".incoming"; }

  // The injected wall clock (epoch milliseconds); starts at the real time.
  std::atomic<std::int64_t> now_ms;
  // The environment reading it, also the context's.
  FakeEnvironment environment;

  // A fresh connection to the catalog database (WAL, busy timeout 5 s).
  sqlite3* open_connection(int busy_timeout_ms = 5000) const;
  // Runs SQL on the fixture's own connection; fails the test on error.
  void exec(std::string_view sql) const;
  std::int64_t query_int(std::string_view sql) const;
  std::string query_text(std::string_view sql) const;

  // Number of entries in a folder (0 when missing).
  static std::size_t entry_count(const std::filesystem::path& folder);
  // Sets a file's modification time `age_ms` into the past.
  static void age(const std::filesystem::path& path, std::int64_t age_ms);

 private:
  std::filesystem::path dir_;
  std::filesystem::path db_path_;
  sqlite3* db_ = nullptr;
  blob_store::StoreContext ctx_;
};

// Tables the blob store reads and writes, with the columns it uses.
inline constexpr std::string_view kBlobTestSchema = R"sql(
CREATE TABLE attachment_blobs (sha256 TEXT PRIMARY KEY, size_bytes INTEGER NOT NULL, fetched_at_ms INTEGER NOT NULL);
CREATE TABLE mail_attachments (id INTEGER PRIMARY KEY, blob_sha256 TEXT);
CREATE TABLE invoices (id INTEGER PRIMARY KEY, blob_sha256 TEXT);
CREATE TABLE invoice_documents (id INTEGER PRIMARY KEY, blob_sha256 TEXT);
CREATE TABLE composer_drafts (draft_id TEXT PRIMARY KEY, attachments_json TEXT);
CREATE TABLE send_queue (id INTEGER PRIMARY KEY, payload_json TEXT, raw_message_blob_sha256 TEXT);
CREATE TABLE draft_provider_ops (id INTEGER PRIMARY KEY, raw_message_blob_sha256 TEXT);
)sql";

}  // namespace pimo::test

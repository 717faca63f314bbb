/*
 * Writes blob files into a folder tree named after their digests and builds small SQLite databases
 * whose rows name those digests. The database helpers go through exec_on, which opens the file,
 * runs the SQL and closes it again, so no handle stays open between calls.
 */
#include "support/recovery_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/blob_store.h"
#include "support/blob_fixture.h"

namespace fs = std::filesystem;

namespace pimo::test {

std::string put_blob(const fs::path& blob_root, std::string_view bytes) {
  const std::string digest = blob_store::sha256_hex(bytes);
  // A digest that starts with "ab12" is stored in blob_root/ab/12/ under its full name.
  const fs::path folder = blob_root / digest.substr(0, 2) / digest.substr(2, 2);
  fs::create_directories(folder);
  // create_directories leaves the modes to the umask, so each folder from the leaf up to and
  // including blob_root is set to 0700 here.
  for (fs::path p = folder; p != blob_root.parent_path() && !p.empty(); p = p.parent_path()) ::chmod(p.c_str(), 0700);
  write_file(folder / digest, bytes, 0600);
  return digest;
}

std::string file_sha256(const fs::path& path) { return blob_store::sha256_hex(read_file(path)); }

void exec_on(const fs::path& db, std::string_view sql) {
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(handle, std::string(sql).c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(handle);
  ::chmod(db.c_str(), 0600);
}

void make_reference_database(const fs::path& db, int version) {
  exec_on(db, std::string(kBlobTestSchema) + "PRAGMA application_id=1346981199; PRAGMA user_version=" +
                  std::to_string(version) + ";");
}

void reference_blob(const fs::path& db, std::string_view digest, std::uint64_t size) {
  const std::string d(digest);
  exec_on(db, "INSERT INTO mail_attachments(blob_sha256) VALUES('" + d +
                  "'); INSERT OR REPLACE INTO attachment_blobs VALUES('" + d + "', " + std::to_string(size) + ", 1);");
}

std::vector<fs::path> recovery_sets_in(const fs::path& backup_folder) {
  std::vector<fs::path> sets;
  // With an error_code the iterator becomes an end iterator when the folder cannot be opened, so
  // the loop is skipped instead of throwing.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(backup_folder, ec)) {
    if (entry.path().filename().string().starts_with("backup-v")) sets.push_back(entry.path());
  }
  std::sort(sets.begin(), sets.end());
  return sets;
}

}  // namespace pimo::test

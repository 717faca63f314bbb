// A storage root whose database is at an older schema version and holds
// data: drafts that reference blobs in the root's blob store, for tests that
// start the core on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pimo::test {

struct OlderStorageRoot {
  std::filesystem::path root;
  std::filesystem::path database;  // root / "mail_cache.db"
  std::vector<std::string> blobs;  // digests of the referenced blobs
  std::uint64_t blob_bytes = 0;
};

// Makes `root` (0700) with "mail_cache.db" at `version` and `blob_count`
// referenced blobs of `blob_size` bytes; `filler_bytes` of message text
// make the database larger.
OlderStorageRoot make_older_storage_root(const std::filesystem::path& root, int version = 57, int blob_count = 2,
                                         std::size_t blob_size = 100, std::size_t filler_bytes = 0);

// PRAGMA user_version of a database file, read-only.
std::int64_t user_version_of(const std::filesystem::path& database);

// page_count x page_size of a database file.
std::uint64_t database_estimate(const std::filesystem::path& database);

}  // namespace pimo::test

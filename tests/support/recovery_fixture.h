// Files for tests of recovery sets: blob files in a blob store folder, small
// databases that reference them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"

namespace pimo::test {

// Writes `bytes` as a blob file (fan-out folders 0700, file 0600) under
// `blob_root` and answers its digest.
std::string put_blob(const std::filesystem::path& blob_root, std::string_view bytes);
// Lower-case hexadecimal SHA-256 of the bytes of a file.
std::string file_sha256(const std::filesystem::path& path);

// Runs SQL on a database file (created when missing); fails the test on error.
void exec_on(const std::filesystem::path& db, std::string_view sql);
// A database file with the reference tables of the blob store and the
// catalog, at `version`, marked as the core's.
void make_reference_database(const std::filesystem::path& db, int version = 5);
// Adds an attachment row naming `digest` and its catalog row.
void reference_blob(const std::filesystem::path& db, std::string_view digest, std::uint64_t size);

// The completed recovery sets ("backup-v..." entries) of a backup folder,
// sorted; none when the folder is missing.
std::vector<std::filesystem::path> recovery_sets_in(const std::filesystem::path& backup_folder);
}  // namespace pimo::test

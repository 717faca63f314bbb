// Files for tests of recovery sets: blob files in a blob store folder, small
// databases that reference them, and file helpers.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0600);
unsigned mode_bits(const std::filesystem::path& path);
// Names of a folder's entries, sorted (none when it cannot be listed).
std::vector<std::string> entries_in(const std::filesystem::path& folder);

}  // namespace pimo::test

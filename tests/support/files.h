// Plain file helpers for tests: whole-file reads and writes, permission bits
// and folder listings.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pimo::test {

// The whole file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);
// Replaces the file with `bytes` (creating missing parent folders); with
// `mode`, sets its permission bits.
void write_file(const std::filesystem::path& path, std::string_view bytes, std::optional<unsigned> mode = std::nullopt);
// Permission bits of the path itself (a link is not followed); 0xFFFF when
// nothing is there.
unsigned mode_of(const std::filesystem::path& path);
// Names of a folder's entries, sorted (none when it cannot be listed).
std::vector<std::string> entries_in(const std::filesystem::path& folder);

}  // namespace pimo::test

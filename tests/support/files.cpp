/*
 * Reads and writes whole files through binary streams, so line endings and NUL bytes pass
 * unchanged, and looks up modes and folder entries for tests.
 */
#include "support/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace pimo::test {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, std::string_view bytes, std::optional<unsigned> mode) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
  }
  {
    // The inner scope closes the stream, so the bytes are flushed before the mode is set.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  if (mode) ::chmod(path.c_str(), *mode);
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  // 0xFFFF lies above 07777, so it cannot be mistaken for a real mode; a regular file's 0100644
  // comes back as 0644.
  if (::lstat(path.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 07777;
}

std::vector<std::string> entries_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order, so sorting makes lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace pimo::test

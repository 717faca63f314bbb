// ZIP archives built by tests with libzip: plain, folder, symbolic-link and
// encrypted members, in the order given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pimo::test {

struct ZipMember {
  enum class Kind { file, directory, symlink };
  std::string name;
  std::string bytes;
  Kind kind = Kind::file;
  bool encrypted = false;  // AES-128 with a password the reader never has
};

// The archive's bytes.
std::string make_zip(const std::vector<ZipMember>& members);

// The archive with every occurrence of the name `placeholder` (in the local
// headers and the central directory) replaced by `raw`, bytes of the same
// length that libzip would not write: a NUL, a name in a legacy code page.
std::string with_raw_name(std::string archive, std::string_view placeholder, std::string_view raw);

// One member of an archive as read back: its name, bytes, compression
// method, Unix permission bits and DOS time and date.
struct ReadMember {
  std::string name;
  std::string bytes;
  int method = -1;
  unsigned mode = 0;
  unsigned dos_time = 0, dos_date = 0;
};
// The members in archive order (none, with a test failure, when the file is
// not a readable ZIP).
std::vector<ReadMember> read_zip(const std::string& path);

}  // namespace pimo::test

// ZIP archives built by tests with libzip: plain, folder, symbolic-link and
// encrypted members, in the order given.
#pragma once

#include <string>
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

}  // namespace pimo::test

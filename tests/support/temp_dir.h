// A private temporary folder removed with everything in it at the end of the
// test.
#pragma once

#include <filesystem>
#include <string>

namespace pimo::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace pimo::test

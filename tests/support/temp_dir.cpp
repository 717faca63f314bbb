/*
 * Creates a uniquely named folder with mkdtemp, which fills in the template in place, and removes
 * it on destruction, ignoring errors so the destructor cannot throw.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace pimo::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "pimo-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace pimo::test

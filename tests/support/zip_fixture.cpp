#include "support/zip_fixture.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <zip.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace pimo::test {

std::string make_zip(const std::vector<ZipMember>& members) {
  TempDir dir;
  const auto path = dir.path() / "fixture.zip";
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (za == nullptr) {
    ADD_FAILURE() << "zip_open failed: " << error;
    return {};
  }
  for (const auto& m : members) {
    zip_int64_t index = -1;
    if (m.kind == ZipMember::Kind::directory) {
      index = zip_dir_add(za, m.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* source = zip_source_buffer(za, m.bytes.data(), m.bytes.size(), 0);
      index = source ? zip_file_add(za, m.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
      if (index < 0 && source) zip_source_free(source);
    }
    if (index < 0) {
      ADD_FAILURE() << "cannot add " << m.name << ": " << zip_strerror(za);
      continue;
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (m.kind == ZipMember::Kind::symlink)
      zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    if (m.encrypted && zip_file_set_encryption(za, i, ZIP_EM_AES_128, "fixture-password") != 0)
      ADD_FAILURE() << "cannot encrypt " << m.name << ": " << zip_strerror(za);
  }
  if (zip_close(za) != 0) {
    ADD_FAILURE() << "zip_close failed: " << zip_strerror(za);
    zip_discard(za);
    return {};
  }
  return read_file(path);
}

}  // namespace pimo::test

/*
 * Writes ZIP archives from member lists, patches names in their raw bytes and reads archives back.
 * make_zip works in a temporary folder of its own and returns bytes, whereas read_zip takes a
 * path, so a test must store the bytes in a file between the two. An archive that cannot be opened
 * or written is recorded as a test failure and gives an empty result.
 */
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
      // The source points at m.bytes without copying, and libzip reads it only in zip_close, so
      // `members` must stay alive and unchanged until then.
      zip_source_t* source = zip_source_buffer(za, m.bytes.data(), m.bytes.size(), 0);
      index = source ? zip_file_add(za, m.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
      // zip_file_add takes ownership of the source only when it succeeds.
      if (index < 0 && source) zip_source_free(source);
    }
    if (index < 0) {
      ADD_FAILURE() << "cannot add " << m.name << ": " << zip_strerror(za);
      continue;
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // The upper 16 bits of the external attributes hold the Unix mode: 0120777 shifted by 16 is
    // 0xA1FF0000, which marks a symbolic link.
    if (m.kind == ZipMember::Kind::symlink)
      zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    if (m.encrypted && zip_file_set_encryption(za, i, ZIP_EM_AES_128, "fixture-password") != 0)
      ADD_FAILURE() << "cannot encrypt " << m.name << ": " << zip_strerror(za);
  }
  if (zip_close(za) != 0) {
    ADD_FAILURE() << "zip_close failed: " << zip_strerror(za);
    // A failed zip_close leaves the handle allocated, so it has to be discarded.
    zip_discard(za);
    return {};
  }
  return read_file(path);
}

std::string with_raw_name(std::string archive, std::string_view placeholder, std::string_view raw) {
  // Equal lengths keep the name lengths and offsets stored in the archive correct.
  if (placeholder.size() != raw.size()) {
    ADD_FAILURE() << "a raw name replaces a placeholder of its length";
    return archive;
  }
  int replaced = 0;
  for (auto at = archive.find(placeholder); at != std::string::npos; at = archive.find(placeholder, at + raw.size())) {
    archive.replace(at, raw.size(), raw);
    ++replaced;
  }
  // A member's name stands in its local header and again in the central directory, so a real
  // member gives at least two hits.
  if (replaced < 2) ADD_FAILURE() << "placeholder " << placeholder << " found " << replaced << " times";
  return archive;
}

std::vector<ReadMember> read_zip(const std::string& path) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (za == nullptr) {
    ADD_FAILURE() << "not a ZIP: " << path << " (" << error << ")";
    return {};
  }
  std::vector<ReadMember> out;
  const zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, index, 0, &st) != 0) continue;
    ReadMember m;
    m.name = st.name;
    m.method = st.comp_method;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) == 0) m.mode = (attributes >> 16) & 07777;
    // The DOS time and date of the central directory entry (offsets 12, 14).
    zip_file_t* f = zip_fopen_index(za, index, 0);
    // A member that cannot be opened, such as an encrypted one without its password, is still
    // listed, with empty bytes.
    if (f != nullptr) {
      std::string bytes(static_cast<std::size_t>(st.size), '\0');
      const zip_int64_t n = zip_fread(f, bytes.data(), bytes.size());
      bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
      m.bytes = std::move(bytes);
      zip_fclose(f);
    }
    // DOS time counts seconds in twos: 13:45:30 packs to 26624 + 1440 + 15 = 28079. DOS years
    // start at 1980 and tm_year at 1900, hence the 80: 5 March 2024 packs to 22528 + 96 + 5 =
    // 22629.
    if ((st.valid & ZIP_STAT_MTIME) != 0) {
      struct tm local {};
      localtime_r(&st.mtime, &local);
      m.dos_time = static_cast<unsigned>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
      m.dos_date = static_cast<unsigned>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    }
    out.push_back(std::move(m));
  }
  zip_close(za);
  return out;
}

}  // namespace pimo::test

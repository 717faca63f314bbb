/*
 * Checks the stored form of the archive folder in both directions: JSON text read into an optional
 * Folder, a Folder written back as compact JSON, and the exact messages for malformed text.
 */
#include "core/invoice/archive.h"

#include <gtest/gtest.h>

namespace pimo::invoice::archive {
namespace {

TEST(ArchiveFolder, StoredTextReads) {
  // Two layers: the outer result says whether the text parsed, the inner optional whether a folder
  // is set.
  auto none = read_folder("null");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto folder = read_folder(R"({"path": "/home/u/Invoices", "identity": "2049:131073", "note": "skipped"})");
  ASSERT_TRUE(folder) << folder.error().message();
  ASSERT_TRUE(*folder);
  EXPECT_EQ(**folder, (Folder{"/home/u/Invoices", "2049:131073"}));
  EXPECT_EQ(folder_json(**folder), R"({"path":"/home/u/Invoices","identity":"2049:131073"})");
  auto again = read_folder(folder_json(**folder));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *folder);

  struct Case {
    const char* stored;
    const char* message;
  };
  // Columns count the characters read so far: the first text misses its field at the closing
  // brace, character 14.
  const Case cases[] = {
      {R"({"path": "/a"})", "missing field `identity` at line 1 column 14"},
      {R"({"path": "/a", "identity": "1:2", "path": "/b"})", "duplicate field `path` at line 1 column 40"},
      {R"("/a")", "invalid type: string \"/a\", expected struct Folder at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto r = read_folder(c.stored);
    ASSERT_FALSE(r) << c.stored;
    EXPECT_EQ(r.error().message(), c.message) << c.stored;
  }
}

}  // namespace
}  // namespace pimo::invoice::archive

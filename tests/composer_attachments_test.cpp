#include "core/composer_attachments.h"

#include <gtest/gtest.h>

namespace pimo::composer_attachments {
namespace {

TEST(ComposerAttachments, FileNameAndMimeTypeChecks) {
  struct Case {
    std::string text;
    bool ok;
  };
  const std::vector<Case> names = {
      {"report.pdf", true},          {"  padded.txt \u3000", true}, {"\xe5\x8f\x91\xe7\xa5\xa8.pdf", true},
      {std::string(1024, 'n'), true}, {"   ", false},                {"", false},
      {"line\nfeed", false},          {"del\x7f", false},            {"c1\xc2\x85x", false},
      {std::string(1025, 'n'), false}, {"broken\xff", false},
  };
  for (const Case& c : names) {
    SCOPED_TRACE(c.text);
    auto r = validate_filename(c.text);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!r) {
      EXPECT_EQ(r.error(), "Attachment filename is invalid");
    }
  }
  const std::vector<Case> types = {
      {"image/png", true}, {" application/pdf ", true}, {"x/\xc3\xa9", true}, {"image png", false},
      {"imagepng", false}, {"", false},                  {"a/b\x7f", false},   {std::string(254, 'a') + "/b", false},
  };
  for (const Case& c : types) {
    SCOPED_TRACE(c.text);
    auto r = validate_mime_type(c.text);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!r) {
      EXPECT_EQ(r.error(), "Attachment MIME type is invalid");
    }
  }
}

TEST(ComposerAttachments, BuildAttachmentRecord) {
  auto record = build_attachment("a.png", "image/png", 42, std::string(64, 'a'));
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, (ComposerAttachment{"a.png", "image/png", 42, std::nullopt, std::string(64, 'a')}));
  EXPECT_EQ(build_attachment("a.png", "image/png", std::uint64_t{1} << 63, "x").error(), "Attachment size cannot be represented");
  EXPECT_EQ(build_attachment("a.png", "png", 1, "x").error(), "Attachment MIME type is invalid");
}

}  // namespace
}  // namespace pimo::composer_attachments

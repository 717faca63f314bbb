/*
 * Checks how attachments are validated, turned into references to blobs stored under their
 * SHA-256, and imported from disk. The list tests push JSON through canonicalize_value against the
 * blob store of their own BlobFixture, with blob_ref, inline_content and fake_blob building the
 * input; the import test goes from a path to the same kind of record. Refusals are compared by
 * message text, so rewording an error means changing these tables too.
 */
#include "core/composer_attachments.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/blob_store.h"
#include "support/blob_fixture.h"
#include "support/files.h"

namespace pimo::composer_attachments {
namespace {

TEST(ComposerAttachments, FileNameAndMimeTypeChecks) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The length limit is pinned from both sides: 1024 bytes pass and 1025 fail. Blanks around a
  // name are accepted, including the ideographic space U+3000, but a name of blanks alone is not.
  // The bytes c2 85 are well-formed UTF-8 for the control character U+0085, so that row fails as a
  // control character, while ff can never occur in UTF-8.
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
  // A type needs a slash and no inner blank, though blanks around it and non-ASCII letters pass.
  // The long row has a slash and is 254 + 2 = 256 bytes, so its length is what gets it refused.
  const std::vector<Case> types = {
      {"image/png", true}, {" application/pdf ", true}, {"x/\xc3\xa9", true}, {"image png", false},
      {"imagepng", false}, {"", false},                  {"a/b\x7f", false},   {std::string(254, 'a') + "/b", false},
      {"application/pdf\xff\xfe", false},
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
  // The fourth field stays nullopt because the content is named by its digest in the fifth.
  EXPECT_EQ(*record, (ComposerAttachment{"a.png", "image/png", 42, std::nullopt, std::string(64, 'a')}));
  // 2^63 is one more than the largest signed 64-bit value, 9223372036854775807, so the unsigned
  // argument cannot be held as a signed size.
  EXPECT_EQ(build_attachment("a.png", "image/png", std::uint64_t{1} << 63, "x").error(), "Attachment size cannot be represented");
  EXPECT_EQ(build_attachment("a.png", "png", 1, "x").error(), "Attachment MIME type is invalid");
}

using nlohmann::json;
namespace fs = std::filesystem;

// SHA-256 of the five bytes "hello", whose Base64 is "aGVsbG8=". The inline and import tests both
// expect it, which ties the two routes to the same digest.
constexpr const char* kHelloSha = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

// A blob file of `size` bytes (sparse; its content is not what its name
// says, which the list check never reads) under a made-up digest.
std::string fake_blob(const test::BlobFixture& fx, char digit, std::uint64_t size) {
  // The digit must be a lower-case hex digit to form an acceptable hash, and it must differ
  // between blobs of one fixture, since the same digit gives the same path.
  const std::string digest(64, digit);
  auto path = blob_store::path_for(fx.ctx(), digest);
  EXPECT_TRUE(path);
  fs::create_directories(path->parent_path());
  // resize_file works only on an existing file, so an empty one is created first and then
  // extended.
  test::write_file(*path, "");
  fs::resize_file(*path, size);
  return digest;
}

json blob_ref(const std::string& digest, std::optional<std::int64_t> size = std::nullopt) {
  json a{{"filename", "f.bin"}, {"mimeType", "application/octet-stream"}, {"blobSha256", digest}};
  // Without a size the member is absent rather than null, which lets a test see the size being
  // taken from the blob file.
  if (size) a["sizeBytes"] = *size;
  return a;
}

json inline_content(std::string base64, std::optional<std::int64_t> size = std::nullopt) {
  json a{{"filename", "h.txt"}, {"mimeType", "text/plain"}, {"contentBase64", std::move(base64)}};
  if (size) a["sizeBytes"] = *size;
  return a;
}

TEST(AttachmentList, InlineContentBecomesABlobReference) {
  test::BlobFixture fx;
  // Three spellings of the same content: plain, with a line break inside, and with blanks around
  // it. All must decode to the same five bytes.
  for (const char* text : {"aGVsbG8=", "aGVs\r\nbG8=", " aGVsbG8= \t"}) {
    auto list = canonicalize_value(fx.ctx(), json::array({inline_content(text, 5)}));
    ASSERT_TRUE(list) << text << ": " << list.error();
    // Comparing the whole string pins the member order as well as the values. A default
    // nlohmann::json object would sort its keys and put blobSha256 first.
    EXPECT_EQ(canonical_json(*list),
              std::string(R"([{"filename":"h.txt","mimeType":"text/plain","sizeBytes":5,"blobSha256":")") + kHelloSha +
                  R"("}])")
        << text;
  }
  EXPECT_EQ(test::read_file(*blob_store::path_for(fx.ctx(), kHelloSha)), "hello");

  // A reference to the stored blob passes and keeps its place in the list.
  const std::string other = fake_blob(fx, 'b', 7);
  // The second reference works only because the loop above has already stored "hello". The first
  // gives no size, so the expected 7 comes from the length of the file.
  auto both = canonicalize_value(fx.ctx(), json::array({blob_ref(other), blob_ref(kHelloSha, 5)}));
  ASSERT_TRUE(both) << both.error();
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0].blob_sha256, other);
  EXPECT_EQ((*both)[0].size_bytes, 7);
  EXPECT_EQ((*both)[1].blob_sha256, kHelloSha);
  // An empty array is a valid list with no entries, unlike null, which is refused in the next
  // test.
  EXPECT_EQ(canonicalize_value(fx.ctx(), json::array())->size(), 0u);
}

TEST(AttachmentList, RefusalsNameTheFirstFailure) {
  test::BlobFixture fx;
  const std::string small = fake_blob(fx, 'c', 3);
  // 13 MiB is within the limit for one attachment, but two make 26 MiB and pass the total, so the
  // two limits can be told apart.
  const std::string half = fake_blob(fx, 'd', 13 * 1024 * 1024);
  const std::string huge = fake_blob(fx, 'e', kMaxAttachmentBytes + 1);
  const std::string folder(64, 'f');
  // A directory now sits where the blob file would be, so the path exists but is not a regular
  // file.
  fs::create_directories(*blob_store::path_for(fx.ctx(), folder));
  std::string upper = small;
  // Differs from the stored digest in the case of one letter only, so the refusal is about the
  // spelling of the hash.
  upper[0] = 'C';
  json extra = blob_ref(small);
  extra["url"] = "https://x.test/";
  json two_sources = inline_content("aGVsbG8=");
  two_sources["blobSha256"] = small;
  json no_content{{"filename", "a"}, {"mimeType", "text/plain"}};
  json blank_name = blob_ref(small);
  blank_name["filename"] = "   ";
  json spaced_type = blob_ref(small);
  spaced_type["mimeType"] = "text plain";
  json many = json::array();
  // The blob is valid and 3 bytes long, so 101 references add up to just 303 bytes and only the
  // count can cause the refusal.
  for (int i = 0; i < 101; ++i) many.push_back(blob_ref(small));

  struct Case {
    const char* name;
    json value;
    const char* error;
  };
  // Each row breaks one rule, except the last, whose two entries are both bad: the first claims 4
  // bytes for a 3-byte blob, the second lacks its padding. The expected message belongs to the
  // first, so entries are judged in list order.
  const Case cases[] = {
      {"size differs from the content", json::array({inline_content("aGVsbG8=", 6)}),
       "Attachment size does not match its content"},
      {"padding left off", json::array({inline_content("aGVsbG8")}), "Attachment Base64 is invalid"},
      {"URL alphabet", json::array({inline_content("-_8=")}), "Attachment Base64 is invalid"},
      {"extra member", json::array({extra}), "Attachments must be a valid attachment array"},
      {"not an array", json{{"filename", "a"}}, "Attachments must be a valid attachment array"},
      {"null", json(), "Attachments must be a valid attachment array"},
      {"upper-case hash", json::array({blob_ref(upper)}), "Attachment blob hash is invalid"},
      {"short hash", json::array({blob_ref("abc")}), "Attachment blob hash is invalid"},
      {"blob gone", json::array({blob_ref(std::string(64, '9'))}), "Attachment blob is unavailable; reattach the file"},
      {"blob is a folder", json::array({blob_ref(folder)}), "Attachment blob is not a regular file"},
      {"blob too large", json::array({blob_ref(huge)}), "Attachment exceeds the supported size limit"},
      {"size differs from the blob", json::array({blob_ref(small, 4)}), "Attachment size does not match its blob"},
      {"two sources", json::array({two_sources}), "Attachment must contain one content source, not two"},
      {"no content", json::array({no_content}), "Attachment content is missing"},
      {"blank file name", json::array({blank_name}), "Attachment filename is invalid"},
      {"blank in the MIME type", json::array({spaced_type}), "Attachment MIME type is invalid"},
      {"101 valid references", many, "Too many attachments"},
      {"two of 13 MiB", json::array({blob_ref(half), blob_ref(half)}), "Attachments exceed the supported total size limit"},
      {"first failure wins", json::array({blob_ref(small, 4), inline_content("aGVsbG8")}),
       "Attachment size does not match its blob"},
  };
  for (const auto& c : cases) {
    auto list = canonicalize_value(fx.ctx(), c.value);
    ASSERT_FALSE(list) << c.name;
    EXPECT_EQ(list.error(), c.error) << c.name;
  }

  // The Base64 length is checked before anything is decoded.
  auto oversized = canonicalize_value(fx.ctx(), json::array({inline_content(std::string(kMaxBase64Chars, 'A'))}));
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error(), "Attachment exceeds the supported size limit");
  // This text is as long as the one above, but four of its characters are line breaks. They do not
  // count, so it gets past the length check and is refused as Base64 instead.
  std::string spaced(kMaxBase64Chars - 4, 'A');
  spaced += "\n\n\n\n";
  auto below = canonicalize_value(fx.ctx(), json::array({inline_content(spaced)}));
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error(), "Attachment Base64 is invalid");  // counted without the line breaks
}

TEST(AttachmentImport, CopiesARegularFileAndRefusesEverythingElse) {
  test::BlobFixture fx;
  const fs::path file = fx.dir() / "h.txt";
  test::write_file(file, "hello");
  auto imported = import_file(fx.ctx(), file.string(), "h.txt", "text/plain");
  ASSERT_TRUE(imported) << imported.error();
  // Size and digest are worked out from the file's bytes; the caller passes only a path, a name
  // and a type.
  EXPECT_EQ(*imported, (ComposerAttachment{"h.txt", "text/plain", 5, std::nullopt, kHelloSha}));

  const fs::path big = fx.dir() / "big.bin";
  test::write_file(big, "");
  fs::resize_file(big, 30'000'000);
  const fs::path fifo = fx.dir() / "pipe";
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // The time limit in the loop below goes with this case.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path link = fx.dir() / "link.txt";
  // The link points at the file imported successfully above, so it is refused for being a link and
  // not for its target.
  fs::create_symlink(file, link);

  struct Case {
    const char* name;
    fs::path source;
    const char* filename;
    const char* mime_type;
    const char* error;
  };
  // The "file name first" row has two faults, a line feed in the name and a FIFO as source.
  // Expecting the name error fixes the order: the name is checked before the source is judged.
  const Case cases[] = {
      {"30 MB", big, "big.bin", "application/octet-stream", "Attachment exceeds the supported size limit"},
      {"FIFO without writer", fifo, "pipe", "application/octet-stream", "Attachment source must be a regular file"},
      {"link", link, "link.txt", "text/plain", "Attachment source must be a regular file"},
      {"folder", fx.dir(), "dir", "text/plain", "Attachment source must be a regular file"},
      {"file name first", fifo, "a\nb", "text/plain", "Attachment filename is invalid"},
      {"MIME type", file, "h.txt", "", "Attachment MIME type is invalid"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto refused = import_file(fx.ctx(), c.source.string(), c.filename, c.mime_type);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), c.error) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.name;
  }
  auto missing = import_file(fx.ctx(), (fx.dir() / "none").string(), "none", "text/plain");
  ASSERT_FALSE(missing);
  // Only the prefix is compared, leaving the rest of the message free to vary.
  EXPECT_TRUE(missing.error().starts_with("open attachment source: ")) << missing.error();
}

}  // namespace
}  // namespace pimo::composer_attachments

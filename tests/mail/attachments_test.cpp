// Decoding an attachment while it streams in: the decoder made from the
// part's encoding on the first chunk, runs split anywhere, and the cause of
// a failure kept in the sink.
#include <fstream>
#include <sstream>

#include "core/blob_store.h"
#include "core/mail/attachments.h"
#include "support/blob_fixture.h"

namespace {

using pimo::imap_client::FetchedAttachmentMetadata;
namespace attachments = pimo::mail::attachments;

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(MailAttachments, DecodesChunksByThePartsEncodingAndKeepsTheCause) {
  struct Case {
    const char* name;
    std::string encoding;
    std::vector<std::string> chunks;
    std::uint64_t limit;
    std::optional<std::string> decoded;  // none: the stream fails
    std::string detail;                  // part of the kept cause
  } cases[] = {
      {"base64 split inside a quartet", "base64", {"aGVs", "bG8g", "d29y", "bGQ="}, 1000, "hello world", ""},
      {"base64 split mid-symbol", "BASE64", {"aGVsbG", "8=\r\n"}, 1000, "hello", ""},
      {"quoted-printable", "quoted-printable", {"caf=C3", "=A9 ok"}, 1000, "caf\xc3\xa9 ok", ""},
      {"no encoding passes bytes through", "7bit", {"plain ", "text"}, 1000, "plain text", ""},
      {"malformed base64", "base64", {"aGVs", "*!"}, 1000, std::nullopt, "invalid byte"},
      {"the writer's limit", "7bit", {"12345", "67890"}, 8, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pimo::test::BlobFixture blobs;
    auto staging = pimo::blob_store::StagingFile::create(blobs.ctx());
    ASSERT_TRUE(staging) << staging.error();
    pimo::blob_store::HashingLimitWriter writer(staging->fd(), c.limit);
    pimo::runtime::StagingSink out(writer, std::nullopt);
    attachments::AttachmentDecodingSink sink(out);
    FetchedAttachmentMetadata part{"a.bin", "application/octet-stream", "2", c.encoding, 10};
    pimo::imap_client::ImapResult<void> result;
    for (const auto& chunk : c.chunks) {
      result = attachments::decode_stream_chunk(sink, part, chunk);
      if (!result) break;
    }
    if (!c.decoded) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), pimo::imap_client::ImapError::protocol("IMAP attachment stream could not be decoded"));
      ASSERT_TRUE(sink.failure_detail);
      EXPECT_NE(sink.failure_detail->find(c.detail), std::string::npos) << *sink.failure_detail;
      continue;
    }
    ASSERT_TRUE(result) << *sink.failure_detail;
    ASSERT_TRUE(out.finish());
    EXPECT_EQ(read_all(staging->path()), *c.decoded);
  }
}

}  // namespace

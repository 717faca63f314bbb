// The outgoing message writer against a private blob store: exact bytes
// (golden messages in tests/fixtures/mime), the stored blob and its hashes,
// refused header values, attachment blobs that are missing, grow, shrink or
// change while they are copied, the size limit, and no staging file left.
//
// PIMO_UPDATE_GOLDENS=1 rewrites the golden messages from the writer.
#include "core/send/message_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "core/imap_client/draft_raw_hash.h"
#include "support/blob_fixture.h"
#include "test_paths.h"

namespace pimo::send {
namespace {

namespace fs = std::filesystem;
using test::BlobFixture;

// The id, both boundaries and the date are fixed, because generated ones would change the bytes on
// each run and no golden could match. Tests change single fields of this plan.
MessagePlan plain_plan() {
  MessagePlan plan;
  plan.sender_address = "sender@pimo.test";
  plan.sender_display_name = "Ann";
  plan.to = {"bob@pimo.test"};
  plan.subject = "Hello";
  plan.text_body = "Hi";
  plan.message_id = "pimo.sq177@example.com";
  plan.alternative_boundary = "alt_1";
  plan.mixed_boundary = "mixed_2";
  plan.date_ms = 1'700'000'000'000;
  return plan;
}

// Byte i is (i * 131 + seed) modulo 256; seed 3 starts with 3, 134, 9. As 131 is odd, 256 bytes in
// a row contain each value once. Two seeds that differ modulo 256 differ at each position, which
// the changed-blob case relies on.
std::string deterministic_bytes(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed) & 0xFF);
  return out;
}

// Stores the content first and refers to it by digest. The inline Base64 field stays empty, since
// an attachment brings its content in one way or the other.
composer_attachments::ComposerAttachment blob_attachment(const BlobFixture& fx, std::string name, std::string type,
                                                          const std::string& content) {
  auto digest = blob_store::store(fx.ctx(), content);
  EXPECT_TRUE(digest) << digest.error();
  return {std::move(name), std::move(type), static_cast<std::int64_t>(content.size()), std::nullopt, digest.value_or("")};
}

class MessageWriter : public ::testing::Test {
 protected:
  // The stored bytes of a written message, checked against its result.
  std::string stored(const PreparedMessage& prepared) {
    // Reads the message back from the store by its digest, so the checks below apply to what was
    // kept, not to what the writer reports.
    auto bytes = blob_store::read(fx_.ctx(), prepared.sha256);
    EXPECT_TRUE(bytes) << bytes.error();
    if (!bytes) return {};
    EXPECT_EQ(bytes->size(), prepared.size_bytes);
    EXPECT_EQ(blob_store::sha256_hex(*bytes), prepared.sha256);
    // The hash is worked out again from the whole message in one update and must equal the one the
    // writer returned.
    imap_client::DraftRawHash raw;
    raw.update(*bytes);
    EXPECT_EQ(prepared.provider_raw_hash, raw.hex());
    // A successful write must clear its staging file too, not only a refused one.
    EXPECT_EQ(BlobFixture::entry_count(fx_.staging()), 0u) << "a staging file was left";
    return *bytes;
  }
  // A failed write is recorded and gives an empty string, so the caller's comparison fails as
  // well.
  std::string write(const MessagePlan& plan, const WriterHooks& hooks = {}) {
    auto written = write_outgoing_message(plan, fx_.ctx(), hooks);
    EXPECT_TRUE(written) << written.error();
    return written ? stored(*written) : std::string();
  }
  // The failure text; the store holds no new message and no staging file.
  std::string refusal(const MessagePlan& plan, const WriterHooks& hooks = {}) {
    // Counted just before the write, because the blobs of the plan's attachments are already in
    // the store and must not be taken for a new message.
    const auto before = fx_.query_int("SELECT COUNT(*) FROM attachment_blobs");
    auto written = write_outgoing_message(plan, fx_.ctx(), hooks);
    EXPECT_FALSE(written);
    // An unchanged count means that the refused message was not registered.
    EXPECT_EQ(fx_.query_int("SELECT COUNT(*) FROM attachment_blobs"), before);
    EXPECT_EQ(BlobFixture::entry_count(fx_.staging()), 0u);
    return written ? std::string() : written.error();
  }
  void expect_golden(const std::string& name, const std::string& bytes) {
    const fs::path path = fs::path(PIMO_FIXTURES_DIR) / "mime" / name;
    // Setting the variable to any value, even an empty one, is enough. The file is then written
    // first, so the comparison below passes; look at the changed goldens before keeping them.
    if (std::getenv("PIMO_UPDATE_GOLDENS") != nullptr) test::write_file(path, bytes);
    EXPECT_EQ(bytes, test::read_file(path)) << "golden " << name;
  }

  // gtest builds a new fixture object for each test, so blobs from one test do not reach the next.
  BlobFixture fx_;
};

TEST_F(MessageWriter, WritesTheExactBytesOfEachPlan) {
  MessagePlan plain = plain_plan();
  expect_golden("plain.eml", write(plain));

  // Fills the optional headers and uses a name and a subject outside ASCII, so their encoding is
  // part of the golden.
  MessagePlan reply = plain_plan();
  reply.sender_display_name = "\xe5\xbc\xa0\xe4\xb8\x89";
  reply.reply_to = "reply@pimo.test";
  reply.sender = "account@pimo.test";
  reply.to = {"bob@pimo.test", "dan@pimo.test"};
  reply.cc = {"cat@pimo.test"};
  reply.bcc = {"eve@pimo.test"};
  reply.with_bcc = true;
  reply.subject = "Re: \xe5\xad\xa3\xe5\xba\xa6\xe6\x8a\xa5\xe5\x91\x8a";
  reply.text_body = "Hello\r\n";
  reply.html_body = "<p>Hello</p>";
  reply.in_reply_to = "parent@pimo.test";
  reply.references = "<root@pimo.test>";
  // Blanks and angle brackets surround this id, while the plain plan has neither; both spellings
  // are valid input.
  reply.message_id = "  <pimo.q1@pimo.test>  ";
  expect_golden("reply.eml", write(reply));

  MessagePlan attached = plain_plan();
  // A bare line feed, where the reply's text has CRLF, so both kinds of line ending pass through
  // the writer.
  attached.text_body = "line one\nline two";
  // Covers inline content broken by a line end, a stored blob whose name needs quoting and
  // encoding and whose type has blanks around it, and an empty blob.
  attached.attachments = {
      {"note.txt", "text/plain", 5, "SGVs\r\nbG8=", std::nullopt},
      blob_attachment(fx_, "\xe6\x8a\xa5\xe5\x91\x8a \"final\".pdf", " application/pdf ", deterministic_bytes(200, 3)),
      blob_attachment(fx_, "empty.bin", "application/octet-stream", ""),
  };
  expect_golden("attachments.eml", write(attached));
}

TEST_F(MessageWriter, BccIsWrittenOnlyWithItsFlagAndReferencesOnlyWithAReply) {
  const std::string plain = write(plain_plan());
  MessagePlan with_bcc = plain_plan();
  with_bcc.bcc = {"carol@pimo.test"};
  // Without the flag the recipients are left out of the header and the bytes do not change at all.
  EXPECT_EQ(write(with_bcc), plain) << "Bcc recipients without the flag change nothing";
  with_bcc.with_bcc = true;
  std::string expected = plain;
  // The expected message is the plain one with a single line added directly before Subject, which
  // fixes the header's place as well as its text.
  expected.insert(expected.find("Subject: "), "Bcc: carol@pimo.test\r\n");
  EXPECT_EQ(write(with_bcc), expected);

  struct Case {
    const char* name;
    std::optional<std::string> in_reply_to, references;
    std::string want;  // the lines after MIME-Version
  } cases[] = {
      {"no reply", std::nullopt, "<r@x.test>", ""},
      {"blank reply", " ", "<r@x.test>", ""},
      {"reply alone", "p@x.test", std::nullopt, "In-Reply-To: <p@x.test>\r\nReferences: <p@x.test>\r\n"},
      {"references equal to the reply", "p@x.test", " <p@x.test> ", "In-Reply-To: <p@x.test>\r\nReferences: <p@x.test>\r\n"},
      {"earlier references", "<p@x.test>", "r@x.test",
       "In-Reply-To: <p@x.test>\r\nReferences: <r@x.test> <p@x.test>\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessagePlan plan = plain_plan();
    plan.in_reply_to = c.in_reply_to;
    plan.references = c.references;
    const std::string bytes = write(plan);
    // 19 is the length of the MIME-Version line, 17 characters and its CRLF, so the slice starts
    // at the line after it.
    const auto start = bytes.find("MIME-Version: 1.0\r\n") + 19;
    EXPECT_EQ(bytes.substr(start, bytes.find("Content-Type: multipart/alternative") - start), c.want);
  }
}

// A line break inside a value would end its header and start another one. The writer must refuse
// such a value instead of stripping it, and must do so even for a value it would not write, such
// as a Bcc entry without the flag.
TEST_F(MessageWriter, RefusesControlCharactersInEveryHeaderValue) {
  struct Case {
    const char* name;
    // Each edit spoils one field of a plan that is otherwise good, so the refusal can have no
    // other cause. The Bcc entry is built with an explicit length of 9, because the NUL after its
    // eight characters would otherwise end the string.
    std::function<void(MessagePlan&)> edit;
  } cases[] = {
      {"subject", [](MessagePlan& p) { p.subject = "Hi\r\nBcc: x@evil.test"; }},
      {"display name", [](MessagePlan& p) { p.sender_display_name = "A\nB"; }},
      {"from address", [](MessagePlan& p) { p.sender_address = "a@x.test\r\nX: 1"; }},
      {"sender", [](MessagePlan& p) { p.sender = "s@x.test\n"; }},
      {"reply-to", [](MessagePlan& p) { p.reply_to = "r@x.test\r"; }},
      {"to entry", [](MessagePlan& p) { p.to.push_back("b@x.test\r\nBcc: y@z.test"); }},
      {"cc entry", [](MessagePlan& p) { p.cc = {"c@x.test\n"}; }},
      {"bcc entry without its flag", [](MessagePlan& p) { p.bcc = {std::string("d@x.test\0", 9)}; }},
      {"message id", [](MessagePlan& p) { p.message_id = "id@x.test\r\nX: 1"; }},
      {"in-reply-to", [](MessagePlan& p) { p.in_reply_to = "p@x.test\nX: 1"; }},
      {"references", [](MessagePlan& p) { p.references = "r@x.test\r\n"; }},
      {"boundary", [](MessagePlan& p) { p.alternative_boundary = "alt\r\n"; }},
      {"attachment filename",
       [](MessagePlan& p) { p.attachments = {{"a\r\n.txt", "text/plain", 1, "QQ==", std::nullopt}}; }},
      {"attachment type",
       [](MessagePlan& p) { p.attachments = {{"a.txt", "text/plain\r\nX-A: 1", 1, "QQ==", std::nullopt}}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessagePlan plan = plain_plan();
    c.edit(plan);
    EXPECT_EQ(refusal(plan), kUnsafeHeaderError);
  }
}

// The first five cases are refused for what the plan declares, with no hook needed. The last three
// change the file after it was opened, when a check made before the copy can no longer help.
TEST_F(MessageWriter, AttachmentBlobsMustStayWhatTheyWereWhileCopied) {
  const std::string content = deterministic_bytes(1000, 9);
  const auto good = blob_attachment(fx_, "a.bin", "application/octet-stream", content);
  // Follows the digest to the file, so the test can change the stored bytes behind the store's
  // back.
  auto blob_path = [&] { return *blob_store::path_for(fx_.ctx(), *good.blob_sha256); };
  // The blob file changed through its name after the writer opened it.
  auto rewrite = [&](std::string bytes) {
    // bytes is copied into the hook, because the parameter is gone when the hook runs. The rest is
    // captured by reference and lives until the end of the test.
    return [&, bytes](std::string_view) {
      // Opened without truncating and without replacing the file, so the descriptor that the
      // writer already holds sees the change.
      const int fd = ::open(blob_path().c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
      // Sets the final length: the shrink case writes 500 bytes over the old content and cuts the
      // remaining 500, while the grow case ends at 1004.
      ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
      ::close(fd);
    };
  };
  struct Case {
    const char* name;
    composer_attachments::ComposerAttachment attachment;
    // Called by the writer once a blob is open; left empty in the cases that need no change.
    std::function<void(std::string_view)> opened;
    std::string error;
  } cases[] = {
      {"no size", {"a.bin", "x/y", std::nullopt, std::nullopt, good.blob_sha256}, {}, "Attachment size is missing"},
      {"negative size", {"a.bin", "x/y", -1, std::nullopt, good.blob_sha256}, {}, "Attachment size is invalid"},
      {"no blob", {"a.bin", "x/y", 4, std::nullopt, std::nullopt}, {}, "Attachment has no content-addressed blob"},
      {"blob not stored", {"a.bin", "x/y", 4, std::nullopt, std::string(64, 'a')}, {},
       "Attachment blob failed integrity validation; reattach the file"},
      {"declared size differs", {"a.bin", "x/y", 999, std::nullopt, good.blob_sha256}, {},
       "Attachment blob failed integrity validation; reattach the file"},
      {"grew", good, rewrite(content + "more"), "Attachment blob grew during MIME generation"},
      {"shrank", good, rewrite(content.substr(0, 500)), "Attachment blob was truncated during MIME generation"},
      {"changed", good, rewrite(deterministic_bytes(1000, 10)), "Attachment blob changed during MIME generation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the stored content.
    test::write_file(blob_path(), content, 0600);
    MessagePlan plan = plain_plan();
    plan.attachments = {c.attachment};
    EXPECT_EQ(refusal(plan, WriterHooks{c.opened}), c.error);
  }
  // The last case left other bytes in the file. With the content restored the same attachment is
  // written, so the refusals above came from the changes.
  test::write_file(blob_path(), content, 0600);
  MessagePlan plan = plain_plan();
  plan.attachments = {good};
  EXPECT_NE(write(plan).find("Content-Disposition: attachment; filename=\"a.bin\"\r\n"), std::string::npos);
}

// Line breaks and blanks are dropped before the check; after that the length, the padding and the
// alphabet must all be right. The content is refused as a whole, not repaired.
TEST_F(MessageWriter, InlineContentMustBeBase64AReaderCanDecode) {
  const struct {
    const char* content;
    bool written;
  } cases[] = {
      {"aGVsbG8=", true},
      {"aGVs\r\n bG8=", true},  // blanks and line breaks are left out
      {"aGVsbG8", false},        // padding missing
      {"aGVsbG8==", false},      // too much padding
      {"aGV=sbG8", false},       // padding inside
      {"aGVs*G8=", false},       // outside the alphabet
      {"aGVsbG8=\r\nContent-Type: text/html", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    MessagePlan plan = plain_plan();
    // Inline content may come without a size, unlike a stored blob, which is refused without one.
    plan.attachments = {{"a.txt", "text/plain", std::nullopt, std::string(c.content), std::nullopt}};
    if (c.written) {
      // Both accepted spellings give the same line, so what is written is the cleaned text and not
      // the input. The blank line before it ends the part's headers.
      EXPECT_NE(write(plan).find("\r\n\r\naGVsbG8=\r\n"), std::string::npos);
    } else {
      EXPECT_EQ(refusal(plan), "Attachment Base64 is invalid");
    }
  }
}

TEST_F(MessageWriter, AMessagePastTheLimitLeavesNothingBehind) {
  MessagePlan plan = plain_plan();
  // Base64 alone makes 66,666,668 characters of 50,000,000 bytes, just under the 67,108,864 of 64
  // MiB. With a CRLF after each 76 characters it is about 68.4 million, so a slightly shorter body
  // could fit.
  plan.text_body.assign(50'000'000, '\xff');  // base64 makes it larger than 64 MiB
  // The limit is met while the message is being written, so refusal() also checks that the part
  // already written is gone from staging.
  EXPECT_EQ(refusal(plan), "write MIME snapshot: generated blob exceeds the supported size limit");
}

}  // namespace
}  // namespace pimo::send

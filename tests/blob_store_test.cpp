/*
 * Exercises the content-addressed blob store through real files and a SQLite catalog supplied by a
 * fixture. Content goes in through a direct or a staged write, lands in a file named by its
 * SHA-256 with a matching catalog row, and comes back through reads that check size and digest.
 * Export copies verified content to a user's file, and garbage collection removes old content that
 * no reference column names. The fixture's adjustable clock drives the catalog times, so age rules
 * are tested without waiting.
 */
#include "core/blob_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "core/db.h"
#include "core/pimo_core.h"
#include "support/blob_fixture.h"

namespace pimo::blob_store {
namespace {

namespace fs = std::filesystem;
using test::BlobFixture;
// Milliseconds, the unit of the fixture clock and of fetched_at_ms: 24 * 60 * 60 * 1000.
constexpr std::int64_t kDay = 86'400'000;

// A reader over bytes in memory, handing out at most `step` bytes a call.
ByteReader memory_reader(std::string_view bytes, std::size_t step = kBufferSize) {
  // The offset is shared, so copies of the returned callable continue one stream instead of each
  // starting over. The bytes themselves are only viewed and must outlive the reader.
  auto offset = std::make_shared<std::size_t>(0);
  return [bytes, step, offset](std::span<std::byte> buffer) -> std::expected<std::size_t, std::string> {
    // Once the offset reaches the end the minimum is 0, which is how the reader signals the end of
    // the source.
    const std::size_t n = std::min({step, buffer.size(), bytes.size() - *offset});
    std::memcpy(buffer.data(), bytes.data() + *offset, n);
    *offset += n;
    return n;
  };
}

// Repeats every 23 bytes because 7 and 23 share no factor: seed 'a' gives a, h, o, v, f and so on,
// within 'a' to 'w'. The output is plain 7-bit text, which the ascii_only checks rely on, and
// another seed gives different content of equal length.
std::string pattern(std::size_t size, char seed = 'a') {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + (i * 7) % 23);
  return out;
}

// Reduces a staged write's result to the type that store() returns, so one conditional expression
// can choose between the two writes.
std::expected<std::string, std::string> digest_of(std::expected<StoredBlob, std::string> stored) {
  if (!stored) return std::unexpected(stored.error());
  return stored->sha256;
}

// Rebuilds the expected layout independently of path_for: two folder levels from the first four
// hex digits. A digest starting "ba78" lies at ba/78/ under its full name. The digest must be
// lower case, since nothing is converted here.
fs::path blob_file(const BlobFixture& fx, std::string_view digest) {
  const std::string d(digest);
  return fx.root() / d.substr(0, 2) / d.substr(2, 2) / d;
}

TEST(BlobStoreDigest, TaggedDigestsJoinTheirPartsWithZeroBytes) {
  // Values from an independent SHA-256 of tag, 0x00 and the parts joined by 0x00.
  EXPECT_EQ(tagged_digest_hex("pimo-draft-message-id-v1", {"d1"}),
            "934db3636e937ee099170cb9658ecd05441359b839682c0e75cc83368fee54dd");
  EXPECT_EQ(tagged_digest_hex("pimo-draft-provider-op-v1", {"d1", "g1", "1", "upsert"}),
            "2fb5d7c3c223fdada18c09f98eb89d48703bfb555656e2f4a54254865164e466");
  EXPECT_EQ(tagged_digest_hex("pimo-mail-search-v1", {}),
            "23e8fc81c7bce091c367c0b1200e6704b6232994dc43a92cfaa8e59dc001516f");
  // Empty parts still count: three of them are two separators.
  EXPECT_EQ(tagged_digest_hex("t", {"", "", ""}), "8b72557f3c9722e86e9dba3e4bd7184aabe282c7171a3b5da44a5a943a1423d5");
  // The running form gives the same digest as the one-shot form.
  TaggedSha256 running("pimo-draft-provider-op-v1");
  using namespace std::string_view_literals;
  // The pieces cut across part boundaries on purpose: "d" and "1" form one part, while "\0g1\0"
  // carries a part with both its separators. In this form the caller supplies the zero bytes
  // between parts. The sv suffix matters, since a plain C string would end at the first zero.
  for (std::string_view piece : {"d"sv, "1"sv, "\0g1\0"sv, "1"sv, "\0"sv, "upsert"sv}) running.update(piece);
  EXPECT_EQ(running.hex(), tagged_digest_hex("pimo-draft-provider-op-v1", {"d1", "g1", "1", "upsert"}));
}

TEST(BlobStoreWrite, StagedWritePlacesPrivateFileAndOneCatalogRow) {
  BlobFixture fx;
  const std::string content = pattern(1234);
  // With a step of 1000 the content arrives as 1000 and then 234 bytes, so a short read must not
  // be taken for the end.
  auto stored = store_reader(fx.ctx(), memory_reader(content, 1000), 1 << 20);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->sha256, sha256_hex(content));
  EXPECT_EQ(stored->size_bytes, 1234u);
  const fs::path file = blob_file(fx, stored->sha256);
  EXPECT_EQ(pimo::test::read_file(file), content);
  EXPECT_EQ(pimo::test::mode_of(file), 0600u);
  EXPECT_EQ(pimo::test::mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(pimo::test::mode_of(file.parent_path().parent_path()), 0700u);
  EXPECT_EQ(pimo::test::mode_of(fx.root()), 0700u);
  // The blob's folder and the staging folder are both counted, because a write that leaves a
  // helper file behind would still pass the content checks above.
  EXPECT_EQ(BlobFixture::entry_count(file.parent_path()), 1u) << "no replacement link left";
  EXPECT_EQ(BlobFixture::entry_count(fx.staging()), 0u);
  EXPECT_EQ(fx.query_int("SELECT count(*) FROM attachment_blobs"), 1);
  EXPECT_EQ(fx.query_int("SELECT size_bytes FROM attachment_blobs"), 1234);
  EXPECT_EQ(fx.query_int("SELECT fetched_at_ms FROM attachment_blobs"), fx.now_ms.load());
}

TEST(BlobStoreWrite, RepeatedStoresKeepOneFileAndRenewTheTime) {
  BlobFixture fx;
  const std::string content = "same bytes";
  const std::string digest = sha256_hex(content);
  ASSERT_TRUE(store(fx.ctx(), content));
  // Moving the clock makes the renewal visible; with the same time a skipped update would look
  // like a successful one. Garbage collection depends on this renewal to spare content that was
  // just stored again.
  fx.now_ms += 1000;
  auto again = store(fx.ctx(), content);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, digest);
  EXPECT_EQ(fx.query_int("SELECT count(*) FROM attachment_blobs"), 1);
  EXPECT_EQ(fx.query_int("SELECT fetched_at_ms FROM attachment_blobs"), fx.now_ms.load());
  EXPECT_EQ(BlobFixture::entry_count(blob_file(fx, digest).parent_path()), 1u);

  // A wrong recorded size: store() renews only the time, a staged write
  // replaces the size too.
  fx.exec("UPDATE attachment_blobs SET size_bytes = 99");
  ASSERT_TRUE(store(fx.ctx(), content));
  EXPECT_EQ(fx.query_int("SELECT size_bytes FROM attachment_blobs"), 99);
  ASSERT_TRUE(store_reader(fx.ctx(), memory_reader(content), 100));
  EXPECT_EQ(fx.query_int("SELECT size_bytes FROM attachment_blobs"), static_cast<std::int64_t>(content.size()));
}

// A file already present under the right name is not proof of its content. One damage keeps the
// length of 5000 bytes and changes the letters, so comparing sizes would miss it; the other is
// shorter. Each write must put back the right bytes and mode 0600.
TEST(BlobStoreWrite, DamagedFileIsReplacedByEitherWrite) {
  BlobFixture fx;
  const std::string content = pattern(5000);
  const std::string digest = sha256_hex(content);
  for (int staged = 0; staged < 2; ++staged) {
    for (const std::string& damage : {std::string(pattern(5000, 'b')), std::string("short")}) {
      // On the first pass nothing has been stored yet, so the damaged file exists without a
      // catalog row; later passes have both.
      pimo::test::write_file(blob_file(fx, digest), damage);
      auto result = staged ? digest_of(store_reader(fx.ctx(), memory_reader(content), 1 << 20))
                           : store(fx.ctx(), content);
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(pimo::test::read_file(blob_file(fx, digest)), content);
      EXPECT_EQ(pimo::test::mode_of(blob_file(fx, digest)), 0600u);
    }
  }
}

TEST(BlobStoreWrite, NonFileAtTheBlobPathRefusesEveryWrite) {
  BlobFixture fx;
  const std::string content = "occupied";
  const fs::path path = blob_file(fx, sha256_hex(content));
  const fs::path target = fx.dir() / "target";
  // The link's target holds exactly the right bytes, so the refusal must come from the kind of
  // entry at the path and not from a content mismatch.
  pimo::test::write_file(target, content);
  fs::create_directories(path.parent_path());
  for (int kind = 0; kind < 2; ++kind) {
    // For a symbolic link this removes the link itself and leaves the target in place.
    fs::remove_all(path);
    if (kind == 0) {
      fs::create_symlink(target, path);
    } else {
      fs::create_directory(path);
    }
    auto direct = store(fx.ctx(), content);
    ASSERT_FALSE(direct);
    EXPECT_TRUE(direct.error().starts_with("secure content-addressed blob: private storage path ")) << direct.error();
    auto staged = store_reader(fx.ctx(), memory_reader(content), 100);
    ASSERT_FALSE(staged);
    EXPECT_TRUE(staged.error().starts_with("secure content-addressed blob: ")) << staged.error();
  }
  // A refused write must not leave a catalog row, since that row would promise content that was
  // never placed.
  EXPECT_EQ(fx.query_int("SELECT count(*) FROM attachment_blobs"), 0);
  EXPECT_EQ(BlobFixture::entry_count(fx.staging()), 0u);
}

TEST(BlobStoreWrite, SizeLimitsAndSources) {
  BlobFixture fx;
  // Three full buffers and a 17-byte tail, so hashing, copying and counting all have to carry over
  // from one read to the next.
  const std::string content = pattern(3 * kBufferSize + 17);
  const std::uint64_t size = content.size();

  // The limit is inclusive: a source of exactly that size is accepted, and one more byte is
  // refused, with the staged part removed.
  auto exact = store_reader(fx.ctx(), memory_reader(content), size);
  ASSERT_TRUE(exact) << exact.error();
  auto over = store_reader(fx.ctx(), memory_reader(content + "x"), size);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Attachment exceeds the supported size limit");
  EXPECT_EQ(BlobFixture::entry_count(fx.staging()), 0u);

  // An empty source is valid even under a limit of 0, and its digest is the SHA-256 of no input.
  auto empty = store_reader(fx.ctx(), memory_reader(""), 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(empty->size_bytes, 0u);

  // The reader's own error text is kept and only gains a prefix that names the step, so the cause
  // reaches the caller.
  auto failing = store_reader(fx.ctx(), [](std::span<std::byte>) -> std::expected<std::size_t, std::string> {
    return std::unexpected(std::string("channel closed"));
  }, 100);
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error(), "read attachment source: channel closed");

  const fs::path source = fx.dir() / "source.bin";
  pimo::test::write_file(source, content);
  auto from_file = store_file(fx.ctx(), source, size);
  ASSERT_TRUE(from_file) << from_file.error();
  EXPECT_EQ(from_file->sha256, sha256_hex(content));
  auto too_big = store_file(fx.ctx(), source, size - 1);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), "Attachment exceeds the supported size limit");

  const fs::path link = fx.dir() / "link.bin";
  fs::create_symlink(source, link);
  // The source path is not followed through a symbolic link, even though this one leads to a
  // regular file that was stored just before. A missing path fails earlier, while being inspected,
  // and so has a different message.
  EXPECT_EQ(store_file(fx.ctx(), link, size).error(), "Attachment source must be a regular file");
  EXPECT_EQ(store_file(fx.ctx(), fx.dir(), size).error(), "Attachment source must be a regular file");
  EXPECT_TRUE(store_file(fx.ctx(), fx.dir() / "missing", size).error().starts_with("inspect attachment source: "));
  EXPECT_EQ(BlobFixture::entry_count(fx.staging()), 0u);
}

// Lookups accept either case and convert to lower case, while finalizing insists on lower case.
// The digest becomes both the file name and the catalog key, so one spelling keeps a blob from
// having two identities.
TEST(BlobStoreWrite, DigestsAreNormalisedToLowerCaseAndRefusedInUpperCaseOnWrite) {
  BlobFixture fx;
  const std::string lower = sha256_hex("abc");
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  auto path = path_for(fx.ctx(), upper);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, blob_file(fx, lower));
  EXPECT_EQ(path_for(fx.ctx(), "xyz").error(), "invalid sha256 string (expected 64 hex chars)");
  EXPECT_EQ(path_for(fx.ctx(), lower + "0").error(), "invalid sha256 string (expected 64 hex chars)");

  const fs::path staging = fx.dir() / "staged";
  pimo::test::write_file(staging, "abc");
  // The refusal happens before the staging file is consumed: the same file is finalized
  // successfully further down.
  auto refused = finalize_staging_blob(fx.ctx(), staging, upper, 3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "sha256 string must be lower case");
  EXPECT_EQ(fx.query_int("SELECT count(*) FROM attachment_blobs"), 0);

  auto stored = finalize_staging_blob(fx.ctx(), staging, lower, 3);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(fs::exists(staging)) << "the caller removes its staging file";
  // Reads accept the digest in either case.
  auto read_back = read_exact(fx.ctx(), upper, 3, 3);
  ASSERT_TRUE(read_back) << read_back.error();
  EXPECT_EQ(*read_back, "abc");
}

TEST(BlobStoreWrite, HashingLimitWriterCountsAndRefusesPastItsLimit) {
  BlobFixture fx;
  auto staging = StagingFile::create(fx.ctx());
  ASSERT_TRUE(staging) << staging.error();
  EXPECT_EQ(pimo::test::mode_of(staging->path()), 0600u);
  // The limit is 10 bytes. "hello " uses 6, so "world" would reach 11 and is refused as a whole,
  // while "wor" brings the total to 9. The count, the digest and the file must all describe the
  // accepted bytes alone.
  HashingLimitWriter writer(staging->fd(), 10);
  ASSERT_TRUE(writer.write_all(std::string_view("hello ")));
  auto refused = writer.write_all(std::string_view("world"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "generated blob exceeds the supported size limit");
  // No system error code is set, which lets a caller tell a reached limit from a failed write.
  EXPECT_FALSE(refused.error().code);
  std::string rest = "wor";
  // The empty leading part has a null base, so the writer has to cope with zero-length entries
  // ahead of the real data.
  const iovec parts[] = {{nullptr, 0}, {rest.data(), rest.size()}};
  EXPECT_EQ(writer.write_vectored(parts).value(), 3u);
  EXPECT_EQ(writer.written(), 9u);
  EXPECT_EQ(writer.digest_hex(), sha256_hex("hello wor"));
  EXPECT_EQ(pimo::test::read_file(staging->path()), "hello wor");
  // The path is copied first because the object is about to be moved from. Ownership of the file
  // moves with it, and the end of the inner scope deletes the file.
  const fs::path path = staging->path();
  { auto gone = std::move(*staging); }
  EXPECT_FALSE(fs::exists(path)) << "a dropped staging file removes itself";
}

// ---- Reading and verifying ----

TEST(BlobStoreRead, VerifyingReadsCompareWithDurableEvidence) {
  BlobFixture fx;
  const std::string content = pattern(4000);
  const std::string digest = store(fx.ctx(), content).value();
  const fs::path file = blob_file(fx, digest);

  struct Case {
    const char* name;
    std::function<void()> damage;
    std::uint64_t expected_size;
    std::uint64_t max_size;
    std::string want;  // empty: success
  };
  const std::uint64_t n = content.size();
  std::string flipped = content;
  // Flips one bit in the middle, leaving the size as it was, so the digest comparison has to find
  // it.
  flipped[1234] ^= 0x01;
  const fs::path twin = fx.dir() / "twin";
  pimo::test::write_file(twin, content);
  const std::vector<Case> cases = {
      {"intact", [] {}, n, n, ""},
      {"above the maximum", [] {}, n, n - 1, "Blob exceeds the supported size limit"},
      {"one byte short", [&] { pimo::test::write_file(file, content.substr(1)); }, n, n,
       "Referenced blob size does not match durable evidence"},
      {"flipped byte", [&] { pimo::test::write_file(file, flipped); }, n, n,
       "Referenced blob digest does not match durable evidence"},
      {"symbolic link to the right bytes", [&] { fs::remove(file); fs::create_symlink(twin, file); }, n, n,
       "Referenced blob is unavailable"},
      {"missing", [&] { fs::remove(file); }, n, n, "Referenced blob is unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an intact file. Removing it first matters after the link case: writing
    // straight to the path would go through the link and change the twin instead.
    fs::remove(file);
    pimo::test::write_file(file, content);
    ::chmod(file.c_str(), 0600);
    c.damage();
    // Both readers run on the same damage and must agree on the message, so callers can swap one
    // for the other without new error handling.
    auto whole = read_exact(fx.ctx(), digest, c.expected_size, c.max_size);
    auto opened = open_validated(fx.ctx(), digest, c.expected_size, c.max_size);
    if (c.want.empty()) {
      ASSERT_TRUE(whole) << whole.error();
      EXPECT_EQ(*whole, content);
      ASSERT_TRUE(opened) << opened.error();
      EXPECT_TRUE(opened->ascii_only);
      char first = 0;
      // Verification has to read the whole file, so the descriptor must be set back to offset 0
      // before it is handed over; otherwise this read would return 0 bytes.
      ASSERT_EQ(::read(opened->fd, &first, 1), 1) << "handed back rewound";
      EXPECT_EQ(first, content[0]);
    } else {
      ASSERT_FALSE(whole);
      EXPECT_EQ(whole.error(), c.want);
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), c.want);
    }
  }
  // The limit is checked before the digest text is even looked at.
  EXPECT_EQ(read_exact(fx.ctx(), "not a digest", 10, 9).error(), "Blob exceeds the supported size limit");
  // With size 1 under the limit of 9 the first check passes, and the malformed digest is what gets
  // reported.
  EXPECT_EQ(read_exact(fx.ctx(), "not a digest", 1, 9).error(), "invalid sha256 string (expected 64 hex chars)");

  fs::remove(file);
  EXPECT_EQ(read(fx.ctx(), digest).error(), "read blob " + digest + ": No such file or directory");
}

TEST(BlobStoreRead, EmptyAndSevenBitContent) {
  BlobFixture fx;
  const std::string empty_digest = store(fx.ctx(), "").value();
  // Expected size and maximum may both be 0. With no bytes to look at, ascii_only is true.
  auto empty = open_validated(fx.ctx(), empty_digest, 0, 0);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->ascii_only);
  const std::string ascii = store(fx.ctx(), "plain 7-bit text\r\n").value();
  EXPECT_TRUE(open_validated(fx.ctx(), ascii, 18, 100)->ascii_only);
  const std::string high = store(fx.ctx(), "caf\xc3\xa9").value();
  // The accented letter takes two UTF-8 bytes above 0x7f, which makes the size 5 and clears
  // ascii_only.
  EXPECT_FALSE(open_validated(fx.ctx(), high, 5, 100)->ascii_only);
}

// Splits the open and the verification to reach the moment between them. The size matches at 12
// when the file is opened; the append then makes it 13 through another descriptor on the same
// file, and verification must notice the extra byte.
TEST(BlobStoreRead, FileGrownAfterTheOpenFailsVerification) {
  BlobFixture fx;
  const std::string digest = store(fx.ctx(), "twelve bytes").value();
  auto file = open_referenced_blob(fx.ctx(), digest, 12, 12);
  ASSERT_TRUE(file) << file.error();
  const int fd = ::open(blob_file(fx, digest).c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "!", 1), 1);
  ::close(fd);
  EXPECT_EQ(verify_referenced_blob(std::move(*file), digest, 12).error(), "Referenced blob changed while it was being read");
}

// ---- Export ----

TEST(BlobStoreExport, CopiesVerifiedContentIntoTheUserFile) {
  BlobFixture fx;
  const std::string content = pattern(1234);
  const std::string digest = store(fx.ctx(), content).value();
  const fs::path out = fx.dir() / "out" / "saved.bin";
  fs::create_directories(out.parent_path());
  pimo::test::write_file(out, "previous");
  ::chmod(out.c_str(), 0600);
  // The umask belongs to the whole process. It is fixed at 022 so that an ordinary new file gets
  // 0666 & ~022 = 0644, and it is restored before the first assertion, which could leave the test
  // early.
  const mode_t old_mask = ::umask(022);
  auto written = export_blob(fx.ctx(), digest, out);
  ::umask(old_mask);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, 1234u);
  EXPECT_EQ(pimo::test::read_file(out), content);
  EXPECT_EQ(pimo::test::mode_of(out), 0644u) << "an ordinary user file, previous mode not kept";
  EXPECT_EQ(BlobFixture::entry_count(out.parent_path()), 1u) << "no temporary left";
}

TEST(BlobStoreExport, RefusalsLeaveTheDestinationUntouched) {
  BlobFixture fx;
  const std::string content = pattern(300);
  const std::string digest = store(fx.ctx(), content).value();
  const std::string empty_digest = store(fx.ctx(), "").value();
  const std::string damaged_content = pattern(200, 'c');
  const std::string damaged = store(fx.ctx(), damaged_content).value();
  std::string flipped = damaged_content;
  // Byte 10 is 'd' and becomes 'D': the file keeps its 200 bytes and only the digest gives the
  // damage away.
  flipped[10] ^= 0x20;
  pimo::test::write_file(blob_file(fx, damaged), flipped);

  const fs::path folder = fx.dir() / "exports";
  const fs::path existing = folder / "existing.txt";
  pimo::test::write_file(existing, "keep me");
  const fs::path link = folder / "link.txt";
  fs::create_symlink(existing, link);
  const fs::path subfolder = folder / "sub";
  fs::create_directories(subfolder);

  struct Case {
    std::string digest;
    fs::path destination;
    std::string want;
  };
  // Three kinds of refusal are mixed here: unusable content, a destination that must not be
  // replaced, and a path that names no usable file or folder. A bare name is refused rather than
  // resolved against the current directory.
  const std::vector<Case> cases = {
      {damaged, existing, "the local source file failed its integrity check"},
      {empty_digest, existing, "the local source file is empty"},
      {digest, link, "refusing to replace a symbolic link"},
      {digest, subfolder, "the selected destination is not a regular file"},
      {digest, folder / "missing" / "x.txt", "the destination folder does not exist"},
      {digest, "bare-name.txt", "the destination folder does not exist"},
      {digest, "", "a destination file is required"},
      {digest, folder / "..", "a destination file is required"},
      {"12ab", existing, "invalid sha256 string (expected 64 hex chars)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination.string());
    auto result = export_blob(fx.ctx(), c.digest, c.destination);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.want);
  }
  // The damaged source in particular must be found out before the existing file is replaced.
  EXPECT_EQ(pimo::test::read_file(existing), "keep me");
  EXPECT_TRUE(fs::is_symlink(link));
  // The existing file, the link and the subfolder: no temporary was left and no missing folder was
  // created.
  EXPECT_EQ(BlobFixture::entry_count(folder), 3u);
}

TEST(BlobStoreExport, LeftoversOfGoneExportersAreRemovedFirst) {
  BlobFixture fx;
  const std::string digest = store(fx.ctx(), pattern(64)).value();
  const fs::path folder = fx.dir() / "exports";
  fs::create_directories(folder);
  const pid_t gone = ::fork();
  // The child ends through _exit so that it does not run the test program's exit handlers or flush
  // copied output buffers.
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::string stale = ".pimo-export-" + std::to_string(gone) + "-1.tmp";
  const std::string fresh = ".pimo-export-" + std::to_string(gone) + "-2.tmp";
  // The parent of the test process stands for another exporter that is still running. A leftover
  // goes only when its process is gone and it is old: "stale" meets both conditions, "fresh" fails
  // on age and "live" on the process.
  const std::string live = ".pimo-export-" + std::to_string(::getppid()) + "-3.tmp";
  for (const std::string& name : {stale, fresh, live}) pimo::test::write_file(folder / name, "partial");
  BlobFixture::age(folder / stale, 3'600'000);
  BlobFixture::age(folder / live, 3'600'000);
  ASSERT_TRUE(export_blob(fx.ctx(), digest, folder / "saved.bin"));
  EXPECT_FALSE(fs::exists(folder / stale));
  EXPECT_TRUE(fs::exists(folder / fresh));
  EXPECT_TRUE(fs::exists(folder / live));
}

TEST(BlobStoreExport, BridgeAnswersTheFileOperationEnvelope) {
  BlobFixture fx;
  // The bridge function takes no context argument, so it works on the process-wide default. The
  // fixture's context is installed for this test and cleared at the end, before the fixture is
  // destroyed.
  set_default_context(fx.ctx());
  const std::string digest = store(pattern(1234)).value();
  const fs::path out = fx.dir() / "bridge.bin";
  auto call = [](const char* digest_text, const char* destination) {
    char* reply = pimo_export_blob(digest_text, destination);
    // The text is copied before the reply is freed, since the reply belongs to the caller and must
    // go back through pimo_string_free.
    std::string text = reply != nullptr ? reply : "";
    pimo_string_free(reply);
    return text;
  };
  EXPECT_EQ(call(digest.c_str(), out.c_str()), R"({"data":{"bytesWritten":1234},"error":null,"ok":true})");
  const fs::path link = fx.dir() / "bridge-link.bin";
  fs::create_symlink(out, link);
  EXPECT_EQ(call(digest.c_str(), link.c_str()),
            R"({"data":null,"error":{"message":"refusing to replace a symbolic link"},"ok":false})");
  // A null digest is answered like a malformed one. The raw string below needs the x delimiter
  // because the message itself contains a closing parenthesis followed by a quote.
  EXPECT_EQ(call(nullptr, out.c_str()),
            R"x({"data":null,"error":{"message":"invalid sha256 string (expected 64 hex chars)"},"ok":false})x");
  set_default_context(std::nullopt);
}

// ---- References ----

TEST(BlobStoreReferences, CriticalReferencesAtAnyDepthInLowerCase) {
  BlobFixture fx;
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c'), d(64, 'd'), e(64, 'e'), f(64, 'f');
  // Stored with upper-case letters and surrounding blanks, this value must come out trimmed and in
  // lower case, or it would not match the catalog's digest.
  std::string upper_e(64, 'E');
  // NULL and blank cells name no blob and must add nothing to the result.
  fx.exec("INSERT INTO mail_attachments (blob_sha256) VALUES ('" + a + "'), (NULL), ('  ')");
  // Draft d1 hides its digest three levels down. The others hold broken JSON, an empty text and a
  // number in place of a digest; these rows must be passed over without failing the whole query.
  fx.exec("INSERT INTO composer_drafts VALUES ('d1', '[{\"filename\":\"x\",\"nested\":{\"deeper\":[{\"blobSha256\":\"" + b +
          "\"}]}}]'), ('d2', '{'), ('d3', ''), ('d4', '[{\"blobSha256\":12}]')");
  fx.exec("INSERT INTO send_queue (payload_json, raw_message_blob_sha256) VALUES ('{\"inline\":{\"blobSha256\":\"" + c +
          "\"}}', ' " + upper_e + " ')");
  fx.exec("INSERT INTO draft_provider_ops (raw_message_blob_sha256) VALUES ('" + d + "')");
  fx.exec("INSERT INTO invoice_documents (blob_sha256) VALUES ('" + f + "')");

  auto db = fx.ctx().connect().value();
  auto columns = present_reference_columns(*db);
  ASSERT_TRUE(columns) << columns.error();
  EXPECT_EQ(columns->size(), critical_reference_columns().size());
  const std::string sql = "SELECT group_concat(sha256, ',') FROM (SELECT DISTINCT sha256 FROM (" +
                          critical_references_sql(*columns) + ") ORDER BY sha256)";
  // Each digest was planted in a different place, so a missing letter in the result points to the
  // column that was not searched.
  EXPECT_EQ(fx.query_text(sql), a + "," + b + "," + c + "," + d + "," + e + "," + f);

  // Tables missing from an older schema are left out without error.
  ASSERT_TRUE(db->exec("DROP TABLE invoices; DROP TABLE send_queue;"));
  columns = present_reference_columns(*db);
  ASSERT_TRUE(columns);
  // Two tables take three columns with them: send_queue has both its JSON payload and its raw
  // message digest, and invoices has one.
  EXPECT_EQ(columns->size(), critical_reference_columns().size() - 3);
}

// Runs on the fixture's other schema setting, where the full column list has to be found. A
// renamed table or column would otherwise be left out as missing, and the blobs it names would
// lose their protection from collection.
TEST(BlobStoreReferences, EveryReferencePlaceExistsInTheCurrentSchema) {
  BlobFixture fx(true);
  auto columns = present_reference_columns(*fx.ctx().connect().value());
  ASSERT_TRUE(columns) << columns.error();
  EXPECT_EQ(columns->size(), critical_reference_columns().size());

  const std::string digest = store(fx.ctx(), "stored in a current database").value();
  // Time 0 puts the row before the cut-off. The file itself is not aged, so for a catalogued blob
  // the time in the row decides.
  fx.exec("UPDATE attachment_blobs SET fetched_at_ms = 0");
  auto report = gc_unreferenced(fx.ctx(), fx.now_ms.load() - kGcGracePeriodMs);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->catalog_rows_deleted, 1u);
  EXPECT_FALSE(fs::exists(blob_file(fx, digest)));
}

TEST(BlobStoreReferences, BlobReferenceForm) {
  EXPECT_EQ(blob_reference(std::string(64, 'A'), "image/png", "Screen shot 1.png"),
            "roziruvi://" + std::string(64, 'a') + "?type=image%2Fpng&name=Screen%20shot%201.png");
  // Letters and "-", "_", ".", "~" stay as they are; other bytes become upper-case hex one at a
  // time, so a three-byte UTF-8 character gives three escapes.
  EXPECT_EQ(percent_encode("a-b_c.d~e&f=\xe4\xb8\xad"), "a-b_c.d~e%26f%3D%E4%B8%AD");
}

// ---- Garbage collection ----


class BlobGc : public ::testing::Test {
 protected:
  // Runs a collection with the clock `days` days on.
  std::expected<BlobGcReport, std::string> collect(int days, const GcHooks& hooks = {}) {
    // Only the cut-off moves and the clock stays put. With the 7-day grace period, 8 days gives a
    // cut-off one day ahead of now, so content stored now counts as old; 0 days gives a cut-off 7
    // days back.
    return gc_unreferenced(fx.ctx(), fx.now_ms.load() + days * kDay - kGcGracePeriodMs, hooks);
  }
  BlobFixture fx;
};

TEST_F(BlobGc, RemovesOnlyOldUnreferencedContent) {
  const std::string old_free = store(fx.ctx(), "old and unreferenced").value();
  const std::string deep = store(fx.ctx(), "referenced deep inside a draft").value();
  const std::string outbox = store(fx.ctx(), "referenced inside an outbox payload").value();
  const std::string raw = store(fx.ctx(), "raw message of a queued send").value();
  const std::string bad_json = store(fx.ctx(), "named by invalid JSON").value();
  fx.exec("INSERT INTO composer_drafts VALUES ('d1', '[{\"filename\":\"a\",\"parts\":[{\"blobSha256\":\"" + deep + "\"}]}]')");
  // The array is never closed, so this is invalid JSON. A digest inside such text does not protect
  // its blob, which is why bad_json is expected among the removed ones.
  fx.exec("INSERT INTO composer_drafts VALUES ('d2', '[{\"blobSha256\":\"" + bad_json + "\"')");
  fx.exec("INSERT INTO send_queue (payload_json, raw_message_blob_sha256) VALUES ('{\"message\":{\"attachments\":[{\"blobSha256\":\"" +
          outbox + "\"}]}}', '" + raw + "')");
  // The young blob is stored two days ahead, past the cut-off of one day ahead that collect(8)
  // uses. The clock is then turned back, so age alone spares this blob.
  fx.now_ms += 2 * kDay;
  const std::string young = store(fx.ctx(), "young and unreferenced").value();
  fx.now_ms -= 2 * kDay;

  auto report = collect(8);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->catalog_rows_deleted, 2u);
  EXPECT_EQ(report->files_removed, 2u);
  // The freed size is the sum of the two removed contents: 20 + 21 = 41 bytes.
  EXPECT_EQ(report->bytes_removed, std::string("old and unreferenced").size() + std::string("named by invalid JSON").size());
  for (const auto& kept : {deep, outbox, raw, young}) {
    EXPECT_TRUE(fs::exists(blob_file(fx, kept))) << kept;
    EXPECT_EQ(fx.query_int("SELECT count(*) FROM attachment_blobs WHERE sha256 = '" + kept + "'"), 1);
  }
  for (const auto& gone : {old_free, bad_json}) {
    EXPECT_FALSE(fs::exists(blob_file(fx, gone)));
    EXPECT_EQ(fx.query_int("SELECT count(*) FROM attachment_blobs WHERE sha256 = '" + gone + "'"), 0);
  }
  EXPECT_EQ(fx.query_int("SELECT count(*) FROM temp.sqlite_schema"), 0);
}

TEST_F(BlobGc, MissingFileMalformedRowsAndEmptyRoot) {
  auto empty = collect(8);
  ASSERT_TRUE(empty) << empty.error();
  // An empty store is a successful run with a report of zeros, not an error.
  EXPECT_EQ(*empty, BlobGcReport{});

  const std::string digest = store(fx.ctx(), "file already gone").value();
  fs::remove(blob_file(fx, digest));
  // Both rows have time 0 and are old enough to go, so they survive because of their form. A
  // digest of 64 upper-case letters counts as malformed too.
  fx.exec("INSERT INTO attachment_blobs VALUES ('not-a-digest', 5, 0), ('" + std::string(64, 'A') + "', 5, 0)");
  auto report = collect(8);
  ASSERT_TRUE(report) << report.error();
  // The row of a file that is already gone is still deleted, but no file is counted.
  EXPECT_EQ(report->catalog_rows_deleted, 1u);
  EXPECT_EQ(report->files_removed, 0u);
  EXPECT_EQ(fx.query_int("SELECT count(*) FROM attachment_blobs"), 2) << "malformed rows are skipped, not fatal";
}

TEST_F(BlobGc, OrphanAndStagingFiles) {
  const std::string kept_row = store(fx.ctx(), "catalogued").value();
  const std::string orphan = sha256_hex("orphan");
  const std::string misplaced = sha256_hex("misplaced");
  const fs::path orphan_path = blob_file(fx, orphan);
  pimo::test::write_file(orphan_path, "orphan");
  // The folder 00/00 does not match this digest's first four digits. The file is aged like the
  // others, so its place is what keeps it from being removed.
  const fs::path misplaced_path = fx.root() / "00" / "00" / misplaced;
  pimo::test::write_file(misplaced_path, "misplaced");
  const fs::path leftover = blob_file(fx, kept_row).string() + ".123-456.partial";
  pimo::test::write_file(leftover, "partial");
  // An upper-case fan-out folder is walked with its lower-case prefix.
  const std::string upper_orphan = sha256_hex("upper fanout");
  std::string upper_first = upper_orphan.substr(0, 2), upper_second = upper_orphan.substr(2, 2);
  for (char& c : upper_first) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const fs::path upper_path = fx.root() / upper_first / upper_second / upper_orphan;
  pimo::test::write_file(upper_path, "upper fanout");
  const fs::path stale = fx.staging() / "draft-source-1-2.partial";
  const fs::path fresh = fx.staging() / "999-1.partial";
  pimo::test::write_file(stale, "stale");
  pimo::test::write_file(fresh, "fresh");
  // File times are set back here because these files have no catalog row to take an age from.
  for (const auto& p : {orphan_path, misplaced_path, leftover, upper_path, stale}) BlobFixture::age(p, 9 * kDay);

  auto early = collect(0);
  ASSERT_TRUE(early) << early.error();
  // The four are the orphan, the partial next to a blob, the one in the upper-case folder and the
  // stale staging file.
  EXPECT_EQ(early->files_removed, 4u) << "files aged 9 days are past a 7-day cut-off";

  EXPECT_FALSE(fs::exists(orphan_path));
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_FALSE(fs::exists(upper_path));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(misplaced_path));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(blob_file(fx, kept_row))) << "young catalogued blob stays";
}

TEST_F(BlobGc, FolderWalkRunsWithoutTheWriteLock) {
  const std::string digest = store(fx.ctx(), "old").value();
  // Set only inside the hook, so the later check also fails if the hook is never called.
  bool wrote = false;
  GcHooks hooks;
  hooks.before_file_scan = [&] {
    // A writer that does not wait at all must get the lock now.
    sqlite3* other = fx.open_connection(0);
    wrote = sqlite3_exec(other, "INSERT INTO mail_attachments (blob_sha256) VALUES ('x')", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(other);
  };
  auto report = collect(8, hooks);
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(wrote) << "no busy error for another connection during the folder walk";
  EXPECT_FALSE(fs::exists(blob_file(fx, digest)));
}

TEST_F(BlobGc, ConcurrentStoresNeverLoseAReferencedBlob) {
  // Old catalogued content that writers store again and then refer to,
  // while collections with the clock 8 days on keep running.
  constexpr int kItems = 60;
  // The leading number makes each content unique, so the 60 items have 60 digests and no writer
  // renews another's blob.
  std::vector<std::string> contents;
  for (int i = 0; i < kItems; ++i) contents.push_back("content number " + std::to_string(i) + pattern(100 + i));
  for (const auto& c : contents) ASSERT_TRUE(store(fx.ctx(), c));
  // At 9 days back the rows are older than the collector's cut-off of now minus the grace period
  // plus one day. Storing the content again moves its time to now, beyond the reach of that
  // cut-off.
  fx.exec("UPDATE attachment_blobs SET fetched_at_ms = fetched_at_ms - " + std::to_string(9 * kDay));

  std::atomic<bool> done{false};
  std::atomic<int> gc_failures{0};
  std::string gc_failure;  // the first failure's text, read after the join
  std::thread collector([&] {
    while (!done) {
      auto report = gc_unreferenced(fx.ctx(), fx.now_ms.load() - kGcGracePeriodMs + kDay);
      // The counter makes sure that only the first failure writes the string, and the main thread
      // reads it after joining, so the string needs no lock.
      if (!report && gc_failures++ == 0) gc_failure = report.error();
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([&, w] {
      sqlite3* db = fx.open_connection();
      // The three writers take separate items: 0, 3, 6 and so on for the first, 1, 4, 7 for the
      // second. Each alternates between staged and direct writes, so both paths race against the
      // collector.
      for (int i = w; i < kItems; i += 3) {
        const bool staged = i % 2 == 0;
        auto digest = staged ? digest_of(store_reader(fx.ctx(), memory_reader(contents[i], 37), 1 << 20))
                             : store(fx.ctx(), contents[i]);
        ASSERT_TRUE(digest) << digest.error();
        // The reference is added only after the store has returned. In between, just the renewed
        // time protects the blob, and a collection may run at exactly that point.
        const std::string sql = "INSERT INTO composer_drafts VALUES ('d" + std::to_string(i) +
                                "', '[{\"blobSha256\":\"" + *digest + "\"}]')";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
      }
      sqlite3_close(db);
    });
  }
  // Writers are joined before the flag is set, so collections continue until the last reference
  // has been written.
  for (auto& t : writers) t.join();
  done = true;
  collector.join();
  EXPECT_EQ(gc_failures.load(), 0) << gc_failure;
  // One last collection with nothing running beside it: all items are referenced by now, so each
  // must keep both its row and its readable file.
  ASSERT_TRUE(gc_unreferenced(fx.ctx(), fx.now_ms.load() - kGcGracePeriodMs + kDay));
  for (const auto& c : contents) {
    const std::string digest = sha256_hex(c);
    auto back = read_exact(fx.ctx(), digest, c.size(), c.size());
    EXPECT_TRUE(back) << digest << ": " << back.error();
    EXPECT_EQ(fx.query_int("SELECT count(*) FROM attachment_blobs WHERE sha256 = '" + digest + "'"), 1);
  }
}

}  // namespace
}  // namespace pimo::blob_store

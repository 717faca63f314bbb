// The Gmail data stream: an answer's "data" (or "raw") value decoded while
// it arrives and stored as a blob, whatever the chunking, and every failure
// kind leaving nothing behind in the store.
#include "core/mail/gmail_data_stream.h"

#include <gtest/gtest.h>

#include "core/base64url.h"
#include "core/runtime.h"
#include "support/blob_fixture.h"

namespace pimo::mail::gmail_data_stream {
namespace {

namespace asio = boost::asio;
using Error = GmailMediaStreamError;

// An answer served chunk by chunk, optionally ending in a transport failure.
struct Script {
  std::vector<std::string> chunks;
  bool fails_at_end = false;
  std::optional<std::uint64_t> declared_length{};
};

struct Ran {
  DownloadResult result;
  std::size_t reads = 0;
};

// Runs one download to its end and reports the result with the number of body reads. The default
// response limit is above the decoded one because base64 needs four characters for three bytes.
// Without an expected size there is no comparison with the decoded length.
Ran run(const blob_store::StoreContext& ctx, const Script& script, std::optional<std::uint64_t> expected = std::nullopt,
        std::uint64_t decoded_limit = 104'857'600, std::uint64_t response_limit = 139'875'669) {
  // The body is moved into the download, so the counter lives on the heap, where both the callback
  // and this function can reach it.
  auto reads = std::make_shared<std::size_t>(0);
  ResponseBody body;
  body.declared_length = script.declared_length;
  // Each call serves the next chunk. After the last one it gives either an error, standing for a
  // broken connection, or an empty value for the normal end.
  body.next = [script, reads]() -> asio::awaitable<runtime::ChunkQueue::Popped> {
    const std::size_t at = (*reads)++;
    if (at < script.chunks.size()) co_return runtime::ChunkQueue::Popped(script.chunks[at]);
    if (script.fails_at_end) co_return runtime::ChunkQueue::Popped(std::unexpected(std::string("connection reset")));
    co_return runtime::ChunkQueue::Popped(std::nullopt);
  };
  auto task = [&]() -> asio::awaitable<DownloadResult> {
    co_return co_await download(std::move(body), expected, decoded_limit, response_limit, ctx);
  };
  Ran ran{runtime::run_blocking_future<DownloadResult>(task), 0};
  // Read only after the run has ended, when the count is final.
  ran.reads = *reads;
  return ran;
}

// The space before the colon and the tab after it are deliberate: the decoder has to accept
// whitespace on both sides. The size field comes first, so the scan must pass other keys to reach
// data.
std::string answer_of(std::string_view content) {
  return "{\n  \"attachmentId\": \"ANGjdJ9\",\n  \"size\": " + std::to_string(content.size()) +
         ",\n  \"data\" :\t\"" + base64url::encode(content) + "\"\n}";
}

TEST(GmailDataStream, SplitAtEveryPositionGivesTheSameBlob) {
  test::BlobFixture blobs;
  std::string content;
  // 37 and 256 share no factor, so the first 256 steps produce every byte value once. With 301
  // bytes the length is one more than a multiple of three, so the encoded value ends in a group of
  // two characters.
  for (int i = 0; i < 301; ++i) content.push_back(static_cast<char>(i * 37 % 256));
  const std::string answer = answer_of(content);
  const std::string digest = blob_store::sha256_hex(content);

  auto whole = run(blobs.ctx(), {{answer}}, content.size());
  ASSERT_TRUE(whole.result) << static_cast<int>(whole.result.error());
  EXPECT_EQ(whole.result->sha256, digest);
  EXPECT_EQ(whole.result->size_bytes, content.size());
  // Cuts inside the key, around the colon, inside a group of four characters and at the closing
  // quote are all covered, with neither half empty.
  for (std::size_t cut = 1; cut < answer.size(); ++cut) {
    SCOPED_TRACE(cut);
    auto split = run(blobs.ctx(), {{answer.substr(0, cut), answer.substr(cut)}}, content.size());
    ASSERT_TRUE(split.result) << static_cast<int>(split.result.error());
    EXPECT_EQ(*split.result, *whole.result);
  }
  std::vector<std::string> bytes;
  for (char ch : answer) bytes.emplace_back(1, ch);
  auto one_by_one = run(blobs.ctx(), {bytes}, content.size());
  ASSERT_TRUE(one_by_one.result);
  EXPECT_EQ(*one_by_one.result, *whole.result);
  // Hundreds of downloads of the same content leave a single row, so the store keeps one blob per
  // content.
  EXPECT_EQ(blobs.query_int("SELECT COUNT(*) FROM attachment_blobs"), 1);
  EXPECT_EQ(test::BlobFixture::entry_count(blobs.staging()), 0u);
}

TEST(GmailDataStream, KeysPaddingAndTheTextAroundTheValue) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::optional<std::uint64_t> expected;
    std::optional<std::string> stored;  // none: InvalidData
  };
  const Case cases[] = {
      {"four characters", {R"({"data":"YWJj"})"}, 3, "abc"},
      {"three characters", {R"({"data":"YWI"})"}, std::nullopt, "ab"},
      {"two characters", {R"({"data":"YQ"})"}, std::nullopt, "a"},
      {"empty value", {R"({"data":""})"}, 0, ""},
      {"raw key", {R"({"id":"m1","raw":"YWJj"})"}, std::nullopt, "abc"},
      {"data wins over an earlier raw", {R"({"raw":"eHl6","data":"YWJj"})"}, std::nullopt, "abc"},
      {"a key name inside another string is skipped", {R"({"note":"\"data\" here","data":"YWJj"})"}, 3, "abc"},
      {"split between the colon and the quote", {R"({"data": )", R"( "YW)", R"(Jj"})"}, 3, "abc"},
      {"junk after the value", {R"({"data":"YWJj"}}}not json)"}, 3, "abc"},
      {"padding", {R"({"data":"YWJjZA=="})"}, std::nullopt, std::nullopt},
      {"one leftover character", {R"({"data":"YWJjZ"})"}, std::nullopt, std::nullopt},
      {"leftover bits not zero", {R"({"data":"YR"})"}, std::nullopt, std::nullopt},
      {"standard alphabet", {R"({"data":"a+/b"})"}, std::nullopt, std::nullopt},
      {"escape", {R"({"data":"YW\u0041"})"}, std::nullopt, std::nullopt},
      {"ends inside the value", {R"({"data":"YWJj)"}, std::nullopt, std::nullopt},
      {"no value at all", {R"({"size":3})"}, std::nullopt, std::nullopt},
      {"data key without a string", {R"({"data":3})"}, std::nullopt, std::nullopt},
      {"65,537 bytes before any key", {std::string(65'537, ' ') + R"({"data":"YWJj"})"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for each case, so a row count of 0 speaks for this case alone.
    test::BlobFixture blobs;
    auto ran = run(blobs.ctx(), {c.chunks}, c.expected);
    if (c.stored) {
      ASSERT_TRUE(ran.result) << static_cast<int>(ran.result.error());
      EXPECT_EQ(ran.result->sha256, blob_store::sha256_hex(*c.stored));
      EXPECT_EQ(ran.result->size_bytes, c.stored->size());
    } else {
      ASSERT_FALSE(ran.result);
      EXPECT_EQ(ran.result.error(), Error::InvalidData);
      EXPECT_EQ(blobs.query_int("SELECT COUNT(*) FROM attachment_blobs"), 0);
    }
    EXPECT_EQ(test::BlobFixture::entry_count(blobs.staging()), 0u);
  }
}

// The decoder takes whole quanta four characters at a time and falls back to
// one at a time for a quantum split across slices, the closing quote and a
// character outside the alphabet: values of every length modulo 4 in three
// slices cut anywhere, and a stray character at every position of a value.
TEST(GmailDataStream, QuantaSplitAnywhereAndStrayCharactersAnywhere) {
  // out collects the bytes of all slices. feed can succeed on a value that has not ended yet, so
  // complete() has to be asked as well.
  auto decode = [](std::initializer_list<std::string_view> slices) -> std::optional<std::string> {
    GmailBase64urlJsonDecoder decoder;
    std::string out;
    for (std::string_view slice : slices) {
      if (!decoder.feed(slice, out)) return std::nullopt;
    }
    if (!decoder.complete()) return std::nullopt;
    return out;
  };
  // The sizes cover each remainder modulo 3, both for very short values and for longer ones that
  // hold many whole groups.
  for (std::size_t size : {0, 1, 2, 3, 4, 5, 6, 7, 8, 40, 41, 42}) {
    SCOPED_TRACE(size);
    std::string content;
    for (std::size_t i = 0; i < size; ++i) content.push_back(static_cast<char>((i * 97 + 13) % 256));
    const std::string answer = R"({"data":")" + base64url::encode(content) + R"("})";
    const std::string_view all(answer);
    // Both cuts may fall at either end or at the same place, so empty slices are fed as well.
    for (std::size_t first = 0; first <= all.size(); ++first) {
      for (std::size_t second = first; second <= all.size(); ++second) {
        const auto decoded =
            decode({all.substr(0, first), all.substr(first, second - first), all.substr(second)});
        ASSERT_EQ(decoded, content) << first << " " << second;
      }
    }
  }
  // 30 bytes make exactly 40 characters, so each position tested lies in a full group of four.
  const std::string value = base64url::encode(std::string(30, '\xA5'));
  for (std::size_t at = 0; at < value.size(); ++at) {
    // '\x80' is negative where char is signed, so a table lookup has to treat characters as
    // unsigned.
    for (char stray : {'=', '\\', '+', '/', ' ', '\n', '\x80'}) {
      std::string broken = value;
      broken[at] = stray;
      const std::string answer = R"({"data":")" + broken + R"("})";
      SCOPED_TRACE(answer);
      const std::string_view all(answer);
      // The text {"data":" is 9 characters long, so the value starts at index 9. The three checks
      // meet the stray in one slice, at the start of the second slice and at the end of the first.
      const std::size_t cut = 9 + at;  // just before the stray character
      EXPECT_EQ(decode({all}), std::nullopt);
      EXPECT_EQ(decode({all.substr(0, cut), all.substr(cut)}), std::nullopt);
      EXPECT_EQ(decode({all.substr(0, cut + 1), all.substr(cut + 1)}), std::nullopt);
    }
  }
}

// Every failure kind; only a size mismatch keeps its (complete) blob.
TEST(GmailDataStream, EveryFailureKindLeavesTheStagingFolderEmpty) {
  const std::string big(200'000, 'z');
  const std::string answer = answer_of(big);
  std::vector<std::string> chunks;
  // The answer has about 267,000 characters, which makes 267 chunks. A limit of 150,000 is
  // therefore passed partway through, not on the first read.
  for (std::size_t at = 0; at < answer.size(); at += 1'000) chunks.push_back(answer.substr(at, 1'000));
  struct Case {
    const char* name;
    Script script;
    std::optional<std::uint64_t> expected;
    std::uint64_t decoded_limit;
    std::uint64_t response_limit;
    bool unwritable_root;
    Error error;
    std::int64_t blobs_kept;
    std::optional<std::size_t> reads;  // body reads, when they matter
  };
  const std::uint64_t D = 104'857'600, R = 139'875'669;
  // Each case breaks one condition and leaves the others wide. YWJj gives 3 bytes against a limit
  // of 2. A declared 1,001 against 1,000 must fail with no read at all. In the last case all
  // 200,000 bytes arrive and are stored before the comparison with 200,001 fails, which is why one
  // blob remains.
  const Case cases[] = {
      {"transport failure after some chunks", {chunks, true}, std::nullopt, D, R, false, Error::Network, 0, {}},
      {"declared length above the limit", {chunks, false, 1'001}, std::nullopt, D, 1'000, false, Error::TooLarge, 0,
       0u},
      {"answer passes the limit while it arrives", {chunks}, std::nullopt, D, 150'000, false, Error::TooLarge, 0, {}},
      {"content passes the decoded limit in the last chunk", {{R"({"data":"YWJj"})"}}, std::nullopt, 2, R, false,
       Error::TooLarge, 0, {}},
      {"content passes the decoded limit mid-stream", {chunks}, std::nullopt, 1'000, R, false, Error::TooLarge, 0, {}},
      {"value never ends", {{chunks.front()}}, std::nullopt, D, R, false, Error::InvalidData, 0, {}},
      {"store cannot stage", {chunks}, std::nullopt, D, R, true, Error::Persist, 0, {}},
      {"decoded size differs from the metadata", {chunks}, big.size() + 1, D, R, false, Error::SizeMismatch, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::BlobFixture blobs;
    blob_store::StoreContext ctx = blobs.ctx();
    if (c.unwritable_root) {
      // A regular file stands where a parent folder is needed, so no folder can be created below
      // it, whatever rights the test runs with.
      test::write_file(blobs.dir() / "plain-file", "x");
      ctx.root = blobs.dir() / "plain-file" / "blobs";
    }
    auto ran = run(ctx, c.script, c.expected, c.decoded_limit, c.response_limit);
    ASSERT_FALSE(ran.result);
    EXPECT_EQ(ran.result.error(), c.error);
    if (c.reads) {
      EXPECT_EQ(ran.reads, *c.reads);
    }
    EXPECT_EQ(blobs.query_int("SELECT COUNT(*) FROM attachment_blobs"), c.blobs_kept);
    EXPECT_EQ(test::BlobFixture::entry_count(blobs.staging()), 0u);
  }
}

// The answer is 15 bytes long, declared as 15 and limited to 15, and its 3 decoded bytes meet a
// limit of 3. Both limits include their own value.
TEST(GmailDataStream, ALengthOfExactlyTheLimitIsRead) {
  test::BlobFixture blobs;
  const std::string answer = R"({"data":"YWJj"})";
  auto ran = run(blobs.ctx(), {{answer}, false, answer.size()}, 3, 3, answer.size());
  ASSERT_TRUE(ran.result);
  EXPECT_EQ(ran.result->size_bytes, 3u);
}

}  // namespace
}  // namespace pimo::mail::gmail_data_stream

/*
 * Runs scripted fetches through fetch_into_staging_blob and checks what ends up in the blob store,
 * the staging folder and the database. Each fetch is a coroutine that pushes chunks into a sink,
 * which may decode them, and then reports success or failure. A successful fetch must be readable
 * under the digest of its decoded bytes; a failed one must return the expected message and leave
 * neither a staging file nor a row.
 */
#include "core/staged_fetch.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/blob_fixture.h"

namespace pimo::runtime {
namespace {

using test::BlobFixture;

// A fetch that delivers `chunks` with a timer tick between them (so the body
// really runs on the bridge's runtime) and answers `succeed`.
StagedFetch chunked_fetch(std::vector<std::string> chunks, bool succeed, std::optional<std::string> encoding = std::nullopt) {
  StagedFetch fetch;
  fetch.failure_message = "IMAP attachment provider stream failed";
  // The captures live in the closure stored in fetch.run, not in the coroutine frame, so the
  // StagedFetch must outlive the running coroutine. The sink is held by reference and must outlive
  // it too.
  fetch.run = [chunks = std::move(chunks), succeed, encoding](StagingSink& sink) -> boost::asio::awaitable<bool> {
    // Set before the first write, so that no chunk reaches the sink undecoded.
    if (encoding) sink.set_decoder(mime_transfer::MimeTransferDecoder(*encoding));
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (const std::string& chunk : chunks) {
      // Even a zero expiry suspends the coroutine, because async_wait never completes inline.
      timer.expires_after(std::chrono::milliseconds(0));
      co_await timer.async_wait(boost::asio::use_awaitable);
      // A refused write ends the fetch at once, and the remaining chunks are not sent.
      if (!sink.write(chunk)) co_return false;
    }
    co_return succeed;
  };
  return fetch;
}

TEST(StagedFetch, DecodedFetchIsStoredUnderItsDigest) {
  BlobFixture fx;
  // The four groups decode to "hel", "lo ", "wor" and "ld", which makes the 11 bytes expected
  // below. Digest and size are those of the decoded text, not of the 16 encoded characters.
  auto stored = fetch_into_staging_blob(fx.ctx(), chunked_fetch({"aGVs", "bG8g", "d29y", "bGQ="}, true, "base64"));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->sha256, blob_store::sha256_hex("hello world"));
  EXPECT_EQ(stored->size_bytes, 11u);
  EXPECT_EQ(blob_store::read(fx.ctx(), stored->sha256).value(), "hello world");
  EXPECT_EQ(BlobFixture::entry_count(fx.staging()), 0u);

  auto raw = fetch_into_staging_blob(fx.ctx(), chunked_fetch({"raw ", "source"}, true));
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ(blob_store::read(fx.ctx(), raw->sha256).value(), "raw source");
}

TEST(StagedFetch, FailuresLeaveNoStagingFileAndNoRow) {
  BlobFixture fx;
  struct Case {
    const char* name;
    StagedFetch fetch;
    std::string want;
  };
  // Each chunk of 600 bytes fits the limit of 1000 and just their sum of 1200 exceeds it, so the
  // limit must hold for the running total. The expected error names the limit, not the fetch's own
  // failure_message.
  StagedFetch over = chunked_fetch({std::string(600, 'x'), std::string(600, 'y')}, true);
  over.limit = 1000;
  std::vector<Case> cases;
  cases.push_back({"fetch fails", chunked_fetch({"partial"}, false), "IMAP attachment provider stream failed"});
  cases.push_back({"size limit", std::move(over), "generated blob exceeds the supported size limit"});
  cases.push_back({"malformed encoding", chunked_fetch({"QU*D"}, true, "base64"), "base64 attachment contains an invalid byte"});
  cases.push_back({"cut encoding", chunked_fetch({"QUJ"}, true, "quoted-printable"), "QUJ"});
  // An escape needs two hex digits and "=4" has one. A further chunk could still complete it, so
  // the error can be raised only at the end of input, although the fetch itself reports success.
  cases.back().fetch = chunked_fetch({"ab=4"}, true, "quoted-printable");
  cases.back().want = "quoted-printable attachment ended inside an escape";
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = fetch_into_staging_blob(fx.ctx(), c.fetch);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.want);
    // The cases share one fixture, so both zero counts also cover what earlier cases might have
    // left behind.
    EXPECT_EQ(BlobFixture::entry_count(fx.staging()), 0u);
    EXPECT_EQ(fx.query_int("SELECT count(*) FROM attachment_blobs"), 0);
  }
}

}  // namespace
}  // namespace pimo::runtime

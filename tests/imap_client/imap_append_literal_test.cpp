// Streaming an APPEND literal from a source: exactly the declared bytes, the
// one-byte check for a source that grew, and short reads.
#include <cstring>

#include "core/imap_client/append_literal.h"
#include "support/imap_fakes.h"

namespace ic = pimo::imap_client;
using pimo::test::run_io;

namespace {

// A source of `size` bytes that hands out at most `step` bytes per read and
// records how much each read asked for.
struct CountingSource {
  std::string bytes;
  // A step smaller than the buffer forces short reads, which the caller must continue from.
  std::size_t step;
  std::size_t offset = 0;
  std::vector<std::size_t> asked{};
};

// The closure shares ownership of the source, so a test can inspect asked after the transfer.
// Captures of a coroutine lambda live in the closure, not in the coroutine frame, so the
// LiteralSource must outlive the reads it starts.
ic::LiteralSource source_of(std::shared_ptr<CountingSource> s) {
  return [s](std::span<std::byte> buffer) -> boost::asio::awaitable<std::expected<std::size_t, std::string>> {
    s->asked.push_back(buffer.size());
    // Once offset reaches the end n is 0, which is how the reader learns that the source has
    // ended.
    auto n = std::min({buffer.size(), s->step, s->bytes.size() - s->offset});
    std::memcpy(buffer.data(), s->bytes.data() + s->offset, n);
    s->offset += n;
    co_return n;
  };
}

// A connection whose writes fail.
class BrokenStream final : public ic::Stream {
 public:
  boost::asio::awaitable<std::size_t> read_some(boost::asio::mutable_buffer, boost::system::error_code& ec) override {
    ec = boost::asio::error::eof;
    co_return 0;
  }
  boost::asio::awaitable<void> write_all(boost::asio::const_buffer, boost::system::error_code& ec) override {
    // Failure is reported through ec and not thrown, so the caller has to test ec after the await.
    ec = boost::asio::error::broken_pipe;
    co_return;
  }
  void close() override {}
};

TEST(ImapAppendLiteral, StreamsExactlyTheDeclaredSize) {
  const std::string label = "APPEND Sent literal upload failed";
  // With 131,072 declared and 131,073 available, the reads ask for 65,536, 65,536 and then 1. That
  // last byte proves the source grew and is not sent, so written stays at 131,072. With 101
  // declared and 100 available, the first read returns 100, and the request for the missing byte
  // returns 0.
  struct Case {
    const char* name;
    std::size_t source_size, declared, step;
    std::optional<std::string> error;
    std::size_t written;
    // An empty list skips the comparison, as in the row with 7,000-byte steps.
    std::vector<std::size_t> asked;
  } cases[] = {
      {"declared 0, empty source", 0, 0, 65'536, std::nullopt, 0, {1}},
      {"declared 0, one byte left", 1, 0, 65'536, label + ": source grew beyond the declared literal size", 0, {1}},
      {"exactly one buffer", 65'536, 65'536, 65'536, std::nullopt, 65'536, {65'536, 1}},
      {"source one byte short", 100, 101, 65'536, label + ": source ended before the declared literal size", 100,
       {101, 1}},
      {"short reads continue", 200'000, 200'000, 7'000, std::nullopt, 200'000, {}},
      {"one byte more than declared", 131'073, 131'072, 65'536,
       label + ": source grew beyond the declared literal size", 131'072, {65'536, 65'536, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto src = std::make_shared<CountingSource>(CountingSource{std::string(c.source_size, 'q'), c.step});
    std::shared_ptr<std::string> written;
    auto session = pimo::test::scripted_session("", false, &written);
    auto r = run_io<ic::ImapResult<void>>(
        [&]() { return ic::stream_append_literal(*session, source_of(src), c.declared, label); });
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), (ic::ImapError{*c.error, ic::ImapErrorKind::Network}));
    } else {
      EXPECT_TRUE(r) << r.error().message;
    }
    // Checked on failure too: bytes sent before the mismatch was found remain written.
    EXPECT_EQ(written->size(), c.written);
    if (!c.asked.empty()) {
      EXPECT_EQ(src->asked, c.asked);
    }
    for (auto a : src->asked) EXPECT_LE(a, ic::kAppendLiteralBuffer);
  }
}

TEST(ImapAppendLiteral, ReadAndWriteFailuresCarryTheLabel) {
  ic::LiteralSource broken = [](std::span<std::byte>) -> boost::asio::awaitable<std::expected<std::size_t, std::string>> {
    co_return std::unexpected(std::string("Input/output error"));
  };
  auto session = pimo::test::scripted_session("", false);
  auto r = run_io<ic::ImapResult<void>>([&]() { return ic::stream_append_literal(*session, broken, 10, "L"); });
  ASSERT_FALSE(r);
  // The source's own text, "Input/output error", does not reach the caller; the label alone does.
  EXPECT_EQ(r.error(), ic::ImapError::network("L"));

  auto src = std::make_shared<CountingSource>(CountingSource{std::string(10, 'q'), 10});
  // This source can deliver all 10 bytes, so the error can only come from the stream.
  ic::Session closed(std::make_unique<BrokenStream>());
  auto w = run_io<ic::ImapResult<void>>([&]() { return ic::stream_append_literal(closed, source_of(src), 10, "L"); });
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), ic::ImapError::network("L"));
}

}  // namespace

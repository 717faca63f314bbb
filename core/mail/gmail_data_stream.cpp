#include "core/mail/gmail_data_stream.h"

#include <array>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include <boost/asio/post.hpp>

#include "core/runtime.h"

namespace pimo::mail::gmail_data_stream {

namespace asio = boost::asio;

namespace {

constexpr std::int8_t kNotBase64url = -1;

constexpr std::array<std::int8_t, 256> base64url_values() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = kNotBase64url;
  for (int i = 0; i < 26; ++i) {
    table['A' + i] = static_cast<std::int8_t>(i);
    table['a' + i] = static_cast<std::int8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::int8_t>(52 + i);
  table['-'] = 62;
  table['_'] = 63;
  return table;
}
constexpr auto kValues = base64url_values();

bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

// Where the value of `key` (quotes included) opens in `buffer`: the index
// just after its opening quote, for the first occurrence that completes
// the pattern key, white space, colon, white space, quote.
std::optional<std::size_t> value_start(std::string_view buffer, std::string_view key) {
  std::size_t from = 0;
  while (true) {
    const std::size_t at = buffer.find(key, from);
    if (at == std::string_view::npos) return std::nullopt;
    from = at + 1;
    std::size_t i = at + key.size();
    while (i < buffer.size() && is_space(buffer[i])) ++i;
    if (i >= buffer.size() || buffer[i] != ':') continue;
    ++i;
    while (i < buffer.size() && is_space(buffer[i])) ++i;
    if (i >= buffer.size() || buffer[i] != '"') continue;
    return i + 1;
  }
}

std::uint32_t value_of(char ch) { return static_cast<std::uint32_t>(kValues[static_cast<unsigned char>(ch)]); }

// The blob writer on the blocking pool and its outcome.
struct Writer {
  std::mutex mutex;
  bool done = false;
  // Nothing when the task itself failed.
  std::optional<std::expected<blob_store::StoredBlob, std::string>> outcome;
  runtime::WakeSignal finished;
};

asio::awaitable<void> wait_for(Writer& writer) {
  const runtime::CancellationToken never;
  for (;;) {
    {
      std::lock_guard lock(writer.mutex);
      if (writer.done) co_return;
    }
    (void)co_await runtime::wait_for_wake(writer.finished, never,
                                          std::chrono::steady_clock::now() + std::chrono::milliseconds(250));
  }
}

DownloadResult writer_result(Writer& writer, std::optional<std::uint64_t> expected_size) {
  std::lock_guard lock(writer.mutex);
  if (!writer.outcome) return std::unexpected(GmailMediaStreamError::Persist);
  if (!*writer.outcome) {
    if (writer.outcome->error().find("supported size limit") != std::string::npos) {
      return std::unexpected(GmailMediaStreamError::TooLarge);
    }
    return std::unexpected(GmailMediaStreamError::Persist);
  }
  if (expected_size && (*writer.outcome)->size_bytes != *expected_size) {
    return std::unexpected(GmailMediaStreamError::SizeMismatch);
  }
  return **writer.outcome;
}

}  // namespace

std::string_view error_text(GmailMediaStreamError error) {
  switch (error) {
    case GmailMediaStreamError::Network:
      return "Gmail media response stream failed";
    case GmailMediaStreamError::TooLarge:
      return "Gmail media response exceeded the supported size limit";
    case GmailMediaStreamError::InvalidData:
      return "Gmail media response contained invalid Base64url JSON data";
    case GmailMediaStreamError::Persist:
      return "Gmail media bytes could not be persisted";
    case GmailMediaStreamError::SizeMismatch:
      return "Gmail media size did not match provider metadata";
  }
  return "Gmail media response stream failed";
}

std::expected<std::string, GmailMediaStreamError> GmailBase64urlJsonDecoder::feed(std::string_view slice) {
  std::string out;
  if (auto fed = feed(slice, out); !fed) return std::unexpected(fed.error());
  return out;
}

std::expected<void, GmailMediaStreamError> GmailBase64urlJsonDecoder::feed(std::string_view slice, std::string& out) {
  switch (state_) {
    case State::Done:
      return {};
    case State::InValue:
      return decode_value(slice, out);
    case State::SeekingValue:
      break;
  }
  scan_.append(slice);
  auto start = value_start(scan_, "\"data\"");
  if (!start) start = value_start(scan_, "\"raw\"");
  // The limit counts the bytes before the value, however they were sliced.
  if (!start) {
    if (scan_.size() > kScanBufferLimit) return std::unexpected(GmailMediaStreamError::InvalidData);
    return {};
  }
  if (*start > kScanBufferLimit) return std::unexpected(GmailMediaStreamError::InvalidData);
  const std::string scanned = std::exchange(scan_, std::string());
  state_ = State::InValue;
  return decode_value(std::string_view(scanned).substr(*start), out);
}

std::expected<void, GmailMediaStreamError> GmailBase64urlJsonDecoder::decode_value(std::string_view bytes,
                                                                                    std::string& out) {
  // Room for every quantum the slice completes and the one or two bytes of
  // a closing partial quantum; cut back to what was written at the end.
  const std::size_t start = out.size();
  out.resize(start + (bytes.size() + pending_size_) / 4 * 3 + 2);
  auto* const base = reinterpret_cast<unsigned char*>(out.data());
  unsigned char* put = base + start;
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = at + bytes.size();
  auto written = [&] { out.resize(static_cast<std::size_t>(put - base)); };
  while (at != end) {
    if (pending_size_ == 0) {
      // Whole quanta at once while all four characters are in the alphabet
      // (a value of -1 sets the sign of the combination).
      while (end - at >= 4) {
        const std::int8_t a = kValues[at[0]], b = kValues[at[1]], c = kValues[at[2]], d = kValues[at[3]];
        if ((a | b | c | d) < 0) break;
        const auto n = static_cast<std::uint32_t>(a) << 18 | static_cast<std::uint32_t>(b) << 12 |
                       static_cast<std::uint32_t>(c) << 6 | static_cast<std::uint32_t>(d);
        put[0] = static_cast<unsigned char>(n >> 16);
        put[1] = static_cast<unsigned char>(n >> 8 & 0xFF);
        put[2] = static_cast<unsigned char>(n & 0xFF);
        put += 3;
        at += 4;
      }
      if (at == end) break;
    }
    // One character at a time: a quantum split across slices, the closing
    // quote, or a character outside the alphabet.
    const char ch = static_cast<char>(*at++);
    if (kValues[static_cast<unsigned char>(ch)] != kNotBase64url) {
      pending_[pending_size_++] = ch;
      if (pending_size_ == 4) {
        const std::uint32_t n = value_of(pending_[0]) << 18 | value_of(pending_[1]) << 12 |
                                value_of(pending_[2]) << 6 | value_of(pending_[3]);
        put[0] = static_cast<unsigned char>(n >> 16);
        put[1] = static_cast<unsigned char>(n >> 8 & 0xFF);
        put[2] = static_cast<unsigned char>(n & 0xFF);
        put += 3;
        pending_size_ = 0;
      }
      continue;
    }
    if (ch != '"') return std::unexpected(GmailMediaStreamError::InvalidData);
    // The closing quote: the last one to three characters.
    if (pending_size_ == 1) return std::unexpected(GmailMediaStreamError::InvalidData);
    if (pending_size_ == 2) {
      const std::uint32_t b = value_of(pending_[1]);
      if ((b & 0x0F) != 0) return std::unexpected(GmailMediaStreamError::InvalidData);
      *put++ = static_cast<unsigned char>(value_of(pending_[0]) << 2 | b >> 4);
    } else if (pending_size_ == 3) {
      const std::uint32_t c = value_of(pending_[2]);
      if ((c & 0x03) != 0) return std::unexpected(GmailMediaStreamError::InvalidData);
      const std::uint32_t n = value_of(pending_[0]) << 18 | value_of(pending_[1]) << 12 | c << 6;
      put[0] = static_cast<unsigned char>(n >> 16);
      put[1] = static_cast<unsigned char>(n >> 8 & 0xFF);
      put += 2;
    }
    pending_size_ = 0;
    state_ = State::Done;
    written();
    return {};
  }
  written();
  return {};
}

std::expected<std::size_t, std::string> BlobChannelReader::read(std::span<std::byte> buffer) {
  while (position_ >= current_.size()) {
    auto next = channel_->pop_blocking();
    if (!next) return std::unexpected(std::string(kStreamAborted));
    if (!*next) return 0;
    current_ = std::move(**next);
    position_ = 0;
  }
  const std::size_t n = std::min(buffer.size(), current_.size() - position_);
  std::memcpy(buffer.data(), current_.data() + position_, n);
  position_ += n;
  return n;
}

ResponseBody response_body(http_client::BodyStream& stream) {
  ResponseBody body;
  body.declared_length = stream.head().declared_length();
  body.next = [&stream]() { return stream.next(); };
  return body;
}

asio::awaitable<DownloadResult> download(ResponseBody body, std::optional<std::uint64_t> expected_size,
                                         std::uint64_t decoded_limit, std::uint64_t response_limit,
                                         blob_store::StoreContext ctx) {
  if (body.declared_length && *body.declared_length > response_limit) {
    co_return std::unexpected(GmailMediaStreamError::TooLarge);
  }
  auto channel = std::make_shared<runtime::ChunkQueue>(kChannelCapacity);
  auto writer = std::make_shared<Writer>();
  auto write = [channel, writer, decoded_limit, ctx = std::move(ctx)]() {
    std::optional<std::expected<blob_store::StoredBlob, std::string>> outcome;
    try {
      BlobChannelReader reader(channel);
      auto read = [&reader](std::span<std::byte> buffer) { return reader.read(buffer); };
      outcome.emplace(blob_store::store_reader(ctx, read, decoded_limit));
    } catch (...) {
      outcome.reset();
    }
    // A writer that ended refuses every further chunk.
    channel->cancel();
    {
      std::lock_guard lock(writer->mutex);
      writer->outcome = std::move(outcome);
      writer->done = true;
      // Under the lock: the download cannot see the end and return (its
      // runtime with it) before the wake is handed over.
      writer->finished.wake();
    }
  };
  asio::post(runtime::blocking_pool(), std::move(write));
  // However the download ends (a dropped await included), the writer meets
  // the abort marker unless the data was complete, and leaves no blob.
  struct AbortUnlessFinished {
    std::shared_ptr<runtime::ChunkQueue> channel;
    ~AbortUnlessFinished() { channel->finish(std::string(kStreamAborted)); }
  } abort_guard{channel};

  auto fail = [&](GmailMediaStreamError error) -> asio::awaitable<DownloadResult> {
    channel->finish(std::string(kStreamAborted));
    co_await wait_for(*writer);
    co_return std::unexpected(error);
  };

  // The writer's failure when it ended early and refuses a chunk: content
  // past the decoded limit is too large, wherever in the stream the limit
  // is passed.
  auto refused = [&]() -> asio::awaitable<DownloadResult> {
    co_await wait_for(*writer);
    auto outcome = writer_result(*writer, std::nullopt);
    co_return std::unexpected(outcome ? GmailMediaStreamError::Persist : outcome.error());
  };

  GmailBase64urlJsonDecoder decoder;
  std::uint64_t total = 0;
  // Decoded bytes gathered into chunks of at least kWriteChunk bytes, so
  // that the writer stages and hashes in large writes however small the
  // received pieces are.
  std::string decoded;
  for (;;) {
    auto next = co_await body.next();
    if (!next) co_return co_await fail(GmailMediaStreamError::Network);
    if (!*next) break;
    const std::string& chunk = **next;
    if (chunk.size() > std::numeric_limits<std::uint64_t>::max() - total || total + chunk.size() > response_limit) {
      co_return co_await fail(GmailMediaStreamError::TooLarge);
    }
    total += chunk.size();
    if (decoded.capacity() < kWriteChunk) decoded.reserve(kWriteChunk + chunk.size());
    if (!decoder.feed(chunk, decoded)) co_return co_await fail(GmailMediaStreamError::InvalidData);
    if (decoded.size() < kWriteChunk) continue;
    if (!co_await channel->push(std::exchange(decoded, std::string()))) co_return co_await refused();
  }
  if (!decoder.complete()) co_return co_await fail(GmailMediaStreamError::InvalidData);
  if (!decoded.empty() && !co_await channel->push(std::move(decoded))) co_return co_await refused();
  channel->finish();
  co_await wait_for(*writer);
  co_return writer_result(*writer, expected_size);
}

}  // namespace pimo::mail::gmail_data_stream

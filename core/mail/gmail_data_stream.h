// A Gmail answer that carries content as one long base64url string (the
// attachment resource's "data", the raw message's "raw") turned into a blob
// while it arrives: the answer is scanned chunk by chunk, the value decoded
// with its carry, and the decoded bytes handed through a channel of 4
// chunks to the blob writer on the blocking pool, which stages, hashes and
// stores them. Neither the answer nor the content is ever held whole.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/blob_store.h"
#include "core/chunk_queue.h"
#include "core/http_client.h"

namespace pimo::mail::gmail_data_stream {

enum class GmailMediaStreamError { Network, TooLarge, InvalidData, Persist, SizeMismatch };

// "Gmail media response stream failed", "Gmail media response exceeded the
// supported size limit", "Gmail media response contained invalid Base64url
// JSON data", "Gmail media bytes could not be persisted", "Gmail media size
// did not match provider metadata".
std::string_view error_text(GmailMediaStreamError error);

// Largest run of answer bytes kept while the value's key is looked for.
inline constexpr std::size_t kScanBufferLimit = 65'536;
// Decoded chunks queued towards the writer, each of at least kWriteChunk
// bytes but the last.
inline constexpr std::size_t kChannelCapacity = 4;
inline constexpr std::size_t kWriteChunk = 65'536;

// The scanner and decoder of the value string. The value is the string of
// the key "data" or, only when no "data" string opens in the bytes seen, of
// the key "raw"; the text around it is not validated.
class GmailBase64urlJsonDecoder {
 public:
  enum class State { SeekingValue, InValue, Done };

  // The decoded bytes this slice completes (possibly none), or InvalidData.
  std::expected<std::string, GmailMediaStreamError> feed(std::string_view slice);
  // The same bytes appended to `out` (after a failure `out` holds no
  // meaningful bytes).
  std::expected<void, GmailMediaStreamError> feed(std::string_view slice, std::string& out);

  State state() const { return state_; }
  // The value's closing quote was read and every character decoded.
  bool complete() const { return state_ == State::Done && pending_size_ == 0; }

 private:
  std::expected<void, GmailMediaStreamError> decode_value(std::string_view bytes, std::string& out);

  State state_ = State::SeekingValue;
  std::string scan_;
  char pending_[4] = {0, 0, 0, 0};
  std::size_t pending_size_ = 0;
};

// The receiving end of the channel for the blob writer; blocks its thread.
class BlobChannelReader {
 public:
  explicit BlobChannelReader(std::shared_ptr<runtime::ChunkQueue> channel) : channel_(std::move(channel)) {}
  // Bytes copied, 0 at the end of the data, or "Gmail media stream aborted".
  std::expected<std::size_t, std::string> read(std::span<std::byte> buffer);

 private:
  std::shared_ptr<runtime::ChunkQueue> channel_;
  std::string current_;
  std::size_t position_ = 0;
};

inline constexpr std::string_view kStreamAborted = "Gmail media stream aborted";

// An answer's body as the download reads it.
struct ResponseBody {
  // The declared Content-Length, when the answer has one.
  std::optional<std::uint64_t> declared_length;
  // The next chunk, nothing at the end, or the transport's failure.
  std::function<boost::asio::awaitable<runtime::ChunkQueue::Popped>()> next;
};

// The body of a streamed answer (which must outlive the download).
ResponseBody response_body(http_client::BodyStream& stream);

using DownloadResult = std::expected<blob_store::StoredBlob, GmailMediaStreamError>;

// Stores the value of an answer whose status the caller accepted. The
// answer may not pass `response_limit` bytes (a larger declared length
// fails before any read) nor its content `decoded_limit` bytes; with
// `expected_size` a content of another size fails with SizeMismatch and
// stays stored. Any other failure leaves no blob, staging file or catalog
// row, also when the awaiting operation is dropped.
boost::asio::awaitable<DownloadResult> download(ResponseBody body, std::optional<std::uint64_t> expected_size,
                                                std::uint64_t decoded_limit, std::uint64_t response_limit,
                                                blob_store::StoreContext ctx = blob_store::default_context());

}  // namespace pimo::mail::gmail_data_stream

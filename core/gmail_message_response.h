// Reading a Gmail message resource in the full format from a response whose
// status the caller has accepted: the body is drained into memory under a
// byte limit (a declared length above it is refused before anything is
// read) and decoded into the message record of core/gmail_read.h.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/gmail_read.h"
#include "core/http_client.h"

namespace pimo::mail {

// The limit both readers of whole messages pass (16 MiB).
inline constexpr std::uint64_t kGmailMessageLimitBytes = 16'777'216;

inline constexpr std::string_view kGmailMessageTooLarge = "Gmail message response exceeds the supported size limit";
inline constexpr std::string_view kGmailMessageStreamFailed = "Gmail message response stream failed";
inline constexpr std::string_view kGmailMessageSizeOverflow = "Gmail message response size overflow";
inline constexpr std::string_view kGmailMessageInvalidJson = "Gmail message response JSON is invalid";

// Why a body stopped before its end: the stream failed, or the transport
// refused the next bytes because they would pass its own cap.
enum class BodyChunkFailure { Stream, PastTransportCap };
// One read of a body: a chunk, or nothing at the end.
using BodyChunk = std::expected<std::optional<std::string>, BodyChunkFailure>;

// A response body read chunk by chunk.
template <class B>
concept MessageResponseBody = requires(B& body) {
  { body.declared_length() } -> std::same_as<std::optional<std::uint64_t>>;
  { body.next_chunk() } -> std::same_as<boost::asio::awaitable<BodyChunk>>;
};

// The body of a response of the shared HTTP client, buffered by the
// transfer (under the request's cap): one chunk, then, when the transfer
// stopped at the cap, the transport's refusal.
class BufferedMessageBody {
 public:
  explicit BufferedMessageBody(http_client::Response response) : response_(std::move(response)) {}
  std::optional<std::uint64_t> declared_length() const { return response_.declared_length(); }
  boost::asio::awaitable<BodyChunk> next_chunk();

 private:
  http_client::Response response_;
  bool body_taken_ = false;
};

// The message, or one of the four failure texts above. No retries, no logs.
template <MessageResponseBody B>
boost::asio::awaitable<std::expected<GmailMessage, std::string>> read_gmail_message_response(B body,
                                                                                           std::uint64_t limit) {
  const std::optional<std::uint64_t> declared = body.declared_length();
  if (declared && *declared > limit) co_return std::unexpected(std::string(kGmailMessageTooLarge));
  std::string buffer;
  bool reserved = false;
  while (true) {
    BodyChunk chunk = co_await body.next_chunk();
    if (!chunk) {
      co_return std::unexpected(std::string(chunk.error() == BodyChunkFailure::Stream ? kGmailMessageStreamFailed
                                                                                      : kGmailMessageTooLarge));
    }
    if (!*chunk) break;
    std::string& bytes = **chunk;
    if (bytes.size() > std::numeric_limits<std::size_t>::max() - buffer.size()) {
      co_return std::unexpected(std::string(kGmailMessageSizeOverflow));
    }
    const std::size_t total = buffer.size() + bytes.size();
    if (total > limit) co_return std::unexpected(std::string(kGmailMessageTooLarge));
    if (buffer.empty()) {
      // The first chunk is taken as it is, without a copy.
      buffer = std::move(bytes);
      continue;
    }
    if (!reserved && declared) {
      // A declared length never makes the buffer larger than the limit.
      buffer.reserve(static_cast<std::size_t>(std::min(*declared, limit)));
      reserved = true;
    }
    buffer.append(bytes);
  }
  auto message = read_gmail_message(buffer);
  std::string().swap(buffer);
  if (!message) co_return std::unexpected(std::string(kGmailMessageInvalidJson));
  co_return std::move(*message);
}

boost::asio::awaitable<std::expected<GmailMessage, std::string>> read_gmail_message_response(
    http_client::Response response, std::uint64_t limit);

}  // namespace pimo::mail

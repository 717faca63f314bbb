/*
 * Presents an already buffered HTTP response as a chunked body, so that the shared reader template
 * can apply its limit and decode it.
 */
#include "core/gmail_message_response.h"

namespace pimo::mail {

boost::asio::awaitable<BodyChunk> BufferedMessageBody::next_chunk() {
  if (!body_taken_) {
    body_taken_ = true;
    if (!response_.body.empty()) co_return std::optional<std::string>(std::move(response_.body));
  }
  // Checked only after the buffered bytes are handed out: a body cut at the cap ends in a refusal,
  // not as a complete message.
  if (response_.body_over_limit) co_return std::unexpected(BodyChunkFailure::PastTransportCap);
  co_return std::optional<std::string>();
}

boost::asio::awaitable<std::expected<GmailMessage, std::string>> read_gmail_message_response(
    http_client::Response response, std::uint64_t limit) {
  BufferedMessageBody body(std::move(response));
  co_return co_await read_gmail_message_response(std::move(body), limit);
}

}  // namespace pimo::mail

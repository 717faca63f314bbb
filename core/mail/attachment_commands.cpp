/*
 * Both handlers check the request, await the work, and turn each outcome into either a success or
 * a failure envelope. The attachment command hands its parameters on unchanged, while the inline
 * image command fetches the part itself, accepts only image types, and writes the bytes to the
 * blob store on a worker. The inline reply carries the digest and size of the stored blob, not the
 * bytes.
 */
#include "core/mail/attachment_commands.h"

#include "core/handler_support.h"
#include "core/mail/attachments.h"
#include "core/mail/inline_images.h"
#include "core/runtime.h"
#include "core/text.h"

namespace pimo::mail {

namespace asio = boost::asio;
using errors::DomainCode;
using handler_support::CoreResponseEnvelope;

asio::awaitable<CoreResponseEnvelope> handle_get_attachment(const nlohmann::json& params) {
  nlohmann::json copy = params;
  auto answer = co_await attachments::get_attachment(std::move(copy));
  if (!answer) co_return handler_support::failure(std::move(answer.error()));
  co_return handler_support::success(std::move(*answer));
}

asio::awaitable<CoreResponseEnvelope> handle_get_inline_image(const nlohmann::json& params) {
  const std::string account_id = handler_support::read_trimmed_string(params, "accountId").value_or("");
  const std::string message_id = handler_support::read_trimmed_string(params, "messageId").value_or("");
  const std::string cid = handler_support::read_trimmed_string(params, "cid").value_or("");
  // Absent parameters were folded to "" above, so absent and blank are refused alike. A cid of
  // 1,024 bytes passes and one of 1,025 does not.
  if (account_id.empty() || message_id.empty() || cid.empty() || cid.size() > kInlineCidMaxBytes) {
    co_return handler_support::failure(DomainCode::ValidationFailed, "INVALID_INLINE_IMAGE_ARGS", 400,
                                       "accountId, messageId, and a bounded cid are required");
  }
  auto image = co_await attachments::fetch_gmail_attachment(account_id, message_id, cid);
  if (!image) {
    co_return handler_support::failure(DomainCode::NotFound, "INLINE_IMAGE_NOT_FOUND", 404, std::move(image.error()));
  }
  // A part without a type becomes "" here, fails the prefix test and is answered with 415.
  const std::string mime_type = image->mime_type.value_or("");
  if (!text::ascii_lower(mime_type).starts_with("image/")) {
    co_return handler_support::failure(DomainCode::ValidationFailed, "INLINE_IMAGE_MIME_REJECTED", 415,
                                       "inline cid part is not an image");
  }
  auto store = [bytes = std::move(image->bytes)]() { return store_inline_image_blob(bytes); };
  std::optional<std::expected<blob_store::StoredBlob, std::string>> stored;
  try {
    stored.emplace(co_await runtime::spawn_blocking(store));
  } catch (const boost::system::system_error&) {
    // This handler must come before the next one: system_error derives from std::exception and
    // would otherwise be answered as a storage failure.
    throw;
  } catch (const std::exception&) {
    co_return handler_support::failure(DomainCode::Internal, "INLINE_IMAGE_STORE_TASK_FAILED", 500,
                                       "inline image storage task did not complete");
  }
  // The optional is filled whenever the try block ends normally, so this tests only the inner
  // result of the store.
  if (!*stored) {
    co_return handler_support::failure(DomainCode::Internal, "INLINE_IMAGE_STORE_FAILED", 500,
                                       std::move(stored->error()));
  }
  nlohmann::json data = nlohmann::json::object();
  data["mimeType"] = mime_type;
  data["sha256"] = (*stored)->sha256;
  data["sizeBytes"] = (*stored)->size_bytes;
  co_return handler_support::success(std::move(data));
}

}  // namespace pimo::mail

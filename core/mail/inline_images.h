// The images an HTML mail shows by Content-ID ("cid:" references), for
// Gmail accounts: the message is read in the full format once and shared —
// concurrent requests for one message wait for one fetch, a cache keeps the
// last 4 messages for 180 s, and at most 2 full-message fetches run at a
// time — and the part is served from its inline data or downloaded as a
// Gmail attachment.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/blob_store.h"
#include "core/gmail_read.h"

namespace pimo::mail {

// Largest image taken from inline data or downloaded.
inline constexpr std::uint64_t kInlineImageLimit = 10'485'760;
inline constexpr std::uint64_t kInlineImageResponseLimit = 14'046'549;
// Messages kept, and for how long (an entry whose age in whole seconds is
// above 179 is dropped).
inline constexpr std::size_t kInlineMessageCacheCapacity = 4;
inline constexpr std::chrono::seconds kInlineMessageLifetime{180};
inline constexpr std::size_t kInlineMessageFetchSlots = 2;

struct InlineImage {
  std::string bytes;
  // The part's own type, as the provider wrote it.
  std::optional<std::string> mime_type;
};
using InlineImageResult = std::expected<InlineImage, std::string>;

// Failure texts are the ones the reading pane shows ("account not found",
// "inline cid images require a Gmail OAuth account", "empty cid", "message
// has no payload", "cid part not found", "no body data for cid part", ...).
boost::asio::awaitable<InlineImageResult> get_inline_image(std::string account_id, std::string message_id,
                                                           std::string cid);

// Trimmed, "cid:" prefixes removed, trimmed again, angle brackets at both
// ends removed, ASCII lower case.
std::string normalize_cid_token(std::string_view text);

// Depth first, a part before its children: the first part whose first
// Content-ID, else whose first relative Content-Location, normalises to
// `token`.
const GmailPayload* find_payload_part_by_cid(const GmailPayload& part, std::string_view token);

using SharedMessage = std::shared_ptr<const GmailMessage>;

// The message in the full format under one of the two fetch slots; run
// only as the shared fetch of a message key.
boost::asio::awaitable<std::expected<SharedMessage, std::string>> fetch_inline_gmail_message(std::string account_id,
                                                                                             std::string message_id);

// Stores image bytes as a blob (64 KiB writes, hashed while written, at
// most kInlineImageLimit bytes). Blocking.
std::expected<blob_store::StoredBlob, std::string> store_inline_image_blob(std::string_view bytes);

}  // namespace pimo::mail

namespace pimo::mail::attachments {

// The image part of a message by its cid (see mail::get_inline_image).
boost::asio::awaitable<InlineImageResult> fetch_gmail_attachment(std::string account_id, std::string message_id,
                                                                 std::string cid);

}  // namespace pimo::mail::attachments

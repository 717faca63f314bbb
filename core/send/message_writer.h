// The outgoing message writer: one message plan becomes the exact RFC 5322
// message that is submitted, filed in Sent or uploaded as a provider draft,
// streamed into a private staging file of the blob store while its SHA-256
// and its provider raw hash are taken, then stored under its digest. Neither
// the message nor an attachment is ever held whole in memory.
//
// Blocking (files and the blob catalog): callers run it on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/blob_store.h"
#include "core/composer_attachments.h"

namespace pimo::send {

// Largest message the writer stores (64 MiB), and the largest attachment
// blob it copies (25 MiB).
inline constexpr std::uint64_t kOutgoingMessageLimit = 67'108'864;
inline constexpr std::uint64_t kAttachmentBlobLimit = 26'214'400;

inline constexpr std::string_view kUnsafeHeaderError = "Outgoing header fields contain unsupported control characters";

// Everything one message is written from (texts UTF-8).
struct MessagePlan {
  std::string sender_address;                      // the From address
  std::optional<std::string> sender_display_name;  // shown before it when not empty
  std::optional<std::string> reply_to;
  std::optional<std::string> sender;  // the Sender header
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::string subject;
  std::string text_body;
  std::optional<std::string> html_body;
  std::vector<composer_attachments::ComposerAttachment> attachments;  // in this order
  std::optional<std::string> in_reply_to;
  std::optional<std::string> references;
  std::string message_id;
  std::string alternative_boundary;
  std::string mixed_boundary;
  std::int64_t date_ms = 0;
  bool with_bcc = false;
};

// A stored message: its SHA-256 and size, and the provider raw hash of its
// bytes (draft_mime::provider_raw_hash), all lower-case hexadecimal.
struct PreparedMessage {
  std::string sha256;
  std::uint64_t size_bytes = 0;
  std::string provider_raw_hash;
  bool operator==(const PreparedMessage&) const = default;
};

// Test seams of one write.
struct WriterHooks {
  // Called with the digest of each attachment blob once it is open, before
  // its first byte is read.
  std::function<void(std::string_view blob_sha256)> attachment_opened;
};

// Refuses a plan whose header values (the From address and display name,
// Sender, Reply-To, every recipient, subject, Message-ID, In-Reply-To,
// References, the boundaries, attachment file names and content types)
// hold NUL, CR or LF, before anything is written. The failure texts are
// those of the staging file ("secure blob staging directory: ", "create
// blob staging file: "), of a write ("write MIME snapshot: ", "write MIME
// attachment: "), "sync generated blob: ", the attachment texts and the
// blob store's own; nothing is left behind on failure.
std::expected<PreparedMessage, std::string> write_outgoing_message(const MessagePlan& plan,
                                                                   const blob_store::StoreContext& ctx,
                                                                   const WriterHooks& hooks = {});

// Whether every header value of the plan is free of NUL, CR and LF.
bool plan_headers_are_safe(const MessagePlan& plan);

}  // namespace pimo::send

// Before anything travels the outbox fixes a message's exact bytes once in
// the blob store. Here: reading and checking recipient lists, the header
// safety test, the Message-ID of outgoing mail, the payload hash that guards
// an idempotency key, the preparation of the stored messages of a send and
// of a provider draft, and the Gmail and SMTP size limits.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/blob_store.h"
#include "core/composer_attachments.h"
#include "core/send/message_writer.h"
#include "core/send/mime_pieces.h"

namespace pimo::drafts {
struct DraftRecord;
}  // namespace pimo::drafts

namespace pimo::send {

inline constexpr std::string_view kPayloadHashTag = "pimo-send-payload-v1";
inline constexpr std::uint64_t kGmailMessageLimit = 26'214'400;
inline constexpr std::uint64_t kSmtpMessageLimit = 41'943'040;

// A JSON text split at commas, or the texts of a JSON array (other elements
// ignored); trimmed, empty pieces dropped. Anything else gives none.
std::vector<std::string> string_or_array(const nlohmann::json* value);

// The bare addresses in input order, or the failure of the first bad entry:
// "Recipient contains unsupported control characters" (NUL, CR or LF) or
// "Recipient address is invalid".
std::expected<std::vector<std::string>, std::string> normalize_recipient_list(std::span<const std::string> entries);

// "pimo." + the queue id's ASCII letters, digits and "-" ("message" when
// none) + "@" + the sender's domain in lower case ("pimo.local" when it is
// missing or holds anything but ASCII letters, digits, "-" and ".").
std::string outgoing_message_id(std::string_view queue_id, std::string_view sender_address);

// Lower-case hexadecimal SHA-256 of "pimo-send-payload-v1", 0x00 and the
// payload's canonical JSON text.
std::string canonical_payload_hash(const nlohmann::json& payload);

// The resolved sending identity as the preparation reads it.
struct SendIdentity {
  std::string address;
  std::optional<std::string> display_name;
  std::optional<std::string> reply_to;
};

// What one send is written from.
struct SendContent {
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::string subject;
  std::string text_body;
  std::optional<std::string> html_body;
  std::vector<composer_attachments::ComposerAttachment> attachments;
  std::optional<std::string> in_reply_to;
  // Earlier ids of the conversation (the request's thread id); written only
  // when it is a Message-ID.
  std::optional<std::string> references;
  std::string message_id;
};

// The stored messages of one send: the one submitted to the provider and the
// one filed in Sent (with its Bcc header). They are the same message unless
// the provider is reached by SMTP.
struct PreparedBlobs {
  PreparedMessage submission;
  PreparedMessage sent_copy;
};

// Checks the identity (and for SMTP the account's own address, which becomes
// the Sender when it differs from the From address), picks the boundaries
// and the date from the clock and writes the message: once with its Bcc
// header and, for SMTP, once more without it.
std::expected<PreparedBlobs, std::string> prepare_provider_mime_blobs(std::string_view account_id, bool via_smtp,
                                                                      const SendIdentity& identity,
                                                                      const SendContent& content,
                                                                      const blob_store::StoreContext& ctx);
std::expected<PreparedBlobs, std::string> prepare_provider_mime_blobs(std::string_view account_id, bool via_smtp,
                                                                      const SendIdentity& identity,
                                                                      const SendContent& content);

// The provider's copy of a stored composer draft: one message with its Bcc
// header, its stored Message-ID and In-Reply-To.
std::expected<PreparedMessage, std::string> prepare_provider_draft_mime_blob(const drafts::DraftRecord& draft,
                                                                             const SendIdentity& identity,
                                                                             const blob_store::StoreContext& ctx);
std::expected<PreparedMessage, std::string> prepare_provider_draft_mime_blob(const drafts::DraftRecord& draft,
                                                                             const SendIdentity& identity);

// The References slot's value when it is one Message-ID (printable ASCII
// without blanks, one "@", angle brackets only around it), else none.
std::optional<std::string> references_message_id(std::optional<std::string_view> references);

// Nothing, or "Encoded message size N bytes exceeds Gmail limit of 26214400
// bytes".
std::expected<void, std::string> validate_gmail_message_size(std::uint64_t size_bytes);
// Nothing, or "Prepared SMTP message is empty" when either size is 0, or
// "Encoded message exceeds Pimo's bounded SMTP limit of 41943040 bytes".
std::expected<void, std::string> validate_smtp_message_sizes(std::uint64_t submission_bytes,
                                                             std::uint64_t sent_copy_bytes);

}  // namespace pimo::send

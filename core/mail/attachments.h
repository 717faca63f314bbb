// Attachments on demand: the bytes of an attachment row are handed out as a
// blob of the content-addressed store, from a stored blob that still passes
// its digest, size and format check (repaired on the spot when it holds the
// content still wrapped or encoded), otherwise streamed from Gmail or the
// IMAP server into the store (decoded on the way, core/imap_client/
// attachment_decoding.h), checked, and linked to the row.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/imap_client/errors.h"
#include "core/mail/attachment_bytes.h"
#include "core/mail/gmail_data_stream.h"

namespace pimo::db {
class Connection;
}

namespace pimo::mail::attachments {

// Largest declared Gmail size, decoded Gmail download, IMAP staging write
// and checked blob (100 MiB).
inline constexpr std::uint64_t kAttachmentSizeLimit = 104'857'600;
// Largest answer of a Gmail attachment download.
inline constexpr std::uint64_t kGmailAttachmentResponseLimit = 139'875'669;
// Leading blob bytes read for the format check.
inline constexpr std::size_t kFormatPrefixBytes = 64;

struct AttachmentMeta {
  std::string filename;
  std::string mime_type;
  std::int64_t size_bytes = 0;
  std::optional<std::string> gmail_attachment_id;
  std::optional<std::string> blob_sha256;
  std::optional<std::string> imap_body_section;
  std::optional<std::string> imap_mailbox;
  std::optional<std::int64_t> imap_uid;
  std::optional<std::int64_t> imap_uidvalidity;
  std::optional<std::string> content_transfer_encoding;
};

// None when no row matches; failures "attachment lookup failed: " + cause.
std::expected<std::optional<AttachmentMeta>, std::string> lookup_attachment_meta(db::Connection& conn,
                                                                                 std::string_view account_id,
                                                                                 std::string_view message_id,
                                                                                 std::string_view attachment_id);

// Links the row to a blob; exactly one row must change.
std::expected<void, std::string> link_attachment_blob_in_connection(db::Connection& conn, std::string_view sha256,
                                                                    std::int64_t size_bytes,
                                                                    std::string_view attachment_id,
                                                                    std::string_view account_id,
                                                                    std::string_view message_id);

// {"filename", "mimeType", "sha256", "sizeBytes", "url"}.
nlohmann::json success_payload(std::string_view sha256, std::string_view filename, std::string_view mime_type,
                               std::int64_t size_bytes);

// Whether a stored blob may be handed out: declared size within the limit,
// file of that size and digest, and the first 64 bytes passing the
// signature test of a testable format. Never fails.
boost::asio::awaitable<bool> verify_attachment_blob(std::string sha256, std::string filename, std::string mime_type,
                                                    std::int64_t declared_size);

errors::ErrorEnvelope map_imap_fetch_err(const imap_client::ImapError& error);
errors::ErrorEnvelope map_imap_attachment_local_error(std::string text);
errors::ErrorEnvelope map_gmail_attachment_stream_error(gmail_data_stream::GmailMediaStreamError error);

using AttachmentResult = std::expected<nlohmann::json, errors::ErrorEnvelope>;

// "mail.getAttachment" with its parameter object ("accountId",
// "messageId", "attachmentId", taken unchanged).
boost::asio::awaitable<AttachmentResult> get_attachment(nlohmann::json params);

}  // namespace pimo::mail::attachments

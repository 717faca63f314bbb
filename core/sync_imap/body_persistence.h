// The store writes that finish a body fetched on demand: the body, its
// attachments, its thread and the thread's full-text row, stored only while
// the cached row still has the address the body came from; and the new
// address of a message proven to have moved. Each is one transaction on the
// caller's connection, run on the caller's blocking thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "core/imap_client/body_parts.h"

namespace pimo::sync_imap {

// A cached message and the IMAP address its body was fetched from.
struct ImapBodyAddress {
  std::string account_id;
  std::string message_id;
  std::string mailbox;
  std::uint32_t uid = 0;
  std::uint32_t uid_validity = 0;
};

// True when stored; false when no cached row has that address any more
// (moved, deleted or of another UIDVALIDITY), and then nothing is written.
// A failure text names the failed step. An absent auth concern keeps the
// stored one.
std::expected<bool, std::string> persist_materialized_imap_content_with_connection(
    db::Connection& conn, const ImapBodyAddress& address, std::string_view body_text, std::string_view body_html,
    const std::vector<imap_client::FetchedAttachmentMetadata>& attachments, std::uint32_t rfc822_size,
    std::optional<bool> remote_content_auth_concern);

// Moves the cached row (and the folder of the thread it represents) from
// the old address to the verified new one and marks its local id stable.
// Refused when another row holds the new address, or when not exactly one
// row has the old one.
std::expected<void, std::string> persist_relocated_imap_body_address_with_connection(
    db::Connection& conn, std::string_view account_id, std::string_view message_id, std::string_view old_mailbox,
    std::uint32_t old_uid_validity, std::uint32_t old_uid, std::string_view new_folder, std::string_view new_mailbox,
    std::uint32_t new_uid_validity, std::uint32_t new_uid);

}  // namespace pimo::sync_imap

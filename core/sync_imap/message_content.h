// Fetched IMAP messages of one mailbox as store rows: local id, thread id,
// sender, delivery addresses, bodies, attachments and snippet. Pure: no
// store access, so it runs before a store transaction begins.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/imap_client/body_parts.h"
#include "core/imap_client/fetched_message.h"
#include "core/sync_types.h"

struct _GMimeMessage;
struct _GMimeObject;

namespace pimo::sync_imap {

// One projected IMAP message (columns of mail_messages; attachments become
// mail_attachments rows).
struct ParsedRow {
  std::string account_id;
  std::string message_id;
  std::string thread_id;
  std::string folder;
  std::string imap_mailbox;
  std::string sender;
  std::string sender_email;
  std::string recipients_to;
  std::string recipients_cc;
  std::string delivery_addresses;
  std::string subject;
  std::string body_text;
  std::string body_html;
  std::string snippet;
  std::string rfc_message_id;
  std::string in_reply_to;
  std::string reference_ids;
  std::string list_unsubscribe;
  std::string list_id;
  std::vector<imap_client::FetchedAttachmentMetadata> attachments;
  std::optional<std::string> imap_identity_hash;
  std::uint32_t imap_uid = 0;
  std::uint32_t imap_uidvalidity = 0;
  bool unread = false;
  bool starred = false;
  bool has_attachment = false;
  bool is_newsletter = false;
  std::int64_t internal_ts = 0;
  std::optional<std::int64_t> date_ts;  // the Date header's moment, in epoch milliseconds
  bool imap_body_materialized = false;
  std::optional<std::uint32_t> imap_rfc822_size;
  std::optional<std::int64_t> remote_content_auth_concern;
};

namespace message_content {

struct Projection {
  std::vector<ParsedRow> rows;
  std::vector<std::uint32_t> failed_uids;
};

// "imap:" + UIDVALIDITY + ":" + UID + ":" + mailbox.
std::string local_message_id(std::uint32_t uidvalidity, std::uint32_t uid, std::string_view mailbox);
// The display name and address of a From value.
std::pair<std::string, std::string> split_sender(std::string_view from);
// The first non-empty of: the first References token, In-Reply-To,
// Message-ID (angle brackets stripped), the local id.
std::string thread_id_for(std::string_view references, std::string_view in_reply_to, std::string_view message_id,
                          std::string_view local_id);
// The first 16 delivery header values, those over 4,096 bytes dropped,
// joined with ", ".
std::string join_delivery_addresses(const std::vector<std::string>& values);
// White space collapsed, at most 200 bytes or else the first 200 characters;
// the trimmed fallback for a blank text.
std::string build_snippet(std::string_view text, std::string_view fallback);

// Cleans a file name from the outside: trimmed, surrounding double quotes
// stripped, reduced to what follows the last "/" or "\", characters below
// U+0020 other than tab, LF and CR dropped, trimmed again. May be empty.
std::string sanitize_filename(std::string_view name);

// Appends the attachments at and below `part` (section `path`, "" for the
// top part): multipart and message/rfc822 parts are walked into, their
// children numbered from 1; a leaf counts when its disposition is
// "attachment" or names a "filename". Unnamed ones are called
// "attachment-N", N counting over the whole list. Never fails: a body that
// does not decode counts 0 bytes.
void collect_attachment_parts(_GMimeObject* part, std::string_view path,
                              std::vector<imap_client::FetchedAttachmentMetadata>& out);
// From the message's top part.
void collect_attachment_parts(_GMimeMessage* message, std::vector<imap_client::FetchedAttachmentMetadata>& out);

// The bodies of a parsed message, depth first: the first text/html leaf and
// the first other text/* leaf, decoded; parts marked as attachments are not
// read but noted; embedded messages are skipped.
struct BodyParts {
  std::string text;
  std::string html;
  bool attachment = false;  // an attachment part was met
};
BodyParts collect_body_parts(_GMimeMessage* message);

// `now_ms` stands in for a missing INTERNALDATE.
Projection project_fetched_messages(std::string_view account_id, std::string_view folder, std::string_view mailbox,
                                    std::uint32_t uidvalidity, const std::vector<imap_client::FetchedMessage>& messages,
                                    std::int64_t now_ms);
// Parse "IMAP MIME parse failed in a fetched mailbox page" when one message
// failed to parse.
std::expected<std::vector<ParsedRow>, sync_types::SyncError> project_fetched_page_strict(
    std::string_view account_id, std::string_view folder, std::string_view mailbox, std::uint32_t uidvalidity,
    const std::vector<imap_client::FetchedMessage>& messages, std::int64_t now_ms);

}  // namespace message_content
}  // namespace pimo::sync_imap

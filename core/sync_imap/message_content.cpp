/*
 * Turns fetched IMAP messages into rows ready for the store. For each message the named headers
 * are parsed first and fill the sender, thread and delivery fields; then, if the body was fetched,
 * the MIME tree is parsed and walked twice, once for the body texts and once for the attachments.
 * Without a body, the attachment list that came with the message is used instead. A message that
 * does not parse is reported by UID, and the strict variant turns any such UID into a failure of
 * the whole page.
 */
#include "core/sync_imap/message_content.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>

#include "core/imap_client/identity.h"
#include "core/mime_headers.h"
#include "core/mime_transfer.h"
#include "core/remote_content.h"
#include "core/text.h"

namespace pimo::sync_imap::message_content {

namespace {

using mime_headers::Owned;

// Removes whole runs of angle brackets at both ends, so "<<id>>" gives "id". White space inside
// the brackets stays.
std::string strip_brackets(std::string_view token) {
  token = text::trim_unicode(token);
  while (!token.empty() && (token.front() == '<' || token.front() == '>')) token.remove_prefix(1);
  while (!token.empty() && (token.back() == '<' || token.back() == '>')) token.remove_suffix(1);
  return std::string(token);
}

// GMime hands over an allocated string, hence the copy and g_free. Lower case lets callers compare
// types exactly; a part without a content type gives an empty string.
std::string lower_mime_type(GMimeObject* part) {
  GMimeContentType* type = g_mime_object_get_content_type(part);
  if (type == nullptr) return {};
  char* t = g_mime_content_type_get_mime_type(type);
  std::string out = t != nullptr ? t : "";
  g_free(t);
  return text::ascii_lower(out);
}

// A filename on the disposition is enough, even when the disposition is "inline". A "name" on the
// content type alone does not make an attachment.
bool is_attachment(GMimeObject* part) {
  const char* disposition = g_mime_object_get_disposition(part);
  if (disposition != nullptr && g_ascii_strcasecmp(disposition, "attachment") == 0) return true;
  return g_mime_object_get_content_disposition_parameter(part, "filename") != nullptr;
}

// GMime undoes the transfer encoding and the charset, and the returned string is the caller's to
// free. A part that is not text or has no content gives an empty string.
std::string decoded_text(GMimeObject* part) {
  if (!GMIME_IS_TEXT_PART(part) || g_mime_part_get_content(GMIME_PART(part)) == nullptr) return {};
  char* t = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
  std::string out = t != nullptr ? t : "";
  g_free(t);
  return out;
}

// The flags record that a text was found, which the strings cannot: an empty first text part still
// takes the slot, and a later one does not replace it.
struct BodyWalk {
  BodyParts parts;
  bool have_text = false;
  bool have_html = false;
};

// Goes depth first in document order, so the first text of each kind wins. The attachment test
// comes before the multipart test, so nothing inside a container marked as an attachment is taken
// for body text.
void walk_body(GMimeObject* part, BodyWalk& walk) {
  if (part == nullptr) return;
  if (is_attachment(part)) {
    walk.parts.attachment = true;
    return;
  }
  if (GMIME_IS_MULTIPART(part)) {
    auto* multipart = GMIME_MULTIPART(part);
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) walk_body(g_mime_multipart_get_part(multipart, i), walk);
    return;
  }
  // An embedded message's text is not the body of the outer message; its attachments are found by
  // collect_attachment_parts.
  if (GMIME_IS_MESSAGE_PART(part)) return;
  const auto type = lower_mime_type(part);
  if (type == "text/html") {
    if (!walk.have_html) {
      walk.parts.html = decoded_text(part);
      walk.have_html = true;
    }
  } else if (type.starts_with("text/") && !walk.have_text) {
    // Every text type except HTML counts as plain text, so a text/calendar part ahead of
    // text/plain takes the slot.
    walk.parts.text = decoded_text(part);
    walk.have_text = true;
  }
}

// The length of a leaf's body with its transfer encoding undone; 0 when it
// does not decode.
std::uint32_t decoded_size(GMimeObject* part) {
  std::uint64_t total = 0;
  GMimeStream* stream = nullptr;
  // Holds the memory stream of a serialized embedded message until the function returns; a leaf's
  // own stream is borrowed from its content and must not be released here.
  Owned<GMimeStream> written(nullptr);
  if (GMIME_IS_PART(part)) {
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
    if (content == nullptr) return 0;
    stream = g_mime_data_wrapper_get_stream(content);
  } else if (GMIME_IS_MESSAGE_PART(part)) {
    GMimeMessage* message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
    if (message == nullptr) return 0;
    written.ptr = g_mime_stream_mem_new();
    if (g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, written.ptr) < 0) return 0;
    stream = written.ptr;
  }
  if (stream == nullptr) return 0;
  const char* encoding = g_mime_object_get_header(part, "Content-Transfer-Encoding");
  mime_transfer::MimeTransferDecoder decoder(encoding != nullptr ? encoding : "");
  // The decoded bytes are counted and dropped, so a large attachment needs no more room than the
  // read buffer.
  const mime_transfer::ByteWriter count = [&total](std::string_view bytes) -> std::expected<void, std::string> {
    total += bytes.size();
    return {};
  };
  // The content stream belongs to the parsed message and keeps its position between readers. It is
  // rewound before reading, and again after a full count so that a later reader starts at the
  // beginning.
  g_mime_stream_reset(stream);
  char buffer[16'384];
  for (;;) {
    const gssize n = g_mime_stream_read(stream, buffer, sizeof buffer);
    if (n < 0) return 0;
    if (n == 0) break;
    if (!decoder.write_chunk(std::string_view(buffer, static_cast<std::size_t>(n)), count)) return 0;
  }
  if (!decoder.finish(count)) return 0;
  g_mime_stream_reset(stream);
  // The total is kept in 64 bits and capped at 4294967295, so a larger part does not wrap to a
  // small size.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
}

// The first of the disposition "filename" and the content type "name"
// whose trimmed value is not empty.
std::string given_name(GMimeObject* part) {
  for (const char* name : {g_mime_object_get_content_disposition_parameter(part, "filename"),
                           g_mime_object_get_content_type_parameter(part, "name")}) {
    if (name != nullptr && !text::trim_unicode(name).empty()) return name;
  }
  return {};
}

// These types are descended into and not listed themselves.
bool is_container_type(std::string_view type) {
  return type.starts_with("multipart/") || type == "multipart" || type == "message/rfc822";
}

// The top-level fields a projected row reads (Date for the identity and the
// order of a thread).
constexpr std::string_view kProjectedFields[] = {"Subject", "From", "To", "Cc",
                                                 "Delivered-To", "X-Original-To", "Envelope-To", "Message-ID",
                                                 "In-Reply-To", "References", "List-Unsubscribe", "List-ID",
                                                 "Authentication-Results", "Date"};

struct Headers {
  std::vector<mime_headers::HeaderField> fields;
  // Matches names with ASCII case ignored and returns the earliest field, or null when there is
  // none, which callers can tell from an empty value. The pointer reaches into the vector and
  // holds while that is unchanged.
  const std::string* first_of(std::string_view name) const {
    for (const auto& f : fields)
      if (text::ascii_iequals(f.name, name)) return &f.value;
    return nullptr;
  }
  std::string first(std::string_view name) const {
    const auto* value = first_of(name);
    return value != nullptr ? *value : std::string();
  }
  std::vector<std::string> all(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& f : fields)
      if (text::ascii_iequals(f.name, name)) out.push_back(f.value);
    return out;
  }
};

// The identity from the values already decoded, which for a block
// mime_headers split itself are those the identity's own lookup finds.
std::optional<std::string> identity_of_split_fields(const Headers& headers, std::optional<std::uint32_t> rfc822_size) {
  // Slot i belongs to kIdentityFields[i], and a missing header leaves its slot empty, so the
  // values keep their places in the hash. The views borrow from the headers.
  std::array<std::string_view, 6> values;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (const auto* value = headers.first_of(imap_client::kIdentityFields[i])) values[i] = *value;
  return imap_client::immutable_message_identity_hash_of(values, rfc822_size);
}

}  // namespace

// UIDVALIDITY is part of the id because a server may reuse UIDs in a new generation. The mailbox
// comes last, so a colon in its name cannot blur the numbers: UID 42 of generation 7 in INBOX is
// "imap:7:42:INBOX".
std::string local_message_id(std::uint32_t uidvalidity, std::uint32_t uid, std::string_view mailbox) {
  return "imap:" + std::to_string(uidvalidity) + ":" + std::to_string(uid) + ":" + std::string(mailbox);
}

// The address lies between the first "<" and the last ">". Without such a pair the whole trimmed
// value serves as both name and address, so neither is lost.
std::pair<std::string, std::string> split_sender(std::string_view from) {
  const std::string value(text::trim_unicode(from));
  const auto open = value.find('<');
  const auto close = value.rfind('>');
  if (open == std::string::npos || close == std::string::npos || close < open) return {value, value};
  std::string_view name = text::trim_unicode(std::string_view(value).substr(0, open));
  // Quotes at both ends lose one pair, which keeps quotes inside them; an unpaired quote at one
  // end is stripped as a run.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  else {
    while (!name.empty() && name.front() == '"') name.remove_prefix(1);
    while (!name.empty() && name.back() == '"') name.remove_suffix(1);
  }
  std::string address(text::trim_unicode(std::string_view(value).substr(open + 1, close - open - 1)));
  return {std::string(name), std::move(address)};
}

// The first reference names the start of the thread. A reply with References "<a> <b>" therefore
// gets "a", the same id the opening message "<a>" gets from its own Message-ID. A source that is
// empty once its brackets are gone falls through to the next, and the local id ends the chain.
std::string thread_id_for(std::string_view references, std::string_view in_reply_to, std::string_view message_id,
                          std::string_view local_id) {
  std::string_view refs = text::trim_unicode(references);
  auto end = refs.find_first_of(" \t\r\n");
  if (auto first = strip_brackets(refs.substr(0, end)); !first.empty()) return first;
  if (auto reply = strip_brackets(in_reply_to); !reply.empty()) return reply;
  if (auto own = strip_brackets(message_id); !own.empty()) return own;
  return std::string(local_id);
}

std::string join_delivery_addresses(const std::vector<std::string>& values) {
  std::string out;
  // The limit counts values looked at, not values kept: an overlong one is skipped but still uses
  // up one of the 16 places.
  for (std::size_t i = 0; i < values.size() && i < 16; ++i) {
    if (values[i].size() > 4'096) continue;
    if (!out.empty()) out += ", ";
    out += values[i];
  }
  return out;
}

std::string build_snippet(std::string_view body, std::string_view fallback) {
  if (text::trim_unicode(body).empty()) return std::string(text::trim_unicode(fallback));
  std::string joined = text::collapse_unicode_white_space(body);
  // 200 bytes cannot hold more than 200 characters, so short text needs no counting.
  if (joined.size() <= 200) return joined;
  // The first 200 characters (scalar values).
  std::size_t pos = 0;
  for (int count = 0; pos < joined.size() && count < 200; ++count) {
    // Steps over a lead byte and then its continuation bytes, so the cut falls between UTF-8
    // characters: 300 two-byte characters are cut at byte 400.
    ++pos;
    while (pos < joined.size() && (static_cast<unsigned char>(joined[pos]) & 0xC0) == 0x80) ++pos;
  }
  joined.resize(pos);
  return joined;
}

// Outer quotes go first, then everything up to the last slash or backslash, so "C:\docs\a.pdf"
// gives "a.pdf". A name such as "dir/" ends up empty, and the caller then makes one up.
std::string sanitize_filename(std::string_view name) {
  std::string_view s = text::trim_unicode(name);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  if (const auto sep = s.find_last_of("/\\"); sep != std::string_view::npos) s = s.substr(sep + 1);
  std::string kept;
  kept.reserve(s.size());
  // Drops control characters but keeps tabs and line breaks, which the final trim removes at the
  // ends only.
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') kept += c;
  return std::string(text::trim_unicode(kept));
}

// The path is the IMAP section number, which must match the server's numbering for a later fetch
// of that part. Children of the root are "1", "2" and so on; the first child of part 2 is "2.1".
void collect_attachment_parts(GMimeObject* part, std::string_view path,
                              std::vector<imap_client::FetchedAttachmentMetadata>& out) {
  if (part == nullptr) return;
  const std::string type = lower_mime_type(part);
  auto child_path = [&](int k) {
    return path.empty() ? std::to_string(k) : std::string(path) + "." + std::to_string(k);
  };
  if (is_container_type(type)) {
    if (GMIME_IS_MULTIPART(part)) {
      auto* multipart = GMIME_MULTIPART(part);
      const int count = g_mime_multipart_get_count(multipart);
      for (int i = 0; i < count; ++i) collect_attachment_parts(g_mime_multipart_get_part(multipart, i), child_path(i + 1), out);
    } else if (GMIME_IS_MESSAGE_PART(part)) {
      // The parts of the embedded message: the children of its multipart
      // body, or its single body as part 1.
      GMimeMessage* message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
      GMimeObject* body = message != nullptr ? g_mime_message_get_mime_part(message) : nullptr;
      // For an embedded message at part 2, a multipart body adds no level of its own, so its first
      // child is "2.1"; a single body is "2.1" as well.
      if (body != nullptr && GMIME_IS_MULTIPART(body)) {
        collect_attachment_parts(body, path, out);
      } else if (body != nullptr) {
        collect_attachment_parts(body, child_path(1), out);
      }
    }
    return;
  }
  if (!is_attachment(part)) return;
  imap_client::FetchedAttachmentMetadata record;
  record.mime_type = type.empty() ? std::string("application/octet-stream") : type;
  record.filename = sanitize_filename(given_name(part));
  // Numbered by place in the whole list, named entries included: an unnamed third attachment
  // becomes "attachment-3".
  if (record.filename.empty()) record.filename = "attachment-" + std::to_string(out.size() + 1);
  // An empty path here means the message is one single part, which IMAP addresses as section 1.
  record.section = path.empty() ? "1" : std::string(path);
  if (const char* cte = g_mime_object_get_header(part, "Content-Transfer-Encoding"); cte != nullptr)
    record.transfer_encoding = text::ascii_lower(text::trim_unicode(cte));
  record.size_bytes = decoded_size(part);
  out.push_back(std::move(record));
}

void collect_attachment_parts(GMimeMessage* message, std::vector<imap_client::FetchedAttachmentMetadata>& out) {
  if (message == nullptr) return;
  collect_attachment_parts(g_mime_message_get_mime_part(message), "", out);
}

BodyParts collect_body_parts(GMimeMessage* message) {
  BodyWalk walk;
  if (message != nullptr) walk_body(g_mime_message_get_mime_part(message), walk);
  return std::move(walk.parts);
}

// Each message ends up either as one row or as one failed UID, and both lists keep the input
// order. A failure skips that message and goes on with the next.
Projection project_fetched_messages(std::string_view account_id, std::string_view folder, std::string_view mailbox,
                                    std::uint32_t uidvalidity, const std::vector<imap_client::FetchedMessage>& messages,
                                    std::int64_t now_ms) {
  Projection projection;
  projection.rows.reserve(messages.size());
  for (const auto& message : messages) {
    auto parsed = mime_headers::parse_named_header_fields(message.raw, kProjectedFields);
    if (!parsed) {
      projection.failed_uids.push_back(message.uid);
      continue;
    }
    Headers headers{std::move(parsed->fields)};
    ParsedRow row;
    // Without a server date the row takes the caller's time; the Date header is kept apart and
    // does not stand in for it.
    row.internal_ts = message.internal_date.value_or(now_ms);
    if (const auto* date = headers.first_of("Date")) row.date_ts = mime_headers::header_date_ms(*date);
    row.account_id = std::string(account_id);
    row.folder = std::string(folder);
    row.imap_mailbox = std::string(mailbox);
    row.imap_uidvalidity = uidvalidity;
    row.imap_uid = message.uid;
    row.message_id = local_message_id(uidvalidity, message.uid, mailbox);
    row.subject = headers.first("Subject");
    row.recipients_to = headers.first("To");
    row.recipients_cc = headers.first("Cc");
    std::tie(row.sender, row.sender_email) = split_sender(headers.first("From"));
    // Delivered-To values come first, then X-Original-To, then Envelope-To, which decides what
    // survives the limit on joined values.
    std::vector<std::string> delivery = headers.all("Delivered-To");
    for (const char* name : {"X-Original-To", "Envelope-To"})
      for (auto& v : headers.all(name)) delivery.push_back(std::move(v));
    row.delivery_addresses = join_delivery_addresses(delivery);
    row.rfc_message_id = headers.first("Message-ID");
    row.in_reply_to = headers.first("In-Reply-To");
    row.reference_ids = headers.first("References");
    row.list_unsubscribe = headers.first("List-Unsubscribe");
    row.list_id = headers.first("List-ID");
    // Reads the row's header fields and local id, so it has to follow their assignments.
    row.thread_id = thread_id_for(row.reference_ids, row.in_reply_to, row.rfc_message_id, row.message_id);
    if (message.body_fetched) {
      // GMime must be initialized before the first stream or parser is made.
      mime_headers::ensure_gmime();
      Owned<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(message.raw.data(), message.raw.size()));
      Owned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.ptr));
      Owned<GMimeMessage> mime(g_mime_parser_construct_message(parser.ptr, nullptr));
      if (mime.ptr == nullptr) {
        // The headers were readable but the tree was not, so the row filled so far is dropped and
        // the UID reported.
        projection.failed_uids.push_back(message.uid);
        continue;
      }
      auto bodies = collect_body_parts(mime.ptr);
      row.body_text = std::move(bodies.text);
      row.body_html = std::move(bodies.html);
      collect_attachment_parts(mime.ptr, row.attachments);
      // The two walks can differ: an embedded message marked as an attachment sets the flag in the
      // body walk, but lists nothing if it holds only text.
      row.has_attachment = bodies.attachment || !row.attachments.empty();
    } else {
      row.attachments = message.attachments;
      row.has_attachment = !row.attachments.empty();
    }
    // Without a fetched body the text is empty, and the snippet becomes the subject.
    row.snippet = build_snippet(row.body_text, row.subject);
    row.unread = !message.seen;
    row.starred = message.flagged;
    row.is_newsletter = !row.list_unsubscribe.empty() || !row.list_id.empty();
    row.imap_body_materialized = message.body_fetched;
    row.imap_rfc822_size = message.rfc822_size;
    // The flag can still be read here, because only the fields were moved out of the parsed
    // result. When it is unset, the identity is looked up again in the raw bytes.
    row.imap_identity_hash = parsed->split_here
                                 ? identity_of_split_fields(headers, message.rfc822_size)
                                 : imap_client::immutable_message_identity_hash(message.raw, message.rfc822_size);
    // Three outcomes are kept apart: no verdict leaves the field as it was, otherwise 1 marks a
    // concern and 0 none.
    if (auto concern = remote_content::authentication_results_verdict(headers.all("Authentication-Results")))
      row.remote_content_auth_concern = *concern ? 1 : 0;
    projection.rows.push_back(std::move(row));
  }
  return projection;
}

// All or nothing: one unreadable message in a page of 50 discards the other 49 rows, so the caller
// does not take a partial page for a full one.
std::expected<std::vector<ParsedRow>, sync_types::SyncError> project_fetched_page_strict(
    std::string_view account_id, std::string_view folder, std::string_view mailbox, std::uint32_t uidvalidity,
    const std::vector<imap_client::FetchedMessage>& messages, std::int64_t now_ms) {
  auto projection = project_fetched_messages(account_id, folder, mailbox, uidvalidity, messages, now_ms);
  if (!projection.failed_uids.empty())
    return std::unexpected(sync_types::SyncError::parse("IMAP MIME parse failed in a fetched mailbox page"));
  return std::move(projection.rows);
}

}  // namespace pimo::sync_imap::message_content

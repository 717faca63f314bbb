/*
 * Turns raw MIME text into draft content: one plain body, one HTML body, and attachments written
 * to the blob store. Both entry points parse the message with GMime and walk its tree with
 * extract_parts, which hands each leaf to extract_leaf; bodies are decoded in memory, other leaves
 * are streamed to disk by store_leaf. One ExtractedParts is shared by the whole walk and carries
 * the attachment total that is held against the budget. parse_remote_draft_fields adds the
 * headers, addresses and raw hash of a provider draft. The first failure stops the walk and comes
 * back as a PartExtractionError.
 */
#include "core/draft_mime.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include "core/imap_client/draft_raw_hash.h"
#include "core/mime_headers.h"
#include "core/mime_transfer.h"
#include "core/text.h"

namespace pimo::draft_mime {
namespace {

using composer_attachments::build_attachment;

using mime_headers::ensure_gmime;

// Owns a GObject reference.
template <class T>
struct GRef {
  // May be null, and may be filled after construction, as encoded_stream does; the holder then
  // releases it.
  T* ptr = nullptr;
  // Takes over the caller's reference without adding one, so borrowed GMime pointers must not be
  // put in here.
  explicit GRef(T* p = nullptr) : ptr(p) {}
  // A copy would release the same reference twice.
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() {
    if (ptr != nullptr) g_object_unref(ptr);
  }
};

// Changes ASCII letters only, whatever the locale.
std::string lower_ascii(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  return text;
}

// Lower case matters because extract_leaf compares types exactly: "Text/HTML" has to arrive as
// "text/html". The content type belongs to the part, but the text made from it is a new allocation
// and is freed here.
std::string mime_type_of(GMimeObject* part) {
  GMimeContentType* type = g_mime_object_get_content_type(part);
  if (type == nullptr) return {};
  char* text = g_mime_content_type_get_mime_type(type);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return lower_ascii(std::move(out));
}

std::string name_of(GMimeObject* part) {
  const char* name = g_mime_object_get_content_disposition_parameter(part, "filename");
  // An empty filename counts as missing, so the Content-Type name still gets its chance.
  if (name == nullptr || *name == '\0') name = g_mime_object_get_content_type_parameter(part, "name");
  return name != nullptr ? name : "";
}

// A part without a disposition is not an attachment by this test; extract_leaf may still store it
// because of its name or type.
bool is_attachment_disposition(GMimeObject* part) {
  const char* disposition = g_mime_object_get_disposition(part);
  return disposition != nullptr && g_ascii_strcasecmp(disposition, "attachment") == 0;
}

// The body of a text leaf as UTF-8 text, transfer encoding and character set
// undone; nullopt when it cannot be turned into text.
std::optional<std::string> decode_text(GMimeObject* part) {
  if (!GMIME_IS_TEXT_PART(part)) return std::nullopt;
  GMimeTextPart* text_part = GMIME_TEXT_PART(part);
  // A part without content is an empty body, not a decoding failure.
  if (g_mime_part_get_content(GMIME_PART(part)) == nullptr) return std::string();
  char* text = g_mime_text_part_get_text(text_part);
  if (text == nullptr) return std::nullopt;
  std::string out(text);
  g_free(text);
  // Text that is still not valid UTF-8 after conversion is refused here, so it cannot reach the
  // draft bodies.
  if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) return std::nullopt;
  return out;
}

// The leaf's bytes still in their transfer encoding.
GMimeStream* encoded_stream(GMimeObject* part, GRef<GMimeStream>& owned) {
  // This stream is borrowed from the part and must not be released. It is rewound because an
  // earlier reader may have left it at its end.
  if (GMIME_IS_PART(part)) {
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
    if (content == nullptr) return nullptr;
    GMimeStream* stream = g_mime_data_wrapper_get_stream(content);
    if (stream != nullptr) g_mime_stream_reset(stream);
    return stream;
  }
  // An attached message is not a GMimePart and has no content stream, so it is written out to
  // memory. The result lives only as long as the caller's holder.
  if (GMIME_IS_MESSAGE_PART(part)) {
    GMimeMessage* message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
    owned.ptr = g_mime_stream_mem_new();
    if (message != nullptr) g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, owned.ptr);
    g_mime_stream_reset(owned.ptr);
    return owned.ptr;
  }
  return nullptr;
}

std::string first_transfer_encoding(GMimeObject* part) {
  const char* value = g_mime_object_get_header(part, "Content-Transfer-Encoding");
  return value != nullptr ? value : "";
}

// A size failure is recognised by its wording, so that phrase must stay in step with the code that
// produces it. It is tested before the malformed flag, which gives the size limit priority.
PartExtractionError classify(std::string_view text, bool malformed) {
  if (text.find("supported size limit") != std::string_view::npos) return PartExtractionError::AttachmentsTooLarge;
  if (malformed) return PartExtractionError::AttachmentDecodeFailed;
  return PartExtractionError::AttachmentStoreFailed;
}

// Decodes one leaf into the store within the budget left.
std::expected<blob_store::StoredBlob, PartExtractionError> store_leaf(const blob_store::StoreContext& ctx, GMimeObject* part,
                                                                     std::uint64_t budget_left) {
  // Bytes flow from the encoded stream through the decoder into the writer, which enforces the
  // budget, hashes and writes to the staging file. The budget therefore applies to decoded bytes,
  // not to the longer base64 text.
  mime_transfer::MimeTransferDecoder decoder(first_transfer_encoding(part));
  auto staging = blob_store::StagingFile::create(ctx);
  if (!staging) return std::unexpected(classify(staging.error(), false));
  blob_store::HashingLimitWriter writer(staging->fd(), budget_left);
  const mime_transfer::ByteWriter sink = [&](std::string_view bytes) -> std::expected<void, std::string> {
    if (auto written = writer.write_all(bytes); !written) return std::unexpected(written.error().message);
    return {};
  };
  GRef<GMimeStream> owned;
  // A leaf without a stream skips the loop and is stored as an empty blob.
  if (GMimeStream* stream = encoded_stream(part, owned); stream != nullptr) {
    // Reading in chunks keeps a large attachment from being decoded into memory as a whole.
    std::vector<char> buffer(kDecodeChunk);
    for (;;) {
      const gssize n = g_mime_stream_read(stream, buffer.data(), buffer.size());
      if (n < 0) return std::unexpected(PartExtractionError::AttachmentStoreFailed);
      if (n == 0) break;
      auto decoded = decoder.write_chunk(std::string_view(buffer.data(), static_cast<std::size_t>(n)), sink);
      if (!decoded) {
        return std::unexpected(classify(decoded.error().message, decoded.error().kind == mime_transfer::DecodeFailureKind::Malformed));
      }
    }
  }
  // Finishing may still send bytes to the sink, so the digest and size are read only afterwards.
  if (auto finished = decoder.finish(sink); !finished) {
    return std::unexpected(classify(finished.error().message, finished.error().kind == mime_transfer::DecodeFailureKind::Malformed));
  }
  if (auto synced = staging->sync("sync generated blob: "); !synced) return std::unexpected(classify(synced.error(), false));
  std::string digest = writer.digest_hex();
  const std::uint64_t size = writer.written();
  staging->close();
  auto stored = blob_store::finalize_staging_blob(ctx, staging->path(), std::move(digest), size);
  if (!stored) return std::unexpected(classify(stored.error(), false));
  return std::move(*stored);
}

std::expected<void, PartExtractionError> extract_leaf(const blob_store::StoreContext& ctx, GMimeObject* part,
                                                      ExtractedParts& state) {
  std::string name = name_of(part);
  const std::string type = mime_type_of(part);
  // Only unnamed leaves that are not marked as attachments can be bodies; a text/plain part named
  // "notes.txt" is stored as a file.
  if (!is_attachment_disposition(part) && name.empty() && type.size() > 4) {
    if (type == "text/html" || type == "text/plain") {
      const bool html = type == "text/html";
      std::string& body = html ? state.html_body : state.plain_body;
      // The first non-empty body of each kind wins. Later ones are skipped without decoding, while
      // an empty first part leaves room for the next.
      if (!body.empty()) return {};
      auto text = decode_text(part);
      if (!text) return std::unexpected(html ? PartExtractionError::HtmlDecodeFailed : PartExtractionError::TextDecodeFailed);
      body = std::move(*text);
      return {};
    }
    // Other unnamed text, such as text/calendar, and unnamed embedded messages are dropped. An
    // unnamed image goes on and is stored.
    if (type.starts_with("text/") || type == "message/rfc822") return {};
  }
  // The comparison keeps the unsigned subtraction from wrapping. With a budget of 10 and 7 already
  // used, 3 bytes are left.
  const std::uint64_t budget_left = state.attachment_total > kAttachmentBudget ? 0 : kAttachmentBudget - state.attachment_total;
  auto stored = store_leaf(ctx, part, budget_left);
  if (!stored) return std::unexpected(stored.error());
  // The first test guards the addition in the second: a total 5 below the maximum plus a size of
  // 10 would wrap to 4 and look small.
  if (state.attachment_total > std::numeric_limits<std::uint64_t>::max() - stored->size_bytes ||
      state.attachment_total + stored->size_bytes > kAttachmentBudget) {
    return std::unexpected(PartExtractionError::AttachmentsTooLarge);
  }
  state.attachment_total += stored->size_bytes;
  // The number counts all attachments so far, named ones included: an unnamed leaf after one named
  // file becomes "attachment-2".
  if (name.empty()) name = "attachment-" + std::to_string(state.attachments.size() + 1);
  // A type the draft's sender wrote that an attachment cannot carry (bytes
  // that are not UTF-8, say) is an unknown one.
  const bool known = composer_attachments::validate_mime_type(type).has_value();
  auto record = build_attachment(std::move(name), known ? type : "application/octet-stream", stored->size_bytes,
                                 std::move(stored->sha256));
  if (!record) return std::unexpected(PartExtractionError::AttachmentStoreFailed);
  state.attachments.push_back(std::move(*record));
  return {};
}

}  // namespace

std::string_view error_suffix(PartExtractionError error) {
  switch (error) {
    case PartExtractionError::MimeInvalid: return "MIME_INVALID";
    case PartExtractionError::AttachmentDecodeFailed: return "ATTACHMENT_DECODE_FAILED";
    case PartExtractionError::AttachmentsTooLarge: return "ATTACHMENTS_TOO_LARGE";
    case PartExtractionError::TextDecodeFailed: return "TEXT_DECODE_FAILED";
    case PartExtractionError::HtmlDecodeFailed: return "HTML_DECODE_FAILED";
    case PartExtractionError::AttachmentStoreFailed: return "ATTACHMENT_STORE_FAILED";
    case PartExtractionError::AttachmentSerializeFailed: return "ATTACHMENT_SERIALIZE_FAILED";
  }
  // Reached only for a value outside the enumeration.
  return "ATTACHMENT_STORE_FAILED";
}

// Walks depth first in message order. The parts of a multipart/alternative are treated like those
// of any other multipart, so its text and HTML versions each fill their own body. On failure the
// state keeps what was gathered before it; both callers below discard it.
std::expected<void, PartExtractionError> extract_parts(const blob_store::StoreContext& ctx, GMimeObject* part,
                                                       ExtractedParts& state) {
  if (part == nullptr) return {};
  if (GMIME_IS_MULTIPART(part)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(part);
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) {
      if (auto walked = extract_parts(ctx, g_mime_multipart_get_part(multipart, i), state); !walked) return walked;
    }
    return {};
  }
  return extract_leaf(ctx, part, state);
}

std::expected<ExtractedParts, PartExtractionError> extract_message_parts(const blob_store::StoreContext& ctx,
                                                                         std::string_view raw_message) {
  ensure_gmime();
  GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw_message.data(), raw_message.size()));
  GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.ptr));
  GRef<GMimeMessage> message(g_mime_parser_construct_message(parser.ptr, nullptr));
  if (message.ptr == nullptr) return std::unexpected(PartExtractionError::MimeInvalid);
  ExtractedParts state;
  // The root part is borrowed from the message, so it is not wrapped in a GRef.
  GMimeObject* root = g_mime_message_get_mime_part(message.ptr);
  if (auto walked = extract_parts(ctx, root, state); !walked) return std::unexpected(walked.error());
  return state;
}

// ---- A provider draft read back ----

namespace {

void append_addresses(InternetAddressList* list, std::vector<std::string>& out) {
  if (list == nullptr) return;
  const int count = internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    // Groups are flattened, nested ones too: a group of two mailboxes adds two entries, and its
    // name is lost, as are display names.
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      append_addresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out);
    } else if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
      if (addr != nullptr && *addr != '\0') out.emplace_back(addr);
    }
  }
}

std::string joined(const std::vector<std::string>& addresses) {
  std::string out;
  for (const auto& address : addresses) {
    // Works as a separator test because append_addresses leaves out empty addresses; "a" and "b"
    // give "a,b".
    if (!out.empty()) out += ',';
    out += address;
  }
  return out;
}

// Header names match without regard to ASCII case, and repeats after the first are ignored. The
// result is borrowed from the list.
GMimeHeader* first_header(GMimeHeaderList* headers, std::string_view name) {
  if (headers == nullptr) return nullptr;
  const int count = g_mime_header_list_get_count(headers);
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    const char* header_name = g_mime_header_get_name(header);
    if (header_name != nullptr && text::ascii_iequals(header_name, name)) return header;
  }
  return nullptr;
}

// A missing header and an empty one both give an empty string.
std::string first_value(GMimeHeaderList* headers, std::string_view name) {
  GMimeHeader* header = first_header(headers, name);
  const char* value = header != nullptr ? g_mime_header_get_value(header) : nullptr;
  return value != nullptr ? value : "";
}

}  // namespace

std::string provider_raw_hash(std::string_view raw) {
  imap_client::DraftRawHash hash;
  hash.update(raw);
  return hash.hex();
}

std::string angle_bracket_id(std::string_view text) {
  const std::string_view trimmed = text::trim_unicode(text);
  if (trimmed.empty()) return {};
  // An id already in brackets is kept, so "id1" and "<id1>" both end as "<id1>". Blank text has
  // returned empty above, which lets callers detect a missing id.
  if (trimmed.front() == '<' && trimmed.back() == '>') return std::string(trimmed);
  return "<" + std::string(trimmed) + ">";
}

std::vector<std::string> header_addresses(GMimeHeaderList* headers, std::string_view name) {
  std::vector<std::string> out;
  GMimeHeader* header = first_header(headers, name);
  // The raw value is parsed, not the decoded one: a comma inside an encoded display name would
  // otherwise look like an address separator.
  const char* raw = header != nullptr ? g_mime_header_get_raw_value(header) : nullptr;
  if (raw == nullptr) return out;
  InternetAddressList* list = internet_address_list_parse(mime_headers::parser_options(), raw);
  append_addresses(list, out);
  if (list != nullptr) g_object_unref(list);
  return out;
}

std::expected<RemoteDraftFields, PartExtractionError> parse_remote_draft_fields(const blob_store::StoreContext& ctx,
                                                                                std::string_view raw,
                                                                                std::string_view fallback_message_id) {
  ensure_gmime();
  GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.ptr));
  g_mime_parser_set_format(parser.ptr, GMIME_FORMAT_MESSAGE);
  GRef<GMimeMessage> message(g_mime_parser_construct_message(parser.ptr, mime_headers::parser_options()));
  if (message.ptr == nullptr) return std::unexpected(PartExtractionError::MimeInvalid);
  ExtractedParts parts;
  // The parts come first, so a failed body or attachment means no fields are returned at all.
  if (auto walked = extract_parts(ctx, g_mime_message_get_mime_part(message.ptr), parts); !walked) {
    return std::unexpected(walked.error());
  }
  // Borrowed from the message; the fields below are copies and outlive it.
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message.ptr));
  RemoteDraftFields fields;
  fields.provider_raw_hash = provider_raw_hash(raw);
  fields.message_id = angle_bracket_id(first_value(headers, "Message-ID"));
  // The fallback is used exactly as given, without adding brackets.
  if (fields.message_id.empty()) fields.message_id = std::string(fallback_message_id);
  // Left unset, not set to an empty string, when the header is missing or blank.
  if (std::string reply = angle_bracket_id(first_value(headers, "In-Reply-To")); !reply.empty()) {
    fields.in_reply_to = std::move(reply);
  }
  // Only the first sender is kept; further From addresses are dropped.
  if (auto from = header_addresses(headers, "From"); !from.empty()) fields.from = std::move(from.front());
  fields.to = joined(header_addresses(headers, "To"));
  fields.cc = joined(header_addresses(headers, "Cc"));
  fields.bcc = joined(header_addresses(headers, "Bcc"));
  fields.subject = first_value(headers, "Subject");
  fields.body_text = std::move(parts.plain_body);
  fields.body_html = std::move(parts.html_body);
  // An exception while writing the attachment list becomes an ordinary error value, like the other
  // failures here.
  try {
    fields.attachments_json = composer_attachments::canonical_json(parts.attachments);
  } catch (const std::exception&) {
    return std::unexpected(PartExtractionError::AttachmentSerializeFailed);
  }
  return fields;
}

}  // namespace pimo::draft_mime

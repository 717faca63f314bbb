// Authorised single reads of the Gmail REST interface, and the records read
// from the replies of the Gmail REST interface: the message
// resource (full and metadata forms) with its parts, headers and bodies, the
// label resource, message references of listings, the change records of a
// history page, and the metadata message of the outbox's Sent check.
//
// Keys are Gmail's own names, matched exactly. Every record skips keys it
// does not name, fails on a key given twice and on a missing required key; a
// failed record fails the whole reply that carries it. These records are only
// read, never written back to the provider.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/errors.h"
#include "core/http_client.h"
#include "core/record.h"

namespace pimo::mail {

// One element of the "headers" list of a message part.
struct GmailHeader {
  std::string name;
  std::string value;
  bool operator==(const GmailHeader&) const = default;
};
const record::Schema<GmailHeader>& record_schema(record::Tag<GmailHeader>);

// The "body" of a message part.
struct GmailBody {
  std::optional<std::string> data;
  std::optional<std::string> attachment_id;
  std::optional<std::int64_t> size;
  bool operator==(const GmailBody&) const = default;
};
const record::Schema<GmailBody>& record_schema(record::Tag<GmailBody>);

// One part of a message in the full form; parts nest.
struct GmailPayload {
  std::optional<std::vector<GmailHeader>> headers;
  std::optional<std::vector<GmailPayload>> parts;
  std::optional<GmailBody> body;
  std::optional<std::string> filename;
  std::optional<std::string> mime_type;
  bool operator==(const GmailPayload&) const = default;
};
const record::Schema<GmailPayload>& record_schema(record::Tag<GmailPayload>);

// The message resource in its full form.
struct GmailMessage {
  std::string id;
  std::string thread_id;
  std::optional<std::string> snippet;
  // Epoch milliseconds as the provider writes them: a decimal string.
  std::optional<std::string> internal_date;
  std::optional<std::vector<std::string>> label_ids;
  std::optional<GmailPayload> payload;
  bool operator==(const GmailMessage&) const = default;
};
const record::Schema<GmailMessage>& record_schema(record::Tag<GmailMessage>);

// Reads a full message resource from a reply body.
record::Result<GmailMessage> read_gmail_message(std::string_view text);

}  // namespace pimo::mail

namespace pimo::mail::labels {

struct GmailLabelColor {
  std::optional<std::string> background_color;
  bool operator==(const GmailLabelColor&) const = default;
};
const record::Schema<GmailLabelColor>& record_schema(record::Tag<GmailLabelColor>);

// A label resource as the provider returns it when a label is created.
struct GmailLabel {
  std::string id;
  std::string name;
  std::optional<std::string> type;
  std::optional<GmailLabelColor> color;
  bool operator==(const GmailLabel&) const = default;
};
const record::Schema<GmailLabel>& record_schema(record::Tag<GmailLabel>);

record::Result<GmailLabel> read_gmail_label(std::string_view text);

}  // namespace pimo::mail::labels

namespace pimo::mail::empty_trash {

// One element of the "messages" list of a Trash listing page.
struct GmailMessageID {
  std::string id;
  bool operator==(const GmailMessageID&) const = default;
};
const record::Schema<GmailMessageID>& record_schema(record::Tag<GmailMessageID>);

}  // namespace pimo::mail::empty_trash

namespace pimo::sync_gmail::metadata {

// One element of the "headers" list of a metadata payload.
struct MetadataHeader {
  std::string name;
  std::string value;
  bool operator==(const MetadataHeader&) const = default;
};
const record::Schema<MetadataHeader>& record_schema(record::Tag<MetadataHeader>);

// One part of a message in the metadata form; parts nest.
struct MetadataPayload {
  std::optional<std::vector<MetadataHeader>> headers;
  std::optional<std::vector<MetadataPayload>> parts;
  std::optional<std::string> filename;
  bool operator==(const MetadataPayload&) const = default;
};
const record::Schema<MetadataPayload>& record_schema(record::Tag<MetadataPayload>);

// The message resource in its metadata form (one part of a batch reply); the
// same six keys as the full form.
struct GmailMetadataMessage {
  std::string id;
  std::string thread_id;
  std::optional<std::string> snippet;
  std::optional<std::string> internal_date;
  std::optional<std::vector<std::string>> label_ids;
  std::optional<MetadataPayload> payload;
  bool operator==(const GmailMetadataMessage&) const = default;
};
const record::Schema<GmailMetadataMessage>& record_schema(record::Tag<GmailMetadataMessage>);

// Reads a metadata message from the bytes of one part of a batch reply.
record::Result<GmailMetadataMessage> read_metadata_message(std::span<const std::uint8_t> bytes);
record::Result<GmailMetadataMessage> read_metadata_message(std::string_view text);

// A message named by reference: only "id" is read.
struct GmailMessageRef {
  std::string id;
  bool operator==(const GmailMessageRef&) const = default;
};
const record::Schema<GmailMessageRef>& record_schema(record::Tag<GmailMessageRef>);

// One element of the four change lists of a history record.
struct GmailHistoryMessageEntry {
  GmailMessageRef message;
  bool operator==(const GmailHistoryMessageEntry&) const = default;
};
const record::Schema<GmailHistoryMessageEntry>& record_schema(record::Tag<GmailHistoryMessageEntry>);

// One element of the "history" list of a history page. The provider's own
// "id" and "messages" of a record, and the "labelIds" of a label change, are
// not read.
struct GmailHistoryRecord {
  std::optional<std::vector<GmailHistoryMessageEntry>> messages_added;
  std::optional<std::vector<GmailHistoryMessageEntry>> messages_deleted;
  std::optional<std::vector<GmailHistoryMessageEntry>> labels_added;
  std::optional<std::vector<GmailHistoryMessageEntry>> labels_removed;
  bool operator==(const GmailHistoryRecord&) const = default;
};
const record::Schema<GmailHistoryRecord>& record_schema(record::Tag<GmailHistoryRecord>);

}  // namespace pimo::sync_gmail::metadata

namespace pimo::sync_gmail {

// One users/me/history page.
struct GmailHistoryResponse {
  std::optional<std::string> history_id;
  // No value: no changes on this page.
  std::optional<std::vector<metadata::GmailHistoryRecord>> history;
  // No value: the last page.
  std::optional<std::string> next_page_token;
  bool operator==(const GmailHistoryResponse&) const = default;
};
const record::Schema<GmailHistoryResponse>& record_schema(record::Tag<GmailHistoryResponse>);

// Decodes the complete body of one history page.
record::Result<GmailHistoryResponse> decode_history_response(std::string_view body);

// One page of a message listing ("users/me/messages"): only the ids of
// "messages" are read.
struct GmailListResponse {
  std::optional<std::vector<metadata::GmailMessageRef>> messages;
  std::optional<std::string> next_page_token;
  std::optional<std::uint64_t> result_size_estimate;
  bool operator==(const GmailListResponse&) const = default;
};
const record::Schema<GmailListResponse>& record_schema(record::Tag<GmailListResponse>);
record::Result<GmailListResponse> decode_list_response(std::string_view body);

// Why a history page could not be read: its body did not arrive completely
// (the HTTP client's failure text), or it arrived and is not a history page.
struct HistoryReadError {
  enum class Kind : std::uint8_t { http, json };
  Kind kind = Kind::json;
  std::string message;
  bool operator==(const HistoryReadError&) const = default;
};

// A response whose body can be collected: `co_await response.read_body()`
// yields the whole body, or the HTTP client's failure text.
template <class R>
concept HistoryHttpResponse = requires(R& response) {
  { response.read_body() } -> std::same_as<boost::asio::awaitable<std::expected<std::string, std::string>>>;
};

// Reads the body of one history response to its end, then decodes it.
// Nothing partial is returned.
template <HistoryHttpResponse R>
boost::asio::awaitable<std::expected<GmailHistoryResponse, HistoryReadError>> read_history_response(R& response) {
  std::expected<std::string, std::string> body = co_await response.read_body();
  if (!body) co_return std::unexpected(HistoryReadError{HistoryReadError::Kind::http, std::move(body.error())});
  auto page = decode_history_response(*body);
  if (!page) co_return std::unexpected(HistoryReadError{HistoryReadError::Kind::json, page.error().message()});
  co_return std::move(*page);
}

}  // namespace pimo::sync_gmail

namespace pimo::send {

// One header of the metadata payload that the Sent check asks for.
struct GmailMetadataHeader {
  std::string name;
  std::string value;
  bool operator==(const GmailMetadataHeader&) const = default;
};
const record::Schema<GmailMetadataHeader>& record_schema(record::Tag<GmailMetadataHeader>);

// The "payload" of a message fetched in metadata form by the Sent check.
struct GmailMetadataPayload {
  std::vector<GmailMetadataHeader> headers;
  bool operator==(const GmailMetadataPayload&) const = default;
};
const record::Schema<GmailMetadataPayload>& record_schema(record::Tag<GmailMetadataPayload>);

// The message of the Sent check: its payload may be null (no payload).
struct GmailMessageMetadata {
  std::optional<GmailMetadataPayload> payload;
  bool operator==(const GmailMessageMetadata&) const = default;
};
const record::Schema<GmailMessageMetadata>& record_schema(record::Tag<GmailMessageMetadata>);

// One hit of the message search of the Sent check.
struct GmailMessageReference {
  std::string id;
  bool operator==(const GmailMessageReference&) const = default;
};
const record::Schema<GmailMessageReference>& record_schema(record::Tag<GmailMessageReference>);

}  // namespace pimo::send

namespace pimo::gmail_read {

// The cap of an answer that lists what the mailbox holds (a page of messages
// or of history, the labels, the send-as addresses, one message in metadata
// form), in place of the Google client's 65,536 bytes.
inline constexpr std::size_t kListingBodyLimit = 4'194'304;

using ReadResult = std::expected<http_client::Response, errors::ErrorEnvelope>;

// Sends the prepared request on the Google client with "Authorization:
// Bearer <token>" and answers the response whatever its status. After a 401
// the account's token is renewed once (account::refresh_gmail_access_token)
// and the request sent once more, so a call sends at most two requests. A
// failed renewal answers its envelope; a transport failure NETWORK_TIMEOUT
// with provider code "GMAIL_READ_NETWORK_UNAVAILABLE" (the transport text is
// not kept).
boost::asio::awaitable<ReadResult> authorized_get(http_client::Request request, std::string account_id,
                                                  std::string access_token);

using StreamReadResult = std::expected<std::unique_ptr<http_client::BodyStream>, errors::ErrorEnvelope>;

// authorized_get for a body read while it arrives (streamed downloads): a
// 401 answer is dropped unread before the renewal and the second send.
boost::asio::awaitable<StreamReadResult> authorized_stream(http_client::Request request, std::string account_id,
                                                           std::string access_token);

// The same request with its "Authorization" header replaced.
http_client::Request with_bearer(http_client::Request request, std::string_view access_token);
// The envelope of a transport failure of a Gmail read.
errors::ErrorEnvelope read_network_unavailable();

}  // namespace pimo::gmail_read

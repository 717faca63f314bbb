#include "core/gmail_read.h"

#include "core/account_oauth.h"
#include "core/text.h"

namespace pimo::mail {

using record::optional;
using record::required;

const record::Schema<GmailHeader>& record_schema(record::Tag<GmailHeader>) {
  static const auto& schema = *new record::Schema<GmailHeader>{
      "GmailHeader", {required("name", &GmailHeader::name), required("value", &GmailHeader::value)}};
  return schema;
}

const record::Schema<GmailBody>& record_schema(record::Tag<GmailBody>) {
  static const auto& schema = *new record::Schema<GmailBody>{"GmailBody",
                                                {optional("data", &GmailBody::data),
                                                 optional("attachmentId", &GmailBody::attachment_id),
                                                 optional("size", &GmailBody::size)}};
  return schema;
}

const record::Schema<GmailPayload>& record_schema(record::Tag<GmailPayload>) {
  static const auto& schema = *new record::Schema<GmailPayload>{"GmailPayload",
                                                   {optional("headers", &GmailPayload::headers),
                                                    optional("parts", &GmailPayload::parts),
                                                    optional("body", &GmailPayload::body),
                                                    optional("filename", &GmailPayload::filename),
                                                    optional("mimeType", &GmailPayload::mime_type)}};
  return schema;
}

const record::Schema<GmailMessage>& record_schema(record::Tag<GmailMessage>) {
  static const auto& schema = *new record::Schema<GmailMessage>{"GmailMessage",
                                                   {required("id", &GmailMessage::id),
                                                    required("threadId", &GmailMessage::thread_id),
                                                    optional("snippet", &GmailMessage::snippet),
                                                    optional("internalDate", &GmailMessage::internal_date),
                                                    optional("labelIds", &GmailMessage::label_ids),
                                                    optional("payload", &GmailMessage::payload)}};
  return schema;
}

record::Result<GmailMessage> read_gmail_message(std::string_view text) { return record::read<GmailMessage>(text); }

}  // namespace pimo::mail

namespace pimo::mail::labels {

using record::optional;
using record::required;

const record::Schema<GmailLabelColor>& record_schema(record::Tag<GmailLabelColor>) {
  static const auto& schema = *new record::Schema<GmailLabelColor>{
      "GmailLabelColor", {optional("backgroundColor", &GmailLabelColor::background_color)}};
  return schema;
}

const record::Schema<GmailLabel>& record_schema(record::Tag<GmailLabel>) {
  static const auto& schema = *new record::Schema<GmailLabel>{"GmailLabel",
                                                 {required("id", &GmailLabel::id),
                                                  required("name", &GmailLabel::name),
                                                  optional("type", &GmailLabel::type),
                                                  optional("color", &GmailLabel::color)}};
  return schema;
}

record::Result<GmailLabel> read_gmail_label(std::string_view text) { return record::read<GmailLabel>(text); }

}  // namespace pimo::mail::labels

namespace pimo::mail::empty_trash {

const record::Schema<GmailMessageID>& record_schema(record::Tag<GmailMessageID>) {
  static const auto& schema = *new record::Schema<GmailMessageID>{"GmailMessageID",
                                                     {record::required("id", &GmailMessageID::id)}};
  return schema;
}

}  // namespace pimo::mail::empty_trash

namespace pimo::sync_gmail::metadata {

using record::optional;
using record::required;

const record::Schema<MetadataHeader>& record_schema(record::Tag<MetadataHeader>) {
  static const auto& schema = *new record::Schema<MetadataHeader>{
      "MetadataHeader", {required("name", &MetadataHeader::name), required("value", &MetadataHeader::value)}};
  return schema;
}

const record::Schema<MetadataPayload>& record_schema(record::Tag<MetadataPayload>) {
  static const auto& schema = *new record::Schema<MetadataPayload>{"MetadataPayload",
                                                      {optional("headers", &MetadataPayload::headers),
                                                       optional("parts", &MetadataPayload::parts),
                                                       optional("filename", &MetadataPayload::filename)}};
  return schema;
}

const record::Schema<GmailMetadataMessage>& record_schema(record::Tag<GmailMetadataMessage>) {
  static const auto& schema = *new record::Schema<GmailMetadataMessage>{
      "GmailMetadataMessage",
      {required("id", &GmailMetadataMessage::id), required("threadId", &GmailMetadataMessage::thread_id),
       optional("snippet", &GmailMetadataMessage::snippet),
       optional("internalDate", &GmailMetadataMessage::internal_date),
       optional("labelIds", &GmailMetadataMessage::label_ids), optional("payload", &GmailMetadataMessage::payload)}};
  return schema;
}

record::Result<GmailMetadataMessage> read_metadata_message(std::span<const std::uint8_t> bytes) {
  return record::read_bytes<GmailMetadataMessage>(bytes);
}

record::Result<GmailMetadataMessage> read_metadata_message(std::string_view text) {
  return record::read<GmailMetadataMessage>(text);
}

const record::Schema<GmailMessageRef>& record_schema(record::Tag<GmailMessageRef>) {
  static const auto& schema = *new record::Schema<GmailMessageRef>{"GmailMessageRef", {required("id", &GmailMessageRef::id)}};
  return schema;
}

const record::Schema<GmailHistoryMessageEntry>& record_schema(record::Tag<GmailHistoryMessageEntry>) {
  static const auto& schema = *new record::Schema<GmailHistoryMessageEntry>{
      "GmailHistoryMessageEntry", {required("message", &GmailHistoryMessageEntry::message)}};
  return schema;
}

const record::Schema<GmailHistoryRecord>& record_schema(record::Tag<GmailHistoryRecord>) {
  static const auto& schema = *new record::Schema<GmailHistoryRecord>{
      "GmailHistoryRecord",
      {optional("messagesAdded", &GmailHistoryRecord::messages_added),
       optional("messagesDeleted", &GmailHistoryRecord::messages_deleted),
       optional("labelsAdded", &GmailHistoryRecord::labels_added),
       optional("labelsRemoved", &GmailHistoryRecord::labels_removed)}};
  return schema;
}

}  // namespace pimo::sync_gmail::metadata

namespace pimo::sync_gmail {

const record::Schema<GmailHistoryResponse>& record_schema(record::Tag<GmailHistoryResponse>) {
  static const auto& schema = *new record::Schema<GmailHistoryResponse>{
      "GmailHistoryResponse",
      {record::optional("historyId", &GmailHistoryResponse::history_id),
       record::optional("history", &GmailHistoryResponse::history),
       record::optional("nextPageToken", &GmailHistoryResponse::next_page_token)}};
  return schema;
}

record::Result<GmailHistoryResponse> decode_history_response(std::string_view body) {
  return record::read<GmailHistoryResponse>(body);
}

const record::Schema<GmailListResponse>& record_schema(record::Tag<GmailListResponse>) {
  static const auto& schema = *new record::Schema<GmailListResponse>{
      "GmailListResponse",
      {record::optional("messages", &GmailListResponse::messages),
       record::optional("nextPageToken", &GmailListResponse::next_page_token),
       record::optional("resultSizeEstimate", &GmailListResponse::result_size_estimate)}};
  return schema;
}

record::Result<GmailListResponse> decode_list_response(std::string_view body) {
  return record::read<GmailListResponse>(body);
}

}  // namespace pimo::sync_gmail

namespace pimo::send {

using record::required;

const record::Schema<GmailMetadataHeader>& record_schema(record::Tag<GmailMetadataHeader>) {
  static const auto& schema = *new record::Schema<GmailMetadataHeader>{
      "GmailMetadataHeader",
      {required("name", &GmailMetadataHeader::name), required("value", &GmailMetadataHeader::value)}};
  return schema;
}

const record::Schema<GmailMetadataPayload>& record_schema(record::Tag<GmailMetadataPayload>) {
  static const auto& schema = *new record::Schema<GmailMetadataPayload>{
      "GmailMetadataPayload", {record::defaulted("headers", &GmailMetadataPayload::headers)}};
  return schema;
}

const record::Schema<GmailMessageMetadata>& record_schema(record::Tag<GmailMessageMetadata>) {
  static const auto& schema = *new record::Schema<GmailMessageMetadata>{
      "GmailMessageMetadata", {record::optional("payload", &GmailMessageMetadata::payload)}};
  return schema;
}

const record::Schema<GmailMessageReference>& record_schema(record::Tag<GmailMessageReference>) {
  static const auto& schema = *new record::Schema<GmailMessageReference>{"GmailMessageReference",
                                                            {required("id", &GmailMessageReference::id)}};
  return schema;
}

}  // namespace pimo::send

namespace pimo::gmail_read {

namespace asio = boost::asio;

http_client::Request with_bearer(http_client::Request request, std::string_view access_token) {
  std::erase_if(request.headers, [](const http_client::Header& h) { return text::ascii_iequals(h.name, "Authorization"); });
  request.headers.push_back({"Authorization", "Bearer " + std::string(access_token)});
  return request;
}

errors::ErrorEnvelope read_network_unavailable() {
  return errors::build_error(errors::DomainCode::NetworkTimeout, std::string("GMAIL_READ_NETWORK_UNAVAILABLE"),
                             std::nullopt, std::nullopt);
}

asio::awaitable<ReadResult> authorized_get(http_client::Request request, std::string account_id,
                                           std::string access_token) {
  // Requests here carry their whole body, so a copy for the second send
  // always exists.
  http_client::Request retry = request;
  auto first = co_await http_client::google().perform(with_bearer(std::move(request), access_token));
  if (!first) co_return std::unexpected(read_network_unavailable());
  if (first->status != 401) co_return std::move(*first);

  auto renewed = co_await account::refresh_gmail_access_token(account_id, access_token);
  if (!renewed) co_return std::unexpected(std::move(renewed.error()));
  auto second = co_await http_client::google().perform(with_bearer(std::move(retry), *renewed));
  if (!second) co_return std::unexpected(read_network_unavailable());
  co_return std::move(*second);
}

asio::awaitable<StreamReadResult> authorized_stream(http_client::Request request, std::string account_id,
                                                   std::string access_token) {
  http_client::Request retry = request;
  auto first = co_await http_client::google().open_stream(with_bearer(std::move(request), access_token));
  if (!first) co_return std::unexpected(read_network_unavailable());
  if ((*first)->head().status != 401) co_return std::move(*first);
  first->reset();

  auto renewed = co_await account::refresh_gmail_access_token(account_id, access_token);
  if (!renewed) co_return std::unexpected(std::move(renewed.error()));
  auto second = co_await http_client::google().open_stream(with_bearer(std::move(retry), *renewed));
  if (!second) co_return std::unexpected(read_network_unavailable());
  co_return std::move(*second);
}

}  // namespace pimo::gmail_read

#include "core/gmail_drafts.h"

namespace pimo::gmail_drafts {

using record::optional;
using record::required;

const record::Schema<GmailDraftMessage>& record_schema(record::Tag<GmailDraftMessage>) {
  static const auto& schema = *new record::Schema<GmailDraftMessage>{"GmailDraftMessage",
                                                        {required("id", &GmailDraftMessage::id),
                                                         optional("threadId", &GmailDraftMessage::thread_id),
                                                         optional("raw", &GmailDraftMessage::raw),
                                                         optional("internalDate", &GmailDraftMessage::internal_date)}};
  return schema;
}

const record::Schema<GmailDraftResource>& record_schema(record::Tag<GmailDraftResource>) {
  static const auto& schema = *new record::Schema<GmailDraftResource>{
      "GmailDraftResource", {required("id", &GmailDraftResource::id), required("message", &GmailDraftResource::message)}};
  return schema;
}

const record::Schema<GoogleErrorDetail>& record_schema(record::Tag<GoogleErrorDetail>) {
  static const auto& schema = *new record::Schema<GoogleErrorDetail>{"GoogleErrorDetail",
                                                        {optional("reason", &GoogleErrorDetail::reason)}};
  return schema;
}

const record::Schema<GoogleError>& record_schema(record::Tag<GoogleError>) {
  static const auto& schema = *new record::Schema<GoogleError>{"GoogleError", {record::defaulted("errors", &GoogleError::errors)}};
  return schema;
}

const record::Schema<GoogleErrorEnvelope>& record_schema(record::Tag<GoogleErrorEnvelope>) {
  static const auto& schema = *new record::Schema<GoogleErrorEnvelope>{"GoogleErrorEnvelope",
                                                          {optional("error", &GoogleErrorEnvelope::error)}};
  return schema;
}

record::Result<GmailDraftResource> read_draft_resource(std::string_view text) {
  return record::read<GmailDraftResource>(text);
}

record::Result<GmailDraftMessage> read_draft_message(std::string_view text) {
  return record::read<GmailDraftMessage>(text);
}

record::Result<GmailDraftMessage> read_draft_message(const nlohmann::json& value) {
  return record::from_value<GmailDraftMessage>(value);
}

record::Result<GoogleErrorEnvelope> read_error_envelope(std::string_view text) {
  return record::read<GoogleErrorEnvelope>(text);
}

}  // namespace pimo::gmail_drafts

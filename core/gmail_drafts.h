// Records of the Gmail draft replies: the draft resource with its message,
// and the error object Google puts into a failed reply (only its reason words
// are read). Read, never written; keys the records do not name are skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/record.h"

namespace pimo::gmail_drafts {

// The "message" of a draft resource.
struct GmailDraftMessage {
  std::string id;
  std::optional<std::string> thread_id;
  std::optional<std::string> raw;
  // The provider's internal date, carried as a string.
  std::optional<std::string> internal_date;
  bool operator==(const GmailDraftMessage&) const = default;
};
const record::Schema<GmailDraftMessage>& record_schema(record::Tag<GmailDraftMessage>);

// A draft that was created, updated or fetched.
struct GmailDraftResource {
  std::string id;
  GmailDraftMessage message;
  bool operator==(const GmailDraftResource&) const = default;
};
const record::Schema<GmailDraftResource>& record_schema(record::Tag<GmailDraftResource>);

struct GoogleErrorDetail {
  std::optional<std::string> reason;
  bool operator==(const GoogleErrorDetail&) const = default;
};
const record::Schema<GoogleErrorDetail>& record_schema(record::Tag<GoogleErrorDetail>);

struct GoogleError {
  std::vector<GoogleErrorDetail> errors;
  bool operator==(const GoogleError&) const = default;
};
const record::Schema<GoogleError>& record_schema(record::Tag<GoogleError>);

// The body of a failed reply: {"error": {...}} or {"error": null}.
struct GoogleErrorEnvelope {
  std::optional<GoogleError> error;
  bool operator==(const GoogleErrorEnvelope&) const = default;
};
const record::Schema<GoogleErrorEnvelope>& record_schema(record::Tag<GoogleErrorEnvelope>);

record::Result<GmailDraftResource> read_draft_resource(std::string_view text);
record::Result<GmailDraftMessage> read_draft_message(std::string_view text);
record::Result<GmailDraftMessage> read_draft_message(const nlohmann::json& value);
record::Result<GoogleErrorEnvelope> read_error_envelope(std::string_view text);

}  // namespace pimo::gmail_drafts

// Records of the accounts subsystem read from Google's replies: the error
// object of a failed Google API reply, of which only the reason words of its
// items are read. Keys the records do not name are skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"

namespace pimo::account {

struct GoogleApiErrorDetail {
  std::optional<std::string> reason;
  bool operator==(const GoogleApiErrorDetail&) const = default;
};
const record::Schema<GoogleApiErrorDetail>& record_schema(record::Tag<GoogleApiErrorDetail>);

struct GoogleApiErrorBody {
  std::vector<GoogleApiErrorDetail> errors;
  bool operator==(const GoogleApiErrorBody&) const = default;
};
const record::Schema<GoogleApiErrorBody>& record_schema(record::Tag<GoogleApiErrorBody>);

// The body of a failed reply: {"error": {...}} or {"error": null}.
struct GoogleApiErrorEnvelope {
  std::optional<GoogleApiErrorBody> error;
  bool operator==(const GoogleApiErrorEnvelope&) const = default;
};
const record::Schema<GoogleApiErrorEnvelope>& record_schema(record::Tag<GoogleApiErrorEnvelope>);

record::Result<GoogleApiErrorEnvelope> read_google_api_error(std::string_view text);

}  // namespace pimo::account

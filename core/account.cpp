#include "core/account.h"

namespace pimo::account {

const record::Schema<GoogleApiErrorDetail>& record_schema(record::Tag<GoogleApiErrorDetail>) {
  static const record::Schema<GoogleApiErrorDetail> schema{
      "GoogleApiErrorDetail", {record::optional("reason", &GoogleApiErrorDetail::reason)}};
  return schema;
}

const record::Schema<GoogleApiErrorBody>& record_schema(record::Tag<GoogleApiErrorBody>) {
  static const record::Schema<GoogleApiErrorBody> schema{"GoogleApiErrorBody",
                                                         {record::defaulted("errors", &GoogleApiErrorBody::errors)}};
  return schema;
}

const record::Schema<GoogleApiErrorEnvelope>& record_schema(record::Tag<GoogleApiErrorEnvelope>) {
  static const record::Schema<GoogleApiErrorEnvelope> schema{
      "GoogleApiErrorEnvelope", {record::optional("error", &GoogleApiErrorEnvelope::error)}};
  return schema;
}

record::Result<GoogleApiErrorEnvelope> read_google_api_error(std::string_view text) {
  return record::read<GoogleApiErrorEnvelope>(text);
}

}  // namespace pimo::account

// The conventions every command handler shares: the reply envelope, reading
// request fields one by one, and the failure replies.
//
// Reading rules: a field is absent when the parameters are not an object or
// the key is missing; a value of another JSON type than expected counts as
// absent too (not as an error). Identifiers are trimmed of Unicode white
// space and a blank text counts as absent, unless a reader says "raw".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors.h"

namespace pimo::handler_support {

// The reply of one command: {"ok", "data", "error"}.
struct CoreResponseEnvelope {
  bool ok = false;
  std::optional<nlohmann::json> data;
  // The data object written ahead as the reply writer writes `data`: when
  // set, the reply carries this text and `data` is left empty.
  std::optional<std::string> data_text;
  std::optional<errors::ErrorEnvelope> error;
};

// ok true with the data object (keys come out in ascending byte order).
CoreResponseEnvelope success(nlohmann::json data);
// ok true with the data object's compact JSON text, written ahead for a large
// answer instead of a tree (keys in ascending byte order, strings in
// record::append_quoted_replacing's form, so the reply reads as `success`'s).
CoreResponseEnvelope success_text(std::string data_json);
// ok false with the error body and no data.
CoreResponseEnvelope failure(errors::ErrorEnvelope error);
CoreResponseEnvelope failure(errors::DomainCode code, std::string provider_code, std::int32_t http_or_proto_code,
                             std::string debug_message);

// The field of an object, or nullptr when `params` is not an object or has
// no such key.
const nlohmann::json* field(const nlohmann::json& params, std::string_view key);

// A JSON string field as it is (not trimmed).
std::optional<std::string> read_raw_string(const nlohmann::json& params, std::string_view key);
// A JSON string field trimmed; absent when blank after trimming.
std::optional<std::string> read_trimmed_string(const nlohmann::json& params, std::string_view key);
// true or false only.
std::optional<bool> read_bool(const nlohmann::json& params, std::string_view key);
// A whole JSON number (written without fraction or exponent) that fits a
// signed 64-bit integer.
std::optional<std::int64_t> read_i64(const nlohmann::json& params, std::string_view key);
// The string elements of an array field, in order, as they are; other
// elements are skipped. Empty when the field is absent or not an array.
std::vector<std::string> read_raw_string_list(const nlohmann::json& params, std::string_view key);
// The string elements of an array field, trimmed, blank ones skipped.
std::vector<std::string> read_id_list(const nlohmann::json& params, std::string_view key);

// Whether the parameters are a JSON object without members.
bool is_empty_object(const nlohmann::json& params);

// VALIDATION_FAILED, `provider_code`, 400, "<method> accepts an empty object."
CoreResponseEnvelope empty_object_required(std::string_view method, std::string provider_code);

// VALIDATION_FAILED, "FIELD_REQUIRED", 400, "'<key>' is required."
CoreResponseEnvelope field_required(std::string_view key);
// VALIDATION_FAILED, "INVALID_ARGS", 400, "<key> is required"
CoreResponseEnvelope invalid_args_required(std::string_view key);
// VALIDATION_FAILED, `provider_code`, 400, `message`.
CoreResponseEnvelope validation_failed(std::string provider_code, std::string message);
// For fields whose text is written into a message header (a display name, an
// address): VALIDATION_FAILED, "INVALID_HEADER_TEXT", 400, "'<key>' must not
// contain CR, LF or NUL." for the first of `keys` whose string value holds
// one; none when no such field does.
std::optional<CoreResponseEnvelope> refuse_header_line_breaks(const nlohmann::json& params,
                                                              std::initializer_list<std::string_view> keys);
// A failed store operation: `domain` (LOCAL_DB_LOCKED for most commands),
// the operation's code, 500, and the failure text.
CoreResponseEnvelope store_failed(errors::DomainCode domain, std::string provider_code, std::string failure_text);

// Epoch milliseconds now (seconds times 1,000 plus the milliseconds of the
// fraction); 0 when the clock reads before 1970.
std::int64_t epoch_ms_now();

}  // namespace pimo::handler_support

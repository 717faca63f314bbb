/*
 * Builds the reply of a command and reads its request parameters. The typed readers look their key
 * up through field, so one null check covers both parameters that are no object and a missing key,
 * and a type check of their own covers the rest. The refusals run through validation_failed or
 * store_failed into the failure overload that takes a code, where errors::build_error makes the
 * error body. No state is kept between calls.
 */
#include "core/handler_support.h"

#include <chrono>
#include <limits>

#include "core/environment.h"
#include "core/text.h"

namespace pimo::handler_support {

using nlohmann::json;

// The initializers are positional (ok, data, data_text, error), here and in the two builders
// below, so a change to the member order of CoreResponseEnvelope must be carried into them.
CoreResponseEnvelope success(json data) { return CoreResponseEnvelope{true, std::move(data), std::nullopt, std::nullopt}; }

CoreResponseEnvelope success_text(std::string data_json) {
  return CoreResponseEnvelope{true, std::nullopt, std::move(data_json), std::nullopt};
}

CoreResponseEnvelope failure(errors::ErrorEnvelope error) {
  return CoreResponseEnvelope{false, std::nullopt, std::nullopt, std::move(error)};
}

CoreResponseEnvelope failure(errors::DomainCode code, std::string provider_code, std::int32_t http_or_proto_code,
                             std::string debug_message) {
  return failure(errors::build_error(code, std::move(provider_code), http_or_proto_code, std::move(debug_message)));
}

// The result points into `params` and copies nothing: it is valid only while `params` lives and
// that member stays in place. A key holding JSON null gives a pointer to a null value, not
// nullptr, which the readers then turn away by type.
const json* field(const json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

std::optional<std::string> read_raw_string(const json& params, std::string_view key) {
  const json* value = field(params, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> read_trimmed_string(const json& params, std::string_view key) {
  const json* value = field(params, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  auto trimmed = text::trim_unicode(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<bool> read_bool(const json& params, std::string_view key) {
  const json* value = field(params, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<std::int64_t> read_i64(const json& params, std::string_view key) {
  const json* value = field(params, key);
  if (value == nullptr) return std::nullopt;
  // The unsigned test has to come first, because is_number_integer is true for unsigned values as
  // well and get would wrap a large one to a negative number. 9223372036854775808, one above the
  // maximum, is therefore absent, while -5 passes through the signed branch and 5.0, a
  // floating-point value, reaches neither.
  if (value->is_number_unsigned()) {
    auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

std::vector<std::string> read_raw_string_list(const json& params, std::string_view key) {
  std::vector<std::string> out;
  const json* value = field(params, key);
  if (value == nullptr || !value->is_array()) return out;
  // Skipped elements leave no gap, so positions in the result can differ from those in the
  // request: ["a", 1, "b"] gives "a" and "b".
  for (const auto& element : *value) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

std::vector<std::string> read_id_list(const json& params, std::string_view key) {
  std::vector<std::string> out;
  const json* value = field(params, key);
  if (value == nullptr || !value->is_array()) return out;
  for (const auto& element : *value) {
    if (!element.is_string()) continue;
    auto trimmed = text::trim_unicode(element.get_ref<const std::string&>());
    // Duplicates stay: [" a ", "", 7, "a"] gives "a" twice.
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

bool is_empty_object(const json& params) { return params.is_object() && params.empty(); }

CoreResponseEnvelope empty_object_required(std::string_view method, std::string provider_code) {
  return validation_failed(std::move(provider_code), std::string(method) + " accepts an empty object.");
}

CoreResponseEnvelope field_required(std::string_view key) {
  return validation_failed("FIELD_REQUIRED", "'" + std::string(key) + "' is required.");
}

// Tests the text before any trimming, so a trailing LF is refused even where a trimming reader
// would drop it. A missing or non-string field passes, which leaves the check for required fields
// to the caller.
std::optional<CoreResponseEnvelope> refuse_header_line_breaks(const nlohmann::json& params,
                                                              std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const nlohmann::json* value = field(params, key);
    if (value == nullptr || !value->is_string()) continue;
    if (text::holds_line_break_or_nul(value->get_ref<const std::string&>())) {
      return validation_failed("INVALID_HEADER_TEXT", "'" + std::string(key) + "' must not contain CR, LF or NUL.");
    }
  }
  return std::nullopt;
}

CoreResponseEnvelope invalid_args_required(std::string_view key) {
  return validation_failed("INVALID_ARGS", std::string(key) + " is required");
}

CoreResponseEnvelope validation_failed(std::string provider_code, std::string message) {
  return failure(errors::DomainCode::ValidationFailed, std::move(provider_code), 400, std::move(message));
}

CoreResponseEnvelope store_failed(errors::DomainCode domain, std::string provider_code, std::string failure_text) {
  return failure(domain, std::move(provider_code), 500, std::move(failure_text));
}

// The cast drops the part below a millisecond, so 1,500.9 ms gives 1500.
std::int64_t epoch_ms_now() {
  auto since = environment::process_default()->wall_now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace pimo::handler_support

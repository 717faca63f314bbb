// MIME parameter values of one BODYSTRUCTURE node: plain values, RFC 2231
// extended values (charset'language'percent-encoded text) and numbered
// continuations, looked up by name without regard to ASCII case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/imap_client/parser.h"

namespace pimo::imap_client {

// Largest total of matching names and values looked at, in bytes.
inline constexpr std::size_t kParameterBytesLimit = 16'384;
// Continuation indexes run from 0 to 31.
inline constexpr std::uint32_t kMaxContinuations = 32;

struct ParameterNameMatch {
  enum class Form : std::uint8_t { None, Plain, Extended, Continuation };
  Form form = Form::None;
  std::uint32_t index = 0;  // Continuation only
  bool encoded = false;     // Continuation only: a trailing "*"
  bool operator==(const ParameterNameMatch&) const = default;
};

// "name" is plain, "name*" extended, "name*N" or "name*N*" a continuation
// with N below 32.
ParameterNameMatch match_parameter_name(std::string_view parameter_name, std::string_view wanted);

enum class ParameterList : std::uint8_t { Disposition, ContentType };

// The value of the wanted parameter: a usable extended value, else joined
// continuations, else the plain value; none when nothing usable is present
// or the matching parameters exceed 16,384 bytes.
std::optional<std::string> mime_parameter_value(const BodyStructure& node, ParameterList list,
                                                std::string_view wanted);

// "%XY" escapes to bytes; a "%" without two hexadecimal digits fails.
std::optional<std::string> percent_decode_strict(std::string_view text);

}  // namespace pimo::imap_client

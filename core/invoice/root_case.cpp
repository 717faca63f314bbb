#include "core/invoice/root_case.h"

#include <unicode/ustring.h>

#include <cstdint>
#include <optional>

#include "core/text.h"

namespace pimo::invoice::root_case {
namespace {

// UTF-8 to UTF-16 and back through ICU; none for text ICU refuses.
std::optional<std::u16string> utf16_of(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<std::int32_t>(text.size()), &status);
  if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR) return std::nullopt;
  std::u16string out(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), length, nullptr, text.data(), static_cast<std::int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

std::optional<std::string> utf8_of(const std::u16string& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length = 0;
  u_strToUTF8(nullptr, 0, &length, text.data(), static_cast<std::int32_t>(text.size()), &status);
  if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR) return std::nullopt;
  std::string out(static_cast<std::size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), length, nullptr, text.data(), static_cast<std::int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

// Upper or lower case by Unicode's full case mapping ("ß" gives "SS") in the
// root locale, whatever the process's locale is: a key must not depend on
// it (GLib's mapping follows LC_CTYPE, so under a Turkish locale "I" would
// lower to a dotless "ı" and "Initech" and "initech" would part). The text
// is valid UTF-8; text ICU refuses is kept as it is.
std::string mapped_case(std::string_view text, bool upper) {
  if (text.empty()) return {};
  auto source = utf16_of(text);
  if (!source) return std::string(text);
  std::u16string mapped(source->size(), u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const auto map = upper ? &u_strToUpper : &u_strToLower;
    const std::int32_t length = map(mapped.data(), static_cast<std::int32_t>(mapped.size()), source->data(),
                                    static_cast<std::int32_t>(source->size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      mapped.assign(static_cast<std::size_t>(length), u'\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    mapped.resize(static_cast<std::size_t>(length));
    return utf8_of(mapped).value_or(std::string(text));
  }
  return std::string(text);
}

}  // namespace

std::string root_lower(std::string_view text) {
  if (!text::is_valid_utf8(text) || text.find('\0') != std::string_view::npos) return text::ascii_lower(text);
  return mapped_case(text, false);
}

std::string root_upper(std::string_view text) {
  if (!text::is_valid_utf8(text) || text.find('\0') != std::string_view::npos) return std::string(text);
  return mapped_case(text, true);
}

}  // namespace pimo::invoice::root_case

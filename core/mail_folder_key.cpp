#include "core/mail_folder_key.h"

#include "core/text.h"

namespace pimo::mail {

std::string normalize_mail_folder_key(std::string_view input) {
  std::string_view trimmed = text::trim_unicode(input);
  if (trimmed.size() >= kLabelPrefix.size() && text::ascii_lower(trimmed.substr(0, kLabelPrefix.size())) == kLabelPrefix) {
    return std::string(kLabelPrefix) + std::string(trimmed.substr(kLabelPrefix.size()));
  }
  return text::ascii_lower(trimmed);
}

}  // namespace pimo::mail

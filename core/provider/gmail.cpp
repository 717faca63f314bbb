/*
 * Defines the Gmail adapter object and tests for the all-mail folder before applying the common
 * folder rule.
 */
#include "core/provider/gmail.h"

#include "core/text.h"

namespace pimo::provider::gmail {

const GmailAdapter GMAIL_ADAPTER;

std::optional<FolderRole> folder_role_from_name(std::string_view name) {
  const std::string lowered = text::ascii_lower(text::trim_unicode(name));
  // Must run first: "[Gmail]/All Mail/Sent" is Archive here, but the common rule would find "sent"
  // and answer Sent.
  if (lowered.find("[gmail]/all mail") != std::string::npos || lowered == "all mail") return FolderRole::Archive;
  // The provider:: qualifier is needed; the bare name would call this function again without end.
  return provider::folder_role_from_name(name);
}

}  // namespace pimo::provider::gmail

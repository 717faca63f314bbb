// The ordered candidate mailbox names of each folder role per provider kind,
// tried when a folder key names a role rather than a mailbox.
#pragma once

#include <span>
#include <string_view>

#include "core/provider/provider_kind.h"

namespace pimo::provider::imap_mailbox_names {

// The role word is trimmed and ASCII-lower-cased and must then be "inbox",
// "sent", "drafts", "trash", "spam" or "archive"; anything else gives the
// empty list. The names are static and come in the order to try them.
std::span<const std::string_view> imap_mailbox_candidates(ProviderKind kind, std::string_view role);

}  // namespace pimo::provider::imap_mailbox_names

// The provider kind of an account and its wire name ("gmail", "qq", ...),
// as the account store, the store's provider_kind columns and the command
// protocol carry it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pimo::provider {

enum class ProviderKind : std::uint8_t {
  Gmail,
  Microsoft,
  Netease163,
  Qq,
  Mail139,
  Mail189,
  Aliyun,
  ICloud,
  Custom,
};

// Trims Unicode white space, then matches one of the nine wire names with
// ASCII letters compared without regard to case; anything else gives none.
std::optional<ProviderKind> from_wire(std::string_view text);
std::string_view as_wire(ProviderKind kind);

// Accounts synchronised over IMAP (everything but Gmail and Microsoft).
bool is_imap_kind(ProviderKind kind);

}  // namespace pimo::provider

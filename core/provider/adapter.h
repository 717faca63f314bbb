// The provider adapter: what the core knows about one provider kind behind
// one interface (static description, server presets, folder roles, failure
// mapping, synchronisation strategy). One stateless adapter per kind lives
// for the life of the process; callers look it up by kind.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/errors.h"
#include "core/provider/endpoints.h"
#include "core/provider/provider_kind.h"
#include "core/provider/strategy.h"

namespace pimo::provider {

// The static profile of a provider.
struct ProviderDescriptor {
  std::optional<std::uint64_t> size_limit;  // attachment bytes; none for custom servers
  std::string_view folder_naming_scheme;    // "gmail_labels", "outlook_defaults" or "imap_common"
  std::array<bool, 4> capability_flags{};   // kept as data, in order
  ProviderKind kind;
};

enum class FolderRole : std::uint8_t { Inbox, Sent, Drafts, Trash, Archive, Spam };

// The outcome of mapping a provider failure.
struct MappedProviderError {
  // "relogin", "re_authorize", "retry_later", "enable_imap",
  // "check_smtp_settings" or "check_network".
  std::string_view advice;
  errors::DomainCode domain_code;
  bool retryable = false;

  bool operator==(const MappedProviderError&) const = default;
};

// A structured provider failure.
struct HttpFailure {
  std::uint16_t status = 0;
  std::string body;
};
struct ImapFailure {
  std::optional<std::string> code;  // the bracketed response code
  std::string text;
};
struct SmtpFailure {
  std::uint16_t code = 0;
};
struct TransportFailure {
  std::string message;
};
// Any failure outside the four above; maps to INTERNAL.
struct OtherFailure {
  std::string message;
};
using ProviderFailure = std::variant<HttpFailure, ImapFailure, SmtpFailure, TransportFailure, OtherFailure>;

// The common folder-role rule: trimmed, ASCII-lower-cased, first role word
// contained wins (inbox, sent, draft, trash/deleted, archive/all mail,
// spam/junk).
std::optional<FolderRole> folder_role_from_name(std::string_view name);

// The shared body of every adapter's classify_error.
MappedProviderError classify_error_scaffold(const ProviderFailure& failure);

class ProviderAdapter {
 public:
  virtual ~ProviderAdapter() = default;
  virtual const ProviderDescriptor& descriptor() const = 0;
  // The adapter's built-in server settings, or nullptr (Gmail, Custom).
  virtual const DefaultEndpoints* default_endpoints() const = 0;
  // The preset for an account's own address, built on each call.
  virtual std::optional<ProviderEndpoints> endpoints_for_identity(std::string_view identity) const;
  virtual std::optional<FolderRole> normalize_folder_role(std::string_view name) const;
  // Maps the text of a provider failure (the shared text classifier).
  MappedProviderError map_error(std::string_view text) const;
  MappedProviderError classify_error(const ProviderFailure& failure) const;
  // The synchronisation strategy of the kind; nullptr when none serves it.
  virtual const strategy::ProviderSyncStrategy* sync_strategy() const;
};

// The adapter of any of the nine kinds.
const ProviderAdapter& adapter_for(ProviderKind kind);
// The adapter of one of the eight fixed kinds; nullptr for Custom, which
// callers handle through the account's own endpoints.
const ProviderAdapter* adapter_for_kind(ProviderKind kind);

}  // namespace pimo::provider

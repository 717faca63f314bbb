// The synchronisation strategy of a provider kind, as far as the adapters
// hand it out: a marker naming which sync engine serves the kind. The
// engines themselves live in sync_gmail/ and sync_imap/.
#pragma once

#include <cstdint>

namespace pimo::provider {

class ProviderSyncStrategy {
 public:
  enum class Kind : std::uint8_t { Gmail = 0, Imap = 1 };
  constexpr explicit ProviderSyncStrategy(Kind kind) : kind_(kind) {}
  constexpr Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

inline constexpr ProviderSyncStrategy GMAIL_SYNC_STRATEGY{ProviderSyncStrategy::Kind::Gmail};
inline constexpr ProviderSyncStrategy IMAP_SYNC_STRATEGY{ProviderSyncStrategy::Kind::Imap};

}  // namespace pimo::provider

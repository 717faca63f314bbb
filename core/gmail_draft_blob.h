// The Gmail size check of a provider draft's MIME blob: the blob is built
// and stored by the outbox's draft preparation, and a draft whose encoded
// message passes Gmail's message size limit is refused before any upload.
// A blocking step (the preparation writes the blob store).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace pimo::draft_sync {

inline constexpr std::uint64_t kGmailMessageSizeLimit = 26'214'400;

// The stored MIME blob of a draft (its reference), its encoded size and the
// provider raw hash of its bytes, taken while they were written.
struct ProviderDraftMimeBlob {
  std::string blob;
  std::uint64_t encoded_size = 0;
  std::string provider_raw_hash;
  bool operator==(const ProviderDraftMimeBlob&) const = default;
};

// Builds and stores the blob of one draft (the outbox's preparation, bound
// to the draft's content).
using ProviderDraftMimePreparation = std::function<std::expected<ProviderDraftMimeBlob, std::string>()>;

// The prepared blob, or the preparation's failure, or "Encoded message size
// N bytes exceeds Gmail limit of 26214400 bytes" (the stored blob stays).
std::expected<ProviderDraftMimeBlob, std::string> prepare_gmail_draft_blob(const ProviderDraftMimePreparation& prepare);

}  // namespace pimo::draft_sync

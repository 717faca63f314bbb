// The provider raw hash of a draft's source: the digest that names the exact
// bytes a provider holds for a draft, taken while the bytes stream past.
#pragma once

#include <string>
#include <string_view>

#include "core/blob_store.h"

namespace pimo::imap_client {

inline constexpr std::string_view kDraftRawHashTag = "pimo-draft-raw-v1";

// SHA-256 over the tag, one 0x00 byte and the source's bytes as they are.
class DraftRawHash {
 public:
  DraftRawHash() : hash_(kDraftRawHashTag) {}
  void update(std::string_view bytes) { hash_.update(bytes); }
  std::string hex() const { return hash_.hex(); }  // 64 lower-case hexadecimal characters

 private:
  blob_store::TaggedSha256 hash_;
};

}  // namespace pimo::imap_client

/*
 * Runs the supplied preparation once and checks the size it reports, passing a failure through
 * untouched.
 */
#include "core/gmail_draft_blob.h"

namespace pimo::draft_sync {

std::expected<ProviderDraftMimeBlob, std::string> prepare_gmail_draft_blob(const ProviderDraftMimePreparation& prepare) {
  auto prepared = prepare();
  if (!prepared) return prepared;
  // Exactly 26214400 bytes still passes; 26214401 is the first size refused.
  if (prepared->encoded_size > kGmailMessageSizeLimit) {
    return std::unexpected("Encoded message size " + std::to_string(prepared->encoded_size) +
                           " bytes exceeds Gmail limit of " + std::to_string(kGmailMessageSizeLimit) + " bytes");
  }
  return prepared;
}

}  // namespace pimo::draft_sync

// The Gmail size check of a provider draft's MIME blob.
#include "core/gmail_draft_blob.h"

#include <gtest/gtest.h>

namespace pimo::draft_sync {
namespace {

TEST(GmailDraftBlob, RefusesMessagesPastTheGmailLimit) {
  struct Case {
    std::uint64_t size;
    std::optional<std::string> failure;
  };
  // The limit itself is accepted and one byte more is refused: 26,214,400 is 25 * 1024 * 1024. The
  // failure text names both the actual size and the limit.
  const Case cases[] = {
      {0, std::nullopt},
      {26'214'400, std::nullopt},
      {26'214'401, "Encoded message size 26214401 bytes exceeds Gmail limit of 26214400 bytes"},
  };
  for (const auto& c : cases) {
    // Counts the calls: the preparation must run exactly once, whether its blob is then accepted
    // or refused for its size.
    int prepared = 0;
    ProviderDraftMimePreparation prepare = [&]() -> std::expected<ProviderDraftMimeBlob, std::string> {
      ++prepared;
      return ProviderDraftMimeBlob{"blob:sha256:ab", c.size, "raw"};
    };
    auto blob = prepare_gmail_draft_blob(prepare);
    EXPECT_EQ(prepared, 1);
    if (c.failure) {
      ASSERT_FALSE(blob.has_value()) << c.size;
      EXPECT_EQ(blob.error(), *c.failure);
    } else {
      ASSERT_TRUE(blob.has_value()) << blob.error();
      // An accepted blob comes back with every field as it was prepared.
      EXPECT_EQ(*blob, (ProviderDraftMimeBlob{"blob:sha256:ab", c.size, "raw"}));
    }
  }
  // When the preparation itself fails, its own error text comes back unchanged.
  ProviderDraftMimePreparation refused = []() -> std::expected<ProviderDraftMimeBlob, std::string> {
    return std::unexpected(std::string("Draft has no selected account"));
  };
  EXPECT_EQ(prepare_gmail_draft_blob(refused).error(), "Draft has no selected account");
}

}  // namespace
}  // namespace pimo::draft_sync

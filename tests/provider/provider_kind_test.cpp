/*
 * Checks the conversion between provider kinds and their wire names, and which kinds count as
 * IMAP.
 */
#include "core/provider/provider_kind.h"

#include <gtest/gtest.h>

namespace pimo::provider {
namespace {

TEST(ProviderKind, WireNamesTrimmedAndWithoutRegardToAsciiCase) {
  struct Case {
    const char* text;
    std::optional<ProviderKind> kind;
  };
  // Trimming covers Unicode spaces, but inner spaces stay, so "mail 139" fails. Product names such
  // as "outlook" are no aliases.
  const Case cases[] = {
      {"NETEASE163", ProviderKind::Netease163},
      {"\tqq\n", ProviderKind::Qq},
      {"Custom", ProviderKind::Custom},
      {"\u3000 Gmail \u00a0", ProviderKind::Gmail},  // Unicode white space
      {"mail 139", std::nullopt},
      {"gmail.com", std::nullopt},
      {"outlook", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(from_wire(c.text), c.kind) << c.text;
  for (auto kind : {ProviderKind::Gmail, ProviderKind::Mail189, ProviderKind::ICloud}) {
    EXPECT_EQ(from_wire(as_wire(kind)), kind);
  }
  // Microsoft is not an IMAP kind, although its adapter has default IMAP endpoints.
  EXPECT_FALSE(is_imap_kind(ProviderKind::Gmail));
  EXPECT_FALSE(is_imap_kind(ProviderKind::Microsoft));
  EXPECT_TRUE(is_imap_kind(ProviderKind::Custom));
}

}  // namespace
}  // namespace pimo::provider

/*
 * Checks the reading of URL queries at two levels: one function finds the first value of a name in
 * a whole URL, the other splits a bare query into ordered pairs. Both decode + and %XX and leave
 * malformed escapes as text.
 */
#include "core/invoice/remote_original.h"

#include <gtest/gtest.h>

namespace pimo::invoice::remote_original {
namespace {

TEST(InvoiceLinkQuery, FirstPairDecoded) {
  struct Case {
    std::string_view url;
    std::string_view name;
    std::optional<std::string> want;
  };
  // Names are compared after decoding and with case, so na%6De is found as name but code is not
  // found as Code. The fragment does not belong to the query.
  const Case cases[] = {
      {"https://x.example/d?code=A%20B&code=C", "code", "A B"},
      {"https://x.example/d?code=A%20B&code=C", "Code", std::nullopt},
      {"https://x.example/d", "code", std::nullopt},
      {"https://x.example/d?a=1+2&b=", "a", "1 2"},
      {"https://x.example/d?a=1&b=", "b", ""},
      {"https://x.example/d?flag&x=1", "flag", ""},
      {"https://x.example/d?na%6De=v", "name", "v"},
      {"https://x.example/d?a=%E5%8F%91%E7%A5%A8", "a", "发票"},
      {"https://x.example/d?a=100%&b=%zz", "a", "100%"},
      {"https://x.example/d?a=1#b=2", "b", std::nullopt},
      {"https://x.example/d?&&a=3", "a", "3"},
      {"https://x.example/d?#a=1", "a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(query_param_value(c.url, c.name), c.want) << c.url << " " << c.name;
}

TEST(InvoiceLinkQuery, PairsInOrder) {
  struct Case {
    std::string_view query;
    std::vector<QueryPair> want;
  };
  // Here b without = has no value, while c= has an empty one. The first = splits the pair, so 1=2
  // stays whole.
  const Case cases[] = {
      {"", {}},
      {"&&", {}},
      {"a=1&&b&c=", {{"a", "1"}, {"b", std::nullopt}, {"c", ""}}},
      {"a+b=%41%zz&%E5%8F%91=1=2", {{"a b", "A%zz"}, {"\xE5\x8F\x91", "1=2"}}},
      {"k=%FF", {{"k", "\xFF"}}},
  };
  for (const auto& c : cases) {
    const auto got = query_pairs(c.query);
    ASSERT_EQ(got.size(), c.want.size()) << c.query;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.want[i].name) << c.query;
      EXPECT_EQ(got[i].value, c.want[i].value) << c.query;
    }
  }
}

}  // namespace
}  // namespace pimo::invoice::remote_original

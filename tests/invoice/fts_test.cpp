#include "core/invoice/fts.h"

#include <gtest/gtest.h>

namespace pimo::invoice::fts {
namespace {

TEST(InvoiceFts, PrepareQuery) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"   ", ""},
      {"\t\xE3\x80\x80 ", ""},
      {"发票", "\"发票\""},
      {" 发票 ", "\"发票\""},
      {"acme corp", "\"acme corp\""},
      {"12345678", "\"12345678\""},
      // The user's own expression, also when its quotes do not pair.
      {"a\"b", "a\"b"},
      {"\"abc", "\"abc"},
      {"\"北京\" OR \"上海\"", "\"北京\" OR \"上海\""},
      {"北京百度网讯", "\"北京\" AND \"百度\" AND \"网讯\""},
      {"百度 公司", "\"百度\" AND \"公司\""},
  };
  for (const auto& [text, expr] : cases) EXPECT_EQ(prepare_query(text), expr) << text;
}

TEST(InvoiceFts, PrepareForFts) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"04403180021100000001", "04403180021100000001"},
      {"ACME Corp.", "ACME Corp."},
      {"北京百度网讯科技有限公司", "北京 百度 百度网 网讯 科技 有限 有限公司 公司"},
      {"百度（北京）", "百度 北京"},
  };
  for (const auto& [text, stored] : cases) EXPECT_EQ(prepare_for_fts(text), stored) << text;
}

}  // namespace
}  // namespace pimo::invoice::fts

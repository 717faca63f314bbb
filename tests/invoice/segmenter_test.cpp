#include "core/invoice/segmenter.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/invoice/fts.h"
#include "core/runtime.h"
#include "support/bridge_client.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace pimo::invoice::segmenter {
namespace {

// A small dictionary and a model that reads 鑫淼 as one word and 森 alone.
constexpr std::string_view kFixture =
    "start B -0.26\nstart E -3.14e+100\nstart M -3.14e+100\nstart S -1.46\n"
    "trans B E -0.51\ntrans B M -0.91\ntrans E B -0.58\ntrans E S -0.80\n"
    "trans M E -0.33\ntrans M M -1.26\ntrans S B -0.72\ntrans S S -0.66\n"
    "emit B 鑫 -1.0\nemit E 淼 -1.0\nemit S 鑫 -12.0\nemit S 淼 -12.0\nemit S 森 -1.0\n"
    "word 北京 100\nword 百度 50\nword 科技 40\nword 有限 20\nword 公司 80\nword 有限公司 60\n"
    "word 发票 30\nword 电子发票 5\n";

const Segmenter& fixture() {
  static const Segmenter s = *Segmenter::from_text(std::string(kFixture));
  return s;
}

std::vector<std::string> strings(const std::vector<std::string_view>& words) { return {words.begin(), words.end()}; }
using Words = std::vector<std::string>;

TEST(Segmenter, FullModeGivesEveryWordInTextOrder) {
  struct Case {
    std::string_view text;
    Words words;
  };
  const Case cases[] = {
      // Overlapping words; 京, 度, 限 and 司 lie inside words already given.
      {"北京百度科技有限公司", {"北京", "百度", "科技", "有限", "有限公司", "公司"}},
      // A character of no word comes out alone.
      {"北京鑫", {"北京", "鑫"}},
      // 电 and 子 start no word but lie inside 电子发票.
      {"电子发票", {"电子发票", "发票"}},
      // ASCII runs whole, separators dropped.
      {"ACME 公司, No.12", {"ACME", "公司", "No", "12"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(strings(fixture().cut_full(c.text)), c.words) << c.text;
}

TEST(Segmenter, PreciseModeTakesTheMostLikelyRouteAndGuessesUnknownRuns) {
  struct Case {
    std::string_view text;
    Words words;
  };
  const Case cases[] = {
      {"北京百度科技有限公司", {"北京", "百度", "科技", "有限公司"}},
      // Two characters of no word: the model joins them.
      {"北京鑫淼公司", {"北京", "鑫淼", "公司"}},
      // One unknown character stays alone.
      {"森公司", {"森", "公司"}},
      {"ABC公司", {"ABC", "公司"}},
      {"发票 (电子)", {"发票", " ", "(", "电", "子", ")"}},
  };
  for (const auto& c : cases) EXPECT_EQ(strings(fixture().cut_precise(c.text)), c.words) << c.text;
}

TEST(Segmenter, ModelAloneOverUnknownRuns) {
  EXPECT_EQ(strings(fixture().cut_hmm("鑫淼森")), (Words{"鑫淼", "森"}));
  EXPECT_EQ(strings(fixture().cut_hmm("鑫淼 v2")), (Words{"鑫淼", " ", "v2"}));
}

TEST(Segmenter, RefusesMalformedData) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"word 北京\n", "segmenter data line 1: too few fields"},
      {"start B -1\nword 北京 x\n", "segmenter data line 2: bad frequency"},
      {"start Q -1\n", "segmenter data line 1: bad state"},
      {"emit B 北京 -1\n", "segmenter data line 1: bad character"},
      {"other a 1\n", "segmenter data line 1: unknown record"},
  };
  for (const auto& [text, error] : cases) {
    auto s = Segmenter::from_text(std::string(text));
    ASSERT_FALSE(s) << text;
    EXPECT_EQ(s.error(), error);
  }
}

TEST(Segmenter, RealDictionaryCutsCompanyNames) {
  const auto& s = instance();
  EXPECT_GT(s.word_count(), 300'000u);
  const auto full = strings(s.cut_full("北京百度网讯科技有限公司"));
  for (std::string_view w : {"北京", "百度", "科技", "有限", "有限公司", "公司"})
    EXPECT_NE(std::find(full.begin(), full.end(), w), full.end()) << w;
  EXPECT_EQ(strings(s.cut_precise("北京百度网讯科技有限公司")),
            (Words{"北京", "百度", "网讯", "科技", "有限公司"}));
  EXPECT_EQ(strings(s.cut_precise("上海浦东发展银行股份有限公司")),
            (Words{"上海浦东发展银行", "股份", "有限公司"}));
  // The same instance for every caller.
  EXPECT_EQ(&instance(), &s);
}

// A core's start builds the segmenter on the blocking pool: with every
// thread of the pool held (and more holders queued behind them), the start
// still returns and nothing is built; once the pool is free the segmenter is
// built without any call, so the first search finds it ready. (This process
// has not used the segmenter before: each test runs in a process of its own.)
TEST(SegmenterPreload, ACoreStartBuildsItOnTheBlockingPoolWithoutWaitingForIt) {
  ASSERT_FALSE(is_built());
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 256; ++i) {
    auto hold = [released] { released.wait_for(std::chrono::seconds(30)); };
    boost::asio::post(runtime::blocking_pool(), std::move(hold));
  }
  test::TempDir root;
  auto core = std::make_unique<test::CoreOnRoot>(root.path().string());
  EXPECT_FALSE(is_built());
  release.set_value();
  EXPECT_EQ(core->init_failure(), "");
  EXPECT_TRUE(test::eventually([] { return is_built(); }, std::chrono::seconds(30)));
  EXPECT_EQ(fts::prepare_query("北京百度网讯"), "\"北京\" AND \"百度\" AND \"网讯\"");
}

}  // namespace
}  // namespace pimo::invoice::segmenter

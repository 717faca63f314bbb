// The cadence analysis of a merchant's invoices, and the rows of the active
// subscriptions read as records, on seeded rows.
#include "core/invoice/subscriptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <vector>

#include "core/invoice/rules.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"

namespace pimo::invoice::subscriptions {
namespace {

constexpr std::int64_t D = kDayMs;
constexpr std::int64_t H = 3'600'000;

// Epoch ms of a UTC calendar day.
std::int64_t day(int year, int month, int mday) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = mday;
  return static_cast<std::int64_t>(timegm(&tm)) * 1000;
}

// Issue times from a start and the gaps between them.
std::vector<std::int64_t> dates(std::int64_t start, std::initializer_list<std::int64_t> gaps) {
  std::vector<std::int64_t> out{start};
  for (auto g : gaps) out.push_back(out.back() + g);
  return out;
}

TEST(SubscriptionAnalysis, MerchantKeysFoldCaseAndSpacing) {
  EXPECT_EQ(merchant_key("  Acme   CLOUD\u3000", "usd"), "acme cloud|USD");
  EXPECT_EQ(merchant_key("acme cloud", "USD"), "acme cloud|USD");
  EXPECT_EQ(merchant_key("\u00c9COLE Stra\u00dfe", "eur"), "\u00e9cole stra\u00dfe|EUR");
  EXPECT_EQ(merchant_key("  ", "cny"), "|CNY");
  EXPECT_EQ(normalize_issuer("a\tb\n c"), "a b c");
}

// The invoice core maps case the same whatever the process's locale: under a
// Turkish one "I" would otherwise lower to a dotless "ı" and "INITECH" and
// "initech" would part, as merchants, in rule matches and in the library's
// search text. The locale is compiled into a private folder.
TEST(SubscriptionAnalysis, CaseMappingIgnoresATurkishLocale) {
  test::TempDir dir;
  const std::string made = "localedef -i tr_TR -f UTF-8 " + (dir.path() / "tr_TR.UTF-8").string() + " 2>/dev/null";
  ASSERT_EQ(std::system(made.c_str()), 0) << "localedef could not build tr_TR.UTF-8";
  ::setenv("LOCPATH", dir.path().c_str(), 1);
  const std::string before = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "tr_TR.UTF-8"), nullptr);
  rules::RuleCandidate candidate;
  candidate.issuer = "INITECH Ltd";
  rules::RuleMatch match;
  match.issuer_contains = "initech";
  const auto key = merchant_key("INITECH", "usd");
  const bool matched = rules::matches_predicate(candidate, match);
  std::setlocale(LC_ALL, before.c_str());
  ::unsetenv("LOCPATH");
  EXPECT_EQ(key, "initech|USD");
  EXPECT_TRUE(matched);
}

TEST(SubscriptionAnalysis, CadenceOfTheMedianGap) {
  const std::int64_t t = 1'700'000'000'000;
  struct Case {
    const char* name;
    std::vector<std::int64_t> times;
    std::string cadence;
    std::optional<std::int64_t> gap;  // the expected date is the last date plus this
  };
  const Case cases[] = {
      {"none", {}, "unknown", std::nullopt},
      {"one", {t}, "unknown", std::nullopt},
      {"weekly", dates(t, {7 * D, 7 * D, 7 * D}), "unknown", std::nullopt},
      {"monthly 30/31", dates(t, {30 * D, 31 * D}), "monthly", 31 * D},
      {"calendar months", {day(2025, 3, 1), day(2025, 1, 1), day(2025, 2, 1)}, "monthly", 31 * D},
      {"exactly 22 days", dates(t, {22 * D, 22 * D}), "monthly", 22 * D},
      {"a hour short of 22 days", dates(t, {22 * D - H, 22 * D - H}), "unknown", std::nullopt},
      {"40 days 23 hours", dates(t, {40 * D + 23 * H}), "monthly", 40 * D + 23 * H},
      {"41 days", dates(t, {41 * D}), "unknown", std::nullopt},
      {"quarterly", dates(t, {90 * D, 92 * D, 91 * D}), "quarterly", 91 * D},
      {"yearly", dates(t, {365 * D, 366 * D}), "yearly", 366 * D},
      {"200 days", dates(t, {200 * D}), "unknown", std::nullopt},
      {"median of three gaps", dates(t, {10 * D, 30 * D, 30 * D}), "monthly", 30 * D},
      {"even count takes the upper middle", dates(t, {45 * D, 10 * D}), "unknown", std::nullopt},
      {"even count, upper is monthly", dates(t, {30 * D, 10 * D}), "monthly", 30 * D},
      {"irregular", dates(t, {3 * D, 150 * D, 60 * D, 500 * D}), "unknown", std::nullopt},
      {"same day twice", {t, t}, "unknown", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto a = analyse_cluster({"CNY", {1}, c.times});
    EXPECT_EQ(a.cadence, c.cadence) << c.name;
    const std::optional<std::int64_t> last =
        c.times.empty() ? std::nullopt : std::optional<std::int64_t>(*std::ranges::max_element(c.times));
    EXPECT_EQ(a.last_seen_at_ms, last) << c.name;
    EXPECT_EQ(a.next_expected_at_ms, c.gap ? std::optional<std::int64_t>(*last + *c.gap) : std::nullopt) << c.name;
  }
}

TEST(SubscriptionAnalysis, AverageAndProposedStatus) {
  EXPECT_EQ(average_amount({100, 101, 101}), 100);
  EXPECT_EQ(average_amount({-5, -4}), -4);  // towards zero
  EXPECT_EQ(average_amount({INT64_MAX, INT64_MAX}), INT64_MAX);
  const std::int64_t t = 1'700'000'000'000;
  const IssuerCluster two{"CNY", {1, 1}, dates(t, {30 * D})};
  const IssuerCluster three{"CNY", {1, 1, 1}, dates(t, {30 * D, 30 * D})};
  const IssuerCluster undated{"CNY", {1, 1, 1}, {}};
  EXPECT_EQ(proposed_status(two, analyse_cluster(two)), "learning");
  EXPECT_EQ(proposed_status(three, analyse_cluster(three)), "active");
  EXPECT_EQ(proposed_status(undated, analyse_cluster(undated)), "learning");
}

class ActiveSubscriptionRows : public test::StoreTest {
 protected:
  std::expected<std::vector<ActiveSubscription>, std::string> read(const std::string& where) {
    auto stmt = c().prepare(
        "SELECT sub_id, scope_id, merchant_key, cadence, last_seen_at_ms, next_expected_at_ms, avg_amount_minor, "
        "currency, status FROM invoice_subscriptions WHERE " + where + " ORDER BY sub_id");
    EXPECT_TRUE(stmt.has_value());
    return read_active_subscriptions(*stmt);
  }
};

TEST_F(ActiveSubscriptionRows, RowsInOrderAndTheFirstUnreadableRowEndsTheRead) {
  exec("INSERT INTO invoice_subscriptions (sub_id, scope_id, merchant_key, cadence, last_seen_at_ms, "
       "next_expected_at_ms, avg_amount_minor, currency, status, created_at_ms, updated_at_ms) VALUES "
       "('a', 's', 'm1', 'monthly', 10, 20, 999, 'EUR', 'active', 1, 1), "
       "('b', 's', 'm2', 'yearly', NULL, 30, NULL, NULL, 'active', 1, 1), "
       "('c', 's', 'm3', 'monthly', 10, NULL, 5, 'EUR', 'active', 1, 1), "
       "('d', 's', 'm4', 'monthly', 'soon', 40, 5, 'EUR', 'active', 1, 1)");
  EXPECT_EQ(read("sub_id IN ('a', 'b')").value(),
            (std::vector<ActiveSubscription>{{"a", "s", "m1", "monthly", 10, 20, 999, "EUR", "active"},
                                             {"b", "s", "m2", "yearly", std::nullopt, 30, std::nullopt, std::nullopt,
                                              "active"}}));
  EXPECT_TRUE(read("sub_id = 'none'").value().empty());
  EXPECT_EQ(read("sub_id IN ('a', 'c')").error(), "read active subscription: next_expected_at_ms is NULL");
  EXPECT_EQ(read("sub_id IN ('a', 'd')").error(), "read active subscription: last_seen_at_ms is not an integer");
}

}  // namespace
}  // namespace pimo::invoice::subscriptions

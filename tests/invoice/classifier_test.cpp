/*
 * Runs the classifier's three heuristics over small corpora built in memory, then the ranking over
 * them and the loading from a database. Each heuristic compares one target invoice with its peers
 * in the corpus and yields either nothing or a suggestion with a confidence in basis points, a
 * support count and a rule patch. suggest() gathers these, orders them by confidence and cuts the
 * list to a limit. The last test reads a target and its corpus from SQL rows.
 */
#include "core/invoice/classifier.h"

#include <gtest/gtest.h>

#include "core/db.h"
#include "support/schema_support.h"

namespace pimo::invoice::classifier {
namespace {

using nlohmann::json;

// The default currency and amount equal those of target(), so a plain row also counts as a peer by
// amount once its issuer matches. Tests of one heuristic leave the issuer out to keep the others
// quiet.
CorpusRow row(std::string kind, std::vector<std::string> tags = {}, std::optional<std::string> issuer = std::nullopt,
              std::string status = "inbox", std::int64_t amount = 100, std::string currency = "CNY") {
  return CorpusRow{std::move(kind), std::move(status), std::move(currency), amount, std::move(issuer), std::move(tags)};
}

TargetRow target(std::string kind, std::optional<std::string> issuer = std::nullopt, std::int64_t amount = 100) {
  return TargetRow{"inv-target", "personal", std::move(kind), "CNY", amount, std::move(issuer)};
}

TEST(InvoiceClassifierIssuerKey, Table) {
  struct Case {
    std::string_view issuer;
    std::optional<std::string> key;
  };
  // The key is the first word long enough to tell issuers apart, with spaces, commas, dots and the
  // wide space U+3000 as separators. Two Chinese characters suffice, as in "北京", but one does not,
  // so "滴 Didi Global" gives "Didi". Latin words of two letters are passed over: "AB, CD. EFG"
  // gives "EFG". The long Chinese name comes down to its first four characters.
  const Case cases[] = {
      {"滴滴出行科技有限公司", "滴滴出行"},
      {"  北京 Acme", "北京"},
      {"滴 Didi Global", "Didi"},
      {"Apple Inc.", "Apple"},
      {"AB, CD. EFG", "EFG"},
      {"A.B.C", std::nullopt},
      {"ab cd", std::nullopt},
      {" \u3000 ", std::nullopt},
      {"", std::nullopt},
      {"Müller GmbH", "Müller"},
  };
  for (const auto& c : cases) EXPECT_EQ(issuer_key(c.issuer), c.key) << c.issuer;
}

TEST(InvoiceClassifierProviderTag, SupportAndConfidence) {
  struct Case {
    std::string name;
    std::vector<CorpusRow> corpus;
    std::optional<std::string> tag;
    std::uint16_t confidence = 0;
    std::int64_t support = 0;
  };
  // The expected confidences lie on a line from 7000 at a share of 0.4 to 9000 at 1.0, capped at
  // 9200. Two carriers among 4 peers give 7000 + 2000 * (0.5 - 0.4) / 0.6 = 7333. Tags are counted
  // per occurrence, so 6 over 3 peers is a share of 2 and hits the cap. Tags ignore case, provider
  // kinds do not.
  const Case cases[] = {
      {"two peers are not enough", {row("didi", {"travel"}), row("didi", {"travel"})}, std::nullopt},
      {"three peers, every one tagged once",
       {row("didi", {"travel"}), row("didi", {"Travel"}), row("didi", {"TRAVEL"}), row("meituan", {"food"})},
       "travel", 9000, 3},
      {"2 of 5 peers", {row("didi", {"travel"}), row("didi", {"travel"}), row("didi"), row("didi"), row("didi")},
       "travel", 7000, 2},
      {"a single carrier is not enough", {row("didi", {"travel"}), row("didi"), row("didi")}, std::nullopt},
      {"ties go to the first in byte order",
       {row("didi", {"work", "trip"}), row("didi", {"work", "trip"}), row("didi"), row("didi")}, "trip", 7333, 2},
      {"repeats inside one invoice count and cap at 9200",
       {row("didi", {"a", "a", "a"}), row("didi", {"a", "a"}), row("didi", {"a"})}, "a", 9200, 6},
      {"other provider kinds are no peers", {row("Didi", {"x"}), row("Didi", {"x"}), row("Didi", {"x"})}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = h1_provider_tag(target("didi"), c.corpus);
    // Without an expected tag, the confidence and support of the case are unused defaults.
    if (!c.tag) {
      EXPECT_FALSE(got) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->confidence_bp, c.confidence) << c.name;
    EXPECT_EQ(got->supporting_invoice_count, c.support) << c.name;
    EXPECT_EQ(got->rule_patch, (json{{"match", {{"providerKind", json::array({"didi"})}}},
                                     {"action", {{"addTags", json::array({*c.tag})}}}}))
        << c.name;
  }
}

TEST(InvoiceClassifierIssuerStatus, CommonStatusOnly) {
  struct Case {
    std::string name;
    std::optional<std::string> issuer;
    std::vector<std::string> statuses;
    std::optional<std::string> want;
    std::uint16_t confidence = 0;
  };
  // Two agreeing peers give 7500 and each further one adds 300: three make 7800, and twelve would
  // make 10500 but stop at 9500. A single dissenting peer, or a common status of inbox or void,
  // yields nothing.
  const Case cases[] = {
      {"all reviewed", "Acme Corp", {"reviewed", "reviewed", "reviewed"}, "reviewed", 7800},
      {"two peers", "Acme Corp", {"archived", "archived"}, "archived", 7500},
      {"many peers cap", "Acme Corp", std::vector<std::string>(12, "pending_submit"), "pending_submit", 9500},
      {"mixed", "Acme Corp", {"reviewed", "archived"}, std::nullopt},
      {"inbox never", "Acme Corp", {"inbox", "inbox"}, std::nullopt},
      {"void never", "Acme Corp", {"void", "void"}, std::nullopt},
      {"one peer", "Acme Corp", {"reviewed"}, std::nullopt},
      {"no issuer", std::nullopt, {"reviewed", "reviewed"}, std::nullopt},
      {"issuer without key", " ab ", {"reviewed", "reviewed"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<CorpusRow> corpus;
    // Peers spell the issuer differently from the target's "Acme Corp"; they match because the
    // target's key "Acme" is found regardless of case.
    for (const auto& s : c.statuses) corpus.push_back(row("x", {}, "ACME Corporation Ltd", s));
    // A row without issuer must not count as a peer: its inbox status would otherwise break the
    // agreement in each positive case.
    corpus.push_back(row("x", {}, std::nullopt, "inbox"));
    auto got = h2_issuer_status(target("x", c.issuer), corpus);
    if (!c.want) {
      EXPECT_FALSE(got) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->confidence_bp, c.confidence) << c.name;
    EXPECT_EQ(got->rule_patch, (json{{"match", {{"issuerContains", "Acme"}}}, {"action", {{"setStatus", *c.want}}}}));
  }
}

TEST(InvoiceClassifierIssuerAmount, RangeAndPeers) {
  std::vector<CorpusRow> corpus = {
      row("x", {}, "Netflix Intl", "inbox", 8000),  row("x", {}, "netflix", "inbox", 12000),
      row("x", {}, "NETFLIX", "inbox", 10000),      row("x", {}, "Netflix", "inbox", 7999),
      row("x", {}, "Netflix", "inbox", 12001),      row("x", {}, "Netflix", "inbox", 10000, "USD"),
      row("x", {}, std::nullopt, "inbox", 10000),
  };
  // The range is 20 percent either side of the target, 8000 to 12000 with both ends included. Of
  // the seven rows, 7999, 12001, the USD one and the one without issuer drop out, which leaves the
  // support of 3.
  auto got = h3_issuer_amount(target("x", "Netflix Inc", 10000), corpus);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->supporting_invoice_count, 3);
  EXPECT_EQ(got->confidence_bp, 7200);
  EXPECT_EQ(got->rule_patch.dump(),
            R"({"action":{"addTags":["subscription"]},"match":{"currency":["CNY"],"issuerContains":"Netflix",)"
            R"("maxAmountMinor":12000,"minAmountMinor":8000}})");
  corpus.push_back(row("x", {}, "Netflix", "inbox", 9000));
  // A fourth peer within the range adds 250 to the 7200 for three.
  EXPECT_EQ(h3_issuer_amount(target("x", "Netflix Inc", 10000), corpus)->confidence_bp, 7450);
  EXPECT_FALSE(h3_issuer_amount(target("x", "Netflix Inc", 0), corpus));
  EXPECT_FALSE(h3_issuer_amount(target("x", std::nullopt, 10000), corpus));
  // A refund: the range lies below zero and its upper end stays negative.
  std::vector<CorpusRow> refunds(3, row("x", {}, "Netflix", "inbox", -1000));
  auto negative = h3_issuer_amount(target("x", "Netflix", -1000), refunds);
  ASSERT_TRUE(negative);
  // 20 percent of -1000 is 200 either way. Scaling by 0.8 for the minimum and 1.2 for the maximum
  // would swap the ends here and make a range that matches nothing.
  EXPECT_EQ(negative->rule_patch["match"]["minAmountMinor"], -1200);
  EXPECT_EQ(negative->rule_patch["match"]["maxAmountMinor"], -800);
}

TEST(InvoiceClassifierSuggest, OrderedByConfidenceThenHeuristic) {
  std::vector<CorpusRow> corpus;
  // Each row feeds all three heuristics at once: same provider with one tag, same issuer with one
  // status, same currency and amount.
  for (int i = 0; i < 3; ++i) corpus.push_back(row("didi", {"trip"}, "Didi Chuxing", "reviewed", 100));
  auto all = suggest(target("didi", "Didi", 100), corpus, 5);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].heuristic, "provider_tag");
  EXPECT_EQ(all[0].confidence_bp, 9000);
  EXPECT_EQ(all[1].heuristic, "issuer_status");
  EXPECT_EQ(all[1].confidence_bp, 7800);
  EXPECT_EQ(all[2].heuristic, "issuer_amount_subscription");
  EXPECT_EQ(all[2].confidence_bp, 7200);
  EXPECT_EQ(suggest(target("didi", "Didi", 100), corpus, 1).size(), 1u);

  // Equal confidences keep the heuristic order: 11 of 20 peers tagged
  // (7500) beside two peers of one issuer (7500).
  std::vector<CorpusRow> tied;
  // The twenty rows have no issuer, so they support the tag alone: 11 / 20 = 0.55 gives 7000 +
  // 2000 * 0.15 / 0.6 = 7500. The two Acme rows have another provider and so do not dilute that
  // share. They also match by amount, but two peers are too few for that heuristic, hence two
  // suggestions and not three.
  for (int i = 0; i < 20; ++i) tied.push_back(row("didi", i < 11 ? std::vector<std::string>{"trip"} : std::vector<std::string>{}));
  tied.push_back(row("other", {}, "Acme A", "reviewed"));
  tied.push_back(row("other", {}, "Acme B", "reviewed"));
  auto pair = suggest(target("didi", "Acme"), tied, 5);
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[0].heuristic, "provider_tag");
  EXPECT_EQ(pair[0].confidence_bp, 7500);
  EXPECT_EQ(pair[1].heuristic, "issuer_status");
  EXPECT_EQ(pair[1].confidence_bp, 7500);
}

TEST(InvoiceClassifierSuggestion, Json) {
  std::vector<CorpusRow> corpus(3, row("didi", {"travel"}));
  auto s = h1_provider_tag(target("didi"), corpus);
  ASSERT_TRUE(s);
  // Comparing the dumped text is stable because JSON object keys come out sorted.
  EXPECT_EQ(s->to_json().dump(),
            R"({"confidenceBp":9000,"heuristic":"provider_tag","reasonI18nKey":"invoicesClassifierReasonProviderTag",)"
            R"("reasonVars":{"provider":"didi","support":3,"tag":"travel"},)"
            R"("rulePatch":{"action":{"addTags":["travel"]},"match":{"providerKind":["didi"]}},)"
            R"("supportingInvoiceCount":3})");
}

TEST(InvoiceClassifierLoad, TargetAndCorpusFromTheLibrary) {
  auto db = test::database_at(db::kLatestSchemaVersion);
  ASSERT_TRUE(test::exec_sql(db.get(), R"(
    INSERT INTO invoices (invoice_id, scope_id, source, provider_kind, issuer, currency, amount_total_minor, status,
                          tags, created_at_ms, updated_at_ms, deleted_at_ms) VALUES
      ('t', 'personal', 'manual', 'didi', 'Didi', 'CNY', 100, 'inbox', NULL, 1, 1, NULL),
      ('a', 'personal', 'manual', 'didi', NULL, 'CNY', 200, 'reviewed', '["x","y"]', 1, 1, NULL),
      ('b', 'personal', 'manual', 'didi', 'B', 'USD', 300, 'inbox', 'not json', 1, 1, NULL),
      ('gone', 'personal', 'manual', 'didi', 'G', 'CNY', 1, 'inbox', NULL, 1, 1, 5),
      ('other', 'work', 'manual', 'didi', 'O', 'CNY', 1, 'inbox', NULL, 1, 1, NULL);)"));
  auto t = load_target(*db.conn, "t");
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((*t)->scope_id, "personal");
  EXPECT_EQ((*t)->issuer, "Didi");
  // A deleted invoice is a successful load with no target, not an error.
  auto gone = load_target(*db.conn, "gone");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  auto corpus = load_corpus(*db.conn, "personal", "t");
  ASSERT_TRUE(corpus) << corpus.error();
  // Left are a and b: the target itself, the deleted row and the row of scope "work" are excluded.
  ASSERT_EQ(corpus->size(), 2u);
  // Sorted so that the test does not depend on the order of loading: a with 200 comes first, b
  // with 300 second.
  std::ranges::sort(*corpus, {}, &CorpusRow::amount_total_minor);
  EXPECT_EQ((*corpus)[0].tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_FALSE((*corpus)[0].issuer);
  // Tags that are not valid JSON read as none, so one bad row does not fail the whole corpus.
  EXPECT_TRUE((*corpus)[1].tags.empty());
}

}  // namespace
}  // namespace pimo::invoice::classifier

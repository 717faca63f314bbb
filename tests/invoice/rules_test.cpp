/*
 * Follows an invoice rule through its stages: parsing and checking a patch, testing a match on one
 * invoice, applying a list of rules, making ids and reading stored rows. Most tests work on values
 * in memory; the id test replaces clock and randomness, and the row test uses a database with the
 * latest schema. Patches and rows keep match and action as JSON text, which later stages read
 * again.
 */
#include "core/invoice/rules.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "core/db.h"
#include "support/fake_environment.h"
#include "support/schema_support.h"

namespace pimo::invoice::rules {
namespace {

using nlohmann::json;

TEST(InvoiceRulePatch, Failures) {
  struct Case {
    const char* patch;
    std::string message;  // a trailing "*" matches any rest
  };
  // The duplicate-key cases need raw text, since a parsed JSON object holds one value for each
  // key. Null for setStatus counts as absent, so an action with nothing else has no operation.
  // U+3000 is a space too, hence an empty string. Priority 5.0 is refused although its value is
  // whole, and 1e999, too large for a double, still gets the message of its own field.
  const Case cases[] = {
      {R"({"action":{"addTags":["a"]}})", "patch.match is required"},
      {R"({"match":{"issuerContains":"x"}})", "patch.action is required"},
      {R"({"match":{},"action":{"addTags":["a"]}})", "match must declare at least one predicate"},
      {R"({"match":{"issuerContains":"x"},"action":{}})", "action must declare at least one operation"},
      {R"({"match":{"issuerContains":"x"},"action":{"setStatus":null}})", "action must declare at least one operation"},
      {R"({"match":{"bogus":1},"action":{"addTags":["a"]}})",
       "patch.match: unknown field `bogus`, expected one of `providerKind`, `issuerContains`, `buyerContains`, "
       "`currency`, `minAmountMinor`, `maxAmountMinor`, `hasTag`, `notesContains`"},
      {R"({"match":{"issuerContains":"x"},"action":{"bogus":1}})",
       "patch.action: unknown field `bogus`, expected one of `setStatus`, `addTags`, `removeTags`, `setNotes`"},
      {R"({"match":{"issuerContains":"a","issuerContains":"b"},"action":{"addTags":["a"]}})",
       "patch.match: duplicate field `issuerContains`"},
      {R"({"match":{"issuerContains":"a"},"action":{"addTags":["a"],"addTags":["b"]}})",
       "patch.action: duplicate field `addTags`"},
      {R"({"match":{"issuerContains":"a"},"match":{"issuerContains":"b"},"action":{"addTags":["a"]}})",
       "duplicate field `match`"},
      {R"({"match":{"providerKind":"didi"},"action":{"addTags":["a"]}})", "patch.match: invalid type: *"},
      {R"({"match":{"minAmountMinor":5,"maxAmountMinor":4},"action":{"addTags":["a"]}})",
       "minAmountMinor must be <= maxAmountMinor"},
      {R"({"match":{"providerKind":[]},"action":{"addTags":["a"]}})", "providerKind must not be an empty array"},
      {R"({"match":{"providerKind":[" \u3000"]},"action":{"addTags":["a"]}})", "providerKind contains empty string"},
      {R"({"match":{"currency":[""]},"action":{"addTags":["a"]}})", "currency contains empty string"},
      {R"({"match":{"hasTag":[]},"action":{"addTags":["a"]}})", "hasTag must not be an empty array"},
      {R"({"match":{"hasTag":["x"],"minAmountMinor":5,"maxAmountMinor":1},"action":{"addTags":["a"]}})",
       "minAmountMinor must be <= maxAmountMinor"},
      {R"({"match":{"issuerContains":"x"},"action":{"setStatus":"Reviewed"}})",
       "setStatus: 'Reviewed' is not a valid status"},
      {R"({"match":{"issuerContains":"x"},"action":{"addTags":[]}})", "addTags must not be an empty array"},
      {R"({"match":{"issuerContains":"x"},"action":{"addTags":["ok","  "]}})", "addTags contains empty string"},
      {R"({"match":{"issuerContains":"x"},"action":{"removeTags":[]}})", "removeTags must not be an empty array"},
      {R"({"match":{"issuerContains":"x"},"action":{"setNotes":5}})", "patch.action: invalid type: *"},
      {R"({"match":{"issuerContains":"x"},"action":{"addTags":["a"]},"priority":10001})",
       "priority must be an integer in [0, 10000]"},
      {R"({"match":{"issuerContains":"x"},"action":{"addTags":["a"]},"priority":-1})",
       "priority must be an integer in [0, 10000]"},
      {R"({"match":{"issuerContains":"x"},"action":{"addTags":["a"]},"priority":5.0})",
       "priority must be an integer in [0, 10000]"},
      {R"({"match":{"issuerContains":"x"},"action":{"addTags":["a"]},"priority":"5"})",
       "priority must be an integer in [0, 10000]"},
      {R"({"match":{"issuerContains":"x"},"action":{"addTags":["a"]},"priority":1e999})",
       "priority must be an integer in [0, 10000]"},
      {R"({"match":{"issuerContains":"x"},"action":{"addTags":["a"]},"priority":100000000000000000000})",
       "priority must be an integer in [0, 10000]"},
      {R"({"match":{"issuerContains":"x"},"action":{"addTags":["a"]},"enabled":1})", "enabled must be a boolean"},
      {R"({"match":{"issuerContains":"x"},"action":{"addTags":["a"]},"enabled":1e999})", "enabled must be a boolean"},
      {R"([1])", "patch must be an object"},
  };
  for (const auto& c : cases) {
    // The explicit string_view selects the reading of raw text; the next test also passes a parsed
    // json value.
    auto got = parse_patch(std::string_view(c.patch));
    ASSERT_FALSE(got) << c.patch;
    // The star marks a prefix, so it is cut off before the comparison.
    if (c.message.ends_with('*'))
      EXPECT_TRUE(got.error().starts_with(c.message.substr(0, c.message.size() - 1))) << got.error();
    else
      EXPECT_EQ(got.error(), c.message) << c.patch;
  }
}

TEST(InvoiceRulePatch, Accepted) {
  struct Case {
    const char* patch;
    const char* match_json;
    const char* action_json;
    std::int64_t priority;
    bool enabled;
  };
  // The stored JSON is normalised: keys are sorted, which puts maxAmountMinor before
  // minAmountMinor, and null predicates vanish. Texts keep their case and spaces, as in " Trip ".
  // The unknown top-level field other is ignored, unlike unknown fields inside match or action. A
  // missing or null priority gives 100, a missing or null enabled gives true, and the bounds 0 and
  // 10000 are valid.
  const Case cases[] = {
      {R"({"match":{"issuerContains":"x"},"action":{"setNotes":null}})", R"({"issuerContains":"x"})",
       R"({"setNotes":null})", 100, true},
      {R"({"match":{"minAmountMinor":5,"maxAmountMinor":5,"providerKind":["Didi"]},"action":{"setStatus":"pending_submit","setNotes":" Trip "},"priority":10000,"enabled":false,"other":1})",
       R"({"maxAmountMinor":5,"minAmountMinor":5,"providerKind":["Didi"]})",
       R"({"setNotes":" Trip ","setStatus":"pending_submit"})", 10000, false},
      {R"({"match":{"hasTag":["Travel"],"notesContains":null},"action":{"removeTags":["x"],"addTags":null},"priority":null,"enabled":null})",
       R"({"hasTag":["Travel"]})", R"({"removeTags":["x"]})", 100, true},
      {R"({"match":{"currency":["usd"]},"action":{"addTags":["a"]},"priority":0})", R"({"currency":["usd"]})",
       R"({"addTags":["a"]})", 0, true},
  };
  for (const auto& c : cases) {
    auto got = parse_patch(std::string_view(c.patch));
    ASSERT_TRUE(got) << c.patch << ": " << got.error();
    EXPECT_EQ(got->match_json, c.match_json);
    EXPECT_EQ(got->action_json, c.action_json);
    EXPECT_EQ(got->priority, c.priority);
    EXPECT_EQ(got->enabled, c.enabled);
    // The parsed object reads the same.
    auto again = parse_patch(json::parse(c.patch));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *got);
  }
  // Notes have two levels: the outer optional says that the action sets notes, the inner text what
  // they become. Null is therefore a real operation that clears them, and must not be confused
  // with an absent setNotes.
  auto notes = parse_patch(std::string_view(R"({"match":{"issuerContains":"x"},"action":{"setNotes":null}})"));
  ASSERT_TRUE(notes);
  ASSERT_TRUE(notes->action.set_notes);
  EXPECT_FALSE(notes->action.set_notes->text);
}

TEST(InvoiceRuleMatch, Predicate) {
  // The result is dereferenced without a check, so the match texts in the table must be valid.
  auto match = [](const char* text) { return *record::read<RuleMatch>(text); };
  RuleCandidate base;
  base.provider_kind = "didi";
  base.currency = "CNY";
  base.amount_total_minor = 1000;
  base.issuer = "ÉCOLE Shanghai 滴滴出行";
  base.buyer = "ACME";
  base.notes = "Trip to Beijing";
  // Tags are held as JSON text, not as a list, so a candidate can carry text that is not an array
  // of strings.
  base.tags = R"(["Travel","work"])";
  // Changes a copy of base, so one case cannot affect another.
  auto with = [&](auto change) {
    RuleCandidate c = base;
    change(c);
    return c;
  };
  struct Case {
    std::string name;
    RuleCandidate candidate;
    const char* match;
    bool want;
  };
  // Provider kinds fold ASCII letters alone, so école does not equal ÉCOLE there, while the issuer
  // search folds both. An empty search text matches an issuer that is present but not a missing
  // one. Both amount bounds are inclusive: 1000 passes with 1000 as minimum and maximum. Tags that
  // are not an array of strings match nothing, even if one of them fits.
  const Case cases[] = {
      {"provider kind in ASCII case", base, R"({"providerKind":["DIDI","x"]})", true},
      {"provider kind other", base, R"({"providerKind":["meituan"]})", false},
      {"non-ASCII case is not folded for kinds", with([](auto& c) { c.provider_kind = "école"; }),
       R"({"providerKind":["ÉCOLE"]})", false},
      {"currency", base, R"({"currency":["cny"]})", true},
      {"amount in range, bounds included", base, R"({"minAmountMinor":1000,"maxAmountMinor":1000})", true},
      {"amount below", base, R"({"minAmountMinor":1001})", false},
      {"amount above", base, R"({"maxAmountMinor":999})", false},
      {"issuer folded for non-ASCII", base, R"({"issuerContains":"école shanghai"})", true},
      {"issuer CJK", base, R"({"issuerContains":"滴滴"})", true},
      {"issuer missing", with([](auto& c) { c.issuer.reset(); }), R"({"issuerContains":""})", false},
      {"empty issuer text matches any issuer", base, R"({"issuerContains":""})", true},
      {"buyer", base, R"({"buyerContains":"acm"})", true},
      {"notes", base, R"({"notesContains":"BEIJING"})", true},
      {"notes missing", with([](auto& c) { c.notes.reset(); }), R"({"notesContains":"x"})", false},
      {"every tag, ASCII case folded", base, R"({"hasTag":["travel","WORK"]})", true},
      {"one tag missing", base, R"({"hasTag":["travel","home"]})", false},
      {"no tags", with([](auto& c) { c.tags.reset(); }), R"({"hasTag":["travel"]})", false},
      {"tags not an array", with([](auto& c) { c.tags = R"({"travel":1})"; }), R"({"hasTag":["travel"]})", false},
      {"tags not all strings", with([](auto& c) { c.tags = R"(["travel",1])"; }), R"({"hasTag":["travel"]})", false},
      {"all conditions", base,
       R"({"providerKind":["didi"],"currency":["CNY"],"minAmountMinor":1,"issuerContains":"滴滴","hasTag":["work"]})",
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(matches_predicate(c.candidate, match(c.match)), c.want) << c.name;
}

// The rules of a scope over one invoice: in their order, each tested on the
// invoice as the rules before it left it; the first status and notes win.
TEST(InvoiceRuleApply, RulesInPriorityOrder) {
  // The helper leaves the priority unset, so the rows of a case differ in precedence by their
  // place in the list.
  auto rule = [](const char* id, const char* match, const char* action, bool enabled = true) {
    RuleRow r;
    r.rule_id = id;
    r.scope_id = "personal";
    r.match_json = match;
    r.action_json = action;
    r.enabled = enabled;
    return r;
  };
  // Tags and notes start unset, so what appears in an outcome comes from the rules.
  RuleCandidate didi;
  didi.provider_kind = "didi";
  didi.currency = "CNY";
  didi.amount_total_minor = 2350;
  didi.issuer = "滴滴出行";
  struct Case {
    const char* name;
    std::vector<RuleRow> rules;
    std::string status;
    RuleOutcome want;
  };
  // An outcome holds the status, tags, notes and whether a rule took effect. In the second case
  // rule b loses its status to rule a but still sets the notes, since each is decided on its own.
  // In the third, rule a adds travel and x, rule b then finds travel and removes x, which leaves
  // ["travel"]. A rule with unreadable match text is skipped without an error, and a void invoice
  // is not changed even by a rule that matches.
  const Case cases[] = {
      {"status set", {rule("a", R"({"providerKind":["didi"]})", R"({"setStatus":"reimbursed"})")}, "inbox",
       {"reimbursed", std::nullopt, std::nullopt, true}},
      {"the higher priority's status holds",
       {rule("a", R"({"currency":["cny"]})", R"({"setStatus":"reviewed"})"),
        rule("b", R"({"providerKind":["didi"]})", R"({"setStatus":"reimbursed","setNotes":"n"})")},
       "inbox", {"reviewed", std::nullopt, "n", true}},
      {"a tag of an earlier rule is seen by a later one",
       {rule("a", R"({"issuerContains":"滴滴"})", R"({"addTags":["travel","x"]})"),
        rule("b", R"({"hasTag":["travel"]})", R"({"removeTags":["x"],"setNotes":null})")},
       "inbox", {"inbox", R"(["travel"])", std::nullopt, true}},
      {"no match, disabled, unreadable",
       {rule("a", R"({"providerKind":["apple"]})", R"({"setStatus":"reimbursed"})"),
        rule("b", R"({"providerKind":["didi"]})", R"({"setStatus":"reimbursed"})", false),
        rule("c", "not json", R"({"setStatus":"reimbursed"})")},
       "inbox", {"inbox", std::nullopt, std::nullopt, false}},
      {"a void invoice stays void", {rule("a", R"({"providerKind":["didi"]})", R"({"setStatus":"reimbursed"})")},
       "void", {"void", std::nullopt, std::nullopt, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_rules(c.rules, didi, c.status), c.want) << c.name;
}

TEST(InvoiceRuleId, Shape) {
  test::FakeEnvironment fake;
  // The high half is set on purpose: the id shows 000000ff, so it uses the low 32 bits.
  std::uint64_t next = 0x1234'0000'0000'00ffULL;
  fake.set_wall_clock([] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123)); });
  // Hands out the old value and then adds one, so the next id ends in 00000100.
  fake.set_random([&] { return next++; });
  EXPECT_EQ(new_rule_id(), "rl-1700000000123-000000ff");
  EXPECT_EQ(new_rule_id(), "rl-1700000000123-00000100");
  // A clock before 1970 gives the time part 0, with no minus sign, which keeps the id in its usual
  // shape. The random part goes on to 00000101.
  fake.set_wall_clock([] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(-5)); });
  EXPECT_EQ(new_rule_id(), "rl-0-00000101");
  // From here on the ids no longer come from the fixed clock and counter, so their shape and
  // difference are tested instead of exact values.
  fake.reset();
  std::set<std::string> ids;
  const std::regex shape("rl-[0-9]+-[0-9a-f]{8}");
  for (int i = 0; i < 50; ++i) {
    auto id = new_rule_id();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    ids.insert(id);
  }
  // Many of the 50 ids may share a millisecond, so the random part must tell them apart. With 32
  // bits, 1,225 pairs make a chance repeat very unlikely.
  EXPECT_EQ(ids.size(), 50u);
}

TEST(InvoiceRuleRow, StoredRowsAndJson) {
  auto db = test::database_at(db::kLatestSchemaVersion);
  // The values follow the column order of the table, with no names given, so a change of its
  // columns must be repeated here. SQLite keeps the text high in the priority column, which makes
  // the third row unreadable later on.
  ASSERT_TRUE(test::exec_sql(db.get(),
                             "INSERT INTO invoice_rules VALUES ('rl-1-00000001','personal',5,"
                             "'{\"issuerContains\":\"x\"}','{\"addTags\":[\"a\"]}',2,10,20);"
                             "INSERT INTO invoice_rules VALUES ('rl-2','personal',7,'not json','{}',0,1,2);"
                             "INSERT INTO invoice_rules VALUES ('rl-3','personal','high','{}','{}',1,1,2);"));
  // The result has two layers: the outer one tells whether the read worked, the inner one whether
  // the rule exists.
  auto one = fetch_one(*db.conn, "rl-1-00000001");
  ASSERT_TRUE(one) << one.error();
  ASSERT_TRUE(*one);
  // The stored enabled value 2 reads as true, so the test is for non-zero and not for 1.
  EXPECT_EQ(**one, (RuleRow{"rl-1-00000001", "personal", R"({"issuerContains":"x"})", R"({"addTags":["a"]})", 5, 10,
                            20, true}));
  // The match and action texts appear as nested JSON, not as quoted strings, and the keys are in
  // alphabetical order.
  EXPECT_EQ((*one)->to_json().dump(),
            R"({"action":{"addTags":["a"]},"createdAtMs":10,"enabled":true,"match":{"issuerContains":"x"},)"
            R"("priority":5,"ruleId":"rl-1-00000001","scopeId":"personal","updatedAtMs":20})");
  // Match text that is not JSON does not stop the row from loading; it becomes null when the rule
  // is written out.
  auto broken = fetch_one(*db.conn, "rl-2");
  ASSERT_TRUE(broken && *broken);
  EXPECT_TRUE((*broken)->to_json()["match"].is_null());
  EXPECT_FALSE((*broken)->enabled);
  // An unknown id is a successful read with nothing in it, unlike the wrong column type below,
  // which is an error.
  auto missing = fetch_one(*db.conn, "rl-none");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto wrong_type = fetch_one(*db.conn, "rl-3");
  ASSERT_FALSE(wrong_type);
  EXPECT_NE(wrong_type.error().find("Invalid column type"), std::string::npos) << wrong_type.error();
}

}  // namespace
}  // namespace pimo::invoice::rules

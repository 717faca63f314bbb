// The rule commands and the classifier's suggestions through the C bridge.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/invoice_bridge.h"

namespace pimo::invoice {
namespace {

using nlohmann::json;

// Adds a patch builder with a fixed valid action, so that a case can vary the match, priority and
// enabled flag alone.
class InvoiceRuleCommands : public test::InvoiceBridgeTest {
 protected:
  // An omitted priority or enabled is left out of the patch, which lets the command's defaults
  // apply. Both are taken as json so that a case can also send a wrong type, such as the string
  // "true".
  json rule_patch(json match, std::optional<json> priority = std::nullopt, std::optional<json> enabled = std::nullopt) {
    json p = {{"match", std::move(match)}, {"action", {{"addTags", {"x"}}}}};
    if (priority) p["priority"] = *priority;
    if (enabled) p["enabled"] = *enabled;
    return p;
  }
};

TEST_F(InvoiceRuleCommands, UpsertChecksThePatchInOrder) {
  // Each case breaks one rule, so the message can be tied to it. In these braces {"CNY"} becomes a
  // JSON array of one string, while a list of pairs that begin with a string becomes an object. A
  // tag of one space counts as empty.
  const std::pair<json, std::string> refused[] = {
      {json::object(), "patch must be an object"},
      {{{"patch", "x"}}, "patch must be an object"},
      {{{"patch", {{"action", {{"addTags", {"x"}}}}}}}, "patch.match is required"},
      {{{"patch", {{"match", {{"currency", {"CNY"}}}}}}}, "patch.action is required"},
      {{{"patch", {{"match", json::object()}, {"action", {{"addTags", {"x"}}}}}}},
       "match must declare at least one predicate"},
      {{{"patch", {{"match", {{"currency", json::array()}}}, {"action", {{"addTags", {"x"}}}}}}},
       "currency must not be an empty array"},
      {{{"patch", {{"match", {{"hasTag", {" "}}}}, {"action", {{"addTags", {"x"}}}}}}}, "hasTag contains empty string"},
      {{{"patch", {{"match", {{"minAmountMinor", 5}, {"maxAmountMinor", 4}}}, {"action", {{"addTags", {"x"}}}}}}},
       "minAmountMinor must be <= maxAmountMinor"},
      {{{"patch", {{"match", {{"currency", {"CNY"}}}}, {"action", json::object()}}}},
       "action must declare at least one operation"},
      {{{"patch", {{"match", {{"currency", {"CNY"}}}}, {"action", {{"setStatus", "done"}}}}}},
       "setStatus: 'done' is not a valid status"},
      {{{"patch", rule_patch({{"currency", {"CNY"}}}, 10001)}}, "priority must be an integer in [0, 10000]"},
      {{{"patch", rule_patch({{"currency", {"CNY"}}}, -1)}}, "priority must be an integer in [0, 10000]"},
      {{{"patch", rule_patch({{"currency", {"CNY"}}}, std::nullopt, "true")}}, "enabled must be a boolean"},
  };
  for (const auto& [params, message] : refused)
    test::expect_error(call("invoices.rules.upsert", params), "VALIDATION_FAILED", "INVALID_ARGS", 400, message);
  const auto unknown = call("invoices.rules.upsert", {{"patch", rule_patch({{"issuer", "a"}})}});
  test::expect_error(unknown, "VALIDATION_FAILED", "INVALID_ARGS", 400);
  // rfind with position 0 tests for a prefix; the rest of the message, after the field name, is
  // left open.
  EXPECT_EQ(unknown["error"]["debugMessage"].get<std::string>().rfind("patch.match: unknown field `", 0), 0u)
      << unknown.dump();
}

TEST_F(InvoiceRuleCommands, UpsertListAndDelete) {
  // The fixed clock makes the timestamps exact and gives the rule id its middle part, 1000. The
  // eight hex digits after it vary, hence the pattern below.
  set_now(1'000);
  // A scopeId that is no string, here 5, is not refused by upsert: the rule lands in the scope
  // personal. The list command further down does refuse a null scopeId.
  const auto created =
      ok("invoices.rules.upsert", {{"scopeId", 5}, {"patch", rule_patch({{"issuerContains", "acme"}})}})["rule"];
  const std::string id = created["ruleId"];
  EXPECT_TRUE(std::regex_match(id, std::regex("rl-1000-[0-9a-f]{8}"))) << id;
  // The patch gave neither priority nor enabled, so 100 and true are the defaults.
  EXPECT_EQ(created, json({{"action", {{"addTags", {"x"}}}},
                           {"createdAtMs", 1000},
                           {"enabled", true},
                           {"match", {{"issuerContains", "acme"}}},
                           {"priority", 100},
                           {"ruleId", id},
                           {"scopeId", "personal"},
                           {"updatedAtMs", 1000}}));
  ok("invoices.rules.upsert", {{"ruleId", "r50"}, {"patch", rule_patch({{"currency", {"CNY"}}}, 50)}});
  ok("invoices.rules.upsert", {{"ruleId", "r5"}, {"patch", rule_patch({{"currency", {"CNY"}}}, 5)}});
  ok("invoices.rules.upsert", {{"ruleId", "off"}, {"patch", rule_patch({{"currency", {"CNY"}}}, 1, false)}});
  // Enabled rules come first, by ascending priority 5, 50 and 100. The disabled rule is last
  // although its priority 1 is the lowest number.
  EXPECT_EQ(ids(ok("invoices.rules.list", json::object())["rules"], "ruleId"),
            (std::vector<std::string>{"r5", "r50", id, "off"}));
  test::expect_error(call("invoices.rules.list", {{"scopeId", nullptr}}), "VALIDATION_FAILED", "INVALID_ARGS", 400,
                     "scopeId must be a string when provided");

  // Moving a rule to another scope keeps its creation time; the events name
  // the rule's scope.
  set_now(2'000);
  // The clock has moved, so the unchanged creation time and the new update time can be told apart.
  // Priority 10000 is the highest value accepted.
  const auto moved =
      ok("invoices.rules.upsert",
         {{"ruleId", id}, {"scopeId", "work"}, {"patch", rule_patch({{"issuerContains", "acme"}}, 10000)}})["rule"];
  EXPECT_EQ(moved["scopeId"], "work");
  EXPECT_EQ(moved["createdAtMs"], 1000);
  EXPECT_EQ(moved["updatedAtMs"], 2000);
  test::expect_error(call("invoices.rules.delete", {{"ruleId", "rl-nope"}}), "NOT_FOUND", "NOT_FOUND", 404,
                     "rule rl-nope not found");
  test::expect_error(call("invoices.rules.delete", {{"ruleId", ""}}), "VALIDATION_FAILED", "INVALID_ARGS", 400,
                     "ruleId must be non-empty");
  test::expect_error(call("invoices.rules.delete", json::object()), "VALIDATION_FAILED", "INVALID_ARGS", 400,
                     "ruleId is required");
  EXPECT_EQ(ok("invoices.rules.delete", {{"ruleId", id}}), json({{"ruleId", id}}));
  // Six changes succeeded: four upserts in personal, the move to work and the delete. The move is
  // reported under the new scope, with no extra event for the old one.
  std::vector<std::string> scopes;
  for (int i = 0; i < 6; ++i) {
    // The wait ends with the awaited event, so back() is the rule change even if other events came
    // before it.
    const auto events = events_until("invoices.rules.changed");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["payload"]["taskId"], events.back()["payload"]["scopeId"]);
    scopes.push_back(events.back()["payload"]["scopeId"]);
  }
  EXPECT_EQ(scopes, (std::vector<std::string>{"personal", "personal", "personal", "personal", "work", "work"}));
}

TEST_F(InvoiceRuleCommands, SimulateScansTheNewestThousandAndKeepsTwoHundred) {
  // With no invoices stored, the reply still has all its fields, with zero counts and an empty
  // list.
  EXPECT_EQ(ok("invoices.rules.simulate", {{"match", {{"currency", {"cny"}}}}}),
            json::parse(R"({"capped":false,"matchedCount":0,"matches":[],"totalScanned":0})"));
  // One transaction around the inserts avoids a commit for each of some 1,500 rows.
  exec("BEGIN");
  // 1,500 invoices; of the newest 1,000, every fourth is Acme's (250); the
  // older ones are all Acme's and must not be read.
  for (int i = 0; i < 1500; ++i) {
    // The newest 1,000 are i = 500 to 1499, and the multiples of 4 among them run from 500 to
    // 1496, which makes 250. Reading the older 500 as well would raise the count to 750.
    const bool newest = i >= 500;
    const bool acme = !newest || i % 4 == 0;
    seed({.id = "inv-" + std::to_string(10000 + i),
          .issued_at_ms = 1'000'000 + i,
          .issuer = acme ? "ACME Trading" : "Other"});
  }
  // Both of these have a matching issuer, so either one, if it ranked as the newest, would replace
  // inv-11496 as the first match below.
  seed({.id = "inv-undated", .issued_at_ms = std::nullopt, .issuer = "Acme"});
  seed({.id = "inv-trashed", .issuer = "Acme", .deleted_at_ms = 1});
  exec("COMMIT");
  const auto reply = ok("invoices.rules.simulate", {{"match", {{"issuerContains", "acme"}}}});
  EXPECT_EQ(reply["totalScanned"], 1000);
  // The count covers the matches among the scanned invoices, not just the 200 that are returned.
  // Here both limits are exceeded, and capped is true.
  EXPECT_EQ(reply["matchedCount"], 250);
  EXPECT_EQ(reply["capped"], true);
  ASSERT_EQ(reply["matches"].size(), 200u);
  // Matches come newest first: i = 1499, 1498 and 1497 belong to Other, so the first hit is i =
  // 1496, issued at 1,000,000 + 1496.
  EXPECT_EQ(reply["matches"][0], json({{"amountTotalMinor", 100},
                                       {"buyer", nullptr},
                                       {"currency", "CNY"},
                                       {"invoiceId", "inv-11496"},
                                       {"issuedAtMs", 1'001'496},
                                       {"issuer", "ACME Trading"},
                                       {"providerKind", "vat_cn"}}));

  const std::pair<json, std::string> refused[] = {
      {json::object(), "match must be an object"},
      {{{"match", json::object()}}, "match must declare at least one predicate"},
      {{{"match", {{"currency", {"CNY"}}}}, {"scopeId", nullptr}}, "scopeId must be a string when provided"},
  };
  for (const auto& [params, message] : refused)
    test::expect_error(call("invoices.rules.simulate", params), "VALIDATION_FAILED", "INVALID_ARGS", 400, message);
  // Without inner braces "CNY" stays a plain string, which is the wrong type for currency. The
  // prefix is match, not patch.match, because this command takes the match directly.
  const auto typed = call("invoices.rules.simulate", {{"match", {{"currency", "CNY"}}}});
  test::expect_error(typed, "VALIDATION_FAILED", "INVALID_ARGS", 400);
  EXPECT_EQ(typed["error"]["debugMessage"].get<std::string>().rfind("match: ", 0), 0u) << typed.dump();
}

TEST_F(InvoiceRuleCommands, SimulateMatchesTextsLiterally) {
  seed({.id = "inv-pct", .issuer = "100% Cotton", .tags = R"(["a_b"])", .notes = "paid 50%"});
  seed({.id = "inv-plain", .issuer = "1000 Cotton", .tags = R"(["axb"])", .notes = "paid 500"});
  seed({.id = "inv-quote", .issuer = "O'Brien') OR 1=1 --"});
  auto hits = [&](const json& match) { return ids(ok("invoices.rules.simulate", {{"match", match}})["matches"]); };

  // In an SQL LIKE pattern % stands for any text and _ for any one character. Read that way, 0%
  // and 50% would also hit inv-plain, and a_b would hit its tag axb.
  EXPECT_EQ(hits({{"issuerContains", "0%"}}), std::vector<std::string>{"inv-pct"});
  EXPECT_EQ(hits({{"notesContains", "50%"}}), std::vector<std::string>{"inv-pct"});
  EXPECT_EQ(hits({{"hasTag", {"a_b"}}}), std::vector<std::string>{"inv-pct"});
  // The quote and bracket must be compared as text, not end an SQL string. The lower-case or finds
  // OR, so letter case is ignored.
  EXPECT_EQ(hits({{"issuerContains", "') or 1=1"}}), std::vector<std::string>{"inv-quote"});
}

TEST_F(InvoiceRuleCommands, SuggestionsForOneInvoice) {
  // The invoice x does not exist, yet the answer is a validation error: the argument is checked
  // before the invoice is looked up.
  for (const json& bad : {json(0), json(6), json(2.5), json("3"), json(-1)})
    test::expect_error(call("invoices.classifier.suggest", {{"invoiceId", "x"}, {"maxSuggestions", bad}}),
                       "VALIDATION_FAILED", "INVALID_ARGS", 400, "maxSuggestions must be between 1 and 5");
  test::expect_error(call("invoices.classifier.suggest", {{"invoiceId", ""}}), "VALIDATION_FAILED", "INVALID_ARGS", 400,
                     "invoiceId must be non-empty");
  seed({.id = "gone", .deleted_at_ms = 5});
  test::expect_error(call("invoices.classifier.suggest", {{"invoiceId", "gone"}}), "NOT_FOUND", "NOT_FOUND", 404,
                     "invoice not found or soft-deleted");
  seed({.id = "alone", .issuer = "Acme Cloud"});
  // A null maxSuggestions counts as not given. With no live invoice to learn from, the reply is a
  // success with an empty list.
  EXPECT_EQ(ok("invoices.classifier.suggest", {{"invoiceId", "alone"}, {"maxSuggestions", nullptr}}),
            json::parse(R"({"backend":"heuristic","suggestions":[]})"));

  for (int i = 0; i < 3; ++i)
    seed({.id = "peer-" + std::to_string(i), .issuer = "Acme Cloud Ltd", .status = "reviewed", .tags = R"(["cloud"])"});
  // This one differs from the target in scope. If scopes were mixed, the supporting count below
  // would be 4 instead of 3.
  seed({.id = "other-scope", .scope = "work", .issuer = "Acme Cloud", .status = "reviewed", .tags = R"(["cloud"])"});
  const auto all = ok("invoices.classifier.suggest", {{"invoiceId", "alone"}})["suggestions"];
  std::vector<std::string> names;
  for (const auto& s : all) names.push_back(s["heuristic"]);
  EXPECT_EQ(names, (std::vector<std::string>{"provider_tag", "issuer_status", "issuer_amount_subscription"}));
  EXPECT_EQ(all[0]["supportingInvoiceCount"], 3);
  // A smaller maximum keeps the front of the list, so the one suggestion must equal the first of
  // the full reply.
  const auto one = ok("invoices.classifier.suggest", {{"invoiceId", "alone"}, {"maxSuggestions", 1}})["suggestions"];
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], all[0]);
  // Each proposal is a patch the rule command takes as it is.
  for (const auto& s : all) ok("invoices.rules.upsert", {{"patch", s["rulePatch"]}});
}

}  // namespace
}  // namespace pimo::invoice

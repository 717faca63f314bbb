// The scope commands through the C bridge, on a library seeded with sqlite.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/invoice_bridge.h"

namespace pimo::invoice {
namespace {

using nlohmann::json;

// Drives the scope commands as a client would, sending JSON and comparing the replies, error
// codes, emitted events and raw table rows. Time comes from set_now, so timestamps and the clock
// part of generated ids can be compared exactly. Events queue up between commands, and one
// events_until call takes them off up to the next event of the given name. A test that looks at
// one command's event therefore first drains those of the commands before it.
class InvoiceScopes : public test::InvoiceBridgeTest {};

TEST_F(InvoiceScopes, UpsertCreatesRenamesAndKeepsTheFilterAsJson) {
  // A new library already holds the seed scope, so later listings contain one row more than the
  // test created.
  EXPECT_EQ(ok("invoices.scopes.list", json::object()), json::parse(R"({"scopes":[{"color":null,"createdAtMs":0,
    "displayName":"Personal","filter":null,"isDefault":true,"scopeId":"personal","updatedAtMs":0}]})"));

  // The wrapper is checked before its fields. The name of ASCII and U+3000 spaces counts as blank,
  // so trimming has to cover Unicode spaces, and a name of the wrong type gets the same message as
  // a missing one.
  const std::pair<json, std::string> refused[] = {
      {json::object(), "patch must be an object"},
      {{{"patch", json::array()}}, "patch must be an object"},
      {{{"patch", json::object()}}, "patch.displayName is required"},
      {{{"patch", {{"displayName", " \u3000 "}}}}, "patch.displayName is required"},
      {{{"patch", {{"displayName", 5}}}}, "patch.displayName is required"},
  };
  for (const auto& [params, message] : refused)
    test::expect_error(call("invoices.scopes.upsert", params), "VALIDATION_FAILED", "INVALID_ARGS", 400, message);

  set_now(1'000);
  // Without a scopeId the command makes one. The name is trimmed, a blank colour becomes null, and
  // the filter comes back as nested JSON, not as a string.
  const auto created =
      ok("invoices.scopes.upsert",
         {{"patch", {{"displayName", "  Work "}, {"color", "  "}, {"filter", {{"status", {"inbox"}}}}}}})["scope"];
  const std::string id = created["scopeId"];
  // The middle part of the id is the clock, 1000 here; the eight hex digits can only be matched by
  // pattern.
  EXPECT_TRUE(std::regex_match(id, std::regex("sc-1000-[0-9a-f]{8}"))) << id;
  EXPECT_EQ(created, json({{"color", nullptr},
                           {"createdAtMs", 1000},
                           {"displayName", "Work"},
                           {"filter", {{"status", {"inbox"}}}},
                           {"isDefault", false},
                           {"scopeId", id},
                           {"updatedAtMs", 1000}}));
  // Creating a scope also writes its preferences row with default values, stamped with the same
  // clock.
  EXPECT_EQ(text("SELECT density || ' ' || reviewed_retain_on_edit || ' ' || export_min_confidence_bp || ' ' ||"
                 " updated_at_ms FROM invoice_scope_prefs WHERE scope_id = '" +
                 id + "'"),
            "comfortable ask 7500 1000");
  EXPECT_EQ(event_names_until("invoices.scopes.changed").back(), "invoices.scopes.changed");

  // A rename replaces colour and filter, keeps the creation time.
  set_now(2'000);
  // The patch has no filter, and the stored one is dropped: an upsert replaces and does not merge,
  // so a caller must send again whatever it wants to keep.
  const auto renamed = ok("invoices.scopes.upsert",
                          {{"scopeId", id}, {"patch", {{"displayName", "Firm"}, {"color", " #f00 "}}}})["scope"];
  EXPECT_EQ(renamed["displayName"], "Firm");
  EXPECT_EQ(renamed["color"], "#f00");
  EXPECT_EQ(renamed["filter"], nullptr);
  EXPECT_EQ(renamed["createdAtMs"], 1000);
  EXPECT_EQ(renamed["updatedAtMs"], 2000);

  // A stored filter that is not JSON reads as null; an empty id is an id.
  exec("UPDATE invoice_scopes SET filter_json = '{oops' WHERE scope_id = '" + id + "'");
  // Index 1, because the default scope is listed first. The unreadable filter must not make the
  // listing fail or hide the scope.
  EXPECT_EQ(ok("invoices.scopes.list", json::object())["scopes"][1]["filter"], nullptr);
  EXPECT_EQ(ok("invoices.scopes.upsert", {{"scopeId", ""}, {"patch", {{"displayName", "Blank"}}}})["scope"]["scopeId"],
            "");
}

TEST_F(InvoiceScopes, SetDefaultLeavesOneDefault) {
  // Type, emptiness and existence are told apart. An empty id is refused here although upsert
  // accepts one.
  test::expect_error(call("invoices.scopes.setDefault", {{"scopeId", 7}}), "VALIDATION_FAILED", "INVALID_ARGS", 400,
                     "scopeId is required");
  test::expect_error(call("invoices.scopes.setDefault", {{"scopeId", ""}}), "VALIDATION_FAILED", "INVALID_ARGS", 400,
                     "scopeId must be non-empty");
  test::expect_error(call("invoices.scopes.setDefault", {{"scopeId", "nope"}}), "NOT_FOUND", "NOT_FOUND", 404,
                     "scope nope not found");
  // An unknown id given to upsert creates a scope under that id. Its event is drained so that the
  // next one read belongs to setDefault.
  ok("invoices.scopes.upsert", {{"scopeId", "work"}, {"patch", {{"displayName", "Work"}}}});
  (void)events_until("invoices.scopes.changed");
  set_now(5'000);
  EXPECT_EQ(ok("invoices.scopes.setDefault", {{"scopeId", "work"}})["scope"]["isDefault"], true);
  const auto events = events_until("invoices.scopes.changed");
  ASSERT_FALSE(events.empty());
  // The taskId is the fixed word "scopes", not the id of the scope that changed.
  EXPECT_EQ(events.back()["payload"], json({{"taskId", "scopes"}}));
  const auto listed = ok("invoices.scopes.list", json::object())["scopes"];
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["scopeId"], "work");
  EXPECT_EQ(listed[1]["isDefault"], false);
  EXPECT_EQ(listed[0]["updatedAtMs"], 5000);
  // The scope that lost the default is written too, so its time moves from 0 to 5000.
  EXPECT_EQ(listed[1]["updatedAtMs"], 5000);
  // Renaming the default keeps it the default.
  EXPECT_EQ(
      ok("invoices.scopes.upsert", {{"scopeId", "work"}, {"patch", {{"displayName", "Firm"}}}})["scope"]["isDefault"],
      true);
}

TEST_F(InvoiceScopes, TwoSetDefaultsAtOnceLeaveExactlyOneDefault) {
  ok("invoices.scopes.upsert", {{"scopeId", "a"}, {"patch", {{"displayName", "A"}}}});
  ok("invoices.scopes.upsert", {{"scopeId", "b"}, {"patch", {{"displayName", "B"}}}});
  // Repeated because the threads interleave differently each round. Either scope may win; clearing
  // the old default and setting the new one must act as one step, or two defaults could remain.
  for (int round = 0; round < 20; ++round) {
    json first, second;
    std::thread one([&] { first = call("invoices.scopes.setDefault", {{"scopeId", "a"}}); });
    std::thread two([&] { second = call("invoices.scopes.setDefault", {{"scopeId", "b"}}); });
    // Each reply is written by its own thread, so both must be joined before the replies are read.
    one.join();
    two.join();
    EXPECT_EQ(first["ok"], true) << first.dump();
    EXPECT_EQ(second["ok"], true) << second.dump();
    ASSERT_EQ(text("SELECT COUNT(*) FROM invoice_scopes WHERE is_default = 1"), "1") << round;
  }
}

TEST_F(InvoiceScopes, DeleteGuardsTheSeedTheDefaultAndScopesInUse) {
  ok("invoices.scopes.upsert", {{"scopeId", "work"}, {"patch", {{"displayName", "Work"}}}});
  ok("invoices.scopes.upsert", {{"scopeId", "old"}, {"patch", {{"displayName", "Old"}}}});
  // Moves the default off "personal", so that its refusal below comes from the seed rule and not
  // from the default rule.
  ok("invoices.scopes.setDefault", {{"scopeId", "work"}});
  for (const char* id : {"a1", "a2", "a3"}) seed({.id = id, .scope = "old"});
  // Already trashed, so the conflict message counts 3 invoices and not 4.
  seed({.id = "gone", .scope = "old", .deleted_at_ms = 5});

  const std::pair<json, std::string> conflicts[] = {
      {{{"scopeId", "personal"}}, "cannot delete the seed 'personal' scope"},  // not the default any more
      {{{"scopeId", "work"}}, "cannot delete the default scope"},
      {{{"scopeId", "old"}}, "scope still has 3 invoice(s); reassign or archive them first"},
  };
  for (const auto& [params, message] : conflicts)
    test::expect_error(call("invoices.scopes.delete", params), "VALIDATION_FAILED", "CONFLICT", 409, message);
  test::expect_error(call("invoices.scopes.delete", {{"scopeId", "nope"}}), "NOT_FOUND", "NOT_FOUND", 404,
                     "scope nope not found");
  test::expect_error(call("invoices.scopes.delete", json::object()), "VALIDATION_FAILED", "INVALID_ARGS", 400,
                     "scopeId is required");

  // Only trashed invoices left: the scope goes, with its preferences row.
  exec("UPDATE invoices SET deleted_at_ms = 9 WHERE scope_id = 'old'");
  (void)events_until("invoices.scopes.changed");  // the upserts' and setDefault's
  (void)events_until("invoices.scopes.changed");
  (void)events_until("invoices.scopes.changed");
  EXPECT_EQ(ok("invoices.scopes.delete", {{"scopeId", "old"}}), json({{"scopeId", "old"}}));
  // Exact equality works because the three earlier events were drained: the delete emits one event
  // and nothing before it.
  EXPECT_EQ(event_names_until("invoices.scopes.changed"), std::vector<std::string>{"invoices.scopes.changed"});
  EXPECT_EQ(text("SELECT COUNT(*) FROM invoice_scope_prefs WHERE scope_id = 'old'"), "0");
  // All four trashed rows stay and still name the deleted scope; the delete neither removes nor
  // reassigns them.
  EXPECT_EQ(text("SELECT COUNT(*) FROM invoices WHERE scope_id = 'old'"), "4");
}

}  // namespace
}  // namespace pimo::invoice

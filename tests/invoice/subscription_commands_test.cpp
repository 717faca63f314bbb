// The subscription commands through the C bridge, and the daily tick's
// check that warns once per overdue invoice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/invoice/subscriptions.h"
#include "core/runtime.h"
#include "support/invoice_bridge.h"

namespace pimo::invoice {
namespace {

using nlohmann::json;

// Follows subscriptions from invoices to warnings: a scan groups a scope's invoices by merchant
// and currency, an update records the user's choices, and two checks report the ones that are
// overdue. Tests of the scan seed invoices, while the others write subscription rows directly to
// pick cadence and date. The detectMissing command reads the clock set by set_now and leaves no
// trace. The daily check is given its time as an argument and stores a marker, so a repeat for the
// same expected date stays quiet.
constexpr std::int64_t D = subscriptions::kDayMs;
// The base that the dates are offset from, large enough that 90 days before it is still a positive
// time.
constexpr std::int64_t T0 = 1'700'000'000'000;

class InvoiceSubscriptions : public test::InvoiceBridgeTest {
 protected:
  // A subscription row written directly.
  void subscription(const std::string& id, const std::string& cadence, std::optional<std::int64_t> expected,
                    const std::string& status = "active", const std::string& scope = "personal") {
    // The id is bound twice, so the merchant key follows from it: "q" gives "q|CNY". An absent
    // expected date is stored as NULL.
    auto r = db->execute(
        "INSERT INTO invoice_subscriptions (sub_id, scope_id, merchant_key, cadence, last_seen_at_ms,"
        " next_expected_at_ms, avg_amount_minor, currency, status, created_at_ms, updated_at_ms)"
        " VALUES (?1, ?2, ?1 || '|CNY', ?3, 1, ?4, 990, 'CNY', ?5, 1, 1)",
        id, scope, cadence, expected, status);
    // A failed ASSERT leaves this helper only; the calling test runs on.
    ASSERT_TRUE(r) << r.error().text();
  }
  // Keeps the order of the reply, so comparing the result also checks the sorting.
  std::vector<std::string> missing_ids(const json& params) {
    return ids(ok("invoices.subscriptions.detectMissing", params)["missing"], "subId");
  }
  // Calls the check directly on the blocking pool instead of through the bridge. It does not look
  // at set_now, so a test that mixes it with commands has to move both times.
  std::expected<std::vector<subscriptions::MissingInfo>, std::string> tick(std::int64_t now) {
    return runtime::run_blocking_future<std::expected<std::vector<subscriptions::MissingInfo>, std::string>>(
        [now] { return subscriptions::detect_missing_for_tick(now); });
  }
};

TEST_F(InvoiceSubscriptions, ScanLearnsMerchantsAndKeepsTheUsersStatus) {
  EXPECT_EQ(ok("invoices.subscriptions.scan", json::object()),
            json::parse(R"({"active":0,"inserted":0,"learning":0,"scanned":0,"updated":0})"));
  // A scan that finds nothing still announces itself. With no scopeId it works on "personal",
  // which the payload gives under both keys.
  EXPECT_EQ(events_until("invoices.subscriptions.changed").back()["payload"],
            json({{"scopeId", "personal"}, {"taskId", "personal"}}));

  // Three spellings of one merchant: case and extra spaces are folded and "cny" is raised to
  // "CNY", so all three share the key "acme cloud|CNY".
  seed({.id = "c1", .issued_at_ms = T0, .issuer = "Acme Cloud", .amount = 100});
  seed({.id = "c2", .issued_at_ms = T0 + 30 * D, .issuer = " acme  CLOUD", .amount = 101, .currency = "cny"});
  seed({.id = "c3", .issued_at_ms = T0 + 61 * D, .issuer = "ACME cloud ", .amount = 101});
  // Two invoices are too few to call a merchant active, so this one stays at learning.
  seed({.id = "two1", .issued_at_ms = T0, .issuer = "Twice"});
  seed({.id = "two2", .issued_at_ms = T0 + 30 * D, .issuer = "Twice"});
  // This row and the next two must not count: no issuer, in the trash, and in another scope.
  seed({.id = "blank", .issuer = ""});
  seed({.id = "trashed", .issuer = "Trashed", .deleted_at_ms = 5});
  seed({.id = "elsewhere", .scope = "work", .issuer = "Acme Cloud"});
  set_now(T0 + 70 * D);
  // The count "scanned" is of merchants, not invoices: Acme is active and Twice is learning.
  EXPECT_EQ(ok("invoices.subscriptions.scan", json::object()),
            json::parse(R"({"active":1,"inserted":2,"learning":1,"scanned":2,"updated":0})"));
  auto subs = ok("invoices.subscriptions.list", json::object())["subscriptions"];
  ASSERT_EQ(subs.size(), 2u);
  // The id is generated, so it is read from the reply and used later to find the same row again.
  const std::string acme = subs[0]["subId"];
  // The average drops its fraction: (100 + 101 + 101) / 3 = 100.67 gives 100. The gaps of 30 and
  // 31 days read as monthly, and the next date falls 31 days after the last invoice, at day 92.
  EXPECT_EQ(subs[0], json({{"avgAmountMinor", 100},
                           {"cadence", "monthly"},
                           {"createdAtMs", T0 + 70 * D},
                           {"currency", "CNY"},
                           {"lastSeenAtMs", T0 + 61 * D},
                           {"merchantKey", "acme cloud|CNY"},
                           {"nextExpectedAtMs", T0 + 92 * D},
                           {"notes", nullptr},
                           {"scopeId", "personal"},
                           {"status", "active"},
                           {"subId", acme},
                           {"updatedAtMs", T0 + 70 * D}}));
  EXPECT_EQ(subs[1]["merchantKey"], "twice|CNY");
  EXPECT_EQ(subs[1]["status"], "learning");

  // The user's "cancelled" survives later scans, which refresh the rest.
  ok("invoices.subscriptions.update", {{"subId", acme}, {"patch", {{"status", "cancelled"}}}});
  seed({.id = "c4", .issued_at_ms = T0 + 91 * D, .issuer = "Acme Cloud", .amount = 102});
  set_now(T0 + 100 * D);
  // The cancelled merchant is still scanned and updated but is in neither the active nor the
  // learning count.
  EXPECT_EQ(ok("invoices.subscriptions.scan", json::object()),
            json::parse(R"({"active":0,"inserted":0,"learning":1,"scanned":2,"updated":2})"));
  subs = ok("invoices.subscriptions.list", json::object())["subscriptions"];
  EXPECT_EQ(subs[0]["merchantKey"], "twice|CNY");  // learning before cancelled
  // The same id and creation time show that the scan found the row by its merchant and refreshed
  // it instead of inserting another.
  EXPECT_EQ(subs[1]["subId"], acme);
  EXPECT_EQ(subs[1]["status"], "cancelled");
  EXPECT_EQ(subs[1]["lastSeenAtMs"], T0 + 91 * D);
  EXPECT_EQ(subs[1]["createdAtMs"], T0 + 70 * D);
  EXPECT_EQ(subs[1]["updatedAtMs"], T0 + 100 * D);
  test::expect_error(call("invoices.subscriptions.scan", {{"scopeId", 1}}), "VALIDATION_FAILED", "INVALID_ARGS", 400,
                     "scopeId must be a string when provided");
}

TEST_F(InvoiceSubscriptions, UpdateChecksAndKeepsNotes) {
  subscription("sub-a", "monthly", T0);
  // Status values are case sensitive. A null status or cadence counts as not given, so a patch of
  // just those two is empty.
  const std::pair<json, std::string> refused[] = {
      {{{"patch", {{"status", "active"}}}}, "subId is required"},
      {{{"subId", "sub-a"}}, "patch is required"},
      {{{"subId", "sub-a"}, {"patch", "x"}}, "patch must be an object"},
      {{{"subId", "sub-a"}, {"patch", {{"status", "Active"}}}},
       R"(status must be one of ["learning", "active", "dormant", "cancelled"])"},
      {{{"subId", "sub-a"}, {"patch", {{"status", 1}}}}, "status must be a string"},
      {{{"subId", "sub-a"}, {"patch", {{"cadence", "weekly"}}}},
       R"(cadence must be one of ["monthly", "quarterly", "yearly", "unknown"])"},
      {{{"subId", "sub-a"}, {"patch", {{"cadence", 2}}}}, "cadence must be a string"},
      {{{"subId", "sub-a"}, {"patch", {{"notes", 5}}}}, "notes must be a string or null"},
      {{{"subId", "sub-a"}, {"patch", json::object()}}, "patch is empty"},
      {{{"subId", "sub-a"}, {"patch", {{"status", nullptr}, {"cadence", nullptr}}}}, "patch is empty"},
  };
  for (const auto& [params, message] : refused)
    test::expect_error(call("invoices.subscriptions.update", params), "VALIDATION_FAILED", "INVALID_ARGS", 400,
                       message);
  // A null note is a real change, so this patch passes validation and fails only at the lookup.
  test::expect_error(call("invoices.subscriptions.update", {{"subId", "nope"}, {"patch", {{"notes", nullptr}}}}),
                     "NOT_FOUND", "NOT_FOUND", 404, "subscription nope not found");

  set_now(5'000);
  // Fields that the patch leaves out, such as status here, keep their values.
  const auto updated =
      ok("invoices.subscriptions.update",
         {{"subId", "sub-a"}, {"patch", {{"notes", "team plan"}, {"cadence", "yearly"}}}})["subscription"];
  EXPECT_EQ(updated["notes"], "team plan");
  EXPECT_EQ(updated["cadence"], "yearly");
  EXPECT_EQ(updated["status"], "active");
  EXPECT_EQ(updated["updatedAtMs"], 5000);
  EXPECT_EQ(ok("invoices.subscriptions.list", json::object())["subscriptions"][0]["notes"], "team plan");
  // A later update without notes keeps them; null clears them.
  EXPECT_EQ(ok("invoices.subscriptions.update",
               {{"subId", "sub-a"}, {"patch", {{"status", "dormant"}}}})["subscription"]["notes"],
            "team plan");
  EXPECT_EQ(ok("invoices.subscriptions.update",
               {{"subId", "sub-a"}, {"patch", {{"notes", nullptr}}}})["subscription"]["notes"],
            nullptr);
  EXPECT_EQ(ok("invoices.subscriptions.list", json::object())["subscriptions"][0]["notes"], nullptr);
  // Clearing a note must leave no row behind under this prefix, not a row with an empty value.
  EXPECT_EQ(text("SELECT COUNT(*) FROM invoice_system_kv WHERE k LIKE 'subscription-note:%'"), "0");
  // Three updates, three events for the subscription's scope.
  for (int i = 0; i < 3; ++i) {
    const auto events = events_until("invoices.subscriptions.changed");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["payload"]["scopeId"], "personal");
  }
}

TEST_F(InvoiceSubscriptions, OverdueAfterTheGraceOfItsCadence) {
  subscription("m", "monthly", T0);
  // Quarterly grace is 14 days, so this one runs out at T0 + 5 days, the same moment as the
  // monthly "m".
  subscription("q", "quarterly", T0 - 9 * D);
  subscription("y", "yearly", T0 - 1 * D);  // 29 days past at the last check below: within its grace
  // This row and the next three are never reported, however late: wrong status, a cadence without
  // a known length, or no date.
  subscription("learning", "monthly", T0 - 90 * D, "learning");
  subscription("cancelled", "monthly", T0 - 90 * D, "cancelled");
  subscription("unknown", "unknown", T0 - 90 * D);
  subscription("undated", "monthly", std::nullopt);
  subscription("w", "monthly", T0 - 1 * D, "active", "work");

  set_now(T0 + 5 * D);  // exactly the end of the monthly grace
  // The limit itself is still within the grace, for "m" at 5 days and "q" at 14. Only "w", 6 days
  // late, is past it; it also shows that without a scopeId this command covers every scope, unlike
  // the scan.
  EXPECT_EQ(missing_ids(json::object()), (std::vector<std::string>{"w"}));
  set_now(T0 + 5 * D + 1);
  const auto reply = ok("invoices.subscriptions.detectMissing", json::object());
  EXPECT_EQ(reply["checkedAtMs"], T0 + 5 * D + 1);
  ASSERT_EQ(reply["missing"].size(), 3u) << reply.dump();
  // Earliest expected date first. Overdue days are whole days since the expected date, not since
  // the end of the grace: 14 days and 1 ms gives 14.
  EXPECT_EQ(reply["missing"][0], json({{"avgAmountMinor", 990},
                                       {"cadence", "quarterly"},
                                       {"currency", "CNY"},
                                       {"expectedAtMs", T0 - 9 * D},
                                       {"lastSeenAtMs", 1},
                                       {"merchantKey", "q|CNY"},
                                       {"overdueDays", 14},
                                       {"scopeId", "personal"},
                                       {"subId", "q"}}));
  EXPECT_EQ(reply["missing"][1]["subId"], "w");
  EXPECT_EQ(reply["missing"][2]["subId"], "m");
  EXPECT_EQ(reply["missing"][2]["overdueDays"], 5);
  EXPECT_EQ(missing_ids({{"scopeId", "work"}}), (std::vector<std::string>{"w"}));
  // An explicit null is refused, not read as "every scope".
  test::expect_error(call("invoices.subscriptions.detectMissing", {{"scopeId", nullptr}}), "VALIDATION_FAILED",
                     "INVALID_ARGS", 400, "scopeId must be a string when provided");
  set_now(T0 + 28 * D);
  EXPECT_EQ(missing_ids(json::object()), (std::vector<std::string>{"q", "w", "m"}));  // the command remembers nothing
  // The command writes no warning marker, so asking through it cannot silence the daily check.
  EXPECT_EQ(text("SELECT COUNT(*) FROM invoice_system_kv WHERE k LIKE 'sub_warning:%'"), "0");
}

TEST_F(InvoiceSubscriptions, TheDailyCheckWarnsOncePerExpectedDate) {
  subscription("m", "monthly", T0);
  // Six days late, one day past the monthly grace of five.
  const std::int64_t first = T0 + 6 * D;
  auto notices = tick(first);
  ASSERT_TRUE(notices) << notices.error();
  ASSERT_EQ(notices->size(), 1u);
  EXPECT_EQ((*notices)[0].overdue_days, 6);
  const auto events = events_until("invoices.subscriptionMissing");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["payload"]["taskId"], "m");
  EXPECT_EQ(events.back()["payload"]["overdueDays"], 6);
  // The marker is keyed by subscription id and holds the time of the check that warned, not the
  // expected date.
  EXPECT_EQ(text("SELECT v || '|' || updated_at_ms FROM invoice_system_kv WHERE k = 'sub_warning:m'"),
            std::to_string(first) + "|" + std::to_string(first));

  // The next day's check is quiet; the command still reports it.
  notices = tick(first + D);
  ASSERT_TRUE(notices) << notices.error();
  EXPECT_TRUE(notices->empty());
  // Brings the command's clock to the same moment as the quiet check above.
  set_now(first + D);
  EXPECT_EQ(missing_ids(json::object()), std::vector<std::string>{"m"});
  // The scan is here for its event: the names up to it contain nothing else, which proves that the
  // quiet check sent no second warning. The row survives although its merchant has no invoices.
  ok("invoices.subscriptions.scan", json::object());
  EXPECT_EQ(event_names_until("invoices.subscriptions.changed"),
            std::vector<std::string>{"invoices.subscriptions.changed"});

  // A later expected date, once overdue, warns again.
  exec("UPDATE invoice_subscriptions SET next_expected_at_ms = " + std::to_string(first + 10 * D) +
       " WHERE sub_id = 'm'");
  // The new date is first + 10 days, so this check is 2 days past it, and the one at first + 16
  // days is 6 days past it and over the grace. The old marker does not hold that warning back.
  notices = tick(first + 12 * D);
  ASSERT_TRUE(notices) << notices.error();
  EXPECT_TRUE(notices->empty());  // within its grace
  notices = tick(first + 16 * D);
  ASSERT_TRUE(notices) << notices.error();
  ASSERT_EQ(notices->size(), 1u);
  EXPECT_EQ((*notices)[0].overdue_days, 6);
}

}  // namespace
}  // namespace pimo::invoice

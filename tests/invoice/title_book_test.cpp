// The title book commands through the C bridge.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/invoice_bridge.h"

namespace pimo::invoice {
namespace {

using nlohmann::json;

class InvoiceTitleBook : public test::InvoiceBridgeTest {};

TEST_F(InvoiceTitleBook, UpsertChecksTrimsAndReplacesEveryField) {
  const std::pair<json, std::string> refused[] = {
      {json::object(), "patch must be an object"},
      {{{"patch", json::array()}}, "patch must be an object"},
      {{{"patch", json::object()}}, "patch.displayName is required"},
      {{{"patch", {{"displayName", ""}}}}, "patch.displayName is required"},
  };
  for (const auto& [params, message] : refused)
    test::expect_error(call("invoices.titleBook.upsert", params), "VALIDATION_FAILED", "INVALID_ARGS", 400, message);
  test::expect_error(call("invoices.titleBook.list", {{"scopeId", nullptr}}), "VALIDATION_FAILED", "INVALID_ARGS", 400,
                     "scopeId must be a string when provided");

  set_now(1'000);
  const auto created = ok("invoices.titleBook.upsert", {{"scopeId", 42},
                                                        {"patch",
                                                         {{"displayName", "  Acme "},
                                                          {"taxId", " 9131 "},
                                                          {"bank", "   "},
                                                          {"phone", 5},
                                                          {"legalName", "Acme Ltd"}}}})["title"];
  const std::string id = created["titleId"];
  EXPECT_TRUE(std::regex_match(id, std::regex("tb-1000-[0-9a-f]{8}"))) << id;
  EXPECT_EQ(created, json({{"address", nullptr},
                           {"bank", nullptr},
                           {"bankAccount", nullptr},
                           {"createdAtMs", 1000},
                           {"displayName", "  Acme "},
                           {"isDefault", false},
                           {"legalName", "Acme Ltd"},
                           {"phone", nullptr},
                           {"scopeId", "personal"},
                           {"taxId", "9131"},
                           {"titleId", id},
                           {"updatedAtMs", 1000}}));
  const auto events = events_until("invoices.titleBook.changed");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["payload"], json({{"scopeId", "personal"}, {"taskId", "personal"}}));

  // The same id again: fields left out become null, default mark and
  // creation time stay, the scope may change.
  ok("invoices.titleBook.setDefault", {{"titleId", id}});
  set_now(2'000);
  const auto moved =
      ok("invoices.titleBook.upsert",
         {{"titleId", id}, {"scopeId", "work"}, {"patch", {{"displayName", "Acme"}, {"address", "Road 1"}}}})["title"];
  EXPECT_EQ(moved["legalName"], nullptr);
  EXPECT_EQ(moved["taxId"], nullptr);
  EXPECT_EQ(moved["address"], "Road 1");
  EXPECT_EQ(moved["isDefault"], true);
  EXPECT_EQ(moved["createdAtMs"], 1000);
  EXPECT_EQ(moved["updatedAtMs"], 2000);
  EXPECT_EQ(ok("invoices.titleBook.list", json::object())["titles"], json::array());
  EXPECT_EQ(ok("invoices.titleBook.list", {{"scopeId", "work"}})["titles"].size(), 1u);
}

TEST_F(InvoiceTitleBook, OneDefaultPerScopeAndNotFound) {
  set_now(1'000);
  const std::string first =
      ok("invoices.titleBook.upsert", {{"patch", {{"displayName", "First"}}}})["title"]["titleId"];
  set_now(2'000);
  const std::string second =
      ok("invoices.titleBook.upsert", {{"patch", {{"displayName", "Second"}}}})["title"]["titleId"];
  ok("invoices.titleBook.upsert", {{"titleId", "other"}, {"scopeId", "work"}, {"patch", {{"displayName", "Other"}}}});
  ok("invoices.titleBook.setDefault", {{"titleId", "other"}});
  ok("invoices.titleBook.setDefault", {{"titleId", first}});
  set_now(3'000);
  EXPECT_EQ(ok("invoices.titleBook.setDefault", {{"titleId", second}})["title"]["isDefault"], true);
  const auto titles = ok("invoices.titleBook.list", json::object())["titles"];
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_EQ(titles[0]["titleId"], second);
  EXPECT_EQ(titles[1]["isDefault"], false);
  EXPECT_EQ(titles[1]["updatedAtMs"], 3000);  // cleared at the same now
  // Another scope's default is not touched.
  EXPECT_EQ(ok("invoices.titleBook.list", {{"scopeId", "work"}})["titles"][0]["isDefault"], true);

  for (const char* method : {"invoices.titleBook.setDefault", "invoices.titleBook.delete"}) {
    test::expect_error(call(method, {{"titleId", "tb-nope"}}), "NOT_FOUND", "NOT_FOUND", 404,
                       "title tb-nope not found");
    test::expect_error(call(method, {{"titleId", 1}}), "VALIDATION_FAILED", "INVALID_ARGS", 400, "titleId is required");
    test::expect_error(call(method, {{"titleId", ""}}), "VALIDATION_FAILED", "INVALID_ARGS", 400,
                       "titleId must be non-empty");
  }
  // Deleting the default leaves the scope without one.
  EXPECT_EQ(ok("invoices.titleBook.delete", {{"titleId", second}}), json({{"titleId", second}}));
  const auto left = ok("invoices.titleBook.list", json::object())["titles"];
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["isDefault"], false);
  // Six changes, six events, each naming its title's scope; the refusals
  // above emitted none.
  std::vector<std::string> scopes;
  for (int i = 0; i < 6; ++i) {
    const auto events = events_until("invoices.titleBook.changed");
    ASSERT_FALSE(events.empty());
    scopes.push_back(events.back()["payload"]["scopeId"]);
  }
  EXPECT_EQ(scopes, (std::vector<std::string>{"personal", "personal", "work", "work", "personal", "personal"}));
  ok("invoices.titleBook.upsert", {{"scopeId", "marker"}, {"patch", {{"displayName", "M"}}}});
  const auto next = events_until("invoices.titleBook.changed");
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(next.back()["payload"]["scopeId"], "personal") << "the delete's event";
}

TEST_F(InvoiceTitleBook, TwoSetDefaultsAtOnceLeaveExactlyOneDefault) {
  const std::string a = ok("invoices.titleBook.upsert", {{"patch", {{"displayName", "A"}}}})["title"]["titleId"];
  const std::string b = ok("invoices.titleBook.upsert", {{"patch", {{"displayName", "B"}}}})["title"]["titleId"];
  for (int round = 0; round < 20; ++round) {
    json first, second;
    std::thread one([&] { first = call("invoices.titleBook.setDefault", {{"titleId", a}}); });
    std::thread two([&] { second = call("invoices.titleBook.setDefault", {{"titleId", b}}); });
    one.join();
    two.join();
    EXPECT_EQ(first["ok"], true) << first.dump();
    EXPECT_EQ(second["ok"], true) << second.dump();
    ASSERT_EQ(text("SELECT COUNT(*) FROM invoice_title_book WHERE is_default = 1"), "1") << round;
  }
}

}  // namespace
}  // namespace pimo::invoice

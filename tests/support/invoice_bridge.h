// A core on a fresh storage root for the invoice commands, with a second
// connection of the test's own to seed the library and look at it, a wall
// clock the test sets, and a reader of the core's events.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"
#include "support/bridge_client.h"
#include "support/fake_environment.h"
#include "support/temp_dir.h"

namespace pimo::test {

// One invoice row as a test writes it.
struct InvoiceSeed {
  std::string id;
  std::string scope = "personal";
  std::string provider_kind = "vat_cn";
  std::optional<std::int64_t> issued_at_ms = 1'700'000'000'000;
  std::optional<std::string> issuer = "Issuer";
  std::optional<std::string> issuer_tax_id{};
  std::optional<std::string> buyer{};
  std::optional<std::string> number{};
  std::int64_t amount = 100;
  std::string currency = "CNY";
  std::string status = "inbox";
  std::int64_t flags = 0;
  std::optional<std::string> tags{};
  std::optional<std::string> notes{};
  std::optional<std::int64_t> deleted_at_ms{};
  std::int64_t created_at_ms = 1;
};

// Waits until the core's start-up housekeeping (the daily tick, which
// empties the old trash) has run, so that rows a test seeds afterwards are
// never swept away under it.
void wait_for_start_up_housekeeping(db::Connection& db);

class InvoiceBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The wall clock every operation of the core reads, in epoch ms.
  void set_now(std::int64_t ms) { now_ms_->store(ms); }

  void exec(const std::string& sql);
  // The first column of the first row as text ("<null>" for NULL).
  std::string text(const std::string& sql);
  // Writes the invoice and its full-text row.
  void seed(const InvoiceSeed& s);

  nlohmann::json call(const std::string& method, const nlohmann::json& params);
  nlohmann::json ok(const std::string& method, const nlohmann::json& params);
  // Every event up to and including the first named `name` (an empty list,
  // with the test failed, when it never comes).
  std::vector<nlohmann::json> events_until(const std::string& name);
  // The `key` member of each row.
  static std::vector<std::string> ids(const nlohmann::json& rows, const char* key = "invoiceId");
  // The names of those events.
  std::vector<std::string> event_names_until(const std::string& name);

  FakeEnvironment env;
  std::shared_ptr<std::atomic<std::int64_t>> now_ms_ = std::make_shared<std::atomic<std::int64_t>>(1'750'000'000'000);
  TempDir root;
  std::unique_ptr<CoreOnRoot> core;
  std::unique_ptr<db::Connection> db;
};

}  // namespace pimo::test

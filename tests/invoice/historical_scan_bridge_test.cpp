// Historical invoice scans through the C bridge of a running core: the
// checks of "invoices.scan" in its historical form, a run of a Gmail
// account cut into 30-day shards and answered again for the same request,
// "invoices.scanStatus" and "invoices.scanControl"; against the peers'
// Dovecot, runs written into the store before the core starts, taken up by
// the core's own scan loop and worker without any command, a run whose
// account no longer exists, one whose password the server refuses and one
// whose mailbox was deleted on the server.
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/account.h"
#include "core/base64url.h"
#include "core/environment.h"
#include "core/imap_draft_sync.h"
#include "core/invoice/historical_scan.h"
#include "core/invoice/job_queue.h"
#include "core/storage_paths.h"
#include "support/accounts.h"
#include "support/bridge_client.h"
#include "support/eventually.h"
#include "support/peers.h"
#include "support/schema_support.h"
#include "support/temp_dir.h"

namespace pimo::invoice {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::int64_t kDayMs = 86'400'000;

// Rows of the core's database file read beside the core, or statements
// run on it.
std::vector<test::Row> rows_of(const std::filesystem::path& root, const std::string& sql, bool write = false) {
  sqlite3* file = nullptr;
  const auto path = (root / "mail_cache.db").string();
  std::vector<test::Row> out;
  if (sqlite3_open_v2(path.c_str(), &file, write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_busy_timeout(file, 5'000);
    if (write) {
      auto done = test::exec_sql(file, sql);
      EXPECT_TRUE(done) << done.error();
    } else {
      out = test::query_rows(file, sql);
    }
  }
  sqlite3_close(file);
  return out;
}

// The "invoices.scanChanged" payloads of one run, up to the first with a
// finished status.
std::vector<json> scan_events_until_finished(PimoCore* core, const std::string& run_id) {
  std::vector<json> seen;
  for (;;) {
    auto event = test::next_event_named(core, "invoices.scanChanged", 30s);
    if (!event) {
      ADD_FAILURE() << "no finished status for " << run_id;
      return seen;
    }
    const json payload = (*event)["payload"];
    if (payload.value("runId", "") != run_id) continue;
    seen.push_back(payload);
    const std::string status = payload.value("status", "");
    if (status == "completed" || status == "completed_with_errors") return seen;
  }
}

class HistoricalScanCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    storage_paths::reset_for_tests();
    root_ = dir_.path() / "root";
    std::filesystem::create_directories(root_);
    const std::vector<account::AccountRecord> records{test::account_record("g1", "gmail", "g1@gmail.test"),
                                                      test::account_record("g2", "gmail", "g2@gmail.test"),
                                                      test::account_record("i1", "custom", "i1@pimo.test")};
    account::AccountStore store;
    for (const auto& r : records) store.emplace(r.account_id, r);
    std::ofstream(root_ / "account_store.json") << account::write_account_store(store);
    core_ = std::make_unique<test::CoreOnRoot>(root_.string());
    ASSERT_EQ(core_->init_failure(), "");
    // The registry is loaded once per process; an earlier test of this
    // process may have loaded another store.
    test::use_accounts(root_, records);
  }
  json call(const std::string& method, const json& params) { return test::call(core_->core, method, params); }
  std::vector<test::Row> rows(const std::string& sql, bool write = false) { return rows_of(root_, sql, write); }

  test::TempDir dir_;
  std::filesystem::path root_;
  std::unique_ptr<test::CoreOnRoot> core_;
};

TEST_F(HistoricalScanCommands, HistoricalChecksInTheirOrder) {
  const std::int64_t end = environment::now_millis();
  struct Case {
    json params;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {{{"receivedBeforeMs", 1.5}}, "INVOICE_SCAN_RANGE_INVALID",
       "receivedBeforeMs must be a Unix timestamp in milliseconds."},
      {{{"receivedAfterMs", "x"}}, "INVOICE_SCAN_RANGE_INVALID",
       "receivedAfterMs must be a Unix timestamp in milliseconds."},
      {{{"receivedAfterMs", end}, {"receivedBeforeMs", end}}, "INVOICE_SCAN_RANGE_INVALID",
       "receivedAfterMs must be earlier than receivedBeforeMs."},
      {{{"receivedAfterMs", -1}, {"receivedBeforeMs", end}}, "INVOICE_SCAN_RANGE_INVALID",
       "receivedAfterMs must be earlier than receivedBeforeMs."},
      {{{"receivedAfterMs", end - 1'825 * kDayMs - 1}, {"receivedBeforeMs", end}}, "INVOICE_SCAN_RANGE_TOO_LARGE",
       "A historical invoice scan is limited to five years per run."},
      {{{"accountIds", json::array({"g1", " "})}}, "INVOICE_SCAN_ACCOUNTS_INVALID",
       "accountIds must contain only connected mail account identifiers."},
      {{{"accountIds", json::array({"g1", "g1"})}}, "INVOICE_SCAN_ACCOUNTS_DUPLICATED",
       "Each mail account may be selected only once."},
      {{{"accountIds", json::array()}}, "INVOICE_SCAN_ACCOUNTS_INVALID",
       "Select between one and sixteen connected mail accounts."},
      {{{"accountIds", json::array({"nope"})}}, "INVOICE_SCAN_ACCOUNT_NOT_FOUND",
       "One or more selected mail accounts no longer exist."},
      {{{"accountIds", json::array({"g1"})}, {"scopeId", ""}}, "INVOICE_SCAN_SCOPE_INVALID",
       "scopeId must be a non-empty string."},
      {{{"accountIds", json::array({"g1"})}, {"timeZone", ""}}, "INVOICE_SCAN_TIME_ZONE_INVALID",
       "timeZone must be a non-empty IANA identifier."},
      {{{"accountIds", json::array({"g1"})}, {"timeZone", std::string(129, 'z')}}, "INVOICE_SCAN_TIME_ZONE_INVALID",
       "timeZone must be a non-empty IANA identifier."},
  };
  for (const auto& c : cases)
    test::expect_error(call("invoices.scan", c.params), "VALIDATION_FAILED", c.code, 400, c.message);
  // A window of exactly five years is accepted.
  auto accepted = call("invoices.scan", {{"accountIds", json::array({"g2"})},
                                         {"receivedAfterMs", end - 1'825 * kDayMs},
                                         {"receivedBeforeMs", end}});
  EXPECT_EQ(accepted.value("ok", false), true) << accepted.dump();
  EXPECT_EQ(rows("SELECT COUNT(*) FROM invoice_scan_shards"), (std::vector<test::Row>{{"61"}}));
}

TEST_F(HistoricalScanCommands, ANinetyDayScanIsCutIntoThirtyDayShardsAndAnsweredAgain) {
  const std::int64_t end = environment::now_millis();
  const json request = {
      {"accountIds", json::array({"g1"})}, {"receivedAfterMs", end - 90 * kDayMs}, {"receivedBeforeMs", end}};
  const json first = test::call_ok(core_->core, "invoices.scan", request);
  const std::string run_id = first.value("runId", "");
  EXPECT_TRUE(std::regex_match(run_id, std::regex("invoice-scan-[0-9a-f]{32}"))) << first.dump();
  EXPECT_EQ(first.value("enqueued", -1), 0);
  EXPECT_EQ(first.value("processed", -1), 0);
  EXPECT_EQ(first.value("status", ""), "queued");
  auto window = [&](std::int64_t from_days, std::int64_t to_days) {
    return test::Row{"all", std::to_string(end - from_days * kDayMs), std::to_string(end - to_days * kDayMs)};
  };
  EXPECT_EQ(rows("SELECT folder, received_after_ms, received_before_ms FROM invoice_scan_shards WHERE run_id = '" +
                 run_id + "' ORDER BY received_before_ms DESC"),
            (std::vector<test::Row>{window(30, 0), window(60, 30), window(90, 60)}));
  EXPECT_EQ(rows("SELECT account_ids_json, time_zone, scope_id, total_shards FROM invoice_scan_runs"),
            (std::vector<test::Row>{{R"(["g1"])", "UTC", "personal", "3"}}));
  // The same request again: the same run, whatever the loop has made of it
  // meanwhile.
  const json again = test::call_ok(core_->core, "invoices.scan", request);
  EXPECT_EQ(again.value("runId", ""), run_id);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM invoice_scan_runs"), (std::vector<test::Row>{{"1"}}));
}

TEST_F(HistoricalScanCommands, StatusAndControlOfARun) {
  test::expect_error(call("invoices.scanStatus", json::object()), "NOT_FOUND", "INVOICE_SCAN_RUN_NOT_FOUND", 404,
                     "The invoice scan no longer exists.");
  test::expect_error(call("invoices.scanStatus", {{"runId", " "}}), "VALIDATION_FAILED", "INVOICE_SCAN_RUN_INVALID",
                     400, "runId must be a non-empty string when provided.");
  // A queued run whose shards are not due before the next day.
  const std::string later = std::to_string(environment::now_millis() + kDayMs);
  rows("INSERT INTO invoice_scan_runs (run_id, account_ids_json, received_after_ms, received_before_ms, time_zone, "
       "status, total_shards, created_at_ms, updated_at_ms) VALUES ('run-x', '[\"i1\"]', 0, 10, 'UTC', 'queued', 2, 1, "
       "1); INSERT INTO invoice_scan_shards (shard_id, run_id, account_id, folder, received_after_ms, "
       "received_before_ms, next_attempt_at_ms, created_at_ms, updated_at_ms) VALUES ('s1', 'run-x', 'i1', 'inbox', "
       "5, 10, " + later + ", 1, 1), ('s2', 'run-x', 'i1', 'inbox', 0, 5, " + later + ", 1, 1)",
       true);

  struct Case {
    json params;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {json::object(), "INVOICE_SCAN_RUN_REQUIRED", "runId is required."},
      {{{"runId", "run-x"}}, "INVOICE_SCAN_ACTION_REQUIRED", "action is required."},
      {{{"runId", "run-x"}, {"action", "Pause"}}, "INVOICE_SCAN_ACTION_INVALID", "Unsupported scan action."},
  };
  for (const auto& c : cases)
    test::expect_error(call("invoices.scanControl", c.params), "VALIDATION_FAILED", c.code, 400, c.message);
  test::expect_error(call("invoices.scanControl", {{"runId", "nope"}, {"action", "pause"}}), "NOT_FOUND",
                     "INVOICE_SCAN_RUN_NOT_FOUND", 404, "The invoice scan no longer exists.");

  const json cancelled = test::call_ok(core_->core, "invoices.scanControl", {{"runId", "run-x"}, {"action", "cancel"}});
  EXPECT_EQ(cancelled, (json{{"runId", "run-x"}, {"status", "cancelled"}}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM invoice_scan_shards WHERE status = 'pending'"), (std::vector<test::Row>{{"0"}}));
  auto event = test::next_event_named(core_->core, "invoices.scanChanged", 10s);
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["payload"], (json{{"taskId", "run-x"}, {"runId", "run-x"}, {"status", "cancelled"}}));

  const json status = test::call_ok(core_->core, "invoices.scanStatus", {{"runId", "run-x"}});
  EXPECT_EQ(status.value("status", ""), "cancelled");
  EXPECT_EQ(status.value("totalShards", -1), 2);
  EXPECT_EQ(status["failedCandidateMessages"], json::array());
  EXPECT_EQ(test::call_ok(core_->core, "invoices.scanStatus", json::object()).value("runId", ""), "run-x");
}

constexpr std::string_view kVatXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<EInvoice><Header><InvoiceNumber>24442000000087654321</InvoiceNumber></Header>
  <IssueTime>2024-03-01T10:20:30</IssueTime>
  <SellerName>上海示例贸易</SellerName><SellerIdNum>91310000MA02WXYZ9K</SellerIdNum>
  <TotalTax-includedAmount>226.00</TotalTax-includedAmount>
</EInvoice>)";

std::string message_headers(const std::string& subject, const std::string& id,
                            const std::string& from = "shop@pimo.test") {
  return "From: " + from + "\r\nTo: me@pimo.test\r\nSubject: " + subject + "\r\nMessage-ID: <" + id + "-" +
         std::to_string(::getpid()) + "@pimo.test>\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n";
}

class HistoricalScanPeers : public test::PeersTest {
 protected:
  void SetUp() override {
    test::PeersTest::SetUp();
    const std::string ns = "test.pimo.historicalscan" + std::to_string(::getpid());
    ::setenv("PIMO_KEYCHAIN_NAMESPACE", ns.c_str(), 1);
    storage_paths::reset_for_tests();
    set_worker_timing_for_tests({200ms, 30'000ms, 500ms, 60'000ms});
    user_ = peers().add_user("historicalscan" + std::to_string(::getpid()));
    root_ = dir_.path() / "root";
  }
  void TearDown() override {
    core_.reset();
    set_worker_timing_for_tests({});
    historical_scan::set_scan_timing_for_tests({});
    test::PeersTest::TearDown();
  }
  void start_core() {
    core_ = std::make_unique<test::CoreOnRoot>(root_.string());
    ASSERT_EQ(core_->init_failure(), "");
    imap_draft_sync::imap_draft_workers().set_pass(nullptr);
  }
  std::vector<test::Row> rows(const std::string& sql, bool write = false) { return rows_of(root_, sql, write); }
  // Adds the peer user's account with a first core, which stays running.
  std::string add_account() {
    start_core();
    if (::testing::Test::HasFatalFailure()) return {};
    return test::call_ok(core_->core, "account.add", peers().custom_account(user_)).value("accountId", "");
  }
  // A queued run of one account with one pending shard of `folder` over the
  // window, already `cursor` into it when given.
  void write_run(const std::string& run, const std::string& account, std::int64_t after, std::int64_t before,
                 const std::string& folder = "inbox", const std::string& cursor = "NULL") {
    const std::string a = std::to_string(after), b = std::to_string(before);
    rows("INSERT INTO invoice_scan_runs (run_id, account_ids_json, received_after_ms, received_before_ms, time_zone, "
         "status, total_shards, created_at_ms, updated_at_ms) VALUES ('" + run + "', '[\"" + account + "\"]', " + a +
             ", " + b + ", 'UTC', 'queued', 1, 1, 1); INSERT INTO invoice_scan_shards (shard_id, run_id, account_id, "
             "folder, cursor, received_after_ms, received_before_ms, created_at_ms, updated_at_ms) VALUES ('" + run +
             "-shard', '" + run + "', '" + account + "', '" + folder + "', " + cursor + ", " + a + ", " + b + ", 1, 1)",
         true);
  }
  // The run's end as the store holds it once it has finished, and what its
  // pages wrote: the shard, the run's counters, its jobs and candidate
  // failures.
  std::vector<test::Row> finished_run(const std::string& run) {
    EXPECT_TRUE(test::eventually(
        [&] { return !rows("SELECT 1 FROM invoice_scan_runs WHERE run_id = '" + run +
                           "' AND status IN ('completed', 'completed_with_errors')").empty(); },
        30s))
        << "run " << run << " did not finish";
    return rows("SELECT r.status, s.status, s.attempts, s.last_error_code, IFNULL(s.cursor, 'NULL'), "
                "s.examined_messages, s.candidate_messages, r.examined_messages, r.candidate_messages, "
                "r.processed_messages, r.recognized_invoices, r.failed_messages, "
                "(SELECT COUNT(*) FROM invoice_jobs WHERE job_id LIKE 'extract_draft:history:' || r.run_id || ':%'), "
                "(SELECT COUNT(*) FROM invoice_scan_candidate_failures f WHERE f.run_id = r.run_id) "
                "FROM invoice_scan_runs r JOIN invoice_scan_shards s USING (run_id) WHERE run_id = '" + run + "'");
  }
  std::string invoice_message(const std::string& id) {
    return message_headers("Invoice 24442000000087654321", id) +
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain; "
           "charset=utf-8\r\n\r\nYour invoice is attached.\r\n--b1\r\nContent-Type: application/xml; "
           "name=\"invoice.xml\"\r\nContent-Disposition: attachment; filename=\"invoice.xml\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           base64url::encode_standard(kVatXml) + "\r\n--b1--\r\n";
  }
  void doveadm(const std::vector<std::string>& args) {
    auto done = peers().command({{"cmd", "imap_sync_doveadm"}, {"args", args}});
    ASSERT_TRUE(done.has_value()) << done.error();
  }

  test::TempDir dir_;
  std::filesystem::path root_;
  test::PeerUser user_;
  std::unique_ptr<test::CoreOnRoot> core_;
};

TEST_F(HistoricalScanPeers, StoredRunsAreTakenUpByTheCoreAlone) {
  ASSERT_TRUE(peers().imap_append(user_.name, "INBOX", invoice_message("scan-vat")).has_value());
  ASSERT_TRUE(peers()
                  .imap_append(user_.name, "INBOX",
                               message_headers("Lunch on Friday", "scan-plain", "friend@pimo.test") +
                                   "Content-Type: text/plain\r\n\r\nSee you at noon.\r\n")
                  .has_value());

  // The account is added by a first core; the runs are written while no
  // core is running.
  const std::string account = add_account();
  ASSERT_FALSE(account.empty());
  core_.reset();
  const std::int64_t now = environment::now_millis();
  write_run("run-mail", account, now - kDayMs, now + kDayMs);
  write_run("run-ghost", "ghost-account", now - kDayMs, now + kDayMs);

  start_core();
  const auto events = scan_events_until_finished(core_->core, "run-mail");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().value("status", ""), "completed");
  for (const auto& e : events) EXPECT_EQ(e.value("taskId", ""), "run-mail");
  EXPECT_EQ(events.front().value("status", ""), "running");
  EXPECT_EQ(rows("SELECT status, phase, completed_shards, examined_messages, candidate_messages, processed_messages, "
                 "recognized_invoices, failed_messages FROM invoice_scan_runs WHERE run_id = 'run-mail'"),
            (std::vector<test::Row>{{"completed", "completed", "1", "2", "1", "1", "1", "0"}}));
  EXPECT_EQ(rows("SELECT status, examined_messages, candidate_messages FROM invoice_scan_shards WHERE run_id = "
                 "'run-mail'"),
            (std::vector<test::Row>{{"completed", "2", "1"}}));
  EXPECT_EQ(rows("SELECT invoice_number FROM invoices"), (std::vector<test::Row>{{"24442000000087654321"}}));

  // The account that no longer exists fails its shard at once.
  ASSERT_TRUE(test::eventually(
      [&] { return !rows("SELECT 1 FROM invoice_scan_runs WHERE run_id = 'run-ghost' AND status = "
                         "'completed_with_errors'").empty(); },
      30s));
  EXPECT_EQ(rows("SELECT s.status, s.attempts, s.last_error_code, r.completed_shards, r.failed_messages FROM "
                 "invoice_scan_shards s JOIN invoice_scan_runs r USING (run_id) WHERE run_id = 'run-ghost'"),
            (std::vector<test::Row>{{"failed", "1", "AUTH_REQUIRED", "1", "1"}}));
}

// The server refuses the stored password when the scan logs in (changed
// elsewhere since the account was added): the shard fails once, for good,
// as AUTH_REQUIRED, and the run ends with its error and nothing scanned.
TEST_F(HistoricalScanPeers, AWrongPasswordFailsTheShardOnceWithNothingWritten) {
  ASSERT_TRUE(peers().imap_append(user_.name, "INBOX", invoice_message("auth-vat")).has_value());
  const std::string account = add_account();
  ASSERT_FALSE(account.empty());
  ASSERT_TRUE(account::store_imap_password(account, "not-" + user_.password).has_value());
  core_.reset();
  const std::int64_t now = environment::now_millis();
  write_run("run-auth", account, now - kDayMs, now + kDayMs);

  start_core();
  EXPECT_EQ(finished_run("run-auth"),
            (std::vector<test::Row>{{"completed_with_errors", "failed", "1", "AUTH_REQUIRED", "NULL", "0", "0", "0",
                                     "0", "0", "0", "1", "0", "0"}}));
}

// A scan partway through a folder (its shard holds a cursor) whose mailbox
// was deleted on the server meanwhile: each attempt fails as PROVIDER, the
// last one for good; the cursor and the counters stay as they were.
TEST_F(HistoricalScanPeers, AMailboxDeletedOnTheServerFailsItsShardWithNothingWritten) {
  historical_scan::set_scan_timing_for_tests(historical_scan::ScanTiming{.retry_step = 20ms});
  doveadm({"mailbox", "create", "-u", user_.name, "Receipts"});
  ASSERT_TRUE(peers().imap_append(user_.name, "Receipts", invoice_message("gone-vat")).has_value());
  const std::string account = add_account();
  ASSERT_FALSE(account.empty());
  test::call_ok(core_->core, "mail.refresh", {{"accountId", account}});
  std::string folder;
  ASSERT_TRUE(test::eventually(
      [&] {
        auto found = rows("SELECT logical_folder FROM imap_mailbox_state WHERE mailbox = 'Receipts'");
        if (!found.empty()) folder = found[0][0];
        return !folder.empty();
      },
      30s));
  core_.reset();
  doveadm({"mailbox", "delete", "-u", user_.name, "Receipts"});
  const std::int64_t now = environment::now_millis();
  write_run("run-gone", account, now - kDayMs, now + kDayMs, folder, "'7'");

  start_core();
  EXPECT_EQ(finished_run("run-gone"),
            (std::vector<test::Row>{{"completed_with_errors", "failed", "5", "PROVIDER", "7", "0", "0", "0", "0", "0",
                                     "0", "1", "0", "0"}}));
}

}  // namespace
}  // namespace pimo::invoice

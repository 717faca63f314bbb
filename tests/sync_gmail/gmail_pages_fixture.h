// A signed-in Gmail account against the Google fake with metadata retry
// waits that return at once and no batch pacing, plus the small store and
// fake helpers of the page tests (older pages, search, invoice scan, audit).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/runtime.h"
#include "core/sync_gmail/metadata.h"
#include "support/gmail_account.h"
#include "support/imap_cli.h"

namespace pimo::test {

class GmailPagesTest : public GmailAccountTest {
 protected:
  void SetUp() override {
    GmailAccountTest::SetUp();
    if (HasFatalFailure()) return;
    mark();
    sync_gmail::MetadataTiming timing;
    timing.sleep = [](retry::Duration) -> boost::asio::awaitable<void> { co_return; };
    timing.pacing_per_id = std::chrono::milliseconds(0);
    sync_gmail::set_metadata_timing_for_tests(timing);
  }
  void TearDown() override {
    sync_gmail::set_metadata_timing_for_tests(std::nullopt);
    GmailAccountTest::TearDown();
  }

  template <class T>
  static T run(std::function<boost::asio::awaitable<T>()> body) {
    return runtime::run_blocking_future<T>(std::move(body));
  }

  static void exec(const std::string& sql) {
    auto c = db::conn();
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(c->get().exec(sql).has_value()) << sql;
  }
  // The first column of each row, NULL as "NULL".
  static std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    auto c = db::conn();
    if (!c) return out;
    auto stmt = c->get().prepare(sql);
    if (!stmt) return out;
    while (true) {
      auto row = stmt->step();
      if (!row || !*row) break;
      out.push_back(stmt->optional_text_at(0).value_or("NULL"));
    }
    return out;
  }
  static std::string value(const std::string& sql) {
    auto all = column(sql);
    return all.empty() ? std::string("<no row>") : all[0];
  }

  void gmail(const nlohmann::json& command) {
    auto done = peers().command(command);
    ASSERT_TRUE(done.has_value()) << done.error();
  }
  // Messages with the given labels, the first one the newest.
  void add_messages(const std::vector<std::string>& ids, const std::vector<std::string>& labels,
                    std::int64_t newest_ms = 1'765'000'000'000) {
    nlohmann::json list = nlohmann::json::array();
    std::int64_t at = newest_ms;
    for (const auto& id : ids) {
      list.push_back({{"id", id}, {"threadId", "t-" + id}, {"labelIds", labels}, {"internalDate", at--},
                      {"snippet", "snippet " + id},
                      {"headers", {{"From", "Bob <bob@example.test>"}, {"Subject", "S " + id}}}});
    }
    gmail({{"cmd", "gmail_add_messages"}, {"messages", list}});
  }
  void part_rule(const std::string& id, int status) {
    gmail({{"cmd", "gmail_part_rule"}, {"id", id}, {"status", status}, {"times", -1}});
  }
  // Later request lists start here (a reset of the peers would also
  // forget the signed-in account's tokens and the mailbox).
  void mark() { mark_ = peers().google_requests().size(); }
  // The requests since the mark.
  std::vector<GoogleRequest> since_mark() {
    auto all = peers().google_requests();
    if (mark_ >= all.size()) return {};
    return {std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(mark_)),
            std::make_move_iterator(all.end())};
  }
  // The requests of one path since the mark (the list, the profile, the batch).
  std::vector<GoogleRequest> requests(const std::string& path) {
    std::vector<GoogleRequest> out;
    for (auto& r : since_mark()) {
      if (r.path == path) out.push_back(std::move(r));
    }
    return out;
  }
  std::vector<GoogleRequest> list_requests() { return requests("/gmail/v1/users/me/messages"); }

  // "pimo-core-cli ROOT gmail-probe OPERATION REQUEST" on this core's
  // storage root: the answer line.
  nlohmann::json probe(const std::string& operation, const nlohmann::json& request) {
    auto lines = run_cli_lines((dir().path() / "root").string(), {"gmail-probe", operation, request.dump()});
    for (const auto& line : lines) {
      auto parsed = nlohmann::json::parse(line, nullptr, false);
      if (parsed.is_object() && parsed.contains("ok")) {
        last_probe_line_ = line;
        return parsed;
      }
    }
    ADD_FAILURE() << "no answer line from gmail-probe " << operation;
    return nlohmann::json();
  }
  std::string last_probe_line_;
  std::size_t mark_ = 0;
};

}  // namespace pimo::test

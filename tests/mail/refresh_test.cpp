// "mail.refresh" through the C bridge against the Gmail mailbox of the
// Google fake: the bootstrap pass with its requests, stored state and
// events, the pass that completes the Inbox and backfills the system
// folders, and the failures a report carries.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/db.h"
#include "core/events.h"
#include "core/sync_gmail/metadata.h"
#include "support/gmail_account.h"

namespace pimo {
namespace {

struct RecordedEvents : events::EventSink {
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::json>> seen;
  void emit(std::string_view event, nlohmann::json payload) override {
    std::lock_guard lock(mutex);
    seen.emplace_back(std::string(event), std::move(payload));
  }
  void emit_with_context(std::string_view, std::string_view event, nlohmann::json payload) override {
    emit(event, std::move(payload));
  }
};

class MailRefreshTest : public test::GmailAccountTest {
 protected:
  void SetUp() override {
    test::GmailAccountTest::SetUp();
    if (HasFatalFailure()) return;
    auto owned = std::make_unique<RecordedEvents>();
    events_ = owned.get();
    events::set_event_sink(std::move(owned));
    // Batches are not paced here: the bound is the production cost's.
    sync_gmail::MetadataTiming timing;
    timing.pacing_per_id = std::chrono::milliseconds(0);
    sync_gmail::set_metadata_timing_for_tests(timing);
  }
  void TearDown() override {
    sync_gmail::set_metadata_timing_for_tests(std::nullopt);
    events::set_event_sink(nullptr);
    test::GmailAccountTest::TearDown();
  }

  // Inbox messages "m00".. newest first, the first one named `first`.
  void add_inbox(int count, const std::string& first) {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
      const std::string id = i == 0 ? first : "m" + std::string(i < 10 ? "0" : "") + std::to_string(i);
      list.push_back({{"id", id},
                      {"threadId", "t-" + id},
                      {"labelIds", {"INBOX", "UNREAD"}},
                      {"internalDate", std::to_string(now - i * 60'000)},
                      {"snippet", "snippet " + id},
                      {"headers", {{"From", "\"Bob\" <bob@example.test>"}, {"Subject", "Hello " + id}}}});
    }
    add(list);
  }
  void add(const nlohmann::json& list) {
    ASSERT_TRUE(peers().command({{"cmd", "gmail_add_messages"}, {"messages", list}}).has_value());
  }

  // A whole sync may take longer than an ordinary command on a loaded
  // machine.
  nlohmann::json refresh(const nlohmann::json& params) {
    test::PendingReply pending;
    pimo_core_invoke(pending.context(), test::PendingReply::callback, core(), "mail.refresh", params.dump().c_str());
    auto text = pending.wait_for(std::chrono::seconds(120));
    EXPECT_TRUE(text.has_value()) << "mail.refresh did not complete";
    auto reply = nlohmann::json::parse(text.value_or("{}"));
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply["data"];
  }

  static std::optional<std::string> text(const std::string& sql, const std::string& arg) {
    auto c = db::conn();
    EXPECT_TRUE(c.has_value());
    auto stmt = c->get().prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    stmt->bind(1, arg);
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    return stmt->optional_text_at(0);
  }
  static std::int64_t number(const std::string& sql, const std::string& arg) {
    return std::stoll(text("SELECT CAST((" + sql + ") AS TEXT)", arg).value_or("-1"));
  }
  static void exec(const std::string& sql) {
    auto c = db::conn();
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(c->get().exec(sql).has_value()) << sql;
  }

  std::vector<test::GoogleRequest> gmail_requests() {
    std::vector<test::GoogleRequest> out;
    for (auto& r : peers().google_requests()) {
      if (r.path.starts_with("/gmail/") || r.path.starts_with("/batch/")) out.push_back(std::move(r));
    }
    return out;
  }
  std::vector<std::pair<std::string, nlohmann::json>> events_of(const std::string& account) {
    std::lock_guard lock(events_->mutex);
    std::vector<std::pair<std::string, nlohmann::json>> out;
    for (const auto& e : events_->seen) {
      if (e.second.value("accountId", "") == account) out.push_back(e);
    }
    return out;
  }

  RecordedEvents* events_ = nullptr;
};

TEST_F(MailRefreshTest, AnEmptyAccountIdRefreshesNothing) {
  EXPECT_EQ(refresh({{"accountId", ""}}), nlohmann::json({{"reports", nlohmann::json::array()}}));
}

TEST_F(MailRefreshTest, BootstrapsOneInboxPageThenCompletesItAndBackfillsTheSystemFolders) {
  add_inbox(25, "a/b+c");
  const std::string id = account_id();
  auto data = refresh({{"accountId", id}, {"bootstrap", true}});
  ASSERT_EQ(data["reports"].size(), 1u) << data.dump();
  const auto& report = data["reports"][0];
  EXPECT_EQ(report["ok"], true) << report.dump();
  EXPECT_EQ(report["bootstrapped"], true);
  EXPECT_EQ(report["added"], 20);
  EXPECT_TRUE(data["debugErrors"].is_null());

  // Requests of the pass.
  auto seen = gmail_requests();
  std::vector<std::string> targets;
  for (const auto& r : seen) targets.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
  auto has = [&](const std::string& t) { return std::ranges::find(targets, t) != targets.end(); };
  EXPECT_TRUE(has("GET /gmail/v1/users/me/profile"));
  EXPECT_TRUE(has("GET /gmail/v1/users/me/labels/INBOX"));
  EXPECT_TRUE(has("GET /gmail/v1/users/me/messages?labelIds=INBOX&maxResults=20&q=newer_than%3A30d"));
  std::vector<test::GoogleRequest> batches;
  for (const auto& r : seen) {
    if (r.path == "/batch/gmail/v1") batches.push_back(r);
  }
  ASSERT_EQ(batches.size(), 1u);
  const std::string type = batches[0].headers["content-type"];
  EXPECT_TRUE(type.starts_with("multipart/mixed; boundary=pimo_metadata_")) << type;
  EXPECT_EQ(type.size(), std::string("multipart/mixed; boundary=pimo_metadata_").size() + 16);
  EXPECT_NE(batches[0].body.find("Content-ID: <pimo-19>"), std::string::npos);
  EXPECT_EQ(batches[0].body.find("Content-ID: <pimo-20>"), std::string::npos);
  EXPECT_NE(batches[0].body.find("GET /gmail/v1/users/me/messages/a%2Fb%2Bc?format=metadata&metadataHeaders=From&"),
            std::string::npos);
  EXPECT_NE(batches[0].body.find("&metadataHeaders=Authentication-Results HTTP/1.1"), std::string::npos);

  // Stored state.
  auto state = peers().command({{"cmd", "gmail_state"}});
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(text("SELECT history_id FROM account_state WHERE account_id = ?1", id),
            std::optional<std::string>((*state)["historyId"].get<std::string>()));
  EXPECT_EQ(number("SELECT bootstrap_position FROM account_state WHERE account_id = ?1", id), 20);
  const auto token = text("SELECT bootstrap_page_token FROM account_state WHERE account_id = ?1", id);
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(text("SELECT last_sync_status FROM account_state WHERE account_id = ?1", id),
            std::optional<std::string>("ok"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM mail_messages WHERE account_id = ?1 AND folder = 'inbox'", id), 20);
  EXPECT_EQ(number("SELECT COUNT(*) FROM mail_threads WHERE account_id = ?1", id), 20);
  EXPECT_EQ(number("SELECT COUNT(*) FROM mail_threads_fts WHERE account_id = ?1", id), 20);
  EXPECT_EQ(text("SELECT sender FROM mail_threads WHERE account_id = ?1 AND thread_id = 't-a/b+c'", id),
            std::optional<std::string>("Bob"));

  // Events of the pass, in order.
  std::vector<std::string> order;
  for (const auto& [name, payload] : events_of(id)) {
    if (name == "mail.syncStateChanged") {
      order.push_back(name + ":" + payload["state"].get<std::string>());
    } else if (name == "mail.syncProgress") {
      if (order.empty() || order.back() != name) order.push_back(name);
    } else if (name == "mail.threadsChanged") {
      EXPECT_EQ(payload["bootstrapped"], true);
      EXPECT_EQ(payload["notificationTargets"], nlohmann::json::array());
      order.push_back(name);
    } else {
      order.push_back(name);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"mail.syncStateChanged:running", "mail.syncProgress",
                                             "mail.threadsChanged", "mail.inboxCountsChanged",
                                             "mail.syncStateChanged:idle"}));
  nlohmann::json last_progress;
  for (const auto& [name, payload] : events_of(id)) {
    if (name == "mail.syncProgress") last_progress = payload;
  }
  EXPECT_EQ(last_progress["processed"], 20);
  EXPECT_EQ(last_progress["total"], 20);

  // The second pass: the rest of the Inbox, then the folders (Drafts failing).
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  add({{{"id", "s1"}, {"labelIds", {"SENT"}}, {"internalDate", std::to_string(now)}},
       {{"id", "s2"}, {"labelIds", {"SENT"}}, {"internalDate", std::to_string(now - 1)}},
       {{"id", "x1"}, {"labelIds", {"TRASH"}}, {"internalDate", std::to_string(now)}}});
  test::GoogleRule drafts;
  drafts.path = "/gmail/v1/users/me/messages";
  drafts.query = "labelIds=DRAFT";
  drafts.status = 500;
  drafts.times = -1;
  peers().google_rule(drafts);
  const std::size_t before = gmail_requests().size();
  auto second = refresh({{"accountId", id}, {"bootstrap", true}});
  const auto& failed = second["reports"][0];
  EXPECT_EQ(failed["ok"], false) << second.dump();
  EXPECT_EQ(failed["recoveryCode"], "network");
  EXPECT_EQ(failed["retryable"], true);
  EXPECT_EQ(failed["error"], "network: GMAIL_PARTIAL_FOLDER_FAILURE count=1 folders=drafts");
  EXPECT_EQ(second["debugErrors"], nlohmann::json::array({id + ": network: GMAIL_PARTIAL_FOLDER_FAILURE count=1 folders=drafts"}));

  auto later = gmail_requests();
  std::vector<std::string> listings;
  for (std::size_t i = before; i < later.size(); ++i) {
    if (later[i].path == "/gmail/v1/users/me/messages") listings.push_back(later[i].query);
  }
  ASSERT_EQ(listings.size(), 5u);
  std::string encoded;
  for (char ch : *token) {
    if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      encoded.push_back(ch);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(ch));
      encoded += buf;
    }
  }
  EXPECT_NE(encoded, *token);  // the fake's tokens need encoding
  EXPECT_EQ(listings[0], "labelIds=INBOX&maxResults=20&q=newer_than%3A30d&pageToken=" + encoded);
  EXPECT_EQ(listings[1], "labelIds=SENT&maxResults=20");
  EXPECT_EQ(listings[2], "labelIds=TRASH&maxResults=20");
  EXPECT_EQ(listings[3], "labelIds=DRAFT&maxResults=20");
  EXPECT_EQ(listings[4], "labelIds=SPAM&maxResults=20");
  EXPECT_FALSE(text("SELECT bootstrap_page_token FROM account_state WHERE account_id = ?1", id).has_value());
  EXPECT_FALSE(text("SELECT bootstrap_position FROM account_state WHERE account_id = ?1", id).has_value());
  EXPECT_EQ(number("SELECT COUNT(*) FROM mail_messages WHERE account_id = ?1 AND folder = 'inbox'", id), 25);
  EXPECT_EQ(number("SELECT COUNT(*) FROM mail_messages WHERE account_id = ?1 AND folder = 'sent'", id), 2);
  EXPECT_EQ(number("SELECT COUNT(*) FROM mail_messages WHERE account_id = ?1 AND folder = 'trash'", id), 1);
  EXPECT_EQ(text("SELECT query_fingerprint FROM gmail_folder_sync_state WHERE account_id = ?1 AND folder_key = 'sent'",
                 id),
            std::optional<std::string>("gmail-list-v1:sent"));
  EXPECT_EQ(text("SELECT last_sync_status FROM account_state WHERE account_id = ?1", id),
            std::optional<std::string>("error"));
}

TEST_F(MailRefreshTest, AFailedProfileFailsTheRunAndIsStored) {
  add_inbox(1, "only");
  test::GoogleRule unavailable;
  unavailable.path = "/gmail/v1/users/me/profile";
  unavailable.status = 503;
  peers().google_rule(unavailable);
  const std::string id = account_id();
  auto data = refresh({{"accountId", id}, {"bootstrap", true}});
  const auto& report = data["reports"][0];
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["error"], "network: HTTP 503 Service Unavailable");
  EXPECT_EQ(data["debugErrors"], nlohmann::json::array({id + ": network: HTTP 503 Service Unavailable"}));
  EXPECT_EQ(text("SELECT last_sync_status FROM account_state WHERE account_id = ?1", id),
            std::optional<std::string>("error"));
  EXPECT_EQ(text("SELECT last_sync_error FROM account_state WHERE account_id = ?1", id),
            std::optional<std::string>("network: HTTP 503 Service Unavailable"));
}

TEST_F(MailRefreshTest, BlockedRetriesTurnASuccessfulPassIntoAnError) {
  add_inbox(2, "first");
  const std::string id = account_id();
  for (const char* m : {"b1", "b2", "b3"}) {
    exec("INSERT INTO gmail_metadata_retry (account_id, message_id, source_kind, status, error_class, attempt_count, "
         "next_attempt_at_ms, created_at_ms, updated_at_ms) VALUES ('" + id + "', '" + m +
         "', 'history', 'blocked', 'network', 8, NULL, 1, 1)");
  }
  auto data = refresh({{"accountId", id}, {"bootstrap", true}});
  EXPECT_EQ(data["reports"][0]["ok"], true) << data.dump();
  const std::string message = "3 Gmail messages could not be synchronized after repeated retries";
  EXPECT_EQ(text("SELECT last_sync_status FROM account_state WHERE account_id = ?1", id),
            std::optional<std::string>("error"));
  EXPECT_EQ(text("SELECT last_sync_error FROM account_state WHERE account_id = ?1", id),
            std::optional<std::string>(message));
  auto seen = events_of(id);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().first, "mail.syncStateChanged");
  EXPECT_EQ(seen.back().second["state"], "error");
  EXPECT_EQ(seen.back().second["error"], message);
}

TEST_F(MailRefreshTest, AnIncrementalRunWithAHistoryIdReportsTheMissingHistoryPass) {
  add_inbox(1, "only");
  const std::string id = account_id();
  ASSERT_EQ(refresh({{"accountId", id}, {"bootstrap", true}})["reports"][0]["ok"], true);
  auto data = refresh({{"accountId", id}});
  EXPECT_EQ(data["reports"][0]["error"], "Gmail incremental sync is not available in this build yet");
  EXPECT_EQ(data["reports"][0]["recoveryCode"], "provider");
  EXPECT_EQ(data["reports"][0]["retryable"], false);
}

}  // namespace
}  // namespace pimo

/*
 * Runs whole mail.refresh calls on the signed-in account and lets a test look at the outcome from
 * three sides: requests the Google fake saw, events the core emitted, and rows in its database.
 * SetUp installs the recording sink and the unpaced batch timing once the account has been added,
 * and TearDown takes both out before the base class cleans up.
 */
#include "support/gmail_refresh.h"

#include <chrono>

#include <gtest/gtest.h>

#include "core/db.h"
#include "core/draft_sync.h"
#include "core/sync_gmail/metadata.h"

namespace pimo::test {

void RecordedEvents::emit(std::string_view event, nlohmann::json payload) {
  // events_of() takes the same mutex, so a test can read the list while events still arrive.
  std::lock_guard lock(mutex);
  seen.emplace_back(std::string(event), std::move(payload));
}

void RecordedEvents::emit_with_context(std::string_view, std::string_view event, nlohmann::json payload) {
  // Both kinds of event land in one list, without the context. emit() takes the lock, and the
  // mutex is not recursive, so it must not be held here.
  emit(event, std::move(payload));
}

void GmailRefreshTest::SetUp() {
  GmailAccountTest::SetUp();
  // A fatal failure in the base SetUp returns only from that function, so it has to be checked
  // here.
  if (HasFatalFailure()) return;
  // The Gmail draft worker, woken by each finished sync, would add its own
  // requests and events to the ones these tests read.
  draft_sync::gmail_draft_workers().set_pass(nullptr);
  auto owned = std::make_unique<RecordedEvents>();
  // Taken before the move below gives up ownership. events_ is only borrowed and must not be used
  // once TearDown has replaced the sink.
  events_ = owned.get();
  events::set_event_sink(std::move(owned));
  // Batches are not paced here: the bound is the production cost's.
  sync_gmail::MetadataTiming timing;
  timing.pacing_per_id = std::chrono::milliseconds(0);
  sync_gmail::set_metadata_timing_for_tests(timing);
}

void GmailRefreshTest::TearDown() {
  sync_gmail::set_metadata_timing_for_tests(std::nullopt);
  events::set_event_sink(nullptr);
  GmailAccountTest::TearDown();
}

void GmailRefreshTest::add_inbox(int count, const std::string& first) {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    // A count of 3 gives `first`, m01 and m02, with m02 dated 120,000 ms before `first`.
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

void GmailRefreshTest::add(const nlohmann::json& list) {
  ASSERT_TRUE(peers().command({{"cmd", "gmail_add_messages"}, {"messages", list}}).has_value());
}

// A whole sync, within the bound of any call that reaches a server.
nlohmann::json GmailRefreshTest::refresh(const nlohmann::json& params) {
  PendingReply pending;
  pimo_core_invoke(pending.context(), PendingReply::callback, core(), "mail.refresh", params.dump().c_str());
  auto reply_text = pending.wait_for(std::chrono::seconds(30));
  EXPECT_TRUE(reply_text.has_value()) << "mail.refresh did not complete";
  // After a timeout the text falls back to "{}", so the "ok" check fails as well and the caller
  // gets a null value instead of a parse exception.
  auto reply = nlohmann::json::parse(reply_text.value_or("{}"));
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  return reply["data"];
}

std::optional<std::string> GmailRefreshTest::text(const std::string& sql, const std::string& arg) {
  auto c = db::conn();
  EXPECT_TRUE(c.has_value());
  auto stmt = c->get().prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << sql;
  stmt->bind(1, arg);
  auto row = stmt->step();
  // A failed step and an empty result both come back as nullopt.
  if (!row || !*row) return std::nullopt;
  return stmt->optional_text_at(0);
}

std::int64_t GmailRefreshTest::number(const std::string& sql, const std::string& arg) {
  // The inner parentheses turn `sql` into a scalar subquery, which yields NULL when it finds no
  // row; -1 stands for no text.
  return std::stoll(text("SELECT CAST((" + sql + ") AS TEXT)", arg).value_or("-1"));
}

void GmailRefreshTest::exec(const std::string& sql) {
  auto c = db::conn();
  ASSERT_TRUE(c.has_value());
  ASSERT_TRUE(c->get().exec(sql).has_value()) << sql;
}

std::vector<GoogleRequest> GmailRefreshTest::gmail_requests() {
  std::vector<GoogleRequest> out;
  for (auto& r : peers().google_requests()) {
    // Token calls and other paths are left out, so sign-in traffic does not count.
    if (r.path.starts_with("/gmail/") || r.path.starts_with("/batch/")) out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::pair<std::string, nlohmann::json>> GmailRefreshTest::events_of(const std::string& account) {
  std::lock_guard lock(events_->mutex);
  std::vector<std::pair<std::string, nlohmann::json>> out;
  for (const auto& e : events_->seen) {
    // An event without an accountId compares as "", so it matches only an empty `account`.
    // Payloads must be JSON objects, as value() throws on other types.
    if (e.second.value("accountId", "") == account) out.push_back(e);
  }
  return out;
}

}  // namespace pimo::test

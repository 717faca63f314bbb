// The core with every background worker on, as the program runs it: the
// receive worker with IDLE, the IMAP and Gmail draft passes, the
// scheduled-send worker and the supervisor, none switched off, for a custom
// IMAP account on the peers' Dovecot and aiosmtpd, driven through the C
// bridge the way a person uses the program: new mail arriving from another
// client, drafts saved here, sends and sends for later, mailbox moves with
// their undo at once.
//
// The rounds run a short form by default; PIMO_WORKERS_TOGETHER_ROUNDS=N
// runs N rounds (about 10 minutes of use at 250).
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/storage_paths.h"
#include "support/bridge_client.h"
#include "support/eventually.h"
#include "support/imap_cli.h"
#include "support/log_capture.h"
#include "support/peers.h"
#include "support/schema_support.h"
#include "support/temp_dir.h"

namespace pimo {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using test::eventually;

int rounds() {
  if (const char* n = std::getenv("PIMO_WORKERS_TOGETHER_ROUNDS"); n != nullptr && std::atoi(n) > 0)
    return std::atoi(n);
  return 4;
}

std::string inbox_message(const std::string& tag) {
  return "From: carol@pimo.test\r\nTo: me@pimo.test\r\nSubject: " + tag + "\r\nMessage-ID: <" + tag +
         "@pimo.test>\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\n\r\nBody of " + tag + "\r\n";
}

class WorkersTogether : public test::PeersTest {
 protected:
  void SetUp() override {
    test::PeersTest::SetUp();
    if (HasFatalFailure()) return;
    ::setenv("PIMO_OPERATIONAL_TRACE", "1", 1);
    const std::string ns = "test.pimo.together" + std::to_string(::getpid());
    ::setenv("PIMO_KEYCHAIN_NAMESPACE", ns.c_str(), 1);
    storage_paths::reset_for_tests();
    static int n = 0;
    user_ = peers().add_user("together" + std::to_string(::getpid()) + "x" + std::to_string(n++));
    root_ = dir_.path() / "root";
  }
  void TearDown() override {
    if (core_) core_.reset();
    events_.reset();
  }

  void start() {
    core_ = std::make_unique<test::CoreOnRoot>(root_.string());
    ASSERT_EQ(core_->init_failure(), "");
    events_ = std::make_unique<std::jthread>([core = core_->core](std::stop_token) {
      for (;;) {
        test::PendingReply reply;
        pimo_core_next_event(reply.context(), test::PendingReply::callback, core);
        auto text = reply.wait_for(600s);
        if (!text || text->empty()) return;
      }
    });
    auto added = call("account.add", {{"provider", "custom"},
                                      {"identity", user_.email},
                                      {"password", user_.password},
                                      {"imapHost", "127.0.0.1"},
                                      {"imapPort", peers().imap_tls_port()},
                                      {"imapSecurity", "SSL"},
                                      {"smtpHost", "127.0.0.1"},
                                      {"smtpPort", peers().smtp_tls_port()},
                                      {"smtpSecurity", "ssl"}});
    ASSERT_EQ(added.value("ok", false), true) << added.dump();
    account_ = added["data"]["accountId"];
    ASSERT_EQ(call("sync.resumeAfterSystemRecovery").value("ok", false), true);
  }

  json call(const std::string& method, json params = json::object()) {
    return json::parse(test::invoke(core_->core, method, params.dump()));
  }
  std::string value(const std::string& sql) {
    return test::query_value(test::open_file_db(root_ / "mail_cache.db").get(), sql);
  }
  // The thread of the stored message with this Message-ID in `folder`, or "".
  std::string stored_thread(const std::string& tag, const std::string& folder = "inbox") {
    return value("SELECT thread_id FROM mail_messages WHERE account_id = '" + account_ + "' AND rfc_message_id LIKE '%" +
                 tag + "@pimo.test%' AND folder = '" + folder + "'");
  }
  // The messages of a mailbox on the server now.
  std::size_t server_messages(const std::string& mailbox) {
    const json connection = {{"host", "127.0.0.1"}, {"port", peers().imap_tls_port()}, {"security", "ssl"},
                             {"login", user_.name},  {"secret", user_.password}};
    auto r = test::run_imap_cli("manifest", {{"connection", connection}, {"mailbox", mailbox}, {"maxMessages", 100}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r["result"]["states"].size();
  }
  std::size_t counted(const test::LogCapture& logs, const std::string& target, const std::string& text) {
    std::size_t n = 0;
    for (const auto& e : logs.events())
      if (e.target == target && e.message.find(text) != std::string::npos) ++n;
    return n;
  }
  std::size_t push_outcomes(const test::LogCapture& logs, const std::string& outcome) {
    std::size_t n = 0;
    for (const auto& e : logs.matching("pimo::metrics", "metric kind=counter op=increment metric=pimo_sync_push_outcomes_total"))
      if (e.message.find("outcome=" + outcome) != std::string::npos) ++n;
    return n;
  }

  test::TempDir dir_;
  std::filesystem::path root_;
  test::PeerUser user_;
  std::string account_;
  std::unique_ptr<test::CoreOnRoot> core_;
  std::unique_ptr<std::jthread> events_;
};

// Every message another client appends to the Inbox is stored at once
// while the other workers have work of their own (each of them a user of
// the account's connection lane that preempts IDLE): never left to the
// minute's poll, no lane wait runs out and IDLE never fails.
TEST_F(WorkersTogether, NewMailIsPushedWhileEveryWorkerRuns) {
  test::LogCapture logs;
  ASSERT_TRUE(peers().imap_append(user_.name, "INBOX", inbox_message("first-" + user_.name)));
  start();
  ASSERT_TRUE(eventually([&] { return !stored_thread("first-" + user_.name).empty(); }, 30s));
  ASSERT_TRUE(eventually([&] { return push_outcomes(logs, "established") >= 1; }, 30s));

  std::size_t sends = peers().smtp_messages().size();
  for (int round = 0; round < rounds(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string tag = "r" + std::to_string(round) + "-" + user_.name;
    // Work for the other workers first: a draft saved here (the IMAP draft
    // pass stores it on the server) and a send.
    auto saved = call("drafts.upsert", {{"draftId", "d-" + tag},
                                        {"accountId", account_},
                                        {"to", {"bob@pimo.test"}},
                                        {"subject", "Draft " + tag},
                                        {"bodyText", "draft body"}});
    ASSERT_EQ(saved.value("ok", false), true) << saved.dump();
    auto sent = call("send.enqueue", {{"accountId", account_},
                                      {"to", json::array({"bob@pimo.test"})},
                                      {"subject", "Sent " + tag},
                                      {"body", "Hi Bob"},
                                      {"idempotencyKey", "k-" + tag}});
    ASSERT_EQ(sent.value("ok", false), true) << sent.dump();
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    auto later = call("send.enqueue", {{"accountId", account_},
                                       {"to", json::array({"bob@pimo.test"})},
                                       {"subject", "Later " + tag},
                                       {"body", "Hi later"},
                                       {"idempotencyKey", "later-" + tag},
                                       {"scheduledAtMs", now_ms + 2'000}});
    ASSERT_EQ(later.value("ok", false), true) << later.dump();
    sends += 2;

    ASSERT_TRUE(peers().imap_append(user_.name, "INBOX", inbox_message(tag)));
    // Well inside the minute of the poll, which every finished receive
    // restarts: the message is stored because it was noticed.
    ASSERT_TRUE(eventually([&] { return !stored_thread(tag).empty(); }, 20s));

    // A move and its undo at once, with the receive that the move's own
    // notifications start running beside it.
    const std::string thread = stored_thread(tag);
    auto archived = call("mail.archive", {{"accountId", account_}, {"threadId", thread}, {"sourceFolder", "inbox"}});
    ASSERT_EQ(archived.value("ok", false), true) << archived.dump();
    auto undone = call("mail.moveToInbox", {{"accountId", account_}, {"threadId", thread}, {"sourceFolder", "archive"}});
    ASSERT_EQ(undone.value("ok", false), true) << undone.dump();
    EXPECT_EQ(undone["data"].value("remoteOk", false), true) << undone.dump();

    ASSERT_TRUE(eventually(
        [&] { return value("SELECT sync_state FROM composer_drafts WHERE draft_id = 'd-" + tag + "'") == "synced"; }, 30s))
        << value("SELECT sync_state FROM composer_drafts WHERE draft_id = 'd-" + tag + "'");
    // Each send reaches the server once, the scheduled one at its time.
    ASSERT_TRUE(eventually([&] { return peers().smtp_messages().size() >= sends; }, 30s));
    EXPECT_EQ(peers().smtp_messages().size(), sends);
  }
  EXPECT_EQ(counted(logs, "pimo::sync_health", "IMAP push failure"), 0u);
  EXPECT_EQ(counted(logs, "pimo::sync", "connection queue timed out"), 0u);
}

// A batch of moves and its undo straight after, as the mailbox's batch
// actions send them (one call per thread, one after another), while the
// receive that the moves' own notifications start runs beside them: every
// undo reaches the server, and each message ends in the Inbox once, stored
// at the place the server gives it.
TEST_F(WorkersTogether, ABatchMoveAndItsUndoAtOnceLeaveEveryMessageInItsPlace) {
  constexpr int kMessages = 3;
  std::vector<std::string> tags;
  for (int i = 0; i < kMessages; ++i) {
    tags.push_back("batch" + std::to_string(i) + "-" + user_.name);
    ASSERT_TRUE(peers().imap_append(user_.name, "INBOX", inbox_message(tags.back())));
  }
  test::LogCapture logs;
  start();
  for (const auto& tag : tags) ASSERT_TRUE(eventually([&] { return !stored_thread(tag).empty(); }, 30s)) << tag;
  ASSERT_TRUE(eventually([&] { return push_outcomes(logs, "established") >= 1; }, 30s));

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> threads;
    for (const auto& tag : tags) threads.push_back(stored_thread(tag));
    for (const auto& thread : threads) {
      auto moved = call("mail.archive", {{"accountId", account_}, {"threadId", thread}, {"sourceFolder", "inbox"}});
      ASSERT_EQ(moved.value("ok", false), true) << moved.dump();
    }
    for (const auto& thread : threads) {
      auto undone = call("mail.moveToInbox", {{"accountId", account_}, {"threadId", thread}, {"sourceFolder", "archive"}});
      ASSERT_EQ(undone.value("ok", false), true) << undone.dump();
      EXPECT_EQ(undone["data"].value("remoteOk", false), true) << undone.dump();
    }
    // Settled: nothing left to retry, the server's Inbox holds each once,
    // and the store has each once, in the Inbox, at a UID the Inbox has.
    ASSERT_TRUE(eventually([&] { return value("SELECT COUNT(*) FROM pending_modify_ops") == "0"; }, 30s))
        << value("SELECT group_concat(status || ':' || COALESCE(error_class, '-')) FROM pending_modify_ops");
    for (const auto& tag : tags) {
      EXPECT_EQ(value("SELECT COUNT(*) || '|' || MIN(folder) || '|' || MIN(imap_mailbox) FROM mail_messages WHERE "
                      "rfc_message_id LIKE '%" + tag + "@pimo.test%'"),
                "1|inbox|INBOX")
          << tag;
    }
    EXPECT_EQ(server_messages("INBOX"), static_cast<std::size_t>(kMessages));
    EXPECT_EQ(server_messages("Archive"), 0u);
  }
}

}  // namespace
}  // namespace pimo

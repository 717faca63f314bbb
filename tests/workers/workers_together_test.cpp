// The core with every background worker on, as the program runs it: the
// receive worker with IDLE, the IMAP and Gmail draft passes, the
// scheduled-send worker and the supervisor, none switched off, for a custom
// IMAP account on the peers' Dovecot and aiosmtpd beside a Gmail account on
// the Google fake, driven through the C bridge the way a person uses the
// program: new mail arriving from another client, drafts saved here and on
// the servers, sends and sends for later, mailbox moves with their undo at
// once, messages opened (their bodies fetched) and attachments saved.
//
// The rounds run a short form by default; PIMO_WORKERS_TOGETHER_ROUNDS=N
// runs N rounds (about 10 minutes of use at 250).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/blob_store.h"
#include "core/base64url.h"
#include "core/draft_sync.h"
#include "core/imap_draft_sync.h"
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

// The attachment of a round's message: a small PDF of its own.
std::string round_pdf(const std::string& tag) {
  std::string pdf = "%PDF-1.4\n% " + tag + "\n";
  for (int i = 0; i < 6'000; ++i) pdf.push_back(static_cast<char>(i % 253));
  return pdf;
}

// A message with a text part and the round's PDF.
std::string inbox_message_with_pdf(const std::string& tag) {
  const std::string b64 = base64url::encode_standard(round_pdf(tag));
  std::string wrapped;
  for (std::size_t at = 0; at < b64.size(); at += 76) wrapped += b64.substr(at, 76) + "\r\n";
  return "From: carol@pimo.test\r\nTo: me@pimo.test\r\nSubject: " + tag + "\r\nMessage-ID: <" + tag +
         "@pimo.test>\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nBody of " +
         tag + "\r\n--b1\r\nContent-Type: application/pdf; name=\"" + tag + ".pdf\"\r\n"
         "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + tag + ".pdf\"\r\n\r\n" +
         wrapped + "--b1--\r\n";
}

// A draft another client saved on the server.
std::string server_draft(const std::string& from, const std::string& tag) {
  return "From: " + from + "\r\nTo: dan@pimo.test\r\nSubject: Elsewhere " + tag + "\r\nMessage-ID: <elsewhere-" + tag +
         "@pimo.test>\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\nContent-Type: text/plain\r\n\r\nWritten elsewhere\r\n";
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
    ::setenv("PIMO_GMAIL_CLIENT_ID", peers().google_client_id().c_str(), 1);
    ::setenv("PIMO_TEST_GOOGLE_ORIGIN", peers().google_origin().c_str(), 1);
    static int n = 0;
    user_ = peers().add_user("together" + std::to_string(::getpid()) + "x" + std::to_string(n++));
    root_ = dir_.path() / "root";
  }
  void TearDown() override {
    if (core_) core_.reset();
    events_.reset();
    test::PeersTest::TearDown();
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
  // A Gmail account on the Google fake beside the IMAP one.
  void add_gmail() {
    auto started = call("account.oauthStart",
                        {{"identity", peers().google_email()}, {"redirectUri", "http://127.0.0.1:53682/callback"}});
    ASSERT_EQ(started.value("ok", false), true) << started.dump();
    auto added = call("account.add", {{"provider", "gmail"},
                                      {"authCode", peers().google_auth_code()},
                                      {"oauthState", started["data"]["state"]}});
    ASSERT_EQ(added.value("ok", false), true) << added.dump();
    gmail_ = added["data"]["accountId"];
  }
  json fake(const json& command) {
    auto done = peers().command(command);
    EXPECT_TRUE(done.has_value()) << (done ? "" : done.error());
    return done.value_or(json());
  }
  // The Gmail fake's drafts whose source holds `text`.
  std::size_t fake_drafts_with(const std::string& text) {
    std::size_t n = 0;
    const json drafts = fake({{"cmd", "gmail_drafts"}})["drafts"];
    for (const auto& d : drafts)
      n += d["raw"].get<std::string>().find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  // A draft saved here (a save wakes the account's draft pass).
  void save_draft(const std::string& draft_id, const std::string& account, const std::string& subject) {
    auto saved = call("drafts.upsert", {{"draftId", draft_id},
                                        {"accountId", account},
                                        {"to", {"bob@pimo.test"}},
                                        {"subject", subject},
                                        {"bodyText", "draft body"}});
    ASSERT_EQ(saved.value("ok", false), true) << saved.dump();
  }
  std::string draft_state(const std::string& draft_id) {
    return value("SELECT sync_state FROM composer_drafts WHERE draft_id = '" + draft_id + "'");
  }
  // The next look at each Drafts mailbox is due now, not a minute after
  // the last one.
  void draft_scans_due() {
    auto db = test::open_file_db(root_ / "mail_cache.db");
    auto done = test::exec_sql(db.get(),
                               "UPDATE imap_draft_scan_state SET completed_at_ms = completed_at_ms - 120000, "
                               "next_attempt_at_ms = NULL; "
                               "DELETE FROM imap_draft_inspection_state; "
                               "UPDATE draft_provider_scan_state SET completed_at_ms = completed_at_ms - 120000, "
                               "next_attempt_at_ms = NULL");
    ASSERT_TRUE(done) << done.error();
  }
  // The longest wait of an IMAP operation for the account's connection
  // lane so far, in milliseconds, and how many waits there were.
  std::pair<long, std::size_t> lane_waits(const test::LogCapture& logs) {
    long longest = 0;
    std::size_t n = 0;
    for (const auto& e : logs.matching("pimo::sync", "IMAP connection lane waited waited_ms=")) {
      longest = std::max(longest, std::atol(e.message.c_str() + e.message.find('=') + 1));
      ++n;
    }
    return {longest, n};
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
  // The log lines since the first `from` (metrics left out but the push
  // outcomes), one a line.
  std::string since(const test::LogCapture& logs, std::size_t from) {
    std::string out;
    const auto events = logs.events();
    for (std::size_t i = from; i < events.size(); ++i) {
      const auto& e = events[i];
      if (e.target == "pimo::metrics" && e.message.find("push_outcomes") == std::string::npos) continue;
      out += e.target + ": " + e.message.substr(0, 240) + "\n";
    }
    return out;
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
  std::string gmail_;
  std::unique_ptr<test::CoreOnRoot> core_;
  std::unique_ptr<std::jthread> events_;
};

// Every message another client appends to the Inbox is stored at once
// while the other workers have work of their own (each of them a user of
// the account's connection lane that preempts IDLE): never left to the
// minute's poll, no lane wait runs out or comes near the lane's limit, and
// IDLE never fails. Beside it a Gmail account's drafts reach Gmail.
TEST_F(WorkersTogether, NewMailIsPushedWhileEveryWorkerRuns) {
  test::LogCapture logs;
  ASSERT_TRUE(peers().imap_append(user_.name, "INBOX", inbox_message("first-" + user_.name)));
  start();
  add_gmail();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return !stored_thread("first-" + user_.name).empty(); }, 30s));
  ASSERT_TRUE(eventually([&] { return push_outcomes(logs, "established") >= 1; }, 30s));

  std::size_t sends = peers().smtp_messages().size();
  std::vector<long> stored_after_ms;
  std::string late_rounds;  // the core's log from the APPEND of each late message to its store
  for (int round = 0; round < rounds(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string tag = "r" + std::to_string(round) + "-" + user_.name;
    // Work for the other workers first: drafts another client saved on
    // both servers (the passes' scans import them), drafts saved here (the
    // draft passes, which the saves wake, store them on the IMAP server and
    // in Gmail), and a send.
    ASSERT_TRUE(peers().imap_append(user_.name, "Drafts", server_draft(user_.email, tag), {"\\Draft"}));
    fake({{"cmd", "gmail_draft_add"}, {"raw", server_draft(peers().google_email(), "g" + tag)}});
    draft_scans_due();
    save_draft("d-" + tag, account_, "Draft " + tag);
    save_draft("g-" + tag, gmail_, "Gmail draft " + tag);
    if (HasFatalFailure()) return;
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

    const std::size_t logged_before = logs.events().size();
    ASSERT_TRUE(peers().imap_append(user_.name, "INBOX", inbox_message_with_pdf(tag)));
    const auto appended = std::chrono::steady_clock::now();
    // Well inside the minute of the poll, which every finished receive
    // restarts: the message is stored because it was noticed.
    ASSERT_TRUE(eventually([&] { return !stored_thread(tag).empty(); }, 20s));
    stored_after_ms.push_back(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - appended).count());
    if (stored_after_ms.back() > 2'000) late_rounds += since(logs, logged_before);

    // The message opened: its body comes from the server, and its
    // attachment saved from there is the one sent.
    const std::string thread = stored_thread(tag);
    const std::string message_id = value("SELECT message_id FROM mail_messages WHERE thread_id = '" + thread +
                                         "' AND rfc_message_id LIKE '%" + tag + "@pimo.test%'");
    auto opened = call("mail.getThread", {{"accountId", account_}, {"threadId", thread}, {"messageId", message_id}});
    ASSERT_EQ(opened.value("ok", false), true) << opened.dump();
    EXPECT_NE(opened["data"]["thread"].value("body", "").find("Body of " + tag), std::string::npos) << opened.dump();
    const std::string attachment =
        value("SELECT attachment_id FROM mail_attachments WHERE message_id = '" + message_id + "'");
    ASSERT_FALSE(attachment.empty()) << value("SELECT COUNT(*) FROM mail_attachments");
    auto saved_attachment =
        call("mail.getAttachment", {{"accountId", account_}, {"messageId", message_id}, {"attachmentId", attachment}});
    ASSERT_EQ(saved_attachment.value("ok", false), true) << saved_attachment.dump();
    EXPECT_EQ(saved_attachment["data"].value("sha256", ""), blob_store::sha256_hex(round_pdf(tag)));

    // A move and its undo at once, with the receive that the move's own
    // notifications start running beside it.
    auto archived = call("mail.archive", {{"accountId", account_}, {"threadId", thread}, {"sourceFolder", "inbox"}});
    ASSERT_EQ(archived.value("ok", false), true) << archived.dump();
    auto undone = call("mail.moveToInbox", {{"accountId", account_}, {"threadId", thread}, {"sourceFolder", "archive"}});
    ASSERT_EQ(undone.value("ok", false), true) << undone.dump();
    EXPECT_EQ(undone["data"].value("remoteOk", false), true) << undone.dump();

    for (const std::string& draft : {"d-" + tag, "g-" + tag})
      ASSERT_TRUE(eventually([&] { return draft_state(draft) == "synced"; }, 30s)) << draft << ": " << draft_state(draft);
    EXPECT_EQ(fake_drafts_with("Subject: Gmail draft " + tag), 1u);
    // The drafts of the other client are here, each once. A look at a
    // Drafts mailbox that was under way when the test made the next one due
    // sets the minute's cooldown again: the minute is moved by once more
    // and the passes woken, as time would.
    for (const auto& [account, subject] : {std::pair{account_, "Elsewhere " + tag}, {gmail_, "Elsewhere g" + tag}}) {
      const std::string query = "SELECT COUNT(*) FROM composer_drafts WHERE account_id = '" + account +
                                "' AND subject = '" + subject + "'";
      auto moved = std::chrono::steady_clock::now();
      ASSERT_TRUE(eventually([&] {
        if (std::chrono::steady_clock::now() - moved > 3s) {
          moved = std::chrono::steady_clock::now();
          draft_scans_due();
          imap_draft_sync::wake_imap_account(account_);
          draft_sync::wake_gmail_account(gmail_);
        }
        return value(query) == "1";
      }, 30s)) << subject << ": " << value(query);
    }
    // Each send reaches the server once, the scheduled one at its time.
    ASSERT_TRUE(eventually([&] { return peers().smtp_messages().size() >= sends; }, 30s));
    EXPECT_EQ(peers().smtp_messages().size(), sends);
  }
  EXPECT_EQ(counted(logs, "pimo::sync_health", "IMAP push failure"), 0u);
  // No wait for the lane is recorded as run out (a sync step cancelled in
  // the queue once was, as a 30 s time-out).
  EXPECT_EQ(counted(logs, "pimo::sync_health", "stage=connectionQueue"), 0u);
  // No wait for the lane comes near its 30 s limit: an interrupted IDLE
  // gives it back within about 4 s (DONE and LOGOUT, 2 s each at most), and
  // every other user holds it for one short step.
  const auto [longest, waits] = lane_waits(logs);
  EXPECT_GT(waits, 0u);
  EXPECT_LT(longest, 4'000) << waits << " waits";
  std::string latencies;
  for (long ms : stored_after_ms) latencies += std::to_string(ms) + " ";
  std::printf("workers together: %zu lane waits, longest %ld ms; stored after the APPEND (ms): %s\n", waits, longest,
              latencies.c_str());
  for (long ms : stored_after_ms) EXPECT_LE(ms, 2'000) << latencies << "\nwhat the core did meanwhile:\n" << late_rounds;
}

// The IMAP draft pass is woken after every finished receive. A pass with
// nothing to do (no draft operation, the Drafts mailbox looked at less than
// a minute ago) never takes the account's connection lane, so IDLE goes on
// undisturbed; a pass with work takes it, and IDLE is back straight after.
TEST_F(WorkersTogether, ADraftPassWithoutWorkLeavesIdleAloneAndOneWithWorkGivesItBack) {
  test::LogCapture logs;
  start();
  auto& passes = imap_draft_sync::imap_draft_workers();
  // Settled after the first receive: its draft pass (which looks at the
  // Drafts mailbox once) has ended and IDLE holds the lane.
  ASSERT_TRUE(eventually([&] { return push_outcomes(logs, "established") >= 1 && !passes.is_active(account_); }, 30s))
      << push_outcomes(logs, "established");
  std::this_thread::sleep_for(1s);
  ASSERT_FALSE(passes.is_active(account_));
  const std::size_t established = push_outcomes(logs, "established");
  const std::size_t preempted = push_outcomes(logs, "preempted");
  const int logins = peers().imap_logins(user_.name);
  const std::size_t waits = lane_waits(logs).second;

  for (int i = 0; i < 5; ++i) {
    imap_draft_sync::wake_imap_account(account_);
    ASSERT_TRUE(eventually([&] { return !passes.is_active(account_); }, 10s));
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(push_outcomes(logs, "preempted"), preempted);
  EXPECT_EQ(push_outcomes(logs, "established"), established);
  EXPECT_EQ(peers().imap_logins(user_.name), logins);
  EXPECT_EQ(lane_waits(logs).second, waits);

  // A draft saved here: the pass stores it on the server, and IDLE is
  // established again as soon as the pass gives the lane back.
  save_draft("d-work-" + user_.name, account_, "Draft with work");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return draft_state("d-work-" + user_.name) == "synced"; }, 30s));
  EXPECT_GT(push_outcomes(logs, "preempted"), preempted);
  ASSERT_TRUE(eventually([&] { return !passes.is_active(account_); }, 10s));
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return push_outcomes(logs, "established") > established; }, 10s));
  const auto resumed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended).count();
  EXPECT_LT(resumed_ms, 3'000);
  EXPECT_EQ(counted(logs, "pimo::sync_health", "IMAP push failure"), 0u);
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

// The receive worker of a custom IMAP account added through the C bridge,
// against the peers' Dovecot (and a fake server that stops answering): the
// first receive after a system recovery, new mail pushed over IDLE, a
// server without IDLE, a foreground user of the lane preempting IDLE, and
// the watchdog over a pass whose server went silent. Read back through the
// events, the database file, the health answer, the metrics trace and the
// diagnostics file.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/background_sync.h"
#include "core/background_sync_worker.h"
#include "core/imap_client/endings.h"
#include "core/imap_draft_sync.h"
#include "core/imap_client/lanes.h"
#include "core/storage_paths.h"
#include "support/bridge_client.h"
#include "support/eventually.h"
#include "support/imap_fakes.h"
#include "support/log_capture.h"
#include "support/peers.h"
#include "support/schema_support.h"
#include "support/temp_dir.h"

namespace pimo {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using test::eventually;

// Every event of a core, read on a thread of its own until the core goes.
class EventPump {
 public:
  explicit EventPump(PimoCore* core) : thread_([this, core] { run(core); }) {}
  ~EventPump() { thread_.join(); }
  std::vector<json> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The states of "mail.syncStateChanged", in order.
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const auto& e : events())
      if (e["event"] == "mail.syncStateChanged") out.push_back(e["payload"].value("state", ""));
    return out;
  }

 private:
  void run(PimoCore* core) {
    for (;;) {
      test::PendingReply reply;
      pimo_core_next_event(reply.context(), test::PendingReply::callback, core);
      auto text = reply.wait_for(600s);
      if (!text || text->empty()) return;
      std::lock_guard lock(mutex_);
      events_.push_back(json::parse(*text));
    }
  }
  mutable std::mutex mutex_;
  std::vector<json> events_;
  std::thread thread_;
};

std::string message(const std::string& subject, int n) {
  return "From: carol@pimo.test\r\nTo: me@pimo.test\r\nSubject: " + subject + "\r\nMessage-ID: <push-" +
         std::to_string(n) + "-" + std::to_string(::getpid()) +
         "@pimo.test>\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\n\r\nBody\r\n";
}

class ReceiveWorkerPeers : public test::PeersTest {
 protected:
  void SetUp() override {
    test::PeersTest::SetUp();
    ::setenv("PIMO_OPERATIONAL_TRACE", "1", 1);
    const std::string ns = "test.pimo.worker" + std::to_string(::getpid());
    ::setenv("PIMO_KEYCHAIN_NAMESPACE", ns.c_str(), 1);
    storage_paths::reset_for_tests();
    user_ = peers().add_user("worker" + std::to_string(::getpid()));
    root_ = dir_.path() / "root";
  }
  void TearDown() override {
    if (core_) {
      core_.reset();
      pump_.reset();
    }
  }

  // Creates the core and adds the account at `port` (Dovecot's by default).
  void start(std::optional<unsigned short> imap_port = std::nullopt) {
    core_ = std::make_unique<test::CoreOnRoot>(root_.string());
    ASSERT_EQ(core_->init_failure(), "");
    // The IMAP draft worker, woken by the first finished sync, is another
    // user of the account's connection lane: it would preempt IDLE on its
    // own and add to the counts these tests read.
    imap_draft_sync::imap_draft_workers().set_pass(nullptr);
    pump_ = std::make_unique<EventPump>(core_->core);
    json params = {{"provider", "custom"},
                   {"identity", user_.email},
                   {"password", user_.password},
                   {"imapHost", "127.0.0.1"},
                   {"imapPort", imap_port ? *imap_port : peers().imap_tls_port()},
                   {"imapSecurity", "SSL"},
                   {"smtpHost", "127.0.0.1"},
                   {"smtpPort", peers().smtp_tls_port()},
                   {"smtpSecurity", "ssl"}};
    auto reply = call("account.add", params);
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    account_ = reply["data"]["accountId"];
    resumed_ = call("sync.resumeAfterSystemRecovery");
  }
  json call(const std::string& method, const json& params = json::object()) {
    return json::parse(test::invoke(core_->core, method, params.dump()));
  }
  std::string value(const std::string& sql) {
    sqlite3* file = nullptr;
    const auto path = (root_ / "mail_cache.db").string();
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &file, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      auto rows = test::query_rows(file, sql);
      if (!rows.empty() && !rows[0].empty()) out = rows[0][0];
    }
    sqlite3_close(file);
    return out;
  }
  int message_rows() {
    auto v = value("SELECT COUNT(*) FROM mail_messages WHERE account_id = '" + account_ + "'");
    return v.empty() ? 0 : std::stoi(v);
  }
  std::size_t metric(const test::LogCapture& logs, const std::string& name, const std::string& outcome) {
    std::size_t n = 0;
    for (const auto& e : logs.matching("pimo::metrics", "metric kind=counter op=increment metric=" + name))
      if (e.message.find("outcome=" + outcome) != std::string::npos &&
          e.message.find("provider=custom") != std::string::npos)
        ++n;
    return n;
  }
  json terminate_and_read_diagnostics() {
    const auto started = std::chrono::steady_clock::now();
    auto report = json::parse(test::take(pimo_core_prepare_for_termination(core_->core)));
    EXPECT_EQ(report["data"]["graceful"], true) << report.dump();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
    std::ifstream in(root_ / "sync_runtime_diagnostics.json");
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str(), nullptr, false);
  }
  void append(int n) {
    ASSERT_TRUE(peers().imap_append(user_.name, "INBOX", message("Push " + std::to_string(n), n)).has_value());
  }
  bool has_state_sequence(const std::vector<std::string>& wanted) {
    auto states = pump_->states();
    std::size_t at = 0;
    for (const auto& s : states)
      if (at < wanted.size() && s == wanted[at]) ++at;
    return at == wanted.size();
  }

  test::TempDir dir_;
  std::filesystem::path root_;
  test::PeerUser user_;
  std::string account_;
  std::unique_ptr<test::CoreOnRoot> core_;
  std::unique_ptr<EventPump> pump_;
  json resumed_;
};

TEST_F(ReceiveWorkerPeers, RecoveryReceivesThenIdlePushesNewMail) {
  test::LogCapture logs;
  append(1);
  append(2);
  start();
  ASSERT_EQ(resumed_.value("ok", false), true) << resumed_.dump();
  EXPECT_EQ(resumed_["data"]["workerSignalCount"], 1) << resumed_.dump();
  ASSERT_TRUE(eventually([&] { return message_rows() >= 2; }, 20s));
  ASSERT_TRUE(eventually([&] { return has_state_sequence({"running", "idle"}); }, 10s));

  // IDLE watches the Inbox: a message from another client arrives at once.
  ASSERT_TRUE(eventually([&] { return metric(logs, "pimo_sync_push_outcomes_total", "established") >= 1; }, 20s));
  const auto before = std::chrono::steady_clock::now();
  append(3);
  ASSERT_TRUE(eventually([&] { return message_rows() == 3; }, 20s));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);  // far below the 60 s poll
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : pump_->events())
      if (e["event"] == "mail.threadsChanged" && e["payload"].value("notificationInboxAdded", 0) == 1) return true;
    return false;
  }));
  EXPECT_GE(metric(logs, "pimo_sync_push_outcomes_total", "changed"), 1u);
  // The pushed receive ends after its other mailboxes.
  EXPECT_TRUE(eventually([&] { return metric(logs, "pimo_sync_tick_outcomes_total", "ok") >= 2; }, 30s));
  EXPECT_TRUE(eventually([&] { return metric(logs, "pimo_sync_push_outcomes_total", "established") >= 2; }, 20s));

  auto diagnostics = terminate_and_read_diagnostics();
  ASSERT_TRUE(diagnostics.is_object());
  EXPECT_GE(diagnostics.value("idleEstablishedCount", 0), 1);
  EXPECT_GE(diagnostics.value("idleChangedCount", 0), 1);
  EXPECT_GE(diagnostics.value("idleChangedSyncCompletedCount", 0), 1);
}

TEST_F(ReceiveWorkerPeers, WithoutIdleTheWorkerOnlyPolls) {
  peers().imap_without_capabilities({"IDLE"});
  test::LogCapture logs;
  start();
  ASSERT_TRUE(eventually([&] { return metric(logs, "pimo_sync_push_outcomes_total", "unsupported") == 1; }, 20s));
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(metric(logs, "pimo_sync_push_outcomes_total", "unsupported"), 1u);  // never tried again
  EXPECT_EQ(metric(logs, "pimo_sync_push_outcomes_total", "established"), 0u);
  auto schedule = background_sync::find_receive_schedule(account_);
  ASSERT_NE(schedule, nullptr);
  const auto due = schedule->with([](background_sync::ReceiveSchedule& s) { return s.next_due; });
  ASSERT_TRUE(due.has_value());
  EXPECT_LE(*due - std::chrono::steady_clock::now(), 60s);
  EXPECT_GE(*due - std::chrono::steady_clock::now(), 50s);
  for (const auto& e : logs.events()) {
    if (e.target == "pimo::sync" || e.target == "pimo::sync_health") {
      EXPECT_LT(e.level, spdlog::level::warn) << e.target << ": " << e.message;
    }
  }
}

TEST_F(ReceiveWorkerPeers, AnotherUserOfTheLanePreemptsIdle) {
  test::LogCapture logs;
  start();
  ASSERT_TRUE(eventually([&] { return metric(logs, "pimo_sync_push_outcomes_total", "established") >= 1; }, 20s));
  const auto runs = metric(logs, "pimo_sync_tick_outcomes_total", "ok");
  imap_client::ImapConnectionRequest request{"127.0.0.1", static_cast<std::uint16_t>(peers().imap_tls_port()), false,
                                             false, user_.email, user_.password};
  auto held = test::run_io<bool>([&]() -> boost::asio::awaitable<bool> {
    auto c = co_await imap_client::acquire_connection(request);
    if (!c) co_return false;
    co_await imap_client::logout_best_effort(std::move(*c));
    co_return true;
  });
  ASSERT_TRUE(held);
  ASSERT_TRUE(eventually([&] { return metric(logs, "pimo_sync_push_outcomes_total", "preempted") == 1; }));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(metric(logs, "pimo_sync_tick_outcomes_total", "ok"), runs);  // no sync for a preemption
  auto diagnostics = terminate_and_read_diagnostics();
  EXPECT_EQ(diagnostics.value("idlePreemptedCount", 0), 1);
}

// Mail that arrives while another user of the lane (a draft pass, a body
// fetch) has taken IDLE's connection brings no notification to the IDLE
// that follows: the new session sees the Inbox past what was received and
// the worker receives at once instead of at the next poll.
TEST_F(ReceiveWorkerPeers, MailThatCameWhileTheLaneWasTakenIsReceivedWhenIdleResumes) {
  test::LogCapture logs;
  start();
  ASSERT_TRUE(eventually([&] { return metric(logs, "pimo_sync_push_outcomes_total", "established") >= 1; }, 20s));
  const auto changed = metric(logs, "pimo_sync_push_outcomes_total", "changed");
  imap_client::ImapConnectionRequest request{"127.0.0.1", static_cast<std::uint16_t>(peers().imap_tls_port()), false,
                                             false, user_.email, user_.password};
  auto held = test::run_io<bool>([&]() -> boost::asio::awaitable<bool> {
    auto c = co_await imap_client::acquire_connection(request);
    if (!c) co_return false;
    append(7);  // while IDLE is away
    co_await imap_client::logout_best_effort(std::move(*c));
    co_return true;
  });
  ASSERT_TRUE(held);
  // Far below the minute of the poll.
  ASSERT_TRUE(eventually([&] { return message_rows() == 1; }, 20s));
  EXPECT_GT(metric(logs, "pimo_sync_push_outcomes_total", "changed"), changed);
  EXPECT_TRUE(logs.matching("pimo::sync_health", "content-safe IMAP push failure").empty());
}

#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
TEST_F(ReceiveWorkerPeers, WatchdogCutsAPassWhoseServerStoppedAnswering) {
  // The first connection (the account check) is served; later ones stop
  // answering after login.
  std::atomic<int> connections{0};
  test::FakeImapServer server(
      test::FakeImapServer::Mode::Tls, std::filesystem::path(peers().ca_file()).parent_path().string(),
      [&connections](test::FakeConnection& c) {
        const bool serve = connections.fetch_add(1) == 0;
        c.send("* OK [CAPABILITY IMAP4rev1] ready\r\n");
        while (auto line = c.read_line()) {
          const auto tag = line->substr(0, line->find(' '));
          const auto rest = line->substr(line->find(' ') + 1);
          if (rest.starts_with("CAPABILITY")) {
            c.send("* CAPABILITY IMAP4rev1\r\n" + tag + " OK done\r\n");
          } else if (rest.starts_with("LOGIN")) {
            c.send(tag + " OK logged in\r\n");
          } else if (rest.starts_with("LOGOUT")) {
            c.send("* BYE bye\r\n" + tag + " OK done\r\n");
            return;
          } else if (serve) {
            if (rest.starts_with("LIST")) c.send("* LIST () \"/\" INBOX\r\n");
            c.send(tag + " OK done\r\n");
          }  // else: silence
        }
      });
  background_sync::set_progress_deadline_scale_for_tests(1, 60);  // 3 s
  start(server.port());
  ASSERT_TRUE(eventually([&] { return value("SELECT last_sync_error FROM account_state WHERE account_id = '" +
                                            account_ + "'") == "network: RECEIVE_PROGRESS_TIMEOUT"; },
                         30s));
  EXPECT_EQ(value("SELECT last_sync_status FROM account_state WHERE account_id = '" + account_ + "'"), "error");
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : pump_->events())
      if (e["event"] == "mail.syncStateChanged" && e["payload"].value("state", "") == "error" &&
          e["payload"].value("error", "") == "network: RECEIVE_PROGRESS_TIMEOUT")
        return true;
    return false;
  }));

  // The health row (updated before that event) carries the same verdict,
  // completed at the stored instant.
  auto health = call("account.health", {{"accountId", account_}});
  ASSERT_EQ(health.value("ok", false), true) << health.dump();
  ASSERT_EQ(health["data"]["accounts"].size(), 1u) << health.dump();
  const auto& state = health["data"]["accounts"][0]["state"];
  EXPECT_EQ(state["lastSyncStatus"], "error") << state.dump();
  EXPECT_EQ(state["lastSyncError"], "network: RECEIVE_PROGRESS_TIMEOUT") << state.dump();
  ASSERT_TRUE(state["lastSyncCompletedMs"].is_number_integer()) << state.dump();
  EXPECT_EQ(std::to_string(state["lastSyncCompletedMs"].get<std::int64_t>()),
            value("SELECT last_sync_completed_ms FROM account_state WHERE account_id = '" + account_ + "'"));
  EXPECT_TRUE(background_sync::has_live_worker(account_));
  background_sync::set_progress_deadline_scale_for_tests(1, 1);
  (void)terminate_and_read_diagnostics();
}
#endif

}  // namespace
}  // namespace pimo

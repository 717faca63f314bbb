// The IDLE push session in process: preemption by a foreground
// acquisition and by a newer session, a stop while waiting for the lane, a
// claim while waiting that keeps the session's look at the Inbox, an
// opening cut by a claim or by the core's termination, the capability probe
// and the content-safe failure logs.
#include <chrono>
#include <filesystem>
#include <optional>

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include "core/imap_client/endings.h"
#include "core/imap_client/idle_session.h"
#include "core/imap_client/lanes.h"
#include "core/runtime.h"
#include "core/runtime_end.h"
#include "core/sync_runtime_diagnostics.h"
#include "support/imap_fake_mailbox.h"
#include "support/log_capture.h"
#include "support/peers.h"

namespace asio = boost::asio;
namespace ic = pimo::imap_client;
using pimo::test::FakeImapServer;
using Clock = std::chrono::steady_clock;

namespace {

ic::IdleCredentialResolver fixed(ic::ImapConnectionRequest request) {
  return [request](std::string) -> asio::awaitable<std::expected<ic::ImapConnectionRequest, pimo::sync_types::SyncError>> {
    co_return request;
  };
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Waits (polling) until `flag` is set, at most `limit`.
asio::awaitable<bool> until(const bool& flag, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = Clock::now() + limit;
  while (!flag && Clock::now() < end) co_await sleep_for(std::chrono::milliseconds(20));
  co_return flag;
}

class IdleSessionTest : public pimo::test::PeersTest {
 protected:
  ic::ImapConnectionRequest dovecot() {
    auto u = peers().user("alice");
    return {"127.0.0.1", static_cast<std::uint16_t>(peers().imap_tls_port()), false, false, u.name, u.password};
  }
  std::string cert_dir() { return std::filesystem::path(peers().ca_file()).parent_path().string(); }
  ic::IdleSessionRequest session(ic::ImapConnectionRequest c, bool* established) {
    ic::IdleSessionRequest r;
    r.established = [established]() { *established = true; };
    r.account_id = "acct";
    r.resolve_credentials = fixed(std::move(c));
    return r;
  }
};

TEST_F(IdleSessionTest, ForegroundAcquisitionPreemptsWithinTheCleanupDeadlines) {
  asio::io_context io(1);
  bool established = false;
  std::optional<ic::IdleSessionOutcome> outcome;
  std::optional<Clock::duration> waited;
  bool acquired = false;
  asio::co_spawn(io, ic::run_idle_session(session(dovecot(), &established)),
                 [&](std::exception_ptr, ic::IdleSessionOutcome o) { outcome = o; });
  auto foreground = [&]() -> asio::awaitable<void> {
    if (!co_await until(established)) co_return;
    auto start = Clock::now();
    auto c = co_await ic::acquire_connection(dovecot());
    waited = Clock::now() - start;
    acquired = c.has_value();
    if (c) co_await ic::logout_best_effort(std::move(*c));
  };
  asio::co_spawn(io, foreground(), asio::detached);
  io.run();
  ASSERT_TRUE(established);
  EXPECT_EQ(outcome, ic::IdleSessionOutcome::Preempted);
  ASSERT_TRUE(acquired);
  // DONE and LOGOUT have 2 s each: far below the 240 s of the IDLE wait.
  EXPECT_LT(*waited, std::chrono::seconds(20));
}

TEST_F(IdleSessionTest, ANewerSessionPreemptsTheFirst) {
  asio::io_context io(1);
  bool first_up = false, second_up = false;
  std::optional<ic::IdleSessionOutcome> first, second;
  asio::co_spawn(io, ic::run_idle_session(session(dovecot(), &first_up)),
                 [&](std::exception_ptr, ic::IdleSessionOutcome o) { first = o; });
  auto later = [&]() -> asio::awaitable<void> {
    if (!co_await until(first_up)) co_return;
    auto r = session(dovecot(), &second_up);
    auto o = co_await ic::run_idle_session(std::move(r));
    second = o;
  };
  auto stopper = [&]() -> asio::awaitable<void> {
    if (!co_await until(second_up)) co_return;
    auto c = co_await ic::acquire_connection(dovecot());
    if (c) co_await ic::logout_best_effort(std::move(*c));
  };
  asio::co_spawn(io, later(), asio::detached);
  asio::co_spawn(io, stopper(), asio::detached);
  io.run();
  EXPECT_EQ(first, ic::IdleSessionOutcome::Preempted);
  EXPECT_TRUE(second_up);
  EXPECT_EQ(second, ic::IdleSessionOutcome::Preempted);
}

TEST_F(IdleSessionTest, AStopWhileWaitingForTheLaneOpensNoConnection) {
  pimo::test::FakeMailbox box;
  FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), pimo::test::fake_mailbox_script(box));
  ic::ImapConnectionRequest request{"127.0.0.1", server.port(), false, false, "alice", "pw"};
  asio::io_context io(1);
  std::optional<ic::IdleSessionOutcome> outcome;
  bool established = false;
  auto r = session(request, &established);
  const pimo::runtime::CancellationToken stop = r.stop;
  auto idle = [&]() -> asio::awaitable<void> { outcome = co_await ic::run_idle_session(std::move(r)); };
  auto body = [&]() -> asio::awaitable<void> {
    auto held = co_await ic::acquire_connection(request);  // the lane is taken
    if (!held) co_return;
    asio::co_spawn(co_await asio::this_coro::executor, idle(), asio::detached);
    co_await sleep_for(std::chrono::milliseconds(200));
    stop.cancel();
    co_await sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(outcome, ic::IdleSessionOutcome::Preempted);  // before the lane came free
    co_await ic::logout_best_effort(std::move(*held));
  };
  asio::co_spawn(io, body(), asio::detached);
  io.run();
  EXPECT_EQ(outcome, ic::IdleSessionOutcome::Preempted);
  EXPECT_FALSE(established);
  EXPECT_EQ(server.connections(), 1);
}

// Mended: a session claimed by another user while it waited for the lane
// (or opened its connection) gave way at once, so while the account's other
// operations followed one another no one looked at the Inbox, and mail that
// came meanwhile waited for the last of them. The claimed session keeps its
// turn: it looks at the Inbox once it holds the lane, reports unreceived mail
// as Changed and otherwise gives way without IDLE; the claimant then gets
// the lane.
TEST_F(IdleSessionTest, AClaimWhileWaitingKeepsTheTurnForALookAtTheInbox) {
  for (const bool unreceived : {true, false}) {
    SCOPED_TRACE(unreceived ? "unreceived mail" : "nothing new");
    const auto settings = dovecot();
    asio::io_context io(1);
    std::optional<ic::IdleSessionOutcome> outcome;
    bool established = false, looked = false, claimant_after_look = false;
    auto r = session(settings, &established);
    r.unreceived_mail = [&, unreceived](std::uint32_t, std::uint32_t) -> asio::awaitable<bool> {
      looked = true;
      co_return unreceived;
    };
    // The lambdas live as long as the coroutines they make.
    auto idle = [&]() -> asio::awaitable<void> { outcome = co_await ic::run_idle_session(std::move(r)); };
    // The next user: queued behind the session, it claims it.
    auto claimant = [&]() -> asio::awaitable<void> {
      auto c = co_await ic::acquire_connection(settings);
      claimant_after_look = c.has_value() && looked;
      if (c) co_await ic::logout_best_effort(std::move(*c));
    };
    auto body = [&]() -> asio::awaitable<void> {
      auto held = co_await ic::acquire_connection(settings);  // the lane is taken
      if (!held) co_return;
      auto ex = co_await asio::this_coro::executor;
      asio::co_spawn(ex, idle(), asio::detached);
      co_await sleep_for(std::chrono::milliseconds(200));
      asio::co_spawn(ex, claimant(), asio::detached);
      co_await sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(outcome.has_value());  // still in the queue
      co_await ic::logout_best_effort(std::move(*held));
    };
    asio::co_spawn(io, body(), asio::detached);
    io.run();
    EXPECT_TRUE(looked);
    EXPECT_EQ(outcome, unreceived ? ic::IdleSessionOutcome::Changed : ic::IdleSessionOutcome::Preempted);
    EXPECT_FALSE(established);
    EXPECT_TRUE(claimant_after_look);
  }
}

// The server accepts and never answers the TLS handshake; once the client is
// connected, `cut` happens: the connection is lost, the session is claimed
// (it gives way once its look's grace has passed), or the core starts
// terminating and then the connection is lost. Only the lost connection is a provider failure (stage "tls", code
// "network"); the termination case runs last, as its flag stays set.
TEST_F(IdleSessionTest, AnOpeningCutByTerminationOrInterruptIsNoFailure) {
  namespace diag = pimo::sync_runtime_diagnostics;
  enum class Cut { ConnectionLost, Interrupted, Terminating };
  struct Case {
    const char* name;
    Cut cut;
    ic::IdleSessionOutcome want;
  } cases[] = {
      {"connection lost", Cut::ConnectionLost, ic::IdleSessionOutcome::Failed},
      {"interrupted", Cut::Interrupted, ic::IdleSessionOutcome::Preempted},
      {"terminating", Cut::Terminating, ic::IdleSessionOutcome::Preempted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ic::ImapConnectionRequest> request;
    FakeImapServer server(FakeImapServer::Mode::Plain, cert_dir(), [&](pimo::test::FakeConnection& conn) {
      if (c.cut == Cut::Interrupted) {
        ic::ImapConnectionCoordinator::interrupt_idle(ic::connection_coordinator(*request, request->login));
        while (conn.read_line()) {
        }  // until the client gives the connection up
        return;
      }
      if (c.cut == Cut::Terminating) pimo::runtime::request_shutdown();
    });
    request = ic::ImapConnectionRequest{"127.0.0.1", server.port(), false, false, "alice", "pw"};
    diag::acceptance_capture::AcceptanceFailureCapture capture;
    pimo::test::LogCapture logs;
    bool established = false;
    auto r = session(*request, &established);
    r.provider = pimo::provider::ProviderKind::Custom;
    auto outcome = pimo::test::run_io<ic::IdleSessionOutcome>([&]() { return ic::run_idle_session(std::move(r)); });
    EXPECT_EQ(outcome, c.want);
    EXPECT_FALSE(established);
    EXPECT_EQ(server.connections(), 1);
    const auto failures = capture.contents().failures;
    const auto evidence = logs.matching("pimo::sync_health", "content-free provider failure evidence");
    const auto push = logs.matching("pimo::sync_health", "content-safe IMAP push failure");
    if (c.want == ic::IdleSessionOutcome::Failed) {
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_EQ(failures[0].stage, diag::SyncFailureStage::tls);
      EXPECT_EQ(failures[0].code, diag::SyncFailureCode::network);
      ASSERT_EQ(evidence.size(), 1u);
      EXPECT_NE(evidence[0].message.find("stage=tls code=network"), std::string::npos) << evidence[0].message;
      EXPECT_EQ(push.size(), 1u);
    } else {
      EXPECT_TRUE(failures.empty());
      EXPECT_TRUE(evidence.empty()) << evidence[0].message;
      EXPECT_TRUE(push.empty());
      EXPECT_TRUE(logs.matching("pimo::sync", "IMAP IDLE unavailable").empty());
    }
    pimo::runtime::clear_shutdown();  // the next case, and test, start a running core again
  }
}

TEST_F(IdleSessionTest, WithoutIdleTheSessionLogsOutAsUnsupported) {
  peers().imap_without_capabilities({"IDLE"});
  pimo::test::LogCapture logs;
  bool established = false;
  auto outcome = pimo::test::run_io<ic::IdleSessionOutcome>(
      [&]() { return ic::run_idle_session(session(dovecot(), &established)); });
  EXPECT_EQ(outcome, ic::IdleSessionOutcome::Unsupported);
  EXPECT_FALSE(established);
  EXPECT_TRUE(logs.matching("pimo::sync_health", "content-safe IMAP push failure").empty());
  EXPECT_TRUE(logs.matching("pimo::sync", "IMAP IDLE unavailable").empty());
}

// Mail that came while no IDLE was in force brings no notification: when
// the selected Inbox holds mail the store has not received, the session
// ends at once as Changed (no IDLE sent); otherwise it idles. The check gets
// the Inbox as SELECT reported it.
TEST_F(IdleSessionTest, UnreceivedMailInTheSelectedInboxEndsTheSessionAsChanged) {
  for (const bool unreceived : {true, false}) {
    SCOPED_TRACE(unreceived ? "unreceived mail" : "nothing new");
    bool established = false;
    std::uint32_t seen_validity = 0, seen_next = 0;
    auto r = session(dovecot(), &established);
    r.unreceived_mail = [&, unreceived](std::uint32_t validity, std::uint32_t next) -> asio::awaitable<bool> {
      seen_validity = validity;
      seen_next = next;
      co_return unreceived;
    };
    const auto settings = dovecot();
    auto coordinator = ic::connection_coordinator(settings, settings.login);
    asio::io_context io(1);
    std::optional<ic::IdleSessionOutcome> outcome;
    asio::co_spawn(io, ic::run_idle_session(std::move(r)),
                   [&](std::exception_ptr, ic::IdleSessionOutcome o) { outcome = o; });
    auto interrupt = [&]() -> asio::awaitable<void> {
      if (co_await until(established)) ic::ImapConnectionCoordinator::interrupt_idle(coordinator);
    };
    if (!unreceived) asio::co_spawn(io, interrupt(), asio::detached);
    io.run();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, unreceived ? ic::IdleSessionOutcome::Changed : ic::IdleSessionOutcome::Preempted);
    EXPECT_EQ(established, !unreceived);
    EXPECT_NE(seen_validity, 0u);
    EXPECT_NE(seen_next, 0u);
    EXPECT_TRUE(coordinator->lane.is_free());
  }
}

TEST_F(IdleSessionTest, FailuresLogTheStepAndCategoryOnly) {
  // The server refuses SELECT INBOX with a text naming an address.
  FakeImapServer server(FakeImapServer::Mode::Tls, cert_dir(), [](pimo::test::FakeConnection& c) {
    c.send("* OK ready\r\n");
    while (auto line = c.read_line()) {
      auto tag = line->substr(0, line->find(' '));
      if (line->find(" CAPABILITY") != std::string::npos) c.send("* CAPABILITY IMAP4rev1 IDLE\r\n" + tag + " OK\r\n");
      else if (line->find(" SELECT ") != std::string::npos) c.send(tag + " NO mailbox of bob@private.example locked\r\n");
      else c.send(tag + " OK\r\n");
    }
  });
  pimo::test::LogCapture logs;
  bool established = false;
  auto r = session({"127.0.0.1", server.port(), false, false, "alice", "pw"}, &established);
  r.provider = pimo::provider::ProviderKind::Custom;
  auto outcome = pimo::test::run_io<ic::IdleSessionOutcome>([&]() { return ic::run_idle_session(std::move(r)); });
  EXPECT_EQ(outcome, ic::IdleSessionOutcome::Failed);
  auto health = logs.matching("pimo::sync_health", "content-safe IMAP push failure");
  ASSERT_EQ(health.size(), 1u);
  EXPECT_NE(health[0].message.find("stage=idle provider=custom recovery_code="), std::string::npos) << health[0].message;
  auto sync = logs.matching("pimo::sync", "IMAP IDLE unavailable; retaining scheduled polling fallback");
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_NE(sync[0].message.find("step=SELECT INBOX"), std::string::npos) << sync[0].message;
  for (const auto& e : logs.events()) EXPECT_EQ(e.message.find("private.example"), std::string::npos) << e.message;
}

}  // namespace

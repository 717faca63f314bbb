// Cancellation of an IMAP sync run: a token cancelled before the pass lock
// ends the run without an event or a store write, and a token fired while
// LIST waits for the server ends the step as cancelled, not timed out.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/events.h"
#include "core/sync_imap/cancellable_steps.h"
#include "core/sync_imap/sync_pass.h"
#include "support/imap_fakes.h"
#include "support/peers.h"

namespace pimo::sync_imap {
namespace {

class CapturingSink final : public events::EventSink {
 public:
  void emit(std::string_view event, nlohmann::json) override {
    std::lock_guard lock(mutex);
    names.emplace_back(event);
  }
  void emit_with_context(std::string_view, std::string_view event, nlohmann::json payload) override {
    emit(event, std::move(payload));
  }
  std::mutex mutex;
  std::vector<std::string> names;
};

TEST(SyncImapCancel, ATokenCancelledBeforeTheLockEndsTheRunSilently) {
  auto sink = std::make_unique<CapturingSink>();
  auto* seen = sink.get();
  events::set_event_sink(std::move(sink));
  runtime::CancellationToken token;
  token.cancel();
  // No store exists in this process: any write would fail as Db.
  auto result = run_locked_account_sync("acc_cancelled", token);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), sync_types::SyncError::cancelled());
  EXPECT_TRUE(seen->names.empty());
  events::set_event_sink(nullptr);
}

class SyncImapCancelList : public test::PeersTest {};

TEST_F(SyncImapCancelList, ATokenFiredWhileListWaitsGivesCancelled) {
  const auto cert_dir = std::filesystem::path(peers().ca_file()).parent_path().string();
  test::FakeImapServer server(test::FakeImapServer::Mode::Tls, cert_dir, [](test::FakeConnection& c) {
    c.send("* OK ready\r\n");
    while (auto line = c.read_line()) {
      const auto tag = line->substr(0, line->find(' '));
      if (line->find(" LIST ") != std::string::npos) continue;  // never answered
      if (line->find(" CAPABILITY") != std::string::npos)
        c.send("* CAPABILITY IMAP4rev1 UIDPLUS SPECIAL-USE\r\n");
      c.send(tag + " OK done\r\n");
    }
  });
  imap_client::ImapConnectionRequest request{"127.0.0.1", server.port(), false, false, "alice", "pw"};
  runtime::CancellationToken token;
  auto list_sent = [&server] {
    for (const auto& line : server.lines())
      if (line.find(" LIST ") != std::string::npos) return true;
    return false;
  };
  // Fires once the server holds the LIST unanswered.
  std::thread canceller([token, &list_sent] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!list_sent() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    token.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto listed = list_searchable_mailboxes_cancellable(request, token);
  const auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), sync_types::SyncError::cancelled());
  // Well before the LIST deadline.
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_TRUE(list_sent());
}

}  // namespace
}  // namespace pimo::sync_imap

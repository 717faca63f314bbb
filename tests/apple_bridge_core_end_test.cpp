// The end of a core through the C bridge, against the real peers: a core
// with an IMAP account syncing (IDLE open on Dovecot) and a Gmail account on
// the Google fake is created, driven and freed again and again in one
// process. After every free no thread of the core is left, no file of the
// storage root is open, a reader blocked in next_event has its end marker,
// and the next core on the same root starts at once. Frees in the middle of
// work (a first sync, an HTTP transfer on the network, an APPEND whose
// literal the server never takes) end within the limit the same way.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/apple_bridge.h"
#include "core/credential_store.h"
#include "core/draft_sync.h"
#include "core/imap_client/append_literal.h"
#include "core/imap_client/lanes.h"
#include "core/imap_draft_sync.h"
#include "core/runtime.h"
#include "core/pimo_core.h"
#include "core/storage_paths.h"
#include "support/bridge_client.h"
#include "support/eventually.h"
#include "support/imap_cli.h"
#include "support/imap_criteria_proxy.h"
#include "support/log_capture.h"
#include "support/peers.h"
#include "support/schema_support.h"
#include "support/temp_dir.h"

namespace pimo {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using test::eventually;

// The termination limit of the core (the environment's default) and what a
// loaded machine may add to it.
constexpr auto kEndLimit = 8s;
constexpr auto kEndSlack = 4s;

std::vector<std::string> thread_names() {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    out.push_back(name);
  }
  return out;
}

// GLib's own threads (the keyring goes through libsecret and GDBus): they
// start with the first keyring use and belong to the library, not a core.
bool glib_thread(const std::string& name) {
  return name == "gmain" || name == "gdbus" || name == "dconf worker" || name == "pool" || name.rfind("pool-", 0) == 0;
}

// The threads of the process that are neither GLib's nor the test's IMAP
// relay's (whose connections end a moment after the core closed them), by
// name.
std::map<std::string, int> own_threads() {
  std::map<std::string, int> out;
  for (const auto& name : thread_names())
    if (!glib_thread(name) && name != test::kProxyThreadName) ++out[name];
  return out;
}

// The threads before any core. A thread is started and joined first: a
// sanitizer's helper thread that starts with the process's first thread
// (ThreadSanitizer's) is then already among them.
std::map<std::string, int> threads_before_any_core() {
  std::thread([] {}).join();
  return own_threads();
}

// Open descriptors of files under `root`.
std::vector<std::string> open_files_below(const fs::path& root) {
  std::vector<std::string> out;
  const std::string prefix = fs::weakly_canonical(root).string() + "/";
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = fs::read_symlink(entry.path(), ec);
    if (!ec && target.string().rfind(prefix, 0) == 0) out.push_back(target.string());
  }
  return out;
}

// Every event of a core, read on a thread of its own until the stream ends,
// as the application's event pump reads them: it asks for the next event
// only while the core is there, and the core is freed through `free`, under
// the same lock (as the application's core handle does), so no call reaches
// a freed core however the last event and the free meet.
class EventReader {
 public:
  explicit EventReader(PimoCore* core) : core_(core), thread_([this] { run(); }) {}
  ~EventReader() { thread_.join(); }
  // True once the stream gave its end marker.
  bool ended() const { return ended_.load(); }
  bool saw_state(const std::string& state) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : events_)
      if (e["event"] == "mail.syncStateChanged" && e["payload"].value("state", "") == state) return true;
    return false;
  }
  // Frees the core; the reader asks no more.
  void free() {
    std::lock_guard lock(asking_);
    pimo_core_free(std::exchange(core_, nullptr));
  }

 private:
  void run() {
    for (;;) {
      test::PendingReply reply;
      {
        std::lock_guard lock(asking_);
        if (core_ == nullptr) break;
        pimo_core_next_event(reply.context(), test::PendingReply::callback, core_);
      }
      auto text = reply.wait_for(600s);
      if (!text || text->empty()) break;
      std::lock_guard lock(mutex_);
      events_.push_back(json::parse(*text));
    }
    ended_ = true;
  }
  mutable std::mutex mutex_;
  std::vector<json> events_;
  std::atomic<bool> ended_{false};
  std::mutex asking_;
  PimoCore* core_;
  std::thread thread_;
};

// One APPEND of the file to the Inbox of the account at `request`.
asio::awaitable<draft_sync::PassResult> append_to_inbox(imap_client::ImapConnectionRequest request, fs::path message) {
  auto connection = co_await imap_client::acquire_connection(request);
  if (!connection) co_return std::unexpected(connection.error().message);
  const int fd = ::open(message.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) co_return std::unexpected(std::string("open the message"));
  auto appended = co_await imap_client::append_message_file(*connection->session, "\"INBOX\"", "(\\Seen)", fd,
                                                            fs::file_size(message), "APPEND Inbox");
  ::close(fd);
  if (!appended) co_return std::unexpected(appended.error().error.message);
  co_return draft_sync::PassSummary{};
}

class CoreEndPeers : public test::PeersTest {
 protected:
  void SetUp() override {
    test::PeersTest::SetUp();
    ::setenv("PIMO_OPERATIONAL_TRACE", "1", 1);
    const std::string ns = "test.pimo.coreend" + std::to_string(::getpid());
    ::setenv("PIMO_KEYCHAIN_NAMESPACE", ns.c_str(), 1);
    ::setenv("PIMO_GMAIL_CLIENT_ID", peers().google_client_id().c_str(), 1);
    ::setenv("PIMO_TEST_GOOGLE_ORIGIN", peers().google_origin().c_str(), 1);
    storage_paths::reset_for_tests();
    credential_store::set_for_tests(nullptr);
    user_ = peers().add_user(test::Peers::unique_user_name("coreend"));
    root_ = dir_.path() / "root";
  }

  static json call(PimoCore* core, const std::string& method, const json& params = json::object()) {
    return json::parse(test::invoke(core, method, params.dump()));
  }

  // The IMAP account on Dovecot (at `imap_port`: Dovecot's own or a relay's)
  // and the Gmail account on the Google fake, kept in the root's account
  // store for every later core.
  void add_accounts(PimoCore* core, int imap_port) {
    auto imap = call(core, "account.add",
                     {{"provider", "custom"},
                      {"identity", user_.email},
                      {"password", user_.password},
                      {"imapHost", "127.0.0.1"},
                      {"imapPort", imap_port},
                      {"imapSecurity", "SSL"},
                      {"smtpHost", "127.0.0.1"},
                      {"smtpPort", peers().smtp_tls_port()},
                      {"smtpSecurity", "ssl"}});
    ASSERT_EQ(imap.value("ok", false), true) << imap.dump();
    imap_account_ = imap["data"].value("accountId", "");
    auto started = call(core, "account.oauthStart",
                        {{"identity", peers().google_email()}, {"redirectUri", "http://127.0.0.1:53682/callback"}});
    ASSERT_EQ(started.value("ok", false), true) << started.dump();
    auto gmail = call(core, "account.add",
                      {{"provider", "gmail"},
                       {"authCode", peers().google_auth_code()},
                       {"oauthState", started["data"]["state"]}});
    ASSERT_EQ(gmail.value("ok", false), true) << gmail.dump();
  }

  static std::size_t idle_established(const test::LogCapture& logs) {
    std::size_t n = 0;
    for (const auto& e :
         logs.matching("pimo::metrics", "metric kind=counter op=increment metric=pimo_sync_push_outcomes_total"))
      if (e.message.find("outcome=established") != std::string::npos) ++n;
    return n;
  }

  std::size_t gmail_requests() {
    std::size_t n = 0;
    for (const auto& r : peers().google_requests()) n += r.path.rfind("/gmail/", 0) == 0 ? 1 : 0;
    return n;
  }

  // Frees the core (through its reader) with one more reader waiting in
  // next_event, and checks what the end leaves: nothing of the root is open
  // and the waiting reader was answered before the free returned. The
  // caller compares the threads once its own reader is gone.
  void free_and_check(PimoCore* core, EventReader& reader) {
    test::PendingReply waiting;
    pimo_core_next_event(waiting.context(), test::PendingReply::callback, core);
    const auto started = std::chrono::steady_clock::now();
    reader.free();
    EXPECT_LT(std::chrono::steady_clock::now() - started, kEndLimit + kEndSlack);
    // The completion ran before the free returned: the end marker, or an
    // event sent before the stream ended (the work goes on emitting while
    // the reader waits, and the readers are served in order).
    EXPECT_EQ(waiting.completions(), 1);
    const auto answer = waiting.wait_for(0ms).value_or("(none)");
    EXPECT_TRUE(answer.empty() || json::parse(answer, nullptr, false).contains("event")) << answer;
    EXPECT_EQ(open_files_below(root_), std::vector<std::string>{});
  }

  // The core's IMAP draft worker for the account, given a pass that
  // APPENDs one message to the Inbox at `port` through the IMAP client, as
  // the draft engine's APPEND does.
  void append_from_the_draft_worker(int port) {
    const fs::path message = dir_.path() / "appended.eml";
    std::ofstream(message, std::ios::binary)
        << "Message-ID: <appended@coreend.test>\r\nSubject: appended\r\n\r\nheld in its literal\r\n";
    imap_client::ImapConnectionRequest request{"127.0.0.1", static_cast<std::uint16_t>(port), false, false,
                                               user_.name, user_.password};
    auto pass = [request, message](std::string) { return append_to_inbox(request, message); };
    imap_draft_sync::imap_draft_workers().set_pass(pass);
    imap_draft_sync::wake_imap_account(imap_account_);
  }

  test::TempDir dir_;
  fs::path root_;
  test::PeerUser user_;
  std::string imap_account_;
};

TEST_F(CoreEndPeers, FiftyCoresInOneProcessLeaveNothingBehind) {
  test::LogCapture logs;
  const auto threads_before = threads_before_any_core();
  {
    PimoCore* first = pimo_core_new(root_.c_str());
    add_accounts(first, peers().imap_tls_port());
    if (HasFatalFailure()) return pimo_core_free(first);
    pimo_core_free(first);
  }
  // GLib's threads have started by now; the core's own must all be gone.
  ASSERT_EQ(own_threads(), threads_before);

  for (int cycle = 0; cycle < 50; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    const auto established = idle_established(logs);
    const auto gmail_before = gmail_requests();
    // The Gmail worker's next request needs a fresh access token.
    peers().google_expire_tokens();
    PimoCore* core = pimo_core_new(root_.c_str());
    // It starts at once: the first call is served by a working core.
    auto listed = call(core, "account.list");
    ASSERT_EQ(listed.value("ok", false), true) << listed.dump();
    ASSERT_EQ(listed["data"].value("total", 0), 2) << listed.dump();
    auto reader = std::make_unique<EventReader>(core);
    auto resumed = call(core, "sync.resumeAfterSystemRecovery");
    EXPECT_EQ(resumed.value("ok", false), true) << resumed.dump();
    // IDLE open on the Inbox and the Gmail worker on the fake.
    EXPECT_TRUE(eventually([&] { return idle_established(logs) > established; }, 30s));
    EXPECT_TRUE(eventually([&] { return gmail_requests() > gmail_before; }, 30s));
    free_and_check(core, *reader);
    EXPECT_TRUE(eventually([&] { return reader->ended(); }, 1s));
    reader.reset();
    EXPECT_EQ(own_threads(), threads_before);
    if (HasFailure()) break;
  }
}

// Frees in the middle of work, one after the other on one root. Each case
// prepares the peers, makes a core, starts its work and waits for the moment
// the free comes at.
struct MidWorkCase {
  const char* name;
  std::function<void(test::Peers&, const test::PeerUser&)> prepare;
  // True once the work to interrupt is under way.
  std::function<bool(test::Peers&, const EventReader&)> under_way;
  // Work the case starts through the core beyond the receive workers.
  std::function<void(PimoCore*)> start = nullptr;
};

TEST_F(CoreEndPeers, AFreeInTheMiddleOfWorkEndsWithinTheLimit) {
  // The IMAP account reaches Dovecot through a relay that can hold APPENDs.
  const auto certs = fs::path(peers().ca_file()).parent_path().string();
  test::ImapCriteriaProxy relay(certs, peers().imap_tls_port());
  const std::vector<MidWorkCase> cases = {
      {"during the first sync of a new account",
       [](test::Peers& p, const test::PeerUser& user) {
         auto filled = p.command({{"cmd", "imap_sync_fill"}, {"user", user.name}, {"folder", "INBOX"},
                                  {"count", 400}, {"first", 1}});
         ASSERT_TRUE(filled) << filled.error();
       },
       [](test::Peers&, const EventReader& reader) { return reader.saw_state("running"); }},
      {"during an HTTP transfer",
       [](test::Peers& p, const test::PeerUser&) {
         // Every Gmail request waits on the network far past the limit.
         test::GoogleRule slow;
         slow.path = "/gmail/v1/*";
         slow.delay_ms = 60'000;
         slow.times = -1;
         p.google_rule(slow);
       },
       [](test::Peers& p, const EventReader&) {
         for (const auto& r : p.google_requests())
           if (r.path.rfind("/gmail/", 0) == 0) return true;
         return false;
       }},
      {"during an IMAP APPEND literal",
       // The server's continuation reaches the core, its literal never the
       // server: the APPEND waits for an answer that never comes, until the
       // core's end interrupts it.
       [&relay](test::Peers&, const test::PeerUser&) { relay.hold_appends(true); },
       [&relay](test::Peers&, const EventReader&) { return relay.held_appends() > 0; },
       [this, &relay](PimoCore*) { append_from_the_draft_worker(relay.port()); }},
  };
  const auto threads_before = threads_before_any_core();
  bool accounts_added = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(peers(), user_);
    PimoCore* core = pimo_core_new(root_.c_str());
    auto reader = std::make_unique<EventReader>(core);
    if (!accounts_added) {
      add_accounts(core, relay.port());
      accounts_added = true;
    }
    // Starts the receive workers (the first receive of new accounts).
    auto resumed = call(core, "sync.resumeAfterSystemRecovery");
    EXPECT_EQ(resumed.value("ok", false), true) << resumed.dump();
    if (c.start) c.start(core);
    EXPECT_TRUE(eventually([&] { return c.under_way(peers(), *reader); }, 30s));
    free_and_check(core, *reader);
    reader.reset();
    EXPECT_EQ(own_threads(), threads_before);
    relay.hold_appends(false);
    imap_draft_sync::imap_draft_workers().set_pass(nullptr);
    // The next core on the same root comes up at once and answers.
    PimoCore* next = pimo_core_new(root_.c_str());
    auto listed = call(next, "account.list");
    EXPECT_EQ(listed.value("ok", false), true) << listed.dump();
    pimo_core_free(next);
    if (HasFailure()) break;
  }
}

// A draft of almost 40 MiB on its way to Drafts when the core is freed: the
// relay passes Dovecot's continuation on and swallows the literal, so the
// core is writing it or waiting for an answer that never comes. The free
// interrupts the APPEND at once and the draft's outcome is left unknown; the
// next core settles it with one copy in Drafts.
TEST_F(CoreEndPeers, AFreeDuringALargeDraftAppendEndsWithinASecond) {
  const auto certs = fs::path(peers().ca_file()).parent_path().string();
  test::ImapCriteriaProxy relay(certs, peers().imap_tls_port());
  const auto threads_before = threads_before_any_core();
  PimoCore* core = pimo_core_new(root_.c_str());
  auto reader = std::make_unique<EventReader>(core);
  // A failed assertion still frees the core before the reader is joined.
  struct FreedOnReturn {
    PimoCore*& core;
    EventReader& reader;
    ~FreedOnReturn() {
      if (std::exchange(core, nullptr)) reader.free();
    }
  } freed{core, *reader};
  add_accounts(core, relay.port());
  if (HasFatalFailure()) return;
  // A 25 MiB attachment (the most a draft takes) and 3.6 MB of text: about
  // 40 MB of MIME, just under the largest draft.
  const fs::path attachment = dir_.path() / "large.bin";
  {
    std::ofstream out(attachment, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    for (int i = 0; i < 25; ++i) out << block;
  }
  std::string body;
  while (body.size() < 3'600'000) body += std::string(70, 'w') + "\n";
  auto imported = call(core, "drafts.importAttachment", {{"sourcePath", attachment.string()}, {"filename", "large.bin"}});
  ASSERT_EQ(imported.value("ok", false), true) << imported.dump().substr(0, 400);
  relay.hold_appends(true);
  auto saved = call(core, "drafts.upsert", {{"draftId", "large"},
                                            {"accountId", imap_account_},
                                            {"to", {"a@x.test"}},
                                            {"subject", "Large"},
                                            {"bodyText", body},
                                            {"attachments", json::array({imported["data"]})}});
  ASSERT_EQ(saved.value("ok", false), true) << saved.dump().substr(0, 400);
  const auto db = test::open_file_db(root_ / "mail_cache.db");
  auto op_state = [&] {
    return test::query_value(db.get(), "SELECT stage || '|' || COALESCE(last_failure_code, '-') || '|' || "
                                       "COALESCE(raw_message_size_bytes, 0) FROM draft_provider_ops");
  };
  ASSERT_TRUE(eventually([&] { return relay.held_appends() > 0; }, 30s)) << op_state();

  const auto started = std::chrono::steady_clock::now();
  core = nullptr;
  reader->free();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  reader.reset();
  EXPECT_EQ(own_threads(), threads_before);

  relay.hold_appends(false);
  auto op_stage = [&] { return test::query_value(db.get(), "SELECT stage FROM draft_provider_ops"); };
  // Cut during its literal the outcome is unknown; cut before it, nothing
  // was sent and the APPEND is simply due again.
  const std::string stopped_at = op_stage();
  EXPECT_TRUE(stopped_at == "outcome_unknown" || stopped_at == "prepared") << op_state();

  const json login{{"host", "127.0.0.1"}, {"port", peers().imap_tls_port()}, {"security", "ssl"},
                   {"login", user_.name},  {"secret", user_.password}};
  auto drafts_on_server = [&] {
    auto status = test::run_imap_cli("status", {{"connection", login}, {"mailbox", "Drafts"}});
    EXPECT_EQ(status.value("ok", false), true) << status.dump();
    return status["result"].value("messages", -1);
  };
  // The next core settles the draft, each of its steps hurried past the
  // retry delay: a copy proven absent is appended once more.
  PimoCore* next = pimo_core_new(root_.c_str());
  auto hurried = [&] {
    if (op_stage() == "succeeded") return true;
    EXPECT_TRUE(test::exec_sql(db.get(), "UPDATE draft_provider_ops SET next_attempt_at_ms = 0 "
                                         "WHERE next_attempt_at_ms IS NOT NULL"));
    imap_draft_sync::wake_imap_account(imap_account_);
    EXPECT_LE(drafts_on_server(), 1);
    std::this_thread::sleep_for(200ms);
    return false;
  };
  EXPECT_TRUE(eventually(hurried, 30s)) << op_state();
  EXPECT_EQ(drafts_on_server(), 1);
  pimo_core_free(next);
}

// Calls whose work is still running when the core is freed: each is answered
// exactly once, with the terminating error, before the free returns, and its
// work has ended by then, also work that does not heed the cancellation.
struct InFlightCase {
  const char* name;
  bool registered;
  // The dispatch waits on a timer that the end cancels, or in a blocking
  // body that runs to its end whatever happens.
  bool heeds_cancellation;
};

TEST(CoreEnd, CallsInFlightAreAnsweredOnceWithTheTerminatingError) {
  const InFlightCase cases[] = {
      {"a plain call waiting on a timer", false, true},
      {"a registered call waiting on a timer", true, true},
      {"a plain call in a blocking body", false, false},
      {"a registered call in a blocking body", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    storage_paths::reset_for_tests();
    static std::atomic<int> started{0};
    static std::atomic<int> ended{0};
    started = 0;
    ended = 0;
    const bool heeds = c.heeds_cancellation;
    apple_bridge::set_dispatch_for_tests([heeds](std::string, std::string) -> asio::awaitable<std::string> {
      ++started;
      struct Ended {
        ~Ended() { ++ended; }
      } on_end;
      if (heeds) {
        asio::steady_timer timer(co_await asio::this_coro::executor, 60s);
        co_await timer.async_wait(asio::use_awaitable);
      } else {
        co_await runtime::spawn_blocking([] { std::this_thread::sleep_for(500ms); });
      }
      co_return std::string(R"({"ok":true,"data":"late","error":null})");
    });
    PimoCore* core = pimo_core_new((dir.path() / "root").c_str());
    test::PendingReply reply;
    const std::string id = "6f1c2a4e-93b1-4c55-8e2d-0a7b9c3d5e61";
    if (c.registered) {
      ASSERT_TRUE(pimo_core_begin_request(core, id.c_str()));
      pimo_core_invoke_registered(reply.context(), test::PendingReply::callback, core, id.c_str(), "search.query",
                                  "{}");
    } else {
      pimo_core_invoke(reply.context(), test::PendingReply::callback, core, "mail.listThreads", "{}");
    }
    ASSERT_TRUE(eventually([] { return started.load() == 1; }));
    pimo_core_free(core);
    EXPECT_EQ(reply.completions(), 1);
    EXPECT_EQ(ended.load(), 1);
    auto answer = json::parse(reply.wait_for(0ms).value_or("{}"));
    EXPECT_EQ(answer.value("ok", true), false) << answer.dump();
    EXPECT_EQ(answer["error"].value("providerCode", ""), "CORE_TERMINATING") << answer.dump();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(reply.completions(), 1);
    apple_bridge::set_dispatch_for_tests(nullptr);
  }
}

// Many rounds of a core freed with calls of both kinds waiting: each call is
// answered once, and only ever with the terminating error (never with the
// dispatch's own end as it unwinds).
TEST(CoreEnd, ManyFreesWithCallsInFlightAnswerOnlyTheTerminatingError) {
  static std::atomic<int> started{0};
  apple_bridge::set_dispatch_for_tests([](std::string, std::string) -> asio::awaitable<std::string> {
    ++started;
    asio::steady_timer timer(co_await asio::this_coro::executor, 60s);
    co_await timer.async_wait(asio::use_awaitable);
    co_return std::string(R"({"ok":true,"data":"late","error":null})");
  });
  test::TempDir dir;
  constexpr int kRounds = 200;
  constexpr int kCalls = 4;  // two plain, two registered
  std::map<std::string, int> answers;
  for (int round = 0; round < kRounds; ++round) {
    storage_paths::reset_for_tests();
    started = 0;
    PimoCore* core = pimo_core_new((dir.path() / "root").c_str());
    std::vector<test::PendingReply> replies(kCalls);
    for (int i = 0; i < kCalls; ++i) {
      if (i % 2 == 0) {
        pimo_core_invoke(replies[i].context(), test::PendingReply::callback, core, "mail.listThreads", "{}");
        continue;
      }
      const std::string id = "6f1c2a4e-93b1-4c55-8e2d-0a7b9c3d5e6" + std::to_string(i);
      ASSERT_TRUE(pimo_core_begin_request(core, id.c_str()));
      pimo_core_invoke_registered(replies[i].context(), test::PendingReply::callback, core, id.c_str(),
                                  "search.query", "{}");
    }
    ASSERT_TRUE(eventually([] { return started.load() == kCalls; })) << "round " << round;
    pimo_core_free(core);
    for (auto& reply : replies) {
      EXPECT_EQ(reply.completions(), 1) << "round " << round;
      const auto answer = json::parse(reply.wait_for(0ms).value_or("{}"), nullptr, false);
      const std::string code = answer.is_object() && answer["error"].is_object()
                                   ? answer["error"].value("providerCode", "") + " " +
                                         answer["error"].value("debugMessage", "")
                                   : answer.dump();
      ++answers[code];
    }
  }
  apple_bridge::set_dispatch_for_tests(nullptr);
  EXPECT_EQ(answers, (std::map<std::string, int>{
                         {"CORE_TERMINATING The native core is preparing to terminate", kRounds * kCalls}}));
}

}  // namespace
}  // namespace pimo

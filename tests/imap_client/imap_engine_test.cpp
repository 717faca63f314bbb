// The command engine, the deadline primitive, the session steps and the
// session endings over scripted transcripts.
#include <atomic>
#include <thread>
#include <vector>

#include <boost/asio/strand.hpp>

#include "core/imap_client/deadlines.h"
#include "core/imap_client/endings.h"
#include "core/imap_client/engine.h"
#include "core/imap_client/steps.h"
#include "support/imap_fakes.h"

namespace ic = pimo::imap_client;
namespace asio = boost::asio;
using pimo::test::run_io;
using pimo::test::scripted_session;

namespace {

using Result = ic::ClientResult<ic::StatusResponse>;

// Runs one command without a reader, so untagged answers go to the session's queue and the script
// alone decides how the command ends.
Result run_noop(ic::Session& s) {
  return run_io<Result>([&s]() -> asio::awaitable<Result> { co_return co_await s.run(ic::CommandLine("NOOP")); });
}

// A session tags its first command A1, so only a completion with that tag can end it normally. A7
// belongs to no command here and is a parse failure, not something to skip.
TEST(ImapEngine, CompletionRule) {
  using K = ic::ClientFailure::Kind;
  // No failure kind means success. For NO and BAD the detail carries the response code and text;
  // for a lost connection it stays empty, whether the server said BYE or the stream just ended.
  struct Case {
    const char* name;
    std::string server;
    std::optional<K> failure;
    std::string detail;
  } cases[] = {
      {"own OK after untagged data", "* 3 EXISTS\r\n* OK [ALERT] hi\r\nA1 OK done\r\n", std::nullopt, ""},
      {"own NO", "A1 NO [ALERT] nope\r\n", K::No, "code: Some(ALERT), info: Some(\"nope\")"},
      {"own BAD", "A1 BAD what\r\n", K::Bad, "code: None, info: Some(\"what\")"},
      {"foreign tag", "A7 OK other\r\n", K::Parse, std::string(ic::kUnrelatedCompletion)},
      {"invalid status", "A1 PREAUTH odd\r\n", K::Parse, std::string(ic::kInvalidCompletionStatus)},
      {"untagged BYE", "* BYE going away\r\n", K::ConnectionLost, ""},
      {"end of stream", "* 1 EXISTS\r\n", K::ConnectionLost, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = scripted_session(c.server, false);
    auto r = run_noop(*s);
    if (!c.failure) {
      ASSERT_TRUE(r) << r.error().cause();
      // Both untagged lines are queued. The untagged OK with its ALERT code is data like the
      // EXISTS and must not be taken for the completion.
      EXPECT_EQ(s->unsolicited().size(), 2u);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, *c.failure);
    EXPECT_EQ(r.error().detail, c.detail);
  }
}

TEST(ImapEngine, DataGoesToTheReaderElseToTheQueue) {
  auto s = scripted_session("* SEARCH 4 9\r\n* 2 EXISTS\r\nA1 OK done\r\n", false);
  std::vector<std::uint32_t> seen;
  auto r = run_io<Result>([&]() -> asio::awaitable<Result> {
    // The return value says whether the reader took the response. SEARCH is taken and fills the
    // list with 4 and 9; EXISTS makes get_if return null, so the reader answers false and the
    // response goes to the queue.
    auto reader = [&seen](ic::Response& resp) {
      auto* d = std::get_if<ic::SearchData>(&resp);
      if (d) seen = d->numbers;
      return d != nullptr;
    };
    co_return co_await s->run(ic::CommandLine("UID").atom("SEARCH").raw("ALL"), reader);
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{4, 9}));
  ASSERT_EQ(s->unsolicited().size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ic::ExistsData>(s->unsolicited().front()));
}

// Covers the choice among three ways to treat an argument: refuse it, quote it with escapes, or
// send it as a literal.
TEST(ImapEngine, ArgumentsAreWrittenSafely) {
  // A CR LF inside an argument: nothing at all is written.
  std::shared_ptr<std::string> written;
  auto s = scripted_session("A1 OK\r\n", false, &written);
  auto refused = run_io<Result>([&]() -> asio::awaitable<Result> {
    // Sent as it stands, the CR LF would end the LOGIN line and the rest would read as a command
    // of its own. The script would have answered OK, so the Validate failure can only come from
    // the check before the write.
    co_return co_await s->run(ic::CommandLine("LOGIN").string("bob\r\nA2 DELETE INBOX").string("pw"));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ic::ClientFailure::Kind::Validate);
  EXPECT_EQ(*written, "");
  // The length 3 is given explicitly because the constructor without it would stop at the NUL and
  // test just the letter a.
  EXPECT_FALSE(ic::CommandLine("X").string(std::string("a\0b", 3)).invalid() == std::nullopt);
  // A space separates arguments, so an atom cannot contain one.
  EXPECT_TRUE(ic::CommandLine("X").atom("a b").invalid());

  // Quotes and backslashes are escaped; 8-bit text goes as a literal after
  // the server's continuation.
  auto t = scripted_session("+ go ahead\r\nA1 OK logged in\r\n", false, &written);
  auto ok = run_io<Result>([&]() -> asio::awaitable<Result> {
    co_return co_await t->run(ic::CommandLine("LOGIN").string("jürg").string("p\"w\\"));
  });
  ASSERT_TRUE(ok) << ok.error().cause();
  // The literal length counts bytes, not characters: the ü takes two in UTF-8, so the four letters
  // give {5}. The second argument is plain ASCII and stays quoted, with a backslash before its
  // quote and before its backslash.
  EXPECT_EQ(*written, "A1 LOGIN {5}\r\njürg \"p\\\"w\\\\\"\r\n");
}

// Both bounds must fail the command by themselves, without help from a deadline or a later answer.
TEST(ImapEngine, BoundsEndTheCommandAtOnce) {
  // A literal announced far above the cap fails before any byte of it is
  // read, even though the server then goes silent.
  auto s = scripted_session("* CAPABILITY {99999999999}\r\n", true);
  // The session stays open and silent after the announcement, so a client that tried to read the
  // literal would hang until a deadline. The five seconds checked below tell the two apart.
  auto started = std::chrono::steady_clock::now();
  auto r = run_io<ic::ImapResult<void>>(
      [&]() -> asio::awaitable<ic::ImapResult<void>> { co_return co_await ic::capability_during(*s, "draft sync"); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with(
      "CAPABILITY during draft sync failed: parse: encountered unexpected parsed response: literal of 99999999999"))
      << r.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  // The queue of unsolicited answers is bounded.
  std::string flood;
  // The loop runs up to and including the cap, which sends one answer more than the queue may
  // hold. The tagged OK that follows does not rescue the command.
  for (std::size_t i = 0; i <= ic::kUnsolicitedCap; ++i) flood += "* 1 EXISTS\r\n";
  auto q = scripted_session(flood + "A1 OK\r\n", false);
  auto overflow = run_noop(*q);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().kind, ic::ClientFailure::Kind::Parse);
}

// Finishes without ever suspending, so its result is ready as soon as it is started.
asio::awaitable<int> immediate() { co_return 7; }
// The timer is set to the end of the clock's range, so only cancellation ends the wait. async_wait
// then throws through use_awaitable, and the co_return is there just to complete the function.
asio::awaitable<int> never() {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_at(std::chrono::steady_clock::time_point::max());
  co_await t.async_wait(asio::use_awaitable);
  co_return 0;
}

// Pins down who wins when several members of the race are ready at once: the token before the
// operation, and the operation before the deadline.
TEST(ImapDeadlines, Primitive) {
  using namespace std::chrono_literals;
  using ic::deadlines::Ending;
  // Runs one race with any mix of deadline, slow or instant operation and token. The awaitable can
  // only be moved, hence the std::move into with_deadline.
  auto run = [](std::optional<ic::deadlines::Duration> d, bool slow, std::optional<pimo::runtime::CancellationToken> t) {
    return run_io<ic::deadlines::Outcome<int>>([=]() -> asio::awaitable<ic::deadlines::Outcome<int>> {
      auto op = slow ? never() : immediate();
      auto outcome = co_await ic::deadlines::with_deadline<int>(d, std::move(op), t);
      co_return outcome;
    });
  };
  // An operation that ends in the same wake-up as its deadline wins.
  auto same = run(0ms, false, std::nullopt);
  EXPECT_EQ(same.ending, Ending::Completed);
  EXPECT_EQ(same.value, 7);
  // The operation cannot end by itself, so reaching TimedOut also shows that the losing operation
  // is cancelled and does not keep the call waiting.
  EXPECT_EQ(run(20ms, true, std::nullopt).ending, Ending::TimedOut);
  // A deadline that cannot be represented is none.
  EXPECT_FALSE(ic::deadlines::deadline_after(ic::deadlines::Duration::max()));
  EXPECT_EQ(run(ic::deadlines::Duration::max(), false, std::nullopt).ending, Ending::Completed);
  // The priority token is looked at first.
  pimo::runtime::CancellationToken token;
  token.cancel();
  // The token is already cancelled, the operation is instant and the deadline is 0 ms, so all
  // three could end the race. The same call without a token completed above.
  EXPECT_EQ(run(0ms, false, token).ending, Ending::Interrupted);
  pimo::runtime::CancellationToken later;
  // The thread cancels its own copy of the token, and the wait on the original must end: copies
  // share one state.
  std::thread canceller([later] {
    std::this_thread::sleep_for(20ms);
    later.cancel();
  });
  // With no deadline and an operation that never ends, the token is the only way out of this call.
  EXPECT_EQ(run(std::nullopt, true, later).ending, Ending::Interrupted);
  canceller.join();
}

// Steps run on strands of executors of several threads, as bridge calls and
// scheduler bodies do. The three members of a deadline race (the step, its
// timer, the priority token) each cancel the others when they end first.
// Many steps ending about when their deadline passes and their token is
// cancelled from outside, each on a strand of a context of four threads.
TEST(ImapDeadlines, RacesOnStrandsOfSeveralThreadsEndEveryStepOnce) {
  using namespace std::chrono_literals;
  using ic::deadlines::Ending;
  // Many short races are needed because the overlaps of interest depend on thread timing and
  // cannot be scripted.
  constexpr int kSteps = 3000;
  asio::io_context io(4);
  // The vector gets its full size before any step starts, so the references to its elements stay
  // valid while the steps and the canceller use them.
  std::vector<pimo::runtime::CancellationToken> tokens(kSteps);
  std::atomic<int> completed{0}, timed_out{0}, interrupted{0}, failed{0};
  auto step = [](std::chrono::microseconds wait) -> asio::awaitable<int> {
    asio::steady_timer t(co_await asio::this_coro::executor);
    t.expires_after(wait);
    co_await t.async_wait(asio::use_awaitable);
    co_return 1;
  };
  for (int i = 0; i < kSteps; ++i) {
    auto race = [&, i]() -> asio::awaitable<void> {
      // The operation waits 500 to 1400 microseconds in steps of 150, around a deadline of 1000.
      // An i % 7 of 0 to 3 gives at most 950 and tends to complete; 4 to 6 gives at least 1100 and
      // tends to time out.
      auto outcome = co_await ic::deadlines::with_deadline<int>(std::chrono::milliseconds(1),
                                                                step(std::chrono::microseconds(500 + (i % 7) * 150)),
                                                                tokens[i]);
      if (outcome.ending == Ending::Completed) {
        // A completed step must also bring its own value; a completion with any other value is
        // counted as a failure.
        if (outcome.value == 1) ++completed;
        else ++failed;
      } else if (outcome.ending == Ending::TimedOut) {
        ++timed_out;
      } else {
        ++interrupted;
      }
    };
    // The lambda itself is passed, not the awaitable it returns, so co_spawn keeps a copy alive
    // with the captured i after this iteration ends. Each race gets a strand of its own, and the
    // handler counts exceptions that escape from it.
    asio::co_spawn(asio::make_strand(io), race, [&failed](std::exception_ptr e) {
      if (e) ++failed;
    });
  }
  std::thread canceller([&tokens] {
    // Every third token is cancelled, 1000 in all, with a pause at every twentieth of them. This
    // spreads the cancellations over the run, so that they can meet steps at different stages.
    for (int i = 0; i < kSteps; i += 3) {
      tokens[i].cancel();
      if (i % 60 == 0) std::this_thread::sleep_for(50us);
    }
  });
  std::vector<std::thread> threads;
  // The steps are spawned before the threads start, so run() finds work at once. It returns when
  // no work is left, which means a step that never ended would keep the joins below from
  // returning.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });
  for (auto& t : threads) t.join();
  canceller.join();
  EXPECT_EQ(failed.load(), 0);
  // Each step adds to exactly one counter, so a lost ending makes the sum too small and a double
  // one too large.
  EXPECT_EQ(completed + timed_out + interrupted, kSteps);
  // The split between the endings depends on scheduling, so only a nonzero count is required.
  // Interrupted is not checked, because how many cancellations arrive in time is not certain.
  EXPECT_GT(completed.load(), 0);
  EXPECT_GT(timed_out.load(), 0);
}

// Separates a server that lacks or declines the extension, which gives false and lets the session
// go on, from a broken exchange, which is an error. A plain OK is not enough for true: the ENABLED
// answer must name QRESYNC, in any letter case.
TEST(ImapSteps, EnableQresync) {
  struct Case {
    const char* name;
    std::string server;
    // Empty means that the step must fail with the message in the next field.
    std::optional<bool> outcome;
    std::string failure;
  } cases[] = {
      {"OK without ENABLED", "A1 OK done\r\n", false, ""},
      {"ENABLED in lower case", "* 4 EXISTS\r\n* ENABLED qresync\r\nA1 OK done\r\n", true, ""},
      {"NO is no failure", "A1 NO not here\r\n", false, ""},
      {"BAD is no failure", "A1 BAD what\r\n", false, ""},
      {"BYE", "* BYE bye\r\n", std::nullopt, "ENABLE QRESYNC session closed"},
      {"foreign tag", "A3 OK x\r\n", std::nullopt, "ENABLE QRESYNC received an unexpected tagged completion"},
      {"invalid status", "A1 PREAUTH x\r\n", std::nullopt, "ENABLE QRESYNC ended with an invalid status"},
      {"end of stream", "", std::nullopt, "ENABLE QRESYNC connection closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<std::string> written;
    auto s = scripted_session(c.server, false, &written);
    auto r = run_io<ic::ImapResult<bool>>(
        [&]() -> asio::awaitable<ic::ImapResult<bool>> { co_return co_await ic::enable_qresync(*s); });
    EXPECT_EQ(*written, "A1 ENABLE QRESYNC\r\n");
    if (c.outcome) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, *c.outcome);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.failure);
    }
  }
}

// Each step is given an answer that differs from the plain one, to show what it tolerates, what it
// filters and what it refuses.
TEST(ImapSteps, CapabilitySearchAndStatus) {
  // Capability names are atoms, in any case; a longer word is another one.
  auto lower = scripted_session("* CAPABILITY IMAP4rev1 uidplus\r\nA1 OK\r\n", false);
  EXPECT_TRUE(run_io<ic::ImapResult<void>>(
      [&]() -> asio::awaitable<ic::ImapResult<void>> { co_return co_await ic::capability_during(*lower, "sync"); }));
  auto other = scripted_session("* CAPABILITY IMAP4rev1 UIDPLUSX\r\nA1 OK\r\n", false);
  auto caps = run_io<ic::ImapResult<void>>(
      [&]() -> asio::awaitable<ic::ImapResult<void>> { co_return co_await ic::capability_during(*other, "sync"); });
  ASSERT_FALSE(caps);
  EXPECT_EQ(caps.error(), (ic::ImapError{"safe Draft synchronization requires UIDPLUS", ic::ImapErrorKind::UnsupportedMutation}));
  // The capabilities arrive only inside the code of the tagged OK, with no untagged CAPABILITY
  // line, and that counts as an answer too.
  auto in_code = scripted_session("A1 OK [CAPABILITY IMAP4rev1 UIDPLUS] done\r\n", false);
  EXPECT_TRUE(run_io<ic::ImapResult<void>>(
      [&]() -> asio::awaitable<ic::ImapResult<void>> { co_return co_await ic::capability_during(*in_code, "sync"); }));

  std::shared_ptr<std::string> written;
  auto search = scripted_session("* SEARCH 5 9 12\r\nA1 OK\r\n", false, &written);
  auto uids = run_io<ic::ImapResult<std::vector<std::uint32_t>>>(
      [&]() -> asio::awaitable<ic::ImapResult<std::vector<std::uint32_t>>> {
        co_return co_await ic::uid_search_during(*search, 9, "proof");
      });
  ASSERT_TRUE(uids);
  // The server reports 5, 9 and 12 although only UID 9 was asked for; the step keeps just the UID
  // it asked about.
  EXPECT_EQ(*uids, (std::vector<std::uint32_t>{9}));
  EXPECT_EQ(*written, "A1 UID SEARCH UID 9\r\n");

  // The mailbox name contains a quote, so it has to be escaped in the command and unescaped in the
  // answer.
  auto status = scripted_session("* STATUS \"a\\\"b\" (MESSAGES 4 UIDVALIDITY 9)\r\nA1 OK\r\n", false, &written);
  auto st = run_io<ic::ImapResult<ic::StatusData>>(
      [&]() -> asio::awaitable<ic::ImapResult<ic::StatusData>> { co_return co_await ic::status_with_timeout(*status, "a\"b"); });
  ASSERT_TRUE(st);
  EXPECT_EQ(st->messages, 4u);
  // UNSEEN was requested but the server left it out. The field stays empty and is not reported as
  // 0.
  EXPECT_FALSE(st->unseen);
  EXPECT_EQ(*written, "A1 STATUS \"a\\\"b\" (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)\r\n");

  auto silent = scripted_session("", true);
  auto late = [&] {
    // The scaled deadlines live only inside this lambda, so they surround this one call. The
    // session never answers, and the step can end only through its time limit.
    pimo::test::ScaledDeadlines fast(1, 1000);
    return run_io<ic::ImapResult<ic::StatusData>>(
        [&]() -> asio::awaitable<ic::ImapResult<ic::StatusData>> { co_return co_await ic::status_with_timeout(*silent, "a\"b"); });
  }();
  ASSERT_FALSE(late);
  // The message carries the mailbox name as given, without the escaping used on the wire.
  EXPECT_EQ(late.error(), ic::ImapError::network("STATUS a\"b timed out"));
}

// A connection over a scripted session that holds a lane of its own.
ic::ImapConnection scripted_connection(std::string server, bool hang, std::string login) {
  ic::ImapConnectionRequest request{"scripted.invalid", 993, false, false, std::move(login), "pw"};
  ic::ImapConnection c;
  c.coordinator = ic::connection_coordinator(request, request.login);
  auto lane = run_io<ic::deadlines::Outcome<ic::AsyncLock::Hold>>([&]() {
    return ic::wait_for_lane(c.coordinator, std::nullopt);
  });
  // The hold moves into the connection, so the lane stays taken until an ending lets go of it or
  // the connection is destroyed. The endings below are judged by whether the lane is free
  // afterwards.
  c.lane = std::move(*lane.value);
  c.session = scripted_session(std::move(server), hang);
  return c;
}

TEST(ImapEndings, ReadOnlyStreamAndLogout) {
  // The last case needs two completions, because a NOOP that succeeds is followed by a LOGOUT with
  // the tag A2. The first two fail at the NOOP, and its error is the one returned.
  struct Case {
    const char* name;
    std::string server;
    std::optional<ic::ImapError> failure;
  } noop_cases[] = {
      {"foreign tag", "A7 OK other\r\n",
       ic::ImapError::protocol("NOOP after read-only IMAP stream failed: parse: encountered unexpected parsed response: "
                               "unrelated command completion")},
      {"BYE", "* BYE bye\r\n", ic::ImapError::network("NOOP after read-only IMAP stream connection lost")},
      {"OK then LOGOUT", "* 2 EXISTS\r\nA1 OK\r\n* BYE\r\nA2 OK\r\n", std::nullopt},
  };
  for (const auto& c : noop_cases) {
    SCOPED_TRACE(c.name);
    auto connection = scripted_connection(c.server, false, "noop");
    // The connection is moved into the ending on the next line, so the coordinator is copied first
    // to be able to look at its lane afterwards.
    auto coordinator = connection.coordinator;
    auto r = run_io<ic::ImapResult<void>>([&]() { return ic::finish_read_only_stream(std::move(connection)); });
    if (c.failure) EXPECT_EQ(r.error(), *c.failure);
    else EXPECT_TRUE(r);
    // The lane must be free on each path, after a failed NOOP as much as after a full LOGOUT; a
    // lane left taken would block the next connection that waits for it.
    EXPECT_TRUE(coordinator->lane.is_free());
  }

  auto refused = scripted_connection("A1 NO not now\r\n", false, "logout");
  auto coordinator = refused.coordinator;
  auto r = run_io<ic::ImapResult<void>>([&]() { return ic::logout_session(std::move(refused)); });
  // A refused LOGOUT is reported as an error, but the connection is given up all the same and its
  // lane is free.
  EXPECT_EQ(r.error(), ic::ImapError::protocol("LOGOUT failed: no response: code: None, info: Some(\"not now\")"));
  EXPECT_TRUE(coordinator->lane.is_free());

  // The BYE that answers LOGOUT ends it as it should, with or without the
  // tagged OK that follows it.
  for (std::string answer : {"* BYE logging out\r\nA1 OK done\r\n", "* BYE logging out\r\n"}) {
    auto bye = scripted_connection(answer, false, "bye");
    auto ended = run_io<ic::ImapResult<void>>([&]() { return ic::logout_session(std::move(bye)); });
    // The same BYE that counts as a lost connection during NOOP is a success here, even when the
    // stream ends without the tagged OK.
    EXPECT_TRUE(ended) << answer;
  }

  // A stream that ends without any BYE is still an error, unlike the second answer in the loop
  // above.
  auto closed = scripted_connection("", false, "logout");
  EXPECT_EQ(run_io<ic::ImapResult<void>>([&]() { return ic::logout_session(std::move(closed)); }).error(),
            ic::ImapError::network("LOGOUT connection lost"));

  // A silent server: the best-effort LOGOUT gives up after its 2 s.
  auto silent = scripted_connection("", true, "silent");
  auto started = std::chrono::steady_clock::now();
  // The ending returns no result, so a coroutine returning a dummy int wraps it for run_io.
  run_io<int>([&]() -> asio::awaitable<int> {
    co_await ic::logout_best_effort(std::move(silent));
    co_return 0;
  });
  auto waited = std::chrono::steady_clock::now() - started;
  // The lower bound sits slightly under 2 s to tolerate timer and clock differences. The upper one
  // leaves room for a slow machine but fails if the ending waits about a second longer than it
  // should.
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::milliseconds(2900));
  EXPECT_TRUE(coordinator->lane.is_free());
}

TEST(ImapEndings, LogoutWithTimeoutReleasesTheLaneWhenTheExchangeEnds) {
  auto connection = scripted_connection("A1 OK bye\r\n", false, "early");
  // The connection is passed without a move, so the caller still owns it and can inspect its lane
  // afterwards. The 30 s are only a limit: the scripted OK ends the exchange at once.
  auto outcome = run_io<ic::LogoutOutcome>([&]() { return ic::logout_with_timeout(connection, std::chrono::seconds(30)); });
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_TRUE(outcome.result);
  // The hold itself is gone from the connection, so the lane is free even though the connection
  // object still exists.
  EXPECT_FALSE(connection.lane);
  EXPECT_TRUE(connection.coordinator->lane.is_free());

  auto silent = scripted_connection("", true, "late");
  auto late = run_io<ic::LogoutOutcome>([&]() { return ic::logout_with_timeout(silent, std::chrono::milliseconds(20)); });
  // After a timeout the exchange has not ended, so the lane stays with the connection and no other
  // user of the coordinator can take it yet.
  EXPECT_TRUE(late.timed_out);
  EXPECT_TRUE(silent.lane);  // released when the connection goes
}

}  // namespace

// The invoice job queue over a real store: payload forms, hand-out order and
// lease, settling, concurrent hand-outs, and the id form.
#include "core/db_spawn.h"
#include "core/invoice/job_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/db.h"
#include "core/db_write_scope.h"
#include "support/fake_environment.h"
#include "support/imap_fakes.h"
#include "support/store_fixture.h"

namespace pimo::invoice {
namespace {

using PickResult = std::expected<std::optional<PickedJob>, std::string>;
using VoidResult = std::expected<void, std::string>;

// Runs the queue on a real store with a clock the test owns: due times and leases are measured
// against `now`, so a test lets time pass by changing that number, without sleeping.
class JobQueueTest : public test::StoreTest {
 public:
  void SetUp() override {
    StoreTest::SetUp();
    // The clock reads `now` afresh on each call, so a change to it takes effect at the next queue
    // operation.
    env.set_wall_clock([this] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(now.load())); });
    // The queue gets a function that fetches a connection, with its own copy of `pool`, so
    // hand-outs do not depend on the connection `c()` the checks read through.
    queue = store_job_queue([p = pool] { return p->get(); });
  }
  // The result has two layers: the outer one says whether the operation worked, the inner optional
  // whether a job was due. Tests have to check both.
  PickResult pick() {
    return test::run_io<PickResult>([&]() { return queue->pick_next(); });
  }
  // A failed enqueue is recorded with EXPECT, which does not stop the test, because a function
  // returning a value cannot use ASSERT.
  std::string enqueue(ExtractDraftJob job, std::int64_t at) {
    auto id = test::run_io<std::expected<std::string, std::string>>(
        [&]() { return queue->enqueue(job, at); });
    EXPECT_TRUE(id) << id.error();
    return id.value_or("");
  }
  // Writes the row past the queue's own encoder, so a test can choose the job id and store a
  // payload `enqueue` would not produce, such as the array form or one lacking a field.
  void insert_raw(std::string_view id, std::string_view payload, std::int64_t at) {
    auto done = c().execute(
        "INSERT INTO invoice_jobs (job_id, kind, payload, attempts, next_attempt_at_ms, created_at_ms, updated_at_ms) "
        "VALUES (?1, 'extract_draft', ?2, 0, ?3, 0, 0)",
        id, payload, at);
    ASSERT_TRUE(done) << done.error().text();
  }
  // A column name cannot be a bound parameter, so it is joined into the SQL; the id is bound. A
  // missing row or failed read gives -1, which none of the checks expects.
  std::int64_t column(std::string_view column, std::string_view id) {
    return c().query_int64("SELECT " + std::string(column) + " FROM invoice_jobs WHERE job_id = ?1", id).value_or(-1);
  }

  test::FakeEnvironment env;
  // Milliseconds since the epoch. Atomic because the clock function may read it from several
  // threads at once, as in the concurrent test.
  std::atomic<std::int64_t> now{1'700'000'000'000};
  SharedJobQueue queue;
};

TEST(InvoiceJobPayload, EncodesCompactlyAndReadsBothForms) {
  EXPECT_EQ(encode_job_payload({"a", "m", std::nullopt}), R"({"account_id":"a","message_id":"m","scan_run_id":null})");
  // The quote inside the account id has to come out escaped, or the payload would no longer parse.
  EXPECT_EQ(encode_job_payload({"a\"", "m", "run"}), R"({"account_id":"a\"","message_id":"m","scan_run_id":"run"})");
  struct Row {
    std::string payload;
    std::optional<ExtractDraftJob> job;
  };
  // The array form is positional: account, message, then an optional run. The object form takes
  // its keys in any order and ignores unknown ones, but a missing field, a repeated key, a number
  // for a string or text after the closing brace is refused.
  const Row rows[] = {
      {R"({"account_id":"a","message_id":"m","scan_run_id":null})", ExtractDraftJob{"a", "m", std::nullopt}},
      {R"({"account_id":"a","message_id":"m"})", ExtractDraftJob{"a", "m", std::nullopt}},
      {R"({"message_id":"m","x":1,"account_id":"a","scan_run_id":"r"})", ExtractDraftJob{"a", "m", "r"}},
      {R"(["a","m"])", ExtractDraftJob{"a", "m", std::nullopt}},
      {R"(["a","m","r"])", ExtractDraftJob{"a", "m", "r"}},
      {R"({"account_id":"a"})", std::nullopt},
      {R"({"account_id":"a","message_id":"m","account_id":"b"})", std::nullopt},
      {R"({"account_id":"a","message_id":7})", std::nullopt},
      {R"({"account_id":"a","message_id":"m"} x)", std::nullopt},
      {R"(["a"])", std::nullopt},
      {R"("a")", std::nullopt},
  };
  for (const auto& r : rows) {
    auto got = decode_job_payload(r.payload);
    // Turns a failed decode into nullopt, so good and bad rows go through one comparison; the
    // check below then asks that a failure also carries a message.
    EXPECT_EQ(got ? std::optional<ExtractDraftJob>(*got) : std::nullopt, r.job) << r.payload;
    if (!r.job) {
      EXPECT_FALSE(got.error().empty()) << r.payload;
    }
  }
}

TEST(InvoiceJobId, FormWithEightHexDigits) {
  test::FakeEnvironment env;
  env.set_wall_clock([] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1234)); });
  // Just the low 32 bits reach the id: 0xABCDEF0000000042 gives 00000042, padded with zeros to
  // eight digits.
  env.set_random([] { return std::uint64_t{0xABCDEF0000000042}; });
  EXPECT_EQ(job_queue::new_job_id(), "job-1234-00000042");
  // With no fixed number supplied the digits are not known beforehand, so the loop checks the
  // shape alone.
  env.set_random({});
  const std::regex form("job-1234-[0-9a-f]{8}");
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(std::regex_match(job_queue::new_job_id(), form));
}

TEST_F(JobQueueTest, NothingDueYieldsNone) {
  auto empty = pick();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_FALSE(*empty);
  // Due one millisecond ahead of the clock, the closest a job can be to due without being handed
  // out.
  enqueue({"a", "m"}, now + 1);
  auto future = pick();
  ASSERT_TRUE(future) << future.error();
  EXPECT_FALSE(*future);
}

TEST_F(JobQueueTest, HandsOutEarliestUnderLeaseThenAgainAfterIt) {
  // The job due later goes in first, so insertion order and due order disagree and the test can
  // tell which one the queue follows.
  auto later = enqueue({"a", "later"}, now - 10);
  auto first = enqueue({"a", "first", "run-1"}, now - 20);
  EXPECT_EQ(count("SELECT attempts FROM invoice_jobs WHERE job_id = '" + first + "'"), 0);

  // The hand-out itself raises attempts from 0 to 1 and moves the due time 300'000 ms ahead. That
  // moved due time is the lease; no separate column is checked for it.
  auto got = pick();
  ASSERT_TRUE(got && *got) << (got ? "none" : got.error());
  EXPECT_EQ(**got, (PickedJob{first, 1, {"a", "first", "run-1"}}));
  EXPECT_EQ(column("next_attempt_at_ms", first), now + 300'000);
  EXPECT_EQ(column("updated_at_ms", first), now.load());

  got = pick();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->job_id, later);
  got = pick();
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);  // both leased

  // The first one not settled: due again once the lease has run out, attempts 2.
  ASSERT_TRUE(test::run_io<VoidResult>([&]() { return queue->complete(later); }));
  // Lands exactly on the leased due time, so a job whose time equals the clock counts as due. The
  // other job was completed just before, which leaves this one as the sole candidate.
  now += 300'000;
  got = pick();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->job_id, first);
  EXPECT_EQ((*got)->attempts, 2);
}

// The hand-out's own commit is not synced; the connection it ran on goes
// back to the pool synced as before, for every later commit on it.
TEST_F(JobQueueTest, AHandOutLeavesItsConnectionSyncedAsBefore) {
  // In SQLite's numbering 2 is FULL and 1 is NORMAL.
  ASSERT_EQ(c().query_int64("PRAGMA synchronous").value_or(-1), 2);
  {
    // The relaxed mode lasts as long as this object, so the inner braces decide when the
    // connection returns to 2.
    const db::UnsyncedCommits relaxed(c());
    EXPECT_EQ(c().query_int64("PRAGMA synchronous").value_or(-1), 1);
  }
  EXPECT_EQ(c().query_int64("PRAGMA synchronous").value_or(-1), 2);

  enqueue({"a", "m"}, now - 1);
  ASSERT_TRUE(pick());
  auto checked = test::run_io<std::expected<std::int64_t, std::string>>([&]() {
    auto mode = [](db::Connection& conn) -> std::expected<std::int64_t, std::string> {
      auto m = conn.query_int64("PRAGMA synchronous");
      if (!m) return std::unexpected(m.error().text());
      return *m;
    };
    return db::spawn_db_with([p = pool] { return p->get(); }, std::move(mode));
  });
  EXPECT_EQ(checked.value_or(-1), 2);
}

TEST_F(JobQueueTest, CompleteAndRetryLater) {
  auto id = enqueue({"a", "m"}, now.load());
  ASSERT_TRUE(pick());
  // The retry replaces the lease: the due time becomes now + 30'000 rather than now + 300'000.
  // Attempts stays at 1, since the hand-out has already counted this try.
  auto retried = test::run_io<VoidResult>([&]() { return queue->retry_later(id, 30'000, now, "mail_body_materialization"); });
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(column("next_attempt_at_ms", id), now + 30'000);
  EXPECT_EQ(column("attempts", id), 1);
  EXPECT_EQ(c().query_optional_text("SELECT last_error FROM invoice_jobs WHERE job_id = ?1", id).value(),
            "mail_body_materialization");

  auto done = test::run_io<VoidResult>([&]() { return queue->complete(id); });
  ASSERT_TRUE(done) << done.error();
  // Completing deletes the row; no finished state is kept.
  EXPECT_EQ(count("SELECT count(*) FROM invoice_jobs"), 0);
  // Unknown ids succeed and change nothing.
  EXPECT_TRUE(test::run_io<VoidResult>([&]() { return queue->complete("job-none"); }));
  EXPECT_TRUE(test::run_io<VoidResult>([&]() { return queue->retry_later("job-none", 1, now, "x"); }));
}

TEST_F(JobQueueTest, UndecodablePayloadFailsAndKeepsItsLease) {
  // The payload lacks `message_id`, and the error has to name that field.
  insert_raw("extract_draft:repair:61:6D", R"({"account_id":"a"})", now - 1);
  auto got = pick();
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("message_id"), std::string::npos) << got.error();
  // The try is counted and the lease stays although decoding failed. Otherwise this row would
  // remain the earliest due and come up again at the very next pick.
  EXPECT_EQ(column("attempts", "extract_draft:repair:61:6D"), 1);
  EXPECT_EQ(column("next_attempt_at_ms", "extract_draft:repair:61:6D"), now + 300'000);
}

// A page is handed out in one store operation in the order one at a time
// would go, up to its size; a payload that does not decode ends it, leased
// like the jobs before it. Jobs a page gives back are due at once with the
// hand-out undone.
TEST_F(JobQueueTest, APageIsHandedOutInDueOrderAndItsUnbegunJobsGoBack) {
  using Page = std::expected<JobQueue::Page, std::string>;
  const auto page_of = [&](int size) { return test::run_io<Page>([&]() { return queue->pick_page(size); }); };
  // Inserted out of due order on purpose; by time they go j-first, j-mid, j-late, and j-future is
  // not due yet.
  insert_raw("j-late", R"(["a","late"])", now - 10);
  insert_raw("j-first", R"(["a","first"])", now - 30);
  insert_raw("j-mid", R"(["a","mid"])", now - 20);
  insert_raw("j-future", R"(["a","future"])", now + 10);
  auto two = page_of(2);
  ASSERT_TRUE(two) << two.error();
  EXPECT_FALSE(two->error);
  EXPECT_EQ(two->jobs, (std::vector<PickedJob>{{"j-first", 1, {"a", "first", std::nullopt}}, {"j-mid", 1, {"a", "mid", std::nullopt}}}));
  EXPECT_EQ(column("next_attempt_at_ms", "j-mid"), now + 300'000);
  // Due, but beyond the page size of two, so it must not be leased or counted.
  EXPECT_EQ(column("attempts", "j-late"), 0);

  // Releasing undoes the count and makes the job due at the present time, not at its earlier now -
  // 20. An unknown id in the list does not fail the call.
  ASSERT_TRUE(test::run_io<VoidResult>([&]() { return queue->release({"j-mid", "job-none"}); }));
  EXPECT_EQ(column("attempts", "j-mid"), 0);
  EXPECT_EQ(column("next_attempt_at_ms", "j-mid"), now.load());

  // The due order is now j-late (-10), j-bad (-5), j-after (-1), j-mid (0). The page therefore
  // holds j-late and stops at j-bad.
  insert_raw("j-bad", R"({"account_id":"a"})", now - 5);
  insert_raw("j-after", R"(["a","after"])", now - 1);
  auto rest = page_of(10);
  ASSERT_TRUE(rest) << rest.error();
  // The page succeeds as a whole and carries the decode error beside its jobs, so the jobs leased
  // before the bad one are not lost to the caller.
  ASSERT_TRUE(rest->error);
  EXPECT_NE(rest->error->find("message_id"), std::string::npos) << *rest->error;
  std::vector<std::string> ids;
  for (const auto& j : rest->jobs) ids.push_back(j.job_id);
  EXPECT_EQ(ids, std::vector<std::string>{"j-late"});
  EXPECT_EQ(column("attempts", "j-bad"), 1);
  EXPECT_EQ(column("next_attempt_at_ms", "j-bad"), now + 300'000);
  for (const char* untouched : {"j-after", "j-mid", "j-future"}) EXPECT_EQ(column("attempts", untouched), 0) << untouched;
}

TEST_F(JobQueueTest, OtherKindsAreNotHandedOut) {
  // Long due and with a payload that would decode, so the kind alone keeps it back.
  exec("INSERT INTO invoice_jobs (job_id, kind, payload, attempts, next_attempt_at_ms, created_at_ms, updated_at_ms) "
       "VALUES ('x', 'other', '[\"a\",\"m\"]', 0, 0, 0, 0)");
  auto got = pick();
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
}

TEST_F(JobQueueTest, ConcurrentHandOutsNeverShareAJob) {
  // `i % 5` gives five due times with eight jobs on each, so the threads compete for jobs that
  // tie.
  for (int i = 0; i < 40; ++i) insert_raw("job-" + std::to_string(i), R"(["a","m"])", now - 100 + i % 5);
  std::vector<std::thread> threads;
  std::mutex mutex;
  // A multiset keeps repeats. Forty entries show that no job was missed, and forty distinct ids
  // show that none was handed out twice.
  std::multiset<std::string> handed;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (;;) {
        auto got = pick();
        ASSERT_TRUE(got) << got.error();
        // The clock stands still, so leased jobs do not fall due again and an empty pick means the
        // queue is drained for this thread.
        if (!*got) return;
        std::lock_guard lock(mutex);
        handed.insert((*got)->job_id);
      }
    });
  }
  // After the joins `handed` can be read without the mutex.
  for (auto& t : threads) t.join();
  EXPECT_EQ(handed.size(), 40u);
  EXPECT_EQ(std::set<std::string>(handed.begin(), handed.end()).size(), 40u);
}

}  // namespace
}  // namespace pimo::invoice

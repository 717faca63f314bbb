// The metadata fetches against the Gmail mailbox of the Google fake: single
// GETs with their retry waits (sleeps recorded, not slept), the many-ids
// rule, batch retries of single parts, the server waits each answer asks
// for, the layouts and sizes of batch answers, and the pacing of batch
// requests.
#include "core/sync_gmail/metadata.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/environment.h"
#include "core/runtime.h"
#include "support/gmail_account.h"

namespace pimo {
namespace {

namespace asio = boost::asio;
using sync_gmail::MetadataBatchResult;
using sync_gmail::MetadataResult;
using sync_gmail::api::GmailApi;
using sync_types::SyncError;

// An HTTP-date of the moment, in whole seconds.
std::string http_date(std::chrono::system_clock::time_point moment) {
  // The names are fixed English ones, as HTTP-dates require, whatever the locale. The days start
  // at Sunday because c_encoding() counts Sunday as 0.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Rounding down drops the fraction of a second, so a wait computed from the text can be up to a
  // second shorter than the one meant.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(moment);
  const auto days = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date{days};
  const std::chrono::hh_mm_ss time{seconds - days};
  // Months count from 1 and the table from 0, hence the subtraction. The epoch is weekday 4 and
  // month 1, which gives "Thu, 01 Jan 1970 00:00:00 GMT".
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays[std::chrono::weekday(days).c_encoding()],
                     static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                     static_cast<int>(date.year()), time.hours().count(), time.minutes().count(),
                     time.seconds().count());
}

// A test scripts the fake's answers, runs a fetch to its end through single() or many(), then
// compares the result with the requests the fake saw and the waits in sleeps_. The fake's request
// list grows over a test, so a test with several fetches counts from a size taken before each, or
// clears sleeps_ between them.
class MetadataFetchTest : public test::GmailAccountTest {
 protected:
  void SetUp() override {
    test::GmailAccountTest::SetUp();
    // A fatal failure in the base set-up returns only from that function, so it is checked here
    // before the account is used.
    if (HasFatalFailure()) return;
    token_ = access_token();
    ASSERT_FALSE(token_.empty());
    api_ = GmailApi::production(account_id());
    record_sleeps();
  }
  void TearDown() override {
    // The installed sleep hook points at this fixture, so it has to be gone before the fixture is
    // destroyed.
    sync_gmail::set_metadata_timing_for_tests(std::nullopt);
    test::GmailAccountTest::TearDown();
  }

  // Sleeps are recorded and return at once; pacing stays as in production
  // unless a test sets it.
  void record_sleeps(std::chrono::milliseconds pacing = std::chrono::milliseconds(0)) {
    sync_gmail::MetadataTiming timing;
    timing.sleep = [this](retry::Duration d) -> asio::awaitable<void> {
      // Fetches can run on several threads of the runtime, so the list is guarded while a wait is
      // added. The lock is released on return and is not held over a suspension.
      std::lock_guard lock(mutex_);
      sleeps_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
      co_return;
    };
    timing.pacing_per_id = pacing;
    sync_gmail::set_metadata_timing_for_tests(timing);
  }

  // The thread id is derived from the message id, so a test can tell that a record belongs to the
  // id it asked for.
  void add_messages(const std::vector<std::string>& ids) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& id : ids) {
      list.push_back({{"id", id}, {"threadId", "t-" + id}, {"snippet", "hello " + id},
                      {"headers", {{"From", "Bob <bob@example.test>"}, {"Subject", "S " + id}}}});
    }
    ASSERT_TRUE(peers().command({{"cmd", "gmail_add_messages"}, {"messages", list}}).has_value());
  }
  // Scripts the answer for one id inside a batch. A count of -1 keeps the rule in force for good,
  // and the Retry-After value is a text so that malformed ones can be sent.
  void part_rule(const std::string& id, int status, int times = 1,
                 std::optional<std::string> retry_after = std::nullopt) {
    nlohmann::json rule{{"cmd", "gmail_part_rule"}, {"id", id}, {"status", status}, {"times", times}};
    if (retry_after) rule["retry_after"] = *retry_after;
    ASSERT_TRUE(peers().command(rule).has_value());
  }
  void batch_variant(nlohmann::json variant) {
    variant["cmd"] = "gmail_batch_variant";
    ASSERT_TRUE(peers().command(variant).has_value());
  }
  // Scripts the answer to a single GET of the message. It does not touch batch parts, which
  // part_rule covers.
  void message_rule(const std::string& id, int status, int times, std::optional<int> retry_after = {}) {
    test::GoogleRule rule;
    rule.path = "/gmail/v1/users/me/messages/" + id;
    rule.status = status;
    rule.times = times;
    rule.retry_after = retry_after;
    peers().google_rule(rule);
  }

  // The coroutine refers to this call's id, which stays valid because the thread blocks here until
  // the result is there.
  MetadataResult single(const std::string& id) {
    auto body = [&]() -> asio::awaitable<MetadataResult> {
      co_return co_await sync_gmail::fetch_message_metadata(api_, token_, id);
    };
    return runtime::run_blocking_future<MetadataResult>(body);
  }
  // Without an api argument the account's own is used; tests pass a changed copy to switch
  // batching off or to pace under another key.
  MetadataBatchResult many(std::vector<std::string> ids, const GmailApi* api = nullptr,
                           std::vector<std::uint64_t>* progress = nullptr) {
    const GmailApi& use = api != nullptr ? *api : api_;
    auto body = [&]() -> asio::awaitable<MetadataBatchResult> {
      auto on_progress = [progress](std::uint64_t done, std::uint64_t) {
        // The list has no lock, so this relies on progress calls that do not overlap and on tests
        // reading it only after many() has returned.
        if (progress != nullptr) progress->push_back(done);
      };
      co_return co_await sync_gmail::fetch_metadata(use, token_, ids, on_progress);
    };
    return runtime::run_blocking_future<MetadataBatchResult>(body);
  }

  // This is a prefix match: the path up to "messages/" selects the single GETs of all ids, but one
  // ending in "m1" would also take in "m10".
  std::vector<test::GoogleRequest> requests_to(std::string_view path_prefix) {
    std::vector<test::GoogleRequest> out;
    for (auto& r : peers().google_requests()) {
      if (r.path.starts_with(path_prefix)) out.push_back(std::move(r));
    }
    return out;
  }
  static std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // The search resumes one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // Fetches `ids` with the batch answers scripted by `variant`: `requests`
  // batch requests, each with a boundary of its own and a backoff wait
  // before the next; every id is fetched, or a failure of class "parse".
  void expect_batch_outcome(const nlohmann::json& variant, const std::vector<std::string>& ids,
                            std::size_t requests, bool fetched) {
    // Earlier fetches of the same test are already in the fake's list, so the new batches are the
    // ones past this size.
    const std::size_t before = requests_to("/batch/gmail/v1").size();
    sleeps_.clear();
    batch_variant(variant);
    auto got = many(ids);
    ASSERT_TRUE(got.has_value()) << got.error().debug_message();
    auto batches = requests_to("/batch/gmail/v1");
    ASSERT_EQ(batches.size() - before, requests);
    // Starts at the second new batch, so only new ones are compared with each other. With 2
    // earlier and 3 new batches the pairs are 3 with 2 and 4 with 3.
    for (std::size_t i = before + 1; i < batches.size(); ++i) {
      EXPECT_NE(batches[i].headers["content-type"], batches[i - 1].headers["content-type"]);
    }
    // There is a wait between two attempts but none after the last. The count must be at least 1,
    // or the unsigned subtraction would wrap.
    EXPECT_EQ(sleeps_.size(), requests - 1);
    if (fetched) {
      EXPECT_EQ(ids_of(*got), ids);
      EXPECT_TRUE(got->failures.empty());
    } else {
      EXPECT_TRUE(got->messages.empty());
      std::vector<sync_gmail::metadata::GmailMetadataFailure> parse;
      // The failures are expected in the order in which the ids were asked for, since the lists
      // are compared element by element.
      for (const auto& id : ids) parse.push_back({id, "parse"});
      EXPECT_EQ(got->failures, parse);
    }
  }
  static std::vector<std::string> ids_of(const sync_gmail::metadata::GmailMetadataBatch& batch) {
    std::vector<std::string> out;
    for (const auto& m : batch.messages) out.push_back(m.id);
    return out;
  }

  std::string token_;
  GmailApi api_;
  // Guards sleeps_ while fetches add to it; the tests read the list without it once the fetch has
  // ended.
  std::mutex mutex_;
  // Recorded waits in whole milliseconds, in the order in which they were asked for.
  std::vector<std::int64_t> sleeps_;
};

// Four 503 answers are outlasted by the fifth attempt, while five use up all attempts and hand the
// error to the caller.
TEST_F(MetadataFetchTest, ASingleFetchRetries503WithGrowingWaitsAndStopsAfterFiveAttempts) {
  add_messages({"m1", "m2"});
  message_rule("m1", 503, 4);
  auto got = single("m1");
  ASSERT_TRUE(got.has_value()) << got.error().debug_message();
  EXPECT_EQ(got->thread_id, "t-m1");
  ASSERT_EQ(sleeps_.size(), 4u);
  // The wait doubles from 500 ms and is spread by up to 30 percent either way, so the first lies
  // between 350 and 650 ms and the fourth between 2800 and 5200 ms.
  const std::int64_t nominal[] = {500, 1'000, 2'000, 4'000};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_GE(sleeps_[i], nominal[i] * 7 / 10) << i;
    EXPECT_LE(sleeps_[i], nominal[i] * 13 / 10) << i;
  }

  sleeps_.clear();
  message_rule("m2", 503, 5);
  auto failed = single("m2");
  EXPECT_EQ(failed.error(), SyncError::network("HTTP 503 Service Unavailable"));
  // A second id is used so that this count holds only the attempts of the failing fetch.
  EXPECT_EQ(requests_to("/gmail/v1/users/me/messages/m2").size(), 5u);
  EXPECT_EQ(sleeps_.size(), 4u);
}

TEST_F(MetadataFetchTest, ServerWaitsAreCappedAndOtherStatusesAreNotRetried) {
  add_messages({"m1", "m2", "m3"});
  message_rule("m1", 429, 1, 120);
  ASSERT_TRUE(single("m1").has_value());
  // The server asked for 120 s and the wait is cut to 30 s. It is compared exactly, because a
  // server's wait gets no random spread.
  EXPECT_EQ(sleeps_, std::vector<std::int64_t>{30'000});

  sleeps_.clear();
  // A 408 ends as a network error just like a 503, yet it is not retried: the kind of the error
  // does not tell whether another attempt is made.
  message_rule("m2", 408, 1);
  EXPECT_EQ(single("m2").error(), SyncError::network("HTTP 408 Request Timeout"));
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_EQ(single("gone").error(), SyncError::history_gone());

  test::GoogleRule broken;
  broken.path = "/gmail/v1/users/me/messages/m3";
  // An answer with only an id is valid JSON but not a full metadata record. It is a parse error
  // after one request, not a reason to ask again.
  broken.body = nlohmann::json{{"id", "m3"}};
  peers().google_rule(broken);
  auto parse = single("m3");
  ASSERT_FALSE(parse.has_value());
  EXPECT_EQ(parse.error().kind(), SyncError::Kind::Parse);
  EXPECT_TRUE(parse.error().payload().starts_with("metadata: ")) << parse.error().payload();
  EXPECT_EQ(requests_to("/gmail/v1/users/me/messages/m3").size(), 1u);
}

// A Retry-After header wherever an answer carries one: a single GET
// answered 429, a whole batch answered 429, and one part of a batch
// answered 429. On the answers to requests a value holding a byte outside
// visible ASCII and tab counts as none; a part's value only has to parse.
TEST_F(MetadataFetchTest, RetryAfterValuesGiveTheirWaitOnEveryAnswerThatCarriesThem) {
  add_messages({"a", "b"});
  struct Wait {
    std::int64_t least;
    std::int64_t most;
  };
  const Wait none{350, 650};  // no server wait: the first backoff step with its spread
  auto exactly = [](std::int64_t ms) { return Wait{ms, ms}; };
  // The date is fixed once and used by three fetches in turn, and it has lost its fraction of a
  // second. The expected wait is therefore a range from 15 to 20 s.
  const std::string soon = http_date(environment::process_default()->wall_now() + std::chrono::seconds(20));
  // The largest 64-bit number still parses and is cut to 30 s, while one more does not parse and
  // leaves the normal backoff. Only the last case differs between the columns: the vertical tab
  // voids the header of a whole answer, but in a part the number after it is still read as 12 s.
  const struct {
    const char* name;
    std::string value;
    Wait answer;  // on a single GET and on a whole batch
    Wait part;
  } cases[] = {
      {"seconds", "7", exactly(7'000), exactly(7'000)},
      {"HTTP-date 20 s ahead", soon, {15'000, 20'000}, {15'000, 20'000}},
      {"HTTP-date long past", "Sun, 06 Nov 1994 08:49:37 GMT", exactly(0), exactly(0)},
      {"HTTP-date far ahead", "Fri, 31 Dec 9999 23:59:59 GMT", exactly(30'000), exactly(30'000)},
      {"largest 64-bit seconds", "18446744073709551615", exactly(30'000), exactly(30'000)},
      {"seconds past 64 bits", "18446744073709551616", none, none},
      {"negative seconds", "-120", none, none},
      {"control byte inside", "12\x01", none, none},
      {"control byte before the number", std::string("\x0b") + "12", none, exactly(12'000)},
  };
  // Two requests since `before`, with the wait between them (a wait of zero
  // is not slept).
  auto expect_wait = [this](const Wait& wait, std::string_view path, std::size_t before, const char* where) {
    EXPECT_EQ(requests_to(path).size() - before, 2u) << where;
    ASSERT_LE(sleeps_.size(), 1u) << where;
    // A date in the past asks for no wait, and then nothing is recorded; the empty list is read as
    // zero.
    const std::int64_t waited = sleeps_.empty() ? 0 : sleeps_[0];
    EXPECT_GE(waited, wait.least) << where;
    EXPECT_LE(waited, wait.most) << where;
    // Cleared here because three fetches per case use this check, and each may leave at most one
    // wait.
    sleeps_.clear();
  };
  const std::string message_a = "/gmail/v1/users/me/messages/a";
  const std::string batch = "/batch/gmail/v1";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sleeps_.clear();
    test::GoogleRule limited;
    limited.path = message_a;
    limited.status = 429;
    limited.headers["Retry-After"] = c.value;
    peers().google_rule(limited);
    std::size_t before = requests_to(message_a).size();
    auto one = single("a");
    ASSERT_TRUE(one.has_value()) << one.error().debug_message();
    expect_wait(c.answer, message_a, before, "single GET");

    // The rule keeps its status and header and is only pointed at the batch endpoint, so both
    // answers carry the same value.
    limited.method = "POST";
    limited.path = batch;
    peers().google_rule(limited);
    before = requests_to(batch).size();
    auto whole = many({"a", "b"});
    ASSERT_TRUE(whole.has_value()) << whole.error().debug_message();
    EXPECT_EQ(ids_of(*whole), (std::vector<std::string>{"a", "b"}));
    expect_wait(c.answer, batch, before, "whole batch");

    part_rule("b", 429, 1, c.value);
    before = requests_to(batch).size();
    auto part = many({"a", "b"});
    ASSERT_TRUE(part.has_value()) << part.error().debug_message();
    // The record of b comes from the second batch, yet the result keeps the order of the request.
    EXPECT_EQ(ids_of(*part), (std::vector<std::string>{"a", "b"}));
    expect_wait(c.part, batch, before, "batch part");
  }
}

TEST_F(MetadataFetchTest, ManyIdsGoInBatchesOfFiftyAndOneIdGoesAlone) {
  ASSERT_TRUE(peers().command({{"cmd", "gmail_generate"}, {"count", 50}, {"prefix", "g"}}).has_value());
  add_messages({"a/b+c"});
  std::vector<std::string> ids{"a/b+c"};
  // Pads the number to six digits to match the ids the fake generates: 7 becomes "g000007" and 49
  // becomes "g000049".
  for (int i = 0; i < 50; ++i) ids.push_back("g" + std::string(6 - std::to_string(i).size(), '0') + std::to_string(i));

  std::vector<std::uint64_t> progress;
  auto got = many(ids, nullptr, &progress);
  ASSERT_TRUE(got.has_value()) << got.error().debug_message();
  EXPECT_EQ(got->messages.size(), 51u);
  EXPECT_TRUE(got->failures.empty());
  // Progress is reported once per id, not once per batch: 51 calls for two requests.
  ASSERT_EQ(progress.size(), 51u);
  EXPECT_EQ(progress.back(), 51u);

  auto batches = requests_to("/batch/gmail/v1");
  ASSERT_EQ(batches.size(), 2u);
  const std::string& type = batches[0].headers["content-type"];
  // The boundary is a fixed prefix followed by 16 lowercase hex digits, which differ from one
  // batch to the next.
  ASSERT_EQ(type.size(), std::string("multipart/mixed; boundary=pimo_metadata_").size() + 16) << type;
  EXPECT_TRUE(type.starts_with("multipart/mixed; boundary=pimo_metadata_"));
  for (char ch : type.substr(type.size() - 16)) EXPECT_TRUE(std::isxdigit(ch) && !std::isupper(ch)) << type;
  EXPECT_NE(batches[0].headers["content-type"], batches[1].headers["content-type"]);
  EXPECT_EQ(count(batches[0].body, "Content-ID: <pimo-"), 50u);
  // Parts are numbered from 0 within their batch, so 49 is the last of a full one. The 51st id
  // goes into a second batch alone.
  EXPECT_NE(batches[0].body.find("Content-ID: <pimo-49>"), std::string::npos);
  EXPECT_EQ(count(batches[1].body, "Content-ID: <pimo-"), 1u);
  // The slash and the plus sign are escaped so that the id stays one path segment.
  EXPECT_NE(batches[0].body.find("GET /gmail/v1/users/me/messages/a%2Fb%2Bc?format=metadata&metadataHeaders=From&"),
            std::string::npos);

  auto alone = many({"a/b+c"});
  ASSERT_TRUE(alone.has_value());
  EXPECT_EQ(alone->messages.size(), 1u);
  // Still the two batches from before: a call with a single id uses a plain GET.
  EXPECT_EQ(requests_to("/batch/gmail/v1").size(), 2u);
  auto singles = requests_to("/gmail/v1/users/me/messages/");
  ASSERT_EQ(singles.size(), 1u);
  EXPECT_EQ(singles[0].path, "/gmail/v1/users/me/messages/a%2Fb%2Bc");
}

// The first batch holds four ids, the second b and c, and the last three only c, whose rule never
// runs out. That makes five requests with four waits; the gone id is not asked for again.
TEST_F(MetadataFetchTest, FailedPartsAreRetriedAloneGoneOnesAreKeptAndAuthFailuresEndTheCall) {
  add_messages({"a", "b", "c", "d"});
  part_rule("b", 500, 1);
  part_rule("c", 500, -1);
  auto got = many({"a", "b", "c", "gone"});
  ASSERT_TRUE(got.has_value()) << got.error().debug_message();
  std::vector<std::string> fetched;
  for (const auto& m : got->messages) fetched.push_back(m.id);
  EXPECT_EQ(fetched, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(got->gone_ids, std::vector<std::string>{"gone"});
  EXPECT_EQ(got->failures, (std::vector<sync_gmail::metadata::GmailMetadataFailure>{{"c", "network"}}));
  auto batches = requests_to("/batch/gmail/v1");
  ASSERT_EQ(batches.size(), 5u);
  EXPECT_EQ(count(batches[1].body, "Content-ID"), 2u);  // b and c
  EXPECT_EQ(count(batches[2].body, "Content-ID"), 1u);  // c alone
  EXPECT_EQ(sleeps_.size(), 4u);

  // A 401 on one part fails the whole call, although the other message of the batch could be read.
  part_rule("d", 401, 1);
  auto denied = many({"a", "d"});
  EXPECT_EQ(denied.error(), SyncError::auth_denied("HTTP 401"));
}

// The refused answer costs one more batch and no id, since both records come from the second one.
TEST_F(MetadataFetchTest, ARejectedAnswerIsRequestedAgainWithANewBoundary) {
  add_messages({"a", "b"});
  ASSERT_TRUE(peers().command({{"cmd", "gmail_batch_variant"}, {"variant", "duplicate"}}).has_value());
  auto got = many({"a", "b"});
  ASSERT_TRUE(got.has_value()) << got.error().debug_message();
  EXPECT_EQ(got->messages.size(), 2u);
  auto batches = requests_to("/batch/gmail/v1");
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_NE(batches[0].headers["content-type"], batches[1].headers["content-type"]);

  // Five whole-answer failures: every id is queued as a failure, the call
  // succeeds.
  test::GoogleRule unavailable;
  unavailable.method = "POST";
  unavailable.path = "/batch/gmail/v1";
  unavailable.status = 503;
  unavailable.times = 5;
  peers().google_rule(unavailable);
  sleeps_.clear();
  // Unlike a 401, an endpoint that stays unavailable is no error of the call; its ids come back as
  // failures that the caller can queue.
  auto queued = many({"a", "b"});
  ASSERT_TRUE(queued.has_value()) << queued.error().debug_message();
  EXPECT_EQ(queued->failures,
            (std::vector<sync_gmail::metadata::GmailMetadataFailure>{{"a", "network"}, {"b", "network"}}));
  EXPECT_EQ(sleeps_.size(), 4u);
}

// Batch answers in every layout the fake gives: the ones the reader takes
// give every record from one request; a refused one is asked for again with
// a new boundary, and one refused on all five attempts leaves every id a
// failure of class "parse".
TEST_F(MetadataFetchTest, BatchAnswerLayoutsAreReadOrRequestedAgain) {
  add_messages({"a", "b", "c"});
  const std::vector<std::string> ids{"a", "b", "c"};
  // One refused answer costs a second request and still yields all records. With five refused ones
  // the attempts are used up and no id is fetched.
  const struct {
    const char* variant;
    int times;  // answers given in that layout
    std::size_t requests;
    bool fetched;
  } cases[] = {
      {"preamble", 1, 1, true},  // and an epilogue
      {"quoted_boundary", 1, 1, true},
      {"reordered", 1, 1, true},
      {"unclosed", 1, 2, true},  // no closing delimiter
      {"json", 1, 2, true},      // typed application/json
      {"missing", 1, 2, true},
      {"wrong_id", 1, 2, true},
      {"invalid_json", 1, 2, true},
      {"unclosed", 5, 5, false},
      {"json", 5, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variant) + " x" + std::to_string(c.times));
    expect_batch_outcome({{"variant", c.variant}, {"times", c.times}}, ids, c.requests, c.fetched);
  }
}

// Batch answers around the 8 MiB limit: with their length announced, sent
// in chunks without one, and a small answer announcing more than the limit
// (refused on the announcement: waiting for the announced bytes would end
// in a transport timeout, class "network").
TEST_F(MetadataFetchTest, BatchAnswersPastEightMebibytesAreRefused) {
  add_messages({"a", "b"});
  const std::vector<std::string> ids{"a", "b"};
  // The limit is 8 x 1024 x 1024 = 8388608 bytes, and an answer of exactly that size is still
  // accepted.
  constexpr std::int64_t kLimit = 8'388'608;
  // Where no count is given the odd size applies to one answer, so a refusal is followed by a
  // normal answer on the second request. With a count of 5 no attempt succeeds.
  const struct {
    const char* name;
    nlohmann::json variant;
    std::size_t requests;
    bool fetched;
  } cases[] = {
      {"exactly the limit", {{"size", kLimit}}, 1, true},
      {"a byte more", {{"size", kLimit + 1}}, 2, true},
      {"exactly the limit in chunks", {{"size", kLimit}, {"chunked", true}}, 1, true},
      {"a byte more in chunks", {{"size", kLimit + 1}, {"chunked", true}, {"times", 5}}, 5, false},
      {"a small answer announcing a byte more", {{"declared_length", kLimit + 1}, {"times", 5}}, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_batch_outcome(c.variant, ids, c.requests, c.fetched);
  }
}

TEST_F(MetadataFetchTest, BatchesOfOneAccountArePacedAndOtherAccountsDoNotWait) {
  sync_gmail::set_metadata_timing_for_tests(std::nullopt);  // real sleeps, 300 ms per id
  add_messages({"a", "b", "c"});
  // A copy that differs only in its pacing key, so the key alone decides which batches wait for
  // one another.
  GmailApi other = api_;
  other.pacing_key = "another-account";
  ASSERT_TRUE(many({"a", "b", "c"}).has_value());
  ASSERT_TRUE(many({"a", "b", "c"}, &other).has_value());
  ASSERT_TRUE(many({"a", "b", "c"}).has_value());
  auto batches = requests_to("/batch/gmail/v1");
  ASSERT_EQ(batches.size(), 3u);
  // Seen by the fake after each connection's handshake, which varies; the
  // other account's batch not waiting is shown by the reservations below.
  EXPECT_GE(batches[2].t_ms - batches[0].t_ms, 800);

  // The reservations themselves are exact.
  auto reserve = [](std::string key) {
    auto body = [key]() -> asio::awaitable<std::chrono::steady_clock::time_point> {
      co_return co_await sync_gmail::reserve_batch_slot(key, 3);
    };
    return runtime::run_blocking_future<std::chrono::steady_clock::time_point>(body);
  };
  const auto before = std::chrono::steady_clock::now();
  // Keys that no batch has used start without a reservation, so the first slot is not before the
  // present moment and not pushed back by the fetches above.
  const auto first = reserve("pacing-a");
  EXPECT_GE(first, before);
  // The second slot begins exactly where the first one's three ids end, 900 ms later, however
  // little time has passed between the calls.
  EXPECT_EQ(reserve("pacing-a") - first, std::chrono::milliseconds(900));
  EXPECT_LT(reserve("pacing-b"), first + std::chrono::milliseconds(900));
}

// An id no request can carry is set aside as a gone one, without a request
// and without a retry, in batches and in single fetches alike; the other ids
// are fetched as if it were not there.
TEST_F(MetadataFetchTest, IdsNoRequestCanCarryAreSetAsideAndTheOthersFetched) {
  add_messages({"a", "c", "e"});
  // Put into a request unescaped, the line break would end the header line and make the rest of
  // the id a header of its own.
  const std::string cr = "b\r\nX-Injected: 1";
  // The length is given because a plain literal would end at the NUL and leave just "d", an id
  // that can be sent.
  const std::string nul("d\0", 2);
  GmailApi single_only = api_;
  // Without a batch endpoint many() fetches the ids by single GETs, so the same ids go through the
  // other path as well.
  single_only.batch_endpoint.reset();
  const struct {
    const char* name;
    const GmailApi* api;
    std::vector<std::string> ids;
    std::vector<std::string> fetched;
    std::vector<std::string> gone;
    std::size_t requests;
  } cases[] = {
      {"batch", &api_, {"a", nul, "c", cr, "e"}, {"a", "c", "e"}, {cr, nul}, 1},
      {"only bad ones", &api_, {cr, nul}, {}, {cr, nul}, 0},
      {"singles", &single_only, {"a", cr, "c", nul}, {"a", "c"}, {cr, nul}, 2},
      {"one id alone", &api_, {nul}, {}, {nul}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = peers().google_requests().size();
    std::vector<std::uint64_t> progress;
    auto got = many(c.ids, c.api, &progress);
    ASSERT_TRUE(got.has_value()) << got.error().debug_message();
    auto fetched = ids_of(*got);
    // Single fetches may finish in any order, so both lists are sorted before they are compared.
    std::ranges::sort(fetched);
    EXPECT_EQ(fetched, c.fetched);
    EXPECT_TRUE(got->failures.empty());
    auto gone = got->gone_ids;
    std::ranges::sort(gone);
    EXPECT_EQ(gone, c.gone);
    // Ids set aside count as done, so the last progress value reaches the full number even when no
    // request was sent.
    EXPECT_EQ(progress.empty() ? 0u : progress.back(), c.ids.size());
    const auto seen = peers().google_requests();
    // Requests to all paths are counted here, so an unusable id cannot slip out as a single GET
    // while the batches are being watched.
    ASSERT_EQ(seen.size() - before, c.requests);
    for (std::size_t i = before; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].body.find("X-Injected"), std::string::npos);
      EXPECT_EQ(seen[i].path.find('\r'), std::string::npos);
    }
  }
}

TEST_F(MetadataFetchTest, SingleFetchesCollectEveryOutcomeAndAFatalOneWinsAfterAllFinished) {
  add_messages({"a", "b", "c", "d"});
  // Five 503 answers use up the attempts for b, so it ends as a failure while the other ids still
  // get their results.
  message_rule("b", 503, 5);
  GmailApi single_only = api_;
  single_only.batch_endpoint.reset();
  std::vector<std::uint64_t> progress;
  auto got = many({"a", "b", "c", "d", "gone"}, &single_only, &progress);
  ASSERT_TRUE(got.has_value()) << got.error().debug_message();
  EXPECT_EQ(got->messages.size(), 3u);
  EXPECT_EQ(got->failures, (std::vector<sync_gmail::metadata::GmailMetadataFailure>{{"b", "network"}}));
  EXPECT_EQ(got->gone_ids, std::vector<std::string>{"gone"});
  // The count rises by one per finished id whatever its outcome, so the failed and the gone id are
  // included.
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(requests_to("/batch/gmail/v1").empty());

  progress.clear();
  test::GoogleRule forbidden;
  forbidden.path = "/gmail/v1/users/me/messages/c";
  forbidden.status = 403;
  forbidden.reason = "domainPolicy";
  // The refusal of c is permanent, so a repeated request could not hide it.
  forbidden.times = -1;
  peers().google_rule(forbidden);
  auto denied = many({"a", "b", "c", "d", "gone"}, &single_only, &progress);
  EXPECT_EQ(denied.error(), SyncError::auth_denied("GMAIL_DOMAIN_POLICY_DENIED"));
  // All five ids are reported although c ends the call with an error: the other fetches are
  // allowed to finish first.
  EXPECT_EQ(progress.size(), 5u);
}

// Single fetches with retry waits of short real timers, stopped while waits
// and requests are in flight: by the receive's token, cancelled from the
// test's thread while the fetches run on both threads of the scheduler
// runtime (the call answers Cancelled), or by a cancellation of the awaiting
// call itself on its strand (the call throws). Either way no fetch is left
// running once the call has ended.
TEST_F(MetadataFetchTest, SingleFetchesStopMidwayWhenTheReceiveOrTheCallIsCancelled) {
  std::vector<std::string> ids;
  for (int i = 0; i < 32; ++i) ids.push_back(fmt::format("r{:02}", i));
  add_messages(ids);
  // No id can succeed, so without a stop the call ends only after five attempts for each of them,
  // which leaves time to interrupt it.
  for (const auto& id : ids) message_rule(id, 503, -1);
  sync_gmail::MetadataTiming timing;
  timing.pacing_per_id = std::chrono::milliseconds(0);
  timing.sleep = [](retry::Duration) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
    // With the error redirected, a cancelled timer does not throw from here; the wait simply ends
    // early and the fetch has to notice the stop itself.
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  };
  sync_gmail::set_metadata_timing_for_tests(timing);
  GmailApi single_only = api_;
  single_only.batch_endpoint.reset();

  struct Ended {
    std::exception_ptr thrown;
    std::optional<MetadataBatchResult> result;
  };
  for (const bool whole_call : {false, true}) {
    // The rounds vary the moment of the stop, so that it falls among waits and requests at
    // different stages.
    for (std::uint64_t round = 0; round < 12; ++round) {
      SCOPED_TRACE(testing::Message() << (whole_call ? "call cancelled" : "receive cancelled") << ", round " << round);
      runtime::CancellationToken token;
      auto done = std::make_shared<std::atomic<std::uint64_t>>(0);
      // Stays empty when the call throws, which keeps a thrown end apart from an answered error.
      auto result = std::make_shared<std::optional<MetadataBatchResult>>();
      // The body borrows the api copy and the fixture, which is sound because the round does not
      // end before the future reports that the coroutine is over.
      std::function<asio::awaitable<void>()> body = [&single_only, this, ids, token, done,
                                                     result]() -> asio::awaitable<void> {
        auto on_progress = [done](std::uint64_t finished, std::uint64_t) { done->store(finished); };
        sync_gmail::api::ReceiveContext context{token};
        auto got = co_await sync_gmail::fetch_metadata(single_only, token_, ids, on_progress, context);
        result->emplace(std::move(got));
      };
      // A cancellation signal may not be raised while the coroutine uses its slot on another
      // thread. Running the coroutine on the strand and posting the signal there keeps the two
      // apart.
      auto strand = asio::make_strand(runtime::scheduler_runtime());
      auto signal = std::make_shared<asio::cancellation_signal>();
      auto ended = std::make_shared<std::promise<std::exception_ptr>>();
      auto finished = ended->get_future();
      // Called once at the end with the exception or a null pointer, so the future serves both as
      // the end mark and as the outcome.
      auto on_end = [ended](std::exception_ptr e) { ended->set_value(e); };
      if (whole_call) {
        asio::co_spawn(strand, body, asio::bind_cancellation_slot(signal->slot(), on_end));
      } else {
        asio::co_spawn(runtime::scheduler_executor(), body, on_end);
      }
      // Stopped after a varying number of ids, each done after its fifth
      // attempt.
      while (done->load() < round % 6 && finished.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (whole_call) {
        // The posted handler shares ownership of the signal, so the signal is still there when the
        // strand gets to it.
        asio::post(strand, [signal] { signal->emit(asio::cancellation_type::terminal); });
      } else {
        token.cancel();
      }
      // Blocks until the call has ended, so everything below looks at a finished one.
      const std::exception_ptr thrown = finished.get();
      if (whole_call) {
        ASSERT_TRUE(thrown);
        try {
          std::rethrow_exception(thrown);
        } catch (const boost::system::system_error& e) {
          EXPECT_EQ(e.code(), asio::error::operation_aborted);
        } catch (...) {
          ADD_FAILURE() << "another exception";
        }
      } else {
        ASSERT_FALSE(thrown);
        ASSERT_TRUE(result->has_value());
        ASSERT_FALSE(result->value().has_value());
        EXPECT_EQ(result->value().error(), SyncError::cancelled());
      }
      // The count is taken after the end and again 20 ms later. Retry waits last about 1 ms here,
      // so a fetch left running would very likely send another request in that time.
      const std::size_t sent = requests_to("/gmail/v1/users/me/messages/").size();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(requests_to("/gmail/v1/users/me/messages/").size(), sent);
    }
  }
}

}  // namespace
}  // namespace pimo

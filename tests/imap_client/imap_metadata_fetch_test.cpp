// The chunked metadata fetch over scripted transcripts: UID FETCH commands
// on their way at once up to the bound, the messages in the order the server
// sent them, and the session that a refused or broken chunk leaves behind.
#include <chrono>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/events.h"
#include "core/imap_client/metadata_fetch.h"
#include "support/imap_fake_mailbox.h"
#include "support/imap_fakes.h"

namespace ic = pimo::imap_client;
namespace asio = boost::asio;
using pimo::test::run_io;
using pimo::test::ScriptedStream;

namespace {

using Fetched = ic::ImapResult<std::vector<ic::FetchedMessage>>;
const std::string kItems = "(UID FLAGS BODYSTRUCTURE RFC822.SIZE)";

std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint32_t> v;
  for (auto u = from; u <= to; ++u) v.push_back(u);
  return v;
}

std::vector<std::uint32_t> operator+(std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The FETCH answers of `uids`, in that order.
std::string answers(const std::vector<std::uint32_t>& uids) {
  std::string out;
  for (auto uid : uids) out += pimo::test::fake_metadata_item(uid, uid);
  return out;
}

std::string fetch_line(const std::string& tag, std::uint32_t from, std::uint32_t to) {
  std::string set;
  for (auto u = from; u <= to; ++u) set += (set.empty() ? "" : ",") + std::to_string(u);
  return tag + " UID FETCH " + set + " " + kItems;
}

std::vector<std::string> lines_of(const std::string& written) {
  std::vector<std::string> out;
  std::istringstream in(written);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

std::vector<std::uint32_t> uids_of(const std::vector<ic::FetchedMessage>& messages) {
  std::vector<std::uint32_t> out;
  for (const auto& m : messages) out.push_back(m.uid);
  return out;
}

bool holds_fetch_data(const std::deque<ic::Response>& queue) {
  for (const auto& r : queue)
    if (std::holds_alternative<ic::FetchData>(r)) return true;
  return false;
}

Fetched fetch(ic::Session& session, const std::vector<std::uint32_t>& uids, std::chrono::milliseconds limit,
              const std::optional<ic::ProgressTarget>& progress = std::nullopt) {
  return run_io<Fetched>([&]() { return ic::fetch_metadata_chunks(session, uids, kItems, limit, progress); });
}

using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST(MetadataFetch, CommandsInFlightUpToTheBoundAndMessagesInTheServersOrder) {
  // One chunk more than may be on its way: nothing is answered before the
  // first `depth` commands are out, and the last command goes out only after
  // an answer was read. The second command ends before the first, and one
  // message of the second chunk comes among those of the first.
  const std::size_t depth = ic::kMetadataChunksInFlight;
  const auto chunk = static_cast<std::uint32_t>(ic::kMetadataChunkUids);
  const auto last_uid = static_cast<std::uint32_t>(depth) * chunk + 1;
  auto tag = [](std::size_t i) { return "A" + std::to_string(i); };
  const auto order = std::vector<std::uint32_t>{2, 1} + range(3, chunk - 1) + std::vector<std::uint32_t>{chunk + 1, chunk} +
                     range(chunk + 2, 2 * chunk);
  std::string first = answers(order) + "A2 OK done\r\n";
  const std::size_t first_ended = first.size();
  first += "A1 OK done\r\n";
  std::vector<std::uint32_t> expected_uids = order;
  std::vector<std::string> expected_lines{fetch_line("A1", 1, chunk), fetch_line("A2", chunk + 1, 2 * chunk)};
  for (std::size_t c = 2; c < depth; ++c) {
    const auto from = static_cast<std::uint32_t>(c) * chunk + 1;
    first += answers(range(from, from + chunk - 1)) + tag(c + 1) + " OK done\r\n";
    expected_uids = expected_uids + range(from, from + chunk - 1);
    expected_lines.push_back(fetch_line(tag(c + 1), from, from + chunk - 1));
  }
  const std::string last = answers({last_uid}) + tag(depth + 1) + " OK done\r\n";
  expected_uids.push_back(last_uid);
  expected_lines.push_back(fetch_line(tag(depth + 1), last_uid, last_uid));

  auto stream = std::make_unique<ScriptedStream>(first + last, false);
  stream->hold_until(0, depth);
  stream->hold_until(first.size(), depth + 1);
  auto written = stream->written();
  auto delivered = stream->delivered_at_lines();
  ic::Session session(std::move(stream));

  Progress progress;
  pimo::events::set_sync_progress_observer([&progress](const std::string& account, std::uint64_t done, std::uint64_t total) {
    if (account == "acc") progress.emplace_back(done, total);
  });
  auto fetched = fetch(session, range(1, last_uid), ic::kMetadataFetchDeadline, ic::ProgressTarget{"acc", last_uid});
  pimo::events::set_sync_progress_observer(nullptr);

  ASSERT_TRUE(fetched) << fetched.error().message;
  EXPECT_EQ(uids_of(*fetched), expected_uids);
  EXPECT_EQ(lines_of(*written), expected_lines);
  ASSERT_EQ(delivered->size(), depth + 1);
  EXPECT_EQ((*delivered)[depth - 1], 0u);
  EXPECT_GE(delivered->back(), first_ended) << "a command beyond the bound went out before a command ended";
  Progress expected;
  for (std::uint64_t i = 1; i <= last_uid; ++i) expected.emplace_back(i, last_uid);
  EXPECT_EQ(progress, expected);
  EXPECT_EQ(session.buffered_bytes(), 0u);
  EXPECT_TRUE(session.unsolicited().empty());
}

TEST(MetadataFetch, AFailedChunkWithTheNextInFlight) {
  // 26 UIDs: "A1" asks for 1..25 and "A2" for 26, both sent before any
  // answer is read. Where the stream is still in step, the command still in
  // flight is read off, so the next command ("A3 NOOP") ends cleanly with
  // nothing of the fetch in the queue.
  const std::string noop_ok = "A3 OK noop\r\n";
  const std::string cut = answers({3}).substr(0, 60);
  struct Case {
    const char* name;
    std::string server;
    bool hang;
    std::chrono::milliseconds limit;
    ic::ImapError error;
    bool usable;  // the next command runs cleanly
  } cases[] = {
      {"first chunk refused", answers({1, 2, 3}) + "A1 NO [SERVERBUG] broken\r\n" + answers({26}) + "A2 OK\r\n" + noop_ok,
       false, ic::kMetadataFetchDeadline,
       ic::ImapError::protocol("UID FETCH stream failed: no response: code: Some(SERVERBUG), info: Some(\"broken\")"),
       true},
      {"second chunk refused while the first streams",
       answers(range(1, 5)) + "A2 BAD gone\r\n" + answers(range(6, 25)) + "A1 OK\r\n" + noop_ok, false,
       ic::kMetadataFetchDeadline,
       ic::ImapError::protocol("UID FETCH stream failed: bad response: code: None, info: Some(\"gone\")"), true},
      {"stream ends inside the first chunk", answers({1, 2}) + cut, false, ic::kMetadataFetchDeadline,
       ic::ImapError::network("UID FETCH stream connection lost"), false},
      // The deadline passes while the neighbour of the refused chunk is read
      // off: the refusal stays the result.
      {"deadline while reading off", answers({1}) + "A1 NO broken\r\n" + answers({26}), true,
       std::chrono::milliseconds(100), ic::ImapError::protocol("UID FETCH stream failed: no response: code: None, info: Some(\"broken\")"),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = std::make_unique<ScriptedStream>(c.server, c.hang);
    auto written = stream->written();
    ic::Session session(std::move(stream));
    auto fetched = fetch(session, range(1, 26), c.limit);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error(), c.error);
    EXPECT_EQ(lines_of(*written), (std::vector<std::string>{fetch_line("A1", 1, 25), fetch_line("A2", 26, 26)}));
    if (!c.usable) continue;
    EXPECT_EQ(session.buffered_bytes(), noop_ok.size());
    const ic::CommandLine noop_line("NOOP");
    using Status = ic::ClientResult<ic::StatusResponse>;
    auto noop = run_io<Status>([&]() -> asio::awaitable<Status> { co_return co_await session.run(noop_line); });
    EXPECT_TRUE(noop) << noop.error().cause();
    EXPECT_FALSE(holds_fetch_data(session.unsolicited()));
    EXPECT_EQ(lines_of(*written).back(), "A3 NOOP");
  }
}

}  // namespace

// The sync operations of "pimo-core-cli imap" against the peers' Dovecot,
// with Dovecot's raw log of each client session.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/imap_client/metadata_fetch.h"
#include "support/imap_cli.h"
#include "support/peers.h"

using json = nlohmann::json;
using pimo::test::run_imap_cli;

namespace {

// Runs the window, history, reconcile and idle operations through `run_imap_cli` against Dovecot,
// and checks the JSON answer together with the commands that Dovecot logged for the session.
// `SetUp` adds a user and turns on the raw log before a test body runs, `fill` and `doveadm`
// change the mailbox behind the client's back, and `rawlog` returns the client's commands as plain
// text. A test that runs several operations calls `clear_rawlog` before a run whose commands it
// checks, since earlier sessions would otherwise mix in. Expected UIDs count from 1 because the
// mailboxes start empty.
std::string unique_user(const char* stem) {
  static std::atomic<int> n{0};
  return stem + std::to_string(::getpid()) + "x" + std::to_string(n++) +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 100000);
}

// Writes each UID out, as the expected fetch commands do, and never a range: `joined(1, 3)` gives
// "1,2,3". Both ends are included, and `from` above `to` gives an empty string.
std::string joined(std::uint32_t from, std::uint32_t to) {
  std::string out;
  for (auto u = from; u <= to; ++u) out += (out.empty() ? "" : ",") + std::to_string(u);
  return out;
}

// Flattens inclusive runs into one array, in the order given: `{{1, 2}, {5, 13}}` becomes 1, 2, 5
// and so on to 13, eleven numbers. JSON arrays compare element by element, so these checks cover
// the order of the UIDs too.
json uid_array(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> runs) {
  json out = json::array();
  for (auto [from, to] : runs)
    for (auto u = from; u <= to; ++u) out.push_back(u);
  return out;
}

class ImapSyncCliTest : public pimo::test::PeersTest {
 protected:
  // The base class goes first because `peers()` is used right after it. The log must be started
  // and configured before the test body opens a session, or that session would leave no commands
  // to check.
  void SetUp() override {
    PeersTest::SetUp();
    user_ = peers().add_user(unique_user("sync"));
    auto dir = peers().command({{"cmd", "imap_sync_rawlog"}, {"action", "start"}, {"user", user_.name}});
    // A fatal failure here keeps the test body from running, and stops before `*dir` is read
    // without a value.
    ASSERT_TRUE(dir) << dir.error();
    // Dovecot replaces `%u` with the login name, so the sessions of this user land in a directory
    // of their own.
    rawlog_dir_ = (*dir)["dir"].get<std::string>() + "/%u";
    peers().imap_configure({{"rawlog_dir", rawlog_dir_}});
  }

  json connection() {
    return {{"host", "127.0.0.1"}, {"port", peers().imap_tls_port()}, {"security", "ssl"},
            {"login", user_.name},  {"secret", user_.password},       {"id", false}};
  }
  // A failed assertion returns from this helper alone. The test goes on with the failure recorded,
  // so later mismatches may just follow from a fill that did not happen.
  void fill(int count, const std::string& folder = "INBOX") {
    auto r = peers().command({{"cmd", "imap_sync_fill"}, {"user", user_.name}, {"folder", folder}, {"count", count}});
    ASSERT_TRUE(r) << r.error();
  }
  void doveadm(std::vector<std::string> args) {
    auto r = peers().command({{"cmd", "imap_sync_doveadm"}, {"args", args}});
    ASSERT_TRUE(r) << r.error();
  }
  void clear_rawlog() {
    auto r = peers().command({{"cmd", "imap_sync_rawlog"}, {"action", "start"}, {"user", user_.name}});
    ASSERT_TRUE(r) << r.error();
  }
  // The commands of every logged session, time stamps and tags removed, in
  // session order.
  std::vector<std::string> rawlog() {
    // A failed read returns an empty list and does not fail the test. A check that some command is
    // absent would then pass, which is why the tests pair it with a check that another command is
    // present.
    auto r = peers().command({{"cmd", "imap_sync_rawlog"}, {"action", "read"}, {"user", user_.name}});
    std::vector<std::string> out;
    if (!r) return out;
    for (const auto& session : (*r)["sessions"]) {
      std::istringstream lines(session.get<std::string>());
      for (std::string line; std::getline(lines, line);) {
        // `getline` splits at the line feed and leaves the carriage return of the CRLF ending,
        // which would break exact comparisons such as the one with "NOOP".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // "<time stamp> <tag> <command>"
        auto stamp = line.find(' ');
        // For "1700 a3 NOOP" the spaces are at 4 and 7, and "NOOP" is kept. A line with fewer than
        // two spaces holds no command after a tag and is dropped.
        if (stamp == std::string::npos) continue;
        auto tag = line.find(' ', stamp + 1);
        if (tag != std::string::npos) out.push_back(line.substr(tag + 1));
      }
    }
    return out;
  }
  static bool any_starts(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }

  pimo::test::PeerUser user_;
  std::string rawlog_dir_;
};

TEST_F(ImapSyncCliTest, NewestWindowFetchesInChunksOf25) {
  // One message more than a chunk of 25, so the second fetch has to carry a single UID.
  fill(26);
  clear_rawlog();
  const std::string items(pimo::imap_client::kSyncMetadataItems);
  auto all = run_imap_cli("window", {{"connection", connection()}, {"mailbox", "INBOX"}, {"criteria", "ALL"}, {"limit", 50}});
  ASSERT_EQ(all["ok"], true) << all.dump();
  EXPECT_EQ(all["result"]["messages"], uid_array({{1, 26}}));
  EXPECT_EQ(all["result"]["state"]["messages"], 26);
  EXPECT_EQ(all["result"]["state"]["unseen"], 26);
  EXPECT_EQ(all["result"]["state"]["uidNext"], 27);
  auto lines = rawlog();
  // Login and mailbox commands are left out, but the order of the rest is kept: both chunks, then
  // NOOP, then LOGOUT.
  std::vector<std::string> tail;
  for (const auto& l : lines)
    if (l.starts_with("UID FETCH") || l == "NOOP" || l == "LOGOUT") tail.push_back(l);
  EXPECT_EQ(tail, (std::vector<std::string>{"UID FETCH " + joined(1, 25) + " " + items, "UID FETCH 26 " + items, "NOOP",
                                            "LOGOUT"}));

  auto newest = run_imap_cli("window", {{"connection", connection()}, {"mailbox", "INBOX"}, {"criteria", "ALL"}, {"limit", 20}});
  ASSERT_EQ(newest["ok"], true) << newest.dump();
  // The limit keeps the newest UIDs, returned in ascending order: 26 - 20 + 1 = 7 is the first
  // one.
  EXPECT_EQ(newest["result"]["messages"], uid_array({{7, 26}}));

  // Both runs above logged fetches, so the check for no "UID FETCH" needs an empty log.
  clear_rawlog();
  auto none = run_imap_cli("window", {{"connection", connection()}, {"mailbox", "INBOX"},
                                      {"criteria", "SUBJECT no-such-message"}, {"limit", 20}});
  ASSERT_EQ(none["ok"], true) << none.dump();
  EXPECT_EQ(none["result"]["messages"], json::array());
  lines = rawlog();
  EXPECT_FALSE(any_starts(lines, "UID FETCH"));
  EXPECT_TRUE(any_starts(lines, "LOGOUT"));
}

TEST_F(ImapSyncCliTest, HistoryPagesBelowACursor) {
  fill(30);
  // The cursor is exclusive: 31 searches up to UID 30. The page takes the ten newest, 21 to 30,
  // and its lowest UID becomes the next cursor, so the following page would start at 20 with no
  // overlap.
  auto page = run_imap_cli("history", {{"connection", connection()}, {"mailbox", "INBOX"}, {"cursor", 31}, {"limit", 10}});
  ASSERT_EQ(page["ok"], true) << page.dump();
  EXPECT_EQ(page["result"]["uids"], uid_array({{21, 30}}));
  EXPECT_EQ(page["result"]["hasMore"], true);
  EXPECT_EQ(page["result"]["nextCursor"], 21);
  EXPECT_EQ(page["result"]["exists"], 30);
  EXPECT_EQ(page["result"]["reducedUids"], json::array());
  EXPECT_EQ(page["result"]["unavailableUids"], json::array());
  EXPECT_TRUE(any_starts(rawlog(), "UID SEARCH UID 1:30"));

  clear_rawlog();
  // No UID lies below 1, so the mailbox is selected but no search is sent.
  auto bottom = run_imap_cli("history", {{"connection", connection()}, {"mailbox", "INBOX"}, {"cursor", 1}, {"limit", 10}});
  ASSERT_EQ(bottom["ok"], true) << bottom.dump();
  EXPECT_EQ(bottom["result"]["uids"], json::array());
  EXPECT_EQ(bottom["result"]["hasMore"], false);
  auto lines = rawlog();
  EXPECT_TRUE(any_starts(lines, "SELECT"));
  EXPECT_FALSE(any_starts(lines, "UID SEARCH"));
}

TEST_F(ImapSyncCliTest, ReconcileUsesQresyncFromACheckpointAndFallsBackWithoutIt) {
  fill(10);
  // Without the known values there is no checkpoint, so this first run lists the whole mailbox and
  // supplies the values for the second.
  json base = {{"connection", connection()}, {"mailbox", "INBOX"}, {"limit", 50}};
  auto first = run_imap_cli("reconcile", base);
  ASSERT_EQ(first["ok"], true) << first.dump();
  const auto& r1 = first["result"];
  EXPECT_EQ(r1["presenceComplete"], true);
  EXPECT_EQ(r1["presentUids"], uid_array({{1, 10}}));
  auto validity = r1["uidValidity"].get<std::uint32_t>();
  auto modseq = r1["highestModseq"].get<std::uint64_t>();

  doveadm({"flags", "add", "-u", user_.name, "\\Flagged", "mailbox", "INBOX", "uid", "2"});
  doveadm({"expunge", "-u", user_.name, "mailbox", "INBOX", "uid", "3:4"});
  // Expunged UIDs are not handed out again, so the three new messages get 11 to 13 although 3 and
  // 4 are gone.
  fill(3);
  clear_rawlog();
  json checkpoint = base;
  checkpoint["knownUidValidity"] = validity;
  checkpoint["knownHighestModseq"] = modseq;
  checkpoint["knownUids"] = r1["presentUids"];
  checkpoint["lastUid"] = 10;
  auto second = run_imap_cli("reconcile", checkpoint);
  ASSERT_EQ(second["ok"], true) << second.dump();
  const auto& r2 = second["result"];
  auto lines = rawlog();
  EXPECT_TRUE(any_starts(lines, "ENABLE QRESYNC"));
  // The known UIDs 1 to 10 are sent as the range 1:10, after the UIDVALIDITY and the mod-sequence
  // of the checkpoint.
  EXPECT_TRUE(any_starts(lines, "SELECT \"INBOX\" (QRESYNC (" + std::to_string(validity) + " " + std::to_string(modseq) +
                                    " 1:10))"));
  EXPECT_EQ(r2["presentUids"], uid_array({{1, 2}, {5, 13}}));
  EXPECT_EQ(r2["fetched"], uid_array({{11, 13}}));
  EXPECT_EQ(r2["condstoreDelta"], true);
  // The present UIDs come from the known ones plus the reported changes, not from a full listing,
  // and the flag says so.
  EXPECT_EQ(r2["presenceComplete"], false);
  // Starts out false, so the test also fails when UID 2 is missing from the reported flags.
  bool flagged = false;
  for (const auto& f : r2["remoteFlags"]) {
    EXPECT_GT(f["modseq"].get<std::uint64_t>(), modseq);
    if (f["uid"] == 2) flagged = f["flagged"].get<bool>();
  }
  EXPECT_TRUE(flagged);

  json settings = {{"rawlog_dir", rawlog_dir_}};
  auto configured = peers().command(
      {{"cmd", "imap_configure"}, {"settings", settings}, {"without", json::array({"QRESYNC"})}});
  ASSERT_TRUE(configured) << configured.error();
  clear_rawlog();
  // The same checkpoint as before, so both ways must arrive at the same present UIDs.
  auto full = run_imap_cli("reconcile", checkpoint);
  ASSERT_EQ(full["ok"], true) << full.dump();
  lines = rawlog();
  EXPECT_FALSE(any_starts(lines, "ENABLE QRESYNC"));
  EXPECT_TRUE(any_starts(lines, "UID SEARCH ALL"));
  EXPECT_TRUE(any_starts(lines, "UID FETCH 1:* (UID FLAGS"));
  EXPECT_EQ(full["result"]["presenceComplete"], true);
  EXPECT_EQ(full["result"]["presentUids"], uid_array({{1, 2}, {5, 13}}));
}

TEST_F(ImapSyncCliTest, ChangedUidValidityFetchesTheNewestAndIgnoresRetries) {
  doveadm({"mailbox", "create", "-u", user_.name, "Box"});
  fill(3, "Box");
  json base = {{"connection", connection()}, {"mailbox", "Box"}, {"limit", 50}};
  auto first = run_imap_cli("reconcile", base);
  ASSERT_EQ(first["ok"], true) << first.dump();
  auto old_validity = first["result"]["uidValidity"].get<std::uint32_t>();
  // Deleting and recreating the mailbox gives it a new UIDVALIDITY, under which the old UIDs and
  // mod-sequence mean nothing.
  doveadm({"mailbox", "delete", "-u", user_.name, "Box"});
  doveadm({"mailbox", "create", "-u", user_.name, "Box"});
  fill(5, "Box");
  json stale = base;
  stale["knownUidValidity"] = old_validity;
  stale["knownHighestModseq"] = first["result"]["highestModseq"];
  stale["knownUids"] = first["result"]["presentUids"];
  stale["lastUid"] = 3;
  stale["retryUids"] = json::array({1});
  // Even with a limit of 0 the newest message, UID 5, is fetched. Retry UID 1 belongs to the old
  // mailbox and must not show up in `fetched`.
  stale["limit"] = 0;
  auto again = run_imap_cli("reconcile", stale);
  ASSERT_EQ(again["ok"], true) << again.dump();
  EXPECT_NE(again["result"]["uidValidity"].get<std::uint32_t>(), old_validity);
  EXPECT_EQ(again["result"]["fetched"], uid_array({{5, 5}}));
  EXPECT_EQ(again["result"]["presentUids"], uid_array({{1, 5}}));
  EXPECT_EQ(again["result"]["presenceComplete"], true);
  EXPECT_EQ(again["result"]["condstoreDelta"], false);
}

TEST_F(ImapSyncCliTest, IdleEndsWithANewMessage) {
  // The explicit launch policy starts a thread at once. A deferred future would never report ready
  // in the loop below.
  auto idle = std::async(std::launch::async, [this]() { return run_imap_cli("idle", {{"connection", connection()}}); });
  // Appends until the session is seen to end: the first append may come
  // before IDLE is in force.
  for (int i = 0; i < 20 && idle.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready; ++i) fill(1);
  // The loop gives up after 20 waits of half a second, about ten seconds. This call then blocks
  // until the operation returns.
  auto r = idle.get();
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["result"], json::parse(R"({"established":true,"outcome":"changed"})"));
}

}  // namespace

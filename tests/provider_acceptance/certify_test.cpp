// The certification's refresh limits, its rounds and history pages, its
// progress lines and the reconvergence of a moved checkpoint, over a test
// engine in place of the three IMAP steps.
#include "core/provider_acceptance/certify.h"

#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <string>
#include <vector>

namespace pimo::provider_acceptance {
namespace {

using nlohmann::json;
using sync_types::SyncError;

sync_imap::SyncSummary counts(std::uint64_t processed, std::uint64_t added = 0, std::uint64_t deleted = 0) {
  sync_imap::SyncSummary s;
  s.processed = processed;
  s.added = added;
  s.deleted = deleted;
  return s;
}

// Scripted answers of the three steps, each used in order; a step past its
// script processes nothing and has no more history.
struct Script {
  // A value is an answer and an unexpected is a failed step; both are taken from the front, so the
  // order of the pushes is the order of the calls.
  std::deque<sync_imap::SyncResult> passes;
  std::deque<sync_imap::HistoryResult> pages;
  std::deque<std::expected<sync_manifest::ManifestComparison, SyncError>> audits;
  std::vector<std::size_t> page_sizes;
  int pass_calls = 0, audit_calls = 0;

  // The three callbacks capture this, so the script has to stay alive and in place for as long as
  // its engine can be called. The tests keep each script as a local and install the next one with
  // use() before running more steps.
  CertifyEngine engine() {
    CertifyEngine e;
    e.sync_pass = [this](std::string_view, std::string_view) -> sync_imap::SyncResult {
      ++pass_calls;
      // Zero processed messages is what ends the incremental rounds, so a script without passes
      // converges in its first round.
      if (passes.empty()) return counts(0);
      auto next = std::move(passes.front());
      passes.pop_front();
      return next;
    };
    e.history_page = [this](std::string_view, std::string_view, std::size_t size) -> sync_imap::HistoryResult {
      // The size is noted before the script is consulted, so page_sizes also counts the calls that
      // run past the scripted pages.
      page_sizes.push_back(size);
      if (pages.empty()) return sync_imap::ImapHistoryOutcome{counts(0), false};
      auto next = std::move(pages.front());
      pages.pop_front();
      return next;
    };
    e.imap_audit = [this](std::string_view, std::string_view, std::uint64_t, std::string_view,
                          std::uint64_t) -> std::expected<sync_manifest::ManifestComparison, SyncError> {
      ++audit_calls;
      // A default comparison is a successful audit, so a test scripts only the failures that come
      // before it.
      if (audits.empty()) return sync_manifest::ManifestComparison{};
      auto next = std::move(audits.front());
      audits.pop_front();
      return next;
    };
    return e;
  }
};

// The progress lines written to standard error while `body` ran.
template <class Body>
std::vector<json> progress_of(Body body) {
  // The capture covers the whole process's standard error, and body has to finish its writing
  // before it returns, since the text is collected straight afterwards.
  testing::internal::CaptureStderr();
  body();
  std::istringstream text(testing::internal::GetCapturedStderr());
  std::vector<json> lines;
  for (std::string line; std::getline(text, line);) {
    // With exceptions turned off, a line that is not JSON parses to a discarded value; is_object()
    // is then false and the line is skipped. Other events are dropped too, so the line counts in
    // the tests cover refresh progress alone.
    auto parsed = json::parse(line, nullptr, false);
    if (parsed.is_object() && parsed.value("event", "") == "refreshProgress") lines.push_back(parsed);
  }
  return lines;
}

class CertifyRefresh : public ::testing::Test {
 protected:
  // The engine override outlives the test body, whose script is gone by now; clearing it keeps a
  // later test from calling into a destroyed script.
  void TearDown() override { set_certify_engine_for_tests(std::nullopt); }
  void use(Script& script) { set_certify_engine_for_tests(script.engine()); }
};

TEST(CertifyLimits, DerivedFromMaxMessages) {
  struct Case {
    std::uint64_t m;
    RefreshLimits limits;
  };
  // The limits are rounds, pages and page size. The rows fit one round per 50 messages rounded up
  // plus two, one page per 500 rounded up plus one, and a page size of m capped at 500. For 501
  // that is 11 + 2 = 13 rounds, 2 + 1 = 3 pages and a size of 500. The rows sit on both sides of
  // each step, 50 and 51, 500 and 501, to catch a rounding slip.
  for (const Case& c : {Case{1, {3, 2, 1}}, Case{50, {3, 2, 50}}, Case{51, {4, 2, 51}}, Case{500, {12, 2, 500}},
                        Case{501, {13, 3, 500}}, Case{100'000, {2'002, 201, 500}}})
    EXPECT_EQ(refresh_limits(c.m), c.limits) << c.m;
}

TEST(CertifyProgress, OneCompactLineWithSortedMembers) {
  // The fields are rounds, historical pages, processed, added, modified and deleted. The first two
  // do not appear in the line, and the ordinal comes from its own argument: it is 1 here although
  // the counters hold 2 rounds.
  const RefreshEvidence counters{2, 0, 7, 3, 1, 4};
  EXPECT_EQ(refresh_progress_line("incrementalBeforeHistory", "started", 1, counters),
            R"({"added":3,"deleted":4,"event":"refreshProgress","modified":1,"ordinal":1,)"
            R"("phase":"incrementalBeforeHistory","processed":7,"schemaVersion":1,"status":"started"})"
            "\n");
}

TEST_F(CertifyRefresh, RoundsStopAtTheFirstQuietPassOrAtTheLimit) {
  Script quiet;
  // The quiet third pass counts as a round itself, giving 3 rounds, 5 + 2 = 7 processed, 5 added
  // and 2 deleted. It is also the last round the limit allows, so converging exactly at the limit
  // still succeeds.
  quiet.passes = {counts(5, 5), counts(2, 0, 2), counts(0)};
  use(quiet);
  RefreshEvidence counters;
  std::expected<void, AuditFailure> done;
  auto lines = progress_of([&] { done = run_incremental_rounds("acct", "inbox", counters, 3, "incrementalBeforeHistory"); });
  ASSERT_TRUE(done) << done.error().code;
  EXPECT_EQ(counters, (RefreshEvidence{3, 0, 7, 5, 0, 2}));
  // Each round writes a started and a completed line, so three rounds give six. The first started
  // line still shows zero processed, while the last completed line holds the sums of all rounds.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0]["status"], "started");
  EXPECT_EQ(lines[0]["ordinal"], 1);
  EXPECT_EQ(lines[0]["processed"], 0);
  EXPECT_EQ(lines[5]["status"], "completed");
  EXPECT_EQ(lines[5]["ordinal"], 3);
  EXPECT_EQ(lines[5]["deleted"], 2);

  Script busy;
  busy.passes = {counts(1), counts(1), counts(1), counts(1)};
  use(busy);
  RefreshEvidence spent;
  auto failed = run_incremental_rounds("acct", "inbox", spent, 3, "incrementalBeforeHistory");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), failure("REFRESH_ROUND_LIMIT_REACHED", true));
  // The fourth scripted pass is never taken: the limit stops the loop before another engine call,
  // even though the third pass still found work.
  EXPECT_EQ(busy.pass_calls, 3);

  // The limit already spent: no pass and no line.
  std::expected<void, AuditFailure> again;
  // The counters are passed on with 3 rounds already in them. The limit is held against that
  // running total and not against the rounds of one call, so a new phase gets no fresh allowance.
  auto none = progress_of([&] { again = run_incremental_rounds("acct", "inbox", spent, 3, "incrementalAfterHistory"); });
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), failure("REFRESH_ROUND_LIMIT_REACHED", true));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(busy.pass_calls, 3);

  Script broken;
  // A failed pass ends the rounds at once, and its error comes back as the audit code for that
  // kind of sync failure.
  broken.passes = {std::unexpected(SyncError::network("connection reset"))};
  use(broken);
  RefreshEvidence fresh;
  auto network = run_incremental_rounds("acct", "inbox", fresh, 3, "incrementalBeforeHistory");
  ASSERT_FALSE(network);
  EXPECT_EQ(network.error(), failure("PROVIDER_NETWORK_FAILED", true));
}

TEST_F(CertifyRefresh, HistoryPagesWithinTheirBudget) {
  const RefreshLimits limits = refresh_limits(1);  // 3 rounds, 2 pages of 1
  Script remaining;
  // Both pages report more history, so the budget of two runs out with work left, which is a
  // failure and not a partial success. The rounds before it have no script and converge at once.
  remaining.pages = {sync_imap::ImapHistoryOutcome{counts(1, 1), true},
                     sync_imap::ImapHistoryOutcome{counts(1, 1), true}};
  use(remaining);
  auto limited = refresh_copy("acct", "inbox", limits);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), failure("HISTORY_PAGE_LIMIT_REACHED", true));
  EXPECT_EQ(remaining.page_sizes, (std::vector<std::size_t>{1, 1}));

  // A page that took nothing in counts no historical page but spends one of
  // the budget.
  Script empty_then_done;
  empty_then_done.pages = {sync_imap::ImapHistoryOutcome{counts(0), true},
                           sync_imap::ImapHistoryOutcome{counts(1, 1), false}};
  use(empty_then_done);
  std::expected<RefreshEvidence, AuditFailure> refreshed;
  auto lines = progress_of([&] { refreshed = refresh_copy("acct", "inbox", limits); });
  ASSERT_TRUE(refreshed) << refreshed.error().code;
  // Two pages were fetched but only the second processed anything, so one is counted. The two
  // rounds are one quiet pass before the history and one after it.
  EXPECT_EQ(refreshed->historical_pages, 1u);
  EXPECT_EQ(refreshed->added, 1u);
  EXPECT_EQ(refreshed->incremental_rounds, 2u);
  std::vector<std::string> phases;
  for (const auto& l : lines) phases.push_back(l["phase"].get<std::string>() + " " + l["status"].get<std::string>());
  EXPECT_EQ(phases, (std::vector<std::string>{
                        "incrementalBeforeHistory started", "incrementalBeforeHistory completed", "history started",
                        "history completed", "history started", "history completed", "incrementalAfterHistory started",
                        "incrementalAfterHistory completed"}));

  // The rounds before history converge only in the last allowed round: the
  // rounds after history fail at once, without a line of their own.
  Script late;
  // The rounds before and after history share the allowance of 3, and these passes use all of it.
  // The history step still runs in between, which is why the last progress line belongs to it.
  late.passes = {counts(1), counts(1), counts(0)};
  use(late);
  std::expected<RefreshEvidence, AuditFailure> spent;
  auto late_lines = progress_of([&] { spent = refresh_copy("acct", "inbox", limits); });
  ASSERT_FALSE(spent);
  EXPECT_EQ(spent.error(), failure("REFRESH_ROUND_LIMIT_REACHED", true));
  ASSERT_FALSE(late_lines.empty());
  EXPECT_EQ(late_lines.back()["phase"], "history");
  EXPECT_EQ(late.pass_calls, 3);
}

TEST_F(CertifyRefresh, AMovedCheckpointIsCaughtUpAtMostTwice) {
  const std::string behind = "local IMAP UIDNEXT checkpoint is behind provider snapshot";
  Manifest manifest;
  manifest.max_messages = 1;
  struct Case {
    std::string name;
    std::string text;
    // Decides whether counters are handed over; without them the audit reports a stale checkpoint
    // and does not catch up.
    bool refreshed;
    int failures;
    std::optional<AuditFailure> expected;
    int audits;
    int reconvergence_rounds;
  };
  // A catch-up is one incremental round followed by a new audit, so two of them allow three audits
  // in all. With three failures the third one is returned. A UIDVALIDITY mismatch gets a single
  // audit although its failure is marked retryable, because it is not among the checkpoints that
  // are caught up.
  const std::vector<Case> cases = {
      {"without refreshFirst", behind, false, 1, failure("LOCAL_UIDNEXT_BEHIND", true), 1, 0},
      {"caught up once", behind, true, 1, std::nullopt, 2, 1},
      {"caught up twice", "local IMAP MODSEQ checkpoint does not match provider snapshot", true, 2, std::nullopt, 3, 2},
      {"a third failure", behind, true, 3, failure("LOCAL_UIDNEXT_BEHIND", true), 3, 2},
      {"UIDVALIDITY never", "local IMAP UIDVALIDITY checkpoint does not match provider snapshot", true, 1,
       failure("LOCAL_UIDVALIDITY_NOT_CURRENT", true), 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    for (int i = 0; i < c.failures; ++i) script.audits.push_back(std::unexpected(SyncError::other(c.text)));
    use(script);
    std::optional<RefreshEvidence> counters;
    // One round is already on the counters, as after a refresh, so the check at the end expects 1
    // plus the rounds added by catching up: 3 for two catch-ups.
    if (c.refreshed) counters = RefreshEvidence{1, 0, 0, 0, 0, 0};
    std::expected<sync_manifest::ManifestComparison, AuditFailure> diff;
    auto lines = progress_of([&] { diff = audit_imap_manifest("acct", manifest, "salt", counters); });
    if (c.expected) {
      ASSERT_FALSE(diff);
      EXPECT_EQ(diff.error(), *c.expected);
    } else {
      EXPECT_TRUE(diff) << diff.error().code;
    }
    EXPECT_EQ(script.audit_calls, c.audits);
    int started = 0;
    for (const auto& l : lines) {
      EXPECT_EQ(l["phase"], "checkpointReconvergence");
      // A round writes more than one line, so only the started ones are counted to get the number
      // of rounds.
      started += l["status"] == "started" ? 1 : 0;
    }
    EXPECT_EQ(started, c.reconvergence_rounds);
    if (counters) {
      EXPECT_EQ(counters->incremental_rounds, 1u + c.reconvergence_rounds);
    }
  }
}

}  // namespace
}  // namespace pimo::provider_acceptance

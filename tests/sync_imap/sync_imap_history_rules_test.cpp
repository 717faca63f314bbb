// The pure rules of the first sync, history paging and the manifest audit:
// IMAP search dates, the first-sync window, the history verdict (more
// history and incomplete coverage), the folder keys a history reset
// accepts, the audit's bounds, and manifest fingerprints and comparison.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/sync_imap/first_sync.h"
#include "core/sync_imap/history_paging.h"
#include "core/sync_imap/history_runs.h"
#include "core/sync_imap/mailbox_dates.h"
#include "core/sync_imap/manifest_audit.h"
#include "core/sync_manifest.h"
#include "support/accounts.h"
#include "support/temp_dir.h"

namespace pimo::sync_imap {
namespace {

using sync_manifest::ManifestEntry;
using sync_manifest::ManifestField;

// Each row pins a UTC day from seconds since 1970. Flooring matters below zero: -1 / 86'400
// truncates to day 0 and would print 01-Jan-1970, while the floor gives day -1. The pairs around a
// boundary fix its exact place: 86'399 is the last second of day 0, and -2'203'891'200 is midnight
// of 1 March 1900, half a day after the row before it.
TEST(SyncImapHistoryRules, ImapSearchDates) {
  struct Case {
    std::int64_t seconds;
    const char* date;
  } cases[] = {
      {0, "01-Jan-1970"},
      {86'399, "01-Jan-1970"},
      {-1, "31-Dec-1969"},  // floor division, not truncation
      {-86'400, "31-Dec-1969"},
      {951'782'400, "29-Feb-2000"},  // divisible by 400: leap
      {951'868'799, "29-Feb-2000"},
      {1'709'164'800, "29-Feb-2024"},
      {-2'203'934'400, "28-Feb-1900"},  // divisible by 100: no leap day
      {-2'203'891'200, "01-Mar-1900"},
      {4'107'456'000, "28-Feb-2100"},
      {-30'610'224'001, "31-Dec-0999"},  // four digits before the year 1000
      {-62'132'918'400, "01-Feb-0001"},
      {1'800'000'000, "15-Jan-2027"},
  };
  for (const auto& c : cases) EXPECT_EQ(mailbox_dates::imap_search_date(c.seconds), c.date) << c.seconds;
}

// The window is now minus the day count, cut to a date: 1'800'000'000 falls on 15-Jan-2027, so 30
// days back gives 16-Dec-2026. The clock is raised to 0 before the subtraction. Without that, -10
// less one day would be -86'410, which floors to 30-Dec-1969 and not the expected 31-Dec-1969.
TEST(SyncImapHistoryRules, FirstSyncWindowStartsWholeDaysBeforeNow) {
  struct Case {
    std::int64_t now;
    std::int64_t days;
    const char* criteria;
  } cases[] = {
      {1'800'000'000, 30, "SINCE 16-Dec-2026"},
      {1'800'000'000, 1, "SINCE 14-Jan-2027"},
      {1'800'000'000, 0, "SINCE 14-Jan-2027"},  // 0 counts as one day
      {1'800'000'000, -5, "SINCE 14-Jan-2027"},
      {86'400, 1, "SINCE 01-Jan-1970"},
      {-10, 1, "SINCE 31-Dec-1969"},  // a clock before 1970 reads as 0
  };
  for (const auto& c : cases) EXPECT_EQ(first_sync_criteria(c.now, c.days), c.criteria) << c.now << " " << c.days;
}

// The verdict holds two flags, more history and incomplete coverage. A next cursor alone sets the
// first, however few messages are known. Only when no cursor is left do the counts decide: 98 of
// 100 sets both flags. The 101 of 100 row needs a plain comparison, because an unsigned server
// minus known would wrap to a huge gap.
TEST(SyncImapHistoryRules, HistoryVerdictReopensUntilTheStoreCoversTheServer) {
  struct Case {
    std::uint64_t known;
    std::uint32_t server;
    std::optional<std::uint32_t> next;
    HistoryVerdict verdict;
  } cases[] = {
      {98, 100, std::nullopt, {true, true}},   // bottom reached, two UIDs short
      {100, 100, std::nullopt, {false, false}},
      {100, 100, 11u, {true, false}},          // older UIDs remain
      {40, 100, 11u, {true, false}},
      {101, 100, std::nullopt, {false, false}},  // more known than reported (expunged meanwhile)
      {0, 0, std::nullopt, {false, false}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(history_verdict(c.known, c.server, c.next), c.verdict) << c.known << "/" << c.server;
}

// Keys are trimmed at the ends and matched without regard to case, but an inner space is kept, so
// "in box" fails. A dynamic key needs the colon: "imap:" passes even with nothing after it, and
// "imap" does not.
TEST(SyncImapHistoryRules, HistoryResetAcceptsStandardAndDynamicKeys) {
  struct Case {
    const char* key;
    bool accepted;
  } cases[] = {
      {"inbox", true},  {" INBOX ", true}, {"Sent", true},     {"drafts", true}, {"trash", true},
      {"spam", true},   {"archive", true}, {"IMAP:abc", true}, {"imap:", true},  {"notes", false},
      {"", false},      {"in box", false}, {"junk", false},    {"imap", false},
  };
  for (const auto& c : cases) EXPECT_EQ(history_reset_key_accepted(c.key), c.accepted) << c.key;
}

// "inbox" and " Sent " are acceptable keys, so in those rows the refusal comes from the account.
// The "notes" row is refused for its folder instead. An account whose provider is unknown gets the
// same answer as the gmail one.
TEST(SyncImapHistoryRules, HistoryResetRefusesBeforeTouchingTheStore) {
  test::TempDir dir;
  test::use_accounts(dir.path(), {test::account_record("g", "gmail", "g@pimo.test"),
                                  test::account_record("u", "no-such-provider", "u@pimo.test"),
                                  test::account_record("c", "custom", "c@pimo.test")});
  struct Case {
    const char* account;
    const char* folder;
    const char* error;
  } cases[] = {
      {"c", "notes", "requested IMAP history mailbox is unavailable"},
      {"missing", "inbox", "account not found"},
      {"g", "inbox", "account does not use IMAP history"},
      {"u", " Sent ", "account does not use IMAP history"},
  };
  for (const auto& c : cases) {
    auto reset = reset_imap_history(c.account, c.folder);
    ASSERT_FALSE(reset) << c.account;
    EXPECT_EQ(reset.error().kind(), sync_types::SyncError::Kind::Other);
    EXPECT_EQ(reset.error().payload(), c.error) << c.account;
  }
  // The query has no error to report here: a missing account simply has no more history.
  EXPECT_FALSE(has_more_history("missing", "inbox"));
  EXPECT_FALSE(has_more_history("u", "inbox"));
}

// Both ranges include their ends, so 1 and 100'000 messages pass, as do 1 and 100 samples. The
// last row breaks all three rules and must report the first one.
TEST(SyncImapHistoryRules, ManifestAuditBounds) {
  struct Case {
    std::uint64_t max;
    const char* salt;
    std::uint64_t samples;
    const char* error;  // "" when accepted
  } cases[] = {
      {0, "s", 10, "IMAP manifest max_messages must be between 1 and 100000"},
      {100'001, "s", 10, "IMAP manifest max_messages must be between 1 and 100000"},
      {100'000, "s", 100, ""},
      {1, "s", 1, ""},
      {10, "", 10, "IMAP manifest fingerprint salt must not be empty"},
      {10, "s", 0, "IMAP manifest sample_limit must be between 1 and 100"},
      {10, "s", 101, "IMAP manifest sample_limit must be between 1 and 100"},
      {0, "", 0, "IMAP manifest max_messages must be between 1 and 100000"},  // checked in this order
  };
  for (const auto& c : cases) {
    auto checked = check_manifest_audit_bounds(c.max, c.salt, c.samples);
    // Success maps to an empty string, so one comparison covers accepted and refused rows alike.
    EXPECT_EQ(checked ? std::string() : checked.error().payload(), c.error) << c.max << " " << c.samples;
  }
}

TEST(SyncImapHistoryRules, FingerprintsAndImapEntries) {
  // Literal values pin the hash, so a change to the algorithm or to how salt and key are combined
  // fails here.
  EXPECT_EQ(sync_manifest::manifest_fingerprint("x", "k"), "92c63324f72f4b12");
  auto entry = sync_manifest::imap_manifest_entry("INBOX", " Inbox ", 7, 42, false, true);
  // The length 10 is needed because the key holds NUL separators (5 + 1 + 1 + 1 + 2), and a plain
  // C string would stop after INBOX. The literals are split so that "\0" followed by a digit isn't
  // read as one octal escape.
  EXPECT_EQ(entry.key, std::string("INBOX\0" "7\0" "42", 10));
  EXPECT_EQ(sync_manifest::manifest_fingerprint("s1", entry.key), "982977890739d48f");
  EXPECT_EQ(entry.labels, (std::set<std::string>{"inbox"}));
  // The fifth argument is inverted on the way in: false makes the entry unread.
  EXPECT_TRUE(entry.unread);
  EXPECT_TRUE(entry.starred);
  EXPECT_EQ(entry.thread, "");
  EXPECT_EQ(entry.internal_timestamp, 0);
  // A blank label is dropped after trimming, not stored as an empty string.
  EXPECT_TRUE(sync_manifest::imap_manifest_entry("INBOX", "  ", 7, 42, true, false).labels.empty());
}

// All fields but the key keep their defaults, so two entries with one key differ only where a test
// changes them.
ManifestEntry entry(std::string key) {
  ManifestEntry e;
  e.key = std::move(key);
  return e;
}

TEST(SyncImapHistoryRules, ManifestComparison) {
  const auto fp = [](const char* key) { return sync_manifest::manifest_fingerprint("s", key); };
  {
    // Duplicates are indexed first, so they take the one sample.
    auto c = sync_manifest::compare_manifests({entry("A"), entry("B"), entry("B")}, {entry("A"), entry("C")}, "s", 1);
    ASSERT_TRUE(c);
    // The three are B duplicated remotely, B missing locally and C missing remotely. With one
    // sample taken, two are omitted.
    EXPECT_EQ(c->total_mismatches, 3u);
    EXPECT_EQ(c->duplicate_remote_fingerprints, (std::vector<std::string>{fp("B")}));
    EXPECT_TRUE(c->missing_local_fingerprints.empty());
    EXPECT_TRUE(c->missing_remote_fingerprints.empty());
    EXPECT_EQ(c->omitted_samples, 2u);
    // Counts cover the raw input, so the repeated B counts twice.
    EXPECT_EQ(c->remote_count, 3u);
    EXPECT_EQ(c->local_count, 2u);
  }
  {
    auto c = sync_manifest::compare_manifests({entry("A"), entry("B"), entry("B")}, {entry("A"), entry("C")}, "s", 500);
    ASSERT_TRUE(c);
    // B appears once here although the remote side lists it twice.
    EXPECT_EQ(c->missing_local_fingerprints, (std::vector<std::string>{fp("B")}));
    EXPECT_EQ(c->missing_remote_fingerprints, (std::vector<std::string>{fp("C")}));
    EXPECT_EQ(c->omitted_samples, 0u);
  }
  {
    // A limit of 500 samples only 100 of 150 missing keys.
    std::vector<ManifestEntry> remote;
    // Starting at 1000 keeps every number four digits long, so string order equals numeric order.
    // With plain numbers, "k10" would sort before "k2".
    for (int i = 0; i < 150; ++i) remote.push_back(entry("k" + std::to_string(1000 + i)));
    auto c = sync_manifest::compare_manifests(remote, {}, "s", 500);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->missing_local_fingerprints.size(), 100u);
    EXPECT_EQ(c->missing_local_fingerprints.front(), fp("k1000"));  // samples follow key order
    EXPECT_EQ(c->omitted_samples, 50u);
    // The cap limits the samples only; the total still counts all 150.
    EXPECT_EQ(c->total_mismatches, 150u);
  }
  {
    auto remote = entry("A");
    auto local = entry("A");
    local.unread = true;
    local.internal_timestamp = 5;
    local.labels = {"x"};
    auto c = sync_manifest::compare_manifests({remote}, {local}, "s", 10);
    ASSERT_TRUE(c);
    ASSERT_EQ(c->field_mismatches.size(), 1u);
    // Fields come in a fixed order, not the order of the assignments above, and the equal ones are
    // left out. Three differing fields on one message still make one mismatch.
    EXPECT_EQ(c->field_mismatches[0].fields,
              (std::vector<ManifestField>{ManifestField::Labels, ManifestField::Unread,
                                          ManifestField::InternalTimestamp}));
    EXPECT_EQ(c->total_mismatches, 1u);
    auto json = sync_manifest::comparison_json(*c);
    // The exact text can be compared because nlohmann::json keeps object keys sorted by default.
    // The message is named by its salted fingerprint, not by its key.
    EXPECT_EQ(json.dump(),
              R"({"duplicateLocalFingerprints":[],"duplicateRemoteFingerprints":[],"fieldMismatches":[{"fields":)"
              R"(["labels","unread","internal_timestamp"],"messageFingerprint":")" +
                  fp("A") +
                  R"("}],"localCount":1,"missingLocalFingerprints":[],"missingRemoteFingerprints":[],)"
                  R"("omittedSamples":0,"remoteCount":1,"totalMismatches":1})");
  }
  {
    // Entries are matched by key, so input order makes no difference.
    auto same = sync_manifest::compare_manifests({entry("A"), entry("B")}, {entry("B"), entry("A")}, "s", 10);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->total_mismatches, 0u);
  }
  // An empty salt is refused even when there is nothing to fingerprint.
  auto unsalted = sync_manifest::compare_manifests({}, {}, "", 10);
  ASSERT_FALSE(unsalted);
  EXPECT_EQ(unsalted.error(), "manifest fingerprint salt must not be empty");
}

}  // namespace
}  // namespace pimo::sync_imap

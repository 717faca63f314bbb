// The invoice scan's own rules and store work: the remembered mailbox and
// the order of candidates, the window criteria, the cursor text, the folder
// keys of an account and the lookup of stored candidates by their address
// and generation, on a migrated database.
#include <chrono>
#include <limits>

#include <gtest/gtest.h>

#include "core/sync_imap/invoice_pages.h"
#include "core/sync_imap/mailbox_dates.h"
#include "core/sync_imap/page_persistence.h"
#include "support/fake_environment.h"
#include "support/schema_support.h"

namespace pimo::sync_imap {
namespace {

using imap_client::FetchedMessage;
using Keys = std::vector<std::string>;

constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr std::int64_t kJune1 = 1'748'736'000'000;  // 2025-06-01T00:00:00Z
// One day in milliseconds, the unit of the window bounds. The expected dates below divide by 1000
// because imap_search_date takes seconds.
constexpr std::int64_t kDay = 86'400'000;

TEST(SyncImapInvoiceRules, RememberedMailboxComesFirst) {
  // Account, a NUL byte and the mailbox in lower case. The length 11 is 3 + 1 + 7 and has to be
  // given, because a string built from the literal alone would stop at the NUL.
  EXPECT_EQ(invoice_mailbox_key("acc", "ARCHIVE"), std::string("acc\0archive", 11));
  // The memory is reached without a database connection and is not tied to a fixture, so this test
  // uses account names of its own.
  EXPECT_EQ(remembered_invoice_mailbox("acc-order", "archive"), std::nullopt);
  remember_invoice_mailbox("acc-order", "Archive", "Old");
  // The same key as the line above, since case is ignored in it. The later value replaces "Old"
  // and keeps its own spelling.
  remember_invoice_mailbox("acc-order", "ARCHIVE", "Kept");
  EXPECT_EQ(remembered_invoice_mailbox("acc-order", "archive"), "Kept");
  EXPECT_EQ(remembered_invoice_mailbox("acc-other", "archive"), std::nullopt);
  EXPECT_EQ(remembered_invoice_mailbox("acc-order", "inbox"), std::nullopt);

  // The remembered mailbox goes first in its remembered spelling. Both "kept" and "KEPT" are
  // dropped as repeats of it, ignoring case, and the others keep their order.
  EXPECT_EQ(invoice_mailbox_order({"Archive", "kept", "Archives", "KEPT"}, "Kept"),
            (Keys{"Kept", "Archive", "Archives"}));
  // A remembered mailbox is tried even when it is not among the candidates.
  EXPECT_EQ(invoice_mailbox_order({"Archive", "Archives"}, "Kept"), (Keys{"Kept", "Archive", "Archives"}));
  EXPECT_EQ(invoice_mailbox_order({"Archive", "Archives"}, std::nullopt), (Keys{"Archive", "Archives"}));
}

// SINCE is the date of the start minus one day. BEFORE, which excludes its own date, is the end
// plus one day less a millisecond, cut to a date. An end at midnight of 1 June gives 01-Jun, and
// one millisecond later gives 02-Jun.
TEST(SyncImapInvoiceRules, WindowCriteriaReachOneDayPastEachEnd) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Dates before 1970 need rounding down. For -1 the start is -86,400,001 ms, which is -86,401 s
  // and 30 December; plain division gives -86,400 s and 31 December. The "- 1" in the lowest case
  // does that rounding by hand. At either limit of the type the sum stops at the limit instead of
  // overflowing.
  struct Case {
    const char* name;
    std::int64_t after, before;
    std::string criteria;
  } cases[] = {
      {"one day in June", kJune1, kJune1 + kDay, "SINCE 31-May-2025 BEFORE 02-Jun-2025"},
      {"ending at midnight", kJune1 - kDay / 2, kJune1, "SINCE 30-May-2025 BEFORE 01-Jun-2025"},
      {"ending just after midnight", kJune1 - kDay / 2, kJune1 + 1, "SINCE 30-May-2025 BEFORE 02-Jun-2025"},
      {"the epoch", 0, 0, "SINCE 31-Dec-1969 BEFORE 01-Jan-1970"},
      {"a millisecond before the epoch", -1, -1, "SINCE 30-Dec-1969 BEFORE 01-Jan-1970"},
      {"saturating at the top", kMax, kMax,
       "SINCE " + mailbox_dates::imap_search_date((kMax - kDay) / 1000) + " BEFORE " +
           mailbox_dates::imap_search_date(kMax / 1000)},
      {"saturating at the bottom", kMin, kMin,
       "SINCE " + mailbox_dates::imap_search_date(kMin / 1000 - 1) + " BEFORE " +
           mailbox_dates::imap_search_date((kMin + kDay - 1) / 1000 - 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(invoice_window_criteria(c.after, c.before), c.criteria) << c.name;
}

TEST(SyncImapInvoiceRules, CursorText) {
  // The whole text must be digits after at most one plus sign; spaces are not trimmed. The largest
  // 32-bit value is accepted and the next one is not. Text that cannot be read gives the same
  // result as no text, while "0" is a cursor of its own.
  struct Case {
    std::optional<std::string> text;
    std::optional<std::uint32_t> cursor;
  } cases[] = {
      {std::nullopt, std::nullopt}, {"abc", std::nullopt},       {"", std::nullopt},
      {"42", 42},                   {"+42", 42},                 {"0", 0},
      {"4294967295", 4'294'967'295u}, {"4294967296", std::nullopt}, {"-1", std::nullopt},
      {" 7", std::nullopt},         {"7 ", std::nullopt},        {"++7", std::nullopt},
      {"+", std::nullopt},          {"7a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_invoice_cursor(c.text), c.cursor) << c.text.value_or("(none)");
}

// A fresh migrated database and a pinned clock for each test. These tests need rows from several
// generations and accounts, so much of the data is inserted with plain SQL.
class SyncImapInvoiceStore : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set_wall_clock([] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(kNow)); });
    db_ = std::make_unique<test::TestDb>(test::database_at(db::kLatestSchemaVersion));
  }
  db::Connection& conn() { return *db_->conn; }
  std::vector<test::Row> rows(const std::string& sql) { return test::query_rows(db_->get(), sql); }
  void exec(const std::string& sql) {
    auto done = test::exec_sql(db_->get(), sql);
    ASSERT_TRUE(done) << done.error();
  }
  // The UID is added to the received time as milliseconds, so messages of one page differ in time
  // and stay on 1 June.
  static FetchedMessage message(std::uint32_t uid, const std::string& id) {
    FetchedMessage m;
    m.uid = uid;
    m.raw = "From: shop@pimo.test\r\nSubject: Invoice " + std::to_string(uid) + "\r\nMessage-ID: <" + id +
            ">\r\nDate: Sun, 1 Jun 2025 10:00:00 +0000\r\n\r\n";
    m.internal_date = kJune1 + uid;
    return m;
  }
  test::FakeEnvironment env_;
  std::unique_ptr<test::TestDb> db_;
};

TEST_F(SyncImapInvoiceStore, FolderKeysOfAnAccount) {
  struct State {
    const char* mailbox;
    const char* folder;
    // Written as a time stamp when true and as NULL when false; only NULL counts as a folder in
    // use.
    bool retired = false;
  };
  // The rules in the table: "all" replaces the other keys; otherwise the inbox comes first, with
  // or without a row, then the archive, then dynamic keys in key order, so imap:aaa goes before
  // imap:ccc although Zeta was inserted first. Sent and Trash are not scanned. A mailbox listed
  // under two keys is scanned once, under its standard key.
  struct Case {
    const char* name;
    std::vector<State> states;
    Keys keys;
  } cases[] = {
      {"nothing synced", {}, {"inbox"}},
      {"standard folders", {{"INBOX", "inbox"}, {"Sent", "sent"}, {"Archive", "archive"}, {"Trash", "trash"}},
       {"inbox", "archive"}},
      {"an All mailbox", {{"INBOX", "inbox"}, {"Archive", "archive"}, {"All Mail", "all"}}, {"all"}},
      {"no inbox row", {{"Projects", "imap:bbb"}, {"Archive", "archive"}}, {"inbox", "archive", "imap:bbb"}},
      {"dynamic folders by key, retired ones left out",
       {{"INBOX", "INBOX"}, {"Zeta", "imap:ccc"}, {"Alpha", "imap:aaa"}, {"Gone", "imap:bbb", true}},
       {"inbox", "imap:aaa", "imap:ccc"}},
      {"one mailbox under two keys", {{"INBOX", "inbox"}, {"Archive", "archive"}, {"ARCHIVE", "imap:aaa"}},
       {"inbox", "archive"}},
      {"two mailboxes under one key", {{"INBOX", "inbox"}, {"Old Inbox", "inbox"}}, {"inbox"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the rows of the case before, including those of the other account.
    exec("DELETE FROM imap_mailbox_state");
    // Account b has an All mailbox in every case. If the query did not filter by account, each
    // case would answer with "all" alone.
    exec("INSERT INTO imap_mailbox_state (account_id, mailbox, logical_folder) VALUES ('b', 'All Mail', 'all')");
    for (const auto& s : c.states)
      exec(std::string("INSERT INTO imap_mailbox_state (account_id, mailbox, logical_folder, dynamic_retired_at_ms) "
                       "VALUES ('a', '") +
           s.mailbox + "', '" + s.folder + "', " + (s.retired ? "5" : "NULL") + ")");
    auto keys = invoice_scan_folder_keys(conn(), "a");
    ASSERT_TRUE(keys) << keys.error().debug_message();
    EXPECT_EQ(*keys, c.keys);
  }
  // The statement prepared above fails when it runs.
  exec("ALTER TABLE imap_mailbox_state RENAME TO moved_state");
  auto failed = invoice_scan_folder_keys(conn(), "a");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), sync_types::SyncError::Kind::Db);
  // The name of the step, then SQLite's own message, compared in full.
  EXPECT_EQ(failed.error().payload(), "query invoice mailbox plan: no such table: imap_mailbox_state");
}

TEST_F(SyncImapInvoiceStore, StoredCandidatesAreFoundByAddressAndGeneration) {
  // An older generation of INBOX left a row under the same UID: another message.
  exec("INSERT INTO mail_messages (message_id, thread_id, account_id, folder, imap_mailbox, imap_uidvalidity, "
       "imap_uid) VALUES ('imap:6:5:INBOX', 'old-thread', 'a', 'inbox', 'INBOX', 6, 5)");
  // A message whose local id survived a verified relocation to UID 8.
  exec("INSERT INTO mail_messages (message_id, thread_id, account_id, folder, imap_mailbox, imap_uidvalidity, "
       "imap_uid, imap_local_identity_stable) VALUES ('imap:7:2:Archive', 'kept-thread', 'a', 'inbox', 'INBOX', 7, "
       "8, 1)");
  // Three kinds of candidate: UID 5 also exists in an older generation, UID 6 is simply new, and
  // UID 8 is already stored under an id from another mailbox.
  const std::vector<FetchedMessage> page = {message(5, "new5@pimo.test"), message(6, "new6@pimo.test"),
                                            message(8, "moved@pimo.test")};
  auto stored = persist_imap_page(conn(), "a", "inbox", "INBOX", 7, page);
  ASSERT_TRUE(stored) << stored.error().debug_message();
  // The new UID 5 is stored beside the old one and does not overwrite it, because the generation
  // is part of a message's address.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM mail_messages WHERE imap_uid = 5"), (std::vector<test::Row>{{"2"}}));

  auto ids = resolve_invoice_candidate_ids(conn(), "a", "INBOX", 7, page);
  ASSERT_TRUE(ids) << ids.error().debug_message();
  // An id normally reads generation, UID, mailbox, but UID 8 keeps "imap:7:2:Archive" and does not
  // become "imap:7:8:INBOX". The ids must therefore be looked up and not built from the address.
  // They come back in the order of the candidates.
  EXPECT_EQ(*ids, (Keys{"imap:7:5:INBOX", "imap:7:6:INBOX", "imap:7:2:Archive"}));

  // The Message-IDs "x" and "y" match nothing stored. UID 5 is still found in the first case and
  // the error names UID 9, so only the address counts in the lookup.
  struct Case {
    const char* name;
    std::string account, mailbox;
    std::uint32_t uidvalidity;
    std::vector<FetchedMessage> candidates;
    std::string error;
  } cases[] = {
      {"a UID never stored", "a", "INBOX", 7, {message(5, "x"), message(9, "y")},
       "resolve persisted invoice candidate UID 9: query returned no rows"},
      {"another generation", "a", "INBOX", 8, {message(5, "x")},
       "resolve persisted invoice candidate UID 5: query returned no rows"},
      {"another mailbox", "a", "Archive", 7, {message(6, "x")},
       "resolve persisted invoice candidate UID 6: query returned no rows"},
  };
  // One candidate that is not found fails the whole call; no partial list of ids is returned.
  for (const auto& c : cases) {
    auto missing = resolve_invoice_candidate_ids(conn(), c.account, c.mailbox, c.uidvalidity, c.candidates);
    ASSERT_FALSE(missing) << c.name;
    EXPECT_EQ(missing.error().kind(), sync_types::SyncError::Kind::Db) << c.name;
    EXPECT_EQ(missing.error().payload(), c.error) << c.name;
  }
  // With the table gone the lookup fails for another reason than a missing row, and the error
  // still names the first candidate, UID 5.
  exec("ALTER TABLE mail_messages RENAME TO moved_messages");
  auto failed = resolve_invoice_candidate_ids(conn(), "a", "INBOX", 7, page);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().payload().starts_with("resolve persisted invoice candidate UID 5: "))
      << failed.error().payload();
}

}  // namespace
}  // namespace pimo::sync_imap

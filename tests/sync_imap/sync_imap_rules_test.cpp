// The pure rules of the IMAP sync engine, as case tables: folder keys and
// candidates, the due dynamic mailboxes, the complete-audit and history
// reopen rules, the sender, thread id, delivery addresses, snippet, header
// fields and identity of a projected message, the retry schedule, the
// partial text and the IMAP failure mapping.
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include "core/imap_client/identity.h"
#include "core/mime_headers.h"
#include "core/sync_imap/cancellable_steps.h"
#include "core/sync_imap/credentials.h"
#include "core/sync_imap/message_content.h"
#include "core/sync_imap/page_persistence.h"
#include "core/sync_imap/reconciliation.h"
#include "core/sync_imap/run_bookkeeping.h"
#include "core/sync_imap/sync_pass.h"
#include "core/sync_imap/sync_plan.h"
#include "core/text.h"
#include "support/accounts.h"
#include "support/header_blocks.h"
#include "support/temp_dir.h"

namespace pimo::sync_imap {
namespace {

using imap_client::ImapSearchMailbox;
namespace mc = message_content;

// Rebuilds the key without the engine's help, so a change to the hashed input or the output form
// shows up as a mismatch. The account and mailbox are joined with NUL bytes, which keeps pairs
// such as "a" with "bc" and "ab" with "c" from hashing the same input.
std::string expected_key(const std::string& account, const std::string& mailbox) {
  // The explicit std::string matters: adding '\0' to a bare literal would be pointer arithmetic
  // and the NUL would be lost. On a std::string it appends a real byte, and input.size() then
  // counts it.
  std::string input = std::string("pimo-imap-folder-v1") + '\0' + account + '\0' + mailbox;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out = "imap:";
  // Each byte gives two lower-case digits, high half first: 0xAF becomes "a" (10) and then "f"
  // (15).
  for (unsigned char b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

TEST(SyncImapRules, FolderKeysAreStableDigestsPerAccountAndMailbox) {
  const auto key = imap_folder_key("acc_1", "Projects");
  EXPECT_EQ(key, expected_key("acc_1", "Projects"));
  // Five characters of "imap:" and two hex digits for each of the 32 digest bytes.
  EXPECT_EQ(key.size(), 5u + 64u);
  EXPECT_EQ(imap_folder_key("acc_1", "Projects"), key);
  EXPECT_NE(imap_folder_key("acc_2", "Projects"), key);
  // The mailbox name is hashed as written, so names that differ only in case get separate keys,
  // unlike the candidate list, where such names count as one.
  EXPECT_NE(imap_folder_key("acc_1", "projects"), key);
}

TEST(SyncImapRules, FolderCandidatesFollowPreferredListingAndProvider) {
  const std::vector<ImapSearchMailbox> listing = {
      {"INBOX", "inbox", false, false},     {"Sent Items", "sent", false, false}, {"Sent", "other", false, false},
      {"All Mail", "all", true, false},     {"Archive", "archive", false, false}, {"Starred", "other", false, true},
  };
  // The cases hold spans into these arrays, so the arrays must outlive the table.
  const std::string_view sent_names[] = {"Sent", "Sent Messages"};
  const std::string_view archive_names[] = {"Archive"};
  struct Case {
    const char* name;
    std::optional<std::string> preferred;
    std::string folder;
    std::span<const std::string_view> provider;
    bool with_listing;
    std::vector<std::string> expected;
  };
  // In the second case "SENT" stays as the caller spelled it and suppresses the listed "Sent",
  // while "Sent Items" still comes in through its role. In the third, subspan(1) leaves only "Sent
  // Messages", which the listing lacks, and "Sent" drops out because its role is "other".
  const Case cases[] = {
      {"role and provider name, in listing order", std::nullopt, "sent", sent_names, true, {"Sent Items", "Sent"}},
      {"preferred first, no duplicate in another case", "SENT", "sent", sent_names, true, {"SENT", "Sent Items"}},
      {"unlisted provider names are not tried", std::nullopt, "sent", std::span<const std::string_view>(sent_names).subspan(1), true,
       {"Sent Items"}},
      {"\\All is an archive candidate", std::nullopt, "archive", archive_names, true, {"All Mail", "Archive"}},
      {"without a listing the provider names in order", "Old", "sent", sent_names, false,
       {"Old", "Sent", "Sent Messages"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Left as nullopt, not as an empty list, when the case has no listing: that is the state in
    // which provider names are returned unchecked.
    std::optional<std::vector<ImapSearchMailbox>> given;
    if (c.with_listing) given = listing;
    EXPECT_EQ(folder_mailbox_candidates(c.preferred, c.folder, c.provider, given), c.expected);
  }
}

TEST(SyncImapRules, DueDynamicMailboxesKeepTheQuotaAndTheFiveMinuteRule) {
  const std::int64_t now = 10'000'000'000;
  std::vector<DynamicImapMailboxScheduleEntry> twelve;
  // Names run against the index so that input order can't pass for the right order. Entries 0 and
  // 1 are box11 and box10, both never synced; entry 11 is box0 with the oldest real time, now -
  // 400'011.
  for (int i = 0; i < 12; ++i)
    twelve.push_back({"imap:k" + std::to_string(i), "box" + std::to_string(11 - i), i < 2 ? 0 : now - 400'000 - i});
  auto [due, deferred] = due_dynamic_mailboxes(twelve, now);
  // All twelve are past the five minutes, so the quota of eight leaves four over.
  EXPECT_EQ(deferred, 4u);
  ASSERT_EQ(due.size(), 8u);
  // Never synced first (ties by name), then the oldest.
  EXPECT_EQ(due[0].mailbox, "box10");
  EXPECT_EQ(due[1].mailbox, "box11");
  EXPECT_EQ(due[2].mailbox, "box0");

  struct Case {
    std::int64_t age_ms;
    bool due;
  };
  // The limit is inclusive: 300'000 ms is due, one millisecond less is not.
  for (auto c : {Case{299'000, false}, Case{299'999, false}, Case{300'000, true}, Case{600'000, true}}) {
    auto [one, rest] = due_dynamic_mailboxes({{"imap:x", "X", now - c.age_ms}}, now);
    EXPECT_EQ(one.size() == 1, c.due) << c.age_ms;
    // A mailbox that isn't due yet is not counted as deferred; the second value covers only due
    // ones that the quota pushed out.
    EXPECT_EQ(rest, 0u);
  }
  // The same mailbox twice is planned once.
  auto [twice, none] = due_dynamic_mailboxes({{"imap:a", "A", 0}, {"imap:a", "A", 0}}, now);
  EXPECT_EQ(twice.size(), 1u);
}

TEST(SyncImapRules, CompleteAuditIsDueAfterSevenDaysOrWithoutABase) {
  const std::int64_t start = 2'000'000'000'000;
  struct Case {
    std::int64_t last_reconcile_ms;
    bool due;
  };
  // Zero, a negative time and a time after the start all count as having no base, so the audit is
  // due. Seven days are 604'800'000 ms, and exactly that age is already due.
  const Case cases[] = {
      {0, true}, {-5, true}, {start + 1, true}, {start - 604'800'000, true}, {start - 604'799'999, false}, {start, false},
  };
  for (auto c : cases) EXPECT_EQ(complete_audit_due(c.last_reconcile_ms, start), c.due) << c.last_reconcile_ms;
}

TEST(SyncImapRules, HistoryReopensOnlyForAnUnknownUidOfACompleteHistory) {
  struct Case {
    const char* name;
    bool same;
    bool complete;
    std::vector<std::uint32_t> present;
    std::vector<std::uint32_t> known;
    std::optional<std::uint32_t> floor;
    HistoryReopen expected;
  };
  // The expected value is the reopen flag with the floor to reopen from; {} means no reopen. In
  // the first case UID 3 is present, unknown and below floor 5, so the history reopens with 5. UID
  // 9 in the third case lies above the floor and doesn't count. The last two rows carry an unknown
  // UID 1 below the floor, so only the failed precondition holds the reopen back.
  const Case cases[] = {
      {"unknown UID below the floor", true, true, {3, 5, 6}, {5, 6}, 5, {true, 5}},
      {"every lower UID is a known failure", true, true, {3, 5}, {3, 5}, 5, {}},
      {"unknown UID above the floor only", true, true, {5, 9}, {5}, 5, {}},
      {"no floor, an unknown UID", true, true, {7}, {}, std::nullopt, {true, std::nullopt}},
      {"no floor, nothing present", true, true, {}, {}, std::nullopt, {}},
      {"history not complete", true, false, {1}, {5}, 5, {}},
      {"other generation", false, true, {1}, {5}, 5, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(history_reopen_floor(c.same, c.complete, c.present, c.known, c.floor), c.expected) << c.name;
}

TEST(SyncImapRules, SenderSplit) {
  struct Case {
    const char* from;
    const char* sender;
    const char* email;
  };
  // Quotes and outer blanks go, also inside the angle brackets. In the fourth row '>' comes before
  // '<', so there is no bracketed address and the whole text serves as both name and address.
  const Case cases[] = {
      {"\"Bob Example\" <bob@pimo.test>", "Bob Example", "bob@pimo.test"},
      {"  Ann <ann@pimo.test >  ", "Ann", "ann@pimo.test"},
      {"carol@pimo.test", "carol@pimo.test", "carol@pimo.test"},
      {"odd> value <x", "odd> value <x", "odd> value <x"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto [sender, email] = mc::split_sender(c.from);
    EXPECT_EQ(sender, c.sender) << c.from;
    EXPECT_EQ(email, c.email) << c.from;
  }
}

TEST(SyncImapRules, ThreadIdPrefersTheOldestReference) {
  struct Case {
    const char* references;
    const char* in_reply_to;
    const char* message_id;
    const char* expected;
  };
  // The first row has a different In-Reply-To to show that the first reference wins over it. Blank
  // text and an empty "<>" count as missing, which is how the last row falls through to the local
  // id.
  const Case cases[] = {
      {"<m1@pimo.test> <m0@pimo.test>", "<m0@pimo.test>", "<m2@pimo.test>", "m1@pimo.test"},
      {"", " <r@pimo.test> ", "<m@pimo.test>", "r@pimo.test"},
      {"", "", "<m@pimo.test>", "m@pimo.test"},
      {"  ", "<>", "", "imap:7:42:INBOX"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mc::thread_id_for(c.references, c.in_reply_to, c.message_id, mc::local_message_id(7, 42, "INBOX")),
              c.expected);
}

TEST(SyncImapRules, DeliveryAddressesKeepSixteenAndDropLongValues) {
  std::vector<std::string> values;
  // Seventeen addresses, d0 to d16, one more than is kept.
  for (int i = 0; i < 17; ++i) values.push_back("d" + std::to_string(i) + "@pimo.test");
  auto joined = mc::join_delivery_addresses(values);
  EXPECT_NE(joined.find("d15@pimo.test"), std::string::npos);
  EXPECT_EQ(joined.find("d16@pimo.test"), std::string::npos);
  // The overlong value is left out whole, not cut, and its neighbours are joined as if it had not
  // been there.
  EXPECT_EQ(mc::join_delivery_addresses({"a@x", std::string(4'097, 'x'), "b@x"}), "a@x, b@x");
  EXPECT_EQ(mc::join_delivery_addresses({}), "");
}

TEST(SyncImapRules, Snippet) {
  struct Case {
    std::string body;
    std::string fallback;
    std::string expected;
  };
  const std::string han = "\xe4\xb8\xad";  // one three-byte character
  // 201 characters are 603 bytes. The limit counts characters, so 200 of them, or 600 bytes,
  // remain; a cut at 200 bytes would split the 67th character.
  std::string long_han;
  for (int i = 0; i < 201; ++i) long_han += han;
  // The fallback is used only when the body holds nothing but white space, and it is trimmed too.
  // Runs of white space inside the body shrink to one space.
  const Case cases[] = {
      {std::string(250, 'a'), "s", std::string(200, 'a')},
      {" \n\t ", "  Subject line  ", "Subject line"},
      {"one\r\n\ttwo   three", "", "one two three"},
      {long_han, "", long_han.substr(0, 600)},
  };
  for (const auto& c : cases) EXPECT_EQ(mc::build_snippet(c.body, c.fallback), c.expected);
}

TEST(SyncImapRules, RetryScheduleDoublesThenBlocks) {
  const std::int64_t now = 1'000;
  // One minute, doubled per attempt: attempt 7 waits 60'000 * 64 = 3'840'000 ms.
  const std::int64_t delays[] = {60'000, 120'000, 240'000, 480'000, 960'000, 1'920'000, 3'840'000};
  for (int attempt = 1; attempt <= 7; ++attempt) {
    auto step = retry_step(attempt, now);
    EXPECT_EQ(step.status, "pending");
    EXPECT_EQ(step.next_attempt_at_ms, now + delays[attempt - 1]) << attempt;
  }
  // The largest attempt number must also end in "blocked", so the delay can't be worked out by
  // doubling before the attempt limit is checked.
  for (std::int64_t attempt : std::initializer_list<std::int64_t>{8, 9, std::numeric_limits<std::int64_t>::max()}) {
    auto step = retry_step(attempt, now);
    EXPECT_EQ(step.status, "blocked");
    EXPECT_EQ(step.next_attempt_at_ms, std::nullopt);
  }
  // Only 5 ms are left before the type's maximum, so adding 60'000 would overflow; the time is
  // held at the maximum instead.
  EXPECT_EQ(retry_step(1, std::numeric_limits<std::int64_t>::max() - 5).next_attempt_at_ms,
            std::numeric_limits<std::int64_t>::max());
}

TEST(SyncImapRules, PartialAndRecoveryTexts) {
  // Roles are sorted and repeats removed before counting, so three entries give count=2.
  EXPECT_EQ(partial_mailbox_failure_text({"sent", "discovery", "sent"}),
            "IMAP_PARTIAL_MAILBOX_FAILURE count=2 roles=discovery,sent");
  EXPECT_EQ(awaiting_recovery_text(3, 1), "IMAP has 3 message(s) awaiting safe MIME recovery; 1 require user action");
  EXPECT_EQ(kMetadataFetchItems.size(), 199u);
}

TEST(SyncImapRules, ImapFailuresMapToSyncErrors) {
  using K = imap_client::ImapErrorKind;
  using S = sync_types::SyncError::Kind;
  struct Case {
    K imap;
    S sync;
  };
  // An incomplete snapshot is reported as a network failure and disabled IMAP as a denied login;
  // the kinds without such a counterpart become Other.
  const Case cases[] = {
      {K::Network, S::Network},     {K::AuthDenied, S::AuthDenied},        {K::IncompleteSnapshot, S::Network},
      {K::Protocol, S::Other},      {K::TargetChanged, S::Other},          {K::UnsupportedMutation, S::Other},
      {K::LocalStorage, S::Other},  {K::ImapDisabled, S::AuthDenied},
  };
  for (auto c : cases) {
    auto mapped = imap_client::to_sync_error({"LIST failed: x", c.imap});
    EXPECT_EQ(mapped.kind(), c.sync);
    // The text passes through unchanged, with no prefix from the mapping.
    EXPECT_EQ(mapped.payload(), "LIST failed: x");
  }
}

// The verdict over every Authentication-Results field of the header block;
// a block without one leaves the column NULL.
TEST(SyncImapRules, AuthenticationResultsGiveTheRemoteContentConcern) {
  struct Case {
    const char* name;
    std::string fields;
    std::optional<std::int64_t> concern;
  };
  // Three outcomes are kept apart: nullopt for no field, 0 for a field without a failure, 1 for a
  // failure. The last row puts the failing field second, so reading only the first one would give
  // 0.
  const Case cases[] = {
      {"no field", "", std::nullopt},
      {"all passed", "Authentication-Results: mx.pimo.test; spf=pass smtp.mailfrom=a@b.test; dkim=pass\r\n", 0},
      {"DKIM failed", "Authentication-Results: mx.pimo.test; dkim=fail (bad signature) header.d=b.test\r\n", 1},
      {"one of two fields failed",
       "Authentication-Results: mx.pimo.test; spf=pass\r\nAuthentication-Results: relay.test; dmarc=fail\r\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    imap_client::FetchedMessage m;
    m.uid = 4;
    // The final "\r\n" is the empty line that closes the header block, needed with or without
    // extra fields.
    m.raw = "From: a@b.test\r\nSubject: s\r\n" + c.fields + "\r\n";
    auto projection = message_content::project_fetched_messages("a", "inbox", "INBOX", 7, {m}, 0);
    ASSERT_EQ(projection.rows.size(), 1u);
    EXPECT_EQ(projection.rows[0].remote_content_auth_concern, c.concern);
  }
}

// Whichever way the projection reads a block's fields, a row holds the full
// parse's first values and the identity of the block's bytes; a block the
// full parse refuses is a failed message.
TEST(SyncImapRules, AProjectedRowKeepsTheFieldsAndIdentityOfItsBytes) {
  std::vector<std::string> blocks;
  for (auto& c : test::written_header_blocks()) blocks.push_back(std::move(c.bytes));
  for (auto& b : test::generated_plain_header_blocks(200)) blocks.push_back(std::move(b));
  for (const auto& block : blocks) {
    SCOPED_TRACE(text::debug_quoted(std::string_view(block).substr(0, 200)));
    imap_client::FetchedMessage m;
    m.uid = 9;
    // The size is part of the message identity, so the same 777 goes into the expected hash below.
    m.rfc822_size = 777;
    m.raw = block;
    auto projection = mc::project_fetched_messages("a", "inbox", "INBOX", 7, {m}, 0);
    // The full parser is the reference here: its refusal decides whether a row or a failed UID is
    // expected.
    auto full = mime_headers::parse_header_fields(block);
    if (!full) {
      EXPECT_TRUE(projection.rows.empty());
      EXPECT_EQ(projection.failed_uids, std::vector<std::uint32_t>{9});
      continue;
    }
    ASSERT_EQ(projection.rows.size(), 1u);
    const auto& row = projection.rows[0];
    // Names match without regard to ASCII case and the first match wins. A missing field gives an
    // empty string, so the row must hold an empty value for it as well.
    auto first = [&](std::string_view name) {
      for (const auto& f : *full)
        if (text::ascii_iequals(f.name, name)) return f.value;
      return std::string();
    };
    EXPECT_EQ(row.subject, first("Subject"));
    EXPECT_EQ(row.recipients_to, first("To"));
    EXPECT_EQ(row.rfc_message_id, first("Message-ID"));
    EXPECT_EQ(row.reference_ids, first("References"));
    EXPECT_EQ(std::pair(row.sender, row.sender_email), mc::split_sender(first("From")));
    EXPECT_EQ(row.imap_identity_hash, imap_client::immutable_message_identity_hash(block, 777));
    const std::string date = first("Date");
    // Without a Date value the row holds no timestamp, rather than zero.
    EXPECT_EQ(row.date_ts, date.empty() ? std::nullopt : mime_headers::header_date_ms(date));
  }
}

// A Gmail account never reaches the IMAP pass: refused before any keyring
// read or server contact.
TEST(SyncImapRules, AGmailAccountIsRefused) {
  test::TempDir root;
  test::use_accounts(root.path(), {test::account_record("acc_gmail_refused", "gmail", "g@pimo.test")});
  // Both entry points must give this same error, compared as a whole value and not just by kind.
  const auto refusal = sync_types::SyncError::other("sync_imap can not handle non-IMAP provider 'gmail'");
  auto credentials = resolve_credentials("acc_gmail_refused");
  ASSERT_FALSE(credentials);
  EXPECT_EQ(credentials.error(), refusal);
  auto pass = run_sync_pass("acc_gmail_refused", std::nullopt, std::nullopt);
  ASSERT_FALSE(pass);
  EXPECT_EQ(pass.error(), refusal);
}

}  // namespace
}  // namespace pimo::sync_imap

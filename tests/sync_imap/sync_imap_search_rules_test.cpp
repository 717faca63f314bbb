// The pure rules of the remote IMAP search, as case tables: the mailbox
// plan of each scope, the plan digest, the client-side header filter, and
// the request and cursor as the "remoteSearch" support operation reads them.
#include <set>

#include <gtest/gtest.h>

#include "core/sync_imap/remote_search.h"
#include "core/sync_imap/search_commands.h"
#include "core/sync_imap/sync_plan.h"

namespace pimo::sync_imap {
namespace {

using imap_client::FetchedMessage;
using imap_client::ImapSearchMailbox;
using json = nlohmann::json;
using sync_types::SyncError;

// Only the names are compared in the plan cases, in order, so a wrong role or mark on a planned
// mailbox would not show there.
std::vector<std::string> names(const std::vector<ImapSearchMailbox>& mailboxes) {
  std::vector<std::string> out;
  for (const auto& m : mailboxes) out.push_back(m.name);
  return out;
}

// Each case plans one scope against one listing. A scope is matched without regard to surrounding
// blanks or letter case, and it may be a role, a folder key or a mailbox name.
TEST(SyncImapSearchRules, EachScopePlansItsMailboxesInListingOrder) {
  // The key comes from the same function that builds folder keys elsewhere, so the scope in the
  // folder key case equals the role on the Projects row exactly.
  const std::string projects = imap_folder_key("acc", "Projects");
  // Listed and sorted as the listing gives them; user mailboxes already
  // carry their folder keys, the \Flagged view keeps "other".
  const std::vector<ImapSearchMailbox> plain = {
      {"INBOX", "inbox", false, false}, {"Archive", "archive", false, false}, {"Projects", projects, false, false},
      {"Sent", "sent", false, false},   {"Starred", "other", false, true},    {"Trash", "trash", false, false},
      {"Junk", "spam", false, false}};
  // The third member marks the \All mailbox and the fourth the \Flagged view. With an \All mailbox
  // listed, INBOX and Sent drop out of both the default and the "anywhere" plan.
  const std::vector<ImapSearchMailbox> with_all = {{"All Mail", "all", true, false}, {"INBOX", "inbox", false, false},
                                                   {"Sent", "sent", false, false},   {"Starred", "other", false, true},
                                                   {"Trash", "trash", false, false}, {"Spam", "spam", false, false}};
  // None of these boxes is Trash, Spam or a flagged view, so the default plan keeps every one and
  // the count alone decides. The role "other" does not exclude a mailbox by itself; the flagged
  // mark does.
  std::vector<ImapSearchMailbox> many;
  for (int i = 0; i < 257; ++i) many.push_back({"Box" + std::to_string(i), "other", false, false});
  const std::vector<ImapSearchMailbox> most(many.begin(), many.begin() + 256);
  // A scope of blanks gives this error too. It is not treated like an absent scope, which would
  // plan the default mailboxes.
  const std::string unavailable = "requested IMAP search mailbox is unavailable";
  struct Case {
    const char* name;
    // The cases point at the listings above instead of copying them, so those must outlive the
    // table.
    const std::vector<ImapSearchMailbox>* listed;
    std::optional<std::string> scope;
    std::vector<std::string> planned;
    // Empty means the plan must succeed, and only then is `planned` looked at.
    std::string error;
  } cases[] = {
      {"no scope, no \\All: neither Trash, Spam nor the flagged view", &plain, std::nullopt,
       {"INBOX", "Archive", "Projects", "Sent"}, ""},
      {"\"all\" without \\All leaves out only the flagged view", &plain, "all",
       {"INBOX", "Archive", "Projects", "Sent", "Trash", "Junk"}, ""},
      {"\" Anywhere \" reads as anywhere", &plain, " Anywhere ",
       {"INBOX", "Archive", "Projects", "Sent", "Trash", "Junk"}, ""},
      {"no scope with \\All: only the \\All mailbox", &with_all, std::nullopt, {"All Mail"}, ""},
      {"anywhere with \\All adds Trash and Spam", &with_all, "anywhere", {"All Mail", "Trash", "Spam"}, ""},
      {"a role with blanks and capitals", &plain, " SENT ", {"Sent"}, ""},
      {"a role planned out by default", &plain, "trash", {"Trash"}, ""},
      {"a folder key", &plain, projects, {"Projects"}, ""},
      {"a mailbox name in another case", &plain, "projects", {"Projects"}, ""},
      {"\"other\" names the flagged view", &plain, "other", {"Starred"}, ""},
      {"a scope naming nothing", &plain, "nosuch", {}, unavailable},
      {"a scope of blanks", &plain, "   ", {}, unavailable},
      {"256 mailboxes are accepted", &most, std::nullopt, names(most), ""},
      {"257 are not", &many, std::nullopt, {}, "IMAP exposes more than 256 searchable mailboxes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = imap_search_mailbox_plan(*c.listed, c.scope);
    if (!c.error.empty()) {
      // The ASSERT forms end the whole test, not just this round, so the error is not read from a
      // result that holds a plan. The cases after a failing one do not run.
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error(), SyncError::other(c.error));
      continue;
    }
    ASSERT_TRUE(plan) << plan.error().debug_message();
    // The vectors are compared element by element, so a plan with the right mailboxes in another
    // order fails.
    EXPECT_EQ(names(*plan), c.planned);
  }
}

// Fixed digests pin the byte layout, and the variants show which changes to a plan must give
// another digest.
TEST(SyncImapSearchRules, TheDigestCoversEveryNameRoleAndPosition) {
  const std::vector<ImapSearchMailbox> base = {{"INBOX", "inbox", false, false}, {"Sent", "sent", false, false}};
  // SHA-256 of "pimo-imap-search-mailboxes-v1\0INBOX\0inbox\0Sent\0sent\0".
  EXPECT_EQ(imap_search_mailbox_digest(base), "b9c1dabf8421f837eb1ed0c2ae9855b2264f38f252361d114158d83457faca68");
  // An empty plan is valid input and has a fixed digest of its own.
  EXPECT_EQ(imap_search_mailbox_digest({}), "cada986bc9e868593199d7622157d79fdca117ae925ecaa0dddcbadc5b1566cc");
  // The \All and \Flagged marks are not part of it.
  EXPECT_EQ(imap_search_mailbox_digest({{"INBOX", "inbox", true, true}, {"Sent", "sent", false, false}}),
            imap_search_mailbox_digest(base));
  // In turn: order swapped, a role changed, a mailbox added, one dropped, and a letter moved from
  // name to role. In the last, "INBO" + "Xinbox" and "INBOX" + "inbox" join to the same letters,
  // so only the NUL between the fields keeps the digests apart.
  const std::vector<std::vector<ImapSearchMailbox>> variants = {
      {{"Sent", "sent", false, false}, {"INBOX", "inbox", false, false}},
      {{"INBOX", "inbox", false, false}, {"Sent", "other", false, false}},
      {{"INBOX", "inbox", false, false}, {"Sent", "sent", false, false}, {"Projects", "imap:x", false, false}},
      {{"INBOX", "inbox", false, false}},
      {{"INBO", "Xinbox", false, false}, {"Sent", "sent", false, false}},
  };
  // Starting with the base digest makes each variant differ from the base as well as from the
  // variants before it.
  std::set<std::string> seen = {imap_search_mailbox_digest(base)};
  for (const auto& v : variants) EXPECT_TRUE(seen.insert(imap_search_mailbox_digest(v)).second) << names(v).size();
}

// Builds a fetched message from its header block alone. A missing `internal_date` is how a message
// without INTERNALDATE is represented.
FetchedMessage hit(std::uint32_t uid, std::string headers, bool seen, bool flagged,
                   std::optional<std::int64_t> internal_date) {
  FetchedMessage m;
  m.uid = uid;
  m.raw = std::move(headers);
  m.seen = seen;
  m.flagged = flagged;
  m.internal_date = internal_date;
  return m;
}

TEST(SyncImapSearchRules, TheHeaderFilterKeepsWhatPassesEveryPresentCondition) {
  // The dates are 1000, 2000 and 3000 so that a bound can fall exactly on one. UID 1 has encoded
  // words in From and Subject, and UID 3 has neither From nor To.
  const std::vector<FetchedMessage> page = {
      hit(1,
          "From: =?UTF-8?Q?Zo=C3=AB_Example?= <zoe@pimo.test>\r\nTo: ann@pimo.test\r\nCc: Bob <bob@pimo.test>\r\n"
          "Subject: =?UTF-8?Q?Quarterly_=C3=84rger_report?=\r\n\r\n",
          true, false, 1'000),
      hit(2, "From: carl@pimo.test\r\nTo: dan@pimo.test\r\nSubject: Weekly\r\n\r\n", false, true, 2'000),
      hit(3, "Subject: Note without sender\r\n\r\n", false, false, 3'000),
  };
  // An unset filter member sets no condition, which is different from false: `.unread = false`
  // asks for read messages and keeps only UID 1. With both bounds, 1000 <= date < 3000 keeps UIDs
  // 1 and 2 and drops UID 3 at exactly 3000.
  struct Case {
    const char* name;
    ClientHeaderFilter filter;
    std::vector<std::uint32_t> kept;
  } cases[] = {
      {"no condition", {}, {1, 2, 3}},
      {"unread only", {.unread = true}, {2, 3}},
      {"read only", {.unread = false}, {1}},
      {"flagged only", {.flagged = true}, {2}},
      {"not flagged only", {.flagged = false}, {1, 3}},
      {"after is inclusive", {.after_ms = 2'000}, {2, 3}},
      {"before is exclusive", {.before_ms = 2'000}, {1}},
      {"both bounds", {.after_ms = 1'000, .before_ms = 3'000}, {1, 2}},
      {"sender in other letter case, decoded", {.from = "ZOË"}, {1}},
      {"an empty sender text needs a From header", {.from = ""}, {1, 2}},
      {"recipient found in Cc", {.to = "BOB@"}, {1}},
      {"recipient found in To", {.to = "dan"}, {2}},
      {"subject decoded and lower-cased", {.subject = "ärger"}, {1}},
      {"all conditions together", {.after_ms = 1'500, .subject = "week", .unread = true, .flagged = true}, {2}},
      {"nothing passes", {.subject = "absent"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Conditions are joined by "and". In the combined case UID 2 passes since 2000 >= 1500,
    // "Weekly" contains "week", and it is unread and flagged.
    auto passed = filter_client_header_messages(page, c.filter);
    ASSERT_TRUE(passed) << passed.error().debug_message();
    std::vector<std::uint32_t> uids;
    // The UIDs are compared as a list, so the survivors must also keep their page order.
    for (const auto& m : *passed) uids.push_back(m.uid);
    EXPECT_EQ(uids, c.kept);
  }

  // One bad message fails the whole call.
  auto unparsable = page;
  // The filter is empty here, so the headers are parsed even when no condition needs them, and the
  // three good messages are not returned in part.
  unparsable.push_back(hit(4, "garbage no colon\r\n", false, false, 4'000));
  EXPECT_EQ(filter_client_header_messages(unparsable, {}).error(),
            SyncError::parse("IMAP MIME parse failed during client-filtered header search"));
  auto undated = page;
  undated.push_back(hit(5, "Subject: x\r\n\r\n", false, false, std::nullopt));
  // The bound of 10000 would let the three dated messages through, so the error comes from UID 5
  // alone.
  EXPECT_EQ(filter_client_header_messages(undated, {.before_ms = 10'000}).error(),
            SyncError::parse("IMAP INTERNALDATE missing during client-filtered header search"));
  // Without a date bound the missing date does not matter. Only UID 5 has an "x" in its subject.
  auto without_bounds = filter_client_header_messages(undated, {.subject = "x"});
  ASSERT_TRUE(without_bounds);
  ASSERT_EQ(without_bounds->size(), 1u);
  EXPECT_EQ(without_bounds->front().uid, 5u);
}

// Reads cursors from JSON and, where the JSON is in full form, writes them back to the same value.
TEST(SyncImapSearchRules, CursorsAreReadOnlyWhenWhole) {
  // As long as a hex SHA-256, though the reader does not insist on it: a later case has the digest
  // "x" accepted.
  const std::string digest(64, 'a');
  struct Case {
    const char* name;
    json cursor;
    // In a case without an error, nullopt means that reading succeeded and found no cursor. The
    // cursor's members are given in the order digest, next UID bound, UIDVALIDITY, mailbox index,
    // so 41 and 4294967295 below land in the second and third place.
    std::optional<ImapSearchCursor> read;
    std::string error;
  } cases[] = {
      {"null is no cursor", nullptr, std::nullopt, ""},
      {"between two mailboxes",
       {{"mailboxIndex", 2}, {"nextMaxUid", nullptr}, {"planDigest", digest}, {"uidValidity", nullptr}},
       ImapSearchCursor{digest, std::nullopt, std::nullopt, 2}, ""},
      {"inside a mailbox",
       {{"mailboxIndex", 0}, {"nextMaxUid", 41}, {"planDigest", digest}, {"uidValidity", 4'294'967'295u}},
       ImapSearchCursor{digest, 41, 4'294'967'295u, 0}, ""},
      {"the UID members left out", {{"mailboxIndex", 1}, {"planDigest", "x"}},
       ImapSearchCursor{"x", std::nullopt, std::nullopt, 1}, ""},
      {"not an object", "abc", std::nullopt, "\"cursor\" must be an object or null"},
      {"no index", {{"planDigest", digest}}, std::nullopt, "\"mailboxIndex\" is required"},
      {"a negative index", {{"mailboxIndex", -1}, {"planDigest", digest}}, std::nullopt,
       "\"mailboxIndex\" must be a whole number of at least 0"},
      {"no digest", {{"mailboxIndex", 0}}, std::nullopt, "\"planDigest\" is required"},
      {"a digest that is no text", {{"mailboxIndex", 0}, {"planDigest", 5}}, std::nullopt,
       "\"planDigest\" must be text"},
      {"a UID bound without its UIDVALIDITY", {{"mailboxIndex", 0}, {"planDigest", digest}, {"nextMaxUid", 9}},
       std::nullopt, "\"nextMaxUid\" and \"uidValidity\" are given together or not at all"},
      {"UID 0", {{"mailboxIndex", 0}, {"planDigest", digest}, {"nextMaxUid", 0}, {"uidValidity", 7}}, std::nullopt,
       "\"nextMaxUid\" must be from 1 to 4294967295"},
      {"a UIDVALIDITY past 32 bits",
       {{"mailboxIndex", 0}, {"planDigest", digest}, {"nextMaxUid", 9}, {"uidValidity", 4'294'967'296u}}, std::nullopt,
       "\"uidValidity\" must be from 1 to 4294967295"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = search_cursor_from_json(c.cursor);
    if (!c.error.empty()) {
      // Errors here are plain texts naming the JSON member, not a `SyncError` as in the plan and
      // filter tests.
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
      continue;
    }
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, c.read);
    // Only null and cursors with all four members can come back unchanged. The writer puts out
    // null for absent UID members, so the two-member cursor would return with four.
    if (c.cursor.is_null() || c.cursor.size() == 4) {
      EXPECT_EQ(search_cursor_json(*read), c.cursor);
    }
  }
}

TEST(SyncImapSearchRules, TheRequestTakesDefaultsAndRefusesWrongTypes) {
  // These three members are enough for a request, and a limit of 0 is accepted by the reader.
  auto minimal = remote_search_request({{"accountId", "acc"}, {"criteria", "SUBJECT \"q\""}, {"limit", 0}});
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->deadline, std::chrono::milliseconds(45'000));
  EXPECT_TRUE(minimal->negative_controls.empty());
  // This tests presence, not value: an attachment filter of false would still count as given.
  EXPECT_FALSE(minimal->scope || minimal->header_filter || minimal->attachment_filter || minimal->cursor);

  // Every member differs from its default. Inside the header filter, `unread` is false and must
  // survive as a condition, while `to` is null and must read as absent.
  const json full = {{"accountId", "acc"},
                     {"criteria", "SUBJECT \"q\""},
                     {"negativeControls", {"SUBJECT \"n\""}},
                     {"scope", " Sent "},
                     {"headerFilter",
                      {{"afterMs", -5}, {"beforeMs", 9}, {"from", "a"}, {"unread", false}, {"to", nullptr}}},
                     {"attachmentFilter", true},
                     {"cursor", {{"mailboxIndex", 1}, {"planDigest", "d"}}},
                     {"limit", 50},
                     {"deadlineMs", 1'500}};
  auto read = remote_search_request(full);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->account_id, "acc");
  EXPECT_EQ(read->negative_controls, std::vector<std::string>{"SUBJECT \"n\""});
  // The scope is passed on with its blanks; trimming and letter case are dealt with when the
  // mailboxes are planned.
  EXPECT_EQ(read->scope, " Sent ");
  // A negative time is accepted, as epoch milliseconds may lie before 1970. The extra parentheses
  // keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(read->header_filter, (ClientHeaderFilter{.after_ms = -5, .before_ms = 9, .from = "a", .unread = false}));
  EXPECT_EQ(read->attachment_filter, true);
  EXPECT_EQ(read->cursor, (ImapSearchCursor{"d", std::nullopt, std::nullopt, 1}));
  EXPECT_EQ(read->limit, 50u);
  EXPECT_EQ(read->deadline, std::chrono::milliseconds(1'500));

  // Each row spoils one member of an otherwise accepted request, so the error can come only from
  // that member. A brace list made up of pairs starting with a text, as {{"unread", "yes"}},
  // becomes a JSON object, while {"a", 1} becomes a list.
  struct Case {
    const char* member;
    json value;
    std::string error;
  } refusals[] = {
      {"criteria", nullptr, "\"criteria\" must be text"},
      {"limit", "10", "\"limit\" must be a whole number of at least 0"},
      {"negativeControls", {"a", 1}, "\"negativeControls\" must be a list of texts"},
      {"scope", 3, "\"scope\" must be text"},
      {"headerFilter", {{"unread", "yes"}}, "\"unread\" must be true, false or null"},
      {"headerFilter", {{"afterMs", 1.5}}, "\"afterMs\" must be epoch milliseconds"},
      {"attachmentFilter", "with", "\"attachmentFilter\" must be true, false or null"},
      {"cursor", {{"mailboxIndex", 0}}, "\"planDigest\" is required"},
      {"deadlineMs", -1, "\"deadlineMs\" must be a whole number of at least 0"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.member);
    // A fresh copy each round keeps one case's bad value out of the next.
    json request = full;
    request[r.member] = r.value;
    auto refused = remote_search_request(request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), r.error);
  }
}

}  // namespace
}  // namespace pimo::sync_imap

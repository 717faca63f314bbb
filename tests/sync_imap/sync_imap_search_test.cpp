// Remote search pages of a custom IMAP account against the peers' Dovecot,
// run through "pimo-core-cli ROOT sync-imap remoteSearch ..." and read back
// from the database file: the cursor walk through INBOX with hits stored
// once, the mailbox scopes, cursors that no longer fit, the filters applied
// on this side; against a scripted server one that ignores textual criteria.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "support/imap_fake_mailbox.h"
#include "support/imap_sync_account.h"

namespace pimo::sync_imap {
namespace {

using json = nlohmann::json;
using Ids = std::vector<std::string>;

// Builds a message without any MIME headers, which the attachment filter has to count as having no
// attachment. The id becomes the Message-ID, so each call needs its own.
std::string plain(const std::string& subject, const std::string& id) {
  return "From: ann@pimo.test\r\nTo: me@pimo.test\r\nSubject: " + subject + "\r\nMessage-ID: <" + id +
         ">\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\n\r\nBody of " + subject + "\r\n";
}

// Builds a multipart message with a text part and one base64 PDF part. It comes from carol while
// plain() writes as ann, so the sender filter and the attachment filter can each single it out by
// a different property.
std::string with_pdf(const std::string& subject, const std::string& id) {
  return "From: carol@pimo.test\r\nSubject: " + subject + "\r\nMessage-ID: <" + id +
         ">\r\nDate: Mon, 7 Dec 2026 12:00:00 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/plain\r\n\r\nSee attached\r\n"
         "--b1\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\nContent-Disposition: attachment; "
         "filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b1--\r\n";
}

class SyncImapSearch : public test::ImapSyncAccountTest {
 protected:
  // The search service's query for "quarterly", with its fresh control.
  static json quarterly(int limit) {
    // The random number gives every query a control subject that no message in the mailbox
    // carries. A server that returns hits for it is not applying SUBJECT at all, which is how the
    // last test of this file gets its error.
    std::random_device random;
    return {{"criteria", "SUBJECT \"quarterly\""},
            {"negativeControls", {"SUBJECT \"pimo-search-negative-control-" + std::to_string(random()) + "\""}},
            {"limit", limit}};
  }
  // Returns the result member of a successful run, or a null JSON value when there is none. These
  // are EXPECT checks because a helper that returns a value cannot use ASSERT, so the calling test
  // goes on after a failure.
  json ok(const Run& run) {
    EXPECT_TRUE(run.answer.is_object()) << run.output;
    EXPECT_EQ(run.answer.value("ok", false), true) << run.answer.dump() << "\n" << run.output;
    return run.answer.value("result", json());
  }
  // The default of true makes an answer without an "ok" member fail here instead of passing for an
  // error.
  json error(const Run& run) {
    EXPECT_EQ(run.answer.value("ok", true), false) << run.answer.dump() << "\n" << run.output;
    return run.answer.value("error", json());
  }
  Run search(json request) { return sync_imap("remoteSearch", std::move(request), 0); }
  // The local id of a stored message.
  std::string id_of(const std::string& mailbox, int uid) {
    // Mailbox and UID are needed together because UIDs are counted per mailbox: INBOX and Sent
    // both have a UID 1. The row must already be stored, so call this after the search or pass
    // that stores it.
    return value("SELECT message_id FROM mail_messages WHERE imap_mailbox = '" + mailbox +
                 "' AND imap_uid = " + std::to_string(uid));
  }
  // Spells the id a stored INBOX message gets: with UIDVALIDITY 7 and UID 3 it is
  // "imap:7:3:INBOX".
  std::string inbox_id(const std::string& uidvalidity, int uid) {
    return "imap:" + uidvalidity + ":" + std::to_string(uid) + ":INBOX";
  }
  // Lines of the run other than its answer never carry the criteria or a
  // mailbox name.
  static void expect_content_safe_logs(const Run& run) {
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
      // The answer line is skipped because its message ids contain the mailbox name by design.
      if (line.find("\"ok\"") != std::string::npos) continue;
      // Leaving off the first letter matches both the criteria's "quarterly" and the subjects'
      // "Quarterly".
      EXPECT_EQ(line.find("uarterly"), std::string::npos) << line;
      EXPECT_EQ(line.find("INBOX"), std::string::npos) << line;
    }
  }
};

// INBOX ends up with UIDs 1 to 11 and 13 matching, while UID 12 is the weekly note. With a limit
// of 10 the first page holds UIDs 3 to 11 and 13, the second UIDs 1 and 2. The hits in Trash and
// Junk must not show up, since the query names no scope.
TEST_F(SyncImapSearch, PagesWalkInboxWithACursorAndStoreEachHitOnce) {
  for (int i = 1; i <= 11; ++i)
    append("INBOX", plain("Quarterly report " + std::to_string(i), "q" + std::to_string(i) + "@pimo.test"));
  append("INBOX", plain("Weekly notes", "w1@pimo.test"));
  append("Trash", plain("Quarterly draft thrown away", "t1@pimo.test"));
  append("Junk", plain("Quarterly offer", "j1@pimo.test"));
  ok(sync_imap("pass", json::object()));
  // Appended after the pass, so only the server has it and the search itself must fetch and store
  // it.
  append("INBOX", plain("Quarterly report late", "q12@pimo.test"));  // UID 13, not yet stored
  const auto uidvalidity = value("SELECT uidvalidity FROM imap_mailbox_state WHERE mailbox = 'INBOX'");
  const auto stored_before = value("SELECT COUNT(*) FROM mail_messages");
  ASSERT_EQ(value("SELECT COUNT(*) FROM mail_messages WHERE imap_uid = 13 AND imap_mailbox = 'INBOX'"), "0");

  const json query = quarterly(10);
  auto first_run = search(query);
  auto first = ok(first_run);
  expect_content_safe_logs(first_run);
  Ids newest;
  // The page takes the newest hits but lists them in ascending UID order; 12 is missing because
  // its subject does not match.
  for (int uid = 3; uid <= 11; ++uid) newest.push_back(inbox_id(uidvalidity, uid));
  newest.push_back(inbox_id(uidvalidity, 13));
  EXPECT_EQ(first["messageIds"].get<Ids>(), newest);
  // Twelve messages match, yet 11 is expected: the ten hits of this page plus one for the hits
  // that remain. On the last page the estimate is just its own two hits.
  EXPECT_EQ(first["estimatedTotal"], 11);
  const json cursor = first["nextCursor"];
  ASSERT_TRUE(cursor.is_object()) << first.dump();
  EXPECT_EQ(cursor["mailboxIndex"], 0);
  // The lowest UID on this page is 3, so the walk goes on downwards from 2.
  EXPECT_EQ(cursor["nextMaxUid"], 2);
  // dump() turns the JSON number into text, the form in which the database value was read.
  EXPECT_EQ(cursor["uidValidity"].dump(), uidvalidity);
  const auto digest = cursor["planDigest"].get<std::string>();
  // Only the shape is checked, 64 lower-case hex digits, because the value depends on the plan.
  EXPECT_TRUE(digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos) << digest;
  // Known hits kept their rows; the new one is stored once, in the inbox.
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_messages"), std::to_string(std::stoi(stored_before) + 1));
  EXPECT_EQ(rows("SELECT folder, subject FROM mail_messages WHERE message_id = '" + inbox_id(uidvalidity, 13) + "'"),
            (std::vector<test::Row>{{"inbox", "Quarterly report late"}}));

  // The second page repeats the whole query, negative control included, and only adds the cursor.
  json next = query;
  next["cursor"] = cursor;
  auto second = ok(search(next));
  EXPECT_EQ(second["messageIds"].get<Ids>(), (Ids{inbox_id(uidvalidity, 1), inbox_id(uidvalidity, 2)}));
  EXPECT_EQ(second["nextCursor"], nullptr);
  EXPECT_EQ(second["estimatedTotal"], 2);
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_messages"), std::to_string(std::stoi(stored_before) + 1));
}

// No pass runs here, so the rows that id_of() looks up exist only because the searches store their
// hits. That is why each case searches before it builds its expected ids.
TEST_F(SyncImapSearch, TheScopeChoosesTheMailboxes) {
  append("INBOX", plain("Quarterly one", "i1@pimo.test"));
  append("INBOX", plain("Quarterly two", "i2@pimo.test"));
  append("Sent", plain("Quarterly sent", "s1@pimo.test"));
  append("Trash", plain("Quarterly trash", "t1@pimo.test"));
  append("Junk", plain("Quarterly junk", "j1@pimo.test"));
  struct Hit {
    std::string mailbox;
    int uid;
  };
  struct Case {
    const char* name;
    // The "no scope" cases send a JSON null rather than leaving the member out.
    json scope;
    int limit;
    std::vector<Hit> hits;
    bool more;
  } cases[] = {
      {"no scope leaves out Trash and Junk", nullptr, 10, {{"INBOX", 1}, {"INBOX", 2}, {"Sent", 1}}, false},
      {"a role with blanks and capitals", " Sent ", 10, {{"Sent", 1}}, false},
      {"everything", "all", 10, {{"INBOX", 1}, {"INBOX", 2}, {"Sent", 1}, {"Trash", 1}, {"Junk", 1}}, false},
      {"limit 0 is one hit", nullptr, 0, {{"INBOX", 2}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json request = quarterly(c.limit);
    request["scope"] = c.scope;
    auto page = ok(search(request));
    Ids expected;
    for (const auto& h : c.hits) expected.push_back(id_of(h.mailbox, h.uid));
    EXPECT_EQ(page["messageIds"].get<Ids>(), expected);
    // With limit 0 the page holds one hit, INBOX UID 2, and UID 1 and the Sent message are still
    // to come, so a cursor is due.
    EXPECT_EQ(page["nextCursor"].is_object(), c.more) << page.dump();
  }
  EXPECT_EQ(rows("SELECT imap_mailbox, folder FROM mail_messages GROUP BY 1, 2 ORDER BY 1"),
            (std::vector<test::Row>{{"INBOX", "inbox"}, {"Junk", "spam"}, {"Sent", "sent"}, {"Trash", "trash"}}));

  // Blanks around a name are dropped, as " Sent " showed, but a scope of blanks alone is refused
  // and not taken for a missing scope.
  for (const char* scope : {"nosuch", "   "}) {
    json request = quarterly(10);
    request["scope"] = scope;
    EXPECT_EQ(error(search(request)),
              (json{{"kind", "Other"}, {"message", "requested IMAP search mailbox is unavailable"}}))
        << scope;
  }
  // A page whose time budget is spent answers nothing.
  json hurried = quarterly(10);
  // A budget of zero is spent before the page starts, and the error kind is Network, unlike the
  // Other of a bad scope.
  hurried["deadlineMs"] = 0;
  EXPECT_EQ(error(search(hurried)), (json{{"kind", "Network"}, {"message", "provider search page deadline exceeded"}}));
}

// Three hits and a limit of 1 leave a cursor at UID 2 after the first page. Each case then spoils
// one member of it, and every kind of mismatch must give the same HistoryGone error with an empty
// message.
TEST_F(SyncImapSearch, ACursorThatNoLongerFitsIsRefused) {
  for (int i = 1; i <= 3; ++i)
    append("INBOX", plain("Quarterly " + std::to_string(i), "c" + std::to_string(i) + "@pimo.test"));
  json request = quarterly(1);
  auto first = ok(search(request));
  const json cursor = first["nextCursor"];
  ASSERT_TRUE(cursor.is_object()) << first.dump();
  ASSERT_EQ(cursor["nextMaxUid"], 2);

  const json gone = {{"kind", "HistoryGone"}, {"message", ""}};
  struct Case {
    const char* name;
    const char* member;
    json value;
  } cases[] = {
      {"another plan", "planDigest", std::string(64, '0')},
      {"an index past the plan", "mailboxIndex", 4},
      {"another UIDVALIDITY", "uidValidity", cursor["uidValidity"].get<std::uint32_t>() + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy, so exactly one member is wrong at a time.
    json changed = cursor;
    changed[c.member] = c.value;
    request["cursor"] = changed;
    EXPECT_EQ(error(search(request)), gone);
  }
  request["cursor"] = cursor;
  // The untouched cursor still works after the refusals and yields one hit, so a refusal does not
  // use it up.
  EXPECT_EQ(ok(search(request))["messageIds"].size(), 1u);

  // A user folder created since changes the plan.
  doveadm({"mailbox", "create", "-u", user_.name, "Projects"});
  EXPECT_EQ(error(search(request)), gone);
}

// The four messages get UIDs 1 to 4 in the order they are appended. All arrive on one UTC day, and
// IMAP date criteria compare whole days, so only an exact comparison on this side can separate
// them. Their Date headers name a day in December 2026, far outside the range, so filtering on
// those would find nothing.
TEST_F(SyncImapSearch, FiltersThatTheServerIsNotTrustedWith) {
  const long long start = 1'780'000'000;  // epoch seconds
  append("INBOX", plain("Quarterly early", "f1@pimo.test"), {}, start - 1);
  append("INBOX", plain("Quarterly at the lower bound", "f2@pimo.test"), {}, start);
  append("INBOX", plain("Quarterly at the upper bound", "f3@pimo.test"), {}, start + 3'600);
  append("INBOX", with_pdf("Quarterly with a document", "f4@pimo.test"), {}, start + 60);
  struct Case {
    const char* name;
    const char* member;
    json value;
    std::vector<int> uids;
  } cases[] = {
      {"INTERNALDATE in [after, before)", "headerFilter",
       {{"afterMs", start * 1000}, {"beforeMs", (start + 3'600) * 1000}}, {2, 4}},
      {"sender text", "headerFilter", {{"from", "CAROL"}}, {4}},
      {"with attachments", "attachmentFilter", true, {4}},
      {"without attachments", "attachmentFilter", false, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json request = quarterly(10);
    request[c.member] = c.value;
    auto page = ok(search(request));
    Ids expected;
    for (int uid : c.uids) expected.push_back(id_of("INBOX", uid));
    EXPECT_EQ(page["messageIds"].get<Ids>(), expected);
  }
}

// A server that answers every search, the negative control included.
class SyncImapSearchIgnoredCriteria : public SyncImapSearch {
 protected:
  int account_imap_port() override {
    test::FakeMailbox box;
    box.uids = {1, 2, 3};
    box.ignores_textual_criteria = true;
    box.list = "* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n";
    const auto certs = std::filesystem::path(peers().ca_file()).parent_path().string();
    fake_ = std::make_unique<test::FakeImapServer>(test::FakeImapServer::Mode::Tls, certs,
                                                   test::fake_mailbox_script(std::move(box)));
    return fake_->port();
  }
  // Kept as a member because the server must outlive account_imap_port(), and the test reads its
  // received commands afterwards.
  std::unique_ptr<test::FakeImapServer> fake_;
};

TEST_F(SyncImapSearchIgnoredCriteria, AnsweringTheNegativeControlFailsThePage) {
  EXPECT_EQ(error(search(quarterly(10))),
            (json{{"kind", "Other"}, {"message", "IMAP server ignored a textual search criterion"}}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_messages"), "0");
  auto commands = test::fake_commands(*fake_);
  // One UID SEARCH in all means the negative control was asked first and its hits ended the page
  // before the real criteria were sent.
  EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                          [](const std::string& c) { return c.starts_with("UID SEARCH"); }),
            1);
}

}  // namespace
}  // namespace pimo::sync_imap

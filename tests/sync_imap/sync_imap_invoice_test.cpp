// Invoice pages of a custom IMAP account against the peers' Dovecot, run
// through "pimo-core-cli ROOT sync-imap invoiceFolderKeys|invoicePage" and
// read back from the database file and Dovecot's rawlog; against a scripted
// server, a mailbox found by its role after the stored name stopped
// answering.
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "support/imap_cli.h"
#include "support/imap_fake_mailbox.h"
#include "support/imap_rawlog.h"
#include "support/imap_sync_account.h"

namespace pimo::sync_imap {
namespace {

using json = nlohmann::json;
using test::Row;

// Kept in seconds because append takes arrival times that way; window() multiplies by 1000 to get
// the millisecond bounds of a request.
constexpr long long kJune1 = 1'748'736'000;  // 2025-06-01T00:00:00Z, seconds
constexpr long long kHour = 3'600;
constexpr long long kDayMs = 86'400'000;

// The Date header is 1 June for every message built here, so the window test can tell them apart
// only by the arrival time given to append. The block ends without a blank line: the caller adds
// either a Content-Type or the empty line that starts the body.
std::string headers(const std::string& subject, const std::string& id) {
  return "From: shop@pimo.test\r\nTo: me@pimo.test\r\nSubject: " + subject + "\r\nMessage-ID: <" + id +
         "@pimo.test>\r\nDate: Sun, 1 Jun 2025 08:00:00 +0000\r\nMIME-Version: 1.0\r\n";
}

// multipart/mixed of a short text and one more part.
std::string mixed(const std::string& subject, const std::string& id, const std::string& second_part) {
  // The second part must bring its own headers, blank line and body, since only the boundary lines
  // are added around it.
  return headers(subject, id) +
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
         "See the attachment.\r\n--b1\r\n" +
         second_part + "\r\n--b1--\r\n";
}

const std::string kPdfPart =
    "Content-Type: application/pdf; name=\"statement.pdf\"\r\nContent-Disposition: attachment; "
    "filename=\"statement.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK";
// Neither a file name nor a disposition is given, so the content type alone marks this part as a
// document.
const std::string kOfdPart = "Content-Type: application/ofd\r\nContent-Transfer-Encoding: base64\r\n\r\nT0ZECg==";
const std::string kPngPart =
    "Content-Type: image/png; name=\"photo.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=";

class SyncImapInvoice : public test::ImapSyncAccountTest {
 protected:
  // The checks are non-fatal because a function that returns a value cannot use ASSERT. An answer
  // without "result" yields null, which then fails the caller's comparison.
  json ok(const Run& run) {
    EXPECT_TRUE(run.answer.is_object()) << run.output;
    EXPECT_EQ(run.answer.value("ok", false), true) << run.answer.dump() << "\n" << run.output;
    return run.answer.value("result", json());
  }
  // The default window is the whole of 1 June 2025 UTC, for the Inbox, ten messages to a page.
  static json window(json extra) {
    json request = {{"folderKey", "inbox"},
                    {"receivedAfterMs", kJune1 * 1000},
                    {"receivedBeforeMs", kJune1 * 1000 + kDayMs},
                    {"pageSize", 10}};
    // Keys in extra replace the defaults of the same name, so {"pageSize", 2} overrides 10, and
    // new keys such as "cursor" are added.
    request.update(extra);
    return request;
  }
  std::string id(const std::string& uidvalidity, int uid) {
    return "imap:" + uidvalidity + ":" + std::to_string(uid) + ":INBOX";
  }
};

TEST_F(SyncImapInvoice, PagesKeepCandidatesReceivedInTheWindow) {
  // This pass runs while the mailbox is still empty. It maps the folders but stores no mail, so
  // the rows checked later can come only from invoicePage.
  ok(sync_imap("pass", json::object()));
  EXPECT_EQ(ok(sync_imap("invoiceFolderKeys", json::object())),
            (json{{"folderKeys", json::array({"inbox", "archive"})}}));
  const auto uidvalidity = value("SELECT uidvalidity FROM imap_mailbox_state WHERE mailbox = 'INBOX'");

  // Arrives at noon on 31 May: the day-wide search returns it, but it lies before the window's
  // first millisecond, so it is scanned and not kept.
  append("INBOX", mixed("Your order", "may31", kPdfPart), {}, kJune1 - 12 * kHour);           // UID 1
  append("INBOX", mixed("Your order", "pdf", kPdfPart), {}, kJune1 + 8 * kHour);             // UID 2
  append("INBOX", mixed("Documents", "ofd", kOfdPart), {}, kJune1 + 9 * kHour);                // UID 3
  // A plain text message without attachments; only its subject makes it a candidate.
  append("INBOX", headers("=?UTF-8?B?55S15a2Q5Y+R56Wo6YCa55+l?=", "zh") + "\r\nHello\r\n", {},
         kJune1 + 10 * kHour);  // UID 4
  append("INBOX", mixed("Holiday photos", "png", kPngPart), {}, kJune1 + 11 * kHour);          // UID 5

  // IMAP date searches compare whole days and ignore the time zone, so the server's answer is only
  // a coarse filter. The exact bounds have to be applied to each message afterwards.
  const std::string criteria = "UID SEARCH SINCE 31-May-2025 BEFORE 02-Jun-2025";
  // The UID SEARCH commands one page sent.
  auto searches_of = [&](const json& request, json& result, std::string& output) {
    // Created before the run so that it covers the commands of this one page.
    test::ImapRawlog rawlog(peers());
    auto run = sync_imap("invoicePage", request);
    result = ok(run);
    output = run.output;
    std::vector<std::string> out;
    for (const auto& c : rawlog.commands())
      if (c.starts_with("UID SEARCH")) out.push_back(c);
    return out;
  };
  json page;
  std::string output;
  EXPECT_EQ(searches_of(window(json::object()), page, output), (std::vector<std::string>{criteria}));
  // All five matches fit in a page of ten, so there is no next cursor. UID 1 fails the window and
  // UID 5 shows no sign of an invoice, yet both count as scanned.
  EXPECT_EQ(page, (json{{"messageIds", json::array({id(uidvalidity, 2), id(uidvalidity, 3), id(uidvalidity, 4)})},
                        {"nextCursor", nullptr},
                        {"scanned", 5}}));
  EXPECT_EQ(rows("SELECT message_id, folder, imap_mailbox, subject FROM mail_messages ORDER BY imap_uid"),
            (std::vector<Row>{{id(uidvalidity, 2), "inbox", "INBOX", "Your order"},
                              {id(uidvalidity, 3), "inbox", "INBOX", "Documents"},
                              {id(uidvalidity, 4), "inbox", "INBOX", "电子发票通知"}}));
  // Neither the criteria nor mailbox names reach the log lines.
  std::istringstream lines(output);
  // JSON objects are skipped because the answer itself rightly carries INBOX in its message ids.
  for (std::string line; std::getline(lines, line);)
    if (!json::parse(line, nullptr, false).is_object()) {
      EXPECT_EQ(line.find("May-2025"), std::string::npos) << line;
      EXPECT_EQ(line.find("INBOX"), std::string::npos) << line;
    }

  // An unreadable cursor starts at the newest UID; each page continues below
  // the last, and a page of one candidate outside the window keeps nothing.
  struct Step {
    // With two messages a page, "abc" scans UIDs 5 and 4, keeps 4 and continues at 3. Cursor "3"
    // scans 3 and 2, keeps both and continues at 1. "+1" is read as 1 and scans only the message
    // of 31 May.
    const char* cursor;
    json ids;
    json next;
    int scanned;
    std::string search;
  } steps[] = {
      {"abc", json::array({id(uidvalidity, 4)}), "3", 2, criteria},
      {"3", json::array({id(uidvalidity, 2), id(uidvalidity, 3)}), "1", 2, criteria + " UID 1:3"},
      {"+1", json::array(), nullptr, 1, criteria + " UID 1:1"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.cursor);
    EXPECT_EQ(searches_of(window({{"cursor", s.cursor}, {"pageSize", 2}}), page, output),
              (std::vector<std::string>{s.search}));
    EXPECT_EQ(page, (json{{"messageIds", s.ids}, {"nextCursor", s.next}, {"scanned", s.scanned}}));
  }
  // The same candidates were paged twice, and storing them again added no rows.
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_messages"), "3");
}

TEST_F(SyncImapInvoice, AnArchiveNeverMappedGivesAnEmptyPageWithoutASession) {
  const int before = logins();
  EXPECT_EQ(ok(sync_imap("invoiceFolderKeys", json::object())), (json{{"folderKeys", json::array({"inbox"})}}));
  // The padded, capitalised key is not refused; it gets a successful empty page.
  EXPECT_EQ(ok(sync_imap("invoicePage", window({{"folderKey", " Archive "}}))),
            (json{{"messageIds", json::array()}, {"nextCursor", nullptr}, {"scanned", 0}}));
  EXPECT_EQ(logins(), before);
}

// Archive is stored under a name the server no longer answers; the server
// lists the mailbox with \Archive as "Kept".
class SyncImapInvoiceRole : public SyncImapInvoice {
 protected:
  // The server has to be listening before the account is added, because the account is stored with
  // this port. The fixture keeps the server so that the test can read its commands later.
  int account_imap_port() override {
    test::FakeMailbox box;
    box.uids = {1, 2, 3, 4};
    box.window_matches_all = true;
    // One candidate in each half of the four UIDs, so that both pages of two have something to
    // keep.
    box.invoice_uids = {2, 4};
    box.only_mailbox = "Kept";
    box.list = "* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n* LIST (\\HasNoChildren \\Archive) \"/\" \"Kept\"\r\n";
    const auto certs = std::filesystem::path(peers().ca_file()).parent_path().string();
    fake_ = std::make_unique<test::FakeImapServer>(test::FakeImapServer::Mode::Tls, certs,
                                                   test::fake_mailbox_script(std::move(box)));
    return fake_->port();
  }
  std::unique_ptr<test::FakeImapServer> fake_;
};

TEST_F(SyncImapInvoiceRole, TheMailboxFoundByRoleIsScannedAndTriedFirstNext) {
  // Plants the outdated mapping by hand, as no pass has run for this account.
  exec("INSERT INTO imap_mailbox_state (account_id, mailbox, logical_folder) VALUES ('" + account_ +
       "', 'Archive', 'archive')");
  // Commands sent while the account was being added are counted here and cut off below.
  const auto before = test::fake_commands(*fake_).size();
  // The fake's messages arrived on 17 July 2024; both pages run in one process.
  constexpr long long kJuly17Ms = 1'721'174'400'000;
  json request = {{"accountId", account_},
                  {"folderKey", "archive"},
                  {"receivedAfterMs", kJuly17Ms},
                  {"receivedBeforeMs", kJuly17Ms + kDayMs},
                  {"pageSize", 2}};
  json next = request;
  // Both requests are handed over before the first answer exists, so this cursor is written by
  // hand and must equal the nextCursor expected from the first page.
  next["cursor"] = "2";
  auto lines = test::run_cli_lines(root_, {"sync-imap", "invoicePage", request.dump(), "--", "sync-imap",
                                           "invoicePage", next.dump()});
  std::vector<json> answers;
  for (const auto& line : lines)
    if (auto parsed = json::parse(line, nullptr, false); parsed.is_object() && parsed.contains("ok"))
      answers.push_back(parsed);
  // Fatal, because both answers are indexed next.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]["result"],
            (json{{"messageIds", json::array({"imap:7:4:Kept"})}, {"nextCursor", "2"}, {"scanned", 2}}));
  EXPECT_EQ(answers[1]["result"],
            (json{{"messageIds", json::array({"imap:7:2:Kept"})}, {"nextCursor", nullptr}, {"scanned", 2}}));
  // Rows carry the name the server really uses, not the stored one, while the logical folder stays
  // archive.
  EXPECT_EQ(rows("SELECT message_id, folder, imap_mailbox FROM mail_messages ORDER BY imap_uid"),
            (std::vector<Row>{{"imap:7:2:Kept", "archive", "Kept"}, {"imap:7:4:Kept", "archive", "Kept"}}));

  auto commands = test::fake_commands(*fake_);
  commands.erase(commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(before));
  std::vector<std::string> selects;
  for (const auto& c : commands)
    if (c.starts_with("SELECT ")) selects.push_back(c);
  ASSERT_GE(selects.size(), 3u);
  EXPECT_EQ(selects.front(), "SELECT \"Archive\"");
  // The first page ends in Kept after the role lookup; the second starts there.
  EXPECT_EQ(selects[selects.size() - 2], "SELECT \"Kept\"");
  // Had the second page begun with the stored name again, the order would be Archive, Kept,
  // Archive, Kept and the last but one would be Archive.
  EXPECT_EQ(selects.back(), "SELECT \"Kept\"");
  // A single listing shows that the second page did not repeat the role lookup.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "LIST \"\" \"*\""), 1);
}

}  // namespace
}  // namespace pimo::sync_imap

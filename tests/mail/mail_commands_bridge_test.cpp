// The mail reading commands through the C bridge, on a core whose mail
// database the test seeds itself. Own program: one core per process.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <set>

#include "support/bridge_client.h"
#include "support/temp_dir.h"

namespace pimo::mail {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A listener on a loopback port that counts the connections made to it.
class CountingListener {
 public:
  // Port 0 lets the kernel pick a free port, which getsockname then reads back for the seeded
  // HTML. The socket is made non-blocking at the end so that `connections` can empty the queue
  // without waiting.
  CountingListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The kernel completes connections into this backlog without an accept, so one made at any
    // time during the tests is still there to be counted later.
    EXPECT_EQ(::listen(fd_, 16), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~CountingListener() { ::close(fd_); }
  int port() const { return port_; }
  // Takes all waiting connections off the queue and closes them. The result is therefore the
  // number since the last call, not a running total.
  int connections() {
    int n = 0;
    while (true) {
      int c = ::accept(fd_, nullptr, nullptr);
      // An empty queue makes the non-blocking accept return -1, which ends the loop. On a blocking
      // socket the call would hang here.
      if (c < 0) break;
      ::close(c);
      ++n;
    }
    return n;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The core, its database and the listener are shared by all tests of the suite, because a process
// has one core. Rows that a test adds remain for the tests after it, so the expectations have to
// allow for that.
class MailCommandsBridge : public ::testing::Test {
 protected:
  // The order matters: the core needs its directory, the seed needs the tables of the core's
  // database, and the seeded HTML contains the listener's port.
  static void SetUpTestSuite() {
    tmp_ = new test::TempDir();
    root_ = tmp_->path() / "root";
    core_ = new test::CoreOnRoot(root_.string());
    ASSERT_EQ(core_->init_failure(), "");
    listener_ = new CountingListener();
    seed();
  }
  // The core goes before the directory that it keeps its files in.
  static void TearDownTestSuite() {
    delete listener_;
    delete core_;
    delete tmp_;
  }

  // Writes through a connection of its own, beside the core's. The busy timeout makes it wait up
  // to five seconds for a lock held by the core instead of failing at once.
  static void sql(const std::string& text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root_ / "mail_cache.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error);
    // Only the first 200 characters are printed, as the seed is one very long text.
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "") << "\n" << text.substr(0, 200);
    sqlite3_free(error);
    sqlite3_close(db);
  }
  // Returns the first column of the first row, or -1 when there is none, so a query that fails
  // cannot pass for a count of 0. If the statement does not compile, `stmt` stays null, and
  // SQLite's finalize accepts that.
  static std::int64_t count(const std::string& text) {
    sqlite3* db = nullptr;
    sqlite3_open((root_ / "mail_cache.db").c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, text.c_str(), -1, &stmt, nullptr);
    std::int64_t n = -1;
    if (sqlite3_step(stmt) == SQLITE_ROW) n = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return n;
  }

  // Accounts acct-a, acct-b, acct-c with 40 threads each (timestamps shared
  // by all three, so every page has ties), and a hidden fourth account.
  static void seed() {
    // Everything goes in as one transaction. If a statement fails, sqlite3_exec stops there and
    // closing the connection rolls the rest back, so no half-seeded database remains.
    std::string text = "BEGIN;";
    // The folder follows from i % 4: 0 and 1 are the inbox in two spellings, 2 is Archive, and 3
    // is in the inbox only through its INBOX label.
    const char* folders[] = {"INBOX", "inbox", "Archive", "[Gmail]/All Mail"};
    for (const char* account : {"acct-a", "acct-b", "acct-c", "acct-hidden"}) {
      for (int i = 0; i < 40; ++i) {
        // Starting at 100 keeps all ids at three digits, t100 to t139, so text order and number
        // order agree.
        const std::string thread = "t" + std::to_string(100 + i);
        const std::string ts = std::to_string(1000 - i / 2);  // two threads per timestamp
        const int unread = i % 3 == 0 ? 1 : 0;
        const char* folder = folders[i % 4];
        // "Work" is on every fourth thread. The lower-case "work" is on i = 10 and i = 30 only,
        // where it shows whether label names are matched by case.
        const std::string labels = i % 4 == 3 ? "INBOX,Work" : i % 4 == 2 ? (i % 5 == 0 ? "work" : "") : "INBOX";
        // The thread row says 'inbox' whatever folder its message is in, so a listing that trusted
        // this column would show the Archive threads in the inbox.
        text += "INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, subject, "
                "snippet, time_label, unread, internal_ts) VALUES ('" + std::string(account) + "', 'inbox', '" +
                thread + "', 'm', 'S', 's@x', 'Sub', 'snip', 'l', " + std::to_string(unread) + ", " + ts + ");";
        // The thread ids repeat across accounts, so the account name goes into the message id to
        // keep it unique.
        text += "INSERT INTO mail_messages (message_id, thread_id, account_id, folder, label_ids, unread, internal_ts) "
                "VALUES ('" + std::string(account) + "-" + thread + "', '" + thread + "', '" + account + "', '" +
                folder + "', '" + labels + "', " + std::to_string(unread) + ", " + ts + ");";
      }
    }
    // A 0 keeps an account out of the all-inboxes list. acct-d is left out as well, because its
    // detail threads would otherwise turn up among the pages that are compared row by row.
    text += "INSERT INTO account_profile (account_id, show_in_all_inboxes) VALUES ('acct-hidden', 0), ('acct-d', 0);";
    // A thread row without messages, shown only in its own folder.
    text += "INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, subject, "
            "snippet, time_label, internal_ts) VALUES ('acct-a', 'Archive', 'legacy', 'm', 'S', 's@x', 'Sub', 'n', "
            "'l', 5);";
    // Thread detail: 25 messages, the newest with remote images in its HTML.
    text += "INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, subject, "
            "snippet, time_label, body, internal_ts) VALUES ('acct-d', 'inbox', 'long', 'm', 'S', 's@x', 'Sub', 'n', "
            "'l', '', 2000);";
    // The ids run from long-100 to long-124 and the times from 2000 to 2024. Only the last message
    // has HTML, and its image points at the counting listener, so loading it would be noticed.
    for (int i = 0; i < 25; ++i) {
      const std::string id = "long-" + std::to_string(100 + i);
      text += "INSERT INTO mail_messages (message_id, thread_id, account_id, folder, subject, body_html, "
              "internal_ts) VALUES ('" + id + "', 'long', 'acct-d', 'INBOX', '" + id + "', " +
              (i == 24 ? "'<p><img src=\"http://127.0.0.1:" + std::to_string(listener_->port()) + "/t.png\"></p>'"
                       : std::string("NULL")) +
              ", " + std::to_string(2000 + i) + ");";
    }
    // Copies of one message in INBOX, Archive and Junk.
    text += "INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, subject, "
            "snippet, time_label, internal_ts) VALUES ('acct-d', 'inbox', 'dup', 'm', 'S', 's@x', 'Sub', 'n', 'l', 1);"
            "INSERT INTO mail_messages (message_id, thread_id, account_id, folder, rfc_message_id, body_text, "
            "internal_ts) VALUES ('dup-inbox', 'dup', 'acct-d', 'INBOX', '<r@x>', 'hello', 1), "
            "('dup-archive', 'dup', 'acct-d', 'Archive', '<r@x>', 'hello', 1);";
    // The INBOX and Junk copies share one Message-ID, so the thread looks like inbox mail while
    // one of its copies lies in Junk.
    text += "INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, subject, "
            "snippet, time_label, internal_ts) VALUES ('acct-d', 'inbox', 'junk', 'm', 'S', 's@x', 'Sub', 'n', 'l', 1);"
            "INSERT INTO mail_messages (message_id, thread_id, account_id, folder, rfc_message_id, internal_ts) "
            "VALUES ('junk-inbox', 'junk', 'acct-d', 'INBOX', '<j@x>', 1), "
            "('junk-junk', 'junk', 'acct-d', 'Junk', '<j@x>', 1);";
    // Labels of two accounts, one without a colour.
    text += "INSERT INTO mail_labels (account_id, label_id, name, color, label_type) VALUES "
            "('acct-a', 'L1', 'beta', '#111', 'user'), ('acct-b', 'L2', 'Alpha', NULL, 'user'), "
            "('acct-a', 'INBOX', 'INBOX', NULL, 'system'), ('acct-b', 'L3', 'alpha', '#333', 'user');";
    text += "COMMIT;";
    sql(text);
  }

  // For commands that should succeed: checks the envelope and hands back only the data. It uses
  // EXPECT because a fatal assertion cannot be used in a function that returns a value. Tests that
  // expect a refusal call `invoke` themselves.
  static json call(const std::string& method, const json& params) {
    auto reply = json::parse(test::invoke(core_->core, method, params.dump()));
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply["data"];
  }

  // Static, since the suite's setup and teardown run without a fixture object.
  static test::TempDir* tmp_;
  static fs::path root_;
  static test::CoreOnRoot* core_;
  static CountingListener* listener_;
};

test::TempDir* MailCommandsBridge::tmp_ = nullptr;
fs::path MailCommandsBridge::root_;
test::CoreOnRoot* MailCommandsBridge::core_ = nullptr;
CountingListener* MailCommandsBridge::listener_ = nullptr;

TEST_F(MailCommandsBridge, AllInboxesPageThroughEveryShownThreadOnce) {
  // The first field is used only to sort the expected rows by time. It is 0 here, and set to 0
  // there after sorting, as the timestamps of the replies are not collected.
  std::vector<std::tuple<std::int64_t, std::string, std::string>> seen;
  // Three or six shown rows share each timestamp, so pages of 7 often end inside such a group. The
  // cursor then has to go on by account and thread id, or rows would be lost or repeated.
  json params{{"accountId", nullptr}, {"limit", 7}};
  // The 90 rows need 13 pages. The bound ends the test if a cursor never runs out.
  for (int guard = 0; guard < 100; ++guard) {
    auto data = call("mail.listThreads", params);
    EXPECT_EQ(data["accountId"], "__all__");
    EXPECT_EQ(data["fromCache"], true);
    EXPECT_FALSE(data.contains("debugError")) << data["debugError"];
    for (const auto& item : data["items"]) {
      seen.emplace_back(0, item["accountId"], item["threadId"]);
    }
    if (data["nextCursor"].is_null()) break;
    ASSERT_TRUE(data["nextCursor"].get<std::string>().starts_with("k2.")) << data["nextCursor"];
    params["cursor"] = data["nextCursor"];
  }
  // Every inbox thread of the three shown accounts, in list order, once.
  std::vector<std::tuple<std::int64_t, std::string, std::string>> expected;
  // Worked out from the seed's formula and not with a query, so the listing is not checked against
  // SQL like its own.
  for (int i = 0; i < 40; ++i) {
    if (i % 4 == 2) continue;  // Archive
    for (const char* account : {"acct-a", "acct-b", "acct-c"}) {
      // The negated time puts the newest first in an ascending sort, with account and then thread
      // id breaking ties: acct-a t100, acct-a t101, acct-b t100 and so on.
      expected.emplace_back(-(1000 - i / 2), account, "t" + std::to_string(100 + i));
    }
  }
  std::sort(expected.begin(), expected.end());
  for (auto& e : expected) std::get<0>(e) = 0;
  EXPECT_EQ(seen, expected);
}

TEST_F(MailCommandsBridge, CursorAndLimitEdges) {
  struct Case {
    json params;
    const char* debug_error;
  };
  // One cursor has the prefix but no payload, one lacks the known prefix, and one has the prefix
  // with a payload that is refused. Each has its own error text.
  const Case cases[] = {
      {{{"cursor", "k2."}}, "mail thread cursor is outside the size limit"},
      {{{"cursor", "25abc"}}, "mail thread cursor has an unsupported format"},
      {{{"cursor", "k2.eyJ2ZXJzaW9uIjoxLCJwb3NpdGlvbnMiOlt7ImludGVybmFsVHMiOjEsImFjY291bnRJZCI6ImEiLCJ0aHJlYWRJZCI6InQifV19"}},
       "mail thread cursor payload is invalid"},
  };
  for (const auto& c : cases) {
    auto data = call("mail.listThreads", c.params);
    // A bad cursor does not fail the command: the reply is ok, with an empty last page and the
    // reason in `debugError`. A caller that looks at the items alone would take it for an empty
    // folder.
    EXPECT_EQ(data.dump(), json({{"accountId", ""},
                                 {"folder", "inbox"},
                                 {"items", json::array()},
                                 {"hasMore", false},
                                 {"fromCache", true},
                                 {"nextCursor", nullptr},
                                 {"resumeCursor", nullptr},
                                 {"debugError", c.debug_error}})
                               .dump());
  }
  // 90 rows are there and 500 are asked for, so the 50 is the upper limit on a page.
  EXPECT_EQ(call("mail.listThreads", {{"accountId", nullptr}, {"limit", 500}})["items"].size(), 50u);
  // A limit that is not a whole number falls back to the default of 20. The account has 30 inbox
  // threads, so the 20 is not just all there are.
  EXPECT_EQ(call("mail.listThreads", {{"accountId", "acct-a"}, {"limit", 2.5}})["items"].size(), 20u);
  // 0 is taken literally: no items, although more exist, and no cursor to go on with. `hasMore`
  // therefore does not promise a `nextCursor`.
  auto zero = call("mail.listThreads", {{"accountId", "acct-a"}, {"limit", 0}});
  EXPECT_EQ(zero["items"].size(), 0u);
  EXPECT_EQ(zero["hasMore"], true);
  EXPECT_EQ(zero["nextCursor"], nullptr);
  // No Gmail account: the default account is the empty id.
  auto fallback = call("mail.listThreads", json::object());
  EXPECT_EQ(fallback["accountId"], "");
  EXPECT_EQ(fallback["items"].size(), 0u);
}

TEST_F(MailCommandsBridge, FiltersLabelsAndLegacyRows) {
  // The filter is given in capitals and still has to match. The limit of 50 is above the account's
  // thread count, so one page holds them all.
  auto unread = call("mail.listThreads", {{"accountId", "acct-a"}, {"filter", "UNREAD"}, {"limit", 50}});
  const auto unread_total = count("SELECT COUNT(*) FROM mail_threads WHERE account_id = 'acct-a' AND unread = 1");
  EXPECT_EQ(unread["totalCount"], unread_total);
  EXPECT_EQ(unread["unreadCount"], unread_total);
  EXPECT_EQ(static_cast<std::int64_t>(unread["items"].size()), unread_total);
  bool archive_seen = false;
  for (const auto& item : unread["items"]) {
    EXPECT_EQ(item["unread"], true);
    // t106 is i = 6: unread because 6 % 3 is 0, in Archive because 6 % 4 is 2. Its presence shows
    // that the unread filter looks beyond the inbox.
    archive_seen |= item["threadId"] == "t106";  // its message is in Archive
  }
  EXPECT_TRUE(archive_seen);

  auto work = call("mail.listThreads", {{"accountId", "acct-a"}, {"folder", "label:Work"}, {"limit", 50}});
  // The commas around list and name make only a whole label match. `instr` heeds case, so the
  // threads labelled "work" are not counted and must not be listed either.
  EXPECT_EQ(static_cast<std::int64_t>(work["items"].size()),
            count("SELECT COUNT(*) FROM mail_messages WHERE account_id = 'acct-a' AND "
                  "instr(',' || label_ids || ',', ',Work,') > 0"));
  EXPECT_EQ(work["totalCount"], work["items"].size());
  for (const auto& item : work["items"]) EXPECT_NE(std::find(item["labelIds"].begin(), item["labelIds"].end(), "Work"),
                                                   item["labelIds"].end());

  // The folder is asked for in capitals and stored as 'Archive', so the match ignores case.
  auto archive = call("mail.listThreads", {{"accountId", "acct-a"}, {"folder", "ARCHIVE"}, {"limit", 50}});
  std::set<std::string> ids;
  for (const auto& item : archive["items"]) ids.insert(item["threadId"]);
  // This thread has no message rows, so only the folder of the thread row can place it.
  EXPECT_TRUE(ids.contains("legacy"));
  auto inbox = call("mail.listThreads", {{"accountId", "acct-a"}, {"limit", 50}});
  for (const auto& item : inbox["items"]) EXPECT_NE(item["threadId"], "legacy");
}

TEST_F(MailCommandsBridge, ThreadDetailPagesPlaceholdersCopiesAndRemoteContent) {
  // Without an offset the reply holds the 20 newest of the 25 messages, oldest first: long-105 to
  // long-124.
  auto first = call("mail.getThread", {{"accountId", "acct-d"}, {"threadId", "long"}})["thread"];
  ASSERT_EQ(first["messages"].size(), 20u);
  EXPECT_EQ(first["messages"][0]["messageId"], "long-105");
  EXPECT_EQ(first["messages"][19]["messageId"], "long-124");
  EXPECT_EQ(first["messages"][19]["bodyState"], "available");
  EXPECT_EQ(first["messages"][0]["bodyState"], "metadataOnly");
  // The thread's own HTML comes from the message that has a body, and the image address is still
  // in it.
  EXPECT_NE(first["bodyHtml"].get<std::string>().find("/t.png"), std::string::npos);
  // The offset counts back from the newest message: skipping 20 leaves long-100 to long-104.
  EXPECT_EQ(call("mail.getThread", {{"accountId", "acct-d"}, {"threadId", "long"}, {"messageOffset", 20}})["thread"]
                ["messages"].size(),
            5u);
  // An offset equal to the message count is past the end. The thread is still found and keeps its
  // subject, unlike the unknown thread id below.
  auto past = call("mail.getThread", {{"accountId", "acct-d"}, {"threadId", "long"}, {"messageOffset", 25}})["thread"];
  EXPECT_EQ(past["subject"], "Sub");
  EXPECT_EQ(past["messages"].size(), 0u);
  EXPECT_EQ(call("mail.getThread", {{"accountId", "acct-d"}, {"threadId", "nope"}})["thread"]["subject"],
            "Thread not found");
  // The offset is 2^63, one more than SQLite's signed 64-bit integers can hold. It is refused with
  // its own text and not wrapped to a negative number.
  auto huge = json::parse(R"({"accountId":"acct-d","threadId":"long","messageOffset":9223372036854775808})");
  auto unavailable = call("mail.getThread", huge)["thread"];
  EXPECT_EQ(unavailable["subject"], "Thread not available");
  EXPECT_EQ(unavailable["debugError"], "thread message offset exceeds SQLite range");

  auto dup = call("mail.getThread", {{"accountId", "acct-d"}, {"threadId", "dup"}})["thread"];
  // Two rows with the same Message-ID are shown as one message, and the INBOX copy is the one
  // kept.
  ASSERT_EQ(dup["messages"].size(), 1u);
  EXPECT_EQ(dup["messages"][0]["messageId"], "dup-inbox");
  EXPECT_EQ(dup["remoteContentReviewReason"], nullptr);
  auto junk = call("mail.getThread", {{"accountId", "acct-d"}, {"threadId", "junk"}})["thread"];
  // The Junk copy decides the reason, even though the thread itself is listed in the inbox.
  EXPECT_EQ(junk["remoteContentReviewReason"], "junk");

  // A body fetch for a message of an account that is not registered: its
  // token step fails, recorded as the message's body failure; the thread is
  // still read.
  auto fetch = call("mail.getThread", {{"accountId", "acct-d"}, {"threadId", "long"}, {"messageId", "long-110"}});
  // With a message id the reply holds that message alone, not a page of the thread.
  ASSERT_EQ(fetch["thread"]["messages"].size(), 1u);
  EXPECT_EQ(fetch["thread"]["messages"][0]["bodyState"], "unavailable");
  EXPECT_EQ(fetch["thread"]["messages"][0]["bodyFailureCode"], "provider");
  EXPECT_EQ(fetch["thread"]["messages"][0]["bodyFailureRetryable"], false);

  // Listing and reading the HTML never touched what it refers to.
  call("mail.listThreads", {{"accountId", "acct-d"}});
  // Checked last, after the thread with the image has been both listed and read. The listener's
  // backlog would have kept any connection made before this point.
  EXPECT_EQ(listener_->connections(), 0);
}

TEST_F(MailCommandsBridge, FolderStats) {
  // A blank id is trimmed to nothing and answered inside the data, so the command itself still
  // counts as ok.
  EXPECT_EQ(call("mail.listFolderStats", {{"accountId", "  "}}).dump(),
            R"({"accountId":"","debugError":"accountId is required","items":[]})");
  // An account without any rows still gets all seven folders, in alphabetical order and with zero
  // totals, and no remote figures.
  auto empty = call("mail.listFolderStats", {{"accountId", "acct-none"}});
  std::vector<std::string> folders;
  for (const auto& item : empty["items"]) {
    folders.push_back(item["folder"]);
    EXPECT_EQ(item["total"], 0);
    EXPECT_FALSE(item.contains("remoteMessageTotal"));
  }
  EXPECT_EQ(folders, (std::vector<std::string>{"archive", "drafts", "inbox", "sent", "spam", "starred", "trash"}));

  // Both accounts have stored totals and differ in the sync status. Those of acct-a must stay
  // hidden, because a status of 'never' means that they do not come from a sync.
  sql("INSERT INTO account_state (account_id, inbox_total_count, inbox_unread_count, last_sync_status) VALUES "
      "('acct-a', 321, 12, 'never'), ('acct-b', 654, 32, 'ok')");
  auto find_inbox = [](const json& data) {
    for (const auto& item : data["items"]) {
      if (item["folder"] == "inbox") return item;
    }
    return json();
  };
  auto never = find_inbox(call("mail.listFolderStats", {{"accountId", "acct-a"}}));
  EXPECT_FALSE(never.contains("remoteMessageTotal"));
  // The total is counted from the local message rows by distinct thread, and the stored 321 does
  // not take its place.
  EXPECT_EQ(never["total"], count("SELECT COUNT(DISTINCT thread_id) FROM mail_messages WHERE account_id = 'acct-a' "
                                  "AND folder = 'inbox'"));
  auto synced = find_inbox(call("mail.listFolderStats", {{"accountId", "acct-b"}}));
  EXPECT_EQ(synced["remoteMessageTotal"], 654);
  EXPECT_EQ(synced["remoteUnreadTotal"], 32);
}

TEST_F(MailCommandsBridge, LabelsFromTheStore) {
  auto all = call("mail.listLabels", {{"accountId", nullptr}});
  // No registered Gmail account means nothing to refresh, so listing all accounts reports no
  // error.
  EXPECT_EQ(all["debugFetchErrors"], nullptr);
  std::vector<std::string> names;
  for (const auto& label : all["labels"]) names.push_back(label["name"]);
  // User labels come first, sorted without regard to case and across accounts, so acct-b's two
  // stand before acct-a's "beta". The system label is last.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta", "INBOX"}));
  EXPECT_EQ(all["labels"][0]["color"], "");
  EXPECT_EQ(all["labels"][0].dump(), R"({"accountId":"acct-b","color":"","id":"L2","name":"Alpha","type":"user"})");
  // An empty id is not the same as null: null lists every account, while "" lists nothing and
  // reports no error.
  auto none = call("mail.listLabels", {{"accountId", ""}});
  EXPECT_EQ(none.dump(), R"({"debugFetchErrors":null,"labels":[]})");
  // An account that has no Gmail token: its stored labels and one fetch error.
  auto one = call("mail.listLabels", {{"accountId", "acct-a"}});
  EXPECT_EQ(one["labels"].size(), 2u);
  ASSERT_EQ(one["debugFetchErrors"].size(), 1u);
  EXPECT_TRUE(one["debugFetchErrors"][0].get<std::string>().starts_with("acct-a: Unable to resolve Gmail access token: "))
      << one["debugFetchErrors"][0];
}

TEST_F(MailCommandsBridge, AQuickReplyOrForwardWithoutAThreadSendsNothing) {
  for (const char* method : {"mail.reply", "mail.forward"}) {
    // A missing thread id and one made of blanks have to be refused alike.
    for (const char* params : {R"({"accountId":"acct-a","to":["bob@pimo.test"],"body":"x"})",
                               R"({"accountId":"acct-a","threadId":"   ","to":["bob@pimo.test"],"body":"x"})"}) {
      SCOPED_TRACE(std::string(method) + " " + params);
      // Called directly, because the helper `call` expects every reply to be ok.
      auto reply = json::parse(test::invoke(core_->core, method, params));
      EXPECT_EQ(reply["error"]["domainCode"], "VALIDATION_FAILED");
      EXPECT_EQ(reply["error"]["providerCode"], "THREAD_ID_REQUIRED");
      EXPECT_EQ(reply["error"]["httpOrProtoCode"], 400);
      EXPECT_EQ(reply["error"]["debugMessage"], "threadId required");
    }
  }
  // Nothing may be left waiting to be sent after the refusals.
  EXPECT_EQ(count("SELECT COUNT(*) FROM send_queue"), 0);
  // 40 is the number of inbox rows seeded for acct-a, so no thread row was added for a message
  // that was never sent.
  EXPECT_EQ(count("SELECT COUNT(*) FROM mail_threads WHERE account_id = 'acct-a' AND folder = 'inbox'"), 40);
}

}  // namespace
}  // namespace pimo::mail

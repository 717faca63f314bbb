// Downloads of invoices' own files from the fake issuer platforms over
// HTTPS (tests/peers/issuer_platform_fake.py), with the test CA, the
// platforms' test names and the connect-to override of the test build.
#include "core/invoice/remote_original/download.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <fstream>

#include "core/blob_store.h"
#include "core/db.h"
#include "core/http_transfers.h"
#include "core/http_upload.h"
#include "core/runtime_end.h"
#include "core/invoice/remote_original/platforms.h"
#include "core/runtime.h"
#include "support/peers.h"
#include "support/temp_dir.h"

namespace pimo::invoice::remote_original {
namespace {

using Outcome = std::expected<std::int64_t, DownloadFailure>;

// Tests share one set of fake peers, while gtest builds a new fixture object, and with it a new
// dir_, for each test. A typical test inserts a mail with message(), runs the real download with
// download_of(), then compares three records: the stored attachments, the task row and the fake's
// request log.
class RemoteDownload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Just the issuer platform is switched on. A failed ASSERT_ returns from here with peers_
    // still null, which SetUp turns into a failure of the test and TearDownTestSuite skips over.
    auto started = test::Peers::start({.imap = false, .smtp = false, .keyring = false, .google = false, .issuer = true});
    ASSERT_TRUE(started) << started.error();
    // release() gives up the smart pointer's ownership, so the peers outlive this function and
    // stay reachable through the static pointer.
    peers_ = started->release();
  }
  static void TearDownTestSuite() {
    if (peers_ != nullptr) peers_->stop();
  }

  // The environment is written again before each test, so a test that replaces the platform
  // domains or the connect-to entries does not pass its values on to the next one. A fatal failure
  // here keeps the test body from running.
  void SetUp() override {
    ASSERT_NE(peers_, nullptr);
    ::setenv("SSL_CERT_FILE", peers_->ca_bundle().c_str(), 1);
    ::setenv(std::string(kPlatformDomainsOverride).c_str(), peers_->issuer_domains().c_str(), 1);
    ::setenv(std::string(kConnectToOverride).c_str(), peers_->issuer_connect_to().c_str(), 1);
    ::setenv("PIMO_MAIL_DB_PATH", (dir_.path() / "mail_cache.db").c_str(), 1);
    // The database path has to be in the environment before this call. Taking a connection now
    // shows a database that can't be opened here and not halfway through a test.
    auto conn = db::conn();
    ASSERT_TRUE(conn) << conn.error();
  }

  db::PooledConn conn() {
    auto c = db::conn();
    EXPECT_TRUE(c);
    return std::move(*c);
  }
  void exec(const std::string& sql) {
    auto c = conn();
    auto done = c->exec(sql);
    // ASSERT_ returns from this helper alone: the calling test is marked as failed but goes on
    // with its next statement.
    ASSERT_TRUE(done) << done.error().text() << "\n" << sql;
  }
  // Folds every result into one string that a test can compare: "error: ..." when the statement
  // does not prepare, "NULL" for a null column, and "none" when the step gives no row.
  std::string value(const std::string& sql) {
    auto c = conn();
    auto stmt = c->prepare(sql);
    if (!stmt) return "error: " + stmt.error().text();
    auto row = stmt->step();
    return row && *row ? stmt->optional_text_at(0).value_or("NULL") : std::string("none");
  }
  // The thread row gets the id "t-" plus the message id, so m1 belongs to t-m1. Both arguments are
  // spliced into the SQL, so neither may contain a single quote; a percent-encoded %27 in a link
  // is fine.
  void message(const std::string& id, const std::string& body) {
    exec("INSERT INTO mail_threads (account_id, folder, thread_id, message_id) VALUES ('a1', 'INBOX', 't-" + id +
         "', '" + id + "')");
    exec("INSERT INTO mail_messages (account_id, message_id, thread_id, body_text) VALUES ('a1', '" + id + "', 't-" +
         id + "', '" + body + "')");
  }
  // The text handed to the download is read back from the database. The lambda refers to locals of
  // this function, which is sound because the call blocks until the download has its outcome.
  // Without a timing argument the download runs at once, whatever retry time the task holds.
  Outcome download_of(const std::string& id, Timing timing = Timing::Now) {
    const std::string text = value("SELECT body_text FROM mail_messages WHERE message_id = '" + id + "'");
    std::function<boost::asio::awaitable<Outcome>()> body = [&] { return download("a1", id, text, timing); };
    return runtime::run_blocking_future<Outcome>(body);
  }
  // Gives state, attempts and error class in one string, with "-" for a null class:
  // "queued|1|RATE_LIMITED" is a task waiting after one failed attempt. A message without a task
  // row gives "none", which tests use to show that nothing was recorded.
  std::string task(const std::string& id) {
    return value("SELECT state || '|' || attempts || '|' || coalesce(error_class, '-') FROM invoice_original_tasks "
                 "WHERE message_id = '" + id + "' AND attachment_id = '@remote'");
  }
  // Sorting by rowid gives the order of insertion, so comparing with a vector checks the order in
  // which files were stored as well as their names and types.
  std::vector<std::string> attachments(const std::string& id) {
    std::vector<std::string> out;
    auto c = conn();
    auto stmt = c->prepare("SELECT filename || '|' || mime_type FROM mail_attachments WHERE message_id = ?1 ORDER BY rowid");
    stmt->bind(1, id);
    while (true) {
      auto row = stmt->step();
      if (!row || !*row) break;
      out.push_back(stmt->text_at(0));
    }
    return out;
  }
  // The Chinese words mean "download invoice" and stand before the link as they might in a real
  // mail.
  static std::string link(std::string_view host_path) { return "下载发票 https://" + std::string(host_path); }

  static inline test::Peers* peers_ = nullptr;
  test::TempDir dir_;
};

TEST_F(RemoteDownload, DirectPdfIsStoredOnceAndThenCached) {
  message("m1", link("nuonuo.pimo.test/invoice/x.pdf"));
  auto first = download_of("m1");
  ASSERT_TRUE(first) << first.error().error << ": " << first.error().last_failure;
  EXPECT_EQ(*first, 1);
  const std::string url = "https://nuonuo.pimo.test/invoice/x.pdf";
  const std::string sha = value("SELECT blob_sha256 FROM mail_attachments WHERE message_id = 'm1'");
  // The id has four fields: the word remote, the message id in hex (m is 6d and 1 is 31, hence
  // 6d31), the key of the link, and the digest of the stored bytes.
  EXPECT_EQ(value("SELECT attachment_id FROM mail_attachments WHERE message_id = 'm1'"),
            "remote:6d31:" + url_key(url) + ":" + sha);
  EXPECT_EQ(attachments("m1"), (std::vector<std::string>{"x.pdf|application/pdf"}));
  EXPECT_EQ(value("SELECT has_attachment FROM mail_messages WHERE message_id = 'm1'"), "1");
  EXPECT_EQ(value("SELECT has_attachment FROM mail_threads WHERE thread_id = 't-m1'"), "1");
  // A download that succeeds leaves the attempts at 0; the failing cases further down show 1 after
  // their first run.
  EXPECT_EQ(task("m1"), "saved|0|-");
  auto requests = peers_->issuer_requests();
  // An exact count like this needs a request log that is empty when the test begins. The ASSERT_
  // also guards the index below.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].at("host"), "nuonuo.pimo.test");
  EXPECT_EQ(requests[0].at("user_agent"), kUserAgent);
  EXPECT_EQ(requests[0].at("accept_encoding"), "");

  auto second = download_of("m1");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 1);
  // The second download still answers 1, but the log has not grown: the file came from the store.
  EXPECT_EQ(peers_->issuer_requests().size(), 1u);
  EXPECT_EQ(attachments("m1").size(), 1u);
  EXPECT_EQ(task("m1"), "saved|0|-");
}

TEST_F(RemoteDownload, ADamagedCachedFileIsFetchedAgain) {
  message("m1", link("nuonuo.pimo.test/invoice/x.pdf"));
  ASSERT_TRUE(download_of("m1"));
  const std::string sha = value("SELECT blob_sha256 FROM mail_attachments WHERE message_id = 'm1'");
  auto path = blob_store::path_for(sha);
  ASSERT_TRUE(path) << path.error();
  // The log already holds the first fetch, so later counts are taken relative to this size.
  const auto before = peers_->issuer_requests().size();
  {
    // Same size, other bytes: only the digest tells.
    std::fstream file(*path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(0);
    // The stream's scope closes right after this, which writes the changed byte to disk before the
    // next download reads the file.
    file.put('X');
  }
  auto again = download_of("m1");
  ASSERT_TRUE(again) << again.error().error;
  EXPECT_EQ(peers_->issuer_requests().size(), before + 1);
  // An id that does not split into four fields is never a cached original.
  exec("UPDATE mail_attachments SET attachment_id = 'remote:6d31:" + url_key("https://nuonuo.pimo.test/invoice/x.pdf") +
       "' WHERE message_id = 'm1'");
  // The shortened id has three fields and lacks the digest, so the row does not count as a stored
  // original and one more request goes out, although the file itself was repaired by the previous
  // download.
  ASSERT_TRUE(download_of("m1"));
  EXPECT_EQ(peers_->issuer_requests().size(), before + 2);
}

TEST_F(RemoteDownload, FailuresAreClassifiedAndRecorded) {
  struct Case {
    std::string path;
    std::string error;
    std::string last_failure;
    std::string task;
  };
  // 21 MiB is 22020096 bytes and the page size below is 3145728. Each has to stay above the size
  // limit that applies to its content type, or its case would fail for another reason.
  const std::string big = std::to_string(21 * 1024 * 1024);
  const std::string big_page = std::to_string(3 * 1024 * 1024);
  // The last column separates final failures from passing ones: 404, 410 and a page without files
  // block the task, while the others leave it queued for a retry. Both kinds count one attempt.
  const Case cases[] = {
      {"nuonuo.pimo.test/status/404", "LINK_EXPIRED", "invoice provider returned HTTP 404", "blocked|1|LINK_EXPIRED"},
      {"nuonuo.pimo.test/status/410", "LINK_EXPIRED", "invoice provider returned HTTP 410", "blocked|1|LINK_EXPIRED"},
      {"nuonuo.pimo.test/status/429", "RATE_LIMITED", "invoice provider returned HTTP 429", "queued|1|RATE_LIMITED"},
      {"nuonuo.pimo.test/status/500", "PROVIDER_UNAVAILABLE", "invoice provider returned HTTP 500",
       "queued|1|PROVIDER_UNAVAILABLE"},
      {"nuonuo.pimo.test/redirect?to=https://localhost/x.pdf", "PROVIDER_UNAVAILABLE",
       "invoice provider redirected to an untrusted host", "queued|1|PROVIDER_UNAVAILABLE"},
      {"nuonuo.pimo.test/big?bytes=" + big, "PROVIDER_UNAVAILABLE", "invoice response exceeds size limit",
       "queued|1|PROVIDER_UNAVAILABLE"},
      {"nuonuo.pimo.test/big?type=text/html&bytes=" + big_page, "PROVIDER_UNAVAILABLE",
       "invoice response exceeds size limit", "queued|1|PROVIDER_UNAVAILABLE"},
      {"nuonuo.pimo.test/page?links=", "INVALID_ORIGINAL",
       "the provider page did not expose a downloadable PDF, OFD, or XML file", "blocked|1|INVALID_ORIGINAL"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Ids follow the order of the table, so the 429 case is m3. The retry check after the loop
    // relies on that position.
    const std::string id = "m" + std::to_string(++n);
    message(id, link(c.path));
    auto got = download_of(id);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().error, c.error) << c.path;
    EXPECT_EQ(got.error().last_failure, c.last_failure) << c.path;
    EXPECT_EQ(task(id), c.task) << c.path;
    EXPECT_TRUE(attachments(id).empty()) << c.path;
  }
  // A first rate-limited attempt without a Retry-After is due again 60000 ms, one minute, after
  // the task was updated.
  EXPECT_EQ(value("SELECT next_attempt_at_ms - updated_at_ms FROM invoice_original_tasks WHERE message_id = 'm3'"),
            "60000");
  // The redirect's target was never asked for.
  for (const auto& r : peers_->issuer_requests()) EXPECT_NE(r.at("host"), "localhost") << r.at("path");
}

TEST_F(RemoteDownload, AddressesOfTheUsersNetworkAreRefused) {
  // A platform name that resolves to loopback, with no connect-to entry.
  ::setenv(std::string(kPlatformDomainsOverride).c_str(), R"({"nuonuo":"localhost"})", 1);
  ::setenv(std::string(kConnectToOverride).c_str(), "", 1);
  // The override makes localhost the nuonuo platform's own domain, so the link is accepted as a
  // candidate and the refusal has to come from the check of the resolved address.
  message("m1", link("localhost/invoice/x.pdf"));
  auto got = download_of("m1");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().error, "PROVIDER_UNAVAILABLE");
  // The fixed prefix is checked apart from the reason, since the text between them may vary.
  EXPECT_TRUE(got.error().last_failure.starts_with("invoice provider request failed: ")) << got.error().last_failure;
  EXPECT_NE(got.error().last_failure.find("address not allowed"), std::string::npos) << got.error().last_failure;
  EXPECT_TRUE(attachments("m1").empty());
  EXPECT_TRUE(peers_->issuer_requests().empty());
}

TEST_F(RemoteDownload, PagesLookupsZipsAndCookiesLeadToTheFiles) {
  struct Case {
    std::string path;
    std::vector<std::string> stored;
  };
  // The expected lists are in storage order, PDF before OFD before XML. The first page names b.ofd
  // ahead of a.pdf, yet a.pdf is expected first.
  const Case cases[] = {
      {"nuonuo.pimo.test/page?links=/invoice/b.ofd,/invoice/a.pdf",
       {"a.pdf|application/pdf", "b.ofd|application/ofd"}},
      {"nnfp.nuonuo.pimo.test/scan2/printQrcode?paramList=abc",
       {"nn.pdf|application/pdf", "nn.ofd|application/ofd"}},
      {"piaotong.pimo.test/tp/s/v/T0K3N",
       {"getElectronicInvoice.pt.pdf|application/pdf", "getElectronicInvoice.pt.ofd|application/ofd",
        "getElectronicInvoice.pt.xml|application/xml"}},
      {"nuonuo.pimo.test/zip/ALL.ZIP", {"a.pdf|application/pdf", "b.ofd|application/ofd"}},
      {"nuonuo.pimo.test/cookie/start", {"doc.pdf|application/pdf"}},
      // The fake decodes the query once: the header carries the escapes.
      {"nuonuo.pimo.test/invoice/n.pdf?cd=attachment;%20filename*=UTF-8%27%27%25E5%258F%2591%25E7%25A5%25A8.pdf",
       {"发票.pdf|application/pdf"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "m" + std::to_string(++n);
    message(id, link(c.path));
    auto got = download_of(id);
    ASSERT_TRUE(got) << c.path << ": " << got.error().last_failure;
    // The value returned is the number of files stored for the message, so the piaotong case gives
    // 3.
    EXPECT_EQ(*got, static_cast<std::int64_t>(c.stored.size())) << c.path;
    EXPECT_EQ(attachments(id), c.stored) << c.path;
    EXPECT_EQ(task(id), "saved|0|-") << c.path;
  }
  // Starting from false makes the check after the loop fail as well when the lookup request is
  // absent from the log.
  bool posted = false;
  for (const auto& r : peers_->issuer_requests()) {
    if (r.at("path") == "/sapi/scan2/getIvcDetailShow.do") {
      // The paramList value from the link's query has to reappear in the body of the POST.
      posted = r.at("method") == "POST" && r.at("body").find("paramList=abc") != std::string::npos;
    }
    // The link names piaotong.pimo.test, but its lookups have to go to the scan host below that
    // domain.
    if (r.at("path").starts_with("/Aloe/tp/scan-invoice/")) {
      EXPECT_EQ(r.at("host"), "scan.piaotong.pimo.test");
    }
    // The link points at /cookie/start, so a cookie on this later request shows that cookies are
    // kept between the requests of one download.
    if (r.at("path") == "/cookie/doc.pdf") {
      EXPECT_NE(r.at("cookie").find("pimo_session=s1"), std::string::npos);
    }
  }
  EXPECT_TRUE(posted);
}

TEST_F(RemoteDownload, PartialDownloadsStayQueued) {
  // The page costs one request of the budget's eight: seven of its ten files come.
  std::string links;
  // Builds "/invoice/1.pdf,/invoice/2.pdf" and so on up to 10, with a comma before every entry but
  // the first.
  for (int i = 1; i <= 10; ++i) links += (i > 1 ? "," : "") + std::string("/invoice/") + std::to_string(i) + ".pdf";
  message("m1", link("nuonuo.pimo.test/page?links=" + links));
  auto got = download_of("m1");
  ASSERT_TRUE(got) << got.error().last_failure;
  EXPECT_EQ(*got, 7);
  EXPECT_EQ(attachments("m1").size(), 7u);
  // The call succeeds with the files it got, while the task stays queued with one attempt so that
  // the other three can still be fetched.
  EXPECT_EQ(task("m1"), "queued|1|PROVIDER_UNAVAILABLE");
  EXPECT_EQ(peers_->issuer_requests().size(), 8u);

  // A candidate that fails beside one that yields a file.
  message("m2", "下载发票 https://nuonuo.pimo.test/status/410 https://nuonuo.pimo.test/invoice/ok.pdf");
  got = download_of("m2");
  ASSERT_TRUE(got) << got.error().last_failure;
  EXPECT_EQ(*got, 1);
  // A 410 as the sole link blocks the task with LINK_EXPIRED. Beside a file that was stored, it
  // leaves the task queued as PROVIDER_UNAVAILABLE instead.
  EXPECT_EQ(task("m2"), "queued|1|PROVIDER_UNAVAILABLE");
}

TEST_F(RemoteDownload, ASlowDripEndsAtTheRequestLimit) {
  ::setenv(std::string(kRequestTimeoutOverride).c_str(), "2000", 1);
  // The drip would last 30 seconds against a request limit of 2000 ms. The 20 second bound below
  // lies between the two, with room for a slow machine.
  message("m1", link("nuonuo.pimo.test/drip?seconds=30"));
  const auto start = std::chrono::steady_clock::now();
  auto got = download_of("m1");
  ASSERT_FALSE(got);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // The prefix shows that the limit struck while the body was being read, after the response had
  // begun.
  EXPECT_TRUE(got.error().last_failure.starts_with("invoice response read failed: ")) << got.error().last_failure;
  EXPECT_TRUE(attachments("m1").empty());
}

// A 429 or 503 holds the message's download for the later of the
// platform's Retry-After and the task's own retry time: the worker's
// downloads wait for it (the message coming back meanwhile asks nothing),
// a person's asks at once.
TEST_F(RemoteDownload, ARateLimitedPlatformIsAskedAgainOnlyOnceTheTaskIsDue) {
  struct Case {
    std::string path;
    std::string error;
    std::string delay_ms;
  };
  // The delay is the larger of Retry-After and the task's own 60000 ms: 300 seconds gives 300000,
  // while 5 seconds gives 60000. A value that is not a number, such as "soon", counts as none.
  const Case cases[] = {
      {"nuonuo.pimo.test/status/429?retry_after=300", "RATE_LIMITED", "300000"},
      {"nuonuo.pimo.test/status/503?retry_after=120", "PROVIDER_UNAVAILABLE", "120000"},
      {"nuonuo.pimo.test/status/429?retry_after=5", "RATE_LIMITED", "60000"},
      {"nuonuo.pimo.test/status/503", "PROVIDER_UNAVAILABLE", "60000"},
      {"nuonuo.pimo.test/status/429?retry_after=soon", "RATE_LIMITED", "60000"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string id = "rl" + std::to_string(++n);
    message(id, link(c.path));
    // WhenDue does not hold back this first download, because the message has no task yet.
    auto got = download_of(id, Timing::WhenDue);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().error, c.error);
    EXPECT_EQ(value("SELECT next_attempt_at_ms - updated_at_ms FROM invoice_original_tasks WHERE message_id = '" + id +
                    "'"),
              c.delay_ms);
    const auto asked = peers_->issuer_requests().size();
    got = download_of(id, Timing::WhenDue);
    ASSERT_TRUE(got) << got.error().last_failure;
    // A task that is not yet due is a success with 0 files, not a failure. No request is sent and
    // the attempts stay at 1.
    EXPECT_EQ(*got, 0);
    EXPECT_EQ(peers_->issuer_requests().size(), asked);
    EXPECT_EQ(task(id), "queued|1|" + c.error);
    // The default timing ignores the retry time: one more request goes out and its failure raises
    // the attempts to 2.
    got = download_of(id);
    ASSERT_FALSE(got);
    EXPECT_EQ(peers_->issuer_requests().size(), asked + 1);
    EXPECT_EQ(task(id), "queued|2|" + c.error);
  }
}

// The core's end stops a download under way: what the stopped transfer
// answered is no attempt of the message (its task is left as it was), and
// no download starts any request once the end has begun.
TEST_F(RemoteDownload, TheCoresEndStopsADownloadAndRecordsNothing) {
  ::setenv(std::string(kRequestTimeoutOverride).c_str(), "300000", 1);
  message("m1", link("nuonuo.pimo.test/drip?seconds=30"));
  message("m2", link("nuonuo.pimo.test/invoice/x.pdf"));
  // The destructor lifts the shutdown on every way out, including the early return of a failed
  // ASSERT_. Otherwise later downloads in this process would be cancelled too.
  struct Revive {
    ~Revive() { runtime::clear_shutdown(); }
  } revive;
  const auto before = peers_->issuer_requests().size();
  std::thread ender([&] {
    // Waits until the fake has logged the drip's request, so that the stop meets a running
    // transfer. The 20 second cap keeps the thread from waiting forever if no request arrives.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (peers_->issuer_requests().size() == before && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the drip is being read
    // The shutdown is requested before the transfers are stopped, so the end has already begun
    // when the stopped transfer returns to its download.
    runtime::request_shutdown();
    (void)http_client::stop_running_transfers(std::chrono::milliseconds(0));
  });
  const auto started = std::chrono::steady_clock::now();
  auto got = download_of("m1");
  // Joined ahead of the first ASSERT_, since returning with a thread still joinable would
  // terminate the process.
  ender.join();
  ASSERT_FALSE(got);
  // The bound is shorter than the 30 second drip, so a download that simply read to the end would
  // fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
  EXPECT_EQ(got.error().error, "CANCELLED") << got.error().last_failure;
  EXPECT_EQ(task("m1"), "none");
  const auto seen = peers_->issuer_requests().size();
  // The shutdown is still in force, so this download has to give up before sending anything: the
  // log keeps its size and no task row appears.
  got = download_of("m2");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().error, "CANCELLED");
  EXPECT_EQ(peers_->issuer_requests().size(), seen);
  EXPECT_EQ(task("m2"), "none");
  EXPECT_TRUE(attachments("m2").empty());
}

// The deadline ends the whole download: the second link drips far longer
// than any deadline here. The file of the first link, fetched before the
// deadline, stays. Whether the deadline fell during that first fetch (a
// loaded machine) or during the drip, the fake's requests tell: a round that
// never reached the drip runs again on a new message with twice the
// deadline.
TEST_F(RemoteDownload, TheDeadlineEndsTheWholeDownload) {
  // No request's own limit comes into it.
  ::setenv(std::string(kRequestTimeoutOverride).c_str(), "300000", 1);
  bool dripped = false;
  std::chrono::milliseconds limit(1500);
  // The deadlines run 1500, 3000, 6000, 12000 and 24000 ms, and the loop ends with the first round
  // whose drip was asked for.
  for (int round = 1; round <= 5 && !dripped; ++round, limit *= 2) {
    SCOPED_TRACE(limit.count());
    ::setenv(std::string(kDeadlineOverride).c_str(), std::to_string(limit.count()).c_str(), 1);
    const std::string id = "m" + std::to_string(round);
    // The id in the query makes the path unique to its round, so the search of the shared log
    // can't match the drip of an earlier one.
    const std::string drip = "/drip?seconds=120&for=" + id;
    message(id, "下载发票 https://nuonuo.pimo.test/invoice/first.pdf https://nuonuo.pimo.test" + drip);
    const auto start = std::chrono::steady_clock::now();
    auto got = download_of(id);
    ASSERT_FALSE(got);
    // Even the longest round, 24 plus 15 seconds, stays well below the 120 second drip.
    EXPECT_LT(std::chrono::steady_clock::now() - start, limit + std::chrono::seconds(15));
    EXPECT_EQ(got.error().error, "PROVIDER_UNAVAILABLE");
    EXPECT_EQ(got.error().last_failure, "invoice provider request timed out");
    // Running into the deadline is reported as a failure even when the first file was stored,
    // unlike a spent request budget, which returns the count of files.
    EXPECT_EQ(task(id), "queued|1|PROVIDER_UNAVAILABLE");
    const auto requests = peers_->issuer_requests();
    dripped = std::ranges::any_of(requests, [&](const auto& r) { return r.at("path") == drip; });
    // The drip is asked for only once the first file is stored.
    if (dripped) {
      EXPECT_EQ(attachments(id), (std::vector<std::string>{"first.pdf|application/pdf"}));
    }
  }
  EXPECT_TRUE(dripped) << "every deadline fell before the second link was asked for";
}

// Three downloads at once: two fetch side by side, the third waits for one
// of them to finish before it sends its request.
TEST_F(RemoteDownload, TheGateLetsTwoDownloadsFetchAtATime) {
  // All permits have to be free at the start, as one still held would change how many downloads
  // overlap.
  ASSERT_EQ(remote_gate()->available(), kRemotePermits);
  const std::vector<std::string> ids = {"m1", "m2", "m3"};
  // Three seconds of drip keep the first two requests open long enough to overlap.
  for (const auto& id : ids) message(id, link("nuonuo.pimo.test/drip?seconds=3&for=" + id));
  std::vector<std::thread> downloads;
  // Sized before the threads start, so each thread writes to its own element and nothing is
  // reallocated. The elements begin as successes holding 0, so the failures checked below must
  // come from the downloads.
  std::vector<Outcome> outcomes(ids.size());
  // The index is copied into each thread because the loop moves on; the vectors are captured by
  // reference and outlive the joins.
  for (std::size_t i = 0; i < ids.size(); ++i)
    downloads.emplace_back([&, i] { outcomes[i] = download_of(ids[i]); });
  for (auto& t : downloads) t.join();
  const auto requests = peers_->issuer_requests();
  ASSERT_EQ(requests.size(), ids.size());
  std::vector<std::string> in_flight;
  for (const auto& r : requests) in_flight.push_back(r.at("in_flight"));
  // The third arrives once one of the first two has its answer (or both have).
  EXPECT_EQ(in_flight[0], "1");
  // The fake counts the requests open at arrival, so 2 shows that the second came in while the
  // first was still being answered.
  EXPECT_EQ(in_flight[1], "2");
  EXPECT_TRUE(in_flight[2] == "1" || in_flight[2] == "2") << in_flight[2];
  // Each ran to its own outcome (a three-byte "PDF" is no invoice file).
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_FALSE(outcomes[i]) << ids[i];
    EXPECT_EQ(task(ids[i]), "blocked|1|" + outcomes[i].error().error) << outcomes[i].error().last_failure;
  }
  // Failed downloads have to give their permits back as well, or later ones would wait for them.
  EXPECT_EQ(remote_gate()->available(), kRemotePermits);
}

// Two downloads of one message at once (the "remoteDownload" command beside
// the invoice worker): the file is fetched once, the later download finds
// it stored, and both end with it.
TEST_F(RemoteDownload, TwoDownloadsOfOneMessageFetchItOnce) {
  message("m1", link("nuonuo.pimo.test/invoice/x.pdf"));
  std::vector<Outcome> outcomes(2);
  std::vector<std::thread> downloads;
  // Capturing the loop's reference binds to the vector element itself, so it stays valid after the
  // iteration ends.
  for (auto& outcome : outcomes) downloads.emplace_back([&] { outcome = download_of("m1"); });
  for (auto& t : downloads) t.join();
  for (const auto& outcome : outcomes) {
    ASSERT_TRUE(outcome) << outcome.error().error << ": " << outcome.error().last_failure;
    // Both calls report the one stored file, whether they fetched it or found it.
    EXPECT_EQ(*outcome, 1);
  }
  EXPECT_EQ(peers_->issuer_requests().size(), 1u);
  EXPECT_EQ(attachments("m1"), (std::vector<std::string>{"x.pdf|application/pdf"}));
  EXPECT_EQ(task("m1"), "saved|0|-");
}

TEST_F(RemoteDownload, TextWithoutCandidatesRecordsNothing) {
  // The link's host is not one of the platforms' domains, so it is no candidate. That is a success
  // with 0 files and no task row, unlike a platform page without files, which blocks its task.
  message("m1", "no invoice links here https://example.pimo.test/x.pdf");
  auto got = download_of("m1");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 0);
  EXPECT_EQ(task("m1"), "none");
}

}  // namespace
}  // namespace pimo::invoice::remote_original

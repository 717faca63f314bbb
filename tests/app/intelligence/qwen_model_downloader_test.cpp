// The model file downloader against the loopback HTTPS release server with
// the peers' test CA: addresses refused before any connection, statuses and
// redirects, the byte cap on announced and streamed bodies, the progress
// reports' grain, cancellation before and during a transfer, and what is
// left on disk after each.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <sys/stat.h>

#include <memory>
#include <system_error>
#include <vector>

#include "PimoMac/intelligence/QwenModelDeliveryError.h"
#include "PimoMac/intelligence/QwenModelDownloader.h"
#include "harness/app_harness.h"
#include "support/ModelReleaseServer.h"

using namespace pimo::ui;
using pimo::test::ModelReleaseServer;

namespace {

// Widened to 64 bits, so products such as 8 * MiB are computed in std::int64_t. The expected
// progress reports fall on multiples of this value.
constexpr std::int64_t MiB = 1 << 20;

// What one call of run() gives back: the failure as a comparable text, plus the byte counts
// reported along the way.
struct Outcome {
  QString error;  // "" on success; "cancelled", "file system", "transport: ..." or the delivery error's text
  std::vector<std::int64_t> reports;
};

// Reads the finished task's result and turns the exception it rethrows into a text, so that data
// rows can compare plain strings. An exception of another type is not caught and leaves the
// function.
QString failureOf(Task<void>& task) {
  try {
    task.takeResult();
  } catch (const QwenModelDeliveryError& error) {
    return error.description();
  } catch (const Cancelled&) {
    return QStringLiteral("cancelled");
  } catch (const std::system_error&) {
    return QStringLiteral("file system");
  } catch (const QwenModelTransferError& error) {
    return QStringLiteral("transport: ") + error.text();
  }
  return {};
}

// The files of a folder other than the ones named.
QStringList leftovers(const QString& folder) {
  // Hidden files are listed too, so a partial download under a dot name would count as left
  // behind. Subfolders are not listed.
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

}  // namespace

class QwenModelDownloaderTest : public QObject {
  Q_OBJECT

  ModelReleaseServer server_;
  // Shared by the tests; built in initTestCase() because the certificates come from the started
  // server.
  std::unique_ptr<NetworkQwenModelDownloader> downloader_;
  // Replaced by init() before each row. Dropping the old QTemporaryDir deletes its folder, so no
  // row sees another's files.
  std::unique_ptr<QTemporaryDir> folder_;

  QString destination() const { return folder_->filePath(QStringLiteral("model.gguf")); }

  // Downloads to destination(); when cancelAfter is set, the task is cancelled
  // once a report reaches it (or at once for 0, before the transfer starts).
  Outcome run(const QUrl& url, std::int64_t cap, std::optional<std::int64_t> cancelAfter = {}) {
    // Shared with the callback, which holds its own reference. A report that arrives after run()
    // has given up would still write to a living vector.
    auto reports = std::make_shared<std::vector<std::int64_t>>();
    // The callback has to exist before the task does, so it holds this still empty handle, which
    // is filled in once download() has returned.
    auto handle = std::make_shared<TaskHandle>();
    const auto report = [reports, handle, cancelAfter](std::int64_t bytes) {
      reports->push_back(bytes);
      // Reports come in steps and need not hit the threshold exactly, hence >= and not ==.
      if (cancelAfter && bytes >= *cancelAfter) handle->cancel();
    };
    Task<void> task = downloader_->download(url, destination(), cap, report);
    *handle = task.handle();
    // An empty optional does not equal 0, so ordinary runs are not cancelled here.
    if (cancelAfter == 0) task.cancel();
    // No row expects "hung", so a transfer that does not end fails its row after 60 seconds and
    // does not block the suite.
    if (!pimo::test::waitUntil([&] { return task.isFinished(); }, 60000)) return {QStringLiteral("hung"), {}};
    Outcome outcome{failureOf(task), {}};
    // Events still queued when the task finished are handled before the reports are copied, so a
    // late report is counted too.
    pimo::test::drainEvents();
    outcome.reports = *reports;
    return outcome;
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(server_.start());
    // Needs the started server: its certificates let this downloader accept the loopback
    // connection.
    downloader_ = std::make_unique<NetworkQwenModelDownloader>(server_.certificates());
    QVERIFY(!server_.certificates().isEmpty());
  }
  void init() {
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
  }

  void refusedAddressesMakeNoConnection_data() {
    QTest::addColumn<QString>("address");
    const QString port = QString::number(server_.port());
    QTest::newRow("http") << QStringLiteral("http://127.0.0.1:%1/exact/10").arg(port);
    QTest::newRow("query") << QStringLiteral("https://127.0.0.1:%1/exact/10?x=1").arg(port);
    // QUrl tells "?" with nothing after it from no "?" at all, though query() is empty for both. A
    // check of the query text alone would let this row through.
    QTest::newRow("empty query") << QStringLiteral("https://127.0.0.1:%1/exact/10?").arg(port);
    QTest::newRow("fragment") << QStringLiteral("https://127.0.0.1:%1/exact/10#f").arg(port);
    QTest::newRow("user") << QStringLiteral("https://me@127.0.0.1:%1/exact/10").arg(port);
    // Five of the six rows do use https; the one error text stands for each kind of refused
    // address.
    QTest::newRow("no host") << QStringLiteral("https:///exact/10");
  }
  void refusedAddressesMakeNoConnection() {
    QFETCH(QString, address);
    // The counter runs on across tests, so the test compares it with its earlier value and not
    // with zero.
    const int before = server_.totalRequests();
    const Outcome outcome = run(QUrl(address), 100);
    QCOMPARE(outcome.error, QStringLiteral("The Qwen model release URL must use HTTPS."));
    QCOMPARE(server_.totalRequests(), before);
    QVERIFY(leftovers(folder_->path()).isEmpty());
  }

  void responses_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<QString>("error");
    QTest::addColumn<std::vector<std::int64_t>>("reports");
    QTest::addColumn<qint64>("size");  // of the destination; -1: none
    using R = std::vector<std::int64_t>;
    // A redirect down to plain http is not followed; the error carries the redirect's own status.
    QTest::newRow("302 to http") << "/redirect/http/exact/10" << qint64(100)
                                 << "The model server returned HTTP 302." << R{} << qint64(-1);
    QTest::newRow("302 to https") << "/redirect/https/exact/10" << qint64(100) << "" << R{} << qint64(10);
    // Eleven nested redirects: ten are followed, and the eleventh answer is reported as a plain
    // HTTP 302.
    QTest::newRow("redirects past ten") << "/redirect/https/redirect/https/redirect/https/redirect/https/redirect/https/"
                                           "redirect/https/redirect/https/redirect/https/redirect/https/redirect/https/"
                                           "redirect/https/exact/10"
                                        << qint64(100) << "The model server returned HTTP 302." << R{} << qint64(-1);
    QTest::newRow("404") << "/status/404" << qint64(100) << "The model server returned HTTP 404." << R{} << qint64(-1);
    QTest::newRow("304") << "/status/304" << qint64(100) << "The model server returned HTTP 304." << R{} << qint64(-1);
    QTest::newRow("199") << "/status/199" << qint64(100) << "The model server returned HTTP 199." << R{} << qint64(-1);
    QTest::newRow("announced past the cap")
        << "/announce/11/11" << qint64(10) << "The model server response exceeded its allowed size." << R{} << qint64(-1);
    // The first MiB would fit the cap, yet no report is expected: the announced length alone ends
    // the transfer.
    QTest::newRow("announced 2 MiB past a 1 MiB cap")
        << "/exact/2097152" << qint64(MiB) << "The model server response exceeded its allowed size." << R{} << qint64(-1);
    // Without a length the cap acts on the bytes received. It is 2097157 here, so the reports at 1
    // and 2 MiB still come before the failure, and the partial file must be gone.
    QTest::newRow("no length, streaming past the cap")
        << "/stream/3145728" << qint64(2 * MiB + 5) << "The model server response exceeded its allowed size."
        << R{MiB, 2 * MiB} << qint64(-1);
    // The cap is inclusive. The last report gives the final size, 1500000, although it is no
    // multiple of 1 MiB.
    QTest::newRow("exactly the cap") << "/exact/1500000" << qint64(1500000) << "" << R{MiB, 1500000} << qint64(1500000);
    // The end falls on a multiple of 1 MiB and is reported once, not twice.
    QTest::newRow("3 MiB under a 3 MiB cap")
        << "/exact/3145728" << qint64(3 * MiB) << "" << R{MiB, 2 * MiB, 3 * MiB} << qint64(3 * MiB);
    QTest::newRow("no length, within the cap") << "/stream/2097152" << qint64(3 * MiB) << "" << R{MiB, 2 * MiB}
                                               << qint64(2 * MiB);
    // 1000000 is below 1048576, so nothing is reported, not even the final size.
    QTest::newRow("under 1 MiB") << "/exact/1000000" << qint64(3 * MiB) << "" << R{} << qint64(1000000);
  }
  void responses() {
    QFETCH(QString, path);
    QFETCH(qint64, cap);
    QFETCH(QString, error);
    QFETCH(std::vector<std::int64_t>, reports);
    QFETCH(qint64, size);
    const Outcome outcome = run(server_.url(path), cap);
    QCOMPARE(outcome.error, error);
    QCOMPARE(outcome.reports, reports);
    const QFileInfo file(destination());
    // A missing file also has size 0 in QFileInfo, so absence is mapped to -1 to tell it from an
    // empty file.
    QCOMPARE(file.exists() ? file.size() : -1, size);
    // Nothing but the destination is left, and it is the owner's alone.
    QCOMPARE(leftovers(folder_->path()), size < 0 ? QStringList() : QStringList{QStringLiteral("model.gguf")});
    if (size >= 0) {
      struct stat status {};
      QCOMPARE(::stat(QFile::encodeName(destination()).constData(), &status), 0);
      // The mask drops the file type bits. A file created with the common mode 0644 would fail
      // this comparison.
      QCOMPARE(status.st_mode & 0777, 0600u);
    }
  }

  // The test CA comes only from the constructor: without it the server's
  // certificate is refused, and nothing is written.
  void certificatesAreVerified() {
    NetworkQwenModelDownloader withoutCA;
    const QwenDownloadProgress ignore = [](std::int64_t) {};
    Task<void> task = withoutCA.download(server_.url(QStringLiteral("/exact/10")), destination(), 100, ignore);
    QVERIFY(pimo::test::waitUntil([&] { return task.isFinished(); }, 60000));
    // Only the prefix is compared, which leaves the wording of the TLS failure free.
    QVERIFY2(failureOf(task).startsWith(QStringLiteral("transport: ")), qPrintable(failureOf(task)));
    QVERIFY(leftovers(folder_->path()).isEmpty());
  }

  void cancellation() {
    // Before the start: no request at all.
    const int before = server_.requests(QStringLiteral("/exact/11"));
    // A threshold of 0 makes run() cancel straight after download() returns, before it waits for
    // the task.
    QCOMPARE(run(server_.url(QStringLiteral("/exact/11")), 100, 0).error, QStringLiteral("cancelled"));
    QCOMPARE(server_.requests(QStringLiteral("/exact/11")), before);
    // Mid-body, a server that sends more slowly than the cap allows.
    const Outcome outcome = run(server_.url(QStringLiteral("/stream/8388608")), 8 * MiB, MiB);
    QCOMPARE(outcome.error, QStringLiteral("cancelled"));
    QVERIFY(!outcome.reports.empty());
    QVERIFY(leftovers(folder_->path()).isEmpty());
    // A server that stalls: cancellation ends the wait at once.
    auto handle = std::make_shared<TaskHandle>();
    const QwenDownloadProgress ignore = [](std::int64_t) {};
    Task<void> task = downloader_->download(server_.url(QStringLiteral("/stall")), destination(), MiB, ignore);
    // Lets the event loop run long enough for the request to get under way; the check after it
    // shows that the task is waiting and has not already failed.
    QTest::qWait(300);
    QVERIFY(!task.isFinished());
    task.cancel();
    // A shorter limit than the 60 seconds used elsewhere, so a cancel that sat out a long network
    // timeout would fail.
    QVERIFY(pimo::test::waitUntil([&] { return task.isFinished(); }, 5000));
    QCOMPARE(failureOf(task), QStringLiteral("cancelled"));
    QVERIFY(leftovers(folder_->path()).isEmpty());
  }

  void existingDestinationIsKept() {
    QFile existing(destination());
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("mine");
    existing.close();
    // The file already there makes the download fail with a std::system_error, and it is neither
    // replaced nor removed.
    QCOMPARE(run(server_.url(QStringLiteral("/exact/10")), 100).error, QStringLiteral("file system"));
    QCOMPARE(leftovers(folder_->path()), QStringList{QStringLiteral("model.gguf")});
    QVERIFY(existing.open(QIODevice::ReadOnly));
    // The name alone would not reveal an overwrite, so the content is compared as well.
    QCOMPARE(existing.readAll(), QByteArray("mine"));
  }

  void percentEncodedPaths() {
    QFile file(server_.releaseFolder() + QStringLiteral("/a b/é.bin"));
    QVERIFY(QDir().mkpath(server_.releaseFolder() + QStringLiteral("/a b")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("12345");
    file.close();
    QUrl url = server_.url(QStringLiteral("/release/"));
    // setPath() takes decoded text and QUrl encodes it for the request: the space becomes %20 and
    // é, two bytes in UTF-8, becomes %C3%A9.
    url.setPath(url.path() + QStringLiteral("a b/é.bin"));
    QCOMPARE(run(url, 100).error, QString());
    QCOMPARE(server_.requests(QStringLiteral("/release/a%20b/%C3%A9.bin")), 1);
    QCOMPARE(QFileInfo(destination()).size(), 5);
  }
};

PIMO_APP_TEST(QwenModelDownloaderTest)
#include "qwen_model_downloader_test.moc"

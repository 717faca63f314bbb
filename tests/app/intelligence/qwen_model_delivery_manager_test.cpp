// The delivery manager and its installation over a signed release on the
// loopback HTTPS release server (test CA), a real model store and
// temporary models roots: the release's file rules, the guard, the reports
// of an installation, activation and restore by folder exchange, removal,
// and what every failure leaves on disk.
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <map>
#include <memory>
#include <system_error>

#include "PimoMac/intelligence/QwenModelDeliveryError.h"
#include "PimoMac/intelligence/QwenModelDeliveryManager.h"
#include "harness/app_harness.h"
#include "support/ModelPackBuilder.h"
#include "support/ModelReleaseServer.h"

using namespace pimo::ui;
using pimo::test::flipByte;
using pimo::test::ModelPackBuilder;
using pimo::test::ModelReleaseServer;
using pimo::test::readFile;
using pimo::test::TestSigningKey;
using pimo::test::writeFile;

namespace {

// One key serves the whole program: publish() signs with it and makeManager() trusts it, so a pack
// from any test verifies under any manager made here.
const TestSigningKey& releaseKey() {
  static const TestSigningKey key("delivery-test");
  return key;
}

// Waits for the task, then hands over its result or rethrows its failure. Running out of time
// throws a runtime_error, which describe() has no handler for, so a hang surfaces as an exception
// and not as a text that a test could compare. The task is taken by reference and must outlive the
// wait.
template <typename T>
T await(Task<T>& task) {
  if (!pimo::test::waitUntil([&] { return task.isFinished(); }, 60000)) throw std::runtime_error("no answer");
  return task.takeResult();
}

// What a failure was, in words.
QString describe(std::exception_ptr failure) {
  // Rethrowing lets the handlers sort the failure by type. A type without a handler leaves this
  // function as an exception. The prefixes on the last two keep file system and transport failures
  // apart from the fixed texts of the other errors.
  try {
    std::rethrow_exception(failure);
  } catch (const QwenModelDeliveryError& error) {
    return error.description();
  } catch (const QwenModelStoreError& error) {
    return error.description();
  } catch (const Cancelled&) {
    return QStringLiteral("cancelled");
  } catch (const std::system_error& error) {
    return QStringLiteral("file system: ") + QString::fromUtf8(error.what());
  } catch (const QwenModelTransferError& error) {
    return QStringLiteral("transport: ") + error.text();
  }
}

// "" when the task succeeded, else what it failed with.
template <typename T>
QString failureOf(Task<T>& task) {
  try {
    (void)await(task);
  } catch (...) {
    return describe(std::current_exception());
  }
  return {};
}

// Every file under a folder with its bytes.
std::map<QString, std::string> snapshot(const QString& folder) {
  // Keys are relative paths, so the snapshot of a pack still matches after the pack has moved from
  // one folder to another. Hidden files are included; empty folders leave no trace, and a folder
  // that does not exist gives an empty map.
  std::map<QString, std::string> files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    files[QDir(folder).relativeFilePath(path)] = readFile(path);
  }
  return files;
}

// Matches files as well as folders, which freeSpace() relies on. Without the Hidden flag nothing
// would be found, since the names begin with a dot.
QStringList stagingFolders(const QString& root) {
  return QDir(root).entryList({QStringLiteral(".staging-qwen-*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

// The network downloader, watched: the paths it is asked for, a gate that
// holds a transfer back until opened, a stray file dropped beside one, and
// the task cancelled when a chosen file starts.
struct WatchedDownloader : QwenModelDownloading {
  explicit WatchedDownloader(QList<QSslCertificate> certificates) : inner(std::move(certificates)) {}
  Task<void> download(QUrl source, QString destination, std::int64_t maximumBytes,
                      QwenDownloadProgress progress) override {
    // The arguments pass by value into a static coroutine, so its frame owns them. The watcher
    // itself is only a raw pointer there and must live until the transfer ends.
    return run(this, std::move(source), std::move(destination), maximumBytes, std::move(progress));
  }
  static Task<void> run(WatchedDownloader* self, QUrl source, QString destination, std::int64_t maximumBytes,
                        QwenDownloadProgress progress) {
    // Recorded before the gate, so a test that sees a path here knows that the operation has
    // reached its download and is held there.
    self->requested.append(source.path(QUrl::FullyEncoded));
    if (self->gate) co_await self->gate->wait();
    // The count starts at 1 and includes the request just recorded, so 0 never matches. Cancelling
    // comes before the transfer starts, which makes the chosen file the one that is interrupted.
    if (self->cancelAt == self->requested.size() && self->cancel) self->cancel();
    Task<void> transfer = self->inner.download(source, destination, maximumBytes, progress);
    co_await std::move(transfer);
    // Dropped only after the transfer has finished, when the destination folder is sure to exist
    // and before the manager hears that the file is done.
    if (!self->strayBeside.isEmpty() && destination.endsWith(self->strayBeside))
      writeFile(QFileInfo(destination).path() + QStringLiteral("/stray.bin"), "stray");
  }
  NetworkQwenModelDownloader inner;
  QStringList requested;
  // Empty means that transfers run freely. It is looked at on every download, so it can be set up
  // for one and removed for the next.
  std::optional<Completion<void>> gate;
  int cancelAt = 0;
  // Filled in by install() once the task exists; until then a matching count cancels nothing.
  std::function<void()> cancel;
  // The end of a destination path, such as "/config.json"; the stray file lands in that file's
  // folder.
  QString strayBeside;
};

}  // namespace

// The server, its signing key and the release counter last for the whole run, while the models
// root, downloader and probe are new for each test. A test publishes a pack, makes a manager for
// its address, runs operations and then judges them by the folders on disk. manager_ and store_
// are replaced by makeManager() alone, so each test that uses them has to call it first.
class QwenModelDeliveryManagerTest : public QObject {
  Q_OBJECT

  ModelReleaseServer server_;
  QTemporaryDir privateTemp_;
  std::unique_ptr<QTemporaryDir> folder_;
  std::shared_ptr<WatchedDownloader> downloader_;
  std::shared_ptr<QwenModelStore> store_;
  std::unique_ptr<QwenModelDeliveryManager> manager_;
  FakeHardwareProbe probe_;
  // Number of the latest release. It is not reset between tests, so no two releases share a folder
  // on the server.
  int release_ = 0;

  // Two levels below the temporary folder, neither of which init() creates. A first installation
  // therefore starts without a models root.
  QString root() const { return folder_->filePath(QStringLiteral("AI/Models")); }
  QString active() const { return root() + QStringLiteral("/active-qwen"); }
  QString previous() const { return root() + QStringLiteral("/previous-qwen"); }

  // Publishes a pack as a new release on the server; its manifest's address.
  QUrl publish(const ModelPackBuilder& pack) {
    // The first release goes to folder r1, the next to r2. If the pack cannot be written the
    // address is empty.
    const QString name = QStringLiteral("r%1").arg(++release_);
    if (!pack.write(server_.releaseFolder() + QLatin1Char('/') + name, releaseKey())) return {};
    return server_.url(QStringLiteral("/release/%1/pimo-model-signature.json").arg(name));
  }
  // Points into the release published last, so a test that publishes twice can reach only the
  // second one through it.
  QString releaseFile(const QString& file) const {
    return server_.releaseFolder() + QStringLiteral("/r%1/").arg(release_) + file;
  }

  // The store and the manager share one verifier and one root. Calling this again on the same root
  // gives a manager that has only the disk to learn from about earlier installations.
  void makeManager(const QUrl& manifestURL) {
    QwenModelDeliveryConfiguration configuration;
    configuration.manifestURL = manifestURL;
    configuration.trustedKeys = releaseKey().trustedKeys();
    auto verifier = std::make_shared<QwenModelSignatureVerifier>(configuration.trustedKeys);
    store_ = std::make_shared<QwenModelStore>(root(), verifier);
    manager_ = std::make_unique<QwenModelDeliveryManager>(configuration, root(), store_, verifier, downloader_, probe_);
  }

  // Either result is set and error is empty, or error holds the text and result is empty. The
  // reports are kept in both cases.
  struct Installed {
    QString error;
    std::optional<QwenModelDeliveryResult> result;
    std::vector<QwenModelDeliveryProgress> reports;
  };
  Installed install() {
    // Held through a shared pointer that the handler copies, so the list lives as long as any copy
    // of the handler does.
    auto reports = std::make_shared<std::vector<QwenModelDeliveryProgress>>();
    const QwenDeliveryProgressHandler handler = [reports](QwenModelDeliveryProgress report) -> Task<void> {
      reports->push_back(report);
      co_return;
    };
    Task<QwenModelDeliveryResult> task = manager_->install(handler);
    // Cancels through a handle, because the task object itself stays here to be awaited.
    downloader_->cancel = [handle = task.handle()] { handle.cancel(); };
    Installed outcome;
    try {
      outcome.result = await(task);
    } catch (...) {
      outcome.error = describe(std::current_exception());
    }
    // Reports still queued when the task ends must arrive before the list is copied into the
    // outcome.
    pimo::test::drainEvents();
    outcome.reports = *reports;
    return outcome;
  }

 private Q_SLOTS:
  void initTestCase() {
    // The release folders the manager makes under the temporary folder are
    // counted by the failure cases: this program gets a temporary folder of
    // its own, so another test program's downloads running beside it are not
    // counted as this one's leftovers.
    QVERIFY(privateTemp_.isValid());
    // On Unix QDir::tempPath() reads this variable. privateTemp_ was made with the object, under
    // the former folder, so it does not depend on the change; the comparison below confirms that
    // the new value is in effect.
    qputenv("TMPDIR", QFile::encodeName(privateTemp_.path()));
    QCOMPARE(QDir::tempPath(), privateTemp_.path());
    QVERIFY(server_.start());
  }
  // Qt Test calls this before every data row as well as before every test, so no row sees the
  // models of the row before it.
  void init() {
    folder_ = std::make_unique<QTemporaryDir>();
    downloader_ = std::make_shared<WatchedDownloader>(server_.certificates());
    probe_ = FakeHardwareProbe();
  }

  void releaseFileRules_data() {
    QTest::addColumn<std::vector<QwenModelManifest::FileRecord>>("files");
    QTest::addColumn<QString>("error");
    using Record = QwenModelManifest::FileRecord;
    const std::string digest(64, 'a');
    std::vector<Record> many;
    // The names f0 to f256 all differ and the other fields are valid, which leaves the count as
    // the only thing to refuse. The first 256 of them are accepted.
    for (int i = 0; i < 257; ++i) many.push_back({"f" + std::to_string(i), 1, digest});
    std::vector<Record> most(many.begin(), many.begin() + 256);
    const QString invalid = QStringLiteral("The signed model manifest contains an invalid file: ");
    QTest::newRow("257 files") << many << invalid + "file count";
    QTest::newRow("256 files") << most << QString();
    QTest::newRow("no files") << std::vector<Record>{} << invalid + "file count";
    QTest::newRow("..") << std::vector<Record>{{"../x", 1, digest}} << invalid + "../x";
    QTest::newRow("inner .") << std::vector<Record>{{"a/./x", 1, digest}} << invalid + "a/./x";
    QTest::newRow("absolute") << std::vector<Record>{{"/x", 1, digest}} << invalid + "/x";
    // An empty path leaves nothing to name, so the message ends right after the colon and space.
    QTest::newRow("empty") << std::vector<Record>{{"", 1, digest}} << invalid;
    // Each record is valid alone; the second "a" is refused because it repeats a path.
    QTest::newRow("twice") << std::vector<Record>{{"a", 1, digest}, {"a", 1, digest}} << invalid + "a";
    QTest::newRow("negative size") << std::vector<Record>{{"a", -1, digest}} << invalid + "a";
    QTest::newRow("short digest") << std::vector<Record>{{"a", 1, std::string(63, 'a')}} << invalid + "a";
    // Capital hex digits are accepted in a digest, although its length must be exactly 64.
    QTest::newRow("upper-case digest") << std::vector<Record>{{"a", 1, std::string(64, 'F')}} << QString();
  }
  void releaseFileRules() {
    QFETCH(std::vector<QwenModelManifest::FileRecord>, files);
    QFETCH(QString, error);
    try {
      validateReleaseFiles(files);
      // Reached only when nothing was thrown, so a row that expects an error fails here.
      QCOMPARE(QString(), error);
    } catch (const QwenModelDeliveryError& failure) {
      QCOMPARE(failure.description(), error);
    }
  }

  void sizeLimit() {
    const std::string digest(64, 'a');
    // 12,884,901,887 and 1 add up to 12,884,901,888 bytes, which is 12 GiB and exactly the limit.
    // The limit itself is allowed.
    std::vector<QwenModelManifest::FileRecord> files{{"a", 12'884'901'887, digest}, {"b", 1, digest}};
    QCOMPARE(totalReleaseBytes(files), kMaximumReleaseBytes);
    files.push_back({"c", 1, digest});
    try {
      (void)totalReleaseBytes(files);
      QFAIL("one byte past the limit was accepted");
    } catch (const QwenModelDeliveryError& error) {
      QCOMPARE(error.which(), QwenModelDeliveryError::Case::modelTooLarge);
      // The error carries the total that was needed, not the limit.
      QCOMPARE(error.number(), kMaximumReleaseBytes + 1);
      QVERIFY(error.description().endsWith(QStringLiteral("which exceeds Pimo's model limit.")));
    }
    // Adding this size would overflow 64 bits, so the total is held at the largest value. That
    // value is reported even though the first three files already pass the limit, which shows that
    // the whole list is added up before it is judged.
    files.push_back({"d", std::numeric_limits<std::int64_t>::max(), digest});
    try {
      (void)totalReleaseBytes(files);
      QFAIL("an overflowing total was accepted");
    } catch (const QwenModelDeliveryError& error) {
      QCOMPARE(error.number(), std::numeric_limits<std::int64_t>::max());
    }
  }

  void fileAddresses_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("encoded");
    QTest::newRow("plain") << "model.gguf" << "https://h.test/r/1/model.gguf";
    QTest::newRow("folders") << "a/b/c.json" << "https://h.test/r/1/a/b/c.json";
    // The two escaped bytes are one accented letter in UTF-8, and each is percent-encoded by
    // itself. The slash stays a separator.
    QTest::newRow("space and letter") << "a b/\xC3\xA9.gguf" << "https://h.test/r/1/a%20b/%C3%A9.gguf";
    // Left as they are, these marks would end the path after "a" and turn the rest into a query
    // and a fragment.
    QTest::newRow("query and fragment marks") << "a?b#c" << "https://h.test/r/1/a%3Fb%23c";
  }
  void fileAddresses() {
    QFETCH(QString, path);
    QFETCH(QString, encoded);
    // The base is the manifest's address without its file name, so files are looked up beside the
    // manifest.
    const QUrl base = releaseBaseURL(QUrl(QStringLiteral("https://h.test/r/1/pimo-model-signature.json")));
    QCOMPARE(QString::fromLatin1(remoteModelFileURL(path.toStdString(), base).toEncoded()), encoded);
  }

  // Two files listed B then A: fetched A then B, with n + 2 reports in
  // order, the downloader's byte reports between them.
  void installReportsInOrder() {
    ModelPackBuilder pack;
    const QUrl url = publish(pack);
    makeManager(url);
    const Installed first = install();
    QCOMPARE(first.error, QString());
    QCOMPARE(first.result->canRestorePrevious, false);
    QCOMPARE(first.result->version, QStringLiteral("2025.07.1"));
    // Sorted by character code, which puts the capital L before the lower-case names.
    QStringList expectedOrder{QStringLiteral("LICENSE.txt"), QStringLiteral("config.json"), QStringLiteral("model.gguf"),
                              QStringLiteral("tokenizer.json"), QStringLiteral("tokenizer_config.json")};
    QStringList fetched;
    for (const QString& path : downloader_->requested)
      if (!path.endsWith(QStringLiteral("pimo-model-signature.json"))) fetched.append(path.section('/', -1));
    QCOMPARE(fetched, expectedOrder);
    // The awaited reports: the ones whose bytes are those of finished files.
    std::vector<std::int64_t> sizes;
    // Sizes are read from the published files, so the expected byte counts follow whatever the
    // pack builder wrote.
    for (const QString& name : expectedOrder) sizes.push_back(QFileInfo(releaseFile(name)).size());
    std::int64_t total = 0;
    for (auto size : sizes) total += size;
    // The opening report has 0 in both byte fields and names the first file. With one report for
    // each of the five files and a closing one, that makes seven.
    std::vector<QwenModelDeliveryProgress> expected{{0, 5, expectedOrder[0], 0, 0, false}};
    std::int64_t done = 0;
    for (int i = 0; i < 5; ++i) {
      done += sizes[std::size_t(i)];
      expected.push_back({i + 1, 5, i + 1 < 5 ? std::optional(expectedOrder[i + 1]) : std::nullopt, done, total, false});
    }
    // Differs from the report of the fifth file only in its last field, so both must appear, in
    // this order.
    expected.push_back({5, 5, std::nullopt, total, total, true});
    // Byte reports from the downloader match none of the expected values and drop out. Comparing
    // what remains still catches a missing, repeated or misplaced report.
    std::vector<QwenModelDeliveryProgress> awaited;
    for (const auto& report : first.reports)
      if (std::find(expected.begin(), expected.end(), report) != expected.end()) awaited.push_back(report);
    QCOMPARE(awaited, expected);
    QVERIFY(first.reports.size() > expected.size());  // each file's byte report at its full size
    // Five listed files and two more that belong to the pack but are not in its list.
    QCOMPARE(snapshot(active()).size(), std::size_t(7));
    QVERIFY(stagingFolders(root()).isEmpty());
    QVERIFY(!manager_->operationInProgress());

    // A second release: the first pack becomes the previous one.
    pack.manifest.version = "2025.08.1";
    // Taken before the second installation, as the reference for what must turn up unchanged in
    // the previous folder.
    const auto firstPack = snapshot(active());
    makeManager(publish(pack));
    const Installed second = install();
    QCOMPARE(second.error, QString());
    QCOMPARE(second.result->canRestorePrevious, true);
    QCOMPARE(snapshot(previous()), firstPack);
    Task<std::optional<QwenModelDeliveryResult>> current = manager_->currentInstallation();
    QCOMPARE(await(current), std::optional(QwenModelDeliveryResult{QStringLiteral("qwen3-4b-instruct"),
                                                                   QStringLiteral("2025.08.1"), true}));

    // Restore twice: the packs change places twice.
    const auto secondPack = snapshot(active());
    // The first round brings back 2025.07.1 and the second 2025.08.1. Restoring exchanges the
    // folders and deletes neither, so another restore stays possible each time.
    for (int round = 0; round < 2; ++round) {
      Task<QwenModelDeliveryResult> restore = manager_->restorePreviousModel();
      const QwenModelDeliveryResult restored = await(restore);
      QVERIFY(restored.canRestorePrevious);
      QCOMPARE(restored.version, QString::fromLatin1(round == 0 ? "2025.07.1" : "2025.08.1"));
      QCOMPARE(snapshot(active()), round == 0 ? firstPack : secondPack);
      QCOMPARE(snapshot(previous()), round == 0 ? secondPack : firstPack);
    }

    // A changed previous pack is not restored, and nothing moves.
    QVERIFY(flipByte(previous() + QStringLiteral("/model.gguf"), 3));
    // Taken after the byte is flipped, so the check below proves that the refused restore left
    // even the damaged pack in place.
    const auto changedPrevious = snapshot(previous());
    Task<QwenModelDeliveryResult> refused = manager_->restorePreviousModel();
    QCOMPARE(failureOf(refused), QStringLiteral("The Qwen model failed its integrity check for model.gguf."));
    QCOMPARE(snapshot(active()), secondPack);
    QCOMPARE(snapshot(previous()), changedPrevious);

    // Removal takes both packs; a second removal has nothing to do.
    for (int round = 0; round < 2; ++round) {
      Task<void> remove = manager_->removeModel();
      QCOMPARE(failureOf(remove), QString());
      QVERIFY(!QFileInfo::exists(active()));
      QVERIFY(!QFileInfo::exists(previous()));
    }
    Task<std::optional<QwenModelDeliveryResult>> none = manager_->currentInstallation();
    QCOMPARE(await(none), std::nullopt);
  }

  void restoreWithoutPrevious() {
    ModelPackBuilder pack;
    QVERIFY(pack.write(active(), releaseKey()));
    // No release was published under this address, and none is needed, because restoring works on
    // local folders only.
    makeManager(server_.url(QStringLiteral("/release/none/pimo-model-signature.json")));
    Task<QwenModelDeliveryResult> restore = manager_->restorePreviousModel();
    QCOMPARE(failureOf(restore), QStringLiteral("There is no previous Qwen model available to restore."));
    // Any entry named "previous-qwen" counts for the offer.
    QVERIFY(writeFile(previous(), "not a pack"));
    Task<std::optional<QwenModelDeliveryResult>> current = manager_->currentInstallation();
    // The offer goes by the entry's existence, without verification. A pack is verified when it is
    // actually restored, as the changed byte in the test above shows.
    QVERIFY(await(current)->canRestorePrevious);
  }

  // A second operation while an installation waits for its download is
  // refused at once, and the first goes on to its end.
  void guardKeepsOneOperation() {
    makeManager(publish(ModelPackBuilder()));
    downloader_->gate.emplace();
    const QwenDeliveryProgressHandler ignore = [](QwenModelDeliveryProgress) -> Task<void> { co_return; };
    Task<QwenModelDeliveryResult> first = manager_->install(ignore);
    // The others may start only once the first operation has surely reached its download,
    // otherwise the refusals would prove nothing about a running installation.
    QVERIFY(pimo::test::waitUntil([&] { return !downloader_->requested.isEmpty(); }));
    Task<QwenModelDeliveryResult> second = manager_->install(ignore);
    QCOMPARE(failureOf(second), QStringLiteral("A model operation is already in progress."));
    Task<void> remove = manager_->removeModel();
    QCOMPARE(failureOf(remove), QStringLiteral("A model operation is already in progress."));
    Task<QwenModelDeliveryResult> restore = manager_->restorePreviousModel();
    QCOMPARE(failureOf(restore), QStringLiteral("A model operation is already in progress."));
    // The held request is the first one, for the manifest. With the gate then removed, the
    // downloads of the model files do not wait.
    downloader_->gate->complete();
    downloader_->gate.reset();
    QCOMPARE(failureOf(first), QString());
    QVERIFY(QFileInfo::exists(active() + QStringLiteral("/model.gguf")));
    QVERIFY(!manager_->operationInProgress());
  }

  // Each failure leaves the installed pack as it was, no staging folder and
  // the guard clear.
  void failuresLeaveTheInstalledPack_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("error");
    QTest::newRow("http release") << "http" << "Local model downloads are unavailable in this version of Pimo.";
    QTest::newRow("302 to http") << "redirect" << "The model server returned HTTP 302.";
    QTest::newRow("missing file") << "missing" << "The model server returned HTTP 404.";
    QTest::newRow("longer than listed") << "longer" << "The model server response exceeded its allowed size.";
    QTest::newRow("changed byte") << "changed" << "The Qwen model failed its integrity check for model.gguf.";
    QTest::newRow("stray file") << "stray" << "The Qwen model contains an unverified file: stray.bin.";
    QTest::newRow("cancelled in the third of four files") << "cancel" << "cancelled";
    QTest::newRow("release manifest over 2 MiB") << "big" << "The model server response exceeded its allowed size.";
    // The text after the colon is the system's wording for the EINVAL that the replaced exchange
    // returns.
    QTest::newRow("exchange fails") << "exchange"
                                    << "The verified Qwen model could not be activated: Invalid argument";
  }
  void failuresLeaveTheInstalledPack() {
    QFETCH(QString, setup);
    QFETCH(QString, error);
    ModelPackBuilder installed;
    // An older version than the published pack, written straight into the active folder, so a
    // wrongly activated release would show in the snapshot.
    installed.manifest.version = "2025.01.1";
    QVERIFY(installed.write(active(), releaseKey()));
    const auto before = snapshot(active());

    ModelPackBuilder pack;
    // Leaves config.json, model.gguf, tokenizer.json and tokenizer_config.json. Requests 1 to 4
    // are then the manifest and the first three files, so a cancelAt of 4 stops at tokenizer.json
    // with two files already fetched.
    if (setup == "cancel") pack.removeFile("LICENSE.txt");  // four files
    // The signed list says 100 bytes while the server sends the whole file, so the transfer itself
    // has to stop at the listed size.
    if (setup == "longer") pack.listedSizes["model.gguf"] = 100;
    QUrl url = publish(pack);
    if (setup == "http") url.setScheme(QStringLiteral("http"));
    if (setup == "redirect")
      url = server_.url(QStringLiteral("/redirect/http/release/r%1/pimo-model-signature.json").arg(release_));
    // Done after publishing, so the signed list still names the file and the server answers 404.
    if (setup == "missing") QVERIFY(QFile::remove(releaseFile(QStringLiteral("tokenizer.json"))));
    // The size stays as listed, so the transfer succeeds and only the digest can tell.
    if (setup == "changed") QVERIFY(flipByte(releaseFile(QStringLiteral("model.gguf")), 7));
    if (setup == "big") url = server_.url(QStringLiteral("/big-manifest/pimo-model-signature.json"));
    if (setup == "stray") downloader_->strayBeside = QStringLiteral("/config.json");
    if (setup == "cancel") downloader_->cancelAt = 4;  // the manifest, then the third file
    makeManager(url);
    // Has to follow makeManager(), which would otherwise replace the manager that received this
    // exchange. It returns an error number and moves nothing.
    if (setup == "exchange") manager_->setExchange([](const QByteArray&, const QByteArray&) { return EINVAL; });
    // Compared with the same listing afterwards, so the test asks only that this installation
    // leaves nothing new behind.
    const QStringList temporaryBefore =
        QDir::temp().entryList({QStringLiteral("pimo-model-release-*")}, QDir::AllEntries | QDir::Hidden);

    const Installed outcome = install();
    QVERIFY2(outcome.error.startsWith(error), qPrintable(outcome.error));
    QCOMPARE(snapshot(active()), before);
    // A failed installation must not have set the active pack aside as the previous one.
    QVERIFY(!QFileInfo::exists(previous()));
    QCOMPARE(stagingFolders(root()), QStringList());
    QVERIFY(!manager_->operationInProgress());
    QCOMPARE(QDir::temp().entryList({QStringLiteral("pimo-model-release-*")}, QDir::AllEntries | QDir::Hidden),
             temporaryBefore);
  }

  // Free space: exactly the total and 2 GiB passes; one byte less fails
  // with both counts, after stale staging folders (folders only) are gone.
  void freeSpace() {
    ModelPackBuilder pack;
    makeManager(publish(pack));
    std::int64_t total = 0;
    // Adds up the model files only; the names that begin with "pimo-model" belong to the signing
    // and do not count towards the listed total.
    for (const auto& name : QDir(server_.releaseFolder() + QStringLiteral("/r%1").arg(release_)).entryList(QDir::Files))
      if (!name.startsWith(QStringLiteral("pimo-model"))) total += QFileInfo(releaseFile(name)).size();
    std::int64_t free = total + kFreeSpaceReserveBytes - 1;
    // Captures the number by reference, so raising it further down changes what the same manager
    // sees.
    manager_->setFreeSpace([&free](const QString&) { return std::optional(free); });
    // A folder inside the stale one means that clearing it has to be recursive.
    QVERIFY(QDir().mkpath(root() + QStringLiteral("/.staging-qwen-x/inner")));
    QVERIFY(writeFile(root() + QStringLiteral("/.staging-qwen-file"), "kept"));
    const Installed short_ = install();
    QCOMPARE(short_.error, QwenModelDeliveryError::insufficientSpace(total + kFreeSpaceReserveBytes, free).description());
    // The stale folder is gone although the installation failed, so clearing comes before the
    // space check. The file with a matching name is left alone.
    QCOMPARE(stagingFolders(root()), QStringList{QStringLiteral(".staging-qwen-file")});
    QVERIFY(!QFileInfo::exists(active()));
    // One more byte makes the free space exactly the total and the reserve, which is enough.
    free += 1;
    QCOMPARE(install().error, QString());
    QVERIFY(QFileInfo::exists(active() + QStringLiteral("/model.gguf")));
  }
};

PIMO_APP_TEST(QwenModelDeliveryManagerTest)
#include "qwen_model_delivery_manager_test.moc"

/*
 * Runs the Qwen model store against real folders on disk: signed packs are built in a temporary
 * directory, altered, and then loaded through the store's asynchronous calls. Most failure cases
 * are rows of one table, each with the exact message the store must give. The other tests read the
 * store's counters of verifications and hashed files, which tell a cached answer from a fresh
 * check where both return the same model. Packs are signed with one shared test key, and the
 * stores that verify them trust that key, so a refusal comes from the change a test made.
 */
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtTest/QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "PimoMac/intelligence/QwenModelStore.h"
#include "harness/app_harness.h"
#include "support/ModelPackBuilder.h"

using namespace pimo::ui;
using pimo::test::flipByte;
using pimo::test::ModelPackBuilder;
using pimo::test::readFile;
using pimo::test::TestSigningKey;
using pimo::test::writeFile;

namespace {

// The key lives in a function-local static because the packs and the verifiers of the whole run
// must share it; a fresh key per call would make untouched packs fail authentication.
const TestSigningKey& storeKey() {
  static const TestSigningKey key("release-test");
  return key;
}

// The value of a task, once it has run to its end on this thread's loop.
template <typename T>
T await(Task<T> task) {
  // The time limit is a minute. Running past it throws a plain runtime_error, which the helpers
  // below do not catch, so a store that hangs cannot pass for a store that refused the pack.
  if (!pimo::test::waitUntil([&] { return task.isFinished(); }, 60000)) throw std::runtime_error("the store did not answer");
  return task.takeResult();
}

// What loading a pack gives: its description, or "" when it verifies.
QString loadFailure(QwenModelStore& store, const QString& folder) {
  // Only the store's own error becomes a description; an exception of another type leaves the
  // helper and fails the test.
  try {
    (void)await(store.loadVerifiedModel(folder));
  } catch (const QwenModelStoreError& error) {
    return error.description();
  }
  return {};
}

// Gives "" both for a verified pack and for no installed pack at all, so tests that must tell
// these apart await installedModel() directly.
QString installedFailure(QwenModelStore& store) {
  try {
    (void)await(store.installedModel());
  } catch (const QwenModelStoreError& error) {
    return error.description();
  }
  return {};
}

void setModified(const QString& path, std::int64_t seconds) {
  // Access and modification time both get the same whole second with zero nanoseconds, so the
  // stamp is exact and two calls with different seconds are sure to differ.
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The release verifier, watched: on which threads it runs and how many of
// its calls overlap.
struct WatchingVerifier : QwenModelManifestVerifying {
  explicit WatchingVerifier(QwenTrustedKeys keys) : inner(std::move(keys)) {}
  VerifiedQwenModelManifest verify(std::string_view envelope, std::optional<std::string_view> installed) const override {
    // Counts this call in before anything else. If a second call entered while the first was still
    // inside, it would see 2 here and most would stay at 2.
    const int now = ++inFlight;
    {
      std::lock_guard lock(mutex);
      most = std::max(most, now);
      threads.insert(QThread::currentThread());
    }
    // The pause keeps the call in flight long enough for an overlapping one to be noticed. The
    // lock is released before it, so the watcher itself does not make callers queue through the
    // pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto result = inner.verify(envelope, installed);
    --inFlight;
    return result;
  }
  QwenModelSignatureVerifier inner;
  mutable std::atomic<int> inFlight{0};
  mutable std::mutex mutex;
  mutable int most = 0;
  mutable std::set<QThread*> threads;
};

using PackEdit = std::function<void(ModelPackBuilder&)>;
using FolderEdit = std::function<void(const QString& folder)>;

}  // namespace

// QFETCH and addColumn need these std::function types as Qt meta types. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(PackEdit)
Q_DECLARE_METATYPE(FolderEdit)

class QwenModelStoreTest : public QObject {
  Q_OBJECT

  std::shared_ptr<QwenModelStore> makeStore(const QString& root) {
    return std::make_shared<QwenModelStore>(root, std::make_shared<QwenModelSignatureVerifier>(storeKey().trustedKeys()));
  }

 private Q_SLOTS:
  // Each row has two hooks that differ in when they run. The "pack" edit changes the builder
  // before writing and signing, so its effect is covered by a valid signature; the "damage" edit
  // changes the finished folder behind the signature's back. A new row must pick the right one, or
  // it will fail at a different check than intended. An empty expected text means the pack
  // verifies.
  void packVerification_data() {
    QTest::addColumn<PackEdit>("pack");
    QTest::addColumn<FolderEdit>("damage");
    QTest::addColumn<QString>("expected");
    const PackEdit asBuilt = [](ModelPackBuilder&) {};
    const FolderEdit untouched = [](const QString&) {};
    auto remove = [](const char* name) {
      // The lambda keeps just the pointer and runs after this function has returned, so name must
      // be a string literal.
      return FolderEdit([name](const QString& f) { QVERIFY(QFile::remove(QDir(f).filePath(QString::fromLatin1(name)))); });
    };
    auto write = [](const char* name, std::string bytes) {
      return FolderEdit([name, bytes](const QString& f) {
        QVERIFY(QDir().mkpath(QFileInfo(QDir(f).filePath(QString::fromLatin1(name))).path()));
        QVERIFY(writeFile(QDir(f).filePath(QString::fromLatin1(name)), bytes));
      });
    };
    auto link = [](const char* name, const char* target) {
      // A relative target is resolved from the folder that holds the link: "../LICENSE.txt" seen
      // from sub/alias is the pack's own licence file. The result of the remove is ignored because
      // there may be nothing at that path yet.
      return FolderEdit([name, target](const QString& f) {
        const QString at = QDir(f).filePath(QString::fromLatin1(name));
        QFile::remove(at);
        QVERIFY(QDir().mkpath(QFileInfo(at).path()));
        QCOMPARE(::symlink(target, QFile::encodeName(at).constData()), 0);
      });
    };
    const QString unverified = QStringLiteral("The Qwen model contains an unverified file: %1.");
    QTest::newRow("valid") << asBuilt << untouched << QString();
    QTest::newRow("no manifest") << asBuilt << remove("pimo-model.json") << QStringLiteral("The Qwen model is missing pimo-model.json.");
    QTest::newRow("no signature") << asBuilt << remove("pimo-model-signature.json")
                                  << QStringLiteral("The Qwen model is missing pimo-model-signature.json.");
    // The JSON values stay the same and only the white space changes, so this row fails unless the
    // store compares the installed manifest with the signed one byte for byte.
    QTest::newRow("re-indented manifest") << asBuilt << FolderEdit([](const QString& f) {
      const QString path = QDir(f).filePath(QStringLiteral("pimo-model.json"));
      QVERIFY(writeFile(path, nlohmann::json::parse(readFile(path)).dump(2)));
    }) << QStringLiteral("The Qwen model could not be authenticated: The signed model manifest does not match the installed manifest.");
    // The other key is created under the same name as storeKey() and signs the unchanged manifest.
    // Neither the name nor the payload can give it away, which leaves the signature itself as the
    // reason for refusal.
    QTest::newRow("signed by another key") << asBuilt << FolderEdit([](const QString& f) {
      const TestSigningKey other("release-test");
      const std::string manifest = readFile(QDir(f).filePath(QStringLiteral("pimo-model.json")));
      QVERIFY(writeFile(QDir(f).filePath(QStringLiteral("pimo-model-signature.json")), other.envelope(manifest)));
    }) << QStringLiteral("The Qwen model could not be authenticated: The model manifest signature is invalid.");
    // The runtime is changed before signing, so authentication succeeds and the refusal has to
    // come from the manifest's content.
    QTest::newRow("content rules after the signature") << PackEdit([](ModelPackBuilder& p) { p.manifest.runtime = "mlx"; })
                                                       << untouched
                                                       << QStringLiteral("Unsupported Qwen model: expected a llama.cpp model pack");
    QTest::newRow("stray file") << asBuilt << write("notes.txt", "hello") << unverified.arg(QStringLiteral("notes.txt"));
    QTest::newRow("stray file in a folder") << asBuilt << write("sub/extra.bin", "x") << unverified.arg(QStringLiteral("sub/extra.bin"));
    QTest::newRow("hidden file tolerated") << asBuilt << write(".directory", "[Desktop]") << QString();
    // The name blob is not hidden itself; it is tolerated because the folder above it starts with
    // a dot.
    QTest::newRow("hidden folder tolerated") << asBuilt << write(".cache/blob", "x") << QString();
    QTest::newRow("an empty folder passes") << asBuilt << FolderEdit([](const QString& f) {
      QVERIFY(QDir(f).mkpath(QStringLiteral("empty")));
    }) << QString();
    // The link leads to the genuine manifest bytes, and its hidden target would be tolerated by
    // itself. What is refused is the link standing where a regular file belongs.
    QTest::newRow("manifest name as a link") << asBuilt << FolderEdit([](const QString& f) {
      const QString path = QDir(f).filePath(QStringLiteral("pimo-model.json"));
      QVERIFY(QFile::rename(path, QDir(f).filePath(QStringLiteral(".real.json"))));
      QCOMPARE(::symlink(".real.json", QFile::encodeName(path).constData()), 0);
    }) << unverified.arg(QStringLiteral("pimo-model.json"));
    // Even a link to a listed, intact file inside the same pack counts as unverified.
    QTest::newRow("link in a folder") << asBuilt << link("sub/alias", "../LICENSE.txt") << unverified.arg(QStringLiteral("sub/alias"));
    QTest::newRow("listed file is a link") << asBuilt << FolderEdit([](const QString& f) {
      const QString path = QDir(f).filePath(QStringLiteral("LICENSE.txt"));
      QVERIFY(QFile::rename(path, QDir(f).filePath(QStringLiteral(".licence"))));
      QCOMPARE(::symlink(".licence", QFile::encodeName(path).constData()), 0);
    }) << unverified.arg(QStringLiteral("LICENSE.txt"));
    // A listed file behind a hidden folder that links outside the pack: the
    // path rules refuse the record before anything is opened.
    QTest::newRow("listed behind a hidden link") << PackEdit([](ModelPackBuilder& p) {
      p.setFile(".outside/w.bin", "w");
    }) << untouched << QStringLiteral("Invalid Qwen model manifest: invalid file record .outside/w.bin");
    QTest::newRow("listed folder is a link") << PackEdit([](ModelPackBuilder& p) { p.setFile("weights/extra.gguf", "xyz"); })
                                             << FolderEdit([](const QString& f) {
                                                  // The listed weights/extra.gguf can still be reached
                                                  // with the right bytes through the link. The message
                                                  // names the linked folder, not the file below it.
                                                  const QString sub = QDir(f).filePath(QStringLiteral("weights"));
                                                  QVERIFY(QFile::rename(sub, QDir(f).filePath(QStringLiteral(".w"))));
                                                  QCOMPARE(::symlink(".w", QFile::encodeName(sub).constData()), 0);
                                                }) << unverified.arg(QStringLiteral("weights"));
    QTest::newRow("listed file missing") << asBuilt << remove("tokenizer.json")
                                         << QStringLiteral("The Qwen model is missing tokenizer.json.");
    // Something does exist at the listed path, so the answer is "unverified" and not "missing",
    // although an unlisted empty folder passes above.
    QTest::newRow("listed path is a folder") << asBuilt << FolderEdit([](const QString& f) {
      QVERIFY(QFile::remove(QDir(f).filePath(QStringLiteral("LICENSE.txt"))));
      QVERIFY(QDir(f).mkpath(QStringLiteral("LICENSE.txt")));
    }) << unverified.arg(QStringLiteral("LICENSE.txt"));
    QTest::newRow("one byte short") << PackEdit([](ModelPackBuilder& p) { p.listedSizes["model.gguf"] = 4101; }) << untouched
                                    << QStringLiteral("The Qwen model failed its integrity check for model.gguf.");
    // Flipping a byte keeps the file size, so only the digest can reveal this damage.
    QTest::newRow("one flipped byte") << asBuilt << FolderEdit([](const QString& f) {
      QVERIFY(flipByte(QDir(f).filePath(QStringLiteral("model.gguf")), 2000));
    }) << QStringLiteral("The Qwen model failed its integrity check for model.gguf.");
    // The file damaged first is tokenizer.json, yet LICENSE.txt is reported: the order of the
    // sorted paths decides, which keeps the message the same from run to run.
    QTest::newRow("first damaged path reported") << asBuilt << FolderEdit([](const QString& f) {
      QVERIFY(flipByte(QDir(f).filePath(QStringLiteral("tokenizer.json")), 3));
      QVERIFY(flipByte(QDir(f).filePath(QStringLiteral("LICENSE.txt")), 3));
    }) << QStringLiteral("The Qwen model failed its integrity check for LICENSE.txt.");
    QTest::newRow("older model type") << PackEdit([](ModelPackBuilder& p) { p.modelType = "llama"; }) << untouched
                                      << QStringLiteral("Unsupported Qwen model: model_type is llama");
    // A type that goes on after "qwen3" is still accepted.
    QTest::newRow("longer qwen3 type") << PackEdit([](ModelPackBuilder& p) { p.modelType = "qwen3_moe"; }) << untouched
                                       << QString();
    QTest::newRow("no model type") << PackEdit([](ModelPackBuilder& p) { p.modelType = std::nullopt; }) << untouched
                                   << QStringLiteral("Unsupported Qwen model: config.json has no model_type");
    // A reader that kept the last of the two keys would see qwen3 and accept the pack; one that
    // kept the first would report llama. The store must do neither and treat the type as absent.
    QTest::newRow("model type given twice") << PackEdit([](ModelPackBuilder& p) {
      p.setFile("config.json", R"({"model_type":"llama","model_type":"qwen3"})");
    }) << untouched << QStringLiteral("Unsupported Qwen model: config.json has no model_type");
    // Opening a FIFO for reading normally blocks until a writer turns up. A store that simply
    // opened the listed path would hang here until await() gives up.
    QTest::newRow("FIFO in place of a file") << asBuilt << FolderEdit([](const QString& f) {
      const QString path = QDir(f).filePath(QStringLiteral("LICENSE.txt"));
      QVERIFY(QFile::remove(path));
      QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }) << unverified.arg(QStringLiteral("LICENSE.txt"));
  }

  // The order matters: edit the builder, write and sign, damage the folder, then load. Each row
  // gets its own directory and store, so no cached answer or counter carries over.
  void packVerification() {
    QFETCH(PackEdit, pack);
    QFETCH(FolderEdit, damage);
    QFETCH(QString, expected);
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("staged"));
    ModelPackBuilder builder;
    pack(builder);
    QVERIFY(builder.write(folder, storeKey()));
    damage(folder);
    auto store = makeStore(root.path());
    QCOMPARE(loadFailure(*store, folder), expected);
  }

  // Hex digests must match whatever their letter case. Changing their case changes the signed
  // bytes, so the manifest and its envelope are both written again over the builder's versions;
  // replacing just one would fail authentication before a digest was looked at.
  void upperCaseDigestsVerify() {
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("p"));
    ModelPackBuilder builder;
    auto manifest = QwenModelManifest::decode(builder.manifestBytes()).value();
    for (auto& file : manifest.files) file.sha256 = QString::fromStdString(file.sha256).toUpper().toStdString();
    QVERIFY(builder.write(folder, storeKey()));
    const std::string payload = manifest.encode();
    QVERIFY(writeFile(QDir(folder).filePath(QStringLiteral("pimo-model.json")), payload));
    QVERIFY(writeFile(QDir(folder).filePath(QStringLiteral("pimo-model-signature.json")), storeKey().envelope(payload)));
    auto store = makeStore(root.path());
    const auto model = await(store->loadVerifiedModel(folder));
    QCOMPARE(model.directory, folder);
    QCOMPARE(model.manifest, manifest);
  }

  // A wrong size and a wrong digest give the same message, so the counter is what proves that the
  // size is compared first and a large file of the wrong length is not read through.
  void shortFileFailsWithoutHashing() {
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("p"));
    ModelPackBuilder builder;
    builder.listedSizes["model.gguf"] = 4101;  // a byte more than the file holds
    QVERIFY(builder.write(folder, storeKey()));
    auto store = makeStore(root.path());
    QCOMPARE(loadFailure(*store, folder), QStringLiteral("The Qwen model failed its integrity check for model.gguf."));
    // LICENSE.txt, config.json and model.gguf sort in that order: the two
    // before the short file were hashed, the short one was not.
    QCOMPARE(store->counters().filesHashed, std::uint64_t(2));
  }

  // A null verifier is accepted at construction and reported as an authentication failure on the
  // first load, never as a pass.
  void storeWithoutVerifier() {
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("p"));
    QVERIFY(ModelPackBuilder().write(folder, storeKey()));
    QwenModelStore store(root.path(), nullptr);
    QCOMPARE(loadFailure(store, folder), QStringLiteral("The Qwen model could not be authenticated: no verifier is configured"));
  }

  // Follows one store through the life of its active pack, so the steps depend on each other and
  // on the running verification count: 1 for the first load, still 1 from the cache, 3 after two
  // failed checks, 4 for the rewritten pack and 5 after its manifest is touched. Inserting a call
  // changes the later numbers.
  void installedModelCache() {
    QTemporaryDir root;
    auto store = makeStore(root.path());
    QCOMPARE(await(store->installedModel()), std::nullopt);  // an empty models root

    const QString active = root.filePath(QStringLiteral("active-qwen"));
    ModelPackBuilder builder;
    QVERIFY(builder.write(active, storeKey()));
    const auto first = await(store->installedModel());
    QVERIFY(first);
    QCOMPARE(first->directory, active);
    const auto afterFirst = store->counters();
    QCOMPARE(afterFirst.verifications, std::uint64_t(1));

    // From the cache: nothing is hashed again.
    QCOMPARE(await(store->installedModel()), first);
    QCOMPARE(store->counters().filesHashed, afterFirst.filesHashed);
    QCOMPARE(store->counters().verifications, std::uint64_t(1));

    // A weight file swapped for another of the same size and the same
    // modification time (a new inode) behind an unchanged manifest.
    const QString weights = QDir(active).filePath(QStringLiteral("model.gguf"));
    struct stat before {};
    QCOMPARE(::stat(QFile::encodeName(weights).constData(), &before), 0);
    const QString swapped = QDir(active).filePath(QStringLiteral(".swap"));
    QVERIFY(QFile::copy(weights, swapped));
    QVERIFY(flipByte(swapped, 100));
    // The times are copied with their nanoseconds, and only after the byte was flipped, since that
    // write would move the modification time again. The rename then puts the new inode in place
    // without touching the stamp.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(swapped).constData(), times, 0), 0);
    QCOMPARE(::rename(QFile::encodeName(swapped).constData(), QFile::encodeName(weights).constData()), 0);
    QCOMPARE(installedFailure(*store), QStringLiteral("The Qwen model failed its integrity check for model.gguf."));
    // Asked twice on purpose: a failure must neither be remembered as an answer nor bring back the
    // earlier good one, so both calls verify.
    QCOMPARE(installedFailure(*store), QStringLiteral("The Qwen model failed its integrity check for model.gguf."));
    QCOMPARE(store->counters().verifications, std::uint64_t(3));  // never the stale answer

    // A good pack again, then a touched manifest over a damaged file.
    QVERIFY(QDir(active).removeRecursively());
    QVERIFY(builder.write(active, storeKey()));
    QVERIFY(await(store->installedModel()));
    const QString manifest = QDir(active).filePath(QStringLiteral("pimo-model.json"));
    setModified(manifest, 1'700'000'000);
    QVERIFY(await(store->installedModel()));  // verifies again, still good
    QCOMPARE(store->counters().verifications, std::uint64_t(5));
    QVERIFY(writeFile(QDir(active).filePath(QStringLiteral("notes.txt")), "x"));
    // This stamp differs from the previous one by 100 seconds, so the manifest looks changed and
    // the full check runs and finds the stray file.
    setModified(manifest, 1'700'000'100);
    QCOMPARE(installedFailure(*store), QStringLiteral("The Qwen model contains an unverified file: notes.txt."));

    // invalidateCache() makes the next call verify again.
    QVERIFY(QFile::remove(QDir(active).filePath(QStringLiteral("notes.txt"))));
    // The manifest has not changed since the failure, yet the pack is good again, so the refusal
    // must not stick.
    QVERIFY(await(store->installedModel()));
    const auto settled = store->counters().verifications;
    // Invalidation is a task as well; awaiting it makes sure it has taken effect before the next
    // question. The count is compared with the value just read, so only the increase of one
    // matters.
    await(store->invalidateCache());
    QVERIFY(await(store->installedModel()));
    QCOMPARE(store->counters().verifications, settled + 1);

    // The active pack gone: none, and the cache dropped.
    QVERIFY(QDir(active).removeRecursively());
    QCOMPARE(await(store->installedModel()), std::nullopt);
  }

  void stagedPacksStayOutOfTheCache() {
    QTemporaryDir root;
    auto store = makeStore(root.path());
    const QString active = root.filePath(QStringLiteral("active-qwen"));
    const QString staged = root.filePath(QStringLiteral(".staging-qwen-1"));
    ModelPackBuilder builder;
    QVERIFY(builder.write(active, storeKey()));
    // Changed after the active pack was written, so only the staged one carries the new version.
    builder.manifest.version = "2025.08";
    QVERIFY(builder.write(staged, storeKey()));
    QCOMPARE(await(store->installedModel())->manifest.version, std::string("2025.07.1"));
    QCOMPARE(await(store->loadVerifiedModel(staged)).manifest.version, std::string("2025.08"));
    const auto verifications = store->counters().verifications;
    // Loading the staged pack must neither replace nor drop the cached active model: the old
    // version comes back and the count does not move.
    QCOMPARE(await(store->installedModel())->manifest.version, std::string("2025.07.1"));
    QCOMPARE(store->counters().verifications, verifications);
  }

  void callsRunOneAtATimeOffTheCallingThread() {
    QTemporaryDir root;
    auto verifier = std::make_shared<WatchingVerifier>(storeKey().trustedKeys());
    QwenModelStore store(root.path(), verifier);
    const QString folder = root.filePath(QStringLiteral("p"));
    QVERIFY(ModelPackBuilder().write(folder, storeKey()));
    // Three calls at once: they run one after another on the store's own
    // thread, and each answer is whole.
    std::vector<Task<InstalledQwenModel>> calls;
    // The calls are all made before the first is awaited. Awaiting inside this loop would put them
    // in sequence by itself and prove nothing about the store.
    for (int i = 0; i < 3; ++i) calls.push_back(store.loadVerifiedModel(folder));
    for (auto& call : calls) QCOMPARE(await(std::move(call)).directory, folder);
    QCOMPARE(verifier->most, 1);
    QCOMPARE(verifier->threads.size(), std::size_t(1));
    QVERIFY(!verifier->threads.contains(QThread::currentThread()));
    QCOMPARE(store.counters().verifications, std::uint64_t(3));
  }

  void defaultModelsRoot() {
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/data/home");
    QCOMPARE(QwenModelStore::defaultModelsRoot(), QStringLiteral("/data/home/Pimo/AI/Models"));
    // A relative XDG_DATA_HOME does not count, so the path falls back to .local/share in the home
    // folder.
    qputenv("XDG_DATA_HOME", "relative/place");
    QCOMPARE(QwenModelStore::defaultModelsRoot(), QDir::homePath() + QStringLiteral("/.local/share/Pimo/AI/Models"));
    qputenv("XDG_DATA_HOME", saved);
  }
};

// The class uses Q_OBJECT inside a .cpp file, so its generated moc code has to be included here,
// after the class definition.
PIMO_APP_TEST(QwenModelStoreTest)
#include "qwen_model_store_test.moc"

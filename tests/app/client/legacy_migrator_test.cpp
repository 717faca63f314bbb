// The legacy data migrator: strict reading of the four replies, the texts
// the user sees, the first-run test on the file system, and the operations
// against the core's own functions (off the GUI thread).
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtTest/QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "PimoMac/app/CoreLegacyDataMigrator.h"
#include "harness/app_harness.h"

using namespace pimo;
using namespace pimo::client;

namespace {

// Spelled out here rather than taken from the migrator, so that a change of the wording the user
// sees fails these tests.
constexpr const char* kInvalidPrefix = "The migration helper returned an invalid response: ";

// A valid inspection, 170 characters long and 202 once ok() wraps it. "schemaVersion" is null and
// "applicationId" is absent, and both must read as no value. Two of the bad replies below change a
// single part of this text, so nothing else in them can be the reason for the refusal.
const std::string kInspection =
    R"({"strategy":"accountsOnly","accountCount":2,"hasDatabase":false,"schemaVersion":null,)"
    R"("localDraftCount":1,"outboxItemCount":0,"pendingChangeCount":3,"isFailedImport":true})";
const std::string kReport =
    R"({"importedAccounts":2,"importedDatabase":true,"importedBlobs":true,"strategy":"fullDatabase",)"
    R"("rebuiltMailCache":false,"sourceSchemaVersion":57,"localDraftCount":1,"outboxItemCount":2,)"
    R"("pendingChangeCount":0,"preservedLegacyCopy":true})";

// `data` is pasted in as raw JSON, so ok("null") makes a null member and not a string.
std::string ok(const std::string& data) { return R"({"ok":true,"data":)" + data + R"(,"error":null})"; }
std::string refused(const std::string& error) { return R"({"ok":false,"data":null,"error":)" + error + "}"; }

// The description of what reading a reply threw, or "value".
template <class F>
QString outcomeOf(F read) {
  // A read that returns and one that throws both become text, so one column of a table can hold
  // either outcome. An exception of another type is not caught here and leaves the function.
  try {
    read();
    return QStringLiteral("value");
  } catch (const LegacyDataMigrationError& error) {
    return error.description();
  }
}

// Changes the first match. `from` must occur in `text`: otherwise find returns npos and
// std::string::replace throws std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

// The invalid-response text of an ASCII reply.
QString invalid(const std::string& reply) {
  // left(200) counts UTF-16 units, which equal characters here because the reply is ASCII. A reply
  // of 204 characters loses its last four; one shorter than 200 is kept whole.
  return QString::fromLatin1(kInvalidPrefix) + QString::fromStdString(reply).left(200);
}

// Runs the event loop until the task ends, for at most 20 seconds, then hands over its result.
// takeResult throws what the task failed with, so a test that expects a refusal makes this call
// inside its try block.
template <class T>
T finished(ui::Task<T>& task) {
  if (!QTest::qWaitFor([&] { return task.isFinished(); }, 20000)) throw std::runtime_error("task did not finish");
  return task.takeResult();
}

}  // namespace

// Qt Test runs each private slot as a test. The reply tests hand text to static readers; the last
// slot starts real tasks on temporary folders.
class LegacyMigratorTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void inspectionRepliesDecodeStrictly() {
    {
      const auto found = CoreLegacyDataMigrator::readInspectionReply(ok(kInspection));
      QCOMPARE(found, (LegacyStorageInspection{LegacyMigrationStrategy::accountsOnly, 2, false, std::nullopt,
                                               std::nullopt, 1, 0, 3, true}));
    }
    struct Case {
      const char* name;
      std::string reply;
      QString outcome;
    };
    // Both optional numbers are present here, the counterpart of kInspection, where neither has a
    // value.
    const std::string withIds =
        R"({"strategy":"fullDatabase","accountCount":0,"hasDatabase":true,"schemaVersion":58,"applicationId":1346981455,)"
        R"("localDraftCount":0,"outboxItemCount":0,"pendingChangeCount":0,"isFailedImport":false})";
    const std::string otherStrategy = ok(replaced(kInspection, "accountsOnly", "everything"));
    // The text "2" must not be converted to the number 2. The reply grows from 202 to 204
    // characters, so the expected excerpt ends before its closing characters.
    const std::string countAsText = ok(replaced(kInspection, R"("accountCount":2)", R"("accountCount":"2")"));
    const std::string noData = ok("null");
    const std::string errorWithoutMessage = refused(R"({"code":"X"})");
    // The rows separate a reply that breaks the format from a refusal. A refusal with a null error
    // gets a fixed text, and one with a message shows that message unchanged. An error object that
    // lacks its message does not fall back to the fixed text: the reply counts as invalid.
    const Case cases[] = {
        {"ids present", ok(withIds), "value"},
        {"strategy outside the two", otherStrategy, invalid(otherStrategy)},
        {"count as text", countAsText, invalid(countAsText)},
        {"ok without data", noData, invalid(noData)},
        {"error object without message", errorWithoutMessage, invalid(errorWithoutMessage)},
        {"refused without error", refused("null"), "The selected Pimo data could not be inspected."},
        {"refused with the core's text",
         refused(R"({"message":"The selected legacy data location is not a directory."})"),
         "The selected legacy data location is not a directory."},
    };
    for (const Case& c : cases) {
      QCOMPARE(outcomeOf([&] { (void)CoreLegacyDataMigrator::readInspectionReply(c.reply); }), c.outcome);
    }
    // The table shows just that this reply is accepted, so it is read again to check the two
    // numbers themselves.
    const auto found = CoreLegacyDataMigrator::readInspectionReply(ok(withIds));
    QCOMPARE(found.schemaVersion, std::optional<std::int64_t>(58));
    QCOMPARE(found.applicationId, std::optional<std::int64_t>(1346981455));
  }

  Q_SLOT void importAndReplacementRepliesDiffer() {
    QCOMPARE(CoreLegacyDataMigrator::readMigrationReply(ok(kReport)),
             (LegacyMigrationReport{2, true, true, LegacyMigrationStrategy::fullDatabase, false, 57, 1, 2, 0, true}));
    // The same replies go through both readers. An import needs the report in "data", so "ok"
    // without it is an invalid response. For a replacement, missing data is a failure to create
    // the storage, not a malformed reply.
    const std::string noData = ok("null");
    const std::string noMessage = refused("null");
    // An absent "data" must be treated like a null one, by either reader.
    const std::string missing = R"({"ok":true})";
    const std::string notFound = refused(
        R"({"message":"No mail_cache.db or account_store.json was found in the selected directory."})");
    // Success is claimed, yet there is no data and there is a message. The import reader ignores
    // the message and calls the reply invalid; the replacement reader shows the message in place
    // of its fixed text.
    const std::string okWithMessage = R"({"ok":true,"data":null,"error":{"message":"Native storage already exists; refusing to overwrite it."}})";
    struct Case {
      const char* name;
      std::string reply;
      QString import;
      QString replacement;
    };
    const Case cases[] = {
        {"a report", ok(kReport), "value", "value"},
        {"ok, data null", noData, invalid(noData), "Pimo could not create fresh local storage."},
        {"ok, data missing", missing, invalid(missing), "Pimo could not create fresh local storage."},
        {"ok, data null, a message", okWithMessage, invalid(okWithMessage),
         "Native storage already exists; refusing to overwrite it."},
        {"refused, error null", noMessage, "The selected Pimo data could not be imported.",
         "Pimo could not create fresh local storage."},
        {"refused with the core's text", notFound,
         "No mail_cache.db or account_store.json was found in the selected directory.",
         "No mail_cache.db or account_store.json was found in the selected directory."},
    };
    for (const Case& c : cases) {
      QCOMPARE(outcomeOf([&] { (void)CoreLegacyDataMigrator::readMigrationReply(c.reply); }), c.import);
      QCOMPARE(outcomeOf([&] { CoreLegacyDataMigrator::readReplacementReply(c.reply); }), c.replacement);
    }
  }

  Q_SLOT void recoveryCountsAreNumbers() {
    QCOMPARE(CoreLegacyDataMigrator::readRecoveryReply(
                 ok(R"({"recoveredAccounts":3,"skippedExistingAccounts":1,"reconnectMayBeRequired":2})")),
             (LegacyAccountRecoveryReport{3, 1, 2}));
    // The flag must not pass as the number 1.
    const std::string flag = ok(R"({"recoveredAccounts":3,"skippedExistingAccounts":1,"reconnectMayBeRequired":true})");
    // 3.5 must be refused, not cut to 3.
    const std::string fraction = ok(R"({"recoveredAccounts":3.5,"skippedExistingAccounts":1,"reconnectMayBeRequired":0})");
    QCOMPARE(outcomeOf([&] { (void)CoreLegacyDataMigrator::readRecoveryReply(flag); }), invalid(flag));
    QCOMPARE(outcomeOf([&] { (void)CoreLegacyDataMigrator::readRecoveryReply(fraction); }), invalid(fraction));
    // Recovery has a fixed text of its own for a refusal without an error, different from those of
    // inspection and import.
    QCOMPARE(outcomeOf([&] { (void)CoreLegacyDataMigrator::readRecoveryReply(refused("null")); }),
             QStringLiteral("The selected Pimo accounts could not be recovered."));
  }

  Q_SLOT void anInvalidReplyIsShownCutToTwoHundredCharacters() {
    // 500 characters that are not JSON; the excerpt counts what a person
    // sees: a flag of two code points is one character.
    std::string reply(500, 'x');
    // 300 of the 500 characters are cut away, and no mark is added to show the cut.
    QString expected = QString::fromLatin1(kInvalidPrefix) + QString(200, QLatin1Char('x'));
    QCOMPARE(outcomeOf([&] { (void)CoreLegacyDataMigrator::readInspectionReply(reply); }), expected);
    std::string flags;
    // One flag is two code points, eight bytes of UTF-8 and four UTF-16 units. 250 flags are more
    // than the limit of 200, so the cut is exercised.
    for (int i = 0; i < 250; ++i) flags += "\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3";  // the flag of China
    // 200 flags of four units each are 800 units. Counting units or code points instead would keep
    // 50 or 100 flags.
    const QString cut = QString::fromUtf8(flags.data(), qsizetype(flags.size())).left(800);
    QCOMPARE(outcomeOf([&] { (void)CoreLegacyDataMigrator::readMigrationReply(flags); }),
             QString::fromLatin1(kInvalidPrefix) + cut);
    // Bytes that are not UTF-8 are an invalid response too.
    QVERIFY(outcomeOf([&] { (void)CoreLegacyDataMigrator::readInspectionReply("{\"ok\":\xff}"); })
                .startsWith(QLatin1String(kInvalidPrefix)));
    // Equality takes in the case as well as the text: the same "a" under another case is a
    // different error.
    QCOMPARE(LegacyDataMigrationError::failed("a"), LegacyDataMigrationError::failed("a"));
    QVERIFY(!(LegacyDataMigrationError::failed("a") == LegacyDataMigrationError::invalidResponse("a")));
  }

  Q_SLOT void firstRunNeedsNeitherName() {
    struct Case {
      const char* name;
      std::function<void(const QString&)> make;
      bool needsFirstRun;
    };
    // Makes a function that creates an empty file of the given name. Since the file has no
    // content, the rows using it show that the name alone decides.
    const auto file = [](const char* name) {
      return [name](const QString& root) {
        QFile f(root + "/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
      };
    };
    // Either name is enough to rule out a first run, whatever kind of entry bears it. The dangling
    // link matters because a check that follows links, as QFile::exists does, would report it as
    // missing and start a first run over it.
    const Case cases[] = {
        {"empty folder", [](const QString&) {}, true},
        {"missing folder", [](const QString& root) { QVERIFY(QDir(root).removeRecursively()); }, true},
        {"database only", file("mail_cache.db"), false},
        {"account store only", file("account_store.json"), false},
        {"database as a folder", [](const QString& root) { QVERIFY(QDir(root).mkdir("mail_cache.db")); }, false},
        {"account store as a dangling link",
         [](const QString& root) {
           QCOMPARE(::symlink("/nonexistent", QFile::encodeName(root + "/account_store.json").constData()), 0);
         },
         false},
        {"other files", file("config.toml"), true},
    };
    CoreLegacyDataMigrator migrator;
    for (const Case& c : cases) {
      QTemporaryDir dir;
      // A subfolder, so that the "missing folder" row can delete it while the temporary folder
      // around it stays. Each row gets a new one and sees nothing of the row before.
      const QString root = dir.filePath("root");
      QVERIFY(QDir().mkpath(root));
      c.make(root);
      QVERIFY2(migrator.needsFirstRun(root) == c.needsFirstRun, c.name);
    }
  }

  Q_SLOT void operationsReachTheCoreOffTheGuiThread() {
    CoreLegacyDataMigrator migrator;
    QTemporaryDir dir;
    // A folder with neither name: the core's own refusal, unchanged.
    auto inspect = migrator.inspectLegacyStorage(dir.path());
    // The error is stored in the task and thrown by takeResult, so the call that started the
    // inspection can stand outside the try block.
    try {
      (void)finished(inspect);
      QFAIL("an empty folder was inspected");
    } catch (const LegacyDataMigrationError& error) {
      QCOMPARE(error.which(), LegacyDataMigrationError::Case::failed);
      QCOMPARE(error.description(),
               QStringLiteral("No mail_cache.db or account_store.json was found in the selected directory."));
    }
    // A storage folder that is not a failed import is not replaced.
    const QString root = dir.filePath("root");
    QVERIFY(QDir().mkpath(root));
    // An empty file under the database's name: enough to make the folder look used, with nothing
    // that marks a failed import.
    QFile marker(root + "/mail_cache.db");
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    auto replace = migrator.replaceFailedLegacyImportWithFreshStorage(root);
    try {
      finished(replace);
      QFAIL("a storage folder without a failed import was replaced");
    } catch (const LegacyDataMigrationError& error) {
      // The case is checked but not the text: the refusal must come as a failure and not as an
      // unreadable reply.
      QCOMPARE(error.which(), LegacyDataMigrationError::Case::failed);
    }
    // An error alone would not prove that nothing was touched, so the file is looked for again.
    QVERIFY(QFile::exists(root + "/mail_cache.db"));
  }
};

// The .moc file included below holds the meta-object code; a Q_OBJECT class defined in a .cpp file
// needs that include to link.
PIMO_APP_TEST(LegacyMigratorTest)
#include "legacy_migrator_test.moc"

// The mail recovery service: reading the core's replies, the texts of a
// failed start-up, the destination check and the package check, and the
// export against the core's own functions on a storage root that holds a
// real recovery copy (made by starting the core, through pimo-core-cli, on
// a database one schema version behind).
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <system_error>

#include "PimoMac/app/CoreMailRecoveryService.h"
#include "harness/app_harness.h"

using namespace pimo;
using namespace pimo::client;

namespace {

// The whole text is written out, so it does not depend on failedText(). The export test also uses
// it to tell a refused destination from a failure that carries another code.
const QString kUnsafe = QStringLiteral(
    "Pimo could not validate or export this recovery copy. No mailbox data was changed. "
    "(MIGRATION_BACKUP_EXPORT_DESTINATION_UNSAFE)");

// Used for reading replies, never compared with a file, so the size and the short hash need not
// belong to a real package.
const std::string kReportData =
    R"({"recoverySetId":"backup-v1","archiveBytes":10,"archiveSha256":"ab","sourceSchemaVersion":57,"criticalBlobCount":0})";

// What reading or exporting threw: the description, "file error", or "value".
template <class F>
QString outcomeOf(F run) {
  // Two kinds of error are kept apart: the service's own, whose text the user sees, and the file
  // system's. The latter becomes a fixed word because its wording depends on the system. Other
  // exceptions pass through.
  try {
    run();
    return QStringLiteral("value");
  } catch (const MailRecoveryServiceError& error) {
    return error.description();
  } catch (const std::system_error&) {
    return QStringLiteral("file error");
  }
}

// Builds the expected text with the class under test, so by itself it cannot notice a changed
// sentence. The literal comparison in exportRepliesAreReadStrictly does that.
QString failedText(const char* code) { return MailRecoveryServiceError::failed(QString::fromLatin1(code)).description(); }

// The mode is set after the write because the process's umask limits the mode a new file gets. A
// failed QVERIFY in here returns from this helper, not from the calling test.
void writeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0600) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(file.write(bytes), bytes.size());
  file.close();
  QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

QString sha256Of(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Hidden entries of a folder (the staging folders are hidden).
QStringList hiddenEntries(const QString& folder) {
  // QDir leaves out dot names unless Hidden is given, and on Unix it needs System to list broken
  // links. "." and ".." must be excluded, since they would pass the test for a leading dot.
  QStringList out;
  for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
    if (name.startsWith(QLatin1Char('.'))) out << name;
  return out;
}

// False for a program that cannot be started, runs longer than two minutes, crashes or returns a
// code other than 0. The exit status is tested first because the exit code means nothing after a
// crash.
bool run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(120000)) return false;
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A storage root whose database the core has upgraded once: it holds one
// valid recovery copy.
bool makeRootWithRecoveryCopy(const QString& root) {
  // The order matters. The first "health" run creates the database, sqlite3 then sets its stored
  // version to 57, and the second run finds an older version and upgrades it, which leaves the
  // recovery copy. Setting user_version changes that number alone and no table. It needs
  // PIMO_CORE_CLI to be set and sqlite3 to be on the path; without them the result is false.
  const QString cli = qEnvironmentVariable("PIMO_CORE_CLI");
  if (cli.isEmpty() || !QDir().mkpath(root)) return false;
  if (::chmod(QFile::encodeName(root).constData(), 0700) != 0) return false;
  if (!run(cli, {root, QStringLiteral("health")})) return false;
  if (!run(QStringLiteral("sqlite3"), {root + "/mail_cache.db", QStringLiteral("PRAGMA user_version = 57;")}))
    return false;
  return run(cli, {root, QStringLiteral("health")});
}

// Processes events for up to 60 seconds, then returns the result or throws the task's error. The
// task is taken by reference, so callers must keep it in a variable.
template <class T>
T finished(ui::Task<T>& task) {
  if (!QTest::qWaitFor([&] { return task.isFinished(); }, 60000)) throw std::runtime_error("task did not finish");
  return task.takeResult();
}

}  // namespace

// The early slots call static functions on text and small files. The last one joins the parts:
// listing, export, the checks on the written package, and the refusals.
class RecoveryServiceTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void listRepliesAreReadStrictly() {
    // An empty list is a valid answer, not a failure to read.
    QCOMPARE(CoreMailRecoveryService::readListReply(R"({"ok":true,"data":{"recoverySets":[]},"error":null})"),
             std::vector<MailRecoverySet>{});
    const auto sparse = CoreMailRecoveryService::readListReply(
        R"({"ok":true,"data":{"recoverySets":[{"id":"backup-v1","isValid":false,"createdAtMs":null},)"
        R"({"id":"backup-v2","isValid":true,"createdAtMs":5,"databaseBytes":18446744073709551615,"validationErrorCode":"X"}]}})");
    QCOMPARE(sparse.size(), std::size_t(2));
    QCOMPARE(sparse[0], (MailRecoverySet{"backup-v1", {}, {}, {}, {}, {}, {}, false, {}}));
    // This is 2^64 - 1, the largest unsigned 64-bit number. It fits neither a signed 64-bit
    // integer nor a double, which would round it up to 2^64, so it shows that the size is not read
    // through either.
    QCOMPARE(sparse[1].databaseBytes, std::optional<std::uint64_t>(18446744073709551615ull));
    QCOMPARE(sparse[1].validationErrorCode, std::optional<QString>("X"));

    const QString unreadable = QStringLiteral("Pimo could not read the recovery information.");
    // A reply of exactly the limit is read; one byte more is not.
    const std::string head = R"({"ok":true,"data":{"recoverySets":[]},"error":null)";
    // `head` lacks its last brace and is 50 bytes long. Padding of the limit less 51, plus the
    // brace, gives exactly the limit. JSON allows spaces there, so the length is all that is being
    // tested.
    const std::string atLimit = head + std::string(CoreMailRecoveryService::kMaximumReplyBytes - head.size() - 1, ' ') + "}";
    struct Case {
      const char* name;
      std::string reply;
      QString outcome;
    };
    // Three outcomes are told apart. A reply that breaks the format or the limit is unreadable,
    // "ok" with null data gets the list's own failure code, and a refusal passes on the code in
    // its message. "Past the limit" adds a space after valid JSON, so it can fail for its size
    // alone.
    const Case cases[] = {
        {"at the limit", atLimit, "value"},
        {"past the limit", atLimit + " ", unreadable},
        {"a set without isValid", R"({"ok":true,"data":{"recoverySets":[{"id":"backup-v1"}]}})", unreadable},
        {"a negative size", R"({"ok":true,"data":{"recoverySets":[{"id":"b","isValid":true,"databaseBytes":-1}]}})",
         unreadable},
        {"not JSON", "backup", unreadable},
        {"ok, data null", R"({"ok":true,"data":null,"error":null})", failedText("MIGRATION_BACKUP_LIST_FAILED")},
        {"refused with a code", R"({"ok":false,"data":null,"error":{"message":"MIGRATION_BACKUP_LOCKED"}})",
         failedText("MIGRATION_BACKUP_LOCKED")},
        {"an error without message", R"({"ok":false,"data":null,"error":{}})", unreadable},
    };
    for (const Case& c : cases)
      QVERIFY2(outcomeOf([&] { (void)CoreMailRecoveryService::readListReply(c.reply); }) == c.outcome, c.name);
  }

  Q_SLOT void exportRepliesAreReadStrictly() {
    QCOMPARE(CoreMailRecoveryService::readExportReply(R"({"ok":true,"data":)" + kReportData + "}"),
             (MailRecoveryExportReport{"backup-v1", 10, "ab", 57, 0}));
    // Null data under "ok" is a failed export with a code of its own, not an unreadable reply.
    QCOMPARE(outcomeOf([] { (void)CoreMailRecoveryService::readExportReply(R"({"ok":true,"data":null})"); }),
             failedText("MIGRATION_BACKUP_EXPORT_FAILED"));
    // "ok" false wins over a report in "data".
    QCOMPARE(outcomeOf([] {
               (void)CoreMailRecoveryService::readExportReply(
                   R"({"ok":false,"data":)" + kReportData + R"(,"error":{"message":"MIGRATION_BACKUP_SELECTION_INVALID"}})");
             }),
             failedText("MIGRATION_BACKUP_SELECTION_INVALID"));
    // Fixes the full sentence around a code, on which the comparisons through failedText() rely.
    QCOMPARE(failedText("MIGRATION_BACKUP_SELECTION_INVALID"),
             QStringLiteral("Pimo could not validate or export this recovery copy. No mailbox data was changed. "
                            "(MIGRATION_BACKUP_SELECTION_INVALID)"));
  }

  Q_SLOT void startupFailureTexts() {
    const QString space = QStringLiteral(
        "Pimo needs more free disk space to create a verified recovery copy before upgrading your mailbox. Free some "
        "space, then try again.");
    const QString inspection = QStringLiteral(
        "Pimo couldn't check available disk space. Verify that the Mail Data Folder is on a mounted, writable volume, "
        "then try again. No mailbox data was changed.");
    const QString estimate = QStringLiteral(
        "Pimo couldn't calculate a safe upgrade size for this mailbox. Keep the Mail Data Folder unchanged and "
        "contact support with the diagnostic below.");
    const QString other =
        QStringLiteral("Pimo couldn't open your mailbox data. Try again, or use the details below if you need support.");
    struct Case {
      QString message;
      QString text;
    };
    // Codes are found anywhere in the message, with case taken into account, so the lower-case row
    // gets the general text. When two codes appear, lack of space wins over the failed inspection
    // although it comes second. Overflow and an invalid estimate share one text.
    const Case cases[] = {
        {"Pre-migration recovery point failed: MIGRATION_BACKUP_SPACE_ESTIMATE_OVERFLOW", estimate},
        {"MIGRATION_BACKUP_SPACE_INSPECTION_FAILED then MIGRATION_BACKUP_INSUFFICIENT_SPACE", space},
        {"MIGRATION_BACKUP_SPACE_INSPECTION_FAILED", inspection},
        {"MIGRATION_BACKUP_SPACE_ESTIMATE_INVALID", estimate},
        {"", other},
        {"migration_backup_insufficient_space", other},
    };
    // The message must come back unchanged beside the text, even when it is empty, because the
    // user is told to quote the details to support.
    for (const Case& c : cases) QCOMPARE(migrationFailureMessage(c.message), (MigrationFailureMessage{c.text, c.message}));
  }

  Q_SLOT void digestText() {
    // The well-known SHA-256 of empty input, which also fixes the form: lower-case hex without
    // separators.
    QCOMPARE(SHA256Digest::hexString(QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha256)),
             QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    QTemporaryDir dir;
    // More than one read of 1 MiB.
    const QByteArray big(3 * 1048576 + 7, 'p');
    // 3145735 bytes: three full reads and a last one of 7 bytes. A digest that missed the short
    // read, or hashed a whole buffer for it, would differ.
    writeFile(dir.filePath("big"), big);
    QCOMPARE(CoreMailRecoveryService::sha256Hex(dir.filePath("big")), sha256Of(big));
    // A missing file is the file system's error, not an empty digest and not one of the service's
    // codes.
    QCOMPARE(outcomeOf([&] { (void)CoreMailRecoveryService::sha256Hex(dir.filePath("missing")); }),
             QStringLiteral("file error"));
  }

  Q_SLOT void aPackageIsCheckedAgainstTheReport() {
    QTemporaryDir dir;
    const QByteArray bytes("recovery package");
    const QString hash = sha256Of(bytes);
    // The wrong mode, size, hash or kind of file all give this one code.
    const QString verify = failedText("MIGRATION_BACKUP_EXPORT_VERIFY_FAILED");
    struct Case {
      const char* name;
      QByteArray bytes;
      mode_t mode;
      QString expectedHash;
      QString outcome;
    };
    // The report's hash may be in either case. "Group may read" has the right bytes and hash, so
    // its mode alone causes the refusal. "One byte longer" holds 17 bytes where the report says
    // 16.
    const Case cases[] = {
        {"matches", bytes, 0600, hash, "value"},
        {"upper-case hash", bytes, 0600, hash.toUpper(), "value"},
        {"group may read", bytes, 0640, hash, verify},
        {"one byte longer", bytes + "!", 0600, hash, verify},
        {"another hash", bytes, 0600, sha256Of("other"), verify},
    };
    for (const Case& c : cases) {
      const QString path = dir.filePath("package");
      // Each row starts with a new file, not one that keeps the mode of the row before. The result
      // is ignored because there is nothing to remove on the first pass.
      QFile::remove(path);
      writeFile(path, c.bytes, c.mode);
      QVERIFY2(outcomeOf([&] {
                 // The size comes from the original bytes, not from the row's, so a longer file
                 // does not match it.
                 CoreMailRecoveryService::verifyRecoveryArchive(path, std::uint64_t(bytes.size()), c.expectedHash);
               }) == c.outcome,
               c.name);
    }
    // A link to a matching package is not the package.
    writeFile(dir.filePath("real"), bytes);
    // The target has the right bytes, size and mode 0600. A check that followed the link would
    // accept it, so the refusal must come from looking at the link itself.
    QCOMPARE(::symlink(QFile::encodeName(dir.filePath("real")).constData(), QFile::encodeName(dir.filePath("link")).constData()), 0);
    QCOMPARE(outcomeOf([&] {
               CoreMailRecoveryService::verifyRecoveryArchive(dir.filePath("link"), std::uint64_t(bytes.size()), hash);
             }),
             verify);
  }

  Q_SLOT void destinationsInsideTheRootOrNotFilesAreUnsafe() {
    QTemporaryDir dir;
    const QString root = dir.filePath("root");
    const QString out = dir.filePath("out");
    QVERIFY(QDir().mkpath(root + "/below"));
    QVERIFY(QDir().mkpath(out + "/folder.zip"));
    // Gives the root a second path that does not contain its name, so comparing the paths as text
    // would not notice that a destination lies inside it.
    QCOMPARE(::symlink(QFile::encodeName(root).constData(), QFile::encodeName(dir.filePath("into-root")).constData()), 0);
    writeFile(out + "/existing.zip", "old");
    QCOMPARE(::symlink(QFile::encodeName(out + "/existing.zip").constData(),
                       QFile::encodeName(out + "/link.zip").constData()),
             0);
    struct Case {
      const char* name;
      QString destination;
      bool safe;
    };
    // The destination's folder is judged by where its links lead, but the last name is not
    // followed: a link there is refused even when its target is a regular file outside the root.
    // "root-other.zip" shows that a shared beginning is not enough; the root must be a whole
    // folder on the path.
    const Case cases[] = {
        {"a new name outside", out + "/new.zip", true},
        {"an existing regular file", out + "/existing.zip", true},
        {"directly in the root", root + "/copy.zip", false},
        {"below the root", root + "/below/copy.zip", false},
        {"through a link into the root", dir.filePath("into-root/copy.zip"), false},
        {"through a link into a folder below it", dir.filePath("into-root/below/copy.zip"), false},
        {"a folder", out + "/folder.zip", false},
        {"a link to a file", out + "/link.zip", false},
        {"a sibling whose name starts like the root", dir.filePath("root-other.zip"), true},
    };
    for (const Case& c : cases)
      QVERIFY2(CoreMailRecoveryService::isSafeExportDestination(c.destination, root) == c.safe, c.name);
    // A destination whose folder does not exist: the file system's own error.
    QCOMPARE(outcomeOf([&] { (void)CoreMailRecoveryService::isSafeExportDestination(out + "/no/such.zip", root); }),
             QStringLiteral("file error"));
  }

  Q_SLOT void exportingARealRecoveryCopy() {
    QTemporaryDir dir;
    const QString root = dir.filePath("root");
    // The tests above use prepared text and files; from here a real copy is needed, so a missing
    // tool fails the test at this line.
    QVERIFY(makeRootWithRecoveryCopy(root));
    CoreMailRecoveryService service;
    auto listing = service.listRecoverySets(root);
    const auto sets = finished(listing);
    QCOMPARE(sets.size(), std::size_t(1));
    QVERIFY(sets[0].isValid);
    // The version makeRootWithRecoveryCopy() wrote before the upgrade, so the copy was taken from
    // the old database and not the upgraded one.
    QCOMPARE(sets[0].sourceSchemaVersion, std::optional<std::int64_t>(57));
    const QString id = sets[0].id;

    const QString out = dir.filePath("out");
    QVERIFY(QDir().mkpath(out));
    const QString destination = out + "/Pimo Mail Recovery.pimo-recovery.zip";
    auto exported = service.exportRecoverySet(root, id, destination);
    const MailRecoveryExportReport report = finished(exported);
    QCOMPARE(report.recoverySetId, id);
    struct stat file {};
    // lstat does not follow links, so the mode and size are those of the entry at the destination
    // itself.
    QCOMPARE(::lstat(QFile::encodeName(destination).constData(), &file), 0);
    // The mask drops the file type and keeps the permission and special bits, so the mode must be
    // exactly 0600.
    QCOMPARE(file.st_mode & 07777, mode_t(0600));
    QCOMPARE(std::uint64_t(file.st_size), report.archiveBytes);
    // sha256Hex gives lower case while the report's hash may be in either, so the report's is
    // lowered before the two are compared.
    QCOMPARE(CoreMailRecoveryService::sha256Hex(destination), report.archiveSha256.toLower());
    // The staging folder must be gone after a success too, not just after a refusal.
    QCOMPARE(hiddenEntries(out), QStringList{});

    // An existing regular file is replaced by the new package.
    const QString existing = out + "/existing.zip";
    writeFile(existing, "an older export");
    auto replaced = service.exportRecoverySet(root, id, existing);
    // Exporting the same set twice must give the same bytes: the second digest is compared with
    // that of the first report.
    QCOMPARE(finished(replaced).archiveSha256, report.archiveSha256);
    QCOMPARE(CoreMailRecoveryService::sha256Hex(existing), report.archiveSha256.toLower());

    // Refusals: nothing is written, no staging folder is made or left.
    QVERIFY(QDir().mkpath(out + "/folder.zip"));
    QCOMPARE(::symlink(QFile::encodeName(root).constData(), QFile::encodeName(dir.filePath("into-root")).constData()), 0);
    // Taken after the exports that succeed and before the refusals. It lists names at the top of
    // the root, so a package or staging folder left there would show up.
    const QStringList rootBefore = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    struct Refusal {
      const char* name;
      QString recoverySet;
      QString destination;
      QString outcome;
    };
    // "core code" is a mark for the loop below and not an expected text. That row has an
    // acceptable destination, so it gets past the destination check and is refused for its unknown
    // set.
    const Refusal refusals[] = {
        {"in the root", id, root + "/copy.zip", kUnsafe},
        {"through a link into the root", id, dir.filePath("into-root/copy.zip"), kUnsafe},
        {"onto a folder", id, out + "/folder.zip", kUnsafe},
        {"a set the core does not know", "backup-v000001-to-v000002-1-0000000000000000", out + "/unknown.zip",
         "core code"},
    };
    for (const Refusal& r : refusals) {
      auto refused = service.exportRecoverySet(root, r.recoverySet, r.destination);
      // The wait stands apart from takeResult so that a task that never ends fails here, and
      // outcomeOf sees nothing but what the export threw.
      QVERIFY(QTest::qWaitFor([&] { return refused.isFinished(); }, 60000));
      const QString outcome = outcomeOf([&] { (void)refused.takeResult(); });
      // The core's exact code is left open. The text must be the service's general sentence, yet
      // not the one for a refused destination, which would mean the set was never looked up.
      if (r.outcome == "core code")
        QVERIFY2(outcome.startsWith("Pimo could not validate or export this recovery copy.") && outcome != kUnsafe,
                 qPrintable(outcome));
      else
        QVERIFY2(outcome == r.outcome, r.name);
      // Checked after each refusal, so a leftover is tied to the row that made it.
      QCOMPARE(hiddenEntries(out), QStringList{});
      QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), rootBefore);
    }
    QVERIFY(!QFile::exists(out + "/unknown.zip"));
    // Refusing the folder must also leave it in place, neither removed nor replaced by a package.
    QVERIFY(QFileInfo(out + "/folder.zip").isDir());
  }
};

// The class has Q_OBJECT and is defined in this .cpp file, so the .moc file included next must
// follow it.
PIMO_APP_TEST(RecoveryServiceTest)
#include "recovery_service_test.moc"

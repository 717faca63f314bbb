/*
 * Lists the core's recovery copies and exports one of them as a package, turning the core's JSON
 * replies into typed records or errors. Both kinds of reply pass through one envelope reader,
 * which hands the data member to a reader for that operation and converts a malformed member into
 * an unreadable-response error. An export keeps a fixed order: check the destination, stage beside
 * it, let the core write, read the report, verify, publish, verify again. The two task-returning
 * entry points copy their arguments and run the steps on a worker pool; the steps share no state
 * in memory, just the files on disk.
 */
#include "PimoMac/app/CoreMailRecoveryService.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QUuid>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "PimoMac/client/PimoCoreBridge.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/Offload.h"
#include "PimoMac/wire/WireCoding.h"

namespace pimo::client {

namespace {

using nlohmann::json;

// These codes name the export step that gave up. They travel in MailRecoveryServiceError::code()
// and end up in the parentheses of description(), in the same place as a code sent by the core.
constexpr const char* kDestinationUnsafe = "MIGRATION_BACKUP_EXPORT_DESTINATION_UNSAFE";
constexpr const char* kStagingFailed = "MIGRATION_BACKUP_EXPORT_STAGING_FAILED";
constexpr const char* kVerifyFailed = "MIGRATION_BACKUP_EXPORT_VERIFY_FAILED";
constexpr const char* kPublishFailed = "MIGRATION_BACKUP_EXPORT_PUBLISH_FAILED";

// Thrown inside the readers when a member is not of its form.
struct RecoveryReplyUnreadable {};

// Takes the error number as an argument instead of reading errno, so a caller can save it before a
// cleanup call such as close() overwrites it.
std::system_error fileError(int error, const QString& path) {
  return std::system_error(error, std::generic_category(), QFile::encodeName(path).toStdString());
}

QByteArray encodedPath(const QString& path) { return QFile::encodeName(path); }

// An absent member and a JSON null both give nullptr, so callers cannot tell them apart. The
// pointer aims into the object and is valid only while that object lives.
const json* memberOf(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

const json& requiredMember(const json& object, const char* key) {
  const json* value = memberOf(object, key);
  if (!value) throw RecoveryReplyUnreadable{};
  return *value;
}

QString textOf(const json& value) {
  if (!value.is_string()) throw RecoveryReplyUnreadable{};
  return QString::fromStdString(value.get<std::string>());
}

// What counts as an integer is decided by wire::integerFromJson; an empty result becomes the
// readers' common exception.
std::int64_t signedOf(const json& value) {
  const auto number = wire::integerFromJson(value);
  if (!number) throw RecoveryReplyUnreadable{};
  return *number;
}

std::uint64_t unsignedOf(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // The parser stores a non-negative integer as unsigned, which has already returned above, so an
  // integer that gets here is below zero.
  if (value.is_number_integer()) throw RecoveryReplyUnreadable{};  // negative
  if (value.is_number_float()) {
    // A float is accepted when it holds a whole number: 5.0 gives 5, while 5.5 casts to 5, differs
    // from 5.0 and is refused. The range test has to stand before the cast, because converting an
    // out-of-range double to an integer is undefined. The bound is 2^64 itself, since the largest
    // 64-bit value has no exact double.
    const double number = value.get<double>();
    // Whole and below 2^64.
    if (number >= 0 && number < 18446744073709551616.0 && number == static_cast<double>(static_cast<std::uint64_t>(number)))
      return static_cast<std::uint64_t>(number);
  }
  throw RecoveryReplyUnreadable{};
}

bool flagOf(const json& value) {
  if (!value.is_boolean()) throw RecoveryReplyUnreadable{};
  return value.get<bool>();
}

// Optional covers absence and null only. A member that is present with the wrong type still throws
// from the reader, so a malformed value is not mistaken for a missing one.
template <class T, class Read>
std::optional<T> optionalOf(const json& object, const char* key, Read read) {
  const json* value = memberOf(object, key);
  if (!value) return std::nullopt;
  return read(*value);
}

// Just the id and the validity flag are required. A copy that failed validation is still returned,
// with isValid false and whatever error code came with it.
MailRecoverySet recoverySetOf(const json& object) {
  if (!object.is_object()) throw RecoveryReplyUnreadable{};
  MailRecoverySet set;
  set.id = textOf(requiredMember(object, "id"));
  set.createdAtMs = optionalOf<std::int64_t>(object, "createdAtMs", signedOf);
  set.sourceSchemaVersion = optionalOf<std::int64_t>(object, "sourceSchemaVersion", signedOf);
  set.targetSchemaVersion = optionalOf<std::int64_t>(object, "targetSchemaVersion", signedOf);
  set.databaseBytes = optionalOf<std::uint64_t>(object, "databaseBytes", unsignedOf);
  set.criticalBlobCount = optionalOf<std::uint64_t>(object, "criticalBlobCount", unsignedOf);
  set.criticalBlobBytes = optionalOf<std::uint64_t>(object, "criticalBlobBytes", unsignedOf);
  set.isValid = flagOf(requiredMember(object, "isValid"));
  set.validationErrorCode = optionalOf<QString>(object, "validationErrorCode", textOf);
  return set;
}

std::vector<MailRecoverySet> listDataOf(const json& data) {
  if (!data.is_object()) throw RecoveryReplyUnreadable{};
  const json& sets = requiredMember(data, "recoverySets");
  if (!sets.is_array()) throw RecoveryReplyUnreadable{};
  std::vector<MailRecoverySet> out;
  out.reserve(sets.size());
  // One malformed set throws out of this loop and makes the whole list unreadable; it is not
  // dropped silently. The order of the reply is kept.
  for (const json& set : sets) out.push_back(recoverySetOf(set));
  return out;
}

// All five members are required here, although a listed set may lack its schema version and blob
// count. The hash is only checked to be text; its value matters later, in verifyRecoveryArchive().
MailRecoveryExportReport exportDataOf(const json& data) {
  if (!data.is_object()) throw RecoveryReplyUnreadable{};
  return MailRecoveryExportReport{textOf(requiredMember(data, "recoverySetId")),
                                  unsignedOf(requiredMember(data, "archiveBytes")),
                                  textOf(requiredMember(data, "archiveSha256")),
                                  signedOf(requiredMember(data, "sourceSchemaVersion")),
                                  unsignedOf(requiredMember(data, "criticalBlobCount"))};
}

// {"ok", "data", "error": {"message"}} with the operation's data record.
template <class Data, class Read>
Data readRecoveryEnvelope(const std::string& reply, Read readData, const char* fallbackCode) {
  // The size is tested before parsing, so an oversized reply costs no parse. A reply of exactly
  // 524288 bytes still passes.
  if (reply.size() > CoreMailRecoveryService::kMaximumReplyBytes) throw MailRecoveryServiceError::unreadableResponse();
  // The last argument turns parser exceptions off; bad JSON comes back as a discarded value, which
  // the next line tests.
  const json parsed = json::parse(reply, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) throw MailRecoveryServiceError::unreadableResponse();
  bool ok = false;
  std::optional<Data> data;
  std::optional<QString> code;
  // Both data and error are read whatever ok says, so a malformed error object makes even a
  // successful reply unreadable.
  try {
    ok = flagOf(requiredMember(parsed, "ok"));
    if (const json* value = memberOf(parsed, "data")) data = readData(*value);
    if (const json* error = memberOf(parsed, "error")) {
      if (!error->is_object()) throw RecoveryReplyUnreadable{};
      code = textOf(requiredMember(*error, "message"));
    }
  } catch (const RecoveryReplyUnreadable&) {
    throw MailRecoveryServiceError::unreadableResponse();
  }
  // Success needs both the flag and the data. {"ok":true} alone falls through and fails with the
  // fallback code, while {"ok":false,"error":{"message":"X"}} fails with X.
  if (ok && data) return std::move(*data);
  throw MailRecoveryServiceError::failed(code ? *code : QString::fromLatin1(fallbackCode));
}

// The hidden private folder the package is staged in; removed with
// everything in it when this goes.
class RecoveryStagingFolder {
 public:
  explicit RecoveryStagingFolder(const QString& parent) {
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer of
    // its own. The member path_ is set only after success, which leaves nothing to remove when
    // creation fails.
    QByteArray pattern = encodedPath(parent + QStringLiteral("/.pimo-recovery-XXXXXX"));
    if (!::mkdtemp(pattern.data())) throw MailRecoveryServiceError::failed(QString::fromLatin1(kStagingFailed));
    path_ = pattern;
    // The umask can take bits away from the mode mkdtemp asks for; chmod sets it exactly.
    if (::chmod(path_.constData(), 0700) != 0) {
      // A destructor does not run for an object whose constructor throws, so the folder has to be
      // removed by hand here.
      remove();
      throw MailRecoveryServiceError::failed(QString::fromLatin1(kStagingFailed));
    }
  }
  ~RecoveryStagingFolder() { remove(); }
  RecoveryStagingFolder(const RecoveryStagingFolder&) = delete;
  RecoveryStagingFolder& operator=(const RecoveryStagingFolder&) = delete;

  QString path() const { return QFile::decodeName(path_); }

 private:
  void remove() {
    if (path_.isEmpty()) return;
    // The error_code form keeps a file system error from being thrown out of the destructor.
    // Cleanup is therefore best effort, and clearing the path makes a second call do nothing.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(path_.toStdString()), ignored);
    path_.clear();
  }
  QByteArray path_;
};

// "a.zip" gives ".", "/a.zip" gives "/" and "/home/me/a.zip" gives "/home/me". Without the first
// two cases the result would be wrong or empty, and realpath rejects an empty path.
QString folderOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return QStringLiteral(".");
  if (slash == 0) return QStringLiteral("/");
  return path.left(slash);
}

// Resolves links and ".." parts. The path must exist, which is why the export check passes the
// destination's folder and not the destination, whose name may still be free.
QByteArray resolvedPath(const QString& path) {
  char* resolved = ::realpath(encodedPath(path).constData(), nullptr);
  if (!resolved) throw fileError(errno, path);
  QByteArray out(resolved);
  ::free(resolved);
  return out;
}

// Moves the staged package to the destination: over an existing regular
// file (one atomic replace), else only to a name that is still free.
void publishRecoveryArchive(const QString& staged, const QString& destination) {
  const QByteArray from = encodedPath(staged);
  const QByteArray to = encodedPath(destination);
  struct stat existing {};
  // lstat does not follow links, so a symbolic link at the destination counts as something other
  // than a regular file and is refused.
  if (::lstat(to.constData(), &existing) == 0) {
    if (!S_ISREG(existing.st_mode) || ::rename(from.constData(), to.constData()) != 0)
      throw MailRecoveryServiceError::failed(QString::fromLatin1(kPublishFailed));
    return;
  }
  // If another process takes the name after the lstat above, this fails with EEXIST and that file
  // stays as it is. EEXIST also skips the fallback below.
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return;
  if (errno == EINVAL || errno == ENOSYS) {
    // A file system without the flag: a hard link fails when the name is taken.
    if (::link(from.constData(), to.constData()) == 0) {
      (void)::unlink(from.constData());
      // The result of unlink does not matter: the package already stands under its new name, and a
      // leftover staged name goes with the staging folder.
      return;
    }
  }
  throw MailRecoveryServiceError::failed(QString::fromLatin1(kPublishFailed));
}

}  // namespace

// An unreadable response carries an empty code, so its sentence shows none; a failure puts its
// code in place of %@.
QString MailRecoveryServiceError::description() const {
  if (case_ == Case::unreadableResponse) return ui::tr("Pimo could not read the recovery information.");
  return ui::format(ui::tr("Pimo could not validate or export this recovery copy. No mailbox data was changed. (%@)"),
                    code_);
}

MigrationFailureMessage migrationFailureMessage(const QString& message) {
  struct Row {
    const char* code;
    const char* text;
  };
  static constexpr Row rows[] = {
      {"MIGRATION_BACKUP_INSUFFICIENT_SPACE",
       "Pimo needs more free disk space to create a verified recovery copy before upgrading your mailbox. Free some "
       "space, then try again."},
      {"MIGRATION_BACKUP_SPACE_INSPECTION_FAILED",
       "Pimo couldn't check available disk space. Verify that the Mail Data Folder is on a mounted, writable volume, "
       "then try again. No mailbox data was changed."},
      {"MIGRATION_BACKUP_SPACE_ESTIMATE_",
       "Pimo couldn't calculate a safe upgrade size for this mailbox. Keep the Mail Data Folder unchanged and contact "
       "support with the diagnostic below."},
  };
  // Rows are tried in table order, so when a message holds two codes the earlier row wins,
  // wherever the codes stand in the text. The last row is a prefix ending in an underscore and
  // matches any code that begins with it. Translation happens here because the table holds plain
  // literals.
  for (const Row& row : rows) {
    if (message.contains(QLatin1String(row.code), Qt::CaseSensitive)) return {ui::tr(row.text), message};
  }
  return {ui::tr("Pimo couldn't open your mailbox data. Try again, or use the details below if you need support."),
          message};
}

QString SHA256Digest::hexString(const QByteArray& digest) { return QString::fromLatin1(digest.toHex()); }

std::vector<MailRecoverySet> CoreMailRecoveryService::readListReply(const std::string& reply) {
  return readRecoveryEnvelope<std::vector<MailRecoverySet>>(reply, listDataOf, "MIGRATION_BACKUP_LIST_FAILED");
}

MailRecoveryExportReport CoreMailRecoveryService::readExportReply(const std::string& reply) {
  return readRecoveryEnvelope<MailRecoveryExportReport>(reply, exportDataOf, "MIGRATION_BACKUP_EXPORT_FAILED");
}

bool CoreMailRecoveryService::isSafeExportDestination(const QString& destination, const QString& storageRoot) {
  const QByteArray folder = resolvedPath(folderOf(destination));
  const QByteArray root = resolvedPath(storageRoot);
  // The added slash keeps a sibling out of the match: with root "/data/mail", the folder
  // "/data/mail2" is not inside. A root of "/" already ends with one, and a second slash would
  // match nothing.
  if (folder == root || folder.startsWith(root.endsWith('/') ? root : root + '/')) return false;
  struct stat existing {};
  if (::lstat(encodedPath(destination).constData(), &existing) != 0) {
    // A missing file means the name is free. Other errors leave the question open, so they are
    // thrown and not answered with false.
    if (errno == ENOENT) return true;
    throw fileError(errno, destination);
  }
  return S_ISREG(existing.st_mode);
}

QString CoreMailRecoveryService::sha256Hex(const QString& path) {
  const int fd = ::open(encodedPath(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fileError(errno, path);
  QCryptographicHash hash(QCryptographicHash::Sha256);
  // The buffer may start uninitialized because only the bytes that read() reports are hashed.
  // Reading in pieces of 1 MiB keeps memory use constant whatever the size of the package.
  QByteArray chunk(1048576, Qt::Uninitialized);
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), static_cast<std::size_t>(chunk.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      // Saved first, as close() may change errno.
      const int error = errno;
      (void)::close(fd);
      throw fileError(error, path);
    }
    if (got == 0) break;
    hash.addData(QByteArrayView(chunk.constData(), got));
  }
  (void)::close(fd);
  return SHA256Digest::hexString(hash.result());
}

// Checks run from cheap to costly, so the file is hashed only after its type, size and mode match.
// A file that cannot be opened or read for hashing leaves as std::system_error, not as the verify
// code.
void CoreMailRecoveryService::verifyRecoveryArchive(const QString& path, std::uint64_t expectedBytes,
                                                    const QString& expectedSHA256) {
  const auto refuse = [] { return MailRecoveryServiceError::failed(QString::fromLatin1(kVerifyFailed)); };
  struct stat file {};
  if (::lstat(encodedPath(path).constData(), &file) != 0) throw refuse();
  if (!S_ISREG(file.st_mode)) throw refuse();
  if (static_cast<std::uint64_t>(file.st_size) != expectedBytes) throw refuse();
  // The mask covers the group and other bits: 0600 gives 0 and passes, 0644 leaves 044 and is
  // refused.
  if ((file.st_mode & 077) != 0) throw refuse();
  if (sha256Hex(path) != expectedSHA256.toLower()) throw refuse();
}

MailRecoveryExportReport CoreMailRecoveryService::exportOnThisThread(const QString& storageRoot,
                                                                     const QString& recoverySetID,
                                                                     const QString& destination) {
  // Comes before staging, so that nothing is created beside a destination that is refused.
  if (!isSafeExportDestination(destination, storageRoot))
    throw MailRecoveryServiceError::failed(QString::fromLatin1(kDestinationUnsafe));
  // Lives to the end of the function, so its destructor also runs when a later step throws. The
  // folder shares the destination's parent because rename and link cannot cross file systems.
  RecoveryStagingFolder staging(folderOf(destination));
  const QString staged = staging.path() + QLatin1Char('/') +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                         QStringLiteral(".pimo-recovery.zip");
  const OwnedString reply = client::exportMailRecoverySet(encodedPath(storageRoot).toStdString(),
                                                          recoverySetID.toStdString(), encodedPath(staged).toStdString());
  // Throws when the core reports a failure, so the steps below always have a report to check
  // against.
  const MailRecoveryExportReport report = readExportReply(reply.str());
  // Checked while still staged: a package that does not match its report cannot replace a file
  // already at the destination.
  verifyRecoveryArchive(staged, report.archiveBytes, report.archiveSha256);
  publishRecoveryArchive(staged, destination);
  verifyRecoveryArchive(destination, report.archiveBytes, report.archiveSha256);
  return report;
}

ui::Task<std::vector<MailRecoverySet>> CoreMailRecoveryService::listRecoverySets(QString storageRoot) {
  // The lambda owns the encoded root, and the reply is also parsed on the worker, so a large list
  // does not hold up the calling thread.
  auto list = [root = encodedPath(storageRoot).toStdString()] {
    const OwnedString reply = client::listMailRecoverySets(root);
    return readListReply(reply.str());
  };
  return ui::offloadedTask<std::vector<MailRecoverySet>>(ui::WorkPool::fileOps, std::move(list));
}

ui::Task<MailRecoveryExportReport> CoreMailRecoveryService::exportRecoverySet(QString storageRoot,
                                                                              QString recoverySetID,
                                                                              QString destination) {
  // Captured by value, since references to these parameters would dangle once this function
  // returns its task.
  auto work = [storageRoot, recoverySetID, destination] {
    return exportOnThisThread(storageRoot, recoverySetID, destination);
  };
  return ui::offloadedTask<MailRecoveryExportReport>(ui::WorkPool::fileOps, std::move(work));
}

}  // namespace pimo::client

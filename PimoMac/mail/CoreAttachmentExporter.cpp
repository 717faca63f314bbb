/*
 * Exports a blob in stages: the bridge writes it under a random name into a scratch folder beside
 * the destination, its JSON reply is read strictly, the size on disk is compared with the reported
 * one, and then a rename gives the file its final name. A failed check is thrown as
 * AttachmentExportError, and the scratch folder's destructor cleans up on success and failure
 * alike. Live scratch folders are also listed in one mutex-guarded set, which a handler empties at
 * process exit. The functions at the end make, check and remove the per-user folders for temporary
 * copies, one path level at a time.
 */
#include "PimoMac/mail/CoreAttachmentExporter.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QUuid>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "PimoMac/client/PimoCoreBridge.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/Offload.h"

namespace pimo::ui {

namespace {

// The bridge's reply read strictly: "ok" a flag; "data" absent, null or an
// object with an integer "bytesWritten"; "error" absent, null or an object
// with a text "message". None for anything else.
struct ExporterEnvelope {
  // True is not enough for success: exportNow also requires bytesWritten.
  bool ok = false;
  std::optional<qint64> bytesWritten;
  // Becomes the text of the thrown error when the export did not succeed; exportNow ignores it
  // otherwise.
  std::optional<QString> message;
};

// What is absent and what is malformed end differently in exportNow: {"ok":true} gives an envelope
// without bytesWritten and becomes notSaved, while {"ok":true,"data":{}} gives none and becomes
// invalidResponse. The false passed to parse turns a syntax error into a discarded value instead
// of an exception.
std::optional<ExporterEnvelope> readExporterEnvelope(const std::string& reply) {
  auto parsed = nlohmann::json::parse(reply, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  ExporterEnvelope envelope;
  auto ok = parsed.find("ok");
  if (ok == parsed.end() || !ok->is_boolean()) return std::nullopt;
  envelope.ok = ok->get<bool>();
  if (auto data = parsed.find("data"); data != parsed.end() && !data->is_null()) {
    if (!data->is_object()) return std::nullopt;
    auto written = data->find("bytesWritten");
    if (written == data->end() || !written->is_number_integer()) return std::nullopt;
    // The parser keeps non-negative integers as unsigned 64-bit values. 9223372036854775808 is one
    // above INT64_MAX and would turn negative in the conversion below, so it is refused here.
    // Negative numbers get through and are stopped by exportNow's written <= 0.
    if (written->is_number_unsigned() && written->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
    envelope.bytesWritten = written->get<std::int64_t>();
  }
  if (auto error = parsed.find("error"); error != parsed.end() && !error->is_null()) {
    if (!error->is_object()) return std::nullopt;
    auto message = error->find("message");
    if (message == error->end() || !message->is_string()) return std::nullopt;
    envelope.message = QString::fromStdString(message->get<std::string>());
  }
  return envelope;
}

// A missing file, a folder and a symbolic link all give none, because lstat looks at the link
// itself. None never equals a byte count, so exportNow's comparisons fail for them without a
// separate test.
std::optional<qint64> exporterFileSize(const QByteArray& path) {
  struct stat entry {};
  if (::lstat(path.constData(), &entry) != 0 || !S_ISREG(entry.st_mode)) return std::nullopt;
  return qint64(entry.st_size);
}

// Moves the file into place without ever replacing what stands there.
bool exporterMoveNoReplace(const QByteArray& from, const QByteArray& to) {
  // The kernel tests for an existing target and moves in one step, so no file can appear between
  // the two.
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return true;
  // Only the errors that mean the flag is not supported lead to the fallback. EEXIST, for one,
  // ends here: the name is taken.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // link also fails when the name exists, which keeps the no-replace rule. The result of the
  // unlink after it is ignored, as the old name lies in the scratch folder and goes with it.
  if (::link(from.constData(), to.constData()) != 0) return false;
  ::unlink(from.constData());
  return true;
}

// The scratch folders of the exports under way. The process can end while
// one is (a quit during a save: the file-operation pools are never waited
// for): those left then are removed as it exits, so that a save cut short
// leaves its file whole or not there, and nothing else.
struct LiveScratchFolders {
  // Guards paths, and is held while folders are made or removed, so that the set and the disk
  // agree for whoever holds it.
  std::mutex mutex;
  std::set<std::string> paths;
};

LiveScratchFolders& liveScratchFolders() {
  static auto* live = new LiveScratchFolders();  // used until the process has exited
  return *live;
}

// Holds the lock for the whole sweep, so a destructor on a pool thread waits and then finds its
// entry gone. The error_code overload matters: an exception leaving an exit handler would
// terminate the process.
void removeLiveScratchFolders() {
  auto& live = liveScratchFolders();
  std::lock_guard lock(live.mutex);
  for (const auto& path : live.paths) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  live.paths.clear();
}

// The private folder beside the destination, removed when it goes, or as
// the process exits.
class ExporterScratchFolder {
 public:
  // The folder lies beside the destination because rename and link cannot cross filesystems. The
  // exit handler is registered once, however many exports run.
  explicit ExporterScratchFolder(const QString& destination) {
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit(removeLiveScratchFolders); });
    QByteArray pattern = QFile::encodeName(QFileInfo(destination).absolutePath() + "/.pimo-export-XXXXXX");
    auto& live = liveScratchFolders();
    // Taken before mkdtemp, so the exit handler never runs between the making of a folder and its
    // listing.
    std::lock_guard lock(live.mutex);
    // mkdtemp replaces the six X's in place and makes the folder 0700. On failure path_ stays
    // empty, which exportNow tests.
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path_ = QFile::decodeName(pattern);
    live.paths.insert(pattern.toStdString());
  }
  ~ExporterScratchFolder() {
    if (path_.isEmpty()) return;
    auto& live = liveScratchFolders();
    // Erasing the entry decides who removes the folder: this destructor or the exit handler, never
    // both.
    std::lock_guard lock(live.mutex);
    // Gone already when the process's exit took it.
    if (live.paths.erase(QFile::encodeName(path_).toStdString()) != 0) QDir(path_).removeRecursively();
  }
  ExporterScratchFolder(const ExporterScratchFolder&) = delete;
  ExporterScratchFolder& operator=(const ExporterScratchFolder&) = delete;
  const QString& path() const { return path_; }

 private:
  QString path_;
};

// Makes one level only, so the parent must exist. An existing entry is accepted by mkdir's EEXIST
// and then has to pass the same checks as a new one.
void checkPrivateFolder(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
    throw AttachmentExportError::failed(format(tr("The private temporary folder %@ could not be created."), path));
  struct stat entry {};
  // lstat does not follow links, so a symbolic link fails S_ISDIR even when it points to a folder
  // of this user.
  if (::lstat(native.constData(), &entry) != 0 || !S_ISDIR(entry.st_mode) || entry.st_uid != ::geteuid())
    throw AttachmentExportError::failed(format(tr("The private temporary folder %@ is not safe to use."), path));
  // A folder of this user with another mode, say 0755, is tightened to 0700 and not refused; it is
  // refused only if chmod fails.
  if ((entry.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
    throw AttachmentExportError::failed(format(tr("The private temporary folder %@ is not safe to use."), path));
}

}  // namespace

// what_ is built by description(), which reads case_ and message_. Members are initialised in the
// order of their declaration, so what_ must stay declared last.
AttachmentExportError::AttachmentExportError(Case which, QString message)
    : case_(which), message_(std::move(message)), what_(description().toStdString()) {}

AttachmentExportError AttachmentExportError::notSaved() { return failed(tr("The attachment could not be saved.")); }

QString AttachmentExportError::description() const {
  if (case_ == Case::failed) return message_;
  return tr("The local attachment exporter returned an invalid response.");
}

CoreAttachmentExporter::CoreAttachmentExporter()
    : bridge_([](const std::string& sha256, const std::string& path) {
        return client::exportBlob(sha256, path).str();
      }) {}

qint64 CoreAttachmentExporter::exportNow(const BridgeExport& bridge, const QString& sha256,
                                         const QString& destination, bool replaceExisting) {
  // Declared first, so that each throw below still removes the folder; after a successful move
  // only the empty folder is left to remove.
  ExporterScratchFolder scratch(destination);
  if (scratch.path().isEmpty()) throw AttachmentExportError::notSaved();
  const QString temporary = scratch.path() + "/" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  const std::string reply = bridge(sha256.toStdString(), QFile::encodeName(temporary).toStdString());
  const auto envelope = readExporterEnvelope(reply);
  if (!envelope) throw AttachmentExportError::invalidResponse();
  if (!envelope->ok || !envelope->bytesWritten) {
    if (envelope->message) throw AttachmentExportError::failed(*envelope->message);
    throw AttachmentExportError::notSaved();
  }
  const qint64 written = *envelope->bytesWritten;
  // A reported size of 0 counts as a failure, so an empty blob is not exported.
  if (written <= 0) throw AttachmentExportError::notSaved();
  const QByteArray from = QFile::encodeName(temporary);
  // Checked before the move, so a short or missing file never reaches the destination.
  if (exporterFileSize(from) != written) throw AttachmentExportError::notSaved();
  const QByteArray to = QFile::encodeName(QFileInfo(destination).absoluteFilePath());
  const bool moved = replaceExisting ? ::rename(from.constData(), to.constData()) == 0 : exporterMoveNoReplace(from, to);
  if (!moved || exporterFileSize(to) != written) throw AttachmentExportError::notSaved();
  return written;
}

Task<qint64> CoreAttachmentExporter::exportBlob(QString sha256, QUrl destination, bool replaceExisting) {
  // Security-scoped access does not exist here: never granted, never stopped.
  BridgeExport bridge = bridge_;
  const QString path = destination.toLocalFile();
  // The closure holds its own copies of the bridge and the arguments, so it does not depend on
  // this exporter outliving the work.
  std::function<qint64()> work = [bridge, sha256, path, replaceExisting] {
    // toLocalFile gives an empty path for a URL that is not a local file. Throwing inside the work
    // reports this the same way as the other failures.
    if (path.isEmpty()) throw AttachmentExportError::notSaved();
    return exportNow(bridge, sha256, path, replaceExisting);
  };
  return offloadedTask<qint64>(WorkPool::fileOps, std::move(work));
}

QString privateTemporaryRoot() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty()) {
    const QString root = QFile::decodeName(runtime) + "/pimo";
    checkPrivateFolder(root);
    return root;
  }
  QString cache = QFile::decodeName(qgetenv("XDG_CACHE_HOME"));
  if (cache.isEmpty()) cache = QDir::homePath() + "/.cache";
  const QString parent = cache + "/io.tesmor.pimo";
  // mkpath makes all missing levels, which checkPrivateFolder's single mkdir cannot, and succeeds
  // when they already exist.
  if (!QDir().mkpath(parent))
    throw AttachmentExportError::failed(format(tr("The private temporary folder %@ could not be created."), parent));
  const QString root = parent + "/tmp";
  checkPrivateFolder(root);
  return root;
}

// Each level is made and checked before the next: "a/b" checks root/a, then root/a/b. Empty parts
// are skipped, so an empty name gives the root itself.
QString privateTemporaryFolder(const QString& name) {
  QString path = privateTemporaryRoot();
  for (const QString& part : name.split('/', Qt::SkipEmptyParts)) {
    path += "/" + part;
    checkPrivateFolder(path);
  }
  return path;
}

void removePrivateItem(const QString& path) {
  if (path.isEmpty()) return;
  const QByteArray native = QFile::encodeName(path);
  struct stat entry {};
  // A symbolic link is seen as itself here, so a link to a folder is unlinked and the folder's
  // contents stay.
  if (::lstat(native.constData(), &entry) != 0) return;
  if (S_ISDIR(entry.st_mode))
    QDir(path).removeRecursively();
  else
    ::unlink(native.constData());
}

}  // namespace pimo::ui

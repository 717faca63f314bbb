// Writes a blob of the core's blob store to a file, and the private folder
// that every temporary copy of mail content lives in.
//
//   qint64 written = co_await exporter->exportBlob(sha256, destination, true);
//   QString root = privateTemporaryRoot();  // throws when it is not safe
//
// The core writes into a private folder (0700, ".pimo-export-…") made in the
// destination's own folder, the size is checked, and only then the file is
// moved into place: with rename(2) when it may replace, else with
// renameat2(RENAME_NOREPLACE) (link + unlink where the filesystem lacks it),
// so a half-written or wrong-sized file never stands at the destination and
// an existing file is never replaced unasked. The folder is removed on every
// path. The export runs on the "file-ops" pool and is never cancelled with
// its caller.
#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <exception>
#include <functional>
#include <string>

#include "PimoMac/support/Task.h"

namespace pimo::ui {

// The exporter's error; its description is shown as is.
class AttachmentExportError : public std::exception {
 public:
  enum class Case { failed, invalidResponse };
  static AttachmentExportError failed(QString message) { return {Case::failed, std::move(message)}; }
  static AttachmentExportError invalidResponse() { return {Case::invalidResponse, {}}; }
  // "The attachment could not be saved."
  static AttachmentExportError notSaved();
  Case which() const { return case_; }
  QString description() const;
  const char* what() const noexcept override { return what_.c_str(); }
  bool operator==(const AttachmentExportError& other) const {
    return case_ == other.case_ && message_ == other.message_;
  }

 private:
  AttachmentExportError(Case which, QString message);
  Case case_;
  QString message_;
  std::string what_;
};

class AttachmentExporting {
 public:
  virtual ~AttachmentExporting() = default;
  // The bytes written; throws AttachmentExportError when the export failed.
  virtual Task<qint64> exportBlob(QString sha256, QUrl destination, bool replaceExisting) = 0;
};

class CoreAttachmentExporter : public AttachmentExporting {
 public:
  // The bridge's direct export: (sha256, path) -> the reply's JSON text.
  using BridgeExport = std::function<std::string(const std::string& sha256, const std::string& path)>;
  // The core's pimo_export_blob.
  CoreAttachmentExporter();
  explicit CoreAttachmentExporter(BridgeExport bridge) : bridge_(std::move(bridge)) {}
  Task<qint64> exportBlob(QString sha256, QUrl destination, bool replaceExisting) override;
  // The same export, synchronous, on the caller's thread (never the GUI thread).
  static qint64 exportNow(const BridgeExport& bridge, const QString& sha256, const QString& destination,
                          bool replaceExisting);

 private:
  BridgeExport bridge_;
};

// The folder of this user's temporary copies: $XDG_RUNTIME_DIR/pimo when
// XDG_RUNTIME_DIR is set, else $XDG_CACHE_HOME/io.tesmor.pimo/tmp
// (~/.cache/… by default). Made 0700; refused (a thrown
// AttachmentExportError) unless it is a directory of this user and not a
// symbolic link.
QString privateTemporaryRoot();
// A folder under the root (one level, made 0700, refused like the root).
QString privateTemporaryFolder(const QString& name);
// Removes a file or a folder tree; a failure is ignored.
void removePrivateItem(const QString& path);

}  // namespace pimo::ui

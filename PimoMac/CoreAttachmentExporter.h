// Writes a blob of the core's blob store to a file chosen by the user.
//
//   qint64 written = co_await exporter->exportBlob(sha256, destination, true);
#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>

#include "PimoMac/support/Task.h"

namespace pimo::ui {

class AttachmentExporting {
 public:
  virtual ~AttachmentExporting() = default;
  // The bytes written; throws when the export failed.
  virtual Task<qint64> exportBlob(QString sha256, QUrl destination, bool replaceExisting) = 0;
};

class CoreAttachmentExporter : public AttachmentExporting {
 public:
  Task<qint64> exportBlob(QString sha256, QUrl destination, bool replaceExisting) override;
};

}  // namespace pimo::ui

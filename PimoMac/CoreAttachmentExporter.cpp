/*
 * Ends an export with an exception that reaches the caller through the task.
 */
#include "PimoMac/CoreAttachmentExporter.h"

#include <stdexcept>

namespace pimo::ui {

Task<qint64> CoreAttachmentExporter::exportBlob(QString, QUrl, bool) {
  throw std::runtime_error("attachment export is not available yet");
  co_return 0;
}

}  // namespace pimo::ui

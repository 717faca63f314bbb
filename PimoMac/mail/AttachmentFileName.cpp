/*
 * Replaces path characters before trimming, so blankness is judged on the final text; widening to
 * qint64 keeps index + 1 from overflowing.
 */
#include "PimoMac/mail/AttachmentFileName.h"

namespace pimo::ui {

QString sanitizedAttachmentFilename(const QString& filename, int index) {
  QString name = filename;
  name.replace('/', '-').replace(':', '-').replace(QChar(0), '-');
  name = name.trimmed();
  if (name.isEmpty()) return QStringLiteral("attachment-") + QString::number(qint64(index) + 1);
  return QString::number(qint64(index) + 1) + "-" + name;
}

}  // namespace pimo::ui

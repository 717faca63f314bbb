/*
 * Cleans names through one shared helper, after which each caller handles a blank result in its
 * own way.
 */
#include "PimoMac/mail/AttachmentFileNames.h"

namespace pimo::ui {

namespace {

QString withoutPathCharacters(QString name, QChar replacement) {
  name.replace(u'/', replacement).replace(u':', replacement).replace(QChar(0), replacement);
  return name.trimmed();
}

}  // namespace

QString sanitizedAttachmentFilename(const QString& filename, int index) {
  const QString name = withoutPathCharacters(filename, u'-');
  if (name.isEmpty()) return QStringLiteral("attachment-") + QString::number(qint64(index) + 1);
  return QString::number(qint64(index) + 1) + u'-' + name;
}

QString batchAttachmentFileName(const QString& filename) {
  const QString name = withoutPathCharacters(filename, u'_');
  // No number leads here, so "." and ".." must be caught; with a prefix they become ordinary names
  // such as "1-.".
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return QStringLiteral("attachment");
  return name;
}

QString numberedFileName(const QString& name, qint64 n) {
  QString base = name;
  QString extension;
  const auto dot = name.lastIndexOf(u'.');
  // Position 0 is excluded, so ".env" becomes ".env (2)"; "a.tar.gz" becomes "a.tar (2).gz", and
  // "a." loses its dot.
  if (dot > 0) {
    base = name.left(dot);
    extension = name.mid(dot + 1);
  }
  QString candidate = base + QStringLiteral(" (") + QString::number(n) + u')';
  if (!extension.isEmpty()) candidate += u'.' + extension;
  return candidate;
}

}  // namespace pimo::ui

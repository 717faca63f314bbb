// Fuzz target of the names attachments are saved under
// (PimoMac/mail/AttachmentFileNames.h): any name a sender gives reads
// without fault, and what it becomes, numbered or not, stays one entry of
// the folder it is saved into: never empty, ".", ".." or holding "/", ":"
// or NUL, never with white space at its ends; the one-attachment name keeps
// its number first; and each is deterministic.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include "PimoMac/mail/AttachmentFileNames.h"

namespace {

void checkEntry(const QString& name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) std::abort();
  if (name.contains(u'/') || name.contains(u':') || name.contains(QChar(0))) std::abort();
  if (name != name.trimmed()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString name = QString::fromUtf8(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  const int index = size == 0 ? 0 : int(data[0]) * 1000003;
  const QString saved = pimo::ui::sanitizedAttachmentFilename(name, index);
  checkEntry(saved);
  const QString number = QString::number(qint64(index) + 1);
  if (!saved.startsWith(number + u'-') && saved != QStringLiteral("attachment-") + number) std::abort();
  if (pimo::ui::sanitizedAttachmentFilename(name, index) != saved) std::abort();
  const QString batch = pimo::ui::batchAttachmentFileName(name);
  checkEntry(batch);
  if (pimo::ui::batchAttachmentFileName(name) != batch) std::abort();
  for (const qint64 n : {qint64(2), qint64(size) + 3})
    checkEntry(pimo::ui::numberedFileName(batch, n));
  return 0;
}

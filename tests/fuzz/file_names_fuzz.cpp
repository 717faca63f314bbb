// Fuzz target of the names files take from mail: a saved attachment's name
// and an invoice original's (both come from the message, so they are
// hostile). Any input reads without fault and deterministically. An
// attachment's name is one entry of its folder: numbered, never empty,
// "." or "..", without "/", ":" or NUL. An invoice file's name component
// and its full name are one entry too: no "/" or "\", no control or
// direction character, never empty, "." or "..", at most 255 UTF-8 bytes;
// the full name ends in the extension its format asks for. Removing the
// control characters leaves none and never lengthens a text.
// The first byte picks the format and MIME type; the rest is the name.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include <QtCore/QList>
#include <QtCore/QString>

#include "PimoMac/invoices/InvoiceFileNames.h"
#include "PimoMac/mail/AttachmentFileName.h"

namespace {

bool isDirectionControl(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

bool holdsControl(const QString& text) {
  for (const char32_t c : text.toUcs4())
    if (QChar::category(c) == QChar::Other_Control || isDirectionControl(c)) return true;
  return false;
}

void checkEntry(const QString& name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) std::abort();
  if (name.contains(u'/') || name.contains(QChar(0))) std::abort();
}

void checkInvoiceName(const QString& name) {
  checkEntry(name);
  if (name.contains(u'\\') || holdsControl(name) || name.toUtf8().size() > 255) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pimo::ui;
  if (size == 0) return 0;
  const QString name = QString::fromUtf8(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));

  const int index = data[0] % 4 == 3 ? 2147483647 : data[0] % 4;
  const QString attachment = sanitizedAttachmentFilename(name, index);
  checkEntry(attachment);
  if (attachment.contains(u':')) std::abort();
  const QString number = QString::number(qint64(index) + 1);
  if (!attachment.startsWith(number + u'-') && attachment != QStringLiteral("attachment-") + number) std::abort();
  if (sanitizedAttachmentFilename(name, index) != attachment) std::abort();

  const QString cleaned = removingControlCharacters(name);
  if (holdsControl(cleaned) || cleaned.size() > name.size()) std::abort();

  const QString component = sanitizedFileNameComponent(name);
  checkInvoiceName(component);
  if (component.contains(u':')) std::abort();

  static const std::array<QString, 7> formats{QStringLiteral("pdf"), QStringLiteral("OFD"), QStringLiteral("xml"),
                                              QStringLiteral("image"), QStringLiteral("zip"), QString(),
                                              QStringLiteral("Image")};
  static const std::array<std::optional<QString>, 6> types{std::nullopt,
                                                            QStringLiteral("image/png"),
                                                            QStringLiteral("IMAGE/JPEG"),
                                                            QStringLiteral("image/gif"),
                                                            QStringLiteral("image/webp"),
                                                            QStringLiteral("text/plain")};
  const QString& format = formats[data[0] % formats.size()];
  const std::optional<QString>& type = types[(data[0] / formats.size()) % types.size()];
  const QString original = invoiceOriginalFileName(name, format, type);
  checkInvoiceName(original);
  if (const auto extension = originalFileExtension(format, type)) {
    if (!original.toLower().endsWith(u'.' + *extension)) std::abort();
  }
  if (invoiceOriginalFileName(name, format, type) != original) std::abort();
  return 0;
}

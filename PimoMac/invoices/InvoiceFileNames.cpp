/*
 * Turns invoice text into names for one directory entry, with the types and counted phrases around
 * them. Path parts and unwanted characters are removed first and the byte limit is applied last,
 * so the cut measures what is really kept. Limits count UTF-8 bytes, while strings are walked by
 * code point. The functions share no state.
 */
#include "PimoMac/invoices/InvoiceFileNames.h"

#include <QtCore/QLocale>

#include <algorithm>

#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

// These are category Cf in Unicode, not Cc, so the Other_Control test in
// removingControlCharacters() doesn't match them.
bool isDirectionControl(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

// The component before it is fitted to a length.
QString cleanedFileNameComponent(const QString& text) {
  const qsizetype cut = std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')));
  QString name = cut >= 0 ? text.mid(cut + 1) : text;
  name = removingControlCharacters(name);
  name.replace(QLatin1Char(':'), QLatin1Char('-'));
  name = name.trimmed();
  // Tested last: the steps above can leave nothing ("a/") or join two dots by dropping a control
  // character between them.
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return QStringLiteral("Invoice");
  return name;
}

}  // namespace

// Stops at the first code point that doesn't fit: "aé" takes 1 + 2 bytes and gives "a" for a limit
// of 2. A limit of zero or less gives an empty string.
QString utf8Prefix(const QString& text, qsizetype bytes) {
  QString out;
  qsizetype used = 0;
  for (const char32_t c : text.toUcs4()) {
    const QString one = QString::fromUcs4(&c, 1);
    const qsizetype size = one.toUtf8().size();
    if (used + size > bytes) break;
    out += one;
    used += size;
  }
  return out;
}

QString fittedToNameLimit(const QString& name, qsizetype bytes) {
  if (name.toUtf8().size() <= bytes) return name;
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // A dot at index 0 starts no extension. In 8 bytes, "abcdef.pdf" keeps ".pdf" and has room for 4
  // more: "abcd.pdf".
  if (dot > 0) {
    const QString extension = name.mid(dot);
    const qsizetype room = bytes - extension.toUtf8().size();
    if (room > 0) return utf8Prefix(name.left(dot), room) + extension;
  }
  return utf8Prefix(name, bytes);
}

QString removingControlCharacters(const QString& text) {
  QString out;
  for (const char32_t c : text.toUcs4()) {
    if (QChar::category(c) == QChar::Other_Control || isDirectionControl(c)) continue;
    out += QString::fromUcs4(&c, 1);
  }
  return out;
}

QString sanitizedFileNameComponent(const QString& text) { return fittedToNameLimit(cleanedFileNameComponent(text)); }

QString sanitizedFileName(const QString& lead, const QString& name, qsizetype bytes) {
  const QString whole = cleanedFileNameComponent(lead + QLatin1Char('-') + name);
  if (whole.toUtf8().size() <= bytes) return whole;
  // The lead is what stands before the name's own cleaned form (none when
  // the name's separators took it away).
  const QString own = cleanedFileNameComponent(name);
  // Happens for the name "..", which alone becomes "Invoice" but joined stays "lead-.."; the lead
  // can't be split off then.
  if (!whole.endsWith(own)) return fittedToNameLimit(whole, bytes);
  QString before = whole.left(whole.size() - own.size()).trimmed();
  if (before.endsWith(QLatin1Char('-'))) before.chop(1);
  const QString fitted = fittedToNameLimit(own, bytes);
  // One byte is kept for the hyphen. Lead "INV-20250" and name "abc.pdf" in 12 bytes: 12 - 7 - 1
  // leaves 4, the lead is cut to "INV-", loses its hyphen, and the result is "INV-abc.pdf".
  const qsizetype room = bytes - fitted.toUtf8().size() - 1;
  QString cut = room > 0 ? utf8Prefix(before, room) : QString();
  while (cut.endsWith(QLatin1Char('-')) || cut.endsWith(QLatin1Char(' '))) cut.chop(1);
  return cut.isEmpty() ? fitted : cut + QLatin1Char('-') + fitted;
}

std::optional<QString> originalFileExtension(const QString& format, const std::optional<QString>& mimeType) {
  const QString f = format.toLower();
  if (f == QLatin1String("pdf") || f == QLatin1String("ofd") || f == QLatin1String("xml")) return f;
  if (f != QLatin1String("image") || !mimeType) return std::nullopt;
  const QString m = mimeType->toLower();
  if (m == QLatin1String("image/png")) return QStringLiteral("png");
  if (m == QLatin1String("image/jpeg")) return QStringLiteral("jpg");
  if (m == QLatin1String("image/gif")) return QStringLiteral("gif");
  if (m == QLatin1String("image/webp")) return QStringLiteral("webp");
  return std::nullopt;
}

QString invoiceOriginalFileName(const QString& filename, const QString& format,
                                const std::optional<QString>& mimeType) {
  // "=?" and "?=" enclose an encoded word of a mail header. A name with both is replaced whole;
  // its extension comes back below, from the format.
  QString stem = filename.contains(QLatin1String("=?")) && filename.contains(QLatin1String("?="))
                     ? QStringLiteral("Invoice")
                     : sanitizedFileNameComponent(filename);
  if (stem.isEmpty()) stem = QStringLiteral("Invoice");
  if (const std::optional<QString> extension = originalFileExtension(format, mimeType)) {
    const qsizetype dot = stem.lastIndexOf(QLatin1Char('.'));
    const QString current = dot >= 0 ? stem.mid(dot + 1).toLower() : QString();
    // Appended, not swapped: "scan.png" with format "pdf" becomes "scan.png.pdf", while "scan.PDF"
    // stays. The addition can pass the limit again, hence the second fitting.
    if (current != *extension) stem = fittedToNameLimit(stem + QLatin1Char('.') + *extension);
  }
  return stem;
}

QString mimeType(const QString& forExtension) {
  const QString e = forExtension.toLower();
  if (e == QLatin1String("pdf")) return QStringLiteral("application/pdf");
  if (e == QLatin1String("ofd")) return QStringLiteral("application/ofd");
  if (e == QLatin1String("xml")) return QStringLiteral("application/xml");
  if (e == QLatin1String("zip")) return QStringLiteral("application/zip");
  if (e == QLatin1String("png")) return QStringLiteral("image/png");
  if (e == QLatin1String("jpg") || e == QLatin1String("jpeg")) return QStringLiteral("image/jpeg");
  return QStringLiteral("application/octet-stream");
}

// Only 1 takes the singular, so 0 gives "0 invoices". The number becomes text first, by the
// default locale.
QString invoiceCountText(std::int64_t count) {
  const QString text = count == 1 ? tr("%@ invoice") : tr("%@ invoices");
  return format(text, QLocale().toString(static_cast<qlonglong>(count)));
}

QString originalFileCountText(std::int64_t count) {
  const QString text = count == 1 ? tr("%@ original file") : tr("%@ original files");
  return format(text, QLocale().toString(static_cast<qlonglong>(count)));
}

}  // namespace pimo::ui

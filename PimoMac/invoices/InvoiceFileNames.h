// Names and types of invoice original files, and the counted phrases of the
// download notices.
//
//   invoiceOriginalFileName("a/b\\c:d", "pdf", "application/pdf");  // "c-d.pdf"
//   mimeType(QStringLiteral("JPEG"));                                // "image/jpeg"
//   invoiceCountText(3);                                             // "3 invoices"
//
// Names come from invoice mail and files, so they are hostile: a sanitized
// component names one entry of one folder (no separator, no control or
// direction-override character, never "." or "..", at most 255 UTF-8 bytes).
#pragma once

#include <QtCore/QString>

#include <cstdint>
#include <optional>

namespace pimo::ui {

// Drops control characters and the direction embeddings, overrides and
// isolates (U+202A to U+202E, U+2066 to U+2069).
QString removingControlCharacters(const QString& text);
// NAME_MAX of the file systems we write to.
inline constexpr qsizetype kMaxFileNameBytes = 255;
// The longest prefix of text whose UTF-8 form fits in bytes.
QString utf8Prefix(const QString& text, qsizetype bytes);
// The name within bytes of UTF-8, cut at a character boundary before its
// extension (after the last "."), which stays whole when it leaves room for
// some of the stem.
QString fittedToNameLimit(const QString& name, qsizetype bytes = kMaxFileNameBytes);
// The last piece after "/" or "\", cleaned, ":" as "-", trimmed; empty,
// "." and ".." become "Invoice"; past 255 UTF-8 bytes it is cut at a
// character boundary before its extension.
QString sanitizedFileNameComponent(const QString& text);
// sanitizedFileNameComponent of lead + "-" + name within bytes: when it is
// too long the lead is cut first (and dropped, with its hyphen, when no room
// is left), then the name as above.
QString sanitizedFileName(const QString& lead, const QString& name, qsizetype bytes);
// "pdf", "ofd", "xml", or an image's extension by its MIME type; none else.
std::optional<QString> originalFileExtension(const QString& format, const std::optional<QString>& mimeType);
// The file name a saved original takes.
QString invoiceOriginalFileName(const QString& filename, const QString& format,
                                const std::optional<QString>& mimeType);
// The MIME type of a file extension ("application/octet-stream" when unknown).
QString mimeType(const QString& forExtension);
// "1 invoice", "%lld invoices" (localised, the count in the locale's digits).
QString invoiceCountText(std::int64_t count);
QString originalFileCountText(std::int64_t count);

}  // namespace pimo::ui

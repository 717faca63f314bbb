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
// The last piece after "/" or "\", cleaned, ":" as "-", trimmed; empty,
// "." and ".." become "Invoice"; past 255 UTF-8 bytes it is cut at a
// character boundary before its extension.
QString sanitizedFileNameComponent(const QString& text);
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

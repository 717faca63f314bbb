// Invoice documents drawn for the tests of text recognition: black lines on
// a white picture, and PDFs of pages with a text layer, a picture, or both.
//
//   const QImage scan = linesImage({"发票号码：24112000000012345678"}, "Noto Sans CJK SC", 42, {1700, 2200});
//   const QByteArray pdf = pdfBytes({{QString(), scan}});   // a scanned page: no text layer
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QColor>
#include <QtGui/QImage>

#include <vector>

namespace pimo::test::invoices {

// The image's bytes in a format Qt writes ("PNG", "JPG" at quality 95).
QByteArray pngBytes(const QImage& image, const char* format = "PNG");

// Black lines on white, one under the other, `pixels` high each, two
// line heights apart; a height of 0 fits the lines.
QImage linesImage(const QStringList& lines, const QString& family, int pixels, QSize size = {1100, 0});

// One PDF page per entry: its text layer drawn in `ink` (white is a text
// layer nobody sees), under it optionally a picture over the page's width.
struct PdfPage {
  QString text;
  QImage picture;
  QColor ink = Qt::black;
};
// An A4 PDF of the pages at 300 dots per inch.
QByteArray pdfBytes(const std::vector<PdfPage>& pages);

}  // namespace pimo::test::invoices

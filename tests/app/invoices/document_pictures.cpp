/*
 * Renders test pictures and PDFs entirely in memory: each function paints or encodes into a local
 * buffer or image and returns the result by value, so no temporary files are needed.
 */
#include "invoices/document_pictures.h"

#include <QtCore/QBuffer>
#include <QtGui/QFont>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>

namespace pimo::test::invoices {

QByteArray pngBytes(const QImage& image, const char* format) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  // The view compares the text of `format`, not its pointer; -1 leaves the quality to Qt's
  // default.
  image.save(&buffer, format, format == QByteArrayView("JPG") ? 95 : -1);
  return out;
}

QImage linesImage(const QStringList& lines, const QString& family, int pixels, QSize size) {
  if (size.height() == 0) size.setHeight(60 + int(lines.size()) * pixels * 2);
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont font(family);
  font.setPixelSize(pixels);
  painter.setFont(font);
  painter.setPen(Qt::black);
  // The y given is the text baseline: at 42 pixels two lines sit at 72 and 156, in a fitted height
  // of 228.
  for (int i = 0; i < lines.size(); ++i) painter.drawText(40, 30 + pixels + i * pixels * 2, lines[i]);
  painter.end();
  return image;
}

QByteArray pdfBytes(const std::vector<PdfPage>& pages) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QPdfWriter writer(&buffer);
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setResolution(300);
  writer.setPageMargins(QMarginsF(0, 0, 0, 0));
  QPainter painter(&writer);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // The painter already starts on a first page, so a break there would leave it blank.
    if (i > 0) writer.newPage();
    const QRect page = painter.viewport();
    // Multiplying before dividing keeps the aspect ratio in integers; 2200 / 1700 alone would
    // truncate to 1.
    if (!pages[i].picture.isNull()) painter.drawImage(QRect(0, 0, page.width(), page.width() * pages[i].picture.height() / pages[i].picture.width()), pages[i].picture);
    if (!pages[i].text.isEmpty()) {
      QFont font(QStringLiteral("DejaVu Sans"));
      font.setPointSizeF(14);
      painter.setFont(font);
      painter.setPen(pages[i].ink);
      painter.drawText(page.adjusted(200, 1800, -200, -200), Qt::TextWordWrap, pages[i].text);
    }
  }
  // Ending the painter writes the PDF's closing structures into `out`, so it must come before the
  // return.
  painter.end();
  return out;
}

}  // namespace pimo::test::invoices
